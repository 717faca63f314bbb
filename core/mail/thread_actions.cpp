/*
 * Applies read, star and move actions to a mail thread. Each request becomes a job that is
 * projected onto the local tables and recorded as mutation intents in one transaction, so the
 * local change and the intents exist together or not at all. The staged intents are then executed
 * at once and the mutation counts are added to the reply. If an execution is not confirmed or
 * skipped, the account's background worker is started and woken, and the reply is still a success,
 * with remoteOk false.
 */
#include "core/mail/thread_actions.h"

#include "core/background_sync.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/mail/folder_stats.h"
#include "core/mail/neighbours.h"
#include "core/mail/thread_item.h"
#include "core/provider/provider_kind.h"
#include "core/text.h"

namespace pimo::mail {

namespace {

using handler_support::CoreResponseEnvelope;
using nlohmann::json;

// Shared by staging and counting failures, which differ only in the text. A counting failure is
// reported after the mutation has been staged and executed.
errors::ErrorEnvelope not_durable(std::string text) {
  return errors::build_error(errors::DomainCode::LocalDbLocked, "MUTATION_INTENT_NOT_DURABLE", 500, std::move(text));
}

// An account found in the registry with a known provider kind other than
// Gmail takes the IMAP path; everything else the Gmail path.
bool account_is_imap(const std::string& account_id) {
  auto account = neighbours::lookup_account(account_id);
  if (!account) return false;
  auto kind = provider::from_wire(account->provider);
  return kind && *kind != provider::ProviderKind::Gmail;
}

std::string sql_error(std::string_view context, const db::DbError& error) { return std::string(context) + error.text(); }

// Writes one flag column to the thread and to its messages (or the one
// message).
std::expected<void, std::string> project_flag(db::Connection& conn, const ThreadMutationJob& job, std::string_view column,
                                              bool value, std::int64_t now, std::string_view what) {
  // A column name cannot be a bound parameter, so it is spliced into the SQL. It must stay a
  // literal from the code, as "unread" and "starred" are, and must not come from a request.
  const std::string col(column);
  const std::string name(what);
  // The thread row takes the value even when the job names one message. Marking one of five
  // messages unread sets the thread and that message, and leaves the other four alone.
  auto thread = conn.execute("UPDATE mail_threads SET " + col + " = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = ?4",
                             value ? 1 : 0, now, job.account_id, job.thread_id);
  if (!thread) return std::unexpected(sql_error("project thread " + name + ": ", thread.error()));
  // An empty message id counts as none, by the same test that mutation_targets_in_tx uses to
  // choose its targets.
  if (job.message_id && !job.message_id->empty()) {
    auto message = conn.execute(
        "UPDATE mail_messages SET " + col + " = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND message_id = ?4",
        value ? 1 : 0, now, job.account_id, *job.message_id);
    if (!message) return std::unexpected(sql_error("project message " + name + ": ", message.error()));
  } else {
    auto messages = conn.execute(
        "UPDATE mail_messages SET " + col + " = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = ?4",
        value ? 1 : 0, now, job.account_id, job.thread_id);
    if (!messages) return std::unexpected(sql_error("project thread messages " + name + ": ", messages.error()));
  }
  return {};
}

// Reads the request, stages, executes at once and counts; `reply` builds
// the data from the result and the counts.
template <class Reply>
boost::asio::awaitable<CoreResponseEnvelope> run_thread_action(ThreadMutationJob job, Reply reply) {
  // Copied first, because the job is moved into the staging call and the id is needed afterwards.
  const std::string account_id = job.account_id;
  auto staged = co_await stage_thread_mutation(std::move(job));
  if (!staged) co_return handler_support::failure(not_durable(staged.error()));
  // A remote failure does not end the action: the intents are already stored, so it only shows as
  // remoteOk.
  const bool remote_ok = co_await wake_sync_worker(account_id, staged->staged);
  // Counted after the execution, so that mutations it has just settled are not reported as still
  // pending.
  auto counts = co_await mutation_counts_for_reply(account_id);
  if (!counts) co_return handler_support::failure(std::move(counts.error()));
  // The action's own fields come first; the four shared keys are set afterwards and would replace
  // fields of the same name.
  json data = reply(*staged);
  data["remoteOk"] = remote_ok;
  data["pendingCount"] = counts->pending;
  data["conflictedCount"] = counts->conflicted;
  data["failedCount"] = counts->failed;
  co_return handler_support::success(std::move(data));
}

ThreadMutationJob job_for(const json& params, const std::string& thread_id) {
  ThreadMutationJob job;
  job.account_id = resolve_account_id(params);
  job.thread_id = thread_id;
  job.is_imap = account_is_imap(job.account_id);
  return job;
}

}  // namespace

std::expected<std::string, errors::ErrorEnvelope> required_thread_id(const json& params) {
  auto thread = handler_support::read_trimmed_string(params, "threadId");
  if (!thread) {
    return std::unexpected(
        errors::build_error(errors::DomainCode::ValidationFailed, "THREAD_ID_REQUIRED", 400, "threadId required"));
  }
  return *thread;
}

std::expected<std::vector<MutationTarget>, std::string> mutation_targets_in_tx(
    db::Connection& conn, const std::string& account_id, const std::string& thread_id,
    const std::optional<std::string>& message_id, const std::optional<std::string>& source_folder, bool is_imap) {
  // A named message takes precedence: the source folder is not looked at in this branch.
  if (message_id && !message_id->empty()) {
    if (is_imap) {
      // An IMAP UID identifies a message only together with its mailbox and UIDVALIDITY, so all
      // three must be stored before an intent may point at the message.
      auto exists = conn.query_int64(
          "SELECT EXISTS(SELECT 1 FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 "
          "AND imap_mailbox IS NOT NULL AND imap_uidvalidity IS NOT NULL AND imap_uid IS NOT NULL)",
          account_id, *message_id);
      if (!exists) return std::unexpected(sql_error("validate IMAP mutation target: ", exists.error()));
      if (*exists == 0) return std::unexpected(std::string("IMAP mutation target needs mailbox reconciliation"));
    }
    return std::vector<MutationTarget>{{*message_id, "message"}};
  }
  // Gmail takes the thread as one target, while IMAP needs one per message. A thread of three
  // located messages gives one "thread" target on Gmail and three "message" targets on IMAP.
  if (!is_imap) return std::vector<MutationTarget>{{thread_id, "thread"}};

  const std::string base =
      "SELECT message_id FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2 AND imap_mailbox IS NOT NULL "
      "AND imap_uidvalidity IS NOT NULL AND imap_uid IS NOT NULL";
  // The folder is compared without regard to ASCII case. The message id settles equal timestamps,
  // so the targets, and the intents staged from them, come in a stable order.
  auto stmt = source_folder ? conn.prepare_cached(base + " AND lower(folder) = lower(?3) ORDER BY internal_ts, message_id")
                            : conn.prepare_cached(base + " ORDER BY internal_ts, message_id");
  if (!stmt) return std::unexpected(sql_error("prepare IMAP mutation targets: ", stmt.error()));
  stmt->bind(1, account_id).bind(2, thread_id);
  // The third parameter exists only in the statement with the folder condition, so it is bound
  // only then.
  if (source_folder) stmt->bind(3, *source_folder);
  std::vector<MutationTarget> targets;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_error("query IMAP mutation targets: ", row.error()));
    if (!*row) break;
    if (stmt->is_null(0)) return std::unexpected(std::string("decode IMAP mutation target: unexpected NULL"));
    targets.push_back({stmt->text_at(0), "message"});
  }
  // Messages without a complete location were left out by the query. With three messages of which
  // one has no UID, two targets remain; the call fails only when none is left.
  if (targets.empty()) return std::unexpected(std::string("IMAP mutation target needs mailbox reconciliation"));
  return targets;
}

std::expected<void, std::string> rewrite_thread_message_labels(db::Connection& conn, const std::string& account_id,
                                                               const std::string& thread_id,
                                                               const std::vector<std::string>& add_label_ids,
                                                               const std::vector<std::string>& remove_label_ids,
                                                               std::int64_t now_ms) {
  // All rows are collected before the first write, so the query is finished, and its statement out
  // of scope, when the same table is updated.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = conn.prepare_cached(
        "SELECT message_id, COALESCE(label_ids, '') FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(account_id, thread_id);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().text());
      if (!*row) break;
      rows.emplace_back(stmt->text_at(0), stmt->text_at(1));
    }
  }
  for (const auto& [message_id, text] : rows) {
    auto labels = mutations::parse_labels(text);
    // Adds run before removes, so an id in both lists ends up removed. Labels INBOX and UNREAD,
    // with TRASH added and INBOX removed, become UNREAD and TRASH.
    for (const auto& id : add_label_ids) labels.insert(id);
    for (const auto& id : remove_label_ids) labels.erase(id);
    auto written = conn.execute(
        "UPDATE mail_messages SET label_ids = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND message_id = ?4",
        mutations::label_set_text(labels), now_ms, account_id, message_id);
    if (!written) return std::unexpected(written.error().text());
  }
  return {};
}

std::expected<ThreadMutationResult, std::string> stage_thread_mutation_in_connection(db::Connection& conn,
                                                                                    const ThreadMutationJob& job) {
  // An immediate transaction takes the write lock at the start, so no other connection can change
  // the targets, the star or the Inbox tally between the reads and the writes below. An early
  // return leaves without a commit.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(sql_error("begin durable mutation: ", tx.error()));
  const std::int64_t now = mutations::now_ms();

  // For a move, the folder the messages leave decides the targets; the flag actions use the
  // optional folder from the request.
  const std::optional<std::string> target_folder =
      job.local.kind == LocalProjection::Kind::FolderMove ? std::optional<std::string>(job.local.source_folder)
                                                          : job.source_folder;
  // Must come before the projection: a move rewrites the folder of the very messages this looks
  // for, and a later search in the source folder would no longer find them.
  auto targets = mutation_targets_in_tx(conn, job.account_id, job.thread_id, job.message_id, target_folder, job.is_imap);
  if (!targets) return std::unexpected(targets.error());
  // Taken before any row changes, as the baseline that follow_inbox_change gets at the end.
  auto inbox_before = folder_stats::read_inbox_tally(conn, job.account_id);
  if (!inbox_before) return std::unexpected(inbox_before.error());

  ThreadMutationResult result;
  // Working copies, because the job is const and a star toggle replaces both lists.
  std::vector<std::string> adds = job.add_label_ids;
  std::vector<std::string> removes = job.remove_label_ids;
  switch (job.local.kind) {
    case LocalProjection::Kind::ReadState: {
      if (auto done = project_flag(conn, job, "unread", job.local.unread, now, "read state"); !done) {
        return std::unexpected(done.error());
      }
      break;
    }
    case LocalProjection::Kind::StarToggle: {
      // The current star is read inside the transaction, not taken from the request, so two
      // toggles in a row give opposite results. The lambda also ends the statement before the row
      // is updated.
      auto read_starred = [&]() -> std::expected<bool, std::string> {
        auto stmt = conn.prepare_cached("SELECT starred FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2");
        if (!stmt) return std::unexpected(sql_error("read thread star state: ", stmt.error()));
        stmt->bind_all(job.account_id, job.thread_id);
        auto row = stmt->step();
        if (!row) return std::unexpected(sql_error("read thread star state: ", row.error()));
        // A thread that is not stored has no state to toggle, so staging fails and no intent is
        // left behind.
        if (!*row) return std::unexpected(std::string("thread is no longer available"));
        return stmt->int64_at(0) != 0;
      };
      auto current = read_starred();
      if (!current) return std::unexpected(current.error());
      const bool starred = *current;
      // Labels given by the job are dropped, as only the stored state sets the direction. A thread
      // stored as starred gives an empty add list, STARRED to remove, a column of 0 and a result
      // of false.
      adds.clear();
      removes.clear();
      (starred ? removes : adds).push_back("STARRED");
      result.starred = !starred;
      if (auto done = project_flag(conn, job, "starred", !starred, now, "star state"); !done) {
        return std::unexpected(done.error());
      }
      break;
    }
    case LocalProjection::Kind::FolderMove: {
      // The thread row moves as a whole, but only messages in the source folder follow. In a move
      // from inbox to archive, a reply stored under sent keeps its folder.
      auto thread = conn.execute(
          "UPDATE mail_threads SET folder = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = ?4",
          job.local.destination_folder, now, job.account_id, job.thread_id);
      if (!thread) return std::unexpected(sql_error("project thread folder: ", thread.error()));
      auto messages = conn.execute(
          "UPDATE mail_messages SET folder = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = ?4 "
          "AND lower(folder) = lower(?5)",
          job.local.destination_folder, now, job.account_id, job.thread_id, job.local.source_folder);
      if (!messages) return std::unexpected(sql_error("project message folder: ", messages.error()));
      // On Gmail the folder lists also follow the labels ("INBOX" keeps a
      // thread in the Inbox), so the messages' labels move with it.
      if (!job.is_imap) {
        // Unlike the folder update, this covers every message of the thread, matching the single
        // intent Gmail gets for the whole thread.
        auto labels = rewrite_thread_message_labels(conn, job.account_id, job.thread_id, adds, removes, now);
        if (!labels) return std::unexpected("project message labels: " + labels.error());
      }
      break;
    }
  }

  const bool is_move = job.local.kind == LocalProjection::Kind::FolderMove;
  // One intent per target, all with the same label lists and time. The result keeps the order of
  // the targets, and wake_sync_worker executes in that order.
  for (const auto& target : *targets) {
    // The source folder is recorded only for a move; a flag change leaves it empty, even if the
    // request named a folder.
    mutations::MutationIntent intent{job.account_id, target.id, target.kind, job.thread_id, adds, removes,
                                     is_move ? std::optional<std::string>(job.local.source_folder) : std::nullopt};
    auto staged = mutations::stage_intent_in_tx(conn, intent, now);
    if (!staged) return std::unexpected(staged.error());
    result.staged.push_back(std::move(*staged));
  }
  // Has to follow the projection, so there is a change to compare with the baseline, and precede
  // the commit, so that both are stored together.
  if (auto followed = folder_stats::follow_inbox_change(conn, job.account_id, *inbox_before); !followed)
    return std::unexpected(followed.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(sql_error("commit durable mutation: ", committed.error()));
  return result;
}

boost::asio::awaitable<std::expected<ThreadMutationResult, std::string>> stage_thread_mutation(ThreadMutationJob job) {
  const std::string account_id = job.account_id;
  // The task owns the job, because it runs on another thread while this coroutine is suspended.
  auto work = [job = std::move(job)](db::Connection& conn) { return stage_thread_mutation_in_connection(conn, job); };
  auto staged = co_await db::spawn_db(work);
  if (!staged) co_return staged;
  // Runs after the staging transaction has committed. On an error the caller gets no staged list
  // and does not execute at once, while the intents stay stored.
  if (auto recorded = co_await mutations::record_mutation_counts(account_id); !recorded) {
    co_return std::unexpected(recorded.error());
  }
  co_return staged;
}

boost::asio::awaitable<bool> wake_sync_worker(std::string account_id, std::vector<mutations::StagedMutation> staged) {
  bool remote_ok = true;
  std::size_t taken = 0;
  // Hands out the staged entries one by one and then nothing, which marks the end. Capturing
  // locals by reference works because the sequence is awaited within this coroutine.
  auto next = [&]() -> std::optional<mutations::DueMutation> {
    if (taken >= staged.size()) return std::nullopt;
    const auto& entry = staged[taken++];
    return mutations::DueMutation{entry.op_id, entry.revision};
  };
  auto done = [&remote_ok](const mutations::DueMutation&,
                           const std::expected<mutations::MutationOutcome, std::string>& outcome) {
    // Confirmed and skipped both count as done. A single error or other outcome turns the flag
    // false for the whole action, and a later success does not set it back.
    if (!outcome || (*outcome != mutations::MutationOutcome::Confirmed && *outcome != mutations::MutationOutcome::Skipped)) {
      remote_ok = false;
    }
    return true;
  };
  co_await mutations::execute_mutation_sequence(account_id, next, done);
  // The worker is started before it is woken, so that the wake has a worker to reach. When
  // everything was settled, neither is needed.
  if (!remote_ok) {
    background_sync::spawn_worker(account_id);
    background_sync::wake_now(account_id);
  }
  co_return remote_ok;
}

boost::asio::awaitable<std::expected<mutations::MutationCounts, errors::ErrorEnvelope>> mutation_counts_for_reply(
    std::string account_id) {
  auto counts = co_await mutations::count_mutations(account_id);
  if (!counts) co_return std::unexpected(not_durable(counts.error()));
  co_return *counts;
}

boost::asio::awaitable<CoreResponseEnvelope> apply_flag_mutation(const json& params, bool unread) {
  auto thread_id = required_thread_id(params);
  if (!thread_id) co_return handler_support::failure(std::move(thread_id.error()));
  ThreadMutationJob job = job_for(params, *thread_id);
  job.message_id = handler_support::read_raw_string(params, "messageId");
  // Flag actions have no default folder. Without one, an IMAP thread is targeted in all the
  // folders that hold its messages.
  job.source_folder = handler_support::read_raw_string(params, "sourceFolder");
  (unread ? job.add_label_ids : job.remove_label_ids).push_back("UNREAD");
  // The label list and the local column must agree: unread true adds UNREAD and writes 1, unread
  // false removes UNREAD and writes 0.
  job.local.kind = LocalProjection::Kind::ReadState;
  job.local.unread = unread;
  // Taken before the job is moved away; the reply gives an empty text when the request named no
  // message.
  const std::string message_id = job.message_id.value_or("");
  auto reply = [thread = *thread_id, message_id, unread](const ThreadMutationResult&) {
    return json{{"status", "updated"}, {"threadId", thread}, {"messageId", message_id}, {"unread", unread}};
  };
  co_return co_await run_thread_action(std::move(job), reply);
}

boost::asio::awaitable<CoreResponseEnvelope> apply_star_toggle(const json& params) {
  auto thread_id = required_thread_id(params);
  if (!thread_id) co_return handler_support::failure(std::move(thread_id.error()));
  ThreadMutationJob job = job_for(params, *thread_id);
  job.message_id = handler_support::read_raw_string(params, "messageId");
  job.source_folder = handler_support::read_raw_string(params, "sourceFolder");
  // No labels are set here, because whether STARRED is added or removed is known only once the
  // transaction has read the star.
  job.local.kind = LocalProjection::Kind::StarToggle;
  const std::string message_id = job.message_id.value_or("");
  auto reply = [thread = *thread_id, message_id](const ThreadMutationResult& result) {
    // Staging fills in the new star state whenever a toggle succeeds, so the reply shows the value
    // after the change.
    return json{{"status", "updated"}, {"threadId", thread}, {"messageId", message_id},
                {"starred", result.starred.value_or(false)}};
  };
  co_return co_await run_thread_action(std::move(job), reply);
}

boost::asio::awaitable<CoreResponseEnvelope> apply_move_mutation(const json& params, std::string status,
                                                                 std::string destination_folder,
                                                                 std::string default_source_folder,
                                                                 std::vector<std::string> add_label_ids,
                                                                 std::vector<std::string> remove_label_ids) {
  auto thread_id = required_thread_id(params);
  if (!thread_id) co_return handler_support::failure(std::move(thread_id.error()));
  ThreadMutationJob job = job_for(params, *thread_id);
  auto source = handler_support::read_trimmed_string(params, "sourceFolder");
  // A sourceFolder of " Inbox " becomes "inbox"; without one the action's default is used and
  // lowercased too. The destination is kept exactly as the caller gives it.
  const std::string source_folder = text::ascii_lower(source.value_or(default_source_folder));
  job.source_folder = source_folder;
  job.add_label_ids = std::move(add_label_ids);
  job.remove_label_ids = std::move(remove_label_ids);
  // The false fills the unread field, which a move does not use. No message id is put in the job,
  // so a move acts on the thread even if the request has a messageId.
  job.local = {LocalProjection::Kind::FolderMove, false, source_folder, std::move(destination_folder)};
  auto reply = [thread = *thread_id, status](const ThreadMutationResult&) {
    return json{{"status", status}, {"threadId", thread}};
  };
  co_return co_await run_thread_action(std::move(job), reply);
}

}  // namespace pimo::mail
