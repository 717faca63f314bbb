/*
 * Answers the two information options: informationRequestOf picks the request from the raw
 * arguments, and printInformation builds its text and writes it straight to the standard output
 * descriptor. The code uses standard strings and no Qt object, so it can run before an application
 * object exists.
 */
#include "PimoMac/app/CommandLineHelp.h"

#include <unistd.h>

#include <algorithm>
#include <ranges>
#include <string_view>

#include "PimoMac/app/ProviderAcceptanceLaunch.h"

namespace pimo::ui {

std::optional<InformationRequest> informationRequestOf(const std::vector<std::string>& arguments) {
  // Also covers an empty vector, for which begin() + 1 below would step past the end.
  if (arguments.size() <= 1) return std::nullopt;
  const auto after = std::ranges::subrange(arguments.begin() + 1, arguments.end());
  // Compares whole arguments, so "--help=all" is no match. The position does not matter.
  const auto given = [&](std::string_view option) { return std::ranges::find(after, option) != after.end(); };
  // Tested before the version, so help wins in either order: "pimo --version -h" prints the usage,
  // and "pimo mailto:x --version" the version.
  if (given("--help") || given("-h")) return InformationRequest::usage;
  if (given("--version")) return InformationRequest::version;
  return std::nullopt;
}

std::string usageText() {
  // The audit option is inserted from its constant in both places, so the help follows a change of
  // its spelling.
  std::string text =
      "Usage: pimo [MAILTO-LINK...]\n"
      "       pimo " +
      std::string(kProviderAcceptanceOption) +
      " < REQUEST.json\n"
      "       pimo --help\n"
      "       pimo --version\n"
      "\n"
      "Pimo is a mail client for Gmail and IMAP/SMTP accounts, with a library of\n"
      "the invoices found in mail, a private assistant and translation that run\n"
      "on this computer.\n"
      "\n"
      "  MAILTO-LINK  a \"mailto:\" link, opened as a new message (for example\n"
      "               \"mailto:ann@example.com?subject=Lunch\"); when Pimo is\n"
      "               already open, the open Pimo writes it\n"
      "  " +
      std::string(kProviderAcceptanceOption) +
      "\n"
      "               the provider audit, without a window: one JSON request of\n"
      "               at most 16,384 bytes on standard input, its result on\n"
      "               standard output; exit status 0 passed, 2 did not pass,\n"
      "               1 could not run, 64 request refused. It takes no other\n"
      "               argument.\n"
      "  --help       print this help and exit\n"
      "  --version    print the version and exit\n"
      "\n"
      "Qt's own options (such as -platform NAME) are taken too. Mail and\n"
      "accounts are kept in $XDG_DATA_HOME/io.tesmor.pimo (by default\n"
      "~/.local/share/io.tesmor.pimo), passwords in the desktop's keyring.\n"
      "Pimo's README describes the audit's requests and answers.\n";
  return text;
}

std::string versionText() { return std::string("Pimo ") + PIMO_VERSION + "\n"; }

int printInformation(InformationRequest request) {
  const std::string text = request == InformationRequest::usage ? usageText() : versionText();
  // A failed write becomes status 1, so a script can tell lost output from success.
  return writeAllBytes(STDOUT_FILENO, text) ? 0 : 1;
}

}  // namespace pimo::ui
