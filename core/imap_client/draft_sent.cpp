#include "core/imap_client/draft_sent.h"

#include "core/imap_client/append_literal.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/mutations.h"
#include "core/imap_client/names.h"
#include "core/imap_client/step_commands.h"
#include "core/runtime.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

enum class Phase { Prelude, Completion };

// Reads to the continuation request (Prelude) or to the APPEND's completion
// (Completion).
asio::awaitable<ImapResult<void>> await_append(Session& session, const std::string& tag, Phase phase) {
  using Out = ImapResult<void>;
  const bool prelude = phase == Phase::Prelude;
  while (true) {
    auto r = co_await session.read_response(ParseLimits{});
    if (!r)
      co_return fail<void>(ImapError::network(prelude ? "APPEND Sent prelude connection lost"
                                                      : "APPEND Sent completion connection lost"));
    if (!*r)
      co_return fail<void>(ImapError::network(prelude ? "APPEND Sent prelude connection closed"
                                                      : "APPEND Sent completion connection closed"));
    auto& response = **r;
    if (prelude && std::holds_alternative<Continuation>(response)) co_return Out{};
    auto* st = std::get_if<StatusResponse>(&response);
    if (!st) continue;
    if (!st->tag) {
      if (st->status == Status::Bye)
        co_return fail<void>(ImapError::network(prelude ? "APPEND Sent session closed before literal upload"
                                                        : "APPEND Sent session closed after literal upload"));
      continue;
    }
    if (*st->tag != tag) {
      ImapError e{"APPEND Sent received an unexpected tagged completion",
                  prelude ? ImapErrorKind::Protocol : ImapErrorKind::Network};
      co_return fail<void>(std::move(e));
    }
    const bool refused = st->status == Status::No || st->status == Status::Bad;
    if (prelude)
      co_return fail<void>(ImapError::protocol(refused ? "APPEND Sent was rejected before literal upload"
                                                       : "APPEND Sent ended before requesting its literal"));
    if (st->status == Status::Ok) co_return Out{};
    if (refused) co_return fail<void>(ImapError::protocol("APPEND Sent was rejected after literal upload"));
    co_return fail<void>(ImapError::network("APPEND Sent ended with an indeterminate status"));
  }
}

}  // namespace

asio::awaitable<ImapResult<SelectAnswer>> select_draft_mailbox(Session& session, std::string mailbox, std::string step,
                                                               std::uint32_t expected_uid_validity, bool read_only) {
  using Out = ImapResult<SelectAnswer>;
  if (expected_uid_validity == 0)
    co_return fail<SelectAnswer>(ImapError::protocol("expected Draft UIDVALIDITY must be non-zero"));
  const std::string verb = read_only ? "EXAMINE" : "SELECT";
  const StepTexts texts{verb + " during " + step, verb + " timed out during " + step, std::nullopt};
  auto answer = co_await select_for_step(session, mailbox, read_only, texts);
  if (!answer) co_return answer;
  if (answer->uid_validity.value_or(0) != expected_uid_validity)
    co_return fail<SelectAnswer>({"Draft mailbox UIDVALIDITY changed", ImapErrorKind::TargetChanged});
  co_return Out(std::move(*answer));
}

asio::awaitable<ImapResult<void>> append_sent_message(ImapConnectionRequest request, blob_store::StoredBlob source) {
  co_return co_await append_sent_message(std::move(request), std::move(source), blob_store::default_context());
}

asio::awaitable<ImapResult<void>> append_sent_message(ImapConnectionRequest request, blob_store::StoredBlob source,
                                                      blob_store::StoreContext store) {
  using Out = ImapResult<void>;
  if (source.size_bytes == 0 || source.size_bytes > kSentMessageLimit)
    co_return fail<void>(ImapError::protocol("Sent source is empty or exceeds the bounded message limit"));

  // The file proven here is the file uploaded: the bytes sent are the bytes
  // whose digest was checked.
  using Proven = std::expected<blob_store::ValidatedBlob, std::string>;
  auto prove = [store, source]() -> Proven {
    auto opened = blob_store::open_referenced_blob(store, source.sha256, source.size_bytes, kSentMessageLimit);
    if (!opened) return std::unexpected(opened.error());
    return blob_store::verify_referenced_blob(std::move(*opened), source.sha256, source.size_bytes);
  };
  std::optional<Proven> proven;
  try {
    proven.emplace(co_await runtime::spawn_blocking(prove));
  } catch (const std::exception&) {
    co_return fail<void>(ImapError::network("Sent source validation ended unexpectedly"));
  }
  if (!*proven) co_return fail<void>(ImapError::protocol("Sent source failed integrity validation"));
  const int fd = (*proven)->fd;

  auto connection = co_await acquire_connection(request);
  if (!connection) co_return fail<void>(connection.error());
  auto& session = *connection->session;
  std::vector<std::string> candidates(kSentCandidates.begin(), kSentCandidates.end());
  const std::string role(kSentRole);
  auto mailbox = co_await ensure_destination_mailbox(session, candidates, role);
  if (!mailbox) co_return fail<void>(mailbox.error());
  auto quoted = quote_imap_mailbox(*mailbox);
  if (!quoted) co_return fail<void>(quoted.error());

  CommandLine line("APPEND");
  line.raw(*quoted).raw("(\\Seen)").raw("{" + std::to_string(source.size_bytes) + "}");
  const StepTexts prelude{"APPEND Sent command prelude", "APPEND Sent command prelude timed out", std::nullopt};
  auto tag = co_await send_step(session, std::move(line), prelude);
  if (!tag) co_return fail<void>(tag.error());

  auto* s = &session;
  const std::string* t = &*tag;
  auto continuation = [s, t]() -> asio::awaitable<Out> { co_return co_await await_append(*s, *t, Phase::Prelude); };
  auto asked = co_await deadlines::with_deadline<Out>(Step::Command, continuation());
  if (!asked.completed()) co_return fail<void>(ImapError::network("APPEND Sent continuation timed out"));
  if (!*asked.value) co_return std::move(*asked.value);

  const std::uint64_t size = source.size_bytes;
  auto upload = [s, t, fd, size]() -> asio::awaitable<Out> {
    const LiteralSource source = file_literal_source(fd);
    auto streamed = co_await stream_append_literal(*s, source, size, "APPEND Sent literal upload failed");
    if (!streamed) co_return streamed;
    auto ended = co_await s->write_raw("\r\n");
    if (!ended) co_return fail<void>(ImapError::network("APPEND Sent literal terminator failed"));
    co_return co_await await_append(*s, *t, Phase::Completion);
  };
  auto uploaded = co_await deadlines::with_deadline<Out>(Step::MetadataFetch, upload());
  if (!uploaded.completed()) co_return fail<void>(ImapError::network("APPEND Sent completion timed out"));
  if (!*uploaded.value) co_return std::move(*uploaded.value);
  co_await logout_after_change(std::move(*connection), "Sent copy");
  co_return Out{};
}

}  // namespace pimo::imap_client
