// The message model over a 100,000-message FETCH answer, in process:
//   - the anchor: the response parser alone over the answer's bytes;
//   - build_fetched_message plus both BODYSTRUCTURE walkers over the parsed
//     records (goal: the model adds at most 0.5x the parser's time);
//   - immutable_message_identity_hash per message beside a bare SHA-256 of
//     the same header bytes (goal: at most 5x).
// The answer has the shape the wire-engine benchmark records from Dovecot
// for its corpus (text/plain and a named PDF attachment per message) with
// the header section of the identity fields: --messages=N (default 100000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/imap_client/body_parts.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/identity.h"
#include "core/imap_client/parser.h"
#include "imap_corpus.h"

namespace ic = pimo::imap_client;

namespace {

std::size_t g_messages = 100000;
// The synthetic FETCH answer, built once in main before the benchmarks run; the parser anchor
// reads it in each iteration.
std::string g_answer;
// Records of the anchor's first iteration, kept as the input of BM_Model, so the anchor has to run
// before the model.
std::vector<ic::FetchData> g_records;
// The two times in seconds are overwritten by each iteration, so the summary shows the last one.
// The two in nanoseconds get their final values in main, after the benchmarks.
double g_parser_s = 0, g_model_s = 0, g_identity_ns = 0, g_sha_ns = 0;

// The header section a FETCH of the identity fields answers for message i.
std::string headers(std::size_t i) { return pimo::bench::corpus_identity_fields(i) + "\r\n"; }

// Builds one untagged FETCH response per message, numbered from 1, with the sequence number equal
// to the UID: message 7 starts "* 7 FETCH (UID 7". A count of zero gives an empty string.
std::string answer(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    auto h = headers(i);
    // The ENVELOPE fields are positional: the sender's address list stands three times, as from,
    // sender and reply-to, then comes to, and the three NILs are cc, bcc and in-reply-to. The
    // header section goes out as an IMAP literal, so the number in braces must equal the bytes of
    // h exactly, its closing empty line included; otherwise the parser would look for the final
    // parenthesis in the wrong place.
    out += "* " + n + " FETCH (UID " + n + " FLAGS (\\Seen) INTERNALDATE \"07-Dec-2026 10:00:00 +0000\" RFC822.SIZE 612 "
           "ENVELOPE (\"Mon, 7 Dec 2026 10:00:00 +0000\" \"Benchmark message number " + n +
           "\" ((\"Sender " + n + "\" NIL \"sender" + n + "\" \"example.com\")) ((\"Sender " + n + "\" NIL \"sender" + n +
           "\" \"example.com\")) ((\"Sender " + n + "\" NIL \"sender" + n +
           "\" \"example.com\")) ((\"Bench\" NIL \"bench\" \"example.com\")) NIL NIL NIL \"<bench-" + n +
           "@example.com>\") BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 8 1 NIL NIL NIL NIL)"
           "(\"application\" \"pdf\" (\"name\" \"invoice-" + n + ".pdf\") NIL NIL \"base64\" 14 NIL (\"attachment\" "
           "(\"filename\" \"invoice-" + n + ".pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b" + n +
           "\") NIL NIL NIL) BODY[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID TO CC)] {" + std::to_string(h.size()) +
           "}\r\n" + h + ")\r\n";
  }
  return out;
}

// Keeps the FETCH records and drops failed parses and other responses without a word; a lost
// record shows up later, when BM_Model compares its count with g_messages.
std::vector<ic::FetchData> parse_all(std::string_view answer) {
  std::vector<ic::FetchData> records;
  pimo::bench::parse_each_response(answer, [&](auto& r) {
    if (r)
      if (auto* d = std::get_if<ic::FetchData>(&*r)) records.push_back(std::move(*d));
  });
  return records;
}

void BM_ParserAnchor(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto records = parse_all(g_answer);
    g_parser_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    benchmark::DoNotOptimize(records);
    // Done after the clock is read, so that keeping the records does not count as parser time.
    // Later iterations find g_records filled and discard their own.
    if (g_records.empty()) g_records = std::move(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(g_answer.size() * state.iterations()));
}

void BM_Model(benchmark::State& state) {
  std::size_t built = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    // Reset per iteration, so the check after the loop compares a single pass: 100000 built, not
    // 300000 after three iterations.
    built = 0;
    for (const auto& r : g_records) {
      auto m = ic::build_fetched_message(r);
      std::vector<ic::DisplayPartMetadata> display;
      if (r.body_structure) ic::find_display_parts(*r.body_structure, "", display);
      built += m ? 1 : 0;
      benchmark::DoNotOptimize(m);
      benchmark::DoNotOptimize(display);
    }
    g_model_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  // Also fails when g_records is empty, as when a filter leaves out the parser anchor.
  if (built != g_messages) state.SkipWithError("not every message was built");
  state.counters["messages"] = static_cast<double>(built);
}

void BM_Identity(benchmark::State& state) {
  auto h = headers(4242);
  for (auto _ : state) benchmark::DoNotOptimize(ic::immutable_message_identity_hash(h, 612));
  g_identity_ns = 0;
  state.SetLabel("per message");
}

void BM_BareSha256(benchmark::State& state) {
  auto h = headers(4242);
  for (auto _ : state) benchmark::DoNotOptimize(pimo::blob_store::sha256_hex(h));
}

// Mean wall time of one call, loop overhead included: 20000 calls in 40 ms give 2000 ns. n must be
// above zero.
double time_per_call_ns(auto&& f, int n) {
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the answer is built, because g_messages sets its size.
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_answer = answer(g_messages);
  // The order of registration matters: the anchor fills g_records for the model behind it.
  benchmark::RegisterBenchmark("imap_message/parser_anchor", BM_ParserAnchor)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_message/model", BM_Model)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_message/identity", BM_Identity)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("imap_message/bare_sha256", BM_BareSha256)->Unit(benchmark::kNanosecond);
  benchmark::RunSpecifiedBenchmarks();
  auto h = headers(4242);
  // Timed again by hand, over the same header bytes for both hashes, because the summary needs the
  // figures as plain numbers for its ratio.
  g_identity_ns = time_per_call_ns([&] { benchmark::DoNotOptimize(ic::immutable_message_identity_hash(h, 612)); }, 20000);
  g_sha_ns = time_per_call_ns([&] { benchmark::DoNotOptimize(pimo::blob_store::sha256_hex(h)); }, 20000);
  // Without a run of the anchor there is nothing to divide by, and the summary is left out.
  if (g_parser_s > 0)
    std::printf("messages %zu, answer %.1f MB; parser %.3f s; model %.3f s = %.2fx parser; identity %.0f ns, "
                "bare SHA-256 %.0f ns = %.2fx\n",
                g_messages, static_cast<double>(g_answer.size()) / 1e6, g_parser_s, g_model_s, g_model_s / g_parser_s,
                g_identity_ns, g_sha_ns, g_identity_ns / g_sha_ns);
  benchmark::Shutdown();
  return 0;
}
