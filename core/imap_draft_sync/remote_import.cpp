/*
 * Merges messages found in the Drafts mailbox into composer_drafts. A message is parsed first,
 * without the database; the import then looks for a local draft by position, and failing that by
 * Message-ID and identical bytes under another UIDVALIDITY. The stored content hash and the local
 * state decide whether only the link is refreshed, the draft is overwritten, both sides are kept
 * as a conflict, or a new draft is inserted. The evidence for the walk is written in the same
 * transaction as that outcome. A shorter route handles a remote whose bytes are already recorded,
 * without parsing it. The plain refresh and apply functions open no transaction, so a caller that
 * needs several writes to hold together must open one.
 */
#include "core/imap_draft_sync/remote_import.h"

#include <limits>
#include <utility>

#include "core/db.h"
#include "core/drafts.h"
#include "core/text.h"

namespace pimo::imap_draft_sync {
namespace {

std::string import_failure(std::string_view prefix, const db::DbError& error) {
  return std::string(prefix) + error.text();
}

// A local draft found for a remote, as the import reads it.
struct ImportTarget {
  std::string draft_id;
  std::int64_t local_revision = 0;
  // Empty for a draft that was never synced; the import then treats it as holding local work.
  std::optional<std::int64_t> last_synced_local_revision;
  std::string sync_state;
  // Hash of the remote bytes last recorded for this draft, not of the local content. It tells a
  // changed remote from a changed local draft.
  std::optional<std::string> remote_content_hash;
  std::optional<std::int64_t> deleted_at_ms;
};

// The order is fixed by read_import_target, which reads by index. Both lookups of an import share
// this list, so a new column goes at the end here and in the reader together.
constexpr std::string_view kImportTargetColumns =
    "draft_id, local_revision, last_synced_local_revision, sync_state, remote_content_hash, deleted_at_ms";

ImportTarget read_import_target(const db::Statement& stmt) {
  return ImportTarget{stmt.text_at(0), stmt.int64_at(1), stmt.optional_int64_at(2),
                      stmt.text_at(3), stmt.optional_text_at(4), stmt.optional_int64_at(5)};
}

// The draft at the exact position (tombstones included).
db::SqlResult<std::optional<ImportTarget>> draft_at_position(db::Connection& conn, std::string_view account_id,
                                                             std::string_view wire, std::string_view mailbox,
                                                             std::uint32_t uid_validity, std::uint32_t uid) {
  auto stmt = conn.prepare_cached(std::string("SELECT ") + std::string(kImportTargetColumns) +
                                  " FROM composer_drafts WHERE account_id = ?1 AND provider_kind = ?2 "
                                  "AND provider_mailbox = ?3 AND provider_uid_validity = ?4 AND provider_uid = ?5");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_all(account_id, wire, mailbox, uid_validity, uid);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // Finding no draft is a normal result, kept apart from a database error: it sends the import on
  // to the Message-ID lookup.
  if (!*row) return std::optional<ImportTarget>{};
  return read_import_target(*stmt);
}

std::expected<void, std::string> record_scan_evidence(db::Connection& conn, std::string_view account_id,
                                                      const ImapDraftScan& scan, std::uint32_t uid,
                                                      const std::optional<std::string>& message_id,
                                                      std::string_view raw_hash, std::int64_t now) {
  // The key is account, generation and UID, so meeting the same UID twice in one walk updates the
  // row instead of failing the import. The later sighting wins.
  auto done = conn.execute(
      "INSERT INTO imap_draft_scan_seen (account_id, generation, mailbox, uid_validity, uid, rfc_message_id, "
      "remote_content_hash, seen_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(account_id, generation, uid) DO UPDATE SET mailbox = excluded.mailbox, "
      "uid_validity = excluded.uid_validity, rfc_message_id = excluded.rfc_message_id, "
      "remote_content_hash = excluded.remote_content_hash, seen_at_ms = excluded.seen_at_ms",
      account_id, scan.generation, scan.mailbox, scan.uid_validity, uid, message_id, raw_hash, now);
  if (!done) return std::unexpected(import_failure("record IMAP draft scan evidence: ", done.error()));
  return {};
}

// Keeps both sides of a changed remote next to local work: the local draft
// becomes the local side (content untouched, linked to the remote's
// position), its open operations stop, and the remote is written as the
// remote side.
std::expected<void, std::string> preserve_import_conflict(db::Connection& conn, std::string_view account_id,
                                                          std::string_view wire, const ImportTarget& local,
                                                          const ImapDraftScan& scan, const ParsedImapRemote& remote,
                                                          std::int64_t now) {
  constexpr std::string_view prefix = "preserve IMAP draft conflict: ";
  const auto& f = remote.fields;
  // The group comes from the local draft's ID, and both rows carry it, which is what ties the two
  // sides together. The remote side's own ID takes in the position and the raw hash, so the insert
  // below can meet a row written earlier for the same bytes and must be able to update it.
  const auto group = conflict_group_id(account_id, local.draft_id);
  const auto remote_side =
      remote_conflict_id(account_id, scan.mailbox, scan.uid_validity, remote.uid, f.provider_raw_hash);
  // Recording the remote's hash on the local side keeps the conflict from being raised again: when
  // the next walk finds the same bytes, the hashes match and only the link is refreshed. The local
  // revision and the last synced revision stay as they were.
  auto marked = conn.execute(
      "UPDATE composer_drafts SET sync_state = 'conflicted', conflict_group_id = ?2, conflict_role = 'local', "
      "conflict_kind = 'content_changed', provider_account_id = ?3, provider_kind = ?4, provider_mailbox = ?5, "
      "provider_uid_validity = ?6, provider_uid = ?7, provider_identity_hash = ?8, remote_content_hash = ?8, "
      "last_provider_checked_at_ms = ?9 WHERE draft_id = ?1",
      local.draft_id, group, account_id, wire, scan.mailbox, scan.uid_validity, remote.uid, f.provider_raw_hash, now);
  if (!marked) return std::unexpected(import_failure(prefix, marked.error()));
  // An open upsert or delete was decided against the earlier remote copy, so it must not go on
  // against the changed one. Operations already in a terminal stage keep their codes.
  auto stopped = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'conflicted', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
      "last_failure_code = 'IMAP_DRAFT_REMOTE_CHANGED', updated_at_ms = ?2, completed_at_ms = ?2 "
      "WHERE draft_id = ?1 AND stage NOT IN ('succeeded', 'superseded', 'conflicted', 'permanent_failure')",
      local.draft_id, now);
  if (!stopped) return std::unexpected(import_failure(prefix, stopped.error()));
  const auto identity = drafts::sender_identity_for(conn, account_id, f.from);
  // The insert sets no mailbox, UIDVALIDITY or UID: the position belongs to the local side, and a
  // second row holding it would make the lookup by position ambiguous. On an existing row the
  // content, hash and times are replaced, while the creation time, revision, sender identity and
  // conflict columns are kept.
  auto stmt = conn.prepare_cached(
      "INSERT INTO composer_drafts (draft_id, account_id, from_identity_id, recipients_to, recipients_cc, "
      "recipients_bcc, subject, body_text, body_html, attachments_json, created_at_ms, updated_at_ms, "
      "last_provider_checked_at_ms, local_revision, remote_content_hash, rfc_message_id, sync_state, "
      "in_reply_to_rfc_message_id, conflict_group_id, conflict_role, conflict_kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?11, 1, ?12, ?13, 'conflicted', ?14, ?15, "
      "'remote', 'content_changed') "
      "ON CONFLICT(draft_id) DO UPDATE SET recipients_to = excluded.recipients_to, "
      "recipients_cc = excluded.recipients_cc, recipients_bcc = excluded.recipients_bcc, "
      "subject = excluded.subject, body_text = excluded.body_text, body_html = excluded.body_html, "
      "attachments_json = excluded.attachments_json, updated_at_ms = excluded.updated_at_ms, "
      "remote_content_hash = excluded.remote_content_hash, "
      "last_provider_checked_at_ms = excluded.last_provider_checked_at_ms");
  if (!stmt) return std::unexpected(import_failure(prefix, stmt.error()));
  // The single time value fills the creation, update and last check columns through ?11. The
  // binding order must follow the parameter numbers, not the order of the columns.
  stmt->bind_all(remote_side, account_id, identity, f.to, f.cc, f.bcc, f.subject, f.body_text, f.body_html,
                 f.attachments_json, now, f.provider_raw_hash, f.message_id, f.in_reply_to, group);
  if (auto done = stmt->run(); !done) return std::unexpected(import_failure(prefix, done.error()));
  return {};
}

std::expected<void, std::string> insert_remote_draft(db::Connection& conn, std::string_view account_id,
                                                     std::string_view wire, const ImapDraftScan& scan,
                                                     const ParsedImapRemote& remote, std::int64_t now) {
  const auto& f = remote.fields;
  const auto identity = drafts::sender_identity_for(conn, account_id, f.from);
  // Local revision and last synced revision both start at 1 with state "synced", so the new draft
  // counts as clean and a later remote change can overwrite it. The first local edit that raises
  // the revision to 2 ends that.
  auto stmt = conn.prepare_cached(
      "INSERT INTO composer_drafts (draft_id, account_id, from_identity_id, recipients_to, recipients_cc, "
      "recipients_bcc, subject, body_text, body_html, attachments_json, created_at_ms, updated_at_ms, "
      "last_provider_checked_at_ms, local_revision, last_synced_local_revision, provider_account_id, "
      "remote_content_hash, provider_identity_hash, rfc_message_id, sync_state, in_reply_to_rfc_message_id, "
      "provider_kind, provider_mailbox, provider_uid_validity, provider_uid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?11, 1, 1, ?2, ?12, ?12, ?13, 'synced', ?14, "
      "?15, ?16, ?17, ?18)");
  if (!stmt) return std::unexpected(import_failure("insert IMAP remote draft: ", stmt.error()));
  // The draft ID is derived from the account and the position rather than generated at random, so
  // it stays tied to that one place in the mailbox.
  stmt->bind_all(remote_draft_id(account_id, scan.mailbox, scan.uid_validity, remote.uid), account_id, identity,
                 f.to, f.cc, f.bcc, f.subject, f.body_text, f.body_html, f.attachments_json, now,
                 f.provider_raw_hash, f.message_id, f.in_reply_to, wire, scan.mailbox, scan.uid_validity,
                 remote.uid);
  if (auto done = stmt->run(); !done) return std::unexpected(import_failure("insert IMAP remote draft: ", done.error()));
  return {};
}

}  // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a code.
// The return after it serves only a value outside the enumeration.
std::string_view parse_failure_code(draft_mime::PartExtractionError error) {
  using E = draft_mime::PartExtractionError;
  switch (error) {
    case E::MimeInvalid: return "IMAP_DRAFT_MIME_INVALID";
    case E::AttachmentDecodeFailed: return "IMAP_DRAFT_ATTACHMENT_DECODE_FAILED";
    case E::AttachmentsTooLarge: return "IMAP_DRAFT_ATTACHMENTS_TOO_LARGE";
    case E::TextDecodeFailed: return "IMAP_DRAFT_TEXT_DECODE_FAILED";
    case E::HtmlDecodeFailed: return "IMAP_DRAFT_HTML_DECODE_FAILED";
    case E::AttachmentStoreFailed: return "IMAP_DRAFT_ATTACHMENT_STORE_FAILED";
    case E::AttachmentSerializeFailed: return "IMAP_DRAFT_ATTACHMENT_SERIALIZE_FAILED";
  }
  return "IMAP_DRAFT_MIME_INVALID";
}

std::expected<ParsedImapRemote, std::string> parse_imap_remote(imap_client::ImapDraftRemote remote,
                                                               std::string_view mailbox, std::uint32_t uid_validity,
                                                               const blob_store::StoreContext& store) {
  // The source is released when `held` goes, on every path.
  imap_client::ImapDraftRemote held = std::move(remote);
  // The fallback Message-ID is built from the position alone, so it needs nothing from the
  // message, but it also differs once the mailbox gets a new UIDVALIDITY.
  const auto fallback = synthetic_message_id(mailbox, uid_validity, held.uid);
  auto fields = draft_mime::parse_remote_draft_fields(store, held.source.bytes(), fallback);
  if (!fields) return std::unexpected(std::string(parse_failure_code(fields.error())));
  // The hash computed while parsing must equal the one delivered with the remote. Later steps
  // choose between refresh, overwrite and conflict by this hash alone, so fields that belong to
  // other bytes must not get past this point.
  if (fields->provider_raw_hash != held.raw_hash) return std::unexpected(std::string(kRawHashMismatch));
  return ParsedImapRemote{std::move(*fields), held.uid};
}

std::expected<void, std::string> refresh_imap_draft_identity_in_connection(
    db::Connection& conn, std::string_view account_id, provider::ProviderKind kind, std::string_view draft_id,
    std::string_view mailbox, std::uint32_t uid_validity, std::uint32_t uid, std::string_view raw_hash,
    std::int64_t now) {
  // Only the link, the hashes and the check time change. Content, revisions, sync state and
  // deletion mark are left alone, so a draft with unsaved edits, a conflict or a tombstone stays
  // exactly that. The provider's draft and message IDs are cleared, since the position now
  // identifies the copy.
  auto done = conn.execute(
      "UPDATE composer_drafts SET provider_account_id = ?2, provider_draft_id = NULL, provider_message_id = NULL, "
      "remote_content_hash = ?7, provider_identity_hash = ?7, provider_kind = ?3, provider_mailbox = ?4, "
      "provider_uid_validity = ?5, provider_uid = ?6, last_provider_checked_at_ms = ?8 WHERE draft_id = ?1",
      draft_id, account_id, provider::as_wire(kind), mailbox, uid_validity, uid, raw_hash, now);
  if (!done) return std::unexpected(import_failure("refresh IMAP draft identity: ", done.error()));
  return {};
}

// Overwrites the content without looking at the local state. The caller must have established that
// no local work is lost, as the import does with its clean check.
std::expected<void, std::string> apply_imap_remote_in_connection(db::Connection& conn, std::string_view account_id,
                                                                 provider::ProviderKind kind,
                                                                 std::string_view draft_id,
                                                                 const ImapDraftScan& scan,
                                                                 const ParsedImapRemote& remote, std::int64_t now) {
  const auto& f = remote.fields;
  const auto identity = drafts::sender_identity_for(conn, account_id, f.from);
  // SQLite evaluates both CASE expressions against the old row, so the two revisions end up equal:
  // local revision 7 gives 8 and 8, and the draft is clean again. At the largest 64-bit value the
  // revision stays put, because adding 1 would turn it into a floating-point number. The deletion
  // mark and conflict columns are cleared too, so the row ends as a plain synced draft.
  auto stmt = conn.prepare_cached(
      "UPDATE composer_drafts SET from_identity_id = ?2, recipients_to = ?3, recipients_cc = ?4, "
      "recipients_bcc = ?5, subject = ?6, body_text = ?7, body_html = ?8, attachments_json = ?9, "
      "updated_at_ms = ?10, "
      "local_revision = CASE WHEN local_revision >= 9223372036854775807 THEN local_revision "
      "ELSE local_revision + 1 END, "
      "last_synced_local_revision = CASE WHEN local_revision >= 9223372036854775807 THEN local_revision "
      "ELSE local_revision + 1 END, "
      "provider_account_id = ?11, provider_draft_id = NULL, provider_message_id = NULL, "
      "remote_content_hash = ?12, provider_identity_hash = ?12, rfc_message_id = ?13, "
      "in_reply_to_rfc_message_id = ?14, sync_state = 'synced', deleted_at_ms = NULL, "
      "last_provider_checked_at_ms = ?10, conflict_group_id = NULL, conflict_role = NULL, conflict_kind = NULL, "
      "provider_kind = ?15, provider_mailbox = ?16, provider_uid_validity = ?17, provider_uid = ?18 "
      "WHERE draft_id = ?1");
  if (!stmt) return std::unexpected(import_failure("apply IMAP remote draft: ", stmt.error()));
  stmt->bind_all(draft_id, identity, f.to, f.cc, f.bcc, f.subject, f.body_text, f.body_html, f.attachments_json, now,
                 account_id, f.provider_raw_hash, f.message_id, f.in_reply_to, provider::as_wire(kind),
                 scan.mailbox, scan.uid_validity, remote.uid);
  if (auto done = stmt->run(); !done) return std::unexpected(import_failure("apply IMAP remote draft: ", done.error()));
  return {};
}

std::expected<bool, std::string> ingest_imap_remote_in_connection(db::Connection& conn, std::string_view account_id,
                                                                  provider::ProviderKind kind,
                                                                  const ImapDraftScan& scan,
                                                                  const ParsedImapRemote& remote, std::int64_t now) {
  const std::string wire(provider::as_wire(kind));
  const auto& f = remote.fields;
  // Taking the write lock before the lookup keeps the match, the clean check and the write
  // consistent: no save from another connection can slip in after the draft was judged clean.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(import_failure("begin IMAP draft import: ", tx.error()));

  auto found = draft_at_position(conn, account_id, wire, scan.mailbox, scan.uid_validity, remote.uid);
  if (!found) return std::unexpected(import_failure("load IMAP draft identity: ", found.error()));
  std::optional<ImportTarget> target = std::move(*found);
  if (!target) {
    // A draft whose UIDVALIDITY changed under it: the same Message-ID and
    // the same bytes under another UIDVALIDITY.
    auto stmt = conn.prepare_cached(
        std::string("SELECT ") + std::string(kImportTargetColumns) +
        " FROM composer_drafts WHERE account_id = ?1 AND rfc_message_id = ?2 AND deleted_at_ms IS NULL "
        "AND provider_kind = ?3 AND provider_uid_validity <> ?4 AND remote_content_hash = ?5 "
        "ORDER BY updated_at_ms DESC, draft_id DESC LIMIT 2");
    if (!stmt) return std::unexpected(import_failure("load IMAP draft identity: ", stmt.error()));
    stmt->bind_all(account_id, f.message_id, wire, scan.uid_validity, f.provider_raw_hash);
    // Two rows are enough to prove that the match is not unique. With one row that draft is taken;
    // with two the import stops with an error instead of choosing the newer, since linking the
    // wrong one would tie a local draft to a copy that is not its own.
    for (int read = 0; read < 2; ++read) {
      auto row = stmt->step();
      if (!row) return std::unexpected(import_failure("load IMAP draft identity: ", row.error()));
      if (!*row) break;
      if (target) return std::unexpected(std::string(kMessageIdAmbiguous));
      target = read_import_target(*stmt);
    }
  }

  // Stays false when only the link is refreshed, so the caller can tell a walk that met known
  // bytes from one that altered drafts.
  bool changed = false;
  // This test comes before the clean check on purpose of order: an unchanged remote is no
  // conflict, whatever the local side holds. A draft at revision 4, last synced at 3, with the
  // same remote hash keeps its edit and only gets its link refreshed. A match by Message-ID also
  // ends here, because that query already required equal hashes.
  if (target && target->remote_content_hash && *target->remote_content_hash == f.provider_raw_hash) {
    auto refreshed = refresh_imap_draft_identity_in_connection(conn, account_id, kind, target->draft_id, scan.mailbox,
                                                               scan.uid_validity, remote.uid, f.provider_raw_hash, now);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
  } else if (target) {
    // Stricter than the count used for an absent draft: conflicted and permanently failed
    // operations count here as well. A draft whose last upload failed for good is therefore kept
    // as a conflict, not overwritten.
    auto open = conn.query_int64(
        "SELECT count(*) FROM draft_provider_ops WHERE draft_id = ?1 AND stage NOT IN ('succeeded', 'superseded')",
        target->draft_id);
    if (!open) return std::unexpected(import_failure("count IMAP draft operations: ", open.error()));
    // Local revision 3, last synced 3, state "synced" and a count of 0 lets the remote replace the
    // content. A tombstone is never clean, so a remote that changed after a local delete becomes a
    // conflict and the newer content is not lost.
    const bool clean = !target->deleted_at_ms && target->last_synced_local_revision &&
                       *target->last_synced_local_revision == target->local_revision && target->sync_state == "synced" &&
                       *open == 0;
    auto merged = clean ? apply_imap_remote_in_connection(conn, account_id, kind, target->draft_id, scan, remote, now)
                        : preserve_import_conflict(conn, account_id, wire, *target, scan, remote, now);
    if (!merged) return std::unexpected(std::move(merged.error()));
    changed = true;
  } else {
    auto inserted = insert_remote_draft(conn, account_id, wire, scan, remote, now);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    changed = true;
  }
  // Written after all three outcomes, also when nothing changed. Without this row the closing
  // steps of the walk would list the UID as missing and have it probed. Committing it with the
  // draft means that the evidence exists only if the import itself took hold.
  if (auto seen = record_scan_evidence(conn, account_id, scan, remote.uid, f.message_id, f.provider_raw_hash, now);
      !seen) {
    return std::unexpected(std::move(seen.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(import_failure("commit IMAP draft import: ", done.error()));
  return changed;
}

// Takes just the UID and the raw hash, so a known remote can be settled without parsing its
// source. False means nothing was written and no evidence recorded; the caller still has to run
// the full import for that UID.
std::expected<bool, std::string> refresh_unchanged_imap_remote_in_connection(
    db::Connection& conn, std::string_view account_id, provider::ProviderKind kind, const ImapDraftScan& scan,
    std::uint32_t uid, std::string_view raw_hash, std::int64_t now) {
  const std::string wire(provider::as_wire(kind));
  // A draft without a recorded hash never matches, so it goes through the full import.
  const auto holds_these_bytes = [&](const std::optional<ImportTarget>& target) {
    return target && target->remote_content_hash && *target->remote_content_hash == raw_hash;
  };
  // A first look outside any transaction: a new or changed remote (the
  // common case of a first walk) costs no write lock here.
  {
    auto seen = draft_at_position(conn, account_id, wire, scan.mailbox, scan.uid_validity, uid);
    if (!seen) return std::unexpected(import_failure("load IMAP draft identity: ", seen.error()));
    if (!holds_these_bytes(*seen)) return false;
  }
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(import_failure("begin IMAP draft import: ", tx.error()));
  // The first look held no lock, so the draft may have been relinked, removed or given another
  // hash since. Only this second read, made under the write lock, may decide the refresh.
  auto found = draft_at_position(conn, account_id, wire, scan.mailbox, scan.uid_validity, uid);
  if (!found) return std::unexpected(import_failure("load IMAP draft identity: ", found.error()));
  if (!holds_these_bytes(*found)) return false;
  // The message was not parsed, so the evidence row takes its Message-ID from the local draft. It
  // may be empty, and the evidence is then stored without one.
  std::optional<std::string> message_id;
  {
    auto id = conn.query_optional_text("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = ?1",
                                       (*found)->draft_id);
    if (!id) return std::unexpected(import_failure("load IMAP draft identity: ", id.error()));
    message_id = std::move(*id);
  }
  auto refreshed = refresh_imap_draft_identity_in_connection(conn, account_id, kind, (*found)->draft_id, scan.mailbox,
                                                             scan.uid_validity, uid, raw_hash, now);
  if (!refreshed) return std::unexpected(std::move(refreshed.error()));
  if (auto seen = record_scan_evidence(conn, account_id, scan, uid, message_id, raw_hash, now); !seen)
    return std::unexpected(std::move(seen.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(import_failure("commit IMAP draft import: ", done.error()));
  // True says that the remote is settled, not that a draft's content changed as it does for the
  // full import. A caller counting changes must not add the two results together.
  return true;
}

}  // namespace pimo::imap_draft_sync
