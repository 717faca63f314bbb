/*
 * Runs one IMAP command, or one half of it, under a deadline and folds the outcome into an
 * ImapResult. An expired deadline becomes a network error with the step's timeout text, a client
 * failure goes through step_failure, and a success is moved out of its two wrappers. send_step
 * returns the tag that complete_step needs, so the two run in that order on the same session.
 * run_step covers both halves with a single deadline.
 */
#include "core/imap_client/step_commands.h"

#include <algorithm>

#include "core/imap_client/steps.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

// The prefix is joined to the cause with nothing between them, so it must bring its own separator:
// "FETCH failed: " and "closed" give "FETCH failed: closed".
ImapError step_failure(const StepTexts& texts, const ClientFailure& failure) {
  if (texts.failure_prefix) return ImapError::protocol(*texts.failure_prefix + failure.cause());
  return command_error(texts.step, failure);
}

asio::awaitable<ImapResult<std::string>> send_step(Session& session, CommandLine line, StepTexts texts) {
  using Out = ImapResult<std::string>;
  // The pointers stay valid because `line` is a by-value parameter kept in this coroutine's frame
  // until it returns. `op` is a named local for a like reason: a lambda coroutine reads its
  // captures from the closure object, which must outlive the awaited call.
  auto* s = &session;
  auto* l = &line;
  auto op = [s, l]() -> asio::awaitable<ClientResult<std::string>> { co_return co_await s->send(*l); };
  auto sent = co_await deadlines::with_deadline<ClientResult<std::string>>(Step::Command, op());
  // Test completed() before touching `value`; after that `*sent.value` is the client's result and
  // `**sent.value` the tag itself.
  if (!sent.completed()) co_return Out(std::unexpected(ImapError::network(texts.timeout)));
  if (!*sent.value) co_return Out(std::unexpected(step_failure(texts, sent.value->error())));
  co_return Out(std::move(**sent.value));
}

asio::awaitable<ImapResult<StatusResponse>> complete_step(Session& session, std::string tag,
                                                          Session::DataReader reader, CommandLimits limits,
                                                          deadlines::Duration limit, StepTexts texts) {
  using Out = ImapResult<StatusResponse>;
  auto* s = &session;
  auto op = [s, &tag, &reader, &limits]() -> asio::awaitable<ClientResult<StatusResponse>> {
    // Only the parse part of `limits` is used here, as the command has already been sent.
    co_return co_await s->complete(tag, reader, limits.parse);
  };
  auto done =
      co_await deadlines::with_deadline<ClientResult<StatusResponse>>(std::optional<deadlines::Duration>(limit), op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(texts.timeout)));
  if (!*done.value) co_return Out(std::unexpected(step_failure(texts, done.value->error())));
  co_return Out(std::move(**done.value));
}

asio::awaitable<ImapResult<StatusResponse>> run_step(Session& session, CommandLine line, Session::DataReader reader,
                                                     CommandLimits limits, StepTexts texts,
                                                     std::optional<deadlines::Duration> limit) {
  using Out = ImapResult<StatusResponse>;
  auto* s = &session;
  auto op = [s, &line, &reader, &limits]() -> asio::awaitable<ClientResult<StatusResponse>> {
    co_return co_await s->run(line, reader, limits);
  };
  // `d` holds a value on both paths, so this step cannot run without a deadline.
  auto d = limit ? limit : std::optional<deadlines::Duration>(deadlines::duration(Step::Command));
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(d, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(texts.timeout)));
  if (!*done.value) co_return Out(std::unexpected(step_failure(texts, done.value->error())));
  co_return Out(std::move(**done.value));
}

asio::awaitable<ImapResult<std::vector<std::string>>> capabilities_step(Session& session, StepTexts texts) {
  using Out = ImapResult<std::vector<std::string>>;
  auto* s = &session;
  auto op = [s]() -> asio::awaitable<ClientResult<std::vector<std::string>>> {
    co_return co_await request_capabilities(*s);
  };
  auto done = co_await deadlines::with_deadline<ClientResult<std::vector<std::string>>>(Step::Command, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(texts.timeout)));
  if (!*done.value) co_return Out(std::unexpected(step_failure(texts, done.value->error())));
  co_return Out(std::move(**done.value));
}

// Order and duplicates survive: {7, 3, 3} gives "7,3,3". An empty list gives an empty string,
// which is not a valid UID set in a command.
std::string uid_set_text(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (auto uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

}  // namespace pimo::imap_client
