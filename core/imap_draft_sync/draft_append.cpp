// The Drafts APPEND of the production transport: the spooled draft is
// proven locally (blob integrity, raw hash, Message-ID) on the blocking pool
// before the lane is taken, the mailbox is proven to be the expected
// generation on a server with UIDPLUS, and the APPEND is driven by hand from
// the proven file so that a failure once the literal has begun is reported
// as an unknown outcome.
#include <exception>

#include "core/imap_client/append_literal.h"
#include "core/imap_client/mutations.h"
#include "core/imap_client/names.h"
#include "core/imap_client/steps.h"
#include "core/imap_draft_sync/frame.h"
#include "core/imap_draft_sync/transport.h"
#include "core/runtime.h"

namespace pimo::imap_draft_sync {

namespace ic = imap_client;
using ic::ImapError;

namespace {

// The checks of the spooled draft, in order, on one open file that is left
// at its start for the upload. The detail of a failed check is dropped: the
// caller reports one text for all of them.
std::optional<blob_store::ValidatedBlob> prove_source(const blob_store::StoreContext& store,
                                                      const blob_store::StoredBlob& source,
                                                      const std::string& message_id, const std::string& content_hash) {
  auto opened = blob_store::open_referenced_blob(store, source.sha256, source.size_bytes, ic::kDraftMessageLimit);
  if (!opened) return std::nullopt;
  auto verified = blob_store::verify_referenced_blob(std::move(*opened), source.sha256, source.size_bytes);
  if (!verified) return std::nullopt;
  if (!ic::validate_draft_file_raw_hash(verified->fd, content_hash)) return std::nullopt;
  if (!ic::validate_draft_file_headers(verified->fd, message_id)) return std::nullopt;
  return std::move(*verified);
}

}  // namespace

asio::awaitable<DraftWriteResult> ProductionImapDraftTransport::append(ImapDraftAccess access, std::string mailbox,
                                                                       std::uint32_t uid_validity,
                                                                       blob_store::StoredBlob source,
                                                                       std::string message_id,
                                                                       std::string content_hash) {
  auto unchanged = [](ImapError e) { return write_failed(std::move(e), false); };
  if (source.size_bytes == 0 || source.size_bytes > ic::kDraftMessageLimit)
    co_return unchanged(ImapError::protocol("Draft source is empty or exceeds the bounded message limit"));
  if (auto refused = check_uid_validity(uid_validity)) co_return unchanged(std::move(*refused));
  auto quoted = ic::quote_imap_mailbox(mailbox);
  if (!quoted) co_return unchanged(std::move(quoted.error()));

  // The file proven here is the file uploaded: the bytes sent are the bytes
  // whose digests were checked.
  const blob_store::StoreContext store_context = store();
  auto prove = [store_context, source, message_id, content_hash]() {
    return prove_source(store_context, source, message_id, content_hash);
  };
  std::optional<std::optional<blob_store::ValidatedBlob>> proven;
  try {
    proven.emplace(co_await runtime::spawn_blocking(prove));
  } catch (const std::exception&) {
    co_return unchanged(ImapError::network("Draft source validation ended unexpectedly"));
  }
  if (!*proven) co_return unchanged(ImapError::protocol("Draft source failed integrity or header validation"));
  const int fd = (**proven).fd;

  auto connection = co_await open_drafts(access, std::move(mailbox), uid_validity, "draft APPEND preflight", false);
  if (!connection) co_return unchanged(std::move(connection.error()));
  auto& session = *connection->session;
  if (auto capable = co_await ic::capability_during(session, "draft APPEND preflight"); !capable)
    co_return unchanged(std::move(capable.error()));

  auto appended =
      co_await ic::append_message_file(session, std::move(*quoted), "(\\Draft)", fd, source.size_bytes, "APPEND Draft");
  if (!appended) {
    // Once the literal has begun, a lost or undecided answer may hide a
    // stored copy; a refusal means nothing was stored.
    auto& failure = appended.error();
    const bool unknown = failure.literal_started && failure.error.kind == ic::ImapErrorKind::Network;
    co_return write_failed(std::move(failure.error), unknown);
  }
  co_await ic::logout_after_change(std::move(*connection), "Draft APPEND");
  co_return DraftWriteResult{};
}

}  // namespace pimo::imap_draft_sync
