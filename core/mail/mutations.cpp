// The durable mutation record: label-set texts, staging, counts, the IMAP
// location groups of a message and the small execution-record writes.
#include "core/db_spawn.h"
#include "core/mail/mutations.h"

#include <algorithm>
#include <limits>

#include "core/db_stored_size.h"
#include "core/environment.h"
#include "core/text.h"

namespace pimo::mail::mutations {

namespace {

// Clamps at the upper end, because signed overflow is undefined. With a at the maximum and b = 1,
// a > max - 1 holds and the maximum is returned; 5 and 1 give 6.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// What the merge in stage_intent_in_tx needs from one pending_modify_ops row. Label texts stay
// unparsed until they are merged.
struct StoredRecord {
  std::string op_id;
  std::optional<std::string> add;
  std::optional<std::string> remove;
  std::int64_t revision = 0;
  std::optional<std::string> source_folder;
};

}  // namespace

// Reads the comma-separated column form. Pieces are trimmed and empty ones dropped, so "INBOX,,
// SPAM " yields INBOX and SPAM; NULL and "" both yield the empty set.
LabelSet parse_labels(std::optional<std::string_view> text) {
  LabelSet out;
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    // At the last piece `comma` is npos, and substr then takes all that is left.
    auto piece = text::trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) out.emplace(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The inverse of parse_labels: INBOX and SPAM are joined by one comma without blanks, and the
// empty set becomes "", which parses back to the empty set.
std::string label_set_text(const LabelSet& labels) {
  std::string out;
  for (const auto& id : labels) {
    if (!out.empty()) out.push_back(',');
    out += id;
  }
  return out;
}

// The later intent wins, and an id never ends up in both sets if the sets were disjoint before.
// With INBOX in `remove`, a new add of INBOX moves it to `add`. An id named in both lists of one
// call ends in `remove`, as the removes run last.
void merge_label_intent(LabelSet& add, LabelSet& remove, const std::vector<std::string>& adds,
                        const std::vector<std::string>& removes) {
  for (const auto& id : adds) {
    remove.erase(id);
    add.insert(id);
  }
  for (const auto& id : removes) {
    add.erase(id);
    remove.insert(id);
  }
}

// A record that is merged keeps its id. A new id joins the time with a random number, which tells
// apart records made in the same millisecond.
std::string mutation_id_or_new(std::optional<std::string> existing, std::int64_t now_ms) {
  if (existing) return std::move(*existing);
  return "mutation-" + std::to_string(now_ms) + "-" + std::to_string(environment::process_default()->next_random());
}

// Folds an intent into the rows already stored for the same account, kind and target, and leaves
// one row for them. It opens no transaction itself: the caller must hold one, because the read,
// the rewrite and the removal of extra rows have to take effect together.
std::expected<StagedMutation, std::string> stage_intent_in_tx(db::Connection& conn, const MutationIntent& intent,
                                                              std::int64_t now_ms) {
  if (intent.account_id.empty() || intent.target_id.empty() || intent.thread_id.empty()) {
    return std::unexpected("mutation target is empty");
  }
  // Later code relies on these two kinds: clear_stale_imap_location_in_connection, for one, treats
  // whatever is not "thread" as a message.
  if (intent.target_kind != "thread" && intent.target_kind != "message") {
    return std::unexpected("mutation target kind is invalid");
  }
  // An intent without labels would otherwise reset a stored record to pending without changing
  // what it asks for.
  if (intent.add_label_ids.empty() && intent.remove_label_ids.empty()) {
    return std::unexpected("mutation label intent is empty");
  }

  std::vector<StoredRecord> records;
  {
    // Oldest first matters twice: later rows override earlier ones in the merge, and the first
    // row's id is the one that survives. The op_id settles equal times.
    auto stmt = conn.prepare_cached(
        "SELECT op_id, add_label_ids, remove_label_ids, revision, created_at_ms, source_folder "
        "FROM pending_modify_ops WHERE account_id = ?1 AND target_kind = ?2 AND message_id = ?3 "
        "ORDER BY created_at_ms, op_id");
    if (!stmt) return std::unexpected("prepare durable mutation merge: " + stmt.error().text());
    stmt->bind_all(intent.account_id, intent.target_kind, intent.target_id);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected("query durable mutation merge: " + row.error().text());
      if (!*row) break;
      // The id and the revision are required; the label texts and the source folder may be NULL.
      if (stmt->is_null(0) || stmt->is_null(3)) {
        return std::unexpected(std::string("decode durable mutation merge: unexpected NULL"));
      }
      // Column 4, the creation time, is skipped, so the source folder is read from index 5.
      records.push_back({stmt->text_at(0), stmt->optional_text_at(1), stmt->optional_text_at(2), stmt->int64_at(3),
                         stmt->optional_text_at(5)});
    }
  }

  LabelSet add;
  LabelSet remove;
  std::int64_t highest = 0;
  std::optional<std::string> kept_folder;
  for (const auto& record : records) {
    // Replays the stored intents in order: if the first row adds TRASH and the second removes it,
    // TRASH ends in `remove`.
    merge_label_intent(add, remove, parse_labels(record.add), parse_labels(record.remove));
    highest = std::max(highest, record.revision);
    // The newest row that has a folder decides; a NULL does not erase an earlier value.
    if (record.source_folder) kept_folder = record.source_folder;
  }
  // Goes past the highest revision merged, so rows at 3 and 5 give 6. Work claimed under an older
  // revision then no longer matches the row, as in persist_imap_move_plan_in_connection.
  const std::int64_t revision = records.empty() ? 1 : saturating_add(highest, 1);
  // Comes after the replay so that the new intent overrides the stored ones.
  merge_label_intent(add, remove, intent.add_label_ids, intent.remove_label_ids);

  // A folder given with the intent replaces the kept one and is lowered first; a kept folder is
  // reused as it was stored.
  std::optional<std::string> source_folder =
      intent.source_folder ? std::optional<std::string>(text::ascii_lower(*intent.source_folder)) : kept_folder;
  // Taken from the merged sets, not from the new intent alone: adding STARRED on top of a stored
  // TRASH add still has the destination "trash".
  const auto destination = logical_destination_for_labels(add, remove);

  std::optional<std::string> identity_hash;
  std::optional<std::string> imap_mailbox;
  std::optional<std::int64_t> imap_uidvalidity;
  std::optional<std::int64_t> imap_uid;
  // The source location is looked up for a single message that is being moved. For a thread, or a
  // change that moves nothing, the four values stay empty and are written that way below.
  if (intent.target_kind == "message" && destination) {
    auto stmt = conn.prepare_cached(
        "SELECT imap_identity_hash, imap_mailbox, imap_uidvalidity, imap_uid FROM mail_messages "
        "WHERE account_id = ?1 AND message_id = ?2 AND imap_mailbox IS NOT NULL "
        "AND imap_uidvalidity IS NOT NULL AND imap_uid IS NOT NULL");
    if (!stmt) return std::unexpected("read immutable IMAP mutation proof: " + stmt.error().text());
    stmt->bind_all(intent.account_id, intent.target_id);
    auto row = stmt->step();
    if (!row) return std::unexpected("read immutable IMAP mutation proof: " + row.error().text());
    // No row is not an error: a message without a complete IMAP location is staged with these
    // values empty.
    if (*row) {
      identity_hash = stmt->optional_text_at(0);
      imap_mailbox = stmt->optional_text_at(1);
      imap_uidvalidity = stmt->optional_int64_at(2);
      imap_uid = stmt->optional_int64_at(3);
    }
  }

  const std::string add_text = label_set_text(add);
  const std::string remove_text = label_set_text(remove);
  std::optional<std::string> first_id;
  if (!records.empty()) first_id = records.front().op_id;
  const std::string op_id = mutation_id_or_new(first_id, now_ms);

  // With nothing stored, the new row starts at revision 1, the value computed above for this case.
  // Creation, next attempt and update share ?7, so the change is due at once.
  if (records.empty()) {
    auto inserted = conn.execute(
        "INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, "
        "remove_label_ids, created_at_ms, attempts, last_error, status, revision, next_attempt_at_ms, "
        "lease_until_ms, last_attempt_at_ms, updated_at_ms, error_class, source_folder, thread_id, "
        "imap_identity_hash, source_imap_mailbox, source_imap_uidvalidity, source_imap_uid, destination_folder) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, NULL, 'pending', 1, ?7, 0, NULL, ?7, NULL, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14)",
        op_id, intent.account_id, intent.target_id, intent.target_kind, add_text, remove_text, now_ms, source_folder,
        intent.thread_id, identity_hash, imap_mailbox, imap_uidvalidity, imap_uid, destination);
    if (!inserted) return std::unexpected("insert durable mutation: " + inserted.error().text());
    return StagedMutation{op_id, 1};
  }

  // Makes the surviving row look freshly staged: due now, with no attempts, lease or error. The
  // destination_imap columns and the UIDNEXT value are cleared because they belong to the plan of
  // an earlier revision. created_at_ms is left alone, so the row keeps its age.
  auto updated = conn.execute(
      "UPDATE pending_modify_ops SET add_label_ids = ?1, remove_label_ids = ?2, status = 'pending', revision = ?3, "
      "attempts = 0, next_attempt_at_ms = ?4, lease_until_ms = 0, last_attempt_at_ms = NULL, updated_at_ms = ?4, "
      "error_class = NULL, last_error = NULL, source_folder = ?5, thread_id = ?6, imap_identity_hash = ?7, "
      "source_imap_mailbox = ?8, source_imap_uidvalidity = ?9, source_imap_uid = ?10, destination_folder = ?11, "
      "destination_imap_mailbox = NULL, destination_imap_uidvalidity = NULL, destination_uidnext_before = NULL "
      "WHERE op_id = ?12",
      add_text, remove_text, revision, now_ms, source_folder, intent.thread_id, identity_hash, imap_mailbox,
      imap_uidvalidity, imap_uid, destination, op_id);
  if (!updated) return std::unexpected("update durable mutation: " + updated.error().text());
  // Starts at 1 because row 0 was just updated; the intents of the others are already merged into
  // it.
  for (std::size_t i = 1; i < records.size(); ++i) {
    auto removed = conn.execute("DELETE FROM pending_modify_ops WHERE op_id = ?1", records[i].op_id);
    if (!removed) return std::unexpected("remove duplicate durable mutation: " + removed.error().text());
  }
  return StagedMutation{op_id, revision};
}

// Statuses fall into three groups: still to be done (pending, submitting, retryable), conflicted,
// and permanently failed. A row with another status is counted in none. SUM over no rows is NULL,
// which COALESCE turns into 0.
std::expected<MutationCounts, std::string> count_mutations_in_connection(db::Connection& conn,
                                                                         const std::string& account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(SUM(CASE WHEN status IN ('pending', 'submitting', 'retryable') THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'conflicted' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'permanent_failure' THEN 1 ELSE 0 END), 0) "
      "FROM pending_modify_ops WHERE account_id = ?1");
  if (!stmt) return std::unexpected("count durable mutations: " + stmt.error().text());
  stmt->bind_all(account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("count durable mutations: " + row.error().text());
  // An aggregate without GROUP BY yields a row even for an account without changes, so this is a
  // mere fallback.
  if (!*row) return MutationCounts{};
  return MutationCounts{stmt->int64_at(0), stmt->int64_at(1), stmt->int64_at(2)};
}

// Uses the same rule that fills destination_folder when staging, so both agree on what a move is;
// a change of STARRED alone is not one.
bool ClaimedMutation::is_move() const { return logical_destination_for_labels(add_label_ids, remove_label_ids).has_value(); }

// Stores the planned destination of a claimed move. True means the row was updated; false means
// none matched, because the revision has moved on, the status is no longer 'submitting' or the
// source location is incomplete. An error is kept for a failed statement, so callers have to tell
// the two apart.
std::expected<bool, std::string> persist_imap_move_plan_in_connection(db::Connection& conn, const std::string& op_id,
                                                                      std::int64_t revision, const ImapMovePlan& plan,
                                                                      std::int64_t now_ms) {
  auto changed = conn.execute(
      "UPDATE pending_modify_ops SET imap_identity_hash = ?1, destination_imap_mailbox = ?2, "
      "destination_imap_uidvalidity = ?3, destination_uidnext_before = ?4, updated_at_ms = ?5 "
      "WHERE op_id = ?6 AND revision = ?7 AND status = 'submitting' AND source_imap_mailbox IS NOT NULL "
      "AND source_imap_uidvalidity IS NOT NULL AND source_imap_uid IS NOT NULL",
      plan.identity_hash, plan.destination_mailbox, static_cast<std::int64_t>(plan.destination_uidvalidity),
      static_cast<std::int64_t>(plan.destination_uidnext_before), now_ms, op_id, revision);
  if (!changed) return std::unexpected("persist IMAP MOVE proof plan: " + changed.error().text());
  return *changed > 0;
}

// Makes messages lose mailbox, UID and UIDVALIDITY together, since a UID means nothing without the
// other two. Staging then finds no location for them. No matching row still counts as success.
std::expected<void, std::string> clear_stale_imap_location_in_connection(db::Connection& conn,
                                                                         const std::string& account_id,
                                                                         const std::string& target_kind,
                                                                         const std::string& target_id,
                                                                         std::int64_t now_ms) {
  // Both texts number their parameters alike, so one execute serves either. For a thread, every
  // message of it in the account is cleared.
  const std::string_view sql =
      target_kind == "thread"
          ? "UPDATE mail_messages SET imap_mailbox = NULL, imap_uid = NULL, imap_uidvalidity = NULL, "
            "updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"
          : "UPDATE mail_messages SET imap_mailbox = NULL, imap_uid = NULL, imap_uidvalidity = NULL, "
            "updated_at_ms = ?1 WHERE account_id = ?2 AND message_id = ?3";
  auto changed = conn.execute(sql, now_ms, account_id, target_id);
  if (!changed) return std::unexpected("clear stale IMAP location: " + changed.error().text());
  return {};
}

boost::asio::awaitable<std::expected<void, std::string>> clear_stale_imap_location(std::string account_id,
                                                                                   std::string target_kind,
                                                                                   std::string target_id) {
  // Stamped before the task is handed over, so the time is that of the request and not of its
  // execution.
  const std::int64_t now = now_ms();
  auto work = [account_id, target_kind, target_id, now](db::Connection& conn) {
    return clear_stale_imap_location_in_connection(conn, account_id, target_kind, target_id, now);
  };
  co_return co_await db::spawn_db(work);
}

// Settles where a moved message now lives. Without a place the old location is cleared. Otherwise
// there are three outcomes: another row with the same identity hash holds the place and this row
// is deleted; a row not shown to be the same message holds it and this row's location is cleared;
// or the place is free and is recorded here.
std::expected<void, std::string> record_moved_imap_location_in_connection(
    db::Connection& conn, const std::string& account_id, const std::string& target_kind, const std::string& target_id,
    const std::optional<ImapMovedPlace>& place, std::int64_t now_ms) {
  // One place cannot describe the several messages a thread may have, so a thread is cleared even
  // when a place is given.
  if (!place || target_kind == "thread") {
    return clear_stale_imap_location_in_connection(conn, account_id, target_kind, target_id, now_ms);
  }
  // Immediate takes SQLite's write lock at the start, so no other connection can store a row at
  // this place between the counts and the writes that depend on them.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected("begin recording moved IMAP location: " + tx.error().text());
  // Counts other messages of the account at exactly this mailbox, UIDVALIDITY and UID, whatever
  // their identity.
  auto holders = conn.query_int64(
      "SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id <> ?2 AND imap_mailbox = ?3 "
      "AND imap_uidvalidity = ?4 AND imap_uid = ?5",
      account_id, target_id, place->mailbox, static_cast<std::int64_t>(place->uidvalidity),
      static_cast<std::int64_t>(place->uid));
  if (!holders) return std::unexpected("check moved IMAP location: " + holders.error().text());
  // A receive that read the destination after the move and before this
  // record stored the message as a row of its own: that row is this
  // message, so this one (now without a place) goes rather than stay a
  // second copy of it.
  auto same = conn.query_int64(
      "SELECT COUNT(*) FROM mail_messages AS other JOIN mail_messages AS mine ON mine.account_id = other.account_id "
      "AND mine.message_id = ?2 WHERE other.account_id = ?1 AND other.message_id <> ?2 AND other.imap_mailbox = ?3 "
      "AND other.imap_uidvalidity = ?4 AND other.imap_uid = ?5 AND mine.imap_identity_hash IS NOT NULL "
      "AND other.imap_identity_hash = mine.imap_identity_hash",
      account_id, target_id, place->mailbox, static_cast<std::int64_t>(place->uidvalidity),
      static_cast<std::int64_t>(place->uid));
  if (!same) return std::unexpected("check moved IMAP copy: " + same.error().text());
  // Has to be tested before `holders`: a row counted in `same` is counted there as well, so with
  // the order reversed this branch would never run.
  if (*same > 0) {
    // The account's stored size loses the copy's (db_stored_size.h).
    static const std::string kDeleteCopy =
        "DELETE FROM mail_messages WHERE account_id = ?1 AND message_id = ?2" + db::returning_message_bytes();
    // Attachment rows are keyed by message id and are removed here along with their message.
    auto attachments = conn.execute("DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id = ?2",
                                    account_id, target_id);
    if (!attachments) return std::unexpected("remove the moved message's second copy: " + attachments.error().text());
    auto copy = db::execute_returning_bytes(conn, kDeleteCopy, account_id, target_id);
    if (!copy) return std::unexpected("remove the moved message's second copy: " + copy.error().text());
    // The deleted row's bytes are added with a minus sign: a row of 2000 bytes changes the total
    // by -2000. Being in the same transaction, the total and the rows change together.
    if (auto kept = db::add_storage_bytes(conn, account_id, -copy->bytes); !kept)
      return std::unexpected("keep the stored size: " + kept.error().text());
    // The deleted row may have been the last of its thread, so threads of the account that no
    // message refers to go too, search row and thread row alike. The test on ?2 holds for the
    // bound target id and lets both texts take the same two arguments.
    for (const char* sql :
         {"DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id NOT IN "
          "(SELECT thread_id FROM mail_messages WHERE account_id = ?1) AND ?2 IS NOT NULL",
          "DELETE FROM mail_threads WHERE account_id = ?1 AND thread_id NOT IN "
          "(SELECT thread_id FROM mail_messages WHERE account_id = ?1) AND ?2 IS NOT NULL"}) {
      auto removed = conn.execute(sql, account_id, target_id);
      if (!removed) return std::unexpected("remove the moved message's second copy: " + removed.error().text());
    }
  } else if (*holders > 0) {
    // The holder is not known to be this message: the hashes differ or one is missing. This row is
    // kept but gives up its location, so that two rows do not claim one place.
    if (auto cleared = clear_stale_imap_location_in_connection(conn, account_id, target_kind, target_id, now_ms);
        !cleared)
      return cleared;
  } else {
    auto changed = conn.execute(
        "UPDATE mail_messages SET imap_mailbox = ?1, imap_uidvalidity = ?2, imap_uid = ?3, "
        "imap_local_identity_stable = 1, updated_at_ms = ?4 WHERE account_id = ?5 AND message_id = ?6",
        place->mailbox, static_cast<std::int64_t>(place->uidvalidity), static_cast<std::int64_t>(place->uid), now_ms,
        account_id, target_id);
    if (!changed) return std::unexpected("record moved IMAP location: " + changed.error().text());
    // An empty folder leaves the stored folders as they are. Otherwise the message and its thread
    // both get it, the thread being found through the message's row.
    if (!place->folder.empty()) {
      auto message = conn.execute(
          "UPDATE mail_messages SET folder = ?1 WHERE account_id = ?2 AND message_id = ?3", place->folder,
          account_id, target_id);
      if (!message) return std::unexpected("record moved IMAP folder: " + message.error().text());
      auto thread = conn.execute(
          "UPDATE mail_threads SET folder = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = "
          "(SELECT thread_id FROM mail_messages WHERE account_id = ?3 AND message_id = ?4)",
          place->folder, now_ms, account_id, target_id);
      if (!thread) return std::unexpected("record moved IMAP thread folder: " + thread.error().text());
    }
  }
  // Each failure above returns before this point, so the changes are committed together or not at
  // all by this function.
  if (auto done = tx->commit(); !done) return std::unexpected("commit moved IMAP location: " + done.error().text());
  return {};
}

boost::asio::awaitable<std::expected<void, std::string>> record_moved_imap_location(
    std::string account_id, std::string target_kind, std::string target_id, std::optional<ImapMovedPlace> place) {
  // The time is taken and the place copied before the task runs, as in clear_stale_imap_location.
  const std::int64_t now = now_ms();
  auto work = [account_id, target_kind, target_id, place, now](db::Connection& conn) {
    return record_moved_imap_location_in_connection(conn, account_id, target_kind, target_id, place, now);
  };
  co_return co_await db::spawn_db(work);
}

}  // namespace pimo::mail::mutations

namespace pimo::mail {

// The order of the tests is the precedence: TRASH, then SPAM, then INBOX, and a removed INBOX
// counts as archiving just when none of these is added. Adding TRASH while removing INBOX is
// therefore "trash", not "archive"; adding STARRED alone gives nullopt, meaning no move. Staging
// stores the result as destination_folder, and is_move tests whether there is one.
std::optional<std::string> logical_destination_for_labels(const mutations::LabelSet& adds,
                                                          const mutations::LabelSet& removes) {
  if (adds.contains("TRASH")) return "trash";
  if (adds.contains("SPAM")) return "spam";
  if (adds.contains("INBOX")) return "inbox";
  if (removes.contains("INBOX")) return "archive";
  return std::nullopt;
}

}  // namespace pimo::mail
