// Our work per Gmail message of a 50-id batch (pacing 0): the batch body,
// the multipart split with the strict metadata decode, and the upsert with
// thread and full-text rows; beside it the floor of nlohmann::json parsing
// the same 50 bodies plus one plain multi-row INSERT of the same rows; and
// the schema floor: the same parse plus one multi-row INSERT each of the
// rows the store keeps for them (message rows with the columns the upsert
// writes, thread rows, full-text rows), which no client that keeps those
// rows can undercut. All three run on an empty store and on one holding
// 100,000 threads (Arg).
//
// Against the Google fake (10,000 generated Inbox messages, pacing 0):
// the whole bootstrap of the account ("mail.refresh" passes of 20 until
// the Inbox listing is complete, the other folders' first pages included)
// and the manifest audit listing of the mailbox, each beside a plain
// Python http.client replay of the Gmail requests it sent over one
// keep-alive connection (counters: ours_ms, replay_ms, x_replay, requests,
// the fake's own time in fake_ms_ours / fake_ms_replay; for the audit also
// fresh_replay_ms, the replay with a new TLS context and connection per
// request).
//
// Targets: ours <= 2x the floor per message; the bootstrap <= 1.5x its
// replay. The audit is reported without a target.
#include <benchmark/benchmark.h>

#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/db.h"
#include "core/db_temp_store.h"
#include "core/runtime.h"
#include "core/sync_gmail/manifest_audit.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/upsert.h"
#include "google_bench_peers.h"

namespace {

using namespace pimo;
namespace fs = std::filesystem;

std::string body_of(const std::string& id) {
  return R"({"id":")" + id + R"(","threadId":"t-)" + id +
         R"(","labelIds":["INBOX","UNREAD","CATEGORY_UPDATES"],"snippet":"Your order has shipped and will arrive soon","internalDate":"1700000000000","payload":{"partId":"","mimeType":"multipart/alternative","filename":"","headers":[{"name":"From","value":"\"Shop\" <orders@shop.example>"},{"name":"To","value":"alice@gmail.test"},{"name":"Subject","value":"Order )" +
         id + R"( shipped"},{"name":"Date","value":"Tue, 14 Nov 2023 22:13:20 +0000"},{"name":"Message-ID","value":"<)" + id +
         R"(@shop.example>"},{"name":"List-Unsubscribe","value":"<mailto:u@shop.example>"},{"name":"Authentication-Results","value":"mx.google.com; dkim=pass header.i=@shop.example; spf=pass smtp.mailfrom=shop.example; dmarc=pass"}]},"sizeEstimate":4242,"historyId":"99"})";
}

struct Store {
  std::unique_ptr<db::Connection> conn;
  fs::path path;
  std::int64_t next = 0;
};

Store open_store(std::int64_t existing_threads) {
  Store s;
  s.path = fs::temp_directory_path() / ("pimo_gmail_bench_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(existing_threads) + ".db");
  fs::remove(s.path);
  if (auto made = db::create_fresh_database(s.path); !made) throw std::runtime_error(made.error());
  auto opened = db::Connection::open(s.path);
  if (!opened) throw std::runtime_error(opened.error().text());
  s.conn = std::move(*opened);
  (void)s.conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  // Temporary storage as the store's pooled connections keep it.
  (void)s.conn->exec(db::kTemporaryStorageInMemory);
  (void)s.conn->exec(
      "CREATE TABLE plain_messages (message_id TEXT, thread_id TEXT, account_id TEXT, sender TEXT, subject TEXT, "
      "snippet TEXT, label_ids TEXT, internal_ts INTEGER, PRIMARY KEY (account_id, message_id))");
  if (existing_threads > 0) {
    std::vector<sync_gmail::metadata::GmailMetadataMessage> seed;
    (void)s.conn->exec("BEGIN");
    for (std::int64_t i = 0; i < existing_threads; ++i) {
      seed.push_back(*sync_gmail::metadata::read_metadata_message(std::string_view(body_of("seed" + std::to_string(i)))));
      if (seed.size() == 1000) {
        (void)sync_gmail::batch_upsert_message_metadata(*s.conn, "acc", seed, 1);
        seed.clear();
      }
    }
    (void)sync_gmail::batch_upsert_message_metadata(*s.conn, "acc", seed, 1);
    (void)s.conn->exec("COMMIT");
  }
  return s;
}

// Closes the store and removes its files, the WAL and shared-memory files
// included.
void remove_store(Store& s) {
  s.conn.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(s.path.string() + suffix);
}

std::vector<std::string> next_ids(Store& s) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back("m" + std::to_string(s.next++));
  return ids;
}

std::string answer_for(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += "--batch_b\r\nContent-Type: application/http\r\nContent-ID: <response-pimo-" + std::to_string(i) +
           ">\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + body_of(ids[i]) + "\r\n";
  }
  return out + "--batch_b--\r\n";
}

void BM_OurWorkPerMessage(benchmark::State& state) {
  Store s = open_store(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const auto ids = next_ids(s);
    const std::string answer = answer_for(ids);
    state.ResumeTiming();
    auto body = sync_gmail::metadata::build_gmail_metadata_batch_body(ids, "pimo_metadata_0123456789abcdef");
    benchmark::DoNotOptimize(body);
    auto parsed = sync_gmail::metadata::parse_gmail_metadata_batch_response(answer, "batch_b", ids);
    if (!parsed) throw std::runtime_error(parsed.error().debug_message());
    std::vector<sync_gmail::metadata::GmailMetadataMessage> messages;
    for (auto& o : parsed->outcomes) messages.push_back(std::move(*o));
    (void)s.conn->exec("BEGIN");
    auto out = sync_gmail::batch_upsert_message_metadata(*s.conn, "acc", messages, 2);
    (void)s.conn->exec("COMMIT");
    if (!out) throw std::runtime_error(out.error().debug_message());
  }
  state.SetItemsProcessed(state.iterations() * 50);
  remove_store(s);
}

// The next 50 bodies parsed by nlohmann::json; only the parse is timed.
std::vector<nlohmann::json> parse_next_batch(benchmark::State& state, Store& s) {
  state.PauseTiming();
  const auto ids = next_ids(s);
  std::vector<std::string> bodies;
  for (const auto& id : ids) bodies.push_back(body_of(id));
  state.ResumeTiming();
  std::vector<nlohmann::json> docs;
  for (const auto& b : bodies) docs.push_back(nlohmann::json::parse(b));
  return docs;
}

void BM_JsonAndPlainInsertPerMessage(benchmark::State& state) {
  Store s = open_store(state.range(0));
  for (auto _ : state) {
    const auto docs = parse_next_batch(state, s);
    const std::string sql = "INSERT INTO plain_messages VALUES " + bench::value_rows(docs.size(), 8);
    (void)s.conn->exec("BEGIN");
    auto stmt = s.conn->prepare(sql);
    int p = 1;
    for (const auto& d : docs) {
      const auto& headers = d["payload"]["headers"];
      stmt->bind(p++, d["id"].get<std::string>());
      stmt->bind(p++, d["threadId"].get<std::string>());
      stmt->bind(p++, "acc");
      stmt->bind(p++, headers[0]["value"].get<std::string>());
      stmt->bind(p++, headers[2]["value"].get<std::string>());
      stmt->bind(p++, d["snippet"].get<std::string>());
      stmt->bind(p++, "INBOX,UNREAD");
      stmt->bind(p++, std::stoll(d["internalDate"].get<std::string>()));
    }
    (void)stmt->run();
    (void)s.conn->exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * 50);
  remove_store(s);
}

// The parse of the floor, then the store's own rows for the same messages
// in one statement per table, every value bound.
void BM_JsonAndSchemaRowsPerMessage(benchmark::State& state) {
  Store s = open_store(state.range(0));
  for (auto _ : state) {
    const auto docs = parse_next_batch(state, s);
    (void)s.conn->exec("BEGIN");
    auto messages = s.conn->prepare(
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, recipients_to, "
        "recipients_cc, subject, body_text, body_html, snippet, gmail_message_id, rfc_message_id, in_reply_to, "
        "reference_ids, label_ids, unread, starred, has_attachment, internal_ts, updated_at_ms, list_unsubscribe, "
        "list_id, remote_content_auth_concern) VALUES " + bench::value_rows(docs.size(), 25));
    auto threads = s.conn->prepare(
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, snippet, "
        "time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, is_newsletter) VALUES " +
        bench::value_rows(docs.size(), 16));
    auto fts = s.conn->prepare(
        "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) VALUES " +
        bench::value_rows(docs.size(), 6));
    if (!messages || !threads || !fts) throw std::runtime_error("schema floor: a statement did not prepare");
    int m = 1, t = 1, f = 1;
    for (const auto& d : docs) {
      const auto& headers = d["payload"]["headers"];
      const std::string id = d["id"].get<std::string>(), thread = d["threadId"].get<std::string>();
      const std::string from = headers[0]["value"].get<std::string>(), subject = headers[2]["value"].get<std::string>();
      const std::string snippet = d["snippet"].get<std::string>();
      const std::int64_t ts = std::stoll(d["internalDate"].get<std::string>());
      for (const std::string& v : {id, thread, std::string("acc"), std::string("inbox"), from,
                                   std::string("orders@shop.example"), headers[1]["value"].get<std::string>(),
                                   std::string(), subject, std::string(), std::string(), snippet, id,
                                   headers[4]["value"].get<std::string>(), std::string(), std::string(),
                                   std::string("INBOX,UNREAD,CATEGORY_UPDATES")})
        messages->bind(m++, v);
      for (std::int64_t v : {std::int64_t{1}, std::int64_t{0}, std::int64_t{0}, ts, std::int64_t{2}})
        messages->bind(m++, v);
      messages->bind(m++, headers[5]["value"].get<std::string>());
      messages->bind(m++, std::string());
      messages->bind(m++, std::int64_t{0});
      for (const std::string& v : {std::string("acc"), std::string("inbox"), thread, id, from,
                                   std::string("orders@shop.example"), subject, snippet, std::string("Nov 14")})
        threads->bind(t++, v);
      for (std::int64_t v : {std::int64_t{1}, std::int64_t{0}, std::int64_t{0}}) threads->bind(t++, v);
      threads->bind(t++, std::string());
      for (std::int64_t v : {ts, std::int64_t{2}, std::int64_t{1}}) threads->bind(t++, v);
      for (const std::string& v : {std::string("acc"), thread, from, subject, snippet, std::string()}) fts->bind(f++, v);
    }
    if (!messages->run() || !threads->run() || !fts->run()) throw std::runtime_error("schema floor: a write failed");
    (void)s.conn->exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * 50);
  remove_store(s);
}

BENCHMARK(BM_OurWorkPerMessage)->Arg(0)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonAndPlainInsertPerMessage)->Arg(0)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonAndSchemaRowsPerMessage)->Arg(0)->Arg(100'000)->Unit(benchmark::kMicrosecond);

constexpr int kMailbox = 10'000;

bench::Setup& mailbox() {
  auto& s = bench::setup("pimo-gmail-sync-bench");
  bench::generate_inbox(s, kMailbox);
  bench::unpaced_metadata();
  return s;
}

// "mail.refresh" bootstrap passes until the Inbox listing is complete (the
// pass that completes it also lists the other folders); the passes.
int bootstrap_fully(const bench::Setup& s) {
  const std::string complete = "SELECT COUNT(*) FROM account_state WHERE account_id = '" + s.account_id +
                               "' AND history_id IS NOT NULL AND bootstrap_page_token IS NULL";
  for (int passes = 1; passes <= kMailbox; ++passes) {
    auto reply = nlohmann::json::parse(bench::invoke("mail.refresh", {{"accountId", s.account_id}, {"bootstrap", true}}));
    if (reply["data"]["reports"][0]["ok"] != true) throw std::runtime_error("mail.refresh: " + reply.dump());
    if (bench::store_count(complete) == 1) return passes;
  }
  throw std::runtime_error("the bootstrap did not complete");
}

std::int64_t stored_messages(const bench::Setup& s) {
  return bench::store_count("SELECT COUNT(*) FROM mail_messages WHERE account_id = '" + s.account_id + "'");
}

void BM_GmailBootstrapBesideReplay(benchmark::State& state) {
  auto& s = mailbox();
  bench::ReplayComparison compared;
  int passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::clear_gmail_store();
    state.ResumeTiming();
    compared.run(state, s, [&] { passes = bootstrap_fully(s); });
  }
  if (stored_messages(s) != kMailbox) state.SkipWithError("the bootstrap stored another number of messages");
  compared.set_counters(state);
  state.counters["passes"] = passes;
}

using AuditResult = std::expected<sync_manifest::ManifestComparison, sync_types::SyncError>;

// The audit compares with a store bootstrapped from the same mailbox, at
// the same history id.
void BM_GmailManifestAuditBesideReplay(benchmark::State& state) {
  auto& s = mailbox();
  if (stored_messages(s) != kMailbox) {
    bench::clear_gmail_store();
    bootstrap_fully(s);
  }
  bench::ReplayComparison compared{.fresh = true};
  AuditResult last;
  for (auto _ : state) {
    compared.run(state, s, [&] {
      last = runtime::run_blocking_future<AuditResult>([&s]() -> boost::asio::awaitable<AuditResult> {
        co_return co_await sync_gmail::collect_stable_remote_gmail_manifest(s.account_id, std::string(32, 's'),
                                                                             sync_gmail::kMaxManifestAuditMessages, 10);
      });
    });
  }
  if (!last) {
    state.SkipWithError(last.error().debug_message().c_str());
    return;
  }
  compared.set_counters(state);
  state.counters["remote_count"] = static_cast<double>(last->remote_count);
  state.counters["mismatches"] = static_cast<double>(last->total_mismatches);
}

BENCHMARK(BM_GmailBootstrapBesideReplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GmailManifestAuditBesideReplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
