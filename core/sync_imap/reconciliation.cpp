/*
 * Brings the stored rows of one mailbox in line with a server snapshot, in one write transaction.
 * The UIDs the store knows, messages and recorded failures alike, are compared with those the
 * server reports; rows that dropped out are deleted, changed flags copied, and fetched messages
 * stored. The threads touched on the way are gathered in a set before rows go and are rebuilt once
 * the messages are final, and the sync checkpoint is written last, from the same snapshot. A
 * caller may read the known UIDs ahead of the server step under a change stamp, and the
 * transaction reuses them if the stamp still holds. Events go out after the commit.
 */
#include "core/sync_imap/reconciliation.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/account_health.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_imap/message_persistence.h"
#include "core/sync_imap/page_persistence.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

// A mail_messages row of ?1 (account) and ?2 (mailbox) that no longer
// belongs to generation ?3 or whose UID the server did not report.
constexpr std::string_view kStale =
    "(mail_messages.imap_uidvalidity IS NULL OR mail_messages.imap_uidvalidity <> ?3 OR NOT EXISTS "
    "(SELECT 1 FROM temp.pimo_imap_present_uid p WHERE p.uid = mail_messages.imap_uid))";
// The same rows for a delta of the stored generation, from the vanished
// UIDs (the generation's known UIDs that the server no longer reports): a
// row of generation ?3 with a positive UID is known, so it is absent from
// the present set exactly when it vanished.
constexpr std::string_view kStaleFromVanished =
    "(mail_messages.imap_uidvalidity IS NULL OR mail_messages.imap_uidvalidity <> ?3 OR mail_messages.imap_uid IS NULL "
    "OR mail_messages.imap_uid <= 0 OR EXISTS "
    "(SELECT 1 FROM temp.pimo_imap_vanished_uid v WHERE v.uid = mail_messages.imap_uid))";

// The rows of ?1 (account) and ?2 (mailbox) whose UID vanished, found by
// UID: the stale rows when every row of the mailbox has the generation and
// a UID.
constexpr std::string_view kVanishedRows =
    "temp.pimo_imap_vanished_uid v CROSS JOIN mail_messages m ON m.account_id = ?1 AND m.imap_mailbox = ?2 "
    "AND m.imap_uid = v.uid";
// The rows of generation ?3 whose staged flags differ from the stored ones.
// A message with a change of ours still on its way to the server keeps its
// local flags: the server's may predate that change, and the change's own
// STORE moves the message into the next delta.
constexpr std::string_view kFlagChangedRows =
    "temp.pimo_imap_remote_flags f CROSS JOIN mail_messages m ON m.account_id = ?1 AND m.imap_mailbox = ?2 "
    "AND m.imap_uid = f.uid WHERE m.imap_uidvalidity = ?3 AND (f.unread <> m.unread OR f.starred <> m.starred) "
    "AND NOT EXISTS (SELECT 1 FROM pending_modify_ops p WHERE p.account_id = ?1 AND p.target_kind = 'message' "
    "AND p.message_id = m.message_id AND p.status IN ('pending', 'submitting', 'retryable'))";

// Lets the thread lookup, the count and both deletes share one predicate, so they cannot disagree
// about which rows are stale. The predicates name mail_messages without an alias, so a head must
// read from that table unaliased and end where a condition may follow. They also use ?3, which the
// caller has to bind to the generation.
struct StaleSql {
  std::string_view predicate;
  std::string sql(std::string_view head, std::string_view tail = {}) const {
    return std::string(head) + std::string(predicate) + std::string(tail);
  }
};

// Runs `insert` once per UID with the UID as ?1. Repeated UIDs are no error as long as the
// statement ignores conflicts, as both statements passed here do. The first failure ends the
// staging and leaves the earlier rows in place, so the caller has to give up its transaction.
std::expected<void, SyncError> stage_uids(db::Connection& conn, std::string_view insert,
                                          const std::vector<std::uint32_t>& uids) {
  auto stmt = conn.prepare(insert);
  if (!stmt) return std::unexpected(db_error("prepare IMAP UID snapshot: ", stmt.error()));
  for (auto uid : uids) {
    stmt->bind(1, uid);
    if (auto done = stmt->run(); !done) return std::unexpected(db_error("stage IMAP UID snapshot: ", done.error()));
    // SQLite accepts new bindings on a statement only after a reset, so the next UID depends on
    // this.
    stmt->reset();
  }
  return {};
}

// Appends the failure UIDs of the generation ?3 of ?1 (account) and ?2
// (mailbox) to `out`.
std::expected<void, SyncError> append_failure_uids(db::Connection& conn, std::string_view account_id,
                                                   std::string_view mailbox, std::uint32_t uidvalidity,
                                                   std::vector<std::uint32_t>& out) {
  // Messages that could not be parsed have no message row but count as known through this list.
  // Once the server drops such a UID it therefore turns up as vanished and its failure row goes
  // too, and history is not reopened on its account.
  auto stmt = conn.prepare_cached(
      "SELECT uid FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 AND uid > 0");
  if (!stmt) return std::unexpected(db_error("prepare known IMAP UID query: ", stmt.error()));
  stmt->bind_all(account_id, mailbox, uidvalidity);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("read known IMAP UID: ", row.error()));
    if (!*row) return {};
    // A stored value that fails the check ends the read with an error. Skipping it would give a
    // known list with a hole, and the UID would then look like one the store had not seen.
    auto uid = checked_imap_u32(stmt->int64_at(0), "message UID");
    if (!uid) return std::unexpected(uid.error());
    out.push_back(*uid);
  }
}

// Sorts each of the two runs of `v` split at `middle` unless it is sorted
// already (the store mostly gives them ascending), then merges them and
// drops duplicates.
void merge_runs(std::vector<std::uint32_t>& v, std::size_t middle) {
  // `middle` must not exceed the size of `v`. For {3, 7, 9, 5, 7} split at 3 the runs are {3, 7,
  // 9} and {5, 7}; the merge gives {3, 5, 7, 7, 9} and the last step {3, 5, 7, 9}. Later code
  // relies on both properties: binary_search needs the order, and set_difference would report a
  // UID known twice but present once as vanished.
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(middle);
  if (!std::is_sorted(v.begin(), mid)) std::sort(v.begin(), mid);
  if (!std::is_sorted(mid, v.end())) std::sort(mid, v.end());
  std::inplace_merge(v.begin(), mid, v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// One walk over the mailbox's rows through the UID index: the UIDs of the
// rows of the generation with a positive UID go to `rows.known` (then the
// generation's failure UIDs, merged in), the lowest of them is the floor,
// and any other row of the mailbox makes it unplaced. Each row is read for
// its generation anyway, so the rows without one cost nothing apart.
std::expected<void, SyncError> read_generation_rows(db::Connection& conn, std::string_view account_id,
                                                    std::string_view mailbox, std::uint32_t uidvalidity,
                                                    MailboxRows& rows) {
  // A comparison with NULL yields NULL in SQL, so COALESCE turns a row without a UID or a
  // generation into 0, the same mark as a row of another generation or with a UID of 0 or less.
  auto stmt = conn.prepare_cached(
      "SELECT imap_uid, COALESCE(imap_uidvalidity = ?3 AND imap_uid > 0, 0) FROM mail_messages "
      "WHERE account_id = ?1 AND imap_mailbox = ?2 ORDER BY imap_uid");
  if (!stmt) return std::unexpected(db_error("prepare known IMAP UID query: ", stmt.error()));
  stmt->bind_all(account_id, mailbox, uidvalidity);
  auto& known = rows.known;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("read known IMAP UID: ", row.error()));
    if (!*row) break;
    // Such a row is left out of the known UIDs and so cannot be found by comparing them with the
    // server's. The flag makes reconcile_into_store fall back on the predicate that looks at every
    // row of the mailbox.
    if (stmt->int64_at(1) == 0) {
      rows.unplaced = true;
      continue;
    }
    auto uid = checked_imap_u32(stmt->int64_at(0), "message UID");
    if (!uid) return std::unexpected(uid.error());
    known.push_back(*uid);
  }
  // The walk is in UID order: its first UID is the lowest.
  const std::size_t placed = known.size();
  // Taken before the failures are merged in, because the floor counts stored messages alone. With
  // messages 40 and 41 and a failure at 12, the floor is 40 while the known list becomes {12, 40,
  // 41}.
  if (placed > 0) rows.floor = known.front();
  if (auto failures = append_failure_uids(conn, account_id, mailbox, uidvalidity, known); !failures)
    return std::unexpected(failures.error());
  // `placed` is where the message UIDs end and the failure UIDs begin. A UID can stand in both
  // runs, which is why the merge has to drop duplicates.
  merge_runs(known, placed);
  return {};
}

}  // namespace

// Gives the known UIDs ascending and without duplicates, an empty floor when no message of the
// generation is stored, and the mark for rows outside it. The reads are separate statements, so
// the caller needs a transaction or a change stamp to be sure they saw the same store.
std::expected<MailboxRows, SyncError> read_mailbox_rows(db::Connection& conn, std::string_view account_id,
                                                       std::string_view mailbox, std::uint32_t uidvalidity) {
  MailboxRows out;
  // Generation 0 stands for none: no UID of it is known.
  if (uidvalidity == 0) {
    // Marked unplaced whether or not the mailbox has rows, since nothing was read that could show
    // that they all belong to a generation.
    out.unplaced = true;
    return out;
  }
  if (auto read = read_generation_rows(conn, account_id, mailbox, uidvalidity, out); !read)
    return std::unexpected(read.error());
  return out;
}

// The list includes UIDs whose message failed to parse, so a UID found here does not prove that a
// message row exists.
std::expected<std::vector<std::uint32_t>, SyncError> known_imap_uids(db::Connection& conn, std::string_view account_id,
                                                                     std::string_view mailbox,
                                                                     std::uint32_t uidvalidity) {
  auto rows = read_mailbox_rows(conn, account_id, mailbox, uidvalidity);
  if (!rows) return std::unexpected(rows.error());
  return std::move(rows->known);
}

// Finds the same value as the floor of read_mailbox_rows without building the UID list. Failure
// UIDs do not lower it. An empty result means that no message of the generation is stored, which
// is not an error.
std::expected<std::optional<std::uint32_t>, SyncError> loaded_imap_uid_floor(db::Connection& conn,
                                                                             std::string_view account_id,
                                                                             std::string_view mailbox,
                                                                             std::uint32_t uidvalidity) {
  if (uidvalidity == 0) return std::optional<std::uint32_t>{};
  auto stmt = conn.prepare_cached(
      "SELECT MIN(imap_uid) FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND imap_uidvalidity = ?3 "
      "AND imap_uid > 0");
  if (!stmt) return std::unexpected(db_error("read loaded IMAP UID floor: ", stmt.error()));
  stmt->bind_all(account_id, mailbox, uidvalidity);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error("read loaded IMAP UID floor: ", row.error()));
  // MIN over no rows still returns one row, holding NULL, so the null check is what detects an
  // empty generation.
  if (!*row || stmt->is_null(0)) return std::optional<std::uint32_t>{};
  auto uid = checked_imap_u32(stmt->int64_at(0), "message UID");
  if (!uid) return std::unexpected(uid.error());
  return std::optional<std::uint32_t>(*uid);
}

// Reads a stamp, then the rows, then the stamp again, and hands out the stamp only if both are
// equal. This lets the rows be read before the server step without a transaction held open across
// it. The generation is kept with them because rows read for one generation say nothing about
// another.
std::expected<MailboxRowsRead, SyncError> read_mailbox_rows_stamped(db::Connection& conn, std::string_view account_id,
                                                                   std::string_view mailbox, std::uint32_t uidvalidity) {
  constexpr std::string_view kStep = "read IMAP store version: ";
  auto first = db::change_stamp(conn);
  if (!first) return std::unexpected(db_error(kStep, first.error()));
  MailboxRowsRead out;
  out.uidvalidity = uidvalidity;
  auto rows = read_mailbox_rows(conn, account_id, mailbox, uidvalidity);
  if (!rows) return std::unexpected(rows.error());
  out.rows = std::move(*rows);
  // Each read saw the state of the first stamp when the last one is equal
  // to it: a commit in between would have shown at the next read.
  auto last = db::change_stamp(conn);
  if (!last) return std::unexpected(db_error(kStep, last.error()));
  // If another commit fell between the reads, the rows are still returned but the stamp keeps its
  // initial value. reconcile_into_store takes a stamp equal to a default one as no stamp and reads
  // the rows again under its own lock.
  if (*last == *first) out.stamp = *first;
  return out;
}

// Decides whether a history once loaded to its end has a gap below what is stored, and from which
// UID loading has to resume. `known_uids` must be ascending for the binary search; `present_uids`
// may come in any order. A new generation or an unfinished history gives no reopening, as there is
// no completed history to correct.
HistoryReopen history_reopen_floor(bool same_generation, bool history_complete,
                                   const std::vector<std::uint32_t>& present_uids,
                                   const std::vector<std::uint32_t>& known_uids, std::optional<std::uint32_t> floor) {
  if (!same_generation || !history_complete) return {};
  auto unknown = [&](std::uint32_t uid) { return !std::ranges::binary_search(known_uids, uid); };
  // Unknown UIDs at or above the floor do not count. With floor 100 and known {40, 100, 120}, a
  // present 110 changes nothing and a present 40 is known, perhaps as a failure, but a present 90
  // reopens history with 100 as the cursor.
  if (floor) {
    for (auto uid : present_uids)
      if (uid < *floor && unknown(uid)) return {true, floor};
    return {};
  }
  // Without a stored message there is no floor to resume from, so one unknown UID is enough and
  // the cursor stays empty.
  for (auto uid : present_uids)
    if (unknown(uid)) return {true, std::nullopt};
  return {};
}

// Makes each thread row anew from the stored messages, so it has to run after all message deletes,
// flag changes and inserts of the pass. Running it earlier would leave rows showing the old state.
// An error part way leaves some threads cleared or rebuilt, which is why it belongs in the
// caller's transaction.
std::expected<void, SyncError> rebuild_affected_imap_threads(db::Connection& conn, std::string_view account_id,
                                                             const std::set<std::string>& thread_ids) {
  for (const auto& thread : thread_ids) {
    // Deleting first also settles threads that lost their last message: the SELECT below then
    // finds no row, nothing is inserted, and the thread stays gone.
    auto cleared = conn.execute("DELETE FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2", account_id, thread);
    if (!cleared) return std::unexpected(db_error("clear affected IMAP thread row: ", cleared.error()));
    // The newest message supplies the text, sender, folder and time, while the markers come from
    // the whole thread. If the newest message is read and an older one is not, MAX(unread) over 0
    // and 1 gives 1 and the thread shows as unread. The subqueries do not filter by folder, so
    // messages of the thread in other folders count as well.
    auto rebuilt = conn.execute(
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, snippet, "
        "time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, is_newsletter) "
        "SELECT m.account_id, m.folder, m.thread_id, m.message_id, m.sender, m.sender_email, m.subject, m.snippet, "
        "CAST(m.internal_ts AS TEXT), "
        "(SELECT MAX(unread) FROM mail_messages a WHERE a.account_id = ?1 AND a.thread_id = ?2), "
        "(SELECT MAX(starred) FROM mail_messages a WHERE a.account_id = ?1 AND a.thread_id = ?2), "
        "(SELECT MAX(has_attachment) FROM mail_messages a WHERE a.account_id = ?1 AND a.thread_id = ?2), "
        "COALESCE(m.body_text, ''), m.internal_ts, m.updated_at_ms, "
        "EXISTS (SELECT 1 FROM mail_messages a WHERE a.account_id = ?1 AND a.thread_id = ?2 "
        "AND (COALESCE(a.list_unsubscribe, '') <> '' OR COALESCE(a.list_id, '') <> '')) "
        "FROM mail_messages m WHERE m.account_id = ?1 AND m.thread_id = ?2 "
        "ORDER BY " + db::newest_message_first("m") + " LIMIT 1",
        account_id, thread);
    if (!rebuilt) return std::unexpected(db_error("rebuild affected IMAP thread: ", rebuilt.error()));
  }
  // Runs after the loop because the search rows have to follow the thread rows just rewritten or
  // removed.
  if (auto fts = db::refresh_thread_fts_targets(conn, account_id, thread_ids); !fts)
    return std::unexpected(SyncError::db(fts.error()));
  return {};
}

// Applies one snapshot and its checkpoint together, so the saved position cannot run ahead of the
// rows. `present_uids` must list every UID the mailbox still has, even when `presence_complete` is
// false: in both staging forms a known UID missing from it is deleted. `before` may be null;
// otherwise it must outlive the call, since its rows are used in place.
std::expected<ImapReconcileOutcome, SyncError> reconcile_into_store(db::Connection& conn, std::string_view account_id,
                                                                    std::string_view folder, std::string_view mailbox,
                                                                    const MailboxState& stored,
                                                                    const imap_client::RemoteMailboxSnapshot& snapshot,
                                                                    std::int64_t now_ms, PresenceStaging staging,
                                                                    const MailboxRowsRead* before) {
  // The answer is checked before the transaction begins, so a snapshot that cannot be used is
  // refused without taking the write lock.
  if (auto usable = checked_server_uidvalidity(snapshot.uidvalidity); !usable) return std::unexpected(usable.error());
  if (snapshot.condstore_delta && !snapshot.highest_modseq)
    return std::unexpected(SyncError::other("IMAP CONDSTORE delta omitted HIGHESTMODSEQ"));
  const bool same_generation = stored.uidvalidity == static_cast<std::int64_t>(snapshot.uidvalidity);
  // UIDs have meaning only within their UIDVALIDITY, so known UIDs of one generation cannot be set
  // against an incremental answer of another. A changed generation needs the complete list.
  if (!snapshot.presence_complete && !same_generation)
    return std::unexpected(SyncError::other("IMAP incremental presence cannot replace a different UID generation"));
  // Done ahead of the transaction too, so other writers do not wait while the fetched messages are
  // turned into rows.
  auto projection = message_content::project_fetched_messages(account_id, folder, mailbox, snapshot.uidvalidity,
                                                              snapshot.fetched, now_ms);
  // SQLite integers are signed 64-bit, so a mod-sequence above 9223372036854775807 would turn
  // negative in the cast below and spoil later comparisons.
  if (snapshot.highest_modseq &&
      *snapshot.highest_modseq > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(SyncError::other("IMAP HIGHESTMODSEQ exceeds SQLite range"));
  const bool full = !snapshot.condstore_delta && snapshot.presence_complete;
  // A full pass sets the time to now and a partial one keeps the stored time. A new generation
  // that did not get a full pass starts at 0, as the old time describes other UIDs.
  const std::int64_t last_reconcile_ms = full ? now_ms : (same_generation ? stored.last_reconcile_ms : 0);
  // Within a generation the mark does not move back. With 500 stored and 498 and 503 fetched it
  // becomes 503, and with nothing fetched it stays 500. A new generation starts from 0.
  std::int64_t last_uid = same_generation ? stored.last_uid : 0;
  // The lowest fetched UID becomes the history cursor of a mailbox row that is new or changes
  // generation. It stays empty when nothing was fetched, since 0 would pass for a real position.
  std::optional<std::int64_t> first_fetched_uid;
  for (const auto& m : snapshot.fetched) {
    last_uid = std::max<std::int64_t>(last_uid, m.uid);
    first_fetched_uid = first_fetched_uid ? std::min<std::int64_t>(*first_fetched_uid, m.uid) : m.uid;
  }
  // Stays empty when the checkpoint is withheld. The upsert below assigns it either way, so the
  // older stored value is not kept in that case.
  std::optional<std::int64_t> highest_modseq;
  if (!snapshot.checkpoint_withheld && snapshot.highest_modseq)
    highest_modseq = static_cast<std::int64_t>(*snapshot.highest_modseq);

  // An immediate transaction takes SQLite's write lock at once. No other connection can commit
  // between the stamp check below and the writes that rely on it.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin IMAP reconciliation: ", tx.error()));
  // The rows the pass read before its server step stand for this
  // generation when nothing changed the store since; otherwise they are
  // read again here.
  bool unchanged = false;
  // The rows read earlier are usable only for the snapshot's own generation and with a stamp that
  // was really set. The server may have changed UIDVALIDITY after they were read.
  if (before && before->uidvalidity == snapshot.uidvalidity && before->stamp != db::ChangeStamp{}) {
    auto now = db::change_stamp(conn);
    if (!now) return std::unexpected(db_error("read IMAP store version: ", now.error()));
    unchanged = *now == before->stamp;
  }
  std::optional<MailboxRows> reread;
  if (!unchanged) {
    auto rows = read_mailbox_rows(conn, account_id, mailbox, snapshot.uidvalidity);
    if (!rows) return std::unexpected(rows.error());
    reread = std::move(*rows);
  }
  // Refers to one of the two sets without copying it. Either way it describes the store before
  // this pass writes, which the vanished UIDs and the history check both need.
  const MailboxRows& mailbox_rows = unchanged ? before->rows : *reread;
  const std::vector<std::uint32_t>* known = &mailbox_rows.known;
  // A delta of the stored generation stages only what vanished, so its cost
  // follows the changes, not the mailbox size. (A present UID 0 would keep
  // rows that the vanished form counts as stale: such an answer takes the
  // full form.)
  const bool from_vanished = staging == PresenceStaging::Auto && !snapshot.presence_complete && same_generation &&
                             !std::ranges::binary_search(snapshot.present_uids, 0u);
  // When every row of the mailbox has the generation and a UID, the stale
  // rows are exactly the vanished ones, reached by UID through the index.
  const bool by_uid = from_vanished && !mailbox_rows.unplaced;
  // Both predicates are meant to pick the same rows and differ in the table they read, so the
  // choice here must match the table that is staged below.
  const StaleSql stale_sql{from_vanished ? kStaleFromVanished : kStale};
  std::vector<std::uint32_t> vanished;
  if (from_vanished) {
    // set_difference needs both inputs ascending. The known list is so by construction; the
    // server's is copied and sorted only if it is not.
    const std::vector<std::uint32_t>* present = &snapshot.present_uids;
    std::vector<std::uint32_t> sorted;
    if (!std::ranges::is_sorted(*present)) {
      sorted = *present;
      std::ranges::sort(sorted);
      present = &sorted;
    }
    // With {5, 8, 9, 12} known and {5, 9, 12, 15} present this yields {8}. UID 15 is left alone
    // here: it is not known yet, and its message arrives through the fetched ones.
    std::ranges::set_difference(*known, *present, std::back_inserter(vanished));
  }
  const std::size_t vanished_count = vanished.size();
  // A delta that reaches its rows by UID and has nothing to stage reads no
  // snapshot table: none is made.
  const bool tables = !by_uid || vanished_count > 0 || !snapshot.remote_flags.empty();
  if (tables) {
    // Temporary tables belong to the connection, which may come from a pool, so they are emptied
    // as well as created. Rows left from another mailbox would otherwise count as present or
    // vanished here.
    if (auto made = conn.exec(
            "CREATE TEMP TABLE IF NOT EXISTS pimo_imap_present_uid (uid INTEGER PRIMARY KEY) WITHOUT ROWID;"
            "CREATE TEMP TABLE IF NOT EXISTS pimo_imap_vanished_uid (uid INTEGER PRIMARY KEY) WITHOUT ROWID;"
            "CREATE TEMP TABLE IF NOT EXISTS pimo_imap_remote_flags (uid INTEGER PRIMARY KEY, unread INTEGER NOT NULL, "
            "starred INTEGER NOT NULL) WITHOUT ROWID;"
            "DELETE FROM temp.pimo_imap_present_uid; DELETE FROM temp.pimo_imap_vanished_uid; "
            "DELETE FROM temp.pimo_imap_remote_flags;");
        !made)
      return std::unexpected(db_error("prepare IMAP snapshot tables: ", made.error()));
  }
  // An empty present set in the full form means that the mailbox is empty on the server, and every
  // row of it then counts as stale.
  const std::vector<std::uint32_t>& staged_uids = from_vanished ? vanished : snapshot.present_uids;
  // Skipped when empty because the tables may not have been made, and preparing the insert would
  // then fail.
  if (!staged_uids.empty())
    if (auto staged = stage_uids(conn,
                                 from_vanished ? "INSERT OR IGNORE INTO temp.pimo_imap_vanished_uid (uid) VALUES (?1)"
                                               : "INSERT OR IGNORE INTO temp.pimo_imap_present_uid (uid) VALUES (?1)",
                                 staged_uids);
        !staged)
      return std::unexpected(staged.error());
  if (!snapshot.remote_flags.empty()) {
    // If the server reports a UID twice, the later flags win. The store keeps `unread`, the
    // opposite of the server's seen flag, so seen becomes 0.
    auto stmt = conn.prepare("INSERT OR REPLACE INTO temp.pimo_imap_remote_flags (uid, unread, starred) VALUES (?1, ?2, ?3)");
    if (!stmt) return std::unexpected(db_error("prepare IMAP FLAGS snapshot: ", stmt.error()));
    for (const auto& f : snapshot.remote_flags) {
      stmt->bind_all(f.uid, f.seen ? 0 : 1, f.flagged ? 1 : 0);
      if (auto done = stmt->run(); !done) return std::unexpected(db_error("stage IMAP FLAGS snapshot: ", done.error()));
      stmt->reset();
    }
  }
  // A mailbox without a state row gives no value and counts as incomplete, as does a stored NULL
  // through COALESCE.
  auto complete = conn.query_optional_text(
      "SELECT COALESCE(history_complete, 0) FROM imap_mailbox_state WHERE account_id = ?1 AND mailbox = ?2",
      account_id, mailbox);
  if (!complete) return std::unexpected(db_error("read IMAP history completion: ", complete.error()));
  const bool history_complete = *complete && **complete != "0";
  HistoryReopen reopen;
  // An incremental answer leaves the history as it is; only a complete presence list is taken as
  // evidence of a gap.
  if (snapshot.presence_complete)
    reopen = history_reopen_floor(same_generation, history_complete, snapshot.present_uids, *known, mailbox_rows.floor);

  ImapReconcileOutcome outcome;
  outcome.history_reopened = reopen.reopened;
  // A set, because one thread can be reached through several deleted, flagged and fetched messages
  // and should be rebuilt once.
  std::set<std::string> affected;
  // Threads of the stale rows, then of the rows whose flags change.
  auto collect_threads = [&](std::string_view sql, auto... args) -> std::expected<void, SyncError> {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(db_error("prepare affected IMAP threads: ", stmt.error()));
    stmt->bind_all(args...);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(db_error("query affected IMAP threads: ", row.error()));
      if (!*row) return {};
      affected.insert(stmt->text_at(0));
    }
  };
  // Has to come before the deletes: the thread IDs stand in the rows about to go. With nothing
  // vanished the query is skipped, as its table may not exist.
  if (by_uid) {
    if (vanished_count > 0)
      if (auto done = collect_threads(std::string("SELECT m.thread_id FROM ") + std::string(kVanishedRows), account_id,
                                      mailbox);
          !done)
        return std::unexpected(done.error());
  } else if (auto done = collect_threads(
                 stale_sql.sql("SELECT thread_id FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND "),
                 account_id, mailbox, snapshot.uidvalidity);
             !done) {
    return std::unexpected(done.error());
  }
  // Also has to precede the update, since the query finds rows by the difference between stored
  // and staged flags and would find none afterwards.
  if (!snapshot.remote_flags.empty())
    if (auto done = collect_threads(std::string("SELECT m.thread_id FROM ") + std::string(kFlagChangedRows), account_id,
                                    mailbox, snapshot.uidvalidity);
        !done)
      return std::unexpected(done.error());
  // Fetched messages add their threads whether they turn out to be new or already stored, because
  // either can change the thread's newest message or markers.
  for (const auto& row : projection.rows) affected.insert(row.thread_id);
  // Counted before the delete so that the number can be reported and the deletes skipped at zero.
  // The by-UID form again avoids naming a table that may not have been made.
  auto stale = by_uid ? (vanished_count > 0 ? conn.query_int64(std::string("SELECT COUNT(*) FROM ") +
                                                                   std::string(kVanishedRows),
                                                               account_id, mailbox)
                                            : db::SqlResult<std::int64_t>(0))
                      : conn.query_int64(stale_sql.sql("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND "
                                                       "imap_mailbox = ?2 AND "),
                                         account_id, mailbox, snapshot.uidvalidity);
  if (!stale) return std::unexpected(db_error("count stale IMAP messages: ", stale.error()));
  outcome.deleted = static_cast<std::uint64_t>(*stale);
  // The account's stored size loses the stale rows' (db_stored_size.h).
  db::SqlResult<db::ReturnedBytes> removed = db::ReturnedBytes{};
  // Attachments go first, because their rows are found through the message rows. Once the messages
  // were deleted the subquery would match nothing and the attachments would stay behind.
  if (*stale > 0 && by_uid) {
    auto gone = conn.execute(std::string("DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT "
                                         "m.message_id FROM ") +
                                 std::string(kVanishedRows) + ")",
                             account_id, mailbox);
    if (!gone) return std::unexpected(db_error("delete stale IMAP attachments: ", gone.error()));
    // The delete returns the sizes of the rows it removes, so the total comes from exactly those
    // rows and needs no second read.
    removed = db::execute_returning_bytes(conn,
                                          std::string("DELETE FROM mail_messages WHERE rowid IN (SELECT m.rowid FROM ") +
                                              std::string(kVanishedRows) + ")" + db::returning_message_bytes(),
                                          account_id, mailbox);
  } else if (*stale > 0) {
    auto gone = conn.execute(stale_sql.sql("DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT "
                                 "message_id FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND ",
                                 ")"),
                             account_id, mailbox, snapshot.uidvalidity);
    if (!gone) return std::unexpected(db_error("delete stale IMAP attachments: ", gone.error()));
    removed = db::execute_returning_bytes(
        conn,
        stale_sql.sql("DELETE FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND ",
                      db::returning_message_bytes()),
        account_id, mailbox, snapshot.uidvalidity);
  }
  if (!removed) return std::unexpected(db_error("delete stale IMAP messages: ", removed.error()));
  // Negated because the rows are leaving the account. It shares the transaction with the delete,
  // so the total and the rows change together or not at all.
  if (auto kept = db::add_storage_bytes(conn, account_id, -removed->bytes); !kept)
    return std::unexpected(db_error("keep IMAP stored size: ", kept.error()));
  // With nothing vanished, the vanished form's failures are those of other
  // generations or without a UID.
  const std::string_view stale_failures =
      !from_vanished ? "DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND (uidvalidity <> ?3 "
                       "OR uid NOT IN (SELECT uid FROM temp.pimo_imap_present_uid))"
      : vanished_count > 0
          ? "DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND (uidvalidity <> ?3 "
            "OR uid <= 0 OR uid IN (SELECT uid FROM temp.pimo_imap_vanished_uid))"
          : "DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND (uidvalidity <> ?3 OR uid <= 0)";
  // Failures have to follow the server as messages do. The vanished UIDs cover them because the
  // known list included them: a failure at 8 goes once 8 is no longer reported. The shortest form
  // also avoids the vanished table, which may not exist when nothing vanished.
  auto failures_gone = conn.execute(stale_failures, account_id, mailbox, snapshot.uidvalidity);
  if (!failures_gone) return std::unexpected(db_error("remove stale IMAP failures: ", failures_gone.error()));
  // Driven by the staged flags through the UID index.
  auto flagged = snapshot.remote_flags.empty()
                     ? db::SqlResult<int>(0)
                     : conn.execute(std::string("UPDATE mail_messages SET unread = f.unread, starred = f.starred, "
                                                "updated_at_ms = ?4 FROM temp.pimo_imap_remote_flags f WHERE "
                                                "mail_messages.rowid IN (SELECT m.rowid FROM ") +
                                        std::string(kFlagChangedRows) + ") AND f.uid = mail_messages.imap_uid",
                                    account_id, mailbox, snapshot.uidvalidity, now_ms);
  if (!flagged) return std::unexpected(db_error("apply remote IMAP FLAGS: ", flagged.error()));
  // Starts with the rows whose flags really differed. Fetched messages that were stored already
  // are added below, so a message changed both ways counts twice.
  outcome.modified = static_cast<std::uint64_t>(*flagged);
  // Comes after the stale rows are gone, so that after a change of generation a message with a
  // reused UID does not meet the old row at the same address.
  for (const auto& row : projection.rows) {
    auto stored_row = persist_parsed_row(conn, row);
    if (!stored_row) return std::unexpected(stored_row.error());
    // True stands for an insert. Only these become notification targets; a message stored again
    // counts as modified and does not alert the user a second time.
    if (*stored_row) {
      ++outcome.inserted;
      outcome.notification_targets.push_back({row.thread_id, row.message_id, row.sender_email});
    } else {
      ++outcome.modified;
    }
    // A message that failed in an earlier pass and parses now must lose its failure row, or the
    // count below would still report it as incomplete.
    auto cleared = conn.execute(
        "DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 AND uid = ?4",
        account_id, mailbox, snapshot.uidvalidity, row.imap_uid);
    if (!cleared) return std::unexpected(db_error("clear recovered IMAP failure: ", cleared.error()));
  }
  // Recorded after the stale failures were removed and before the remaining ones are counted, so
  // the outcome includes the failures of this pass.
  for (auto uid : projection.failed_uids)
    if (auto r = record_mime_failure(conn, account_id, mailbox, snapshot.uidvalidity, uid, "mime_parse", now_ms); !r)
      return std::unexpected(r.error());
  // Every message change of the pass is done by now, so the thread rows take their content and
  // markers from the final state.
  if (auto rebuilt = rebuild_affected_imap_threads(conn, account_id, affected); !rebuilt)
    return std::unexpected(rebuilt.error());
  // The right-hand sides of an upsert read the row as it was, so the generation checks still see
  // the stored UIDVALIDITY although the same statement replaces it. A new generation restarts
  // history from the lowest fetched UID. A reopening at floor 100 sets the cursor to 100 and
  // clears completion; in other cases the history columns keep their values.
  auto checkpoint = conn.execute(
      "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, history_before_uid, "
      "history_complete, uid_next, highest_modseq, last_reconcile_ms, last_sync_ms, last_history_sync_ms, "
      "dynamic_missing_since_ms, dynamic_retired_at_ms, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9, "
      "?10, 0, NULL, NULL, NULL) ON CONFLICT(account_id, mailbox) DO UPDATE SET "
      "logical_folder = excluded.logical_folder, "
      "history_before_uid = CASE WHEN imap_mailbox_state.uidvalidity <> excluded.uidvalidity "
      "THEN excluded.history_before_uid WHEN ?11 = 1 THEN ?12 ELSE imap_mailbox_state.history_before_uid END, "
      "history_complete = CASE WHEN imap_mailbox_state.uidvalidity <> excluded.uidvalidity OR ?11 = 1 THEN 0 "
      "ELSE imap_mailbox_state.history_complete END, "
      "last_history_sync_ms = CASE WHEN imap_mailbox_state.uidvalidity <> excluded.uidvalidity OR ?11 = 1 THEN 0 "
      "ELSE imap_mailbox_state.last_history_sync_ms END, "
      "uidvalidity = excluded.uidvalidity, last_uid = excluded.last_uid, uid_next = excluded.uid_next, "
      "highest_modseq = excluded.highest_modseq, last_reconcile_ms = excluded.last_reconcile_ms, "
      "last_sync_ms = excluded.last_sync_ms, dynamic_missing_since_ms = NULL, dynamic_missing_probe_failures = 0, "
      "dynamic_retired_at_ms = NULL, last_error = NULL",
      account_id, mailbox, folder, snapshot.uidvalidity, last_uid, first_fetched_uid, snapshot.uid_next,
      highest_modseq, last_reconcile_ms, now_ms, reopen.reopened ? 1 : 0, reopen.cursor);
  if (!checkpoint) return std::unexpected(db_error("checkpoint IMAP reconciliation: ", checkpoint.error()));
  // The account row mirrors the Inbox alone. Its counts are the server's own and can differ from
  // the number of stored messages while history is still loading.
  if (text::ascii_iequals(folder, "inbox")) {
    auto counts = conn.execute(
        "INSERT INTO account_state (account_id, inbox_unread_count, inbox_total_count, imap_uidvalidity, imap_last_uid, "
        "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id) DO UPDATE SET "
        "inbox_unread_count = excluded.inbox_unread_count, inbox_total_count = excluded.inbox_total_count, "
        "imap_uidvalidity = excluded.imap_uidvalidity, imap_last_uid = excluded.imap_last_uid, "
        "updated_at_ms = excluded.updated_at_ms",
        account_id, snapshot.unseen, snapshot.exists, snapshot.uidvalidity, last_uid, now_ms);
    if (!counts) return std::unexpected(db_error("checkpoint IMAP Inbox counts: ", counts.error()));
  }
  {
    // An aggregate without GROUP BY returns one row even when nothing matches. SUM is then NULL,
    // hence the COALESCE to 0. The enclosing block ends the statement's use before the tables are
    // dropped, since SQLite refuses to drop a table while a read is still open.
    auto stmt = conn.prepare_cached(
        "SELECT COUNT(*), COALESCE(SUM(status = 'blocked'), 0) FROM imap_message_failure WHERE account_id = ?1 "
        "AND mailbox = ?2 AND uidvalidity = ?3");
    if (!stmt) return std::unexpected(db_error("count incomplete IMAP messages: ", stmt.error()));
    stmt->bind_all(account_id, mailbox, snapshot.uidvalidity);
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("count incomplete IMAP messages: ", row.error()));
    outcome.incomplete = static_cast<std::uint64_t>(stmt->int64_at(0));
    outcome.blocked = static_cast<std::uint64_t>(stmt->int64_at(1));
  }
  // Dropped within the transaction, so the connection goes back to its next user without this
  // mailbox's UIDs.
  if (tables)
    if (auto dropped = conn.exec("DROP TABLE IF EXISTS temp.pimo_imap_present_uid; "
                                 "DROP TABLE IF EXISTS temp.pimo_imap_vanished_uid; "
                                 "DROP TABLE IF EXISTS temp.pimo_imap_remote_flags;");
        !dropped)
      return std::unexpected(db_error("release IMAP snapshot tables: ", dropped.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit IMAP reconciliation: ", done.error()));
  return outcome;
}

// Wraps the store work with what the rest of the program needs to hear. Events are sent only after
// reconcile_into_store has committed, so a listener that reads the store in response finds the new
// rows.
std::expected<ImapReconcileOutcome, SyncError> persist_mailbox_reconciliation(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, const MailboxState& stored,
    const imap_client::RemoteMailboxSnapshot& snapshot, const MailboxRowsRead* before) {
  std::expected<ImapReconcileOutcome, SyncError> outcome;
  {
    // The block returns the connection to the pool before the events and the failure cleanup run,
    // so those do not hold it or wait for a second one.
    auto conn = pooled();
    if (!conn) return std::unexpected(conn.error());
    outcome = reconcile_into_store(**conn, account_id, folder, mailbox, stored, snapshot, wall_now_ms(),
                                   PresenceStaging::Auto, before);
  }
  if (!outcome) return outcome;
  const std::string id(account_id);
  const bool inbox = text::ascii_iequals(folder, "inbox");
  // A pass that changed nothing sends no thread event. A reopened history counts as a change even
  // when no row was touched.
  if (outcome->inserted > 0 || outcome->deleted > 0 || outcome->modified > 0 || outcome->history_reopened) {
    events::ThreadsChangedSummary summary;
    summary.added = outcome->inserted;
    summary.inbox_added = inbox ? outcome->inserted : 0;
    // With history reopened the inserted messages may be old ones filling a gap, so they are
    // reported as added but not offered for notification.
    if (inbox && !outcome->history_reopened) {
      summary.notification_inbox_added = outcome->inserted;
      summary.notification_targets = outcome->notification_targets;
    }
    summary.modified = outcome->modified;
    summary.deleted = outcome->deleted;
    events::emit_threads_changed(id, summary);
  }
  // An error here is returned although the reconciliation is already committed and its thread
  // event sent. A caller must not read an error as a sign that nothing was stored.
  if (auto cleared = clear_imap_mailbox_failures(account_id, folder); !cleared) return std::unexpected(cleared.error());
  // Runs for the Inbox even when no row changed, because the server's counts can move without a
  // change to the stored rows.
  if (inbox) {
    account_health::on_sync_state_updated(account_id, std::nullopt, snapshot.unseen, snapshot.exists, "running",
                                          std::nullopt);
    events::emit_inbox_counts_changed(id, snapshot.unseen, snapshot.exists);
  }
  return outcome;
}

}  // namespace pimo::sync_imap
