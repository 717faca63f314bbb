#include "core/imap_client/append_literal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/step_commands.h"
#include "core/runtime.h"
#include "core/runtime_end.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

enum class Phase { Prelude, Completion };

// Reads to the continuation request (Prelude) or to the APPEND's completion
// (Completion).
asio::awaitable<ImapResult<void>> await_append(Session& session, const std::string& tag, Phase phase,
                                               const std::string& label) {
  using Out = ImapResult<void>;
  const bool prelude = phase == Phase::Prelude;
  while (true) {
    auto r = co_await session.read_response(ParseLimits{});
    if (!r) co_return fail<void>(ImapError::network(label + (prelude ? " prelude" : " completion") + " connection lost"));
    if (!*r)
      co_return fail<void>(ImapError::network(label + (prelude ? " prelude" : " completion") + " connection closed"));
    auto& response = **r;
    if (prelude && std::holds_alternative<Continuation>(response)) co_return Out{};
    auto* st = std::get_if<StatusResponse>(&response);
    if (!st) continue;
    if (!st->tag) {
      if (st->status == Status::Bye)
        co_return fail<void>(
            ImapError::network(label + (prelude ? " session closed before" : " session closed after") + " literal upload"));
      continue;
    }
    if (*st->tag != tag) {
      ImapError e{label + " received an unexpected tagged completion",
                  prelude ? ImapErrorKind::Protocol : ImapErrorKind::Network};
      co_return fail<void>(std::move(e));
    }
    const bool refused = st->status == Status::No || st->status == Status::Bad;
    if (prelude)
      co_return fail<void>(ImapError::protocol(label + (refused ? " was rejected before literal upload"
                                                                : " ended before requesting its literal")));
    if (st->status == Status::Ok) co_return Out{};
    if (refused) co_return fail<void>(ImapError::protocol(label + " was rejected after literal upload"));
    co_return fail<void>(ImapError::network(label + " ended with an indeterminate status"));
  }
}

}  // namespace

LiteralSource file_literal_source(int fd) {
  return [fd](std::span<std::byte> buffer) -> asio::awaitable<std::expected<std::size_t, std::string>> {
    using R = std::expected<std::size_t, std::string>;
    auto* data = buffer.data();
    auto size = buffer.size();
    auto work = [fd, data, size]() -> R {
      for (;;) {
        auto n = ::read(fd, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
      }
    };
    co_return co_await runtime::spawn_blocking(work);
  };
}

asio::awaitable<ImapResult<void>> stream_append_literal(Session& session, LiteralSource source,
                                                        std::uint64_t declared_size, std::string label) {
  using Out = ImapResult<void>;
  std::vector<std::byte> buffer(kAppendLiteralBuffer);
  std::uint64_t remaining = declared_size;
  while (remaining > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    auto n = co_await source(std::span(buffer.data(), want));
    if (!n) co_return Out(std::unexpected(ImapError::network(label)));
    if (*n == 0) co_return Out(std::unexpected(ImapError::network(label + ": source ended before the declared literal size")));
    const auto got = std::min(*n, want);
    auto written = co_await session.write_buffer(asio::buffer(buffer.data(), got));
    if (!written) co_return Out(std::unexpected(ImapError::network(label)));
    remaining -= got;
  }
  std::byte extra[1];
  auto tail = co_await source(std::span(extra, 1));
  if (!tail) co_return Out(std::unexpected(ImapError::network(label)));
  if (*tail != 0) co_return Out(std::unexpected(ImapError::network(label + ": source grew beyond the declared literal size")));
  co_return Out{};
}

asio::awaitable<AppendResult> append_message_file(Session& session, std::string quoted_mailbox, std::string flags,
                                                  int fd, std::uint64_t size, std::string label) {
  using Out = ImapResult<void>;
  auto before = [](ImapError e) { return AppendResult(std::unexpected(AppendFailure{std::move(e), false})); };
  CommandLine line("APPEND");
  line.raw(quoted_mailbox).raw(flags).raw("{" + std::to_string(size) + "}");
  const StepTexts prelude{label + " command prelude", label + " command prelude timed out", std::nullopt};
  auto tag = co_await send_step(session, std::move(line), prelude);
  if (!tag) co_return before(tag.error());

  auto* s = &session;
  const std::string* t = &*tag;
  const std::string* l = &label;
  auto continuation = [s, t, l]() -> asio::awaitable<Out> {
    co_return co_await await_append(*s, *t, Phase::Prelude, *l);
  };
  // The core's end interrupts the APPEND at any point: the caller drops the
  // session, so a literal cut short is never completed on this connection.
  const runtime::CancellationToken ending = runtime::shutdown_token();
  auto asked = co_await deadlines::with_deadline<Out>(Step::Command, continuation(), ending);
  if (asked.ending == deadlines::Ending::Interrupted)
    co_return before(ImapError::network(label + " stopped by termination before literal upload"));
  if (!asked.completed()) co_return before(ImapError::network(label + " continuation timed out"));
  if (!*asked.value) co_return before(std::move(asked.value->error()));

  auto upload = [s, t, l, fd, size]() -> asio::awaitable<Out> {
    const LiteralSource source = file_literal_source(fd);
    auto streamed = co_await stream_append_literal(*s, source, size, *l + " literal upload failed");
    if (!streamed) co_return streamed;
    auto ended = co_await s->write_raw("\r\n");
    if (!ended) co_return fail<void>(ImapError::network(*l + " literal terminator failed"));
    co_return co_await await_append(*s, *t, Phase::Completion, *l);
  };
  auto uploaded = co_await deadlines::with_deadline<Out>(Step::MetadataFetch, upload(), ending);
  if (uploaded.ending == deadlines::Ending::Interrupted)
    co_return AppendResult(
        std::unexpected(AppendFailure{ImapError::network(label + " stopped by termination during literal upload"), true}));
  if (!uploaded.completed())
    co_return AppendResult(std::unexpected(AppendFailure{ImapError::network(label + " completion timed out"), true}));
  if (!*uploaded.value) co_return AppendResult(std::unexpected(AppendFailure{std::move(uploaded.value->error()), true}));
  co_return AppendResult{};
}

}  // namespace pimo::imap_client
