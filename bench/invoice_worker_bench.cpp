// The invoice worker: 1,000 stored messages each with one VAT XML
// attachment, and 1,000 with a ride receipt in the body, already in the
// store and the blob store and queued as jobs, processed by
// `process_next_job` until it answers "IDLE".
//
// Floor, same run and file, on a second copy of each set (other invoice
// numbers, so that it inserts as well), queued the same way: for each job
// the work that any implementation has to do, on one connection with
// prepared statements and without a hop to another thread, all the set's
// rows written in one transaction: the hand-out of the jobs under their
// lease (a page of them in one statement, as ours), the reads (the message row, its attachment rows and, for
// a message with a document, its linked-file tasks; the blob read back and
// hashed once), `run_pipeline` on the same input, then the document's task
// record, the library's `run_persist` of the draft, the document rows of
// the invoice and the job's delete. Ours is the worker loop's own step,
// `process_next_page`, until nothing is due, with the store's synchronous
// setting as shipped. Each set runs kRounds rounds, each a fresh copy for
// the floor and then one for ours (so ours meets the larger library); the
// figures are the rounds' medians. Target: ours at most 1.3 times the
// floor's time for the 2,000 jobs. Printed: both per job and in messages per
// second, and the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_write_scope.h"
#include "core/environment.h"
#include "core/invoice/extractor/registry.h"
#include "core/invoice/job_queue_store.h"
#include "core/invoice/original_tasks.h"
#include "core/invoice/persist.h"
#include "core/invoice/pipeline.h"
#include "core/invoice/segmenter.h"
#include "core/invoice/worker.h"
#include "core/runtime.h"
#include "bench_stats.h"
#include "invoice_bench_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace inv = pimo::invoice;
namespace worker = pimo::invoice::worker;
using namespace pimo;

constexpr int kMessages = 1'000;
constexpr int kRounds = 3;
constexpr std::string_view kAccount = "acc";

std::string receipt_body(int n) {
  char order[19];
  std::snprintf(order, sizeof order, "1%017d", n);
  return std::string("订单号 ") + order + " 行程 合计 ¥" + std::to_string(10 + n % 90) + ".50";
}

enum class Kind { Xml, Receipt };

pimo::bench::BenchDatabase& setup() {
  static pimo::bench::BenchDatabase s("pimo-invoice-worker-bench");
  return s;
}

// `count` messages named prefix + n, each with its thread row, and for the
// XML set its attachment row and blob. Their outbox rows stay.
void seed(Kind kind, const std::string& prefix, int first, int count) {
  auto conn = db::conn();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = conn->get();
  // The blob store writes through connections of its own.
  std::vector<std::string> digests;
  if (kind == Kind::Xml)
    for (int n = first; n < first + count; ++n) {
      auto digest = blob_store::store(pimo::bench::vat_xml(n));
      if (!digest) throw std::runtime_error(digest.error());
      digests.push_back(*digest);
    }
  auto tx = c.begin(db::TxKind::Immediate);
  for (int n = first; n < first + count; ++n) {
    const std::string id = prefix + std::to_string(n);
    const std::string thread = "t-" + id;
    const bool xml = kind == Kind::Xml;
    auto r = c.execute(
        "INSERT INTO mail_messages (account_id, message_id, thread_id, sender_email, subject, body_text, "
        "updated_at_ms) VALUES (?1, ?2, ?3, 'billing@example.com', ?4, ?5, 1)",
        kAccount, id, thread, xml ? "您的电子发票" : "滴滴出行 receipt 行程单",
        xml ? std::string("附件为发票") : receipt_body(n));
    if (r) r = c.execute("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES (?1, 'INBOX', ?2, ?3)",
                         kAccount, thread, id);
    if (!r) throw std::runtime_error(r.error().text());
    if (xml) {
      const auto bytes = pimo::bench::vat_xml(n);
      r = c.execute(
          "INSERT INTO mail_attachments (account_id, message_id, thread_id, attachment_id, filename, mime_type, "
          "size_bytes, blob_sha256) VALUES (?1, ?2, ?3, ?4, 'invoice.xml', 'application/xml', ?5, ?6)",
          kAccount, id, thread, "att-" + id, static_cast<std::int64_t>(bytes.size()), digests[n - first]);
      if (!r) throw std::runtime_error(r.error().text());
    }
  }
  if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
}

// The outbox into the queue, as the worker's tick moves it.
void drain_outbox() {
  auto conn = db::conn();
  if (!conn) throw std::runtime_error(conn.error());
  for (;;) {
    auto pass = inv::job_queue::drain_outbox_batch(conn->get(), environment::now_millis());
    if (!pass) throw std::runtime_error(pass.error());
    if (!pass->more) break;
  }
}

std::map<std::string, std::vector<double>> g_us;  // microseconds per job by figure, one a round

// The floor of one set: its queued jobs, each with the required reads, the
// pipeline and the writes, in one coroutine on one connection.
boost::asio::awaitable<int> floor_pass(Kind kind) {
  auto conn = db::conn();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = conn->get();
  auto prep = [&](const char* sql) {
    auto s = c.prepare(sql);
    if (!s) throw std::runtime_error(s.error().text());
    return std::move(*s);
  };
  auto message = prep("SELECT account_id, message_id, thread_id, sender_email, subject, body_text, body_html FROM "
                      "mail_messages WHERE account_id = ?1 AND message_id = ?2");
  auto attachments = prep("SELECT attachment_id, filename, mime_type, blob_sha256, size_bytes FROM mail_attachments "
                          "WHERE account_id = ?1 AND message_id = ?2");
  auto remote_tasks = prep("SELECT COUNT(*) FROM invoice_original_tasks WHERE account_id = ?1 AND message_id = ?2 AND "
                           "attachment_id = '@remote' AND state IN ('saved', 'blocked')");
  const auto store_documents = worker::standard_worker_store().store_documents;
  const auto extractors = inv::extractor::registry::standard_registry();
  const inv::extractor::ExtractHints hints;
  const auto lease_ms = inv::worker_timing().lease.count();
  int stored = 0;
  auto tx = db::WriteScope::begin(c);
  if (!tx) throw std::runtime_error("floor: " + tx.error().text());
  std::vector<inv::PickedJob> handed;
  for (std::size_t next = 0;; ++next) {
    if (next == handed.size()) {
      auto claimed = inv::job_queue::claim_due_page(c, environment::now_millis(), lease_ms, worker::kPageJobs);
      if (!claimed) throw std::runtime_error("floor: " + claimed.error());
      if (claimed->error) throw std::runtime_error("floor: " + *claimed->error);
      handed = std::move(claimed->jobs);
      next = 0;
    }
    if (handed.empty()) break;
    const inv::PickedJob* picked = &handed[next];
    const std::string& id = picked->job.message_id;
    message.bind_all(kAccount, id);
    auto row = message.step();
    if (!row) throw std::runtime_error("floor: " + row.error().text());
    if (!*row) throw std::runtime_error("floor: no message " + id);
    worker::CandidateMessage m{message.text_at(0), message.text_at(1), message.text_at(2),
                               message.optional_text_at(3), message.optional_text_at(4),
                               message.optional_text_at(5), std::nullopt, false};
    message.reset();
    inv::extractor::MailFacts facts;
    facts.from = m.sender_email;
    facts.subject = m.subject;
    attachments.bind_all(kAccount, id);
    std::vector<worker::BestAttachment> documents;
    for (row = attachments.step(); row && *row; row = attachments.step())
      documents.push_back({attachments.text_at(0), attachments.text_at(1), attachments.text_at(2),
                           attachments.optional_text_at(3), attachments.int64_at(4)});
    attachments.reset();
    std::string blob_path;
    if (kind == Kind::Xml) {
      const auto& d = documents.at(0);
      // Read back and hashed against its digest once.
      auto bytes = blob_store::read_exact(*d.blob_sha256, static_cast<std::uint64_t>(d.size_bytes), 20 * 1024 * 1024);
      if (!bytes) throw std::runtime_error("floor: blob " + bytes.error());
      blob_path = blob_store::path_for(*d.blob_sha256)->string();
      remote_tasks.bind_all(kAccount, id);
      if (auto counted = remote_tasks.step(); !counted || !*counted || remote_tasks.int64_at(0) != 0)
        throw std::runtime_error("floor: linked-file tasks");
      remote_tasks.reset();
    }
    const auto* document = documents.empty() ? nullptr : &documents.front();
    inv::extractor::ExtractInput input;
    input.mime = document ? document->mime_type : "text/html";
    input.hints = &hints;
    input.blob_path = blob_path;
    if (document) input.filename = document->filename;
    input.sender_domain = "example.com";
    input.mail = &facts;
    if (m.body_text) input.body_text = *m.body_text;
    auto outcome = co_await inv::pipeline::run_pipeline(input, extractors);
    auto* extracted = std::get_if<inv::pipeline::Extracted>(&outcome);
    if (!extracted) throw std::runtime_error("floor: no extraction");
    const auto now_ms = environment::now_millis();
    if (document) {
      if (auto task = inv::original_tasks::record(c, kAccount, id, document->attachment_id, true, std::nullopt, now_ms);
          !task)
        throw std::runtime_error("floor: " + task.error());
      if (!extracted->draft.blob_sha256) extracted->draft.blob_sha256 = document->blob_sha256;
    }
    inv::InvoiceSourceRef source =
        document ? inv::InvoiceSourceRef{inv::EmailAttachmentSource{std::string(kAccount), id, document->attachment_id,
                                                                    m.thread_id}}
                 : inv::InvoiceSourceRef{inv::EmailBodySource{std::string(kAccount), id, m.thread_id}};
    const inv::persist::ExtractionRecord record{extracted->extractor, "personal", 0, 0, 9000};
    auto persisted = inv::persist::run_persist(c, extracted->draft, source, record);
    const auto* inserted = std::get_if<inv::persist::Inserted>(&persisted);
    if (!inserted) throw std::runtime_error("floor: not inserted");
    if (document)
      if (auto kept = store_documents(c, inserted->invoice_id, m, documents, now_ms); !kept)
        throw std::runtime_error("floor: " + kept.error());
    if (auto deleted = inv::job_queue::delete_job(c, picked->job_id); !deleted)
      throw std::runtime_error("floor: " + deleted.error());
    ++stored;
  }
  if (auto done = tx->commit(); !done) throw std::runtime_error("floor: " + done.error().text());
  co_return stored;
}

// Ours: the queued jobs of one set through the worker loop's pages until
// none is due.
boost::asio::awaitable<int> worker_pass() {
  const auto context = worker::standard_context();
  int inserted = 0;
  for (;;) {
    auto page = co_await worker::process_next_page(context, environment::now_millis());
    if (page.empty()) break;
    for (const auto& processed : page) {
      if (!processed) throw std::runtime_error("worker: " + processed.error().text);
      if (processed->outcome == worker::ProcessOutcome::Inserted) ++inserted;
    }
  }
  co_return inserted;
}

void BM_Set(benchmark::State& state) {
  setup();
  const auto kind = static_cast<Kind>(state.range(0));
  const std::string name = kind == Kind::Xml ? "xml" : "receipt";
  // Each round's two copies take numbers of their own.
  const int base = static_cast<int>(state.range(0)) * 2 * kRounds * kMessages;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const int first = base + 2 * round * kMessages;
      const std::string tag = name + "-" + std::to_string(round) + "-";
      state.PauseTiming();
      seed(kind, "floor-" + tag, first + kMessages, kMessages);
      drain_outbox();
      state.ResumeTiming();
      auto floor_start = std::chrono::steady_clock::now();
      std::function<boost::asio::awaitable<int>()> floor_body = [&] {
        return floor_pass(kind);
      };
      const int floor_stored = runtime::run_blocking_future<int>(floor_body);
      const double floor_us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - floor_start).count();
      state.PauseTiming();
      seed(kind, "ours-" + tag, first, kMessages);
      const auto context = worker::standard_context();
      std::function<boost::asio::awaitable<std::expected<std::int64_t, worker::WorkerError>>()> drain = [&] {
        return worker::scan_recent_and_enqueue(context, environment::now_millis());
      };
      auto queued = runtime::run_blocking_future<std::expected<std::int64_t, worker::WorkerError>>(drain);
      if (!queued || *queued != kMessages) {
        const std::string why = queued ? std::to_string(*queued) + " queued" : queued.error().text;
        state.SkipWithError(("the drain did not queue every message: " + why).c_str());
        return;
      }
      state.ResumeTiming();
      auto ours_start = std::chrono::steady_clock::now();
      std::function<boost::asio::awaitable<int>()> ours_body = [] { return worker_pass(); };
      const int ours_stored = runtime::run_blocking_future<int>(ours_body);
      const double ours_us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - ours_start).count();
      if (floor_stored != kMessages || ours_stored != kMessages) {
        state.SkipWithError("not every message became an invoice");
        return;
      }
      g_us["floor " + name].push_back(floor_us / kMessages);
      g_us["ours " + name].push_back(ours_us / kMessages);
    }
    state.counters["floor_us_per_job"] = pimo::bench::median(g_us["floor " + name]);
    state.counters["ours_us_per_job"] = pimo::bench::median(g_us["ours " + name]);
  }
}
BENCHMARK(BM_Set)->Arg(static_cast<int>(Kind::Xml))->Arg(static_cast<int>(Kind::Receipt))->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// What one hop to the blocking pool and back costs here (a store operation
// that runs no statement): the worker makes about a dozen per job, the
// floor none.
double hop_us() {
  constexpr int kHops = 2'000;
  std::function<boost::asio::awaitable<int>()> body = []() -> boost::asio::awaitable<int> {
    int done = 0;
    for (int i = 0; i < kHops; ++i) {
      auto nothing = [](db::Connection&) -> std::expected<int, std::string> { return 1; };
      auto r = co_await db::spawn_db(std::move(nothing));
      if (r) done += *r;
    }
    co_return done;
  };
  const auto start = std::chrono::steady_clock::now();
  (void)runtime::run_blocking_future<int>(body);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kHops;
}

}  // namespace

int main(int argc, char** argv) {
  // The segmenter's cold load belongs to neither side.
  inv::segmenter::preload();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double floor_all = 0, ours_all = 0;
  for (const char* name : {"xml", "receipt"}) {
    const double floor = pimo::bench::median(g_us["floor " + std::string(name)]);
    const double ours = pimo::bench::median(g_us["ours " + std::string(name)]);
    if (floor <= 0 || ours <= 0) continue;
    floor_all += floor * kMessages;
    ours_all += ours * kMessages;
    std::printf("%-8s %d jobs: ours %.0f us per job (%.0f messages/s), floor %.0f us per job (%.0f messages/s), "
                "ratio %.2f (medians of %d rounds)\n",
                name, kMessages, ours, 1e6 / ours, floor, 1e6 / floor, ours / floor, kRounds);
  }
  if (floor_all > 0 && ours_all > 0)
    std::printf("all      %d jobs: ours %.0f messages/s, floor %.0f messages/s, ratio %.2f (target <= 1.30)\n",
                2 * kMessages, 2 * kMessages * 1e6 / ours_all, 2 * kMessages * 1e6 / floor_all, ours_all / floor_all);
  std::printf("one store hop to the blocking pool and back: %.0f us\n", hop_us());
  benchmark::Shutdown();
  return 0;
}
