/*
 * Answers one acceptance request without a window and ends the process with the outcome. The
 * arguments are classified first; then a detached worker reads standard input, finds the storage
 * folder and calls the bridge, while the main thread only runs its event loop. The worker queues
 * its result to that thread, where the reply is checked, written and turned into the exit status.
 * Failures on either path become the same kind of one-line JSON error. The two threads share no
 * mutable state: the work is moved from one to the other.
 */
#include "PimoMac/app/ProviderAcceptanceLaunch.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::ui {

namespace {

// The bridge's reply to the acceptance run.
struct ProviderAcceptanceBridgeCompletion {
  // Held in 64 bits so that a reply of 256 or -1 arrives as such and fails the range check in
  // providerAcceptanceResult; it is narrowed to int only after that.
  std::int64_t exitCode = 0;
  std::string outputJson;
  PIMO_WIRE_FIELDS(ProviderAcceptanceBridgeCompletion, required("exitCode", &Self::exitCode),
                   required("outputJson", &Self::outputJson))
};

// The status for a fault in what the caller gave, the arguments or standard input;
// kRunFailedStatus covers what fails afterwards.
constexpr int kInvocationInvalidStatus = 64;
constexpr int kRunFailedStatus = 1;

// Whether a text value of the document (outside the audit's fixed words and
// its fingerprints) holds one of the texts; `member` names the value's
// member.
bool echoesRequestText(const nlohmann::json& value, std::string_view member, const std::vector<std::string>& texts) {
  // A word is exempt only when it is the whole value: with the search text "equal", the value
  // "equal" passes but "equal parts" counts as an echo. The transparent comparator permits lookups
  // without building a std::string.
  static const std::set<std::string, std::less<>> kFixedWords = {
      // verdicts, scopes, snapshot mode, expectation kinds
      "equal", "mismatch", "observed", "provider_search", "all_accounts_soak_health", "imap_mailbox_census",
      "currentInvocation", "sqlite_online_backup", "exact", "minimum",
      // provider wire names
      "gmail", "microsoft", "netease163", "qq", "mail139", "mail189", "aliyun", "icloud", "custom",
      // sync failure stages and codes
      "connectionQueue", "tcp", "startTls", "tls", "greeting", "authChallenge", "authCompletion", "login", "imapId",
      "mailboxList", "mailboxReconcile", "body", "network", "timeout", "authentication", "uidValidityMismatch",
      "responseUidMismatch", "bodyOriginInvalid", "incomplete", "targetChanged", "localStorage", "unsupported"};
  // Tested before the recursion, so everything beneath such a member is skipped, an array of
  // fingerprints included.
  if (member == "accountFingerprint" || member == "messageFingerprint" || member.ends_with("Fingerprints")) return false;
  if (value.is_object()) {
    // The key serves only as the member name of the inner value; it is not itself searched.
    for (const auto& [key, inner] : value.items())
      if (echoesRequestText(inner, key, texts)) return true;
    return false;
  }
  if (value.is_array()) {
    // Elements keep the name of the member that holds the array, so the exemptions by name reach
    // them too.
    for (const auto& inner : value)
      if (echoesRequestText(inner, member, texts)) return true;
    return false;
  }
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (member == "errorCode" || member == "failureCode" || kFixedWords.contains(text)) return false;
  // Matching is by case-sensitive substring: "acct-1" is found in "acct-12". An empty text must be
  // skipped, since find() reports it at position 0 of every string.
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return !t.empty() && text.find(t) != std::string::npos; });
}

ProviderAcceptanceLine acceptanceFailure(std::string_view code, int status) {
  return {providerAcceptanceErrorLine(code), status};
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isAcceptanceUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // point gathers the payload bits, and least is the smallest code point that needs this many
    // bytes, used below to refuse overlong forms.
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    // Leads 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms,
    // and leads from 0xF5 up would pass U+10FFFF; all of them end in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate. Both have well-formed continuation bytes and are caught only here.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

bool isProviderAcceptanceLaunch(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, std::string_view(kProviderAcceptanceOption)) != arguments.end();
}

ProviderAcceptanceArgumentState providerAcceptanceArgumentState(const std::vector<std::string>& arguments) {
  // An argc of 0 gives an empty list, for which begin() + 1 below would be invalid.
  if (arguments.size() <= 1) return ProviderAcceptanceArgumentState::absent;
  const auto after = std::ranges::subrange(arguments.begin() + 1, arguments.end());
  if (std::ranges::find(after, std::string_view(kProviderAcceptanceOption)) == after.end())
    return ProviderAcceptanceArgumentState::absent;
  // The option is known to be present, so a size of 1 means it stands alone; giving it twice makes
  // the size 2 and the call invalid.
  return after.size() == 1 ? ProviderAcceptanceArgumentState::valid : ProviderAcceptanceArgumentState::invalid;
}

std::string providerAcceptanceErrorLine(std::string_view code) {
  // The code is inserted without JSON escaping, so callers must pass plain identifiers with no
  // quotes, backslashes or control characters.
  std::string line = R"({"schemaVersion":1,"ok":false,"errorCode":")";
  line += code;
  line += R"(","retryable":false})";
  line += '\n';
  return line;
}

std::optional<std::string> readProviderAcceptanceRequest(int fd) {
  std::string bytes;
  char chunk[kProviderAcceptanceReadChunk];
  for (;;) {
    if (bytes.size() > kProviderAcceptanceRequestLimit) return std::nullopt;
    // Reading may go one byte past the limit to tell a full request from one that is too long.
    // With 16,384 bytes held, want is 1: end of input accepts the request, while one more byte
    // makes 16,385 and the next pass refuses it. The check above keeps want at 1 or more, so a
    // read of 0 does mean end of input.
    const std::size_t want = std::min(kProviderAcceptanceReadChunk, kProviderAcceptanceRequestLimit + 1 - bytes.size());
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (bytes.empty() || bytes.size() > kProviderAcceptanceRequestLimit) return std::nullopt;
  if (!isAcceptanceUtf8(bytes)) return std::nullopt;
  // The bridge takes a NUL-terminated text: the core would see less than
  // was given.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

std::vector<std::string> providerAcceptanceSensitiveValues(std::string_view request, std::string_view storageRootPath) {
  // The path goes in first whatever the request holds, because providerAcceptanceResult tells it
  // from the request's texts by position alone.
  std::vector<std::string> values{std::string(storageRootPath)};
  // With exceptions turned off, a malformed request yields a discarded value, and only the path is
  // returned.
  const nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return values;
  for (const char* key : {"accountId", "searchQuery"}) {
    const auto member = parsed.find(key);
    if (member == parsed.end() || !member->is_string()) continue;
    const auto& text = member->get_ref<const std::string&>();
    if (!text.empty()) values.push_back(text);
  }
  return values;
}

ProviderAcceptanceLine providerAcceptanceResult(const std::optional<std::string>& reply,
                                                const std::vector<std::string>& sensitiveValues) {
  // Every refusal below gives this same line, so the caller cannot tell which check failed and
  // nothing of the reply gets out.
  const ProviderAcceptanceLine invalid = acceptanceFailure("BRIDGE_RESPONSE_INVALID", kRunFailedStatus);
  if (!reply || reply->size() > kProviderAcceptanceReplyLimit || !isAcceptanceUtf8(*reply)) return invalid;
  nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded()) return invalid;
  auto completion = wire::decode<ProviderAcceptanceBridgeCompletion>(std::move(parsed));
  if (!completion || completion->exitCode < 0 || completion->exitCode > 255) return invalid;
  const std::string& output = completion->outputJson;
  if (output.size() > kProviderAcceptanceReplyLimit) return invalid;
  // The path is sought in the raw output, keys included. An empty path is left out because it
  // would match every output.
  if (!sensitiveValues.empty() && !sensitiveValues.front().empty() &&
      output.find(sensitiveValues.front()) != std::string::npos)
    return invalid;
  // Parsed for checking only; the text passed on is the core's own, with its layout and member
  // order unchanged.
  const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
  if (document.is_discarded() || !(document.is_object() || document.is_array())) return invalid;
  if (sensitiveValues.size() > 1 &&
      echoesRequestText(document, {}, std::vector<std::string>(sensitiveValues.begin() + 1, sensitiveValues.end())))
    return invalid;
  // The range check above makes the narrowing lossless.
  return {output + '\n', static_cast<int>(completion->exitCode)};
}

ProviderAcceptanceEnvironment ProviderAcceptanceEnvironment::native() {
  ProviderAcceptanceEnvironment environment;
  environment.storageRoot = []() -> std::optional<std::string> {
    // The lambda runs on the worker thread, where an exception that escaped would terminate the
    // process; it becomes an empty path and so the STORAGE_ROOT_UNAVAILABLE line.
    try {
      return client::PimoCoreService::privateStorageURL().toStdString();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  environment.bridge = [](const std::string& storageRoot, const std::string& request) -> std::optional<std::string> {
    const client::OwnedString reply = client::runProviderManifestAcceptance(storageRoot, request);
    if (reply.isNull()) return std::nullopt;
    return reply.str();
  };
  return environment;
}

ProviderAcceptanceWork performProviderAcceptance(int inputFd, const ProviderAcceptanceEnvironment& environment) {
  ProviderAcceptanceWork work;
  // Input is read before the storage folder is looked up, so a bad request is reported as such
  // even when the folder is also unavailable.
  const std::optional<std::string> request = readProviderAcceptanceRequest(inputFd);
  if (!request) {
    work.finished = acceptanceFailure("REQUEST_STDIN_INVALID", kInvocationInvalidStatus);
    return work;
  }
  const std::optional<std::string> storageRoot = environment.storageRoot ? environment.storageRoot() : std::nullopt;
  if (!storageRoot) {
    work.finished = acceptanceFailure("STORAGE_ROOT_UNAVAILABLE", kRunFailedStatus);
    return work;
  }
  // Without a bridge function the reply stays empty, which the main thread later reports as
  // BRIDGE_RESPONSE_INVALID.
  if (environment.bridge) work.reply = environment.bridge(*storageRoot, *request);
  work.sensitiveValues = providerAcceptanceSensitiveValues(*request, *storageRoot);
  return work;
}

bool writeAllBytes(int fd, std::string_view text) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits without a time limit for room in a non-blocking descriptor instead of spinning; a
        // wait broken by a signal simply leads to another write.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    // A write may take only part of the text: 4 of 10 bytes written leaves 6, starting at byte 4.
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

void writeAcceptanceLineAndExit(std::string_view text, int code) {
  // A line that could not be written (standard output closed: SIGPIPE is
  // ignored in this mode, so the write fails instead) never ends as a
  // success.
  if (!writeAllBytes(STDOUT_FILENO, text) && code == 0) code = kRunFailedStatus;
  ::_exit(code);
}

void emitProviderAcceptanceResult(const std::optional<std::string>& reply,
                                  const std::vector<std::string>& sensitiveValues) {
  const ProviderAcceptanceLine line = providerAcceptanceResult(reply, sensitiveValues);
  writeAcceptanceLineAndExit(line.text, line.exitCode);
}

bool runProviderAcceptanceIfRequested(int argc, char** argv, ProviderAcceptanceEnvironment environment) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const ProviderAcceptanceArgumentState state = providerAcceptanceArgumentState(arguments);
  if (state == ProviderAcceptanceArgumentState::absent) return false;
  // A reader that went away must not end the run by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  switch (state) {
    case ProviderAcceptanceArgumentState::absent:
      return false;
    case ProviderAcceptanceArgumentState::invalid:
      // This call does not return, so control cannot fall through into the valid case.
      writeAcceptanceLineAndExit(providerAcceptanceErrorLine("REQUEST_ARGUMENT_INVALID"), kInvocationInvalidStatus);
    case ProviderAcceptanceArgumentState::valid:
      break;
  }
  // The main thread runs an event loop and nothing else; a worker reads
  // and waits for the core, then hands the outcome back.
  QCoreApplication app(argc, argv);
  // The closure owns the environment because the thread is detached. Its pointer to app stays
  // valid since this function never returns from here: the process ends by _exit with app still on
  // the stack.
  auto run = [environment = std::move(environment), context = &app] {
    ProviderAcceptanceWork work = performProviderAcceptance(STDIN_FILENO, environment);
    auto finish = [work = std::move(work)] {
      // When there is a finished line this call ends the process, so the reply is checked only if
      // the worker got as far as the bridge.
      if (work.finished) writeAcceptanceLineAndExit(work.finished->text, work.finished->exitCode);
      emitProviderAcceptanceResult(work.reply, work.sensitiveValues);
    };
    // Queued delivery runs finish on app's thread; if the worker is done before exec() starts, the
    // event waits for the loop.
    QMetaObject::invokeMethod(context, std::move(finish), Qt::QueuedConnection);
  };
  // Nothing joins the worker. Destroying a std::thread that is still joinable would terminate the
  // process, hence the detach.
  std::thread(std::move(run)).detach();
  QCoreApplication::exec();
  // The loop ends only through the exit above.
  ::_exit(kRunFailedStatus);
}

}  // namespace pimo::ui
