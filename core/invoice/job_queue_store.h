// The SQL of the invoice job queue: the queue statements behind
// `store_job_queue`, the job id forms of every producer, and the producers
// that fill the queue from the store: the drain of the scan outbox, the
// repair pass of the original-document tasks and the forced scan of recent
// mail. Synchronous functions over an open connection; callers run them on
// the blocking pool. Errors are the database's texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/invoice/job_queue.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::job_queue {

// ---- Job id forms --------------------------------------------------------

// The bytes of a text as hexadecimal digits (upper case is SQL's hex()).
std::string hex_text(std::string_view bytes, bool upper);
// "extract_draft:" HEX(account) ":" HEX(message) ":" %016x of the change time.
std::string outbox_job_id(std::string_view account_id, std::string_view message_id, std::int64_t source_updated_at_ms);
// "extract_draft:repair:" HEX(account) ":" HEX(message).
std::string repair_job_id(std::string_view account_id, std::string_view message_id);
// "extract_draft:force:" HEX(account) ":" HEX(message).
std::string force_job_id(std::string_view account_id, std::string_view message_id);
// "extract_draft:history:" run ":" hex(account) ":" hex(message), lower case.
std::string history_job_id(std::string_view run_id, std::string_view account_id, std::string_view message_id);
// "extract_draft:retry:" run ":" HEX(account) ":" HEX(message).
std::string retry_job_id(std::string_view run_id, std::string_view account_id, std::string_view message_id);

// ---- The queue's statements ------------------------------------------------

// Inserts a new job (attempts 0); an existing id is the constraint's error.
std::expected<void, std::string> insert_job(db::Connection& conn, std::string_view job_id, std::string_view payload,
                                            std::int64_t due_ms, std::int64_t now_ms);
// One guarded UPDATE ... RETURNING: the due job with the smallest next
// attempt, leased until now + `lease_ms` with its attempts raised; none when
// nothing is due. A payload that does not decode is the decoder's error and
// the row keeps its lease.
std::expected<std::optional<PickedJob>, std::string> claim_due(db::Connection& conn, std::int64_t now_ms,
                                                               std::int64_t lease_ms);
// A page of due jobs in the order `claim_due` hands them out, up to `limit`,
// read by one SELECT and leased by one UPDATE ... RETURNING in one
// transaction. A payload that does not decode ends the page: its job is
// leased with the others, none after it is, and `error` carries the
// decoder's text.
struct ClaimedPage {
  std::vector<PickedJob> jobs;
  std::optional<std::string> error;
};
std::expected<ClaimedPage, std::string> claim_due_page(db::Connection& conn, std::int64_t now_ms,
                                                       std::int64_t lease_ms, std::int64_t limit);
// Jobs handed out and never begun, due again at `now_ms` with the hand-out's
// attempt undone (an unknown id is skipped).
std::expected<void, std::string> release_jobs(db::Connection& conn, const std::vector<std::string>& job_ids,
                                              std::int64_t now_ms);
std::expected<void, std::string> delete_job(db::Connection& conn, std::string_view job_id);
// Next attempt at now + delay with the error text; attempts unchanged.
std::expected<void, std::string> reschedule_job(db::Connection& conn, std::string_view job_id, std::int64_t delay_ms,
                                                std::int64_t now_ms, std::string_view error);

// ---- Producers -------------------------------------------------------------

// Outbox rows drained per transaction, so that the first drain of a large
// mailbox never holds the write lock long enough to time concurrent
// writers out.
inline constexpr std::int64_t kDrainBatch = 2'000;

struct DrainBatch {
  std::int64_t inserted = 0;
  // The batch was full: rows may be left.
  bool more = false;
};
// The two statements of a drain batch: the INSERT ... SELECT of the jobs
// and the DELETE of the rows (?1 now, ?2 the batch size).
struct DrainStatements {
  std::string insert_jobs;
  std::string delete_rows;
};
const DrainStatements& drain_statements();

// The outbox jobs an older store wrote with lower-case hex ("extract_draft:"
// hex(account) ":" hex(message) ":" time) take today's upper-case ids; one
// whose twin is queued already goes. Answers how many rows changed. The
// first drain of a process runs it in its transaction.
std::expected<std::int64_t, std::string> normalize_legacy_job_ids(db::Connection& conn);

// One transaction over the oldest `batch` outbox rows: a job for each whose
// message is stored and looks like an invoice (an attachment, or an invoice
// word in the subject), then the rows deleted, qualified or not.
std::expected<DrainBatch, std::string> drain_outbox_batch(db::Connection& conn, std::int64_t now_ms,
                                                          std::int64_t batch = kDrainBatch);

// One transaction: a repair job for each stored message with a due queued
// original-document task, at most 4 per account and 32 in all, the accounts
// served in turn; the jobs inserted.
std::expected<std::int64_t, std::string> enqueue_original_repairs(db::Connection& conn, std::int64_t now_ms);

inline constexpr std::int64_t kForceLimit = 500;
// The newest `limit` messages with an invoice word in the subject or a PDF,
// OFD or XML attachment, each as its force job, queued again (attempts 0, no
// error) when it exists; the rows written.
std::expected<std::int64_t, std::string> force_enqueue_recent(db::Connection& conn, std::int64_t now_ms,
                                                              std::int64_t limit = kForceLimit);

}  // namespace pimo::invoice::job_queue
