/*
 * Guards two steps on the Drafts and Sent mailboxes. Selecting Drafts succeeds when the server
 * still reports the UIDVALIDITY the caller's stored UIDs were recorded under. Storing a sent copy
 * first opens and verifies the blob on the blocking pool, then takes a connection, finds or
 * creates the destination mailbox and appends from the descriptor that was verified. The local
 * checks come before the connection, so a bad source costs no network work.
 */
#include "core/imap_client/draft_sent.h"

#include "core/imap_client/append_literal.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/mutations.h"
#include "core/imap_client/names.h"
#include "core/imap_client/step_commands.h"
#include "core/runtime.h"

namespace pimo::imap_client {

asio::awaitable<ImapResult<SelectAnswer>> select_draft_mailbox(Session& session, std::string mailbox, std::string step,
                                                               std::uint32_t expected_uid_validity, bool read_only) {
  using Out = ImapResult<SelectAnswer>;
  // Zero is refused up front because the comparison below uses it to mean that the server gave no
  // UIDVALIDITY.
  if (expected_uid_validity == 0)
    co_return fail<SelectAnswer>(ImapError::protocol("expected Draft UIDVALIDITY must be non-zero"));
  const std::string verb = read_only ? "EXAMINE" : "SELECT";
  const StepTexts texts{verb + " during " + step, verb + " timed out during " + step, std::nullopt};
  auto answer = co_await select_for_step(session, mailbox, read_only, texts);
  if (!answer) co_return answer;
  // With 7 expected, a missing value becomes 0 and fails just as an 8 would, so UIDs from another
  // validity period are not used.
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
  // The job holds its own copies of the store and the source, so it borrows nothing from this
  // coroutine while it runs on another thread.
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
  // The descriptor comes from `proven`, which stays in the coroutine frame until the append has
  // ended.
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

  auto appended = co_await append_message_file(session, std::move(*quoted), "(\\Seen)", fd, source.size_bytes,
                                               "APPEND Sent");
  if (!appended) co_return fail<void>(std::move(appended.error().error));
  // The append has succeeded by now, and no result is read from the logout.
  co_await logout_after_change(std::move(*connection), "Sent copy");
  co_return Out{};
}

}  // namespace pimo::imap_client
