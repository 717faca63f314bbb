// One IMAP command as a named step: sent under the command deadline, its
// answers read to the tagged completion under a deadline of their own (or
// both under one), failures turned into the step's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"

namespace pimo::imap_client {

// How a step names its failures: a time-out gives `timeout`; any other
// failure gives `step` + " connection lost" (Network) or `step` + " failed: "
// + cause (Protocol), or, with `failure_prefix`, that prefix + cause
// (Protocol) whatever the cause.
struct StepTexts {
  std::string step;
  std::string timeout;
  std::optional<std::string> failure_prefix;
};

ImapError step_failure(const StepTexts& texts, const ClientFailure& failure);

// Writes the command under the command deadline; gives its tag.
asio::awaitable<ImapResult<std::string>> send_step(Session& session, CommandLine line, StepTexts texts);

// Reads the answers of the command sent under `tag` to its completion under
// `limit`.
asio::awaitable<ImapResult<StatusResponse>> complete_step(Session& session, std::string tag,
                                                          Session::DataReader reader, CommandLimits limits,
                                                          deadlines::Duration limit, StepTexts texts);

// Sends and completes under one deadline (the command deadline unless
// `limit` is given).
asio::awaitable<ImapResult<StatusResponse>> run_step(Session& session, CommandLine line, Session::DataReader reader,
                                                     CommandLimits limits, StepTexts texts,
                                                     std::optional<deadlines::Duration> limit = std::nullopt);

// A failed result of a step.
template <class T>
ImapResult<T> fail(ImapError e) {
  return ImapResult<T>(std::unexpected(std::move(e)));
}

// One UID as a named list (g++ 12 cannot pass a braced list to a coroutine).
inline std::vector<std::uint32_t> single_uid(std::uint32_t uid) { return std::vector<std::uint32_t>(1, uid); }

// CAPABILITY under the command deadline: the advertised words.
asio::awaitable<ImapResult<std::vector<std::string>>> capabilities_step(Session& session, StepTexts texts);

// Decimal UIDs joined by "," in the given order (no ranges, nothing
// removed).
std::string uid_set_text(const std::vector<std::uint32_t>& uids);

}  // namespace pimo::imap_client
