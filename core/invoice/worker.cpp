#include "core/invoice/worker.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/body_fetch.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_write_scope.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/invoice/archive.h"
#include "core/invoice/documents.h"
#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/registry.h"
#include "core/invoice/job_queue_store.h"
#include "core/invoice/library.h"
#include "core/invoice/pipeline.h"
#include "core/invoice/remote_original/download.h"
#include "core/logging.h"
#include "core/mail/attachments.h"
#include "core/runtime.h"

namespace pimo::invoice::worker {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

spdlog::logger& log() { return logging::logger(kLogTarget); }

WorkerError db_error(std::string text) { return {WorkerError::Kind::Db, std::move(text)}; }
WorkerError queue_error(std::string text) { return {WorkerError::Kind::Queue, std::move(text)}; }
WorkerError persist_error(std::string text) { return {WorkerError::Kind::Persist, std::move(text)}; }

JobResult outcome(ProcessOutcome o) { return {o, {}}; }

const JobResult kMissing{ProcessOutcome::MessageMissing, {}};
constexpr std::string_view kExtracted = "extracted";
constexpr std::string_view kOriginalsCaptured = "originals_captured";

bool is_abandoned(const AbandonFlag& abandoned) { return abandoned && abandoned->load(); }

// One store operation on the context's connections.
template <class F>
auto on_store(const WorkerContext& ctx, F op) {
  return db::spawn_db_with(ctx.connections, std::move(op));
}

// A stored document read back once against its digest and its recorded
// size, which is both the verification and the content check's read: the
// format the detection sees in it.
struct StoredCheck {
  bool stored = false;
  std::optional<std::string_view> format;
};
StoredCheck check_stored(std::string_view digest, std::int64_t size_bytes) {
  auto bytes = blob_store::read_exact(blob_store::normalize_digest(digest),
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(size_bytes, 0)),
                                      kMaxDocumentBytes);
  if (!bytes) return {};
  return {true, documents::format(*bytes)};
}

// The checks made of a message's documents before their capture, each with
// the attachment row it was made for.
using StoredChecks = std::vector<std::pair<BestAttachment, StoredCheck>>;

// The job's message as first read, with (when its body is stored) its
// attachment rows and, when it has any, whether no linked file of it was
// saved or blocked (asked only when documents were captured), and the
// stored files of the documents the capture selects read back: the job's
// rows and files in one trip to the blocking pool.
struct LoadedMessage {
  std::optional<CandidateMessage> message;
  std::optional<std::vector<BestAttachment>> attachments;
  std::optional<bool> no_remote_tasks;
  StoredChecks checks;
};

StoreResult<LoadedMessage> load_rows(db::Connection& c, const WorkerStore& store, const ExtractDraftJob& job,
                                     bool with_attachments) {
  LoadedMessage out;
  auto m = store.load_message(c, job.account_id, job.message_id);
  if (!m) return std::unexpected(m.error());
  out.message = std::move(*m);
  if (!with_attachments || !out.message || out.message->needs_body_fetch) return out;
  auto listed = store.list_attachments(c, job.account_id, job.message_id);
  if (!listed) return std::unexpected(listed.error());
  out.attachments = std::move(*listed);
  if (out.attachments->empty()) return out;
  auto none = store.no_remote_tasks(c, job.account_id, job.message_id);
  if (!none) return std::unexpected(none.error());
  out.no_remote_tasks = *none;
  // A document whose size the capture repairs first is read there.
  for (auto& d : select_original_documents(*out.attachments, *out.message, true))
    if (d.blob_sha256 && d.size_bytes > 0) {
      const StoredCheck checked = check_stored(*d.blob_sha256, d.size_bytes);
      out.checks.emplace_back(std::move(d), checked);
    }
  return out;
}

asio::awaitable<StoreResult<LoadedMessage>> load(const WorkerContext& ctx, const ExtractDraftJob& job,
                                                 bool with_attachments) {
  auto op = [store = ctx.store, job, with_attachments](db::Connection& c) {
    return load_rows(c, store, job, with_attachments);
  };
  co_return co_await on_store(ctx, std::move(op));
}

// What the rows read ahead for a page may hold at most: the message bodies
// and the documents read back. The jobs past it read their own.
constexpr std::int64_t kPageReadAheadBytes = 8 << 20;

std::int64_t bytes_of(const LoadedMessage& loaded) {
  std::int64_t bytes = 0;
  if (loaded.message) {
    if (loaded.message->body_text) bytes += static_cast<std::int64_t>(loaded.message->body_text->size());
    if (loaded.message->body_html) bytes += static_cast<std::int64_t>(loaded.message->body_html->size());
  }
  for (const auto& [d, checked] : loaded.checks) bytes += d.size_bytes;
  return bytes;
}

// The rows of a handed-out page's jobs, in one trip to the blocking pool,
// each as its job's first read would find them, in hand-out order, until
// their bytes pass kPageReadAheadBytes. A job of a message that an earlier
// job of the page handles is not read ahead (it reads what that job wrote);
// none for it, for the jobs past the bound, and for all when the read
// fails (each job then reads its own).
asio::awaitable<std::vector<std::optional<LoadedMessage>>> read_ahead(const WorkerContext& ctx,
                                                                      const std::vector<PickedJob>& jobs) {
  std::vector<ExtractDraftJob> wanted;
  for (const auto& j : jobs) wanted.push_back(j.job);
  auto op = [store = ctx.store, wanted = std::move(wanted)](db::Connection& c)
      -> StoreResult<std::vector<std::optional<LoadedMessage>>> {
    std::vector<std::optional<LoadedMessage>> out(wanted.size());
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < wanted.size() && bytes < kPageReadAheadBytes; ++i) {
      const auto& job = wanted[i];
      const bool seen = std::any_of(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(i), [&](const auto& e) {
        return e.account_id == job.account_id && e.message_id == job.message_id;
      });
      if (seen) continue;
      auto loaded = load_rows(c, store, job, true);
      if (!loaded) return std::unexpected(loaded.error());
      bytes += bytes_of(*loaded);
      out[i] = std::move(*loaded);
    }
    return out;
  };
  auto read = co_await on_store(ctx, std::move(op));
  if (!read) co_return std::vector<std::optional<LoadedMessage>>(jobs.size());
  co_return std::move(*read);
}

asio::awaitable<StoreResult<std::vector<BestAttachment>>> list(const WorkerContext& ctx, const CandidateMessage& m) {
  auto op = [list = ctx.store.list_attachments, a = m.account_id, id = m.message_id](db::Connection& c) {
    return list(c, a, id);
  };
  co_return co_await on_store(ctx, std::move(op));
}

// A document task record: written at once, or gathered for the job's next
// store step.
asio::awaitable<StoreResult<void>> record_task(const WorkerContext& ctx, OriginalTask task, std::int64_t now_ms,
                                               std::vector<OriginalTask>* gathered = nullptr) {
  if (gathered) {
    gathered->push_back(std::move(task));
    co_return StoreResult<void>{};
  }
  auto op = [record = ctx.store.record_task, task = std::move(task), now_ms](db::Connection& c) {
    return record(c, task, now_ms);
  };
  co_return co_await on_store(ctx, std::move(op));
}

OriginalTask task_of(const CandidateMessage& m, std::string attachment_id, bool saved,
                     std::optional<std::string> error_class = std::nullopt) {
  return {m.account_id, m.message_id, std::move(attachment_id), saved, std::move(error_class)};
}

// The owned texts behind one pipeline input.
struct InputTexts {
  std::string mime;
  std::optional<std::string> blob_path;
  std::optional<std::string> filename;
  std::optional<std::string> domain;
  extractor::ExtractHints hints;
  extractor::MailFacts facts;
  std::optional<std::string> body_text;
  std::optional<std::string> body_html;

  // `path`: the candidate's blob file, when it exists.
  InputTexts(const CandidateMessage& m, const std::optional<BestAttachment>& candidate, std::optional<std::string> path) {
    facts.from = m.sender_email;
    facts.subject = m.subject;
    domain = sender_domain(m.sender_email);
    body_text = m.body_text;
    body_html = m.body_html;
    if (candidate) {
      mime = candidate->mime_type;
      filename = candidate->filename;
      blob_path = std::move(path);
    } else {
      mime = "text/html";
    }
  }
  extractor::ExtractInput input() const {
    extractor::ExtractInput in;
    in.mime = mime;
    in.hints = &hints;
    if (blob_path) in.blob_path = *blob_path;
    if (filename) in.filename = *filename;
    if (domain) in.sender_domain = *domain;
    in.mail = &facts;
    if (body_text) in.body_text = *body_text;
    if (body_html) in.body_html = *body_html;
    return in;
  }
};

struct PipelineRun {
  pipeline::PipelineOutcome outcome;
  std::int64_t elapsed_ms = 0;
};

// The blob file of a captured document. The capture kept the document only
// after it read its file back against the digest (or stored it), so the
// file is there: its path is formed without another trip to the blocking
// pool.
std::optional<std::string> blob_file_of(const std::optional<BestAttachment>& candidate) {
  if (!candidate || !candidate->blob_sha256) return std::nullopt;
  const auto digest = blob_store::normalize_digest(*candidate->blob_sha256);
  return blob_store::fanout_path(blob_store::default_context().root, digest).string();
}

// `candidate`: one of the documents of the capture, or none for the body.
asio::awaitable<PipelineRun> run_on(const CandidateMessage& m, const std::optional<BestAttachment>& candidate) {
  InputTexts texts(m, candidate, blob_file_of(candidate));
  auto extractors = extractor::registry::standard_registry();
  const auto start = std::chrono::steady_clock::now();
  auto input = texts.input();
  auto result = co_await pipeline::run_pipeline(input, extractors);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  co_return PipelineRun{std::move(result), elapsed.count()};
}

InvoiceSourceRef source_of(const CandidateMessage& m, const std::optional<std::string>& attachment_id) {
  if (attachment_id)
    return InvoiceSourceRef{EmailAttachmentSource{m.account_id, m.message_id, *attachment_id, m.thread_id}};
  return InvoiceSourceRef{EmailBodySource{m.account_id, m.message_id, m.thread_id}};
}

extractor::DraftSource draft_source_of(const InvoiceSourceRef& ref) {
  extractor::DraftSource out;
  if (const auto* a = std::get_if<EmailAttachmentSource>(&ref.value)) out.value = *a;
  else if (const auto* b = std::get_if<EmailBodySource>(&ref.value)) out.value = *b;
  return out;
}

// The persist request of a draft.
PersistRequest persist_request(extractor::ExtractionDraft draft, InvoiceSourceRef source, std::int64_t pipeline_ms) {
  PersistRequest req;
  req.provider_kind = draft.provider_kind;
  req.scope_id = std::string(kScope);
  req.pipeline_ms = pipeline_ms;
  req.first = 0;
  req.second = 9000;
  req.draft = std::move(draft);
  req.source = std::move(source);
  return req;
}

asio::awaitable<std::expected<void, WorkerError>> settle_retry(const WorkerContext& ctx, const PickedJob& job,
                                                               std::int64_t delay_ms, std::int64_t now_ms,
                                                               std::string error) {
  auto done = co_await ctx.queue->retry_later(job.job_id, delay_ms, now_ms, std::move(error));
  if (!done) co_return std::unexpected(queue_error(done.error()));
  co_return std::expected<void, WorkerError>{};
}

class Page;

// One job in hand: what its store steps need, the document task records
// gathered since its last step, and the page its last step waits in (none:
// every step is written at once).
struct JobRun {
  const WorkerContext& ctx;
  const PickedJob& job;
  std::int64_t now_ms;
  AbandonFlag abandoned;
  std::vector<OriginalTask> tasks;
  Page* page = nullptr;
  // The job's first read, when its page read it ahead.
  std::optional<LoadedMessage> read_ahead;
};

// The accounting of a finished job of a scan run.
std::optional<RunCount> count_of(const PickedJob& job, bool gave_up = false) {
  if (!job.job.scan_run_id) return std::nullopt;
  return RunCount{*job.job.scan_run_id, gave_up, false};
}

using StepWritten = StoreResult<std::expected<JobStepDone, JobStepError>>;
using Written = std::expected<std::optional<JobStepDone>, WorkerError>;

std::optional<std::string> run_of(const JobStep& step) {
  return step.count ? std::optional<std::string>(step.count->run_id) : std::nullopt;
}

// What a written store step means for the job, and the announcement of what
// it settled: the voids that touch earlier exports and the scan run's
// progress. None when the job was abandoned (nothing of the step is
// written).
Written settle_step(StepWritten written, const std::optional<std::string>& run_id) {
  if (!written) return std::unexpected(db_error(written.error()));
  if (!*written) {
    const auto& e = written->error();
    switch (e.kind) {
      case JobStepError::Kind::Abandoned: return Written{std::nullopt};
      case JobStepError::Kind::Queue: return std::unexpected(queue_error(e.text));
      case JobStepError::Kind::Persist: return std::unexpected(persist_error(e.text));
      case JobStepError::Kind::Db: break;
    }
    return std::unexpected(db_error(e.text));
  }
  JobStepDone done = std::move(**written);
  if (done.answer)
    if (const auto* inserted = std::get_if<PersistInserted>(&*done.answer))
      for (const auto& e : inserted->affected_exports) events::emit_exports_affected_by_void(e.export_id, e.invoice_ids);
  if (run_id && done.run_status) events::emit_invoice_scan_changed(*run_id, *done.run_status);
  return Written{std::move(done)};
}

// Runs one store step of the job, its gathered task records first, in one
// transaction, then settles it.
asio::awaitable<Written> write_step(JobRun& run, const CandidateMessage& m, JobStep step) {
  if (is_abandoned(run.abandoned)) co_return Written{std::nullopt};
  step.tasks = std::exchange(run.tasks, {});
  const bool had_tasks = !step.tasks.empty();
  const auto run_id = run_of(step);
  // Shared with the store operation rather than copied (the draft and the
  // records), which only reads it: a cancelled wait answers at once while
  // the operation may still run, so the records are copied back, not moved.
  auto shared = std::make_shared<JobStep>(std::move(step));
  auto op = [store = run.ctx.store, shared, job_id = run.job.job_id, m, now_ms = run.now_ms,
             flag = run.abandoned](db::Connection& c) -> StepWritten {
    return write_job_step(c, store, *shared, job_id, m, now_ms, flag.get());
  };
  auto written = co_await on_store(run.ctx, std::move(op));
  // The records go with the job's next step, or alone if the job ends on
  // this error.
  if ((!written || !*written) && had_tasks) run.tasks = shared->tasks;
  co_return settle_step(std::move(written), run_id);
}

// The invoice a store step's persist stored or updated, and whether it is
// new; none when the job was abandoned or its thread is not ready (the job
// is put back then).
struct StoredInvoice {
  std::string id;
  bool inserted = false;
};
std::optional<StoredInvoice> stored_invoice(const std::optional<JobStepDone>& done) {
  if (!done || !done->answer) return std::nullopt;
  if (const auto* inserted = std::get_if<PersistInserted>(&*done->answer)) return StoredInvoice{inserted->invoice_id, true};
  if (const auto* duplicate = std::get_if<PersistDuplicate>(&*done->answer))
    return StoredInvoice{duplicate->invoice_id, false};
  return std::nullopt;
}

// How the written last step of a job answers it: `fixed` for a step
// without a persist (unless the job was abandoned), else by the invoice the
// persist stored, with the reason of the "invoices.changed" event of a new
// invoice.
struct EndAnswer {
  std::optional<JobResult> fixed;
  std::string_view new_reason;
};

ProcessResult answer_of(const EndAnswer& answer, Written written) {
  if (!written) return std::unexpected(written.error());
  if (answer.fixed) return *written ? *answer.fixed : outcome(ProcessOutcome::Deferred);
  const auto invoice = stored_invoice(*written);
  if (!invoice) return outcome(ProcessOutcome::Deferred);
  events::emit_invoices_changed(std::string(kScope), invoice->id,
                                std::string(invoice->inserted ? answer.new_reason : std::string_view("originals_updated")));
  return outcome(invoice->inserted ? ProcessOutcome::Inserted : ProcessOutcome::Duplicate);
}

// The last store step of a job that waits for its page's commit.
struct JobEnd {
  CandidateMessage message;
  JobStep step;
  EndAnswer answer;
};

// Task records that no store step took (the job ended on an error): written
// alone, as far as the store lets them.
asio::awaitable<void> write_left_tasks(const WorkerContext& ctx, std::vector<OriginalTask> tasks, std::int64_t now_ms) {
  auto op = [record = ctx.store.record_task, tasks = std::move(tasks), now_ms](db::Connection& c) {
    for (const auto& t : tasks)
      if (auto done = record(c, t, now_ms); !done) return done;
    return StoreResult<void>{};
  };
  if (auto written = co_await on_store(ctx, std::move(op)); !written)
    log().warn("document task record failed error={}", written.error());
}

// The jobs of one hand-out page in the order they were handed out. A job's
// last store step waits here, and `flush` writes the waiting steps in one
// transaction, so the page takes one sync of the disk instead of one a job;
// only then are those jobs answered and their events sent. Until the
// commit a waiting job is still under its lease: a crash leaves it due
// again with nothing of it written.
class Page {
 public:
  explicit Page(const WorkerContext& ctx) : ctx_(ctx) {}

  void open(const PickedJob& job, std::int64_t now_ms) { slots_.push_back(Slot{job, now_ms, {}, {}, {}}); }
  // Whether the last store step of a job of that message waits.
  bool waits_for(const ExtractDraftJob& job) const {
    return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) {
      return s.end && !s.answer && s.job.job.account_id == job.account_id && s.job.job.message_id == job.message_id;
    });
  }
  // The last store step of the job opened last.
  void defer(JobEnd end, AbandonFlag abandoned) {
    slots_.back().end = std::move(end);
    slots_.back().abandoned = std::move(abandoned);
  }
  // The job opened last was given up before its step was written.
  void drop_end() { slots_.back().end.reset(); }
  // The answer of the job opened last, unless its step waits.
  void answer(ProcessResult result) {
    if (!slots_.back().end) slots_.back().answer = std::move(result);
  }

  asio::awaitable<void> flush() {
    struct Entry {
      JobStep step;
      std::string job_id;
      CandidateMessage message;
      std::int64_t now_ms;
      AbandonFlag abandoned;
    };
    std::vector<std::size_t> waiting;
    auto entries = std::make_shared<std::vector<Entry>>();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      auto& s = slots_[i];
      if (!s.end || s.answer) continue;
      waiting.push_back(i);
      entries->push_back(Entry{std::move(s.end->step), s.job.job_id, s.end->message, s.now_ms, s.abandoned});
    }
    if (waiting.empty()) co_return;
    // Each step in a savepoint of its own: one that fails is undone alone.
    auto op = [store = ctx_.store, entries](db::Connection& c) -> StoreResult<std::vector<StepWritten>> {
      auto tx = db::WriteScope::begin(c);
      if (!tx) return std::unexpected("begin invoice job page: " + tx.error().text());
      std::vector<StepWritten> out;
      for (const auto& e : *entries)
        out.emplace_back(write_job_step(c, store, e.step, e.job_id, e.message, e.now_ms, e.abandoned.get()));
      if (auto committed = tx->commit(); !committed)
        return std::unexpected("commit invoice job page: " + committed.error().text());
      return out;
    };
    auto written = co_await on_store(ctx_, std::move(op));
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      auto& s = slots_[waiting[k]];
      const auto& entry = (*entries)[k];
      StepWritten one = written ? (*written)[k] : StepWritten(std::unexpected(written.error()));
      s.answer = answer_of(s.end->answer, settle_step(std::move(one), run_of(entry.step)));
      if (!*s.answer && !entry.step.tasks.empty() && !is_abandoned(entry.abandoned))
        co_await write_left_tasks(ctx_, entry.step.tasks, entry.now_ms);
    }
  }

  std::vector<ProcessResult> answers() && {
    std::vector<ProcessResult> out;
    out.reserve(slots_.size());
    for (auto& s : slots_) out.push_back(s.answer ? std::move(*s.answer) : outcome(ProcessOutcome::Deferred));
    return out;
  }

 private:
  struct Slot {
    PickedJob job;
    std::int64_t now_ms = 0;
    std::optional<JobEnd> end;
    std::optional<ProcessResult> answer;
    AbandonFlag abandoned;
  };
  const WorkerContext& ctx_;
  std::vector<Slot> slots_;
};

// The job's last store step: written at once, or left to wait in its page
// (the job's answer then comes from the page's commit).
asio::awaitable<ProcessResult> finish_job(JobRun& run, const CandidateMessage& m, JobStep step, EndAnswer answer) {
  if (run.page && !is_abandoned(run.abandoned)) {
    step.tasks = std::exchange(run.tasks, {});
    run.page->defer(JobEnd{m, std::move(step), answer}, run.abandoned);
    co_return outcome(ProcessOutcome::Deferred);
  }
  auto written = co_await write_step(run, m, std::move(step));
  co_return answer_of(answer, std::move(written));
}

// A job ended without a persist: deleted (counted for its scan run) or put
// back; `o` is the answer unless the job was abandoned.
asio::awaitable<ProcessResult> end_job(JobRun& run, const CandidateMessage& m, JobResult o) {
  JobStep step;
  if (o.outcome == ProcessOutcome::Failed) {
    step.end = JobStep::End::Retry;
    step.retry_delay_ms = worker_timing().retry.count();
    step.retry_error = o.failure;
  } else {
    step.end = JobStep::End::Complete;
    step.count = count_of(run.job, o.outcome == ProcessOutcome::GaveUp);
  }
  // Named first: g++ 12 can destroy a temporary of a co_await expression twice.
  EndAnswer answer{std::move(o), {}};
  co_return co_await finish_job(run, m, std::move(step), std::move(answer));
}

// A retryable failure, or the end of the job at its third attempt.
asio::awaitable<ProcessResult> fail_or_give_up(JobRun& run, const CandidateMessage& m, std::string error) {
  // Named first: g++ 12 can destroy a temporary of a co_await expression twice.
  JobResult result = run.job.attempts >= kGiveUpAttempts ? outcome(ProcessOutcome::GaveUp)
                                                         : JobResult{ProcessOutcome::Failed, std::move(error)};
  co_return co_await end_job(run, m, std::move(result));
}

// The draft persisted with the documents attached to its invoice and the
// job deleted (counted for its scan run), in one store step; the reasons
// of the "invoices.changed" event for a new and for an updated invoice.
asio::awaitable<ProcessResult> persist_and_end(JobRun& run, const CandidateMessage& m, PersistRequest req,
                                               std::vector<BestAttachment> documents, std::string_view new_reason) {
  sort_for_display(documents);
  JobStep step;
  step.persist = std::move(req);
  step.documents = std::move(documents);
  step.end = JobStep::End::Complete;
  step.count = count_of(run.job);
  EndAnswer answer{std::nullopt, new_reason};
  co_return co_await finish_job(run, m, std::move(step), std::move(answer));
}

// Whole runs of ASCII digits in the text.
std::vector<std::string_view> digit_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    runs.push_back(text.substr(i, j - i));
    i = j;
  }
  return runs;
}

bool complete_extraction(const pipeline::PipelineOutcome& o) {
  const auto* e = std::get_if<pipeline::Extracted>(&o);
  return e && !e->draft.amount_missing && e->draft.invoice_number && !e->draft.invoice_number->empty();
}

// The text of a document for the number match of several documents.
asio::awaitable<std::optional<std::string>> document_text_of(const CandidateMessage& m, const BestAttachment& d) {
  auto texts = std::make_shared<InputTexts>(m, d, std::nullopt);
  texts->body_text.reset();
  texts->body_html.reset();
  auto read = [texts, digest = d.blob_sha256]() -> std::optional<std::string> {
    if (digest) texts->blob_path = blob_path_if_present(*digest);
    if (!texts->blob_path) return std::nullopt;
    auto in = texts->input();
    auto doc = extractor::document_text::extract_document_text(in);
    if (!doc) return std::nullopt;
    return doc->text;
  };
  co_return co_await runtime::spawn_blocking(std::move(read), runtime::OnCancel::Abandon);
}

// The parameters of the mail store's attachment download.
nlohmann::json attachment_params(const CandidateMessage& m, const std::string& attachment_id) {
  nlohmann::json params = nlohmann::json::object();
  params["accountId"] = m.account_id;
  params["messageId"] = m.message_id;
  params["attachmentId"] = attachment_id;
  return params;
}

}  // namespace

std::string_view outcome_name(ProcessOutcome o) {
  switch (o) {
    case ProcessOutcome::Idle: return "IDLE";
    case ProcessOutcome::MessageMissing: return "MESSAGE_MISSING";
    case ProcessOutcome::NotInvoice: return "NOT_INVOICE";
    case ProcessOutcome::Inserted: return "INSERTED";
    case ProcessOutcome::Duplicate: return "DUPLICATE";
    case ProcessOutcome::Deferred: return "DEFERRED";
    case ProcessOutcome::Failed: return "FAILED";
    case ProcessOutcome::GaveUp: return "GAVE_UP";
  }
  return "IDLE";
}

std::string_view WorkerError::name() const {
  switch (kind) {
    case Kind::Db: return "DB";
    case Kind::Queue: return "QUEUE";
    case Kind::Persist: return "PERSIST";
  }
  return "DB";
}

const std::shared_ptr<runtime::AsyncSemaphore>& process_gate() {
  static const auto* gate = new std::shared_ptr<runtime::AsyncSemaphore>(runtime::AsyncSemaphore::create(1));
  return *gate;
}

WorkerContext standard_context() {
  return {store_job_queue(), standard_worker_store(), [] { return db::conn(); }};
}

std::optional<std::string> blob_path_if_present(std::string_view sha256) {
  auto path = blob_store::path_for(blob_store::normalize_digest(sha256));
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path->string();
}

// ---- Storing ---------------------------------------------------------------

namespace {

asio::awaitable<ProcessResult> persist_document_only(JobRun& run, const CandidateMessage& m,
                                                     std::vector<BestAttachment> documents, std::int64_t pipeline_ms) {
  sort_for_display(documents);
  const auto& primary = documents.front();
  auto source = source_of(m, primary.attachment_id);
  auto draft = document_only_draft(m, primary, draft_source_of(source));
  auto req = persist_request(std::move(draft), std::move(source), pipeline_ms);
  co_return co_await persist_and_end(run, m, std::move(req), std::move(documents), kOriginalsCaptured);
}

asio::awaitable<ProcessResult> process_multiple_documents(JobRun& run, const CandidateMessage& m,
                                                          const std::vector<BestAttachment>& documents) {
  // Its steps are written one after another, each answering the next: the
  // steps waiting in the page go first, as they came first.
  if (run.page) {
    co_await run.page->flush();
    run.page = nullptr;
  }
  struct Pair {
    BestAttachment document;
    pipeline::PipelineOutcome result;
  };
  std::vector<Pair> pairs;
  for (const auto& d : documents) {
    auto result = co_await run_on(m, d);
    pairs.push_back({d, std::move(result.outcome)});
  }
  std::stable_partition(pairs.begin(), pairs.end(), [](const Pair& p) { return complete_extraction(p.result); });

  std::vector<std::pair<std::string, std::string>> stored;  // (invoice id, number)
  bool any_inserted = false;
  bool any_stored = false;
  for (auto& pair : pairs) {
    const BestAttachment& d = pair.document;
    auto& result = pair.result;
    if (!complete_extraction(result) && !stored.empty() && d.blob_sha256) {
      if (auto text = co_await document_text_of(m, d)) {
        auto runs = digit_runs(*text);
        const std::string* match = nullptr;
        int matches = 0;
        for (const auto& listed : stored) {
          const auto& number = listed.second;
          if (number.size() < 8 || number.size() > 20) continue;
          if (std::find(runs.begin(), runs.end(), std::string_view(number)) != runs.end()) {
            ++matches;
            match = &listed.first;
          }
        }
        if (matches == 1) {
          JobStep attach;
          attach.attach_to = *match;
          attach.documents.push_back(d);
          auto attached = co_await write_step(run, m, std::move(attach));
          if (!attached) co_return std::unexpected(attached.error());
          if (!*attached) co_return outcome(ProcessOutcome::Deferred);
          events::emit_invoices_changed(std::string(kScope), *match, "originals_updated");
          any_stored = true;
          continue;
        }
      }
    }
    std::optional<extractor::ExtractionDraft> draft;
    auto source = source_of(m, d.attachment_id);
    if (auto* e = std::get_if<pipeline::Extracted>(&result)) {
      draft = std::move(e->draft);
      if (!draft->blob_sha256) draft->blob_sha256 = d.blob_sha256;
    } else if (message_mentions_invoice(m)) {
      draft = document_only_draft(m, d, draft_source_of(source));
    } else {
      continue;
    }
    const auto number = draft->invoice_number;
    const bool number_listed = number && !draft->amount_missing;
    // The draft and its document in one store step; a thread that is not
    // ready puts the job back at once.
    JobStep step;
    step.persist = persist_request(std::move(*draft), std::move(source), 0);
    step.documents.push_back(d);
    auto written = co_await write_step(run, m, std::move(step));
    if (!written) co_return std::unexpected(written.error());
    const auto invoice = stored_invoice(*written);
    if (!invoice) co_return outcome(ProcessOutcome::Deferred);
    const std::string& invoice_id = invoice->id;
    any_inserted = any_inserted || invoice->inserted;
    any_stored = true;
    if (number_listed && std::none_of(stored.begin(), stored.end(), [&](const auto& s) { return s.first == invoice_id; }))
      stored.emplace_back(invoice_id, *number);
    events::emit_invoices_changed(std::string(kScope), invoice_id, "originals_updated");
  }
  JobStep end;
  end.end = JobStep::End::Complete;
  end.count = count_of(run.job);
  if (end.count) end.count->recognized = any_stored;
  auto ended = co_await write_step(run, m, std::move(end));
  if (!ended) co_return std::unexpected(ended.error());
  if (!*ended) co_return outcome(ProcessOutcome::Deferred);
  if (!any_stored) co_return outcome(ProcessOutcome::NotInvoice);
  co_return outcome(any_inserted ? ProcessOutcome::Inserted : ProcessOutcome::Duplicate);
}

}  // namespace

// ---- Capture ---------------------------------------------------------------

namespace {

// `checks`: the stored files already read back, used for the same rows.
asio::awaitable<std::expected<std::vector<BestAttachment>, std::string>> capture_originals(
    const WorkerContext& ctx, const CandidateMessage& m, bool fallback, AbandonFlag abandoned,
    std::optional<std::vector<BestAttachment>> listed, std::vector<OriginalTask>* tasks, const StoredChecks& checks) {
  if (!listed) {
    auto rows = co_await list(ctx, m);
    if (!rows) co_return std::unexpected(rows.error());
    listed = std::move(*rows);
  }
  auto selected = select_original_documents(*listed, m, fallback);
  const auto clock_start = std::chrono::steady_clock::now();
  int fetches = 0;
  std::vector<BestAttachment> kept;
  for (auto d : selected) {
    if (is_abandoned(abandoned)) break;
    const auto now_ms = environment::now_millis();
    // Size repair: a zero size with a stored file of a plausible length.
    if (d.size_bytes == 0 && d.blob_sha256) {
      auto length_of = [digest = *d.blob_sha256]() -> std::int64_t {
        auto path = blob_path_if_present(digest);
        if (!path) return 0;
        std::error_code ec;
        auto length = std::filesystem::file_size(*path, ec);
        return ec || length > static_cast<std::uintmax_t>(kMaxDocumentBytes) ? 0 : static_cast<std::int64_t>(length);
      };
      const auto length = co_await runtime::spawn_blocking(std::move(length_of), runtime::OnCancel::Abandon);
      if (length >= 1) {
        d.size_bytes = length;
        auto op = [set = ctx.store.set_attachment_size, a = m.account_id, id = d.attachment_id,
                   size = d.size_bytes](db::Connection& c) { return set(c, a, id, size); };
        auto repaired = co_await on_store(ctx, std::move(op));
        if (!repaired) log().warn("attachment size repair failed error={}", repaired.error());
      }
    }
    // Stored bytes: read back once (with the message's rows, or here).
    auto read_back = [](std::string digest, std::int64_t size_bytes) {
      return [digest = std::move(digest), size_bytes] { return check_stored(digest, size_bytes); };
    };
    StoredCheck checked;
    if (d.blob_sha256) {
      const auto made = std::find_if(checks.begin(), checks.end(), [&](const auto& c) { return c.first == d; });
      if (made != checks.end()) {
        checked = made->second;
      } else {
        auto check = read_back(*d.blob_sha256, d.size_bytes);
        checked = co_await runtime::spawn_blocking(std::move(check), runtime::OnCancel::Abandon);
      }
    }
    const bool stored = checked.stored;
    if (!stored) {
      if (is_abandoned(abandoned)) break;
      if (auto pending = co_await record_task(ctx, task_of(m, d.attachment_id, false), now_ms, tasks); !pending)
        log().warn("document task record failed error={}", pending.error());
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clock_start);
      if (fetches > 7 || elapsed.count() > 59 || original_fetch_is_paused(m.account_id, m.message_id, now_ms)) continue;
      auto root = blob_store::default_context().root;
      if (auto space = documents::reserve_space(root, static_cast<std::uint64_t>(std::max<std::int64_t>(d.size_bytes, 0)));
          !space) {
        (void)co_await record_task(ctx, task_of(m, d.attachment_id, false, "DISK_SPACE_LOW"), now_ms, tasks);
        continue;
      }
      ++fetches;
      const auto limit = std::chrono::seconds(std::min<std::int64_t>(45, 60 - std::min<std::int64_t>(elapsed.count(), 59)));
      auto params = attachment_params(m, d.attachment_id);
      asio::steady_timer timer(co_await asio::this_coro::executor, limit);
      auto fetch = mail::attachments::get_attachment(std::move(params));
      auto raced = co_await (std::move(fetch) || timer.async_wait(asio::use_awaitable));
      const bool fetched = raced.index() == 0 && std::get<0>(raced).has_value();
      if (!fetched) {
        pause_original_fetch(m.account_id, m.message_id, environment::now_millis());
        if (is_abandoned(abandoned)) break;
        (void)co_await record_task(ctx, task_of(m, d.attachment_id, false, "DOWNLOAD_UNAVAILABLE"), now_ms, tasks);
        continue;
      }
      clear_original_fetch_backoff(m.account_id, m.message_id);
      auto again = co_await list(ctx, m);
      if (!again) continue;
      auto row = std::find_if(again->begin(), again->end(),
                              [&](const BestAttachment& a) { return a.attachment_id == d.attachment_id; });
      if (row == again->end() || !row->blob_sha256) continue;
      d = *row;
    }
    // Content check: a document the format detection recognises (a fetched
    // document is read here for the first time).
    const auto digest = blob_store::normalize_digest(*d.blob_sha256);
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(d.size_bytes, 0));
    if (!stored) {
      auto check = read_back(*d.blob_sha256, d.size_bytes);
      checked = co_await runtime::spawn_blocking(std::move(check), runtime::OnCancel::Abandon);
    }
    const auto format = checked.format;
    if (is_abandoned(abandoned)) break;
    if (d.document_format() == std::optional<std::string_view>("zip")) {
      // The archive's supported members take its place, each stored by its
      // digest (a member's name never becomes a path) and registered as an
      // attachment row of the message.
      auto unpack = [digest, size]() -> std::expected<std::vector<documents::UnpackedDocument>, std::string> {
        auto bytes = blob_store::read_exact(digest, size, kMaxDocumentBytes);
        if (!bytes) return std::unexpected(bytes.error());
        return documents::unpack_zip(*bytes);
      };
      auto members = co_await runtime::spawn_blocking(std::move(unpack), runtime::OnCancel::Abandon);
      if (is_abandoned(abandoned)) break;
      if (!members) {
        (void)co_await record_task(ctx, task_of(m, d.attachment_id, false, "INVALID_ORIGINAL"), now_ms, tasks);
        continue;
      }
      bool all_kept = true;
      for (auto& member : *members) {
        if (is_abandoned(abandoned)) break;
        const auto root = blob_store::default_context().root;
        if (auto space = documents::reserve_space(root, member.bytes.size()); !space) {
          (void)co_await record_task(ctx, task_of(m, d.attachment_id, false, "DISK_SPACE_LOW"), now_ms, tasks);
          all_kept = false;
          continue;
        }
        const auto length = static_cast<std::int64_t>(member.bytes.size());
        const std::string mime(documents::mime(member.format, member.bytes));
        auto put = [bytes = std::move(member.bytes)]() { return blob_store::store(bytes); };
        auto stored_member = co_await runtime::spawn_blocking(std::move(put), runtime::OnCancel::Abandon);
        if (is_abandoned(abandoned)) break;
        if (!stored_member) {
          log().warn("unpacked document store failed error={}", stored_member.error());
          all_kept = false;
          continue;
        }
        BestAttachment row{zip_member_attachment_id(d.attachment_id, *stored_member), member.name,
                           mime, *stored_member,
                           length};
        auto op = [reg = ctx.store.register_document_attachment, m, row](db::Connection& c) { return reg(c, m, row); };
        auto registered = co_await on_store(ctx, std::move(op));
        if (!registered) {
          log().warn("unpacked document registration failed error={}", registered.error());
          all_kept = false;
          continue;
        }
        kept.push_back(std::move(row));
      }
      if (is_abandoned(abandoned)) break;
      if (all_kept) (void)co_await record_task(ctx, task_of(m, d.attachment_id, true), now_ms, tasks);
      continue;
    }
    if (!format) {
      (void)co_await record_task(ctx, task_of(m, d.attachment_id, false, "INVALID_ORIGINAL"), now_ms, tasks);
      continue;
    }
    (void)co_await record_task(ctx, task_of(m, d.attachment_id, true), now_ms, tasks);
    kept.push_back(std::move(d));
  }
  co_return kept;
}

}  // namespace

asio::awaitable<std::expected<std::vector<BestAttachment>, std::string>> capture_message_originals(
    const WorkerContext& ctx, const CandidateMessage& m, bool fallback, AbandonFlag abandoned,
    std::optional<std::vector<BestAttachment>> listed, std::vector<OriginalTask>* tasks) {
  const StoredChecks none;
  co_return co_await capture_originals(ctx, m, fallback, std::move(abandoned), std::move(listed), tasks, none);
}

// ---- One job ---------------------------------------------------------------

namespace {

asio::awaitable<ProcessResult> handle_job(JobRun& run) {
  const auto& ctx = run.ctx;
  const auto& job = run.job;
  const auto& abandoned = run.abandoned;
  // 1. The message, with its attachment rows when its body is stored.
  std::optional<LoadedMessage> loaded = std::move(run.read_ahead);
  if (!loaded) {
    auto read = co_await load(ctx, job.job, true);
    if (!read) co_return std::unexpected(db_error(read.error()));
    loaded = std::move(*read);
  }
  if (!loaded->message) {
    const CandidateMessage gone{job.job.account_id, job.job.message_id, {}, {}, {}, {}, {}, false};
    co_return co_await end_job(run, gone, kMissing);
  }
  CandidateMessage m = std::move(*loaded->message);
  auto listed = std::move(loaded->attachments);
  auto checks = std::move(loaded->checks);
  auto no_remote_tasks = loaded->no_remote_tasks;

  // 2. The body, when the store has none yet.
  bool body_failed = false;
  if (m.needs_body_fetch) {
    auto fetched = co_await mail::fetch_and_cache_full_body_scheduled(m.account_id, m.message_id, false);
    if (is_abandoned(abandoned)) co_return outcome(ProcessOutcome::Deferred);
    if (fetched && *fetched) {
      run.tasks.push_back(task_of(m, "@body", true));
      auto again = co_await load(ctx, job.job, true);
      if (!again) co_return std::unexpected(db_error(again.error()));
      if (!again->message) co_return co_await end_job(run, m, kMissing);
      m = std::move(*again->message);
      listed = std::move(again->attachments);
      checks = std::move(again->checks);
      no_remote_tasks = again->no_remote_tasks;
    } else {
      body_failed = true;
      run.tasks.push_back(task_of(m, "@body", false, "BODY_UNAVAILABLE"));
      log().warn("invoice display body unavailable; trying authoritative attachments error_class=BODY_MATERIALIZATION");
    }
  }

  // 4. The documents (3, the extractor list, is made per pipeline run).
  auto captured = co_await capture_originals(ctx, m, true, abandoned, std::move(listed), &run.tasks, checks);
  std::vector<BestAttachment> documents = captured ? std::move(*captured) : std::vector<BestAttachment>{};
  if (is_abandoned(abandoned)) co_return outcome(ProcessOutcome::Deferred);
  // 5. Links to the invoice's own files on an issuer platform: downloaded
  // when nothing was captured, or when no earlier download of the message
  // was saved or blocked; the documents are captured again afterwards.
  bool try_download = !captured || documents.empty();
  if (!try_download && !no_remote_tasks) {
    // Not read with the message (its body was not stored then).
    auto op = [none = ctx.store.no_remote_tasks, a = m.account_id, id = m.message_id](db::Connection& c) {
      return none(c, a, id);
    };
    auto none = co_await on_store(ctx, std::move(op));
    if (!none) co_return std::unexpected(db_error(none.error()));
    no_remote_tasks = *none;
  }
  if (!try_download) try_download = *no_remote_tasks;
  if (try_download) {
    auto text = remote_original::download_text(m.body_html, m.body_text);
    if (!text.empty()) {
      if (is_abandoned(abandoned)) co_return outcome(ProcessOutcome::Deferred);
      auto downloaded = co_await ctx.store.download_originals(m.account_id, m.message_id, std::move(text));
      if (is_abandoned(abandoned)) co_return outcome(ProcessOutcome::Deferred);
      if (!downloaded) log().info("invoice original download failed error={}", downloaded.error());
      if (!downloaded || *downloaded > 0) {
        auto again = co_await capture_message_originals(ctx, m, true, abandoned, std::nullopt, &run.tasks);
        if (is_abandoned(abandoned)) co_return outcome(ProcessOutcome::Deferred);
        if (again) documents = std::move(*again);
        else if (downloaded) documents.clear();
      }
    }
  }

  // 6. Neither a body nor a document.
  if (body_failed && documents.empty()) {
    std::string error = "mail_body_materialization";
    co_return co_await fail_or_give_up(run, m, std::move(error));
  }

  // 9. Several documents.
  if (documents.size() >= 2) co_return co_await process_multiple_documents(run, m, documents);

  // 7-8. One document or the body.
  auto candidate = pick_best_attachment(documents);
  auto result = co_await run_on(m, candidate);
  if (is_abandoned(abandoned)) co_return outcome(ProcessOutcome::Deferred);

  // 10. By outcome.
  if (std::holds_alternative<pipeline::NoMatch>(result.outcome)) {
    if (should_preserve_document_only(m, documents.size()))
      co_return co_await persist_document_only(run, m, documents, result.elapsed_ms);
    if (job.job.scan_run_id && documents.empty() && high_confidence_unresolved_candidate(m)) {
      log().warn("high-confidence invoice candidate has no captured original error_class=UNRESOLVED_INVOICE_CANDIDATE");
      const JobResult gave_up = outcome(ProcessOutcome::GaveUp);
      co_return co_await end_job(run, m, gave_up);
    }
    const JobResult not_invoice = outcome(ProcessOutcome::NotInvoice);
    co_return co_await end_job(run, m, not_invoice);
  }
  if (const auto* failed = std::get_if<pipeline::Failed>(&result.outcome)) {
    if (should_preserve_document_only(m, documents.size())) {
      log().info("field extraction failed; retaining original documents for review extractor={} error_class=EXTRACTION",
                 failed->extractor);
      co_return co_await persist_document_only(run, m, documents, result.elapsed_ms);
    }
    std::string error = failed->error;
    co_return co_await fail_or_give_up(run, m, std::move(error));
  }

  // 11. An extraction.
  auto draft = std::move(std::get<pipeline::Extracted>(result.outcome).draft);
  if (!draft.blob_sha256 && candidate) draft.blob_sha256 = candidate->blob_sha256;
  auto source = source_of(m, candidate ? std::optional<std::string>(candidate->attachment_id) : std::nullopt);
  auto req = persist_request(std::move(draft), std::move(source), result.elapsed_ms);
  co_return co_await persist_and_end(run, m, std::move(req), std::move(documents), kExtracted);
}

asio::awaitable<ProcessResult> handle_picked_in(const WorkerContext& ctx, PickedJob job, std::int64_t now_ms,
                                                AbandonFlag abandoned, Page* page,
                                                std::optional<LoadedMessage> read_ahead = std::nullopt) {
  JobRun run{ctx, job, now_ms, std::move(abandoned), {}, page, std::move(read_ahead)};
  auto result = co_await handle_job(run);
  if (!result && !run.tasks.empty() && !is_abandoned(run.abandoned))
    co_await write_left_tasks(ctx, std::move(run.tasks), now_ms);
  co_return result;
}

asio::awaitable<ProcessResult> handle_within_budget_in(const WorkerContext& ctx, PickedJob job, std::int64_t now_ms,
                                                       Page* page,
                                                       std::optional<LoadedMessage> read_ahead = std::nullopt) {
  // The budget: an abandoned job writes nothing more.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  asio::steady_timer budget(co_await asio::this_coro::executor, worker_timing().budget);
  auto work = handle_picked_in(ctx, job, now_ms, abandoned, page, std::move(read_ahead));
  auto flag_on_timeout = [&budget, abandoned]() -> asio::awaitable<void> {
    co_await budget.async_wait(asio::use_awaitable);
    *abandoned = true;
  };
  auto raced = co_await (std::move(work) || flag_on_timeout());
  if (raced.index() == 1) {
    if (page) page->drop_end();
    auto settled = co_await settle_retry(ctx, job, worker_timing().retry.count(), now_ms, "PROCESS_BUDGET");
    if (!settled) co_return std::unexpected(settled.error());
    co_return outcome(ProcessOutcome::Deferred);
  }
  co_return std::move(std::get<0>(raced));
}

}  // namespace

asio::awaitable<ProcessResult> handle_picked(const WorkerContext& ctx, PickedJob job, std::int64_t now_ms,
                                             AbandonFlag abandoned) {
  co_return co_await handle_picked_in(ctx, std::move(job), now_ms, std::move(abandoned), nullptr);
}

// ---- The loop's steps -----------------------------------------------------

asio::awaitable<ProcessResult> handle_within_budget(const WorkerContext& ctx, PickedJob job, std::int64_t now_ms) {
  co_return co_await handle_within_budget_in(ctx, std::move(job), now_ms, nullptr);
}

asio::awaitable<ProcessResult> process_next_job(const WorkerContext& ctx, std::int64_t now_ms) {
  auto permit = co_await process_gate()->acquire();
  auto picked = co_await ctx.queue->pick_next();
  if (!picked) co_return std::unexpected(queue_error(picked.error()));
  if (!*picked) co_return outcome(ProcessOutcome::Idle);
  PickedJob job = std::move(**picked);

  // The scan-run accounting of the job went with the store step that ended
  // it (a job deferred for its budget is not counted).
  co_return co_await handle_within_budget(ctx, job, now_ms);
}

asio::awaitable<std::vector<ProcessResult>> process_next_page(const WorkerContext& ctx, std::int64_t now_ms,
                                                              int max_jobs) {
  auto permit = co_await process_gate()->acquire();
  Page page(ctx);
  auto handed = co_await ctx.queue->pick_page(max_jobs);
  if (!handed) {
    page.open(PickedJob{}, now_ms);
    page.answer(std::unexpected(queue_error(handed.error())));
    co_return std::move(page).answers();
  }
  const auto opened = std::chrono::steady_clock::now();
  auto& jobs = handed->jobs;
  auto rows = co_await read_ahead(ctx, jobs);
  std::size_t n = 0;
  bool failed = false;
  for (; n < jobs.size() && !failed; ++n) {
    if (n > 0 && std::chrono::steady_clock::now() - opened >= kPageTime) break;
    const PickedJob& job = jobs[n];
    // Another job of a message whose step waits: that step is written
    // first, so this job reads what it wrote, as one at a time.
    if (page.waits_for(job.job)) co_await page.flush();
    const std::int64_t job_now = n == 0 ? now_ms : environment::now_millis();
    page.open(job, job_now);
    std::optional<LoadedMessage> ahead = std::move(rows[n]);
    auto answer = co_await handle_within_budget_in(ctx, job, job_now, &page, std::move(ahead));
    failed = !answer;
    page.answer(std::move(answer));
  }
  if (n < jobs.size()) {
    // The page ended early: the jobs it did not begin go back as they were.
    std::vector<std::string> left;
    for (; n < jobs.size(); ++n) left.push_back(jobs[n].job_id);
    if (auto released = co_await ctx.queue->release(std::move(left)); !released)
      log().warn("invoice jobs not released; they are due again when their lease ends error={}", released.error());
  } else if (handed->error) {
    // The job whose payload does not decode keeps its lease.
    page.open(PickedJob{}, now_ms);
    page.answer(std::unexpected(queue_error(*handed->error)));
  }
  co_await page.flush();
  co_return std::move(page).answers();
}

asio::awaitable<std::expected<std::int64_t, WorkerError>> scan_recent_and_enqueue(const WorkerContext& ctx,
                                                                                 std::int64_t now_ms) {
  auto repair = [enqueue = ctx.store.enqueue_repairs, now_ms](db::Connection& c) { return enqueue(c, now_ms); };
  auto repaired = co_await on_store(ctx, std::move(repair));
  if (!repaired) co_return std::unexpected(db_error(repaired.error()));
  std::int64_t inserted = 0;
  for (;;) {
    auto one_pass = [drain = ctx.store.drain_outbox, now_ms](db::Connection& c) {
      return drain(c, now_ms, job_queue::kDrainBatch);
    };
    auto pass = co_await on_store(ctx, std::move(one_pass));
    if (!pass) co_return std::unexpected(db_error(pass.error()));
    inserted += pass->inserted;
    if (!pass->more) break;
  }
  co_return inserted;
}

asio::awaitable<MaintenanceReport> run_document_maintenance(const WorkerContext& ctx, std::int64_t now_ms) {
  MaintenanceReport report;
  auto rediscover = [op = ctx.store.rediscover_links, now_ms](db::Connection& c) { return op(c, now_ms); };
  auto opened = co_await on_store(ctx, std::move(rediscover));
  if (!opened) {
    report.error = opened.error();
    co_return report;
  }
  report.links_opened = *opened;
  auto next_batch = [op = ctx.store.next_health_batch, now_ms](db::Connection& c) { return op(c, now_ms); };
  auto batch = co_await on_store(ctx, std::move(next_batch));
  if (!batch) {
    report.error = batch.error();
    co_return report;
  }
  if (batch->empty()) co_return report;
  report.documents_checked = static_cast<int>(batch->size());
  // Each file opened with its recorded size and read back against its
  // digest; the documents that fail.
  auto verify = [documents = *batch]() {
    std::vector<HealthDocument> failed;
    for (const auto& d : documents) {
      const auto digest = blob_store::normalize_digest(d.blob_sha256);
      const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(d.size_bytes, 0));
      auto file = blob_store::open_referenced_blob(digest, size, kMaxDocumentBytes);
      if (!file || !blob_store::verify_referenced_blob(std::move(*file), digest, size)) failed.push_back(d);
    }
    return failed;
  };
  std::vector<HealthDocument> failed;
  try {
    failed = co_await runtime::spawn_blocking(std::move(verify), runtime::OnCancel::Abandon);
  } catch (const std::exception&) {
    report.error = "original health task failed";
    co_return report;
  }
  for (const auto& d : failed) {
    auto invalidate = [op = ctx.store.invalidate_original, d, now_ms](db::Connection& c) {
      return op(c, d.invoice_id, d.blob_sha256, now_ms);
    };
    auto done = co_await on_store(ctx, std::move(invalidate));
    if (!done) {
      report.error = done.error();
      co_return report;
    }
    ++report.invalidated;
  }
  co_return report;
}

namespace {

// The library's kept original state of a store from before it was kept:
// filled in steps of a few thousand rows, each its own store operation,
// with the progress in the log. A failure is logged and the next start
// goes on where this one stopped.
asio::awaitable<void> fill_kept_original_state(const WorkerContext& ctx) {
  constexpr std::int64_t kStep = 2'000;
  library::KeptStateFill step;
  std::int64_t blobs = 0, invoices = 0;
  do {
    auto fill = [after = step.after_rowid](db::Connection& c) { return library::fill_kept_state(c, kStep, after); };
    auto done = co_await on_store(ctx, std::move(fill));
    if (!done) {
      log().warn("kept original state fill stopped error={}", done.error());
      co_return;
    }
    step = *done;
    blobs += step.blobs;
    invoices += step.invoices;
    if (step.blobs > 0 || step.invoices > 0)
      log().info("kept original state filled blobs={} invoices={} more={}", blobs, invoices, step.more);
  } while (step.more);
}

}  // namespace

asio::awaitable<void> run_worker_loop_until_cancelled(runtime::CancellationToken token, WorkerContext ctx) {
  auto next_tick = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> last_maintenance;
  co_await fill_kept_original_state(ctx);
  for (;;) {
    // A tick, or jobs added in between: those are taken at once, and the
    // tick keeps its time.
    auto woke = co_await runtime::wait_for_wake(job_queue::jobs_added(), token, next_tick);
    if (woke == runtime::WakeResult::Cancelled) co_return;
    if (woke == runtime::WakeResult::Deadline) {
      next_tick = std::chrono::steady_clock::now() + worker_timing().tick;
      // The archive folders first: documents not yet mirrored (those of the
      // last tick's new invoices among them); an error is dropped and the
      // documents are tried again at a later tick.
      if (auto archived = co_await archive::run_pass(environment::now_millis()); !archived) {
        log().debug("archive pass failed; a later tick tries again error={}", archived.error());
      }
      // The document maintenance, at most once per maintenance period; its
      // errors are dropped and the walk goes on at a later pass.
      if (const auto started = std::chrono::steady_clock::now();
          !last_maintenance || started - *last_maintenance >= kMaintenancePeriod) {
        auto report = co_await run_document_maintenance(ctx, environment::now_millis());
        if (report.error) log().debug("document maintenance ended early error={}", *report.error);
        last_maintenance = std::chrono::steady_clock::now();
      }
      auto enqueued = co_await scan_recent_and_enqueue(ctx, environment::now_millis());
      if (!enqueued) {
        log().warn("scan_recent_and_enqueue failed; will retry next tick error_class={}", enqueued.error().name());
      } else if (*enqueued > 0) {
        log().info("scanner enqueued candidate invoice jobs enqueued={}", *enqueued);
      }
    }
    for (bool failed = false; !failed;) {
      auto page = co_await process_next_page(ctx, environment::now_millis());
      if (page.empty()) break;
      for (const auto& processed : page) {
        if (!processed) {
          log().warn("process_one_job failed; next tick will retry whatever is still due error_class={}",
                     processed.error().name());
          failed = true;
        } else {
          log().debug("processed one invoice job outcome={}", outcome_name(processed->outcome));
        }
      }
    }
  }
}

}  // namespace pimo::invoice::worker
