/*
 * Turns Gmail draft resources into composer_drafts rows and keeps the state of the scan that lists
 * them. A scan takes its generation and page token from ensure_scan_in_connection, then handles a
 * listed draft through record_unchanged_in_connection, or through parse_remote_resource and
 * ingest_remote_in_connection, and stores its place with checkpoint_page_in_connection. Once the
 * pages are read, missing_linked_ids_in_connection names linked drafts without a seen row,
 * confirm_remote_absence_in_connection settles one that is gone, and finish_scan_in_connection
 * closes the generation. The generation number ties these calls together across the scan state and
 * seen tables.
 */
#include "core/gmail_draft_import.h"

#include <charconv>
#include <limits>

#include "core/account_health.h"
#include "core/base64url.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/draft_mime.h"
#include "core/drafts.h"
#include "core/events.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::gmail_draft_import {

namespace {

// The result of one database step: a value, or an error text. Plain Step<> carries no value and
// says just whether the step worked.
template <class T = void>
using Step = std::expected<T, std::string>;

// Puts the step's label before the database text, so the caller can tell which step failed. The
// bare unexpected converts to an expected of any value type, which lets functions with different
// results return it directly.
std::unexpected<std::string> import_failure(std::string_view label, const db::DbError& error) {
  return std::unexpected(std::string(label) + ": " + error.text());
}

// Adds without signed overflow, which is undefined in C++: a is compared with max - b before a sum
// is formed. With b = 1, a = max is greater than max - 1, so the result stays at max, while a = 4
// gives 5. The guard is meant for a positive b, such as a revision step or a retry delay.
std::int64_t import_saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// now - then, held inside the 64-bit range.
std::int64_t elapsed_since(std::int64_t now, std::int64_t then) {
  std::int64_t out = 0;
  // The true difference can leave the range when the signs differ: now = max and then = -1 would
  // need max + 1, so max is returned. The direction is kept, so a saturated value still compares
  // correctly with an interval. A clock that was set back gives an ordinary negative result.
  if (__builtin_sub_overflow(now, then, &out)) {
    return now > then ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// The stages after which an operation does nothing more.
constexpr std::string_view kStoppedStages = "('succeeded', 'superseded', 'conflicted', 'permanent_failure')";

// The local draft a remote draft belongs to.
struct LocalIdentity {
  std::string draft_id;
  std::int64_t local_revision = 0;
  // Equal to local_revision when the local text holds nothing newer than the last sync; empty when
  // no sync is recorded.
  std::optional<std::int64_t> last_synced_local_revision;
  std::string sync_state;
  // The remote content this draft was last tied to. import_remote compares it with the incoming
  // hash to see whether the Gmail side has moved.
  std::optional<std::string> remote_content_hash;
  std::optional<std::string> provider_draft_id;
  // Set on a tombstone, a draft deleted here whose row is still kept; empty on a live draft.
  std::optional<std::int64_t> deleted_at_ms;
};

// Looks first for the row linked to this Gmail draft id, tombstones included, so that a remote
// edit can meet a local delete. Failing that, it looks for a live row with no link yet but the
// same message id, such as a draft whose upload arrived before its link was stored. An empty
// optional means that neither lookup found a row, which is not an error.
Step<std::optional<LocalIdentity>> find_local_identity(db::Connection& conn, std::string_view account_id,
                                                       const GmailDraftRemote& r) {
  constexpr std::string_view kLabel = "load local draft identity";
  constexpr std::string_view kColumns =
      "draft_id, local_revision, last_synced_local_revision, sync_state, remote_content_hash, provider_draft_id, "
      "deleted_at_ms";
  static const std::string kByProvider = "SELECT " + std::string(kColumns) +
                                         " FROM composer_drafts WHERE provider_account_id = ?1 AND "
                                         "provider_draft_id = ?2 ORDER BY draft_id LIMIT 1";
  static const std::string kByMessageId = "SELECT " + std::string(kColumns) +
                                          " FROM composer_drafts WHERE account_id = ?1 AND rfc_message_id = ?2 AND "
                                          "provider_draft_id IS NULL AND deleted_at_ms IS NULL "
                                          "ORDER BY updated_at_ms DESC, draft_id DESC LIMIT 1";
  // The order matters: a stored link outranks a matching message id. Both statements take the
  // account as ?1 and the key as ?2, so one binding serves both, although ?1 is compared with
  // provider_account_id in the first and account_id in the second.
  for (const auto& [sql, key] : {std::pair{&kByProvider, &r.provider_draft_id}, std::pair{&kByMessageId, &r.rfc_message_id}}) {
    auto stmt = conn.prepare_cached(*sql);
    if (!stmt) return import_failure(kLabel, stmt.error());
    stmt->bind_all(account_id, *key);
    auto row = stmt->step();
    if (!row) return import_failure(kLabel, row.error());
    if (!*row) continue;
    LocalIdentity l;
    l.draft_id = stmt->text_at(0);
    l.local_revision = stmt->int64_at(1);
    l.last_synced_local_revision = stmt->optional_int64_at(2);
    l.sync_state = stmt->text_at(3);
    l.remote_content_hash = stmt->optional_text_at(4);
    l.provider_draft_id = stmt->optional_text_at(5);
    l.deleted_at_ms = stmt->optional_int64_at(6);
    return std::optional<LocalIdentity>(std::move(l));
  }
  return std::optional<LocalIdentity>{};
}

// Notes that the draft was listed in this generation, which keeps it out of
// missing_linked_ids_in_connection. A page read again after a retry may bring the same draft
// twice; the upsert then overwrites the earlier row instead of failing on the key.
Step<> record_seen(db::Connection& conn, std::string_view account_id, std::int64_t generation,
                   std::string_view draft_id, std::string_view message_id, std::string_view hash, std::int64_t now) {
  auto seen = conn.execute(
      "INSERT INTO draft_provider_scan_seen (account_id, generation, provider_draft_id, provider_message_id, "
      "remote_content_hash, seen_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(account_id, generation, provider_draft_id) DO UPDATE SET "
      "provider_message_id = excluded.provider_message_id, remote_content_hash = excluded.remote_content_hash, "
      "seen_at_ms = excluded.seen_at_ms",
      account_id, generation, draft_id, message_id, hash, now);
  if (!seen) return import_failure("checkpoint remote draft identity", seen.error());
  return {};
}

// The remote revision over a local draft: content, identity and link, the
// revision raised by one, 'synced', no tombstone and no conflict.
Step<> apply_remote_revision(db::Connection& conn, std::string_view account_id, const LocalIdentity& l,
                             const GmailDraftRemote& r, const std::optional<std::string>& sender, std::int64_t now) {
  // The same new value goes into local_revision and last_synced_local_revision, so the draft
  // counts as in step with Gmail afterwards: revision 4 becomes 5 and 5. An operation queued for
  // revision 4 no longer equals the draft's revision.
  const std::int64_t revision = import_saturating_add(l.local_revision, 1);
  // MAX(?11, ?12) takes the later of Gmail's date and now, so an old internal date can't give the
  // freshly changed draft an update time before now.
  auto applied = conn.execute(
      "UPDATE composer_drafts SET from_identity_id = ?2, in_reply_to_thread_id = ?3, recipients_to = ?4, "
      "recipients_cc = ?5, recipients_bcc = ?6, subject = ?7, body_text = ?8, body_html = ?9, "
      "attachments_json = ?10, updated_at_ms = MAX(?11, ?12), local_revision = ?13, "
      "last_synced_local_revision = ?13, provider_account_id = ?14, provider_draft_id = ?15, "
      "provider_message_id = ?16, remote_content_hash = ?17, rfc_message_id = ?18, sync_state = 'synced', "
      "deleted_at_ms = NULL, last_provider_checked_at_ms = ?12, in_reply_to_rfc_message_id = ?19, "
      "conflict_group_id = NULL, conflict_role = NULL, conflict_kind = NULL, provider_kind = 'gmail' "
      "WHERE draft_id = ?1",
      l.draft_id, sender, r.thread_id, r.recipients_to, r.recipients_cc, r.recipients_bcc, r.subject, r.body_text,
      r.body_html, r.attachments_json, r.internal_date_ms, now, revision, account_id, r.provider_draft_id,
      r.provider_message_id, r.remote_content_hash, r.rfc_message_id, r.in_reply_to);
  if (!applied) return import_failure("apply remote draft revision", applied.error());
  return {};
}

// Both versions kept: the local draft marks the conflict, its unfinished
// writes stop, and the group's one remote copy takes this remote content.
// Unchanged when the open conflict already holds exactly this remote
// content.
Step<bool> preserve_conflict(db::Connection& conn, std::string_view account_id, const LocalIdentity& l,
                             const GmailDraftRemote& r, const std::optional<std::string>& sender, std::int64_t now) {
  constexpr std::string_view kLabel = "preserve draft conflict";
  // Derived from the account and the local draft, not from the remote content, so a second remote
  // edit during the same conflict finds the same group and its existing copy.
  const std::string group = provider_draft_digest("draft-conflict", {account_id, l.draft_id});
  // A group holds one remote version: a later remote edit overwrites it.
  std::optional<std::string> existing;
  {
    auto stmt = conn.prepare_cached(
        "SELECT draft_id, remote_content_hash FROM composer_drafts WHERE conflict_group_id = ?1 AND "
        "conflict_role = 'remote' ORDER BY draft_id LIMIT 1");
    if (!stmt) return import_failure(kLabel, stmt.error());
    stmt->bind_all(group);
    auto row = stmt->step();
    if (!row) return import_failure(kLabel, row.error());
    if (*row) {
      existing = stmt->text_at(0);
      // Nothing is left to preserve when this very content is already held, so just the message id
      // and check time move on, and false tells the caller that no draft changed. The sync_state
      // test matters too: if the draft has left the conflict while an old copy remains, the full
      // path below marks it again.
      if (l.sync_state == "conflicted" && stmt->optional_text_at(1) == r.remote_content_hash) {
        auto checked = conn.execute(
            "UPDATE composer_drafts SET provider_message_id = ?2, last_provider_checked_at_ms = ?3 "
            "WHERE draft_id = ?1",
            l.draft_id, r.provider_message_id, now);
        if (!checked) return import_failure(kLabel, checked.error());
        return false;
      }
    }
  }
  // The local text and both revisions stay as they are; this changes just the marking and the
  // link. The link is set here because the draft may have been found by message id alone, and the
  // next scan should find it by its Gmail draft id.
  auto local = conn.execute(
      "UPDATE composer_drafts SET sync_state = 'conflicted', conflict_group_id = ?2, conflict_role = 'local', "
      "conflict_kind = 'content_changed', provider_account_id = ?3, provider_draft_id = ?4, "
      "provider_message_id = ?5, last_provider_checked_at_ms = ?6, provider_kind = 'gmail' WHERE draft_id = ?1",
      l.draft_id, group, account_id, r.provider_draft_id, r.provider_message_id, now);
  if (!local) return import_failure(kLabel, local.error());
  // A write still queued for the draft could replace the remote content that the conflict is meant
  // to keep. Clearing the lease and the next attempt leaves nothing scheduled, and rows already in
  // a stopped stage keep their own completion time and failure code.
  static const std::string kStopOps =
      "UPDATE draft_provider_ops SET stage = 'conflicted', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
      "last_failure_code = 'GMAIL_DRAFT_REMOTE_CHANGED', completed_at_ms = ?2, updated_at_ms = ?2 "
      "WHERE draft_id = ?1 AND stage NOT IN " +
      std::string(kStoppedStages);
  if (auto stopped = conn.execute(kStopOps, l.draft_id, now); !stopped) return import_failure(kLabel, stopped.error());
  // An existing copy keeps its id, which sends the insert below into its ON CONFLICT branch. A
  // first copy gets an id that includes the content hash. Suppose content A opens the conflict and
  // content B follows: B is written over the row whose id came from A.
  const std::string copy_id = existing ? *existing
                                       : provider_draft_digest("remote-conflict",
                                                                {account_id, r.provider_draft_id, r.remote_content_hash});
  // The copy is stored without provider_account_id and provider_draft_id. The link therefore stays
  // with the local draft alone, and neither the lookup by Gmail draft id nor the list of missing
  // linked drafts picks up the copy as a second owner.
  auto copy = conn.execute(
      "INSERT INTO composer_drafts (draft_id, account_id, from_identity_id, in_reply_to_thread_id, recipients_to, "
      "recipients_cc, recipients_bcc, subject, body_text, body_html, attachments_json, created_at_ms, "
      "updated_at_ms, local_revision, provider_message_id, remote_content_hash, rfc_message_id, sync_state, "
      "last_provider_checked_at_ms, in_reply_to_rfc_message_id, conflict_group_id, conflict_role, conflict_kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, 1, ?13, ?14, ?15, 'conflicted', ?16, ?17, "
      "?18, 'remote', 'content_changed') "
      "ON CONFLICT(draft_id) DO UPDATE SET from_identity_id = excluded.from_identity_id, "
      "in_reply_to_thread_id = excluded.in_reply_to_thread_id, provider_message_id = excluded.provider_message_id, "
      "recipients_to = excluded.recipients_to, recipients_cc = excluded.recipients_cc, "
      "recipients_bcc = excluded.recipients_bcc, subject = excluded.subject, body_text = excluded.body_text, "
      "body_html = excluded.body_html, attachments_json = excluded.attachments_json, "
      "updated_at_ms = excluded.updated_at_ms, remote_content_hash = excluded.remote_content_hash, "
      "last_provider_checked_at_ms = excluded.last_provider_checked_at_ms, "
      "in_reply_to_rfc_message_id = excluded.in_reply_to_rfc_message_id",
      copy_id, account_id, sender, r.thread_id, r.recipients_to, r.recipients_cc, r.recipients_bcc, r.subject,
      r.body_text, r.body_html, r.attachments_json, r.internal_date_ms, r.provider_message_id,
      r.remote_content_hash, r.rfc_message_id, now, r.in_reply_to, group);
  if (!copy) return import_failure(kLabel, copy.error());
  return true;
}

// The import's decision, inside its transaction; whether drafts changed.
Step<bool> import_remote(db::Connection& conn, std::string_view account_id, const GmailDraftRemote& r,
                         std::int64_t now) {
  // The cases are tried in a fixed order: no local draft, the same remote content, an upload of
  // ours that was not recorded, a local tombstone, a draft without local changes, and last a
  // conflict. Each test relies on the earlier ones having failed. If the conflict case came before
  // the upload case, for example, our own upload would be taken for a foreign edit.
  auto found = find_local_identity(conn, account_id, r);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto sender = drafts::sender_identity_for(conn, account_id, r.from_address);
  if (!*found) {
    // Revision 1 is stored as already synced, so the next remote edit finds a draft without local
    // changes and is applied directly. The id is derived from the account and the Gmail draft id,
    // which gives the same remote draft the same local id each time. Created and updated times
    // both take the date from Gmail.
    auto inserted = conn.execute(
        "INSERT INTO composer_drafts (draft_id, account_id, from_identity_id, in_reply_to_thread_id, "
        "recipients_to, recipients_cc, recipients_bcc, subject, body_text, body_html, attachments_json, "
        "created_at_ms, updated_at_ms, local_revision, last_synced_local_revision, provider_account_id, "
        "provider_draft_id, provider_message_id, remote_content_hash, rfc_message_id, sync_state, "
        "last_provider_checked_at_ms, in_reply_to_rfc_message_id, provider_kind) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, 1, 1, ?2, ?13, ?14, ?15, ?16, 'synced', "
        "?17, ?18, 'gmail')",
        provider_draft_digest("remote-draft", {account_id, r.provider_draft_id}), account_id, sender, r.thread_id,
        r.recipients_to, r.recipients_cc, r.recipients_bcc, r.subject, r.body_text, r.body_html, r.attachments_json,
        r.internal_date_ms, r.provider_draft_id, r.provider_message_id, r.remote_content_hash, r.rfc_message_id,
        now, r.in_reply_to);
    if (!inserted) return import_failure("insert remote draft", inserted.error());
    return true;
  }
  const LocalIdentity& l = **found;
  // With the remote side unchanged, only the link and the check time are refreshed. The text,
  // revisions and sync_state are left alone, so local edits still waiting for upload survive: a
  // draft at revision 6 that was synced at 5 stays that way.
  if (l.remote_content_hash == r.remote_content_hash) {
    auto refreshed = conn.execute(
        "UPDATE composer_drafts SET provider_account_id = ?2, provider_draft_id = ?3, provider_message_id = ?4, "
        "last_provider_checked_at_ms = ?5, provider_kind = 'gmail' WHERE draft_id = ?1",
        l.draft_id, account_id, r.provider_draft_id, r.provider_message_id, now);
    if (!refreshed) return import_failure("refresh remote draft identity", refreshed.error());
    return false;
  }
  // An upload of exactly this content that reached Gmail unrecorded.
  auto matched = conn.query_optional_text(
      "SELECT CAST(MAX(desired_local_revision) AS TEXT) FROM draft_provider_ops WHERE draft_id = ?1 AND "
      "target_raw_hash = ?2 AND stage NOT IN ('superseded', 'permanent_failure')",
      l.draft_id, r.remote_content_hash);
  if (!matched) return import_failure("match remote draft operation", matched.error());
  // MAX over no rows is NULL, which arrives here as an empty optional and skips the branch. The
  // revision is compared as text because the query casts it. An operation for revision 7 matches a
  // draft still at 7; if typing has moved the draft on to 8, the upload no longer stands for the
  // local text and the later cases decide.
  if (*matched && **matched == std::to_string(l.local_revision)) {
    // Closing the operation keeps it from sending the same content again. The Gmail ids it would
    // have received are filled in from the listing, and the stored raw message is dropped because
    // it has arrived.
    auto completed = conn.execute(
        "UPDATE draft_provider_ops SET stage = 'succeeded', provider_draft_id = ?4, provider_message_id = ?5, "
        "raw_message = NULL, lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, last_failure_code = NULL, "
        "completed_at_ms = ?6, updated_at_ms = ?6 WHERE draft_id = ?1 AND desired_local_revision = ?2 AND "
        "target_raw_hash = ?3",
        l.draft_id, l.local_revision, r.remote_content_hash, r.provider_draft_id, r.provider_message_id, now);
    if (!completed) return import_failure("complete discovered provider draft", completed.error());
    // A tombstone stays on its way out.
    auto linked = conn.execute(
        "UPDATE composer_drafts SET provider_account_id = ?2, provider_draft_id = ?3, provider_message_id = ?4, "
        "remote_content_hash = ?5, last_synced_local_revision = local_revision, "
        "sync_state = CASE WHEN deleted_at_ms IS NOT NULL THEN 'delete_queued' ELSE 'synced' END, "
        "last_provider_checked_at_ms = ?6, provider_kind = 'gmail' WHERE draft_id = ?1",
        l.draft_id, account_id, r.provider_draft_id, r.provider_message_id, r.remote_content_hash, now);
    if (!linked) return import_failure("link discovered provider draft", linked.error());
    return true;
  }
  if (l.deleted_at_ms) {
    // The listing shows the draft changed after it was deleted here, so the
    // delete never took effect: the remote edit brings the draft back.
    static const std::string kSupersede =
        "UPDATE draft_provider_ops SET stage = 'superseded', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
        "completed_at_ms = ?2, updated_at_ms = ?2 WHERE draft_id = ?1 AND action = 'delete' AND stage NOT IN " +
        std::string(kStoppedStages);
    // Pending deletes have to stop before the draft is revived, or a later attempt could remove
    // the remote edit just taken over. Other actions are left untouched by this statement.
    if (auto superseded = conn.execute(kSupersede, l.draft_id, now); !superseded) {
      return import_failure("supersede remotely revived draft delete", superseded.error());
    }
    if (auto applied = apply_remote_revision(conn, account_id, l, r, sender, now); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    return true;
  }
  // This list is shorter than kStoppedStages on purpose of the count: operations in 'conflicted'
  // or 'permanent_failure' are included, so a draft with a failed write behind it is not treated
  // as clean.
  static const std::string kActive =
      "SELECT COUNT(*) FROM draft_provider_ops WHERE draft_id = ?1 AND stage NOT IN ('succeeded', 'superseded')";
  auto active = conn.query_int64(kActive, l.draft_id);
  if (!active) return import_failure("count active draft operations", active.error());
  // The remote version may replace the local text only when nothing local would be lost: the draft
  // is linked, its revision equals the synced one, its state is 'synced' and no operation counts
  // as active. Revision 5 synced at 5 passes; revision 6 synced at 5 goes to preserve_conflict,
  // and so does a draft that has no synced revision.
  const bool clean = l.provider_draft_id && l.last_synced_local_revision == l.local_revision &&
                     l.sync_state == "synced" && *active == 0;
  if (clean) {
    if (auto applied = apply_remote_revision(conn, account_id, l, r, sender, now); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    return true;
  }
  return preserve_conflict(conn, account_id, l, r, sender, now);
}

}  // namespace

// The kind goes in as the first part, so equal parts used for different purposes, such as
// "remote-draft" and "draft-conflict", are digested as different inputs. The result depends on
// nothing but its arguments, and stored ids rely on that: changing the tag, a kind or the order of
// the parts would detach existing rows from newly computed ids.
std::string provider_draft_digest(std::string_view kind, std::initializer_list<std::string_view> parts) {
  std::vector<std::string_view> all;
  all.reserve(parts.size() + 1);
  all.push_back(kind);
  all.insert(all.end(), parts.begin(), parts.end());
  return blob_store::tagged_digest_hex(kProviderDraftIdTag, std::span<const std::string_view>(all));
}

// Builds a message id from the Gmail draft id alone, so reading the same draft again yields the
// same id. It has the form <gmail.draft.DIGEST@DOMAIN>.
std::string synthetic_message_id(std::string_view provider_draft_id) {
  return "<gmail.draft." + provider_draft_digest("remote", {provider_draft_id}) + "@" +
         std::string(drafts::kMessageIdDomain) + ">";
}

// Accepts base64url with or without padding; an empty optional means that the text is neither.
std::optional<std::string> decode_raw(std::string_view raw) {
  if (auto plain = base64url::decode(raw)) return plain;
  // With padding: a length of whole quads ending in one or two "=".
  if (raw.size() % 4 != 0 || raw.empty() || raw.back() != '=') return std::nullopt;
  std::string_view body = raw;
  // At most two "=" are removed. "QQ==" has length 4 and leaves "QQ", which decodes to "A", while
  // "QQ=" has length 3 and has already been refused above. Further "=" signs stay in the body and
  // are left for the decoder to judge.
  body.remove_suffix(1);
  if (!body.empty() && body.back() == '=') body.remove_suffix(1);
  return base64url::decode(body);
}

// Reads the date as a whole, non-negative decimal number and uses the fallback for anything else.
// "1700" and "+1700" give 1700; an empty text, "++5", "-5", "12a" and a number too large for 64
// bits give the fallback.
std::int64_t internal_date_or(const std::optional<std::string>& internal_date, std::int64_t fallback) {
  if (!internal_date) return fallback;
  std::string_view text = *internal_date;
  // from_chars takes no leading plus sign, so a single one is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return fallback;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer has to be checked as well, since from_chars reports success for "12a" after
  // reading just the 12.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return fallback;
  return value;
}

// Checks the resource from the outside in and returns a fixed code for the first thing that fails:
// ids, raw text, base64, then the MIME parts. It touches no draft row, but parsing receives the
// blob store context and can fail while storing an attachment, so it belongs before the import's
// transaction.
std::expected<GmailDraftRemote, std::string> parse_remote_resource(const gmail_drafts::GmailDraftResource& resource,
                                                                   std::int64_t fallback_date,
                                                                   const blob_store::StoreContext& ctx) {
  // Trimming is for the test alone: an id of blanks is refused, but a valid id is stored exactly
  // as Gmail sent it, so that later lookups compare equal.
  if (text::trim_unicode(resource.id).empty() || text::trim_unicode(resource.message.id).empty()) {
    return std::unexpected(std::string("GMAIL_DRAFT_IDENTITY_INVALID"));
  }
  if (!resource.message.raw) return std::unexpected(std::string("GMAIL_DRAFT_RAW_MISSING"));
  auto raw = decode_raw(*resource.message.raw);
  if (!raw) return std::unexpected(std::string("GMAIL_DRAFT_RAW_INVALID"));
  auto fields = draft_mime::parse_remote_draft_fields(ctx, *raw, synthetic_message_id(resource.id));
  if (!fields) {
    using E = draft_mime::PartExtractionError;
    switch (fields.error()) {
      case E::MimeInvalid: return std::unexpected(std::string("GMAIL_DRAFT_MIME_INVALID"));
      case E::AttachmentDecodeFailed: return std::unexpected(std::string("GMAIL_DRAFT_ATTACHMENT_DECODE_FAILED"));
      case E::AttachmentsTooLarge: return std::unexpected(std::string("GMAIL_DRAFT_ATTACHMENTS_TOO_LARGE"));
      case E::TextDecodeFailed: return std::unexpected(std::string("GMAIL_DRAFT_TEXT_DECODE_FAILED"));
      case E::HtmlDecodeFailed: return std::unexpected(std::string("GMAIL_DRAFT_HTML_DECODE_FAILED"));
      case E::AttachmentStoreFailed: return std::unexpected(std::string("GMAIL_DRAFT_ATTACHMENT_STORE_FAILED"));
      case E::AttachmentSerializeFailed:
        return std::unexpected(std::string("GMAIL_DRAFT_ATTACHMENT_SERIALIZE_FAILED"));
    }
    // Reached only by an error value outside the cases above; it keeps the function from running
    // off its end without a result.
    return std::unexpected(std::string("GMAIL_DRAFT_MIME_INVALID"));
  }
  GmailDraftRemote r;
  // The ids, the thread and the date come from the Gmail resource, and the other fields from the
  // parsed message. The hash is the one that import_remote compares with stored drafts and with
  // the target hash of uploads.
  r.provider_draft_id = resource.id;
  r.provider_message_id = resource.message.id;
  r.remote_content_hash = std::move(fields->provider_raw_hash);
  r.rfc_message_id = std::move(fields->message_id);
  r.recipients_to = std::move(fields->to);
  r.recipients_cc = std::move(fields->cc);
  r.recipients_bcc = std::move(fields->bcc);
  r.subject = std::move(fields->subject);
  r.body_text = std::move(fields->body_text);
  r.body_html = std::move(fields->body_html);
  r.attachments_json = std::move(fields->attachments_json);
  r.thread_id = resource.message.thread_id;
  r.in_reply_to = std::move(fields->in_reply_to);
  r.from_address = std::move(fields->from);
  r.internal_date_ms = internal_date_or(resource.message.internal_date, fallback_date);
  return r;
}

std::expected<GmailDraftRemote, std::string> parse_remote_resource(const gmail_drafts::GmailDraftResource& resource,
                                                                   std::int64_t fallback_date) {
  return parse_remote_resource(resource, fallback_date, blob_store::default_context());
}

// Decides whether a scan may run now and from where. Without a row, generation 1 starts; a running
// scan resumes at its stored page; a finished one starts the next generation once the interval has
// passed. When nothing is due, the checkpoint is returned with its default values.
std::expected<DraftScanCheckpoint, std::string> ensure_scan_in_connection(db::Connection& conn,
                                                                          std::string_view account_id,
                                                                          std::int64_t now) {
  // The write lock is taken before the read, so two callers can't both see a finished scan and
  // both start the next generation.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return import_failure("begin draft scan checkpoint", tx.error());
  struct ScanRow {
    std::int64_t generation = 0;
    std::optional<std::string> page_token;
    std::string status;
    std::optional<std::int64_t> next_attempt;
    std::optional<std::int64_t> completed;
  };
  // The row is copied out and the statement ends with the lambda, so the updates below don't run
  // beside an open read of the same table.
  auto read = [&]() -> Step<std::optional<ScanRow>> {
    auto stmt = conn.prepare_cached(
        "SELECT generation, page_token, status, next_attempt_at_ms, completed_at_ms FROM draft_provider_scan_state "
        "WHERE account_id = ?1");
    if (!stmt) return import_failure("read draft scan checkpoint", stmt.error());
    stmt->bind_all(account_id);
    auto row = stmt->step();
    if (!row) return import_failure("read draft scan checkpoint", row.error());
    if (!*row) return std::optional<ScanRow>{};
    return ScanRow{stmt->int64_at(0), stmt->optional_text_at(1), stmt->text_at(2), stmt->optional_int64_at(3),
                   stmt->optional_int64_at(4)};
  };
  auto current = read();
  if (!current) return std::unexpected(std::move(current.error()));
  DraftScanCheckpoint out;
  if (!*current) {
    auto started = conn.execute(
        "INSERT INTO draft_provider_scan_state (account_id, generation, status, started_at_ms, updated_at_ms) "
        "VALUES (?1, 1, 'running', ?2, ?2)",
        account_id, now);
    if (!started) return import_failure("start initial draft scan", started.error());
    out = {true, 1, std::nullopt};
  } else {
    auto& row = **current;
    if (row.status == "running") {
      // A scan that failed waits until its retry time: with next_attempt at 10000, a call at 9000
      // starts nothing and a call at 10000 resumes. The generation stays the same, so seen rows
      // from pages already read still count.
      if (!(row.next_attempt && now < *row.next_attempt)) out = {true, row.generation, std::move(row.page_token)};
    } else if (!(row.completed && elapsed_since(now, *row.completed) < kGenerationIntervalMs)) {
      // Generation 4 is followed by 5. The lower bound of 1 turns a stored zero or negative number
      // into a valid generation, and the page token is cleared because it belongs to the old
      // listing.
      const std::int64_t next = std::max<std::int64_t>(import_saturating_add(row.generation, 1), 1);
      auto started = conn.execute(
          "UPDATE draft_provider_scan_state SET generation = ?2, page_token = NULL, status = 'running', "
          "next_attempt_at_ms = NULL, last_failure_code = NULL, started_at_ms = ?3, completed_at_ms = NULL, "
          "updated_at_ms = ?3 WHERE account_id = ?1",
          account_id, next, now);
      if (!started) return import_failure("start next draft scan", started.error());
      out = {true, next, std::nullopt};
    }
  }
  if (auto committed = tx->commit(); !committed) return import_failure("commit draft scan checkpoint", committed.error());
  return out;
}

// Stores the token of the next page after the current one has been handled. Calling it earlier
// would make a resumed scan skip the unfinished page, and its drafts would then look missing. A
// successful page also clears the retry time and the last failure.
std::expected<void, std::string> checkpoint_page_in_connection(db::Connection& conn, std::string_view account_id,
                                                               std::int64_t generation,
                                                               std::string_view next_page_token, std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_scan_state SET page_token = ?3, next_attempt_at_ms = NULL, last_failure_code = NULL, "
      "updated_at_ms = ?4 WHERE account_id = ?1 AND generation = ?2 AND status = 'running'",
      account_id, generation, next_page_token, now);
  if (!changed) return import_failure("advance draft scan page", changed.error());
  // No row matched, so the scan was finished or replaced in the meantime. The caller must stop,
  // because its page token belongs to a listing that is no longer current.
  if (*changed == 0) return std::unexpected(std::string("draft scan generation changed before page checkpoint"));
  return {};
}

// Commits the draft change and its seen row together. A draft linked here without its seen row
// would be listed as missing at the end of the same generation. The result is import_remote's
// answer: true when drafts changed, false when just identity or check times were refreshed.
std::expected<bool, std::string> ingest_remote_in_connection(db::Connection& conn, std::string_view account_id,
                                                             std::int64_t generation, const GmailDraftRemote& remote,
                                                             std::int64_t now) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return import_failure("begin remote draft import", tx.error());
  auto changed = import_remote(conn, account_id, remote, now);
  if (!changed) return changed;
  if (auto seen = record_seen(conn, account_id, generation, remote.provider_draft_id, remote.provider_message_id,
                              remote.remote_content_hash, now);
      !seen) {
    return std::unexpected(std::move(seen.error()));
  }
  if (auto committed = tx->commit(); !committed) return import_failure("commit remote draft import", committed.error());
  return changed;
}

// Lists the linked Gmail ids that have no seen row in this generation, tombstones included. It is
// meaningful only after the last page, since drafts on unread pages have no seen row either. The
// list changes nothing and is no proof of deletion by itself; a draft linked while the scan ran
// can appear in it too.
std::expected<std::vector<std::string>, std::string> missing_linked_ids_in_connection(db::Connection& conn,
                                                                                      std::string_view account_id,
                                                                                      std::int64_t generation) {
  auto stmt = conn.prepare_cached(
      "SELECT DISTINCT d.provider_draft_id FROM composer_drafts AS d WHERE d.provider_account_id = ?1 AND "
      "d.provider_draft_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM draft_provider_scan_seen AS s WHERE "
      "s.account_id = ?1 AND s.generation = ?2 AND s.provider_draft_id = d.provider_draft_id) "
      "ORDER BY d.provider_draft_id");
  if (!stmt) return import_failure("prepare missing draft proof list", stmt.error());
  stmt->bind_all(account_id, generation);
  std::vector<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return import_failure("query missing draft proof list", row.error());
    if (!*row) break;
    auto id = stmt->optional_text_at(0);
    if (!id) return std::unexpected(std::string("decode missing draft proof list: provider draft id is NULL"));
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Settles a linked draft whose absence the caller has already established: no request to Gmail is
// made here, and the row may be deleted at once. Returns false when no draft carries the link,
// true when a row was removed or marked.
std::expected<bool, std::string> confirm_remote_absence_in_connection(db::Connection& conn,
                                                                      std::string_view account_id,
                                                                      std::string_view provider_draft_id,
                                                                      std::int64_t now) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return import_failure("begin remote draft absence", tx.error());
  struct AbsentRow {
    std::string draft_id;
    std::int64_t revision = 0;
    std::optional<std::int64_t> synced;
    std::string state;
    bool tombstone = false;
    std::optional<std::string> group;
    std::optional<std::string> role;
  };
  auto read = [&]() -> Step<std::optional<AbsentRow>> {
    auto stmt = conn.prepare_cached(
        "SELECT draft_id, local_revision, last_synced_local_revision, sync_state, deleted_at_ms, conflict_group_id, "
        "conflict_role FROM composer_drafts WHERE provider_account_id = ?1 AND provider_draft_id = ?2 "
        "ORDER BY draft_id LIMIT 1");
    if (!stmt) return import_failure("load remotely absent draft", stmt.error());
    stmt->bind_all(account_id, provider_draft_id);
    auto row = stmt->step();
    if (!row) return import_failure("load remotely absent draft", row.error());
    if (!*row) return std::optional<AbsentRow>{};
    return AbsentRow{stmt->text_at(0), stmt->int64_at(1), stmt->optional_int64_at(2), stmt->text_at(3),
                     !stmt->is_null(4), stmt->optional_text_at(5), stmt->optional_text_at(6)};
  };
  auto found = read();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    if (auto committed = tx->commit(); !committed) return import_failure("commit absent no-op", committed.error());
    return false;
  }
  const auto& [draft_id, revision, synced, state, tombstone, group, role] = **found;
  // A draft at revision 5 that was synced at 5 holds nothing of its own and is removed; one at
  // revision 6 synced at 5 is kept. An empty synced revision equals no number, so such a draft is
  // kept too unless it is a tombstone.
  if (tombstone || (synced == revision && state == "synced")) {
    // Gone on Gmail: an unchanged draft goes too, and a local delete is
    // complete.
    auto removed = conn.execute("DELETE FROM composer_drafts WHERE draft_id = ?1", draft_id);
    if (!removed) return import_failure("remove confirmed remote deletion", removed.error());
  } else {
    // The local text survives as a conflict. A group and role already present are retained, so a
    // draft in an open conflict stays joined to its remote copy; otherwise the draft gets a group
    // of its own, named after its id, with the role 'local'.
    auto kept = conn.execute(
        "UPDATE composer_drafts SET sync_state = 'conflicted', conflict_group_id = ?2, conflict_role = ?3, "
        "conflict_kind = 'remote_deleted', last_provider_checked_at_ms = ?4 WHERE draft_id = ?1",
        draft_id, group.value_or("remote-deleted-" + draft_id), role.value_or("local"), now);
    if (!kept) return import_failure("retain locally changed deleted draft", kept.error());
    static const std::string kStop =
        "UPDATE draft_provider_ops SET stage = 'conflicted', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
        "last_failure_code = 'GMAIL_DRAFT_REMOTE_DELETED', completed_at_ms = ?2, updated_at_ms = ?2 "
        "WHERE draft_id = ?1 AND stage NOT IN " +
        std::string(kStoppedStages);
    // Done in the same transaction as the marking, so a queued write can't go on against a Gmail
    // draft that no longer exists.
    if (auto stopped = conn.execute(kStop, draft_id, now); !stopped) {
      return import_failure("stop writes for remotely deleted draft", stopped.error());
    }
  }
  if (auto committed = tx->commit(); !committed) return import_failure("commit remote draft absence", committed.error());
  return true;
}

// Marks the scan idle and sets the completion time from which ensure_scan_in_connection measures
// the interval. Call it after the missing drafts have been dealt with, because their list depends
// on the generation that is closed here.
std::expected<void, std::string> finish_scan_in_connection(db::Connection& conn, std::string_view account_id,
                                                           std::int64_t generation, std::int64_t now) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return import_failure("begin draft scan completion", tx.error());
  auto done = conn.execute(
      "UPDATE draft_provider_scan_state SET page_token = NULL, status = 'idle', next_attempt_at_ms = NULL, "
      "last_failure_code = NULL, completed_at_ms = ?3, updated_at_ms = ?3 "
      "WHERE account_id = ?1 AND generation = ?2 AND status = 'running'",
      account_id, generation, now);
  if (!done) return import_failure("complete draft scan", done.error());
  // The scan is no longer this generation or no longer running, so the seen rows are left alone
  // and the caller is told.
  if (*done == 0) {
    (void)tx->rollback();
    return std::unexpected(std::string("draft scan generation changed before completion"));
  }
  // Rows of the finished generation stay until a later one completes; finishing generation 5
  // removes those of 4 and below.
  auto pruned = conn.execute("DELETE FROM draft_provider_scan_seen WHERE account_id = ?1 AND generation < ?2",
                             account_id, generation);
  if (!pruned) return import_failure("prune old draft scan evidence", pruned.error());
  if (auto committed = tx->commit(); !committed) return import_failure("commit draft scan completion", committed.error());
  return {};
}

// Leaves the status 'running' and the page token in place, so the retry resumes at the same page
// of the same generation. If the scan has moved on, no row matches and the call still succeeds,
// since an outdated failure has nothing to delay.
std::expected<void, std::string> record_scan_failure_in_connection(db::Connection& conn, std::string_view account_id,
                                                                   std::int64_t generation, std::string_view code,
                                                                   std::int64_t now) {
  auto recorded = conn.execute(
      "UPDATE draft_provider_scan_state SET next_attempt_at_ms = ?4, last_failure_code = ?3, updated_at_ms = ?5 "
      "WHERE account_id = ?1 AND generation = ?2 AND status = 'running'",
      account_id, generation, code, import_saturating_add(now, kScanRetryMs), now);
  if (!recorded) return import_failure("record draft scan failure", recorded.error());
  return {};
}

// Saves reading a draft's content when its message id is the one already stored, relying on Gmail
// giving a draft a new message id when it is updated. The draft is marked as seen under its stored
// hash, which is returned. An empty optional means that nothing matched and the draft has to be
// fetched and imported; drafts in a conflict group always take that way.
std::expected<std::optional<std::string>, std::string> record_unchanged_in_connection(
    db::Connection& conn, std::string_view account_id, std::int64_t generation, std::string_view provider_draft_id,
    std::string_view provider_message_id, std::int64_t now) {
  auto hash = conn.query_optional_text(
      "SELECT remote_content_hash FROM composer_drafts WHERE provider_account_id = ?1 AND provider_draft_id = ?2 "
      "AND provider_message_id = ?3 AND remote_content_hash IS NOT NULL AND conflict_group_id IS NULL "
      "ORDER BY draft_id LIMIT 1",
      account_id, provider_draft_id, provider_message_id);
  if (!hash) return import_failure("match unchanged remote draft", hash.error());
  if (!*hash) return std::optional<std::string>{};
  if (auto seen = record_seen(conn, account_id, generation, provider_draft_id, provider_message_id, **hash, now);
      !seen) {
    return std::unexpected(std::move(seen.error()));
  }
  return *hash;
}

// Records the failure for the retry, then updates the account's health and announces the change.
// The strings are taken by value so that they live in the coroutine's frame across each co_await.
// Database errors are logged and not returned, so a failed checkpoint doesn't keep the later steps
// from running.
boost::asio::awaitable<void> record_failure(std::string account_id, std::int64_t generation, std::string code,
                                            std::int64_t now) {
  // The lambda holds its own copies, because account_id and code are needed again below after the
  // step has been moved away.
  auto step = [account_id, generation, code, now](db::Connection& conn) {
    return record_scan_failure_in_connection(conn, account_id, generation, code, now);
  };
  if (auto recorded = co_await db::spawn_db(std::move(step)); !recorded) {
    logging::logger("pimo::draft_sync")
        .warn("Remote draft scan failed and its retry checkpoint could not be updated account_id={} "
              "error_class=draft_scan_failure_checkpoint_failed error={}",
              account_id, recorded.error());
  }
  // Reported as "running" together with the code, matching the stored row, whose status a failure
  // leaves unchanged.
  account_health::set_draft_scan_state(account_id, "running", code);
  if (auto refreshed = co_await account_health::refresh_draft_counts(account_id); !refreshed) {
    logging::logger("pimo::draft_sync")
        .warn("Remote draft scan failure could not refresh account counts account_id={} "
              "error_class=draft_health_refresh_failed error={}",
              account_id, refreshed.error());
  }
  events::emit_drafts_changed(account_id);
}

}  // namespace pimo::gmail_draft_import
