/*
 * Keeps the queue as rows of `invoice_jobs`, where one column, `next_attempt_at_ms`, serves as due
 * time, lease and retry delay alike. The producers insert rows due now, a claim moves the time to
 * the end of the lease, and the row is then deleted, released or rescheduled; if none of that
 * happens, it falls due again when the lease ends. The producers build their ids from the message,
 * so the id itself keeps the same work from being queued twice. Nothing here wakes `jobs_added`.
 */
#include "core/invoice/job_queue_store.h"

#include <atomic>
#include <cstdio>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_write_scope.h"

namespace pimo::invoice::job_queue {
namespace {

// Hex digits never include a colon, so the two ids stay apart whatever characters they hold: "a"
// and "b" give 61:62.
std::string hex_pair(std::string_view account_id, std::string_view message_id, bool upper) {
  return hex_text(account_id, upper) + ":" + hex_text(message_id, upper);
}

// The columns every SQL producer writes after the id: kind, payload,
// attempts 0 and the three times.
constexpr std::string_view kJobColumns =
    "INSERT OR IGNORE INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, "
    "updated_at_ms) ";

// The drain's test of a stored message `m`: an attachment, or an invoice
// word in its subject.
constexpr std::string_view kOutboxCandidate =
    "(m.has_attachment = 1 "
    "OR instr(COALESCE(m.subject, ''), '发票') OR instr(COALESCE(m.subject, ''), '开票') "
    "OR instr(COALESCE(m.subject, ''), '收据') OR instr(COALESCE(m.subject, ''), '账单') "
    "OR instr(COALESCE(m.subject, ''), '缴费') OR instr(COALESCE(m.subject, ''), '回执') "
    "OR instr(COALESCE(m.subject, ''), '报销凭证') OR instr(COALESCE(m.subject, ''), '电子凭证') "
    "OR instr(COALESCE(m.subject, ''), '数电') "
    "OR instr(lower(COALESCE(m.subject, '')), 'invoice') OR instr(lower(COALESCE(m.subject, '')), 'receipt') "
    "OR instr(lower(COALESCE(m.subject, '')), 'billing') OR instr(lower(COALESCE(m.subject, '')), 'charged') "
    "OR instr(lower(COALESCE(m.subject, '')), 'subscription') "
    "OR instr(lower(COALESCE(m.subject, '')), 'payment received') "
    "OR instr(lower(COALESCE(m.subject, '')), 'payment confirmation'))";

// The forced scan's test: fewer subject words, and the documents' names.
constexpr std::string_view kForceCandidate =
    "(instr(COALESCE(m.subject, ''), '发票') OR instr(COALESCE(m.subject, ''), '开票') "
    "OR instr(COALESCE(m.subject, ''), '报销凭证') OR instr(COALESCE(m.subject, ''), '电子凭证') "
    "OR instr(COALESCE(m.subject, ''), '数电') "
    "OR instr(lower(COALESCE(m.subject, '')), 'invoice') OR instr(lower(COALESCE(m.subject, '')), 'receipt') "
    "OR EXISTS (SELECT 1 FROM mail_attachments a WHERE a.account_id = m.account_id AND a.message_id = m.message_id "
    "AND (lower(a.filename) LIKE '%.pdf' OR lower(a.filename) LIKE '%.ofd' OR lower(a.filename) LIKE '%.xml')))";

// The oldest rows of the outbox: a row keeps its rowid while later changes
// of its message raise its time, so rowid order is the order in which the
// messages were first noted. The insert and the delete of a batch take the
// same rows (no other writer runs inside the transaction).
constexpr std::string_view kOldestOutbox =
    "SELECT rowid AS row_key, account_id, message_id, source_updated_at_ms FROM invoice_scan_outbox "
    "ORDER BY rowid LIMIT ?2";

}  // namespace

std::string hex_text(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: as a signed char, a byte from 0x80 up would give a negative index.
  // The high half comes first, so "z" (0x7A) becomes 7A or 7a.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Must spell the id exactly as the drain's SQL does with hex() and printf('%016x'). Account "a",
// message "b" and time 255 give extract_draft:61:62:00000000000000ff. A later change of the
// message has another time and so another id.
std::string outbox_job_id(std::string_view account_id, std::string_view message_id, std::int64_t source_updated_at_ms) {
  char stamp[17];
  std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(source_updated_at_ms));
  return "extract_draft:" + hex_pair(account_id, message_id, true) + ":" + stamp;
}
// The id holds no time, so a message has at most one repair job in the table, and a further insert
// is ignored while that row exists.
std::string repair_job_id(std::string_view account_id, std::string_view message_id) {
  return "extract_draft:repair:" + hex_pair(account_id, message_id, true);
}
std::string force_job_id(std::string_view account_id, std::string_view message_id) {
  return "extract_draft:force:" + hex_pair(account_id, message_id, true);
}
std::string history_job_id(std::string_view run_id, std::string_view account_id, std::string_view message_id) {
  return "extract_draft:history:" + std::string(run_id) + ":" + hex_pair(account_id, message_id, false);
}
std::string retry_job_id(std::string_view run_id, std::string_view account_id, std::string_view message_id) {
  return "extract_draft:retry:" + std::string(run_id) + ":" + hex_pair(account_id, message_id, true);
}

// ---- The queue's statements ------------------------------------------------

std::expected<void, std::string> insert_job(db::Connection& c, std::string_view job_id, std::string_view payload,
                                            std::int64_t due_ms, std::int64_t now_ms) {
  auto done = c.execute(
      "INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, last_error, created_at_ms, "
      "updated_at_ms) VALUES (?1, 'extract_draft', ?2, 0, ?3, NULL, ?4, ?4)",
      job_id, payload, due_ms, now_ms);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

// Choosing and leasing are one statement, so two workers cannot take the same row. With now 1000
// and a lease of 300000, a row due at 900 with attempts 0 comes back with attempts 1 and is next
// due at 301000. A worker that dies needs no clean-up, since the row then falls due by itself.
std::expected<std::optional<PickedJob>, std::string> claim_due(db::Connection& c, std::int64_t now_ms,
                                                               std::int64_t lease_ms) {
  auto stmt = c.prepare_cached(
      "UPDATE invoice_jobs SET attempts = attempts + 1, next_attempt_at_ms = ?1 + ?2, updated_at_ms = ?1 "
      "WHERE job_id = (SELECT job_id FROM invoice_jobs WHERE kind = 'extract_draft' AND next_attempt_at_ms <= ?1 "
      "ORDER BY next_attempt_at_ms ASC LIMIT 1) RETURNING job_id, attempts, payload");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(now_ms, lease_ms);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::optional<PickedJob>{};
  PickedJob picked;
  picked.job_id = stmt->text_at(0);
  picked.attempts = stmt->int64_at(1);
  auto payload = stmt->text_at(2);
  // Finish the statement so that the change is committed before the
  // payload is judged: a bad payload keeps its lease.
  if (auto rest = stmt->run(); !rest) return std::unexpected(rest.error().text());
  auto job = decode_job_payload(payload);
  if (!job) return std::unexpected(job.error());
  picked.job = std::move(*job);
  return std::optional<PickedJob>(std::move(picked));
}

// Reads the due rows and leases exactly those read, in one transaction so that no other connection
// leases them in between. With A, B and C due and B's payload broken, the ids are A and B, `jobs`
// holds A, `error` holds B's text, and C stays due.
std::expected<ClaimedPage, std::string> claim_due_page(db::Connection& c, std::int64_t now_ms, std::int64_t lease_ms,
                                                       std::int64_t limit) {
  auto tx = db::WriteScope::begin(c);
  if (!tx) return std::unexpected(tx.error().text());
  auto due = c.prepare_cached(
      "SELECT job_id, payload FROM invoice_jobs WHERE kind = 'extract_draft' AND next_attempt_at_ms <= ?1 "
      "ORDER BY next_attempt_at_ms ASC LIMIT ?2");
  if (!due) return std::unexpected(due.error().text());
  due->bind_all(now_ms, limit);
  ClaimedPage page;
  // Bound as one JSON text for json_each, so the cached statement stays the same for any number of
  // ids.
  nlohmann::json ids = nlohmann::json::array();
  for (;;) {
    auto row = due->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    PickedJob picked;
    picked.job_id = due->text_at(0);
    // Added before the payload is decoded, so that a bad job is leased too; otherwise it would
    // stay due and end the next page again at once.
    ids.push_back(picked.job_id);
    auto job = decode_job_payload(due->text_at(1));
    // Leased with the others, as one at a time would lease it, and the end
    // of the page.
    if (!job) {
      page.error = std::move(job.error());
      break;
    }
    picked.job = std::move(*job);
    page.jobs.push_back(std::move(picked));
  }
  due->reset();
  if (ids.empty()) return page;
  auto lease = c.prepare_cached(
      "UPDATE invoice_jobs SET attempts = attempts + 1, next_attempt_at_ms = ?1 + ?2, updated_at_ms = ?1 "
      "WHERE job_id IN (SELECT value FROM json_each(?3)) RETURNING job_id, attempts");
  if (!lease) return std::unexpected(lease.error().text());
  lease->bind_all(now_ms, lease_ms, ids.dump());
  // SQLite gives RETURNING rows in no fixed order, so the raised counts are matched by id and
  // `jobs` keeps the order of the SELECT.
  std::unordered_map<std::string, std::int64_t> attempts;
  for (;;) {
    auto row = lease->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    attempts.emplace(lease->text_at(0), lease->int64_at(1));
  }
  lease->reset();
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  for (auto& picked : page.jobs) picked.attempts = attempts[picked.job_id];
  return page;
}

std::expected<void, std::string> release_jobs(db::Connection& c, const std::vector<std::string>& job_ids,
                                              std::int64_t now_ms) {
  if (job_ids.empty()) return {};
  // Undoes one claim: attempts 1 goes back to 0, and MAX keeps a row already at 0 from turning
  // negative. Setting the time to now ends the lease.
  auto done = c.execute(
      "UPDATE invoice_jobs SET attempts = MAX(attempts - 1, 0), next_attempt_at_ms = ?2, updated_at_ms = ?2 "
      "WHERE job_id IN (SELECT value FROM json_each(?1))",
      nlohmann::json(job_ids).dump(), now_ms);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

std::expected<void, std::string> delete_job(db::Connection& c, std::string_view job_id) {
  auto done = c.execute("DELETE FROM invoice_jobs WHERE job_id = ?1", job_id);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

std::expected<void, std::string> reschedule_job(db::Connection& c, std::string_view job_id, std::int64_t delay_ms,
                                                std::int64_t now_ms, std::string_view error) {
  std::int64_t next = 0;
  // Checked before the row is touched: on overflow it keeps the time its lease gave it. Otherwise
  // the sum replaces that time, so now 1000 and delay 30000 make the job due at 31000.
  if (__builtin_add_overflow(delay_ms, now_ms, &next)) return std::unexpected(std::string("retry time overflows"));
  auto done = c.execute(
      "UPDATE invoice_jobs SET next_attempt_at_ms = ?2, last_error = ?3, updated_at_ms = ?4 WHERE job_id = ?1", job_id,
      next, error, now_ms);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

// ---- Producers -------------------------------------------------------------

const DrainStatements& drain_statements() {
  // Built once, on the first call. Both texts embed the same subquery, so the DELETE takes the
  // rows the INSERT has read. The payload has no `scan_run_id`, which the decoder reads as absent.
  // In the candidate test, COALESCE turns a missing subject into an empty text, so that instr()
  // gives 0 and not NULL; a found position counts as true.
  static const DrainStatements statements{
      std::string(kJobColumns) +
          "SELECT 'extract_draft:' || hex(o.account_id) || ':' || hex(o.message_id) || ':' || "
          "printf('%016x', o.source_updated_at_ms), 'extract_draft', "
          "json_object('account_id', o.account_id, 'message_id', o.message_id), 0, ?1, ?1, ?1 "
          "FROM (" + std::string(kOldestOutbox) + ") o JOIN mail_messages m ON m.account_id = o.account_id AND "
          "m.message_id = o.message_id WHERE " + std::string(kOutboxCandidate),
      "DELETE FROM invoice_scan_outbox WHERE rowid IN (SELECT row_key FROM (" + std::string(kOldestOutbox) + "))"};
  return statements;
}

// The prefix has 14 characters and the tail, a colon and 16 digits, has 17, hence 15 and 31. In
// extract_draft:6a:6b:00000000000000ff, 36 characters long, the middle is the 5 characters 6a:6b
// and becomes 6A:6B, while the time keeps its lower case. Ids without a letter in their hex read
// the same in both forms and are not selected. The caller supplies the transaction.
std::expected<std::int64_t, std::string> normalize_legacy_job_ids(db::Connection& c) {
  // "extract_draft:" x ":" y ":" and 16 digits of the change time, where x
  // and y hold a lower-case digit; the other forms name their producer.
  constexpr std::string_view kLegacy =
      " WHERE job_id GLOB 'extract_draft:*:*:???????????????\?' AND job_id NOT GLOB 'extract_draft:repair:*' "
      "AND job_id NOT GLOB 'extract_draft:force:*' AND job_id NOT GLOB 'extract_draft:history:*' "
      "AND job_id NOT GLOB 'extract_draft:retry:*' AND substr(job_id, 15, length(job_id) - 31) GLOB '*[a-f]*'";
  // OR IGNORE skips a row whose upper-case id is taken and leaves it for the DELETE below, which
  // uses the same condition.
  auto renamed = c.execute(
      "UPDATE OR IGNORE invoice_jobs SET job_id = 'extract_draft:' || upper(substr(job_id, 15, length(job_id) - 31)) "
      "|| substr(job_id, length(job_id) - 16)" + std::string(kLegacy));
  if (!renamed) return std::unexpected(renamed.error().text());
  // What is left has its twin in today's form already: the same change of
  // the same message.
  auto twins = c.execute("DELETE FROM invoice_jobs" + std::string(kLegacy));
  if (!twins) return std::unexpected(twins.error().text());
  return static_cast<std::int64_t>(*renamed + *twins);
}

std::expected<DrainBatch, std::string> drain_outbox_batch(db::Connection& c, std::int64_t now_ms, std::int64_t batch) {
  auto tx = c.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  // Once per process, before the first drain: the jobs an older store left
  // take today's ids, so that a message is never extracted twice.
  static std::atomic<bool> normalized{false};
  // Several first drains may see false; immediate transactions run one after another, so the later
  // ones find no old ids left.
  if (!normalized.load(std::memory_order_acquire)) {
    if (auto done = normalize_legacy_job_ids(c); !done) return std::unexpected(done.error());
  }
  const auto& sql = drain_statements();
  auto inserted = c.execute(sql.insert_jobs, now_ms, batch);
  if (!inserted) return std::unexpected(inserted.error().text());
  // The DELETE names only ?2, but SQLite numbers parameters up to the highest, so ?1 still takes a
  // place and both values are bound.
  auto deleted = c.execute(sql.delete_rows, now_ms, batch);
  if (!deleted) return std::unexpected(deleted.error().text());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  // Set only after the commit: a drain that fails earlier loses its renaming, and the next one
  // must do it again.
  normalized.store(true, std::memory_order_release);
  // Fullness is judged by rows deleted, since a row may give no job: 2000 deleted and 12 inserted
  // still means more. An outbox of exactly 2000 rows also answers true, and the next batch,
  // deleting 0, answers false.
  return DrainBatch{*inserted, *deleted >= batch};
}

std::expected<std::int64_t, std::string> enqueue_original_repairs(db::Connection& c, std::int64_t now_ms) {
  auto tx = c.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  // The innermost query makes one row per message with its earliest due time; messages not stored
  // drop out before the rest are numbered within their account. Ordering by that number takes each
  // account's first before any second: A with 10 due and B with 2 give A1, B1, A2, B2, A3, A4.
  // Both limits apply before ids already queued are ignored, so fewer rows may be inserted than
  // were chosen.
  auto done = c.execute(
      std::string(kJobColumns) +
          "SELECT 'extract_draft:repair:' || hex(account_id) || ':' || hex(message_id), 'extract_draft', "
          "json_object('account_id', account_id, 'message_id', message_id), 0, ?1, ?1, ?1 FROM ("
          "  SELECT account_id, message_id, ROW_NUMBER() OVER (PARTITION BY account_id ORDER BY due, message_id) AS n"
          "  FROM (SELECT t.account_id, t.message_id, MIN(t.next_attempt_at_ms) AS due FROM invoice_original_tasks t"
          "    WHERE t.state = 'queued' AND t.next_attempt_at_ms <= ?1 GROUP BY t.account_id, t.message_id) p"
          "  WHERE EXISTS (SELECT 1 FROM mail_messages m WHERE m.account_id = p.account_id AND"
          "    m.message_id = p.message_id))"
          " WHERE n <= 4 ORDER BY n, account_id LIMIT 32",
      now_ms);
  if (!done) return std::unexpected(done.error().text());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
  return static_cast<std::int64_t>(*done);
}

// Where the other producers leave an existing row alone, this one resets it: whatever time it had,
// from a lease or a retry delay, becomes now, and only its created time survives.
std::expected<std::int64_t, std::string> force_enqueue_recent(db::Connection& c, std::int64_t now_ms,
                                                              std::int64_t limit) {
  // SQLite's parser needs the WHERE true, as it would otherwise take ON CONFLICT for the ON of a
  // join. `excluded` is the row that could not be inserted.
  auto done = c.execute(
      "INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, updated_at_ms) "
      "SELECT 'extract_draft:force:' || hex(account_id) || ':' || hex(message_id), 'extract_draft', "
      "json_object('account_id', account_id, 'message_id', message_id), 0, ?1, ?1, ?1 FROM ("
      "  SELECT m.account_id, m.message_id FROM mail_messages m WHERE " + std::string(kForceCandidate) +
          "  ORDER BY m.internal_ts DESC LIMIT ?2) WHERE true "
          "ON CONFLICT(job_id) DO UPDATE SET payload = excluded.payload, attempts = 0, "
          "next_attempt_at_ms = excluded.next_attempt_at_ms, updated_at_ms = excluded.updated_at_ms, last_error = NULL",
      now_ms, limit);
  if (!done) return std::unexpected(done.error().text());
  return static_cast<std::int64_t>(*done);
}

}  // namespace pimo::invoice::job_queue
