// The application's side of a "mail.listThreads" reply of 1,000 threads, in
// the form the core writes it (sorted keys, compact, null members; subjects of
// 60 and snippets of 200 characters, one to three labels), made from the page
// the core gave in tests/fixtures/app-wire/mail.listThreads.json.
//
//   BM_DecodeReply  the envelope and its ListThreadsResponse from the bytes,
//                   beside nlohmann::json::parse of the same bytes alone (the
//                   floor: a record cannot be read without parsing the text)
//   BM_EncodeReply  the decoded ListThreadsResponse to text, beside
//                   nlohmann::json::dump of the parsed data (the floor)
//   BM_DecodeSearchReply  a "search.query" reply of 100 results (the texts of
//                   the same generator, a cursor and the statistics), its
//                   envelope and SearchQueryResponse from the bytes, beside
//                   nlohmann::json::parse of the same bytes
// Each iteration runs ours and the floor once, in turns, so a change of the
// machine's load meets both; the counters give the medians in ms and their
// ratio. Target: ours within 1.3x of the floor. python3's json.loads and
// json.dumps of the same text (best of 5, run once through python3 -c) are
// the peer's figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/SearchRecords.h"
#include "bench_paths.h"

namespace {

namespace wire = pimo::wire;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string text(std::size_t length, std::size_t seed) {
  static const std::vector<std::string> words = {"invoice", "quarterly", "会议", "notes", "Thursday", "邮件",
                                                 "review",  "draft",     "ready", "café", "proof",    "schedule"};
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = seed; characters < length; ++i) {
    const std::string& word = words[i % words.size()];
    // Count characters, not bytes: the Chinese words are two characters.
    const std::size_t size = word == "会议" || word == "邮件" ? 2 : word == "café" ? 4 : word.size();
    if (characters + size + 1 > length) {
      out.append(length - characters, 'x');
      break;
    }
    out += word;
    out += ' ';
    characters += size + 1;
  }
  return out;
}

// The reply's bytes, as the core writes them.
const std::string& replyBytes() {
  static const std::string bytes = [] {
    std::ifstream in(std::string(PIMO_APP_WIRE_FIXTURES) + "/mail.listThreads.json");
    json reply = json::parse(in)["reply"];
    const json page = reply["data"]["items"];
    json items = json::array();
    for (std::size_t i = 0; i < 1000; ++i) {
      json item = page[i % page.size()];
      item["threadId"] = "thread-" + std::to_string(i) + "@example.com";
      item["subject"] = text(60, i);
      item["snippet"] = text(200, i * 7);
      item["unread"] = i % 3 == 0;
      item["labelIds"] = json::array();
      for (std::size_t l = 0; l <= i % 3; ++l) item["labelIds"].push_back("Label_" + std::to_string((i + l) % 17));
      items.push_back(std::move(item));
    }
    reply["data"]["items"] = std::move(items);
    return reply.dump();
  }();
  return bytes;
}

// A search reply of 100 results, as the core writes it.
const std::string& searchReplyBytes() {
  static const std::string bytes = [] {
    json items = json::array();
    for (std::size_t i = 0; i < 100; ++i) {
      items.push_back({{"threadId", "thread-" + std::to_string(i) + "@example.com"},
                       {"messageId", "message-" + std::to_string(i) + "@example.com"},
                       {"subject", text(60, i)},
                       {"snippet", text(200, i * 7)},
                       {"from", i % 2 == 0 ? "Ada Lovelace" : "li.ming@example.com"},
                       {"timestamp", "09:" + std::to_string(10 + i % 50)},
                       {"internalTs", std::int64_t(1772442900000) + std::int64_t(i) * 60000}});
    }
    const json reply = {{"ok", true},
                        {"error", nullptr},
                        {"data",
                         {{"items", std::move(items)},
                          {"nextCursor", "eyJvZmZzZXQiOjEwMCwicXVlcnkiOiJpbnZvaWNlIn0"},
                          {"hasMore", true},
                          {"stats",
                           {{"total", 240},
                            {"tookMs", 12},
                            {"coverage", "localPartial"},
                            {"source", "local"},
                            {"totalIsEstimate", false},
                            {"warningCode", "LOCAL_SEARCH_ONLY"},
                            {"debugError", nullptr}}}}}};
    return reply.dump();
  }();
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <class F>
double milliseconds(const F& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// python3's best of 5, in ms: json.loads of a reply, or json.dumps of its
// parsed data.
double pythonFigure(const char* operation, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("pimo-wire-bench-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << bytes;
  const std::string program =
      std::string("import json,sys,time\ntext=open(sys.argv[1],encoding='utf-8').read()\n") +
      "data=json.loads(text)['data']\nbest=None\nfor _ in range(5):\n t=time.perf_counter()\n " +
      (std::string(operation) == "loads" ? "json.loads(text)" : "json.dumps(data,separators=(',',':'),ensure_ascii=False)") +
      "\n e=time.perf_counter()-t\n best=e if best is None or e<best else best\nprint(best*1000)\n";
  const std::string command = "python3 -c \"" + program + "\" " + path.string();
  double ms = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  return ms;
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& floor, double peer,
            std::size_t bytes) {
  const double oursMs = median(ours), floorMs = median(floor);
  state.counters["ours_ms"] = oursMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = floorMs > 0 ? oursMs / floorMs : 0;
  state.counters["python_ms"] = peer;
  state.counters["vs_python"] = peer > 0 ? oursMs / peer : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Each iteration times ours and the floor once, taking turns at going first.
template <class Ours, class Floor>
void runPaired(benchmark::State& state, const Ours& ours, const Floor& floor, double peer, std::size_t bytes) {
  std::vector<double> oursMs, floorMs;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      oursMs.push_back(milliseconds(ours));
      floorMs.push_back(milliseconds(floor));
    } else {
      floorMs.push_back(milliseconds(floor));
      oursMs.push_back(milliseconds(ours));
    }
    oursFirst = !oursFirst;
  }
  report(state, oursMs, floorMs, peer, bytes);
}

void BM_DecodeReply(benchmark::State& state) {
  const std::string& bytes = replyBytes();
  static const double peer = pythonFigure("loads", bytes);
  const auto decodeRun = [&] {
    auto envelope = wire::decode<wire::CoreResponseEnvelope<wire::ListThreadsResponse>>(json::parse(bytes));
    if (!envelope || envelope->data->items.size() != 1000) state.SkipWithError("the reply does not decode");
    benchmark::DoNotOptimize(envelope);
  };
  const auto parseRun = [&] {
    auto parsed = json::parse(bytes);
    benchmark::DoNotOptimize(parsed);
  };
  runPaired(state, decodeRun, parseRun, peer, bytes.size());
}
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_EncodeReply(benchmark::State& state) {
  const json data = json::parse(replyBytes())["data"];
  const auto record = wire::decode<wire::ListThreadsResponse>(data).value();
  static const double peer = pythonFigure("dumps", replyBytes());
  const auto encodeRun = [&] {
    auto out = wire::toText(record);
    benchmark::DoNotOptimize(out);
  };
  const auto dumpRun = [&] {
    auto out = data.dump();
    benchmark::DoNotOptimize(out);
  };
  runPaired(state, encodeRun, dumpRun, peer, replyBytes().size());
}
BENCHMARK(BM_EncodeReply)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_DecodeSearchReply(benchmark::State& state) {
  const std::string& bytes = searchReplyBytes();
  static const double peer = pythonFigure("loads", bytes);
  const auto decodeRun = [&] {
    auto envelope = wire::decode<wire::CoreResponseEnvelope<wire::SearchQueryResponse>>(json::parse(bytes));
    if (!envelope || envelope->data->items.size() != 100) state.SkipWithError("the reply does not decode");
    benchmark::DoNotOptimize(envelope);
  };
  const auto parseRun = [&] {
    auto parsed = json::parse(bytes);
    benchmark::DoNotOptimize(parsed);
  };
  runPaired(state, decodeRun, parseRun, peer, bytes.size());
}
BENCHMARK(BM_DecodeSearchReply)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
