// The headless provider acceptance mode:
//
//   echo '{"accountId":"acct-1",...}' | pimo --provider-manifest-acceptance-stdin
//
// reads one request of at most 16,384 bytes of UTF-8 from standard input,
// runs the mail core's provider acceptance audit on the private storage
// folder and prints the audit's document (pretty-printed over several
// lines) and a line feed; the exit status is the audit's own. When the mode
// cannot run, or the core's reply is unusable, it prints the compact line
//   {"schemaVersion":1,"ok":false,"errorCode":"CODE","retryable":false}
// with these codes and statuses:
//   REQUEST_ARGUMENT_INVALID   64  the option together with any other argument
//   REQUEST_STDIN_INVALID      64  empty, longer than 16,384 bytes, unreadable,
//                                  not UTF-8, or holding a NUL byte (the
//                                  bridge's text cannot carry it)
//   STORAGE_ROOT_UNAVAILABLE    1  the private storage folder cannot be located
//   BRIDGE_RESPONSE_INVALID     1  the core's reply fails a check below
// The core's reply {"exitCode": 0..255, "outputJson": text} is passed on only
// when the reply and the output are each at most 262,144 bytes, the output
// does not contain the storage path, it is one JSON object or array, and
// none of its text values holds the request's "accountId" or "searchQuery"
// (the audit's fixed words and its fingerprints aside: a search for "equal"
// or "pages" is no echo of the request).
//
// main() checks the raw argv before any Qt object exists (Qt takes options
// such as "-platform" out of it): no QApplication, display, session bus,
// window or model is made in this mode; a QCoreApplication runs the main
// thread while a worker thread reads the request and calls the core; the
// checks, the write and the exit happen on the main thread. The line is
// written whole (partial writes and EINTR retried), then the process ends at
// once with _exit: nothing else is flushed or saved.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::ui {

inline constexpr char kProviderAcceptanceOption[] = "--provider-manifest-acceptance-stdin";
inline constexpr std::size_t kProviderAcceptanceRequestLimit = 16384;
inline constexpr std::size_t kProviderAcceptanceReadChunk = 4096;
inline constexpr std::size_t kProviderAcceptanceReplyLimit = 262144;

enum class ProviderAcceptanceArgumentState { absent, valid, invalid };

// Any argument, the program path included, is the option.
bool isProviderAcceptanceLaunch(const std::vector<std::string>& arguments);
// Over the arguments after the program path: absent without the option,
// valid when it is the only one, invalid otherwise (also the option twice).
ProviderAcceptanceArgumentState providerAcceptanceArgumentState(const std::vector<std::string>& arguments);

// The error line of a code, with its line feed.
std::string providerAcceptanceErrorLine(std::string_view code);

// One line to write and the status to end with.
struct ProviderAcceptanceLine {
  std::string text;  // with its line feed
  int exitCode = 1;
  bool operator==(const ProviderAcceptanceLine&) const = default;
};

// The request from fd (standard input in the program), read in chunks of at
// most 4,096 bytes, EINTR retried; none when it is empty, longer than the
// limit, unreadable, not UTF-8 or holds a NUL byte.
std::optional<std::string> readProviderAcceptanceRequest(int fd);

// The storage root path, then the request's non-empty top-level text
// members "accountId" and "searchQuery" (a request that is not a JSON object
// adds nothing).
std::vector<std::string> providerAcceptanceSensitiveValues(std::string_view request, std::string_view storageRootPath);

// The checks of the core's reply (none: the bridge gave no text), in order;
// the line to write. The first sensitive value is the storage root path,
// refused anywhere in the output; the others are the request's texts,
// refused in the document's text values other than the fixed vocabulary
// (codes, verdicts, scopes, provider names, snapshot mode, failure stages
// and codes) and the fingerprint members.
ProviderAcceptanceLine providerAcceptanceResult(const std::optional<std::string>& reply,
                                                const std::vector<std::string>& sensitiveValues);

// What the run needs of the rest of the program; tests give stubs.
struct ProviderAcceptanceEnvironment {
  // The private storage folder's path; none when it cannot be located.
  std::function<std::optional<std::string>()> storageRoot;
  // The bridge's run_provider_manifest_acceptance (blocks until the audit
  // ends); none when the bridge gave no text.
  std::function<std::optional<std::string>(const std::string& storageRoot, const std::string& request)> bridge;

  // The private storage folder and the mail core's bridge.
  static ProviderAcceptanceEnvironment native();
};

// The worker thread's share of the run: either the finished line (the
// request or the storage folder failed) or the reply to check on the main
// thread with its sensitive values.
struct ProviderAcceptanceWork {
  std::optional<ProviderAcceptanceLine> finished;
  std::optional<std::string> reply;
  std::vector<std::string> sensitiveValues;
};
ProviderAcceptanceWork performProviderAcceptance(int inputFd, const ProviderAcceptanceEnvironment& environment);

// Writes every byte of text to fd (partial writes, EINTR and a full
// non-blocking pipe retried); false on any other failure.
bool writeAllBytes(int fd, std::string_view text);
// Writes text to standard output and ends the process with code at once.
[[noreturn]] void writeAcceptanceLineAndExit(std::string_view text, int code);
// providerAcceptanceResult, then writeAcceptanceLineAndExit.
[[noreturn]] void emitProviderAcceptanceResult(const std::optional<std::string>& reply,
                                               const std::vector<std::string>& sensitiveValues);

// main()'s entry, over the raw argv: returns false when the option is absent
// (the normal launch goes on); otherwise runs the mode and never returns.
bool runProviderAcceptanceIfRequested(int argc, char** argv,
                                      ProviderAcceptanceEnvironment environment = ProviderAcceptanceEnvironment::native());

}  // namespace pimo::ui
