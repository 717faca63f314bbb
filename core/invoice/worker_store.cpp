#include "core/invoice/worker_store.h"

#include <cstdio>

#include "core/db.h"
#include "core/db_write_scope.h"
#include "core/invoice/historical_scan_store.h"
#include "core/environment.h"
#include "core/invoice/job_queue_store.h"
#include "core/invoice/original_tasks.h"
#include "core/invoice/persist.h"
#include "core/invoice/remote_original/download.h"
#include "core/invoice/records.h"
#include "core/runtime.h"

namespace pimo::invoice::worker {
namespace {

std::string sql_error(std::string_view what, const db::DbError& e) { return std::string(what) + ": " + e.text(); }

StoreResult<std::vector<BestAttachment>> list_attachments(db::Connection& c, const std::string& account_id,
                                                          const std::string& message_id) {
  auto stmt = c.prepare_cached(
      "SELECT attachment_id, filename, mime_type, blob_sha256, size_bytes FROM mail_attachments "
      "WHERE account_id = ?1 AND message_id = ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(account_id, message_id);
  std::vector<BestAttachment> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    out.push_back({stmt->text_at(0), stmt->text_at(1), stmt->text_at(2), stmt->optional_text_at(3), stmt->int64_at(4)});
  }
  return out;
}

StoreResult<void> set_attachment_size(db::Connection& c, const std::string& account_id,
                                      const std::string& attachment_id, std::int64_t size) {
  auto done = c.execute("UPDATE mail_attachments SET size_bytes = ?3 WHERE account_id = ?1 AND attachment_id = ?2",
                        account_id, attachment_id, size);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

StoreResult<DrainPass> drain_outbox(db::Connection& c, std::int64_t now_ms, std::int64_t batch) {
  auto pass = job_queue::drain_outbox_batch(c, now_ms, batch);
  if (!pass) return std::unexpected(pass.error());
  return DrainPass{pass->inserted, pass->more};
}

StoreResult<void> store_documents(db::Connection& c, const std::string& invoice_id, const CandidateMessage& m,
                                  const std::vector<BestAttachment>& documents, std::int64_t now_ms) {
  // A transaction of its own, or a part of the caller's.
  auto tx = db::WriteScope::begin(c);
  if (!tx) return std::unexpected(sql_error("begin document store", tx.error()));
  bool first = true;
  for (const auto& d : documents) {
    const auto format = d.document_format();
    if (!d.blob_sha256 || !format) continue;
    auto ins = c.execute(
        "INSERT OR IGNORE INTO invoice_documents (document_id, invoice_id, account_id, message_id, attachment_id, "
        "filename, mime_type, size_bytes, blob_sha256, format, is_primary, created_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        mail_document_id(invoice_id, m.account_id, m.message_id, d.attachment_id), invoice_id, m.account_id,
        m.message_id, d.attachment_id, d.filename, d.mime_type, d.size_bytes, *d.blob_sha256, std::string(*format),
        first ? 1 : 0, now_ms);
    if (!ins) return std::unexpected(ins.error().text());
    first = false;
  }
  auto primary = c.execute(
      "UPDATE invoice_documents SET is_primary = (document_id = (SELECT document_id FROM invoice_documents "
      "WHERE invoice_id = ?1 ORDER BY CASE format WHEN 'pdf' THEN 0 WHEN 'ofd' THEN 1 WHEN 'xml' THEN 2 ELSE 3 END, "
      "created_at_ms, document_id LIMIT 1)) WHERE invoice_id = ?1",
      invoice_id);
  if (!primary) return std::unexpected(primary.error().text());
  // The invoice points at the best original, unless that came from another
  // message, or the best file is not stored here.
  if (!documents.empty() && documents.front().blob_sha256) {
    const auto& best = documents.front();
    const auto ref =
        InvoiceSourceRef{EmailAttachmentSource{m.account_id, m.message_id, best.attachment_id, m.thread_id}}
            .to_json_text();
    auto invoice = c.execute(
        "UPDATE invoices SET blob_sha256 = ?6, source = 'email.attachment', source_ref = ?4, "
        "account_id = COALESCE(account_id, ?2), updated_at_ms = ?5 WHERE invoice_id = ?1 AND (blob_sha256 IS NULL OR "
        "(account_id = ?2 AND json_valid(source_ref) AND json_extract(source_ref, '$.message_id') = ?3) OR "
        "(account_id = ?2 AND EXISTS (SELECT 1 FROM invoice_sources s WHERE s.invoice_id = ?1 AND s.account_id = ?2 "
        "AND s.provider_message_key = ?3)))",
        invoice_id, m.account_id, m.message_id, ref, now_ms, *best.blob_sha256);
    if (!invoice) return std::unexpected(invoice.error().text());
  }
  if (auto done = tx->commit(); !done) return std::unexpected(sql_error("commit document store", done.error()));
  return {};
}

StoreResult<bool> no_remote_tasks(db::Connection& c, const std::string& account_id, const std::string& message_id) {
  auto n = c.query_int64(
      "SELECT COUNT(*) FROM invoice_original_tasks WHERE account_id = ?1 AND message_id = ?2 AND "
      "attachment_id = '@remote' AND state IN ('saved', 'blocked')",
      account_id, message_id);
  if (!n) return std::unexpected(n.error().text());
  return *n == 0;
}

// The document task's state: saved, queued for a later attempt, or blocked
// for the failures a retry cannot mend.
StoreResult<void> record_task(db::Connection& c, const OriginalTask& t, std::int64_t now_ms) {
  return original_tasks::record(c, t.account_id, t.message_id, t.attachment_id, t.saved, t.error_class, now_ms);
}

StoreResult<int> rediscover_links(db::Connection& c, std::int64_t now_ms) {
  return original_tasks::rediscover_missing_links(c, now_ms);
}

StoreResult<void> invalidate_original(db::Connection& c, const std::string& invoice_id, const std::string& blob_sha256,
                                      std::int64_t now_ms) {
  return original_tasks::invalidate(c, invoice_id, blob_sha256, now_ms);
}

// The cursor read, the batch and the cursor write are single statements:
// a batch read twice after a failed write only verifies its files again.
StoreResult<std::vector<HealthDocument>> next_health_batch(db::Connection& c, std::int64_t now_ms) {
  std::string cursor;
  {
    auto stmt = c.prepare_cached("SELECT v FROM invoice_system_kv WHERE k = ?1");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(kHealthCursorKey);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (*row) cursor = stmt->optional_text_at(0).value_or("");
  }
  std::vector<HealthDocument> batch;
  {
    auto stmt = c.prepare_cached(
        "SELECT document_id, invoice_id, blob_sha256, size_bytes FROM invoice_documents WHERE document_id > ?1 "
        "ORDER BY document_id LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(cursor, kHealthBatch);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().text());
      if (!*row) break;
      batch.push_back({stmt->text_at(0), stmt->text_at(1), stmt->text_at(2), stmt->int64_at(3)});
    }
  }
  const std::string next = batch.empty() ? std::string() : batch.back().document_id;
  auto written = c.execute(
      "INSERT INTO invoice_system_kv (k, v, updated_at_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(k) DO UPDATE SET v = excluded.v, updated_at_ms = excluded.updated_at_ms",
      kHealthCursorKey, next, now_ms);
  if (!written) return std::unexpected(written.error().text());
  return batch;
}

boost::asio::awaitable<StoreResult<std::int64_t>> download_originals(std::string account_id, std::string message_id,
                                                                     std::string text) {
  auto stored = co_await remote_original::download(std::move(account_id), std::move(message_id), std::move(text),
                                                   remote_original::Timing::WhenDue);
  if (!stored) co_return std::unexpected(std::move(stored.error().error));
  co_return *stored;
}

StoreResult<void> clear_candidate_failure(db::Connection& c, const std::string& run, const std::string& account,
                                          const std::string& message) {
  auto done = c.execute(
      "DELETE FROM invoice_scan_candidate_failures WHERE run_id = ?1 AND account_id = ?2 AND message_id = ?3", run,
      account, message);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

StoreResult<void> record_candidate_failure(db::Connection& c, const std::string& run, const std::string& account,
                                           const std::string& message, std::int64_t now_ms) {
  auto done = c.execute(
      "INSERT INTO invoice_scan_candidate_failures (run_id, account_id, message_id, failure_class, created_at_ms, "
      "updated_at_ms) VALUES (?1, ?2, ?3, 'CANDIDATE_PROCESSING_FAILED', ?4, ?4) "
      "ON CONFLICT(run_id, account_id, message_id) DO UPDATE SET failure_class = excluded.failure_class, "
      "updated_at_ms = excluded.updated_at_ms",
      run, account, message, now_ms);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

StoreResult<bool> count_scan_message(db::Connection& c, const std::string& run, bool recognized, bool failed,
                                     std::int64_t now_ms) {
  auto done = c.execute(
      "UPDATE invoice_scan_runs SET processed_messages = processed_messages + 1, "
      "recognized_invoices = recognized_invoices + ?2, failed_messages = failed_messages + ?3, "
      "last_error_code = CASE WHEN ?3 THEN 'CANDIDATE_PROCESSING_FAILED' ELSE last_error_code END, updated_at_ms = ?4 "
      "WHERE run_id = ?1 AND status NOT IN ('cancelled', 'failed')",
      run, recognized ? 1 : 0, failed ? 1 : 0, now_ms);
  if (!done) return std::unexpected(done.error().text());
  return *done > 0;
}

// The library's persist of a draft: a merge into a held invoice is this
// worker's duplicate, a failure its error text.
StoreResult<PersistAnswer> persist_in_library(db::Connection& c, const PersistRequest& req) {
  persist::ExtractionRecord record;
  record.extractor = req.provider_kind;
  record.scope_id = req.scope_id;
  record.duration_ms = req.pipeline_ms;
  record.probe_cheap_score = req.first;
  record.probe_deep_score = req.second;
  auto outcome = persist::run_persist(c, req.draft, req.source, record);
  if (auto* inserted = std::get_if<persist::Inserted>(&outcome))
    return PersistAnswer{PersistInserted{std::move(inserted->invoice_id), std::move(inserted->affected_exports)}};
  if (auto* merged = std::get_if<persist::Merged>(&outcome))
    return PersistAnswer{PersistDuplicate{std::move(merged->invoice_id)}};
  if (std::holds_alternative<persist::ThreadNotReady>(outcome)) return PersistAnswer{PersistThreadNotReady{}};
  return std::unexpected(std::get<persist::Failure>(outcome).error);
}

StoreResult<void> register_document_attachment(db::Connection& c, const CandidateMessage& m,
                                               const BestAttachment& member) {
  auto done = c.execute(
      "INSERT INTO mail_attachments (account_id, message_id, thread_id, attachment_id, filename, mime_type, "
      "size_bytes, blob_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(account_id, attachment_id) DO UPDATE SET blob_sha256 = excluded.blob_sha256",
      m.account_id, m.message_id, m.thread_id, member.attachment_id, member.filename, member.mime_type,
      member.size_bytes, member.blob_sha256);
  if (!done) return std::unexpected(sql_error("register unpacked document attachment", done.error()));
  return {};
}

}  // namespace

StoreResult<std::optional<CandidateMessage>> load_message_with_connection(db::Connection& c,
                                                                          const std::string& account_id,
                                                                          const std::string& message_id) {
  auto stmt = c.prepare_cached(
      "SELECT account_id, message_id, thread_id, sender_email, subject, body_text, body_html, "
      "(imap_uid IS NOT NULL AND COALESCE(imap_body_materialized, 0) = 0 AND trim(COALESCE(body_text, '')) = '' AND "
      "trim(COALESCE(body_html, '')) = '') FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 LIMIT 1");
  if (!stmt) return std::unexpected("load invoice candidate message: " + stmt.error().text());
  stmt->bind_all(account_id, message_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("load invoice candidate message: " + row.error().text());
  if (!*row) return std::optional<CandidateMessage>{};
  CandidateMessage m{stmt->text_at(0),          stmt->text_at(1),          stmt->text_at(2),
                     stmt->optional_text_at(3), stmt->optional_text_at(4), stmt->optional_text_at(5),
                     stmt->optional_text_at(6), stmt->int64_at(7) != 0};
  return std::optional<CandidateMessage>(std::move(m));
}

std::string mail_document_id(std::string_view invoice_id, std::string_view account_id, std::string_view message_id,
                             std::string_view attachment_id) {
  return "doc:" + std::string(invoice_id) + ":" + job_queue::hex_text(account_id, false) + ":" +
         job_queue::hex_text(message_id, false) + ":" + job_queue::hex_text(attachment_id, false);
}

std::string zip_member_attachment_id(std::string_view archive_attachment_id, std::string_view member_sha256) {
  return "zip:" + job_queue::hex_text(archive_attachment_id, false) + ":" + std::string(member_sha256);
}

std::expected<JobStepDone, JobStepError> write_job_step(db::Connection& c, const WorkerStore& store,
                                                        const JobStep& step, std::string_view job_id,
                                                        const CandidateMessage& m, std::int64_t now_ms,
                                                        const std::atomic<bool>* abandoned) {
  using Kind = JobStepError::Kind;
  auto fail = [](Kind kind, std::string text) { return std::unexpected(JobStepError{kind, std::move(text)}); };
  auto tx = db::WriteScope::begin(c);
  if (!tx) return fail(Kind::Db, sql_error("begin invoice job step", tx.error()));
  JobStepDone done;
  for (const auto& task : step.tasks)
    if (auto recorded = store.record_task(c, task, now_ms); !recorded) return fail(Kind::Db, recorded.error());

  auto end = step.end;
  std::int64_t delay_ms = step.retry_delay_ms;
  std::string_view error = step.retry_error;
  auto count = step.count;
  std::optional<std::string> attach_to = step.attach_to;
  if (step.persist) {
    auto answer = store.persist(c, *step.persist);
    if (!answer) return fail(Kind::Persist, answer.error());
    if (std::holds_alternative<PersistThreadNotReady>(*answer)) {
      end = JobStep::End::Retry;
      delay_ms = kThreadNotReadyDelayMs;
      error = "thread_not_ready";
      count.reset();
      attach_to.reset();
    } else if (const auto* inserted = std::get_if<PersistInserted>(&*answer)) {
      attach_to = inserted->invoice_id;
    } else {
      attach_to = std::get<PersistDuplicate>(*answer).invoice_id;
    }
    if (count && attach_to) count->recognized = true;
    done.answer = std::move(*answer);
  }
  if (attach_to && !step.documents.empty())
    if (auto stored = store.store_documents(c, *attach_to, m, step.documents, now_ms); !stored)
      return fail(Kind::Db, stored.error());

  if (end == JobStep::End::Complete) {
    if (auto deleted = job_queue::delete_job(c, job_id); !deleted) return fail(Kind::Queue, deleted.error());
  } else if (end == JobStep::End::Retry) {
    if (auto moved = job_queue::reschedule_job(c, job_id, delay_ms, now_ms, error); !moved)
      return fail(Kind::Queue, moved.error());
  }

  if (count) {
    auto row = count->gave_up
                   ? store.record_candidate_failure(c, count->run_id, m.account_id, m.message_id, now_ms)
                   : store.clear_candidate_failure(c, count->run_id, m.account_id, m.message_id);
    if (!row) return fail(Kind::Db, row.error());
    auto counted = store.count_scan_message(c, count->run_id, count->recognized, count->gave_up, now_ms);
    if (!counted) return fail(Kind::Db, counted.error());
    // The run settles once its last job has ended (this one is gone by
    // now); a settling that fails is undone alone and left to the scan
    // loop's next idle pass.
    if (*counted) {
      auto settle = db::WriteScope::begin(c);
      if (settle) {
        auto status = historical_scan::roll_up_run_progress(c, count->run_id, now_ms);
        if (status && settle->commit()) done.run_status = std::move(*status);
      }
    }
  }

  if (abandoned && abandoned->load()) return fail(Kind::Abandoned, "abandoned");
  if (auto committed = tx->commit(); !committed) return fail(Kind::Db, sql_error("commit invoice job step", committed.error()));
  return done;
}

WorkerStore standard_worker_store() {
  WorkerStore s;
  s.load_message = load_message_with_connection;
  s.list_attachments = list_attachments;
  s.set_attachment_size = set_attachment_size;
  s.drain_outbox = drain_outbox;
  s.enqueue_repairs = job_queue::enqueue_original_repairs;
  s.store_documents = store_documents;
  s.no_remote_tasks = no_remote_tasks;
  s.record_task = record_task;
  s.register_document_attachment = register_document_attachment;
  s.clear_candidate_failure = clear_candidate_failure;
  s.record_candidate_failure = record_candidate_failure;
  s.count_scan_message = count_scan_message;
  s.rediscover_links = rediscover_links;
  s.next_health_batch = next_health_batch;
  s.invalidate_original = invalidate_original;
  s.download_originals = download_originals;
  s.persist = persist_in_library;
  return s;
}

}  // namespace pimo::invoice::worker
