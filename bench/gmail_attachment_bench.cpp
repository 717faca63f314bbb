// "mail.getAttachment" of a Gmail attachment of 1 MiB, 50 MiB and 100 MiB
// (Arg: the size in MiB) streamed from the Google fake into the blob store,
// through dispatcher::invoke. Beside it, in the same run, its anchor: the
// same attachment's base64 text decoded, written and hashed by
// `base64 -d | tee FILE | sha256sum`. Also the growth of the peak resident
// set during one download (VmHWM, reset through /proc/self/clear_refs).
//
// Targets: within 1.5x the anchor's wall time; peak RSS growth independent
// of the size (under 16 MiB for 100 MiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "core/base64url.h"
#include "google_bench_peers.h"

namespace {

using namespace pimo::bench;

Setup& setup() { return pimo::bench::setup("pimo-gmail-attachment-bench"); }

// The content the fake generates for a size: the bytes 0..250 repeated.
std::string content_of(std::size_t size) {
  std::string pattern;
  for (int i = 0; i < 251; ++i) pattern.push_back(static_cast<char>(i));
  std::string out;
  out.reserve(size + pattern.size());
  while (out.size() < size) out += pattern;
  out.resize(size);
  return out;
}

// The attachment row of `mib` MiB, unlinked again before every download;
// the fake's generated resource; the anchor's base64 text file.
std::string prepare(std::int64_t mib) {
  auto& s = setup();
  const std::string id = "att-" + std::to_string(mib);
  const std::size_t size = static_cast<std::size_t>(mib) * 1024 * 1024;
  static std::set<std::string> made;
  if (made.insert(id).second) {
    static json attachments = json::object();
    attachments[id + "/g-" + id] = {{"size", size}};
    s.peers->command({{"cmd", "google_state"}, {"changes", {{"attachments", attachments}}}});
    std::ofstream(s.dir / (id + ".b64"), std::ios::binary) << pimo::base64url::encode_standard(content_of(size));
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES ('" +
         id + "', 't', '" + s.account_id + "', 'inbox', 'INBOX', 1);"
         "INSERT INTO mail_attachments (attachment_id, message_id, account_id, thread_id, filename, mime_type, "
         "size_bytes, gmail_attachment_id) VALUES ('" + id + "_att', '" + id + "', '" + s.account_id +
         "', 't', 'data.bin', 'application/octet-stream', " + std::to_string(size) + ", 'g-" + id + "')");
  }
  exec("UPDATE mail_attachments SET blob_sha256 = NULL WHERE attachment_id = '" + id + "_att'");
  return id;
}

// Wall seconds of the anchor pipeline on the attachment's base64 text.
double anchor(const std::string& id) {
  auto& s = setup();
  const std::string command = "base64 -d '" + (s.dir / (id + ".b64")).string() + "' | tee '" +
                              (s.dir / (id + ".out")).string() + "' | sha256sum > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall seconds curl takes to fetch the same answer from the fake (what the
// fake's own serving costs).
double fake_fetch(const std::string& id) {
  auto& s = setup();
  const std::string url = s.origin + "/gmail/v1/users/me/messages/" + id + "/attachments/g-" + id;
  const std::string curl = "curl -s -o /dev/null -w '%{time_total}' --cacert '" + s.ca_bundle +
                           "' -H 'Authorization: Bearer " + s.token + "' '" + url + "'";
  double seconds = 0;
  if (FILE* pipe = ::popen(curl.c_str(), "r")) {
    char out[64] = {0};
    if (std::fgets(out, sizeof out, pipe)) seconds = std::atof(out);
    ::pclose(pipe);
  }
  return seconds;
}

void BM_GetAttachmentStreamsGmailAttachment(benchmark::State& state) {
  auto& s = setup();
  const std::int64_t mib = state.range(0);
  long growth_kib = 0;
  std::string id;
  for (auto _ : state) {
    state.PauseTiming();
    id = prepare(mib);
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    auto reply = json::parse(invoke("mail.getAttachment",
                                    {{"accountId", s.account_id}, {"messageId", id}, {"attachmentId", id + "_att"}}));
    state.PauseTiming();
    growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
    if (reply["ok"] != true) {
      state.SkipWithError(reply.dump().substr(0, 300).c_str());
      break;
    }
    state.ResumeTiming();
  }
  double anchor_s = 0;
  for (int i = 0; i < 3; ++i) anchor_s += anchor(id) / 3;
  state.counters["anchor_ms"] = anchor_s * 1000;
  state.counters["fake_curl_ms"] = fake_fetch(id) * 1000;
  state.counters["peak_rss_growth_mib"] = static_cast<double>(growth_kib) / 1024.0;
}
BENCHMARK(BM_GetAttachmentStreamsGmailAttachment)
    ->Arg(1)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
