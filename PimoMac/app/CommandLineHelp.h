// What `pimo --help` and `pimo --version` print. main() looks for either
// option in the raw command line before anything of the desktop exists (no
// application object, display, session bus or single-instance handover),
// so both answer on standard output and end with 0 wherever they run, also
// beside a running Pimo. The audit's option keeps its own rule: together
// with any other argument, --help included, it is the audit's refusal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pimo::ui {

enum class InformationRequest { usage, version };

// Over the whole command line (the program path first, never an option):
// the usage when any later argument is "--help" or "-h", else the version
// when one is "--version"; none otherwise.
std::optional<InformationRequest> informationRequestOf(const std::vector<std::string>& arguments);

// The usage: the forms of the command line and what each argument does.
std::string usageText();
// "Pimo VERSION" and a line feed.
std::string versionText();

// Writes the request's text to standard output; the exit status: 0, or 1
// when it could not be written.
int printInformation(InformationRequest request);

}  // namespace pimo::ui
