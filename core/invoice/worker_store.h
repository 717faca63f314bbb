// What the invoice worker asks of the invoice store and of the invoice
// library, as replaceable functions: reading the candidate message and its
// attachments, the outbox drain and the repair enqueue, the documents of an
// invoice, the scan-run accounting, the document tasks, and persisting a
// draft. `standard_worker_store` gives the store's own operations; tests
// replace single members.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/invoice/extractor/interface.h"
#include "core/invoice/job_queue.h"
#include "core/invoice/persist.h"
#include "core/invoice/records.h"
#include "core/invoice/worker_candidates.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::worker {

template <class T>
using StoreResult = std::expected<T, std::string>;

// One pass of the outbox drain: the jobs it inserted and whether rows are
// left for another pass.
struct DrainPass {
  std::int64_t inserted = 0;
  bool more = false;
};

// What persisting a draft answered.
struct PersistInserted {
  std::string invoice_id;
  // Earlier exports that listed the invoice a voiding draft cancels.
  std::vector<persist::AffectedExport> affected_exports;
};
struct PersistDuplicate {
  std::string invoice_id;
};
struct PersistThreadNotReady {};
using PersistAnswer = std::variant<PersistInserted, PersistDuplicate, PersistThreadNotReady>;

struct PersistRequest {
  std::string provider_kind;
  std::string scope_id;
  std::int64_t pipeline_ms = 0;
  std::uint16_t first = 0;
  std::uint16_t second = 9000;
  extractor::ExtractionDraft draft;
  InvoiceSourceRef source;
};

// One stored invoice document of the health walk.
struct HealthDocument {
  std::string document_id;
  std::string invoice_id;
  std::string blob_sha256;
  std::int64_t size_bytes = 0;
  bool operator==(const HealthDocument&) const = default;
};

// A document task of a message (its body "@body", a file, "@remote").
struct OriginalTask {
  std::string account_id;
  std::string message_id;
  std::string attachment_id;
  bool saved = false;
  std::optional<std::string> error_class;
};

struct WorkerStore {
  // Blocking store operations, each run on a pooled connection.
  std::function<StoreResult<std::optional<CandidateMessage>>(db::Connection&, const std::string& account_id,
                                                             const std::string& message_id)>
      load_message;
  std::function<StoreResult<std::vector<BestAttachment>>(db::Connection&, const std::string& account_id,
                                                         const std::string& message_id)>
      list_attachments;
  std::function<StoreResult<void>(db::Connection&, const std::string& account_id, const std::string& attachment_id,
                                  std::int64_t size)>
      set_attachment_size;
  // At most `batch` outbox rows per pass, in one transaction.
  std::function<StoreResult<DrainPass>(db::Connection&, std::int64_t now_ms, std::int64_t batch)> drain_outbox;
  std::function<StoreResult<std::int64_t>(db::Connection&, std::int64_t now_ms)> enqueue_repairs;
  std::function<StoreResult<void>(db::Connection&, const std::string& invoice_id, const CandidateMessage& message,
                                  const std::vector<BestAttachment>& documents, std::int64_t now_ms)>
      store_documents;
  std::function<StoreResult<bool>(db::Connection&, const std::string& account_id, const std::string& message_id)>
      no_remote_tasks;
  std::function<StoreResult<void>(db::Connection&, const OriginalTask& task, std::int64_t now_ms)> record_task;
  // An attachment row of the message for a document unpacked from one of
  // its archives; a row of the same id only takes the blob.
  std::function<StoreResult<void>(db::Connection&, const CandidateMessage& message, const BestAttachment& member)>
      register_document_attachment;
  std::function<StoreResult<void>(db::Connection&, const std::string& run_id, const std::string& account_id,
                                  const std::string& message_id)>
      clear_candidate_failure;
  std::function<StoreResult<void>(db::Connection&, const std::string& run_id, const std::string& account_id,
                                  const std::string& message_id, std::int64_t now_ms)>
      record_candidate_failure;
  // Whether a run row was updated.
  std::function<StoreResult<bool>(db::Connection&, const std::string& run_id, bool recognized, bool failed,
                                  std::int64_t now_ms)>
      count_scan_message;

  // The document maintenance: one batch of the walk that opens "@remote"
  // tasks for invoices without a PDF whose mail links one (the tasks
  // opened); the next documents of the health walk after its cursor, which
  // moves on (an empty batch starts it again); a document whose stored file
  // is missing or damaged.
  std::function<StoreResult<int>(db::Connection&, std::int64_t now_ms)> rediscover_links;
  std::function<StoreResult<std::vector<HealthDocument>>(db::Connection&, std::int64_t now_ms)> next_health_batch;
  std::function<StoreResult<void>(db::Connection&, const std::string& invoice_id, const std::string& blob_sha256,
                                  std::int64_t now_ms)>
      invalidate_original;

  // The download of the invoice files that the message's text links to (on
  // the blocking pool itself): the number of documents stored, or the
  // failure's class or text.
  std::function<boost::asio::awaitable<StoreResult<std::int64_t>>(std::string account_id, std::string message_id,
                                                                  std::string text)>
      download_originals;

  // The invoice library's persist of a draft, on the caller's connection
  // and inside its transaction when one is open.
  std::function<StoreResult<PersistAnswer>(db::Connection&, const PersistRequest&)> persist;
};

// ---- The writes of one job --------------------------------------------------

// The scan-run accounting of a finished job of a run.
struct RunCount {
  std::string run_id;
  // A given-up candidate: its failure row is written and the run's failed
  // count raised; otherwise the row is cleared.
  bool gave_up = false;
  // The job stored or updated an invoice (set by a persist that did).
  bool recognized = false;
};

// What one store step of a job writes, all in one transaction and in this
// order: the document task records gathered since the last step; the draft
// persisted, with `documents` attached to its invoice (or, without a draft,
// attached to `attach_to`); the job's end in the queue; the accounting of
// its scan run, then the run's progress settled. Each part is optional. A
// persist that answers that the thread is not ready writes nothing of its
// own: the job is put back for the thread delay and nothing is counted.
struct JobStep {
  enum class End : std::uint8_t { Keep, Complete, Retry };
  std::vector<OriginalTask> tasks;
  std::optional<PersistRequest> persist;
  std::vector<BestAttachment> documents;  // in display order
  std::optional<std::string> attach_to;
  End end = End::Keep;
  std::int64_t retry_delay_ms = 0;
  std::string retry_error;
  std::optional<RunCount> count;
};

struct JobStepDone {
  std::optional<PersistAnswer> answer;
  // The run's status after its progress was settled (none when nothing was
  // counted or the settling failed; that is left to the scan loop).
  std::optional<std::string> run_status;
};

struct JobStepError {
  // Abandoned: the caller gave up on the job before the commit, and
  // everything was rolled back.
  enum class Kind : std::uint8_t { Db, Queue, Persist, Abandoned };
  Kind kind = Kind::Db;
  std::string text;
};

inline constexpr std::int64_t kThreadNotReadyDelayMs = 15'000;

// Runs `step` for the job `job_id` of message `message` in one transaction
// of `conn` (a savepoint inside the transaction that `conn` has open: a
// page of jobs commits together); `abandoned`, when set by the time of the
// commit, rolls it back.
std::expected<JobStepDone, JobStepError> write_job_step(db::Connection& conn, const WorkerStore& store,
                                                        const JobStep& step, std::string_view job_id,
                                                        const CandidateMessage& message, std::int64_t now_ms,
                                                        const std::atomic<bool>* abandoned);

// The document id of a mail original: "doc:", the invoice id, then the
// lower-case hex of the bytes of the account, message and attachment ids,
// joined by ":".
std::string mail_document_id(std::string_view invoice_id, std::string_view account_id, std::string_view message_id,
                             std::string_view attachment_id);

// The attachment id of a document unpacked from an archive: "zip:", the
// lower-case hex of the bytes of the archive's attachment id, ":" and the
// member's SHA-256.
std::string zip_member_attachment_id(std::string_view archive_attachment_id, std::string_view member_sha256);

inline constexpr std::string_view kHealthCursorKey = "original-health-cursor";
inline constexpr int kHealthBatch = 32;

// The store's own operations, the library's persist and the download.
WorkerStore standard_worker_store();

// The candidate message, or none ("load invoice candidate message: " + the
// cause on failure).
StoreResult<std::optional<CandidateMessage>> load_message_with_connection(db::Connection& conn,
                                                                          const std::string& account_id,
                                                                          const std::string& message_id);

}  // namespace pimo::invoice::worker
