// A new 10 KiB Gmail draft from "drafts.upsert" to 'synced' against the
// Google fake (the worker's pass: claim, preparation, the proof by
// Message-ID, the resumable upload, the completion), p50 over 50 drafts,
// and beside it, in the same run, the floor: the three requests the road
// needs on the wire (the Message-ID list, the initiation, the media PUT)
// made by curl against the same fake, plus the four store commits of the
// road (claim, prepared snapshot, submission, completion) run by the
// sqlite3 shell on a copy of the database. The floor counts the transfer
// times curl reports and the statement times of the shell (".timer on"),
// not the start of those processes; each curl opens a TLS connection of
// its own.
//
// Also the requests and bytes of one full scan generation over 200
// unchanged linked drafts (the list pages only: an unchanged draft is not
// downloaded) beside what downloading every listed draft would cost (the
// pages plus 200 reads), the bytes measured by curl.
//
// Target: at most 1.3x the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/draft_sync.h"
#include "core/draft_sync_gmail.h"
#include "core/gmail_drafts.h"
#include "core/runtime.h"
#include "google_bench_peers.h"

namespace {

using namespace pimo::bench;
namespace ds = pimo::draft_sync;

constexpr int kDrafts = 50;
constexpr int kLinked = 200;

Setup& setup() {
  static Setup& s = [] () -> Setup& {
    auto& made = pimo::bench::setup("pimo-gmail-draft-sync-bench");
    ds::gmail_draft_workers().set_pass(&ds::process_gmail_account);
    return made;
  }();
  return s;
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  }
  return out;
}

std::string body_10kib() {
  std::string body;
  while (body.size() < 10'240) body += "A line of a ten kilobyte draft body, written for the benchmark.\n";
  body.resize(10'240);
  return body;
}

std::string store_text(const std::string& sql) {
  auto c = db::conn();
  if (!c) throw std::runtime_error(c.error());
  auto v = c->get().query_optional_text(sql);
  if (!v) throw std::runtime_error(v.error().text());
  return v->value_or("");
}

// Saves a new draft and waits until it is 'synced'; the milliseconds.
double save_to_synced(Setup& s, const std::string& draft_id, const std::string& body) {
  const auto t0 = std::chrono::steady_clock::now();
  auto reply = json::parse(invoke("drafts.upsert", {{"draftId", draft_id},
                                                     {"accountId", s.account_id},
                                                     {"to", {"friend@x.test"}},
                                                     {"subject", "Bench " + draft_id},
                                                     {"bodyText", body}}));
  if (reply["ok"] != true) throw std::runtime_error("drafts.upsert: " + reply.dump());
  const std::string sql = "SELECT sync_state FROM composer_drafts WHERE draft_id = '" + draft_id + "'";
  while (store_text(sql) != "synced") {
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(30)) throw std::runtime_error("never synced");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// What curl itself reports for one transfer (after "TIME:"), in ms: the
// whole transfer, and the part after the TLS handshake (a connection that
// was already open); the start of the curl process is not counted.
struct CurlTime {
  double total = 0;
  double warm = 0;
  CurlTime& operator+=(const CurlTime& o) {
    total += o.total;
    warm += o.warm;
    return *this;
  }
};
CurlTime curl_ms(const std::string& out) {
  const auto at = out.rfind("TIME:");
  if (at == std::string::npos) throw std::runtime_error("curl gave no time: " + out);
  std::size_t used = 0;
  const double total = std::stod(out.substr(at + 5), &used);
  const double handshake = std::stod(out.substr(at + 5 + used));
  return {total * 1000.0, (total - handshake) * 1000.0};
}

// The three requests by curl: the list by Message-ID, the initiation and
// the media PUT of the same source; the sum of curl's own times.
CurlTime floor_requests(Setup& s, const fs::path& source, std::size_t size) {
  const std::string common = "curl -s --cacert '" + s.ca_bundle + "' -H 'Authorization: Bearer " + s.token + "' ";
  CurlTime ms = curl_ms(run_command(common + "-o /dev/null -w 'TIME:%{time_total} %{time_appconnect}' '" + s.origin +
                                  "/gmail/v1/users/me/drafts?maxResults=500&q=rfc822msgid%3A%3Cfloor%40drafts.pimo.invalid%3E'"));
  const std::string headers = run_command(
      common + "-D - -o /dev/null -w 'TIME:%{time_total} %{time_appconnect}' -X POST "
               "-H 'X-Upload-Content-Type: message/rfc822' -H 'X-Upload-Content-Length: " +
      std::to_string(size) + "' -H 'Content-Type: application/json' --data '{\"message\":{}}' '" + s.origin +
      "/upload/gmail/v1/users/me/drafts?uploadType=resumable'");
  ms += curl_ms(headers);
  std::string location;
  for (std::size_t at = 0; at < headers.size();) {
    const auto end = headers.find('\n', at);
    std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 10 && (line.starts_with("Location: ") || line.starts_with("location: "))) location = line.substr(10);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (location.empty()) throw std::runtime_error("curl's initiation had no Location");
  const auto answer = run_command(common + "-w '\nTIME:%{time_total} %{time_appconnect}' -H 'Expect:' -H 'Content-Type: message/rfc822' "
                                           "--upload-file '" + source.string() + "' '" + location + "'");
  ms += curl_ms(answer);
  const auto body = json::parse(answer.substr(0, answer.rfind("\nTIME:")));
  s.peers->command({{"cmd", "gmail_draft_remove"}, {"id", body.at("id")}});
  return ms;
}

// The four commits of the road by the sqlite3 shell on a copy of the store:
// the sum of the shell's own statement times (".timer on").
double floor_commits(const fs::path& copy, int n) {
  const std::string op = "'floor-op-" + std::to_string(n) + "'";
  const std::string script =
      ".timer on\n"
      "BEGIN IMMEDIATE; UPDATE draft_provider_ops SET stage = 'preparing', lease_expires_at_ms = 1 WHERE op_id = " +
      op + "; COMMIT;\n"
      "BEGIN; UPDATE draft_provider_ops SET stage = 'prepared', raw_message_blob_sha256 = "
      "'0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef', raw_message_size_bytes = 10240, "
      "target_raw_hash = 'h' WHERE op_id = " + op + "; COMMIT;\n"
      "BEGIN; UPDATE draft_provider_ops SET stage = 'provider_submitting', attempt_count = attempt_count + 1 "
      "WHERE op_id = " + op + "; COMMIT;\n"
      "BEGIN IMMEDIATE; UPDATE draft_provider_ops SET stage = 'succeeded' WHERE op_id = " + op +
      "; UPDATE composer_drafts SET sync_state = 'synced' WHERE draft_id = 'floor-draft'; COMMIT;\n";
  const fs::path file = copy.parent_path() / "floor.sql";
  std::ofstream(file) << script;
  const std::string out = run_command("sqlite3 '" + copy.string() + "' < '" + file.string() + "'");
  double ms = 0;
  for (std::size_t at = out.find("real "); at != std::string::npos; at = out.find("real ", at + 5)) {
    ms += std::stod(out.substr(at + 5)) * 1000.0;
  }
  return ms;
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_GmailDraftSaveToSynced10KiB(benchmark::State& state) {
  auto& s = setup();
  const std::string body = body_10kib();
  const fs::path source = s.dir / "floor.eml";
  {
    std::ofstream f(source, std::ios::binary);
    f << "Message-ID: <floor@drafts.pimo.invalid>\r\nSubject: Floor\r\n\r\n" << body;
  }
  const std::size_t source_size = fs::file_size(source);
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    std::vector<double> ours, floors, warm_floors;
    for (int i = 0; i < kDrafts; ++i) {
      const std::string id = "bench-" + std::to_string(round) + "-" + std::to_string(i);
      state.ResumeTiming();
      ours.push_back(save_to_synced(s, id, body));
      state.PauseTiming();
    }
    // The floor's store: a copy of the database with one row per commit run.
    const fs::path copy = s.dir / "floor.db";
    fs::remove(copy);
    exec("VACUUM INTO '" + copy.string() + "'");
    std::string seed = "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms) "
                       "VALUES ('floor-draft', 'a', 1, 1);";
    for (int i = 0; i < kDrafts; ++i) {
      seed += "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, "
              "content_hash, rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) VALUES ('floor-op-" +
              std::to_string(i) + "', 'floor-draft', 'a', 'upsert', " + std::to_string(i + 1) +
              ", 'c', '<f@x>', 'queued', 1, 1, 'gmail');";
    }
    std::ofstream(s.dir / "seed.sql") << seed;
    run_command("sqlite3 '" + copy.string() + "' < '" + (s.dir / "seed.sql").string() + "'");
    for (int i = 0; i < kDrafts; ++i) {
      const CurlTime wire = floor_requests(s, source, source_size);
      const double commits = floor_commits(copy, i);
      floors.push_back(wire.total + commits);
      warm_floors.push_back(wire.warm + commits);
    }
    state.counters["ours_p50_ms"] = p50(ours);
    state.counters["floor_p50_ms"] = p50(floors);
    state.counters["x_floor"] = p50(ours) / p50(floors);
    // The floor over connections already open (ours reuses its own).
    state.counters["warm_floor_p50_ms"] = p50(warm_floors);
    state.counters["x_warm_floor"] = p50(ours) / p50(warm_floors);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GmailDraftSaveToSynced10KiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// One full generation over 200 unchanged linked drafts.
void BM_GmailDraftGenerationUnchanged200(benchmark::State& state) {
  auto& s = setup();
  // Nothing else runs: the drafts of the first benchmark and their worker go.
  while (ds::gmail_draft_workers().is_active(s.account_id)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  exec("DELETE FROM composer_drafts; DELETE FROM draft_provider_ops; DELETE FROM draft_provider_scan_seen; "
       "DELETE FROM draft_provider_scan_state");
  const json held = s.peers->command({{"cmd", "gmail_drafts"}});
  for (const auto& d : held["drafts"]) s.peers->command({{"cmd", "gmail_draft_remove"}, {"id", d["id"]}});
  // 200 Gmail drafts, each linked to a local draft that holds its message id.
  std::vector<std::string> ids;
  std::string seed = "BEGIN;";
  for (int i = 0; i < kLinked; ++i) {
    const std::string raw = "Message-ID: <linked" + std::to_string(i) + "@x.test>\r\nSubject: Linked " +
                            std::to_string(i) + "\r\n\r\n" + body_10kib();
    auto added = s.peers->command({{"cmd", "gmail_draft_add"}, {"raw", raw}})["draft"];
    ids.push_back(added["id"]);
    seed += "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, local_revision, "
            "last_synced_local_revision, provider_account_id, provider_draft_id, provider_message_id, "
            "remote_content_hash, rfc_message_id, sync_state, provider_kind) VALUES ('linked-" + std::to_string(i) +
            "', '" + s.account_id + "', 1, 1, 1, 1, '" + s.account_id + "', '" + ids.back() + "', '" +
            added["messageId"].get<std::string>() + "', 'h" + std::to_string(i) + "', '<linked" + std::to_string(i) +
            "@x.test>', 'synced', 'gmail');";
  }
  seed += "COMMIT;";
  exec(seed);
  for (auto _ : state) {
    state.PauseTiming();
    exec("DELETE FROM draft_provider_scan_state; DELETE FROM draft_provider_scan_seen");
    const std::size_t mark = request_mark(s);
    state.ResumeTiming();
    std::function<boost::asio::awaitable<ds::PassResult>()> pass = [&s] {
      return ds::process_account_with_api(s.account_id, pimo::gmail_drafts::GmailDraftApi::gmail(), s.token);
    };
    for (bool more = true; more;) {
      auto done = pimo::runtime::run_blocking_future(pass);
      if (!done) throw std::runtime_error("pass failed: " + done.error());
      more = done->more;
    }
    state.PauseTiming();
    const auto sent = requests_since(s, mark);
    std::size_t lists = 0;
    std::size_t gets = 0;
    std::vector<std::string> pages;
    for (const auto& r : sent) {
      const std::string path = r.value("path", "");
      if (r["method"] == "GET" && path == "/gmail/v1/users/me/drafts") {
        ++lists;
        pages.push_back(r.value("query", ""));
      } else if (r["method"] == "GET" && path.starts_with("/gmail/v1/users/me/drafts/")) {
        ++gets;
      }
    }
    // The bytes of the same requests, and of the 200 reads, fetched by curl.
    const std::string common = "curl -s --cacert '" + s.ca_bundle + "' -H 'Authorization: Bearer " + s.token +
                               "' -o /dev/null -w '%{size_download}\\n' ";
    double page_bytes = 0;
    for (const auto& q : pages) {
      page_bytes += std::stod(run_command(common + "'" + s.origin + "/gmail/v1/users/me/drafts?" + q + "'"));
    }
    double read_bytes = 0;
    for (const auto& id : ids) {
      read_bytes += std::stod(run_command(common + "'" + s.origin + "/gmail/v1/users/me/drafts/" + id + "?format=raw'"));
    }
    state.counters["ours_requests"] = static_cast<double>(lists + gets);
    state.counters["ours_gets"] = static_cast<double>(gets);
    state.counters["ours_kib"] = page_bytes / 1024.0;
    state.counters["every_read_requests"] = static_cast<double>(lists + ids.size());
    state.counters["every_read_kib"] = (page_bytes + read_bytes) / 1024.0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GmailDraftGenerationUnchanged200)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace
