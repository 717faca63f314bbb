// A historical invoice scan of 10,000 stored messages, 2,000 of them with a
// VAT invoice XML attachment in the blob store and the others plain, to the
// end of the run: the run created, its shard claimed and processed page by
// page (the page scan answers from the store, no network), the candidates'
// jobs classified and extracted by the worker, and the run settled.
//
// Floor, same run and file: every message's body and attachment rows read
// with prepared statements, every attachment read from the blob store, and
// each document parsed once with the same XML library (pugixml) — the least
// any implementation must do. Target: ours <= 1.3 x the floor. Printed: both,
// the ratio, messages per second, the scan's write transactions and the
// longest page (its scan and its one commit transaction).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/invoice/historical_scan.h"
#include "core/invoice/historical_scan_store.h"
#include "core/invoice/segmenter.h"
#include "core/invoice/worker.h"
#include "core/runtime.h"
#include "invoice_bench_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace hs = pimo::invoice::historical_scan;
namespace worker = pimo::invoice::worker;
using namespace pimo;

constexpr int kMessages = 10'000;
constexpr int kWithXml = 2'000;
constexpr std::string_view kAccount = "acc";
constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::int64_t kSpacingMs = 60'000;

void check(const db::SqlResult<int>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The messages with their thread rows; every fifth has its XML attachment
// row and blob. The outbox the triggers filled is emptied: a scan covers
// mail the worker has seen before.
void seed() {
  std::vector<std::string> digests;
  for (int n = 0; n < kMessages; n += kMessages / kWithXml) {
    auto digest = blob_store::store(pimo::bench::vat_xml(n));
    if (!digest) throw std::runtime_error(digest.error());
    digests.push_back(*digest);
  }
  auto conn = db::conn();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = conn->get();
  auto tx = c.begin(db::TxKind::Immediate);
  if (!tx) throw std::runtime_error(tx.error().text());
  for (int n = 0; n < kMessages; ++n) {
    const std::string id = "m" + std::to_string(n);
    const std::string thread = "t-" + id;
    const bool xml = n % (kMessages / kWithXml) == 0;
    check(c.execute("INSERT INTO mail_messages (account_id, message_id, thread_id, folder, sender_email, subject, "
                    "body_text, has_attachment, internal_ts, updated_at_ms) VALUES (?1, ?2, ?3, 'inbox', "
                    "'billing@example.com', ?4, ?5, ?6, ?7, 1)",
                    kAccount, id, thread, xml ? "您的电子发票" : "Weekly notes",
                    xml ? "附件为发票" : "Nothing to see here, only a plain note.", xml ? 1 : 0,
                    kStart + n * kSpacingMs));
    check(c.execute("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES (?1, 'INBOX', ?2, ?3)",
                    kAccount, thread, id));
    if (xml) {
      const auto bytes = pimo::bench::vat_xml(n);
      check(c.execute("INSERT INTO mail_attachments (account_id, message_id, thread_id, attachment_id, filename, "
                      "mime_type, size_bytes, blob_sha256) VALUES (?1, ?2, ?3, ?4, 'invoice.xml', 'application/xml', "
                      "?5, ?6)",
                      kAccount, id, thread, "att-" + id, static_cast<std::int64_t>(bytes.size()),
                      digests[static_cast<std::size_t>(n / (kMessages / kWithXml))]));
    }
  }
  if (auto done = c.exec("DELETE FROM invoice_scan_outbox"); !done) throw std::runtime_error(done.error().text());
  if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
}

// One page of 100 stored messages of the shard's window after the cursor
// (a rowid); the candidates are those with an attachment.
hs::PageScan store_page_scan() {
  return [](hs::ClaimedShard shard, provider::ProviderKind)
             -> boost::asio::awaitable<std::expected<hs::ScanPage, sync_types::SyncError>> {
    auto read = [shard](db::Connection& c) -> std::expected<hs::ScanPage, std::string> {
      auto stmt = c.prepare_cached(
          "SELECT rowid, message_id, has_attachment FROM mail_messages WHERE account_id = ?1 AND internal_ts >= ?2 "
          "AND internal_ts < ?3 AND rowid > ?4 ORDER BY rowid LIMIT 100");
      if (!stmt) return std::unexpected(stmt.error().text());
      stmt->bind_all(shard.account_id, shard.received_after_ms, shard.received_before_ms,
                     shard.cursor ? std::stoll(*shard.cursor) : std::int64_t{0});
      hs::ScanPage page;
      std::int64_t last = 0;
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error().text());
        if (!*row) break;
        last = stmt->int64_at(0);
        ++page.examined;
        if (stmt->int64_at(2) != 0) page.candidate_message_ids.push_back(stmt->text_at(1));
      }
      if (page.examined == 100) page.next_cursor = std::to_string(last);
      return page;
    };
    auto page = co_await db::spawn_db(std::move(read));
    if (!page) co_return std::unexpected(sync_types::SyncError::db(page.error()));
    co_return std::move(*page);
  };
}

struct OursResult {
  std::string status;
  std::int64_t recognized = 0;
  int pages = 0;
  double longest_page_ms = 0;
};

boost::asio::awaitable<OursResult> ours_pass() {
  OursResult out;
  hs::RunCreation creation;
  creation.run_id = hs::new_id(hs::kRunIdPrefix);
  creation.account_ids = {std::string(kAccount)};
  creation.account_ids_json = R"(["acc"])";
  creation.received_after_ms = kStart;
  creation.received_before_ms = kStart + kMessages * kSpacingMs;
  creation.now_ms = environment::now_millis();
  auto create = [creation](db::Connection& c) { return hs::create_or_resume_run(c, creation); };
  auto created = co_await db::spawn_db(std::move(create));
  if (!created) throw std::runtime_error("create: " + created.error());

  auto ctx = hs::standard_context();
  ctx.scan_page = store_page_scan();
  for (;;) {
    auto claim = [](db::Connection& c) { return hs::claim_next_shard(c, environment::now_millis(), "[]"); };
    auto claimed = co_await db::spawn_db(std::move(claim));
    if (!claimed) throw std::runtime_error("claim: " + claimed.error());
    if (!*claimed) break;
    const auto page_start = std::chrono::steady_clock::now();
    (void)co_await hs::process_shard(ctx, **claimed);
    out.longest_page_ms = std::max(
        out.longest_page_ms,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - page_start).count());
    ++out.pages;
  }
  const auto jobs = worker::standard_context();
  for (;;) {
    auto processed = co_await worker::process_next_job(jobs, environment::now_millis());
    if (!processed) throw std::runtime_error("worker: " + processed.error().text);
    if (processed->outcome == worker::ProcessOutcome::Idle) break;
  }
  auto settled = co_await hs::publish_progress(ctx.connections, creation.run_id);
  if (!settled) throw std::runtime_error("settle: " + settled.error());
  auto read = [id = creation.run_id](db::Connection& c) { return hs::load_run(c, id); };
  auto run = co_await db::spawn_db(std::move(read));
  if (!run || !*run) throw std::runtime_error("the run is gone");
  out.status = (*run)->status;
  out.recognized = (*run)->recognized_invoices;
  co_return out;
}

// The floor: each message's body and attachment rows, each attachment's
// bytes from the blob store, each document parsed once.
int floor_pass() {
  auto conn = db::conn();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = conn->get();
  auto message = c.prepare("SELECT message_id, subject, body_text, body_html FROM mail_messages WHERE account_id = ?1 "
                           "AND internal_ts >= ?2 AND internal_ts < ?3 ORDER BY rowid");
  auto attachments = c.prepare(
      "SELECT attachment_id, mime_type, blob_sha256, size_bytes FROM mail_attachments WHERE account_id = ?1 AND "
      "message_id = ?2");
  if (!message || !attachments) throw std::runtime_error("floor: prepare");
  message->bind_all(kAccount, kStart, kStart + kMessages * kSpacingMs);
  int parsed = 0;
  std::size_t text_bytes = 0;
  for (auto row = message->step(); row && *row; row = message->step()) {
    const std::string id = message->text_at(0);
    text_bytes += message->optional_text_at(1).value_or("").size() + message->optional_text_at(2).value_or("").size() +
                  message->optional_text_at(3).value_or("").size();
    attachments->bind_all(kAccount, id);
    for (auto a = attachments->step(); a && *a; a = attachments->step()) {
      auto bytes = blob_store::read_exact(attachments->text_at(2), static_cast<std::uint64_t>(attachments->int64_at(3)),
                                          20 * 1024 * 1024);
      if (!bytes) throw std::runtime_error("floor: blob " + bytes.error());
      pugi::xml_document doc;
      if (doc.load_buffer(bytes->data(), bytes->size())) ++parsed;
    }
    attachments->reset();
  }
  benchmark::DoNotOptimize(text_bytes);
  return parsed;
}

double g_floor_ms = 0;
double g_ours_ms = 0;
OursResult g_ours;

void BM_HistoricalScan(benchmark::State& state) {
  static pimo::bench::BenchDatabase setup("pimo-invoice-historical-scan-bench");
  for (auto _ : state) {
    state.PauseTiming();
    seed();
    state.ResumeTiming();
    const auto floor_start = std::chrono::steady_clock::now();
    const int parsed = floor_pass();
    g_floor_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - floor_start).count();
    const auto ours_start = std::chrono::steady_clock::now();
    std::function<boost::asio::awaitable<OursResult>()> body = [] { return ours_pass(); };
    g_ours = runtime::run_blocking_future<OursResult>(body);
    g_ours_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ours_start).count();
    if (parsed != kWithXml || g_ours.recognized != kWithXml || g_ours.status != "completed") {
      state.SkipWithError(("floor parsed " + std::to_string(parsed) + ", ours recognised " +
                           std::to_string(g_ours.recognized) + ", run " + g_ours.status)
                              .c_str());
      break;
    }
    state.counters["floor_ms"] = g_floor_ms;
    state.counters["ours_ms"] = g_ours_ms;
  }
}
BENCHMARK(BM_HistoricalScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The segmenter's cold load belongs to neither side.
  pimo::invoice::segmenter::preload();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_floor_ms > 0 && g_ours_ms > 0) {
    std::printf("%d messages (%d with a VAT XML): ours %.0f ms (%.0f messages per second), floor %.0f ms, ratio %.2f "
                "(target <= 1.30)\n",
                kMessages, kWithXml, g_ours_ms, kMessages / (g_ours_ms / 1000.0), g_floor_ms, g_ours_ms / g_floor_ms);
    // The scan's own write transactions: the run's creation, one claim and
    // one page commit per page (the worker's per job are its own).
    std::printf("scan write transactions: %d (1 creation, %d claims, %d page commits), longest page %.1f ms "
                "(limit 2000 ms)\n",
                1 + 2 * g_ours.pages, g_ours.pages, g_ours.pages, g_ours.longest_page_ms);
  }
  benchmark::Shutdown();
  return 0;
}
