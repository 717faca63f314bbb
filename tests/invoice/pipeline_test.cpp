// The extraction pipeline over scripted extractors: threshold, leaders and
// their deep probes, fallbacks, the forced provider, failures of the work,
// and the process-wide gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/pipeline.h"
#include "core/process_state.h"
#include "support/eventually.h"
#include "support/imap_fakes.h"

namespace pimo::invoice::pipeline {
namespace {

using namespace extractor;

// What one scripted extractor does, and what was asked of it.
struct Script {
  // Both scores default to 0, below the 4000 at which the decision table starts to accept an
  // extractor, so one left at its defaults runs only when a test forces it.
  std::uint16_t cheap = 0;
  std::uint16_t deep = 0;
  bool succeeds = true;
  bool throws = false;
  // Reads the document text in every probe and extraction.
  bool reads_text = false;
  // Atomic because the work can run on another thread than the test's and go on after the
  // io_context has returned. The counters also make a Script neither copyable nor movable.
  std::atomic<int> deep_calls{0};
  std::atomic<int> extract_calls{0};
};

// Holds a reference to its Script, so that a test can read the counts afterwards. The Case that
// owns the Script must therefore outlive any work still using the extractor, including work whose
// caller was cancelled.
class Scripted final : public InvoiceExtractor {
 public:
  Scripted(std::string id, Script& s) : id_(std::move(id)), s_(s) {}
  std::string_view id() const override { return id_; }
  ProbeResult probe_cheap(const ExtractInput&) const override { return {"scripted", s_.cheap}; }
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override {
    ++s_.deep_calls;
    // The text itself is dropped: the call is made so that slow_recognition can count how often
    // and how concurrently it is reached.
    if (s_.reads_text) document_text::extract_document_text(input);
    co_return ProbeResult{"scripted", s_.deep};
  }
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override {
    ++s_.extract_calls;
    if (s_.reads_text) document_text::extract_document_text(input);
    // Leaves as an exception, while the next line reports a failure as a value. A returned error
    // carries the extractor's own id and lets fallbacks run; a thrown one comes out under the name
    // invoice_document.
    if (s_.throws) throw std::runtime_error("broken");
    if (!s_.succeeds) co_return std::unexpected(ExtractError::parse("failed by " + id_));
    ExtractionDraft d;
    d.provider_kind = id_;
    co_return d;
  }

 private:
  std::string id_;
  Script& s_;
};

struct Case {
  std::vector<Script> scripts;
  // Builds the vector at its final size, because a Script cannot be moved to new storage and the
  // extractors from list() refer into it.
  explicit Case(std::size_t n) : scripts(n) {}
  std::vector<SharedExtractor> list() {
    std::vector<SharedExtractor> out;
    // The ids x0, x1 and so on are positions in the list; the expected strings and the
    // forced_provider values rely on that.
    for (std::size_t i = 0; i < scripts.size(); ++i)
      out.push_back(std::make_shared<Scripted>("x" + std::to_string(i), scripts[i]));
    return out;
  }
};

PipelineOutcome run(const ExtractInput& input, const std::vector<SharedExtractor>& list) {
  return test::run_io<PipelineOutcome>([&] { return run_pipeline(input, list); });
}

// Flattens an outcome into one comparable string, such as "x1" for a draft or "failed x1 parse:
// failed by x1" for an error. What is neither Extracted nor Failed reads as "no_match".
std::string chosen(const PipelineOutcome& o) {
  if (auto* e = std::get_if<Extracted>(&o)) return e->draft.provider_kind;
  if (auto* f = std::get_if<Failed>(&o)) return "failed " + f->extractor + " " + f->error;
  return "no_match";
}

// Stores the pointer, not the hints, so the hints must outlive the input. ForcedProvider relies on
// this when it changes the provider between runs of one input.
ExtractInput pdf_input(const ExtractHints* hints = nullptr) {
  ExtractInput in;
  in.mime = "application/pdf";
  in.hints = hints;
  return in;
}

TEST(InvoicePipeline, DecisionTable) {
  struct Row {
    const char* name;
    std::vector<std::uint16_t> cheap, deep;
    std::vector<bool> succeeds;
    std::string expected;
    std::vector<int> deep_calls, extract_calls;
  };
  // Index i in each list belongs to extractor xi. A score alone at the top is taken without a deep
  // probe; equal top scores are settled by deep probes of at most the first three. With four at
  // 6000, x0 wins on 9000 but fails, x1 and x2 fail as fallbacks, and x3, which was not probed,
  // succeeds. A fallback needs a cheap score of 4000, so 3999 is left out.
  const std::vector<Row> rows = {
      {"below threshold", {3999, 100, 0}, {9000, 9000, 9000}, {true, true, true}, "no_match", {0, 0, 0}, {0, 0, 0}},
      {"single leader", {9200, 5000, 3000}, {0, 0, 0}, {true, true, true}, "x0", {0, 0, 0}, {1, 0, 0}},
      {"tie equal deep: earlier", {5000, 5000}, {6500, 6500}, {true, true}, "x0", {1, 1}, {1, 0}},
      {"tie higher later", {5000, 5000}, {6500, 6600}, {true, true}, "x1", {1, 1}, {0, 1}},
      {"tie deep below threshold", {5000, 5000}, {3000, 3999}, {true, true}, "no_match", {1, 1}, {0, 0}},
      {"four leaders: three probed, fourth as fallback",
       {6000, 6000, 6000, 6000},
       {9000, 1, 1, 1},
       {false, false, false, true},
       "x3",
       {1, 1, 1, 0},
       {1, 1, 1, 1}},
      {"fallback at 4000 succeeds", {9200, 4000, 3999}, {0, 0, 0}, {false, true, true}, "x1", {0, 0, 0}, {1, 1, 0}},
      {"fallbacks by score then position",
       {4000, 9000, 5000, 5000},
       {0, 0, 0, 0},
       {true, false, false, true},
       "x3",
       {0, 0, 0, 0},
       {0, 1, 1, 1}},
      {"all fail: the chosen's error",
       {4500, 9000, 4000},
       {0, 0, 0},
       {false, false, false},
       "failed x1 parse: failed by x1",
       {0, 0, 0},
       {1, 1, 1}},
      {"empty list", {}, {}, {}, "no_match", {}, {}},
  };
  for (const auto& row : rows) {
    // A fresh Case for each row starts the counts at zero.
    Case c(row.cheap.size());
    for (std::size_t i = 0; i < row.cheap.size(); ++i) {
      c.scripts[i].cheap = row.cheap[i];
      c.scripts[i].deep = row.deep[i];
      c.scripts[i].succeeds = row.succeeds[i];
    }
    auto input = pdf_input();
    EXPECT_EQ(chosen(run(input, c.list())), row.expected) << row.name;
    for (std::size_t i = 0; i < row.cheap.size(); ++i) {
      EXPECT_EQ(c.scripts[i].deep_calls, row.deep_calls[i]) << row.name << " deep " << i;
      EXPECT_EQ(c.scripts[i].extract_calls, row.extract_calls[i]) << row.name << " extract " << i;
    }
  }
}

TEST(InvoicePipeline, ForcedProvider) {
  Case c(3);
  c.scripts[0].cheap = 9000;
  c.scripts[1].succeeds = false;
  ExtractHints hints;
  hints.forced_provider = "x1";
  auto input = pdf_input(&hints);
  // Only the forced extractor runs, without probes or fallbacks.
  EXPECT_EQ(chosen(run(input, c.list())), "failed x1 parse: failed by x1");
  EXPECT_EQ(c.scripts[0].extract_calls, 0);
  EXPECT_EQ(c.scripts[1].extract_calls, 1);
  // x2 has a cheap score of 0 and is still used: forcing skips the threshold as well.
  hints.forced_provider = "x2";
  EXPECT_EQ(chosen(run(input, c.list())), "x2");
  // An id no extractor has: the normal decision.
  hints.forced_provider = "nobody";
  EXPECT_EQ(chosen(run(input, c.list())), "x0");
}

TEST(InvoicePipeline, ThrowingExtractorFailsTheWorkAndReleasesThePermit) {
  Case c(1);
  c.scripts[0].cheap = 9000;
  c.scripts[0].throws = true;
  auto input = pdf_input();
  // Repeated so that permits kept by failed runs would be missing from the count below.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(chosen(run(input, c.list())), "failed invoice_document local document parser failed");
  EXPECT_EQ(parse_gate()->available(), kParsePermits);
}

// File-wide because recognition is registered as a plain function pointer, which cannot capture a
// test's own variables.
std::atomic<int> g_in_flight{0};
std::atomic<int> g_max_in_flight{0};
std::atomic<int> g_calls{0};
// While set, a recognition does not end (at most 10 s).
std::atomic<bool> g_hold{false};

char* slow_recognition(const char*) {
  int now = ++g_in_flight;
  int seen = g_max_in_flight.load();
  // A failed exchange reloads seen, so the loop ends once this thread has stored now or another
  // has stored something at least as high.
  while (now > seen && !g_max_in_flight.compare_exchange_weak(seen, now)) {
  }
  ++g_calls;
  // Gives concurrent runs time to overlap, without which the recorded maximum would say little
  // about the gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  test::eventually([] { return !g_hold.load(); });
  --g_in_flight;
  return strdup("Invoice text long enough to count");
}

void use_slow_recognition() {
  // The registration holds for the process; every test here uses this one.
  process_state::register_text_recognition(&slow_recognition);
  ASSERT_TRUE(process_state::text_recognition_available());
}

TEST(InvoicePipeline, ACancelledCallerIsAnsweredAndThePermitStaysWithTheWork) {
  use_slow_recognition();
  // Set before the run starts; otherwise the recognition could end after its 60 ms, before the
  // cancellation arrives.
  g_hold = true;
  Case c(1);
  c.scripts[0].cheap = 9000;
  c.scripts[0].reads_text = true;
  auto list = c.list();
  auto input = pdf_input();
  input.blob_path = "/nonexistent/blob";
  boost::asio::io_context ctx;
  boost::asio::cancellation_signal cancel;
  std::optional<PipelineOutcome> outcome;
  auto body = [&]() -> boost::asio::awaitable<void> { outcome = co_await run_pipeline(input, list); };
  // Binding the slot to the completion handler is what lets cancel reach the coroutine.
  boost::asio::co_spawn(ctx, body, boost::asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
  std::thread runner([&] { ctx.run(); });
  ASSERT_TRUE(test::eventually([] { return g_in_flight.load() == 1; }));
  EXPECT_EQ(parse_gate()->available(), kParsePermits - 1);
  // A cancellation signal is not thread-safe, so it is emitted from the thread that runs ctx.
  auto emit = [&] { cancel.emit(boost::asio::cancellation_type::terminal); };
  boost::asio::post(ctx, emit);
  // run() returns once the context has nothing left to do, so joining while g_hold is still set
  // shows that the caller was answered without waiting for the recognition.
  runner.join();
  EXPECT_EQ(outcome, PipelineOutcome(Failed{std::string(kWorkerFailed), std::string(kDocumentWorker)}));
  // The work still runs and holds its permit until it ends.
  EXPECT_EQ(g_in_flight, 1);
  EXPECT_EQ(parse_gate()->available(), kParsePermits - 1);
  g_hold = false;
  EXPECT_TRUE(test::eventually([] { return parse_gate()->available() == kParsePermits; }));
  EXPECT_EQ(c.scripts[0].extract_calls, 1);
}

TEST(InvoicePipeline, TheGateBoundsConcurrentRunsAndTextIsTakenOncePerRun) {
  use_slow_recognition();
  // A tie: two deep probes, then an extraction that fails and a fallback;
  // each reads the document text.
  Case c(2);
  // Equal cheap and deep scores make x0 the choice; it fails and x1 takes over. That is four reads
  // of the text in one run: two deep probes and two extractions.
  for (auto& s : c.scripts) {
    s.cheap = 5000;
    s.deep = 6500;
    s.reads_text = true;
  }
  c.scripts[0].succeeds = false;
  auto list = c.list();
  auto input = pdf_input();
  input.blob_path = "/nonexistent/blob";
  constexpr int kRuns = 5;
  boost::asio::io_context ctx;
  std::vector<PipelineOutcome> outcomes(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    // i is captured by value because the coroutines first run in ctx.run(), after the loop has
    // ended.
    auto body = [&, i]() -> boost::asio::awaitable<void> { outcomes[i] = co_await run_pipeline(input, list); };
    boost::asio::co_spawn(ctx, body, [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }
  ctx.run();
  for (const auto& o : outcomes) EXPECT_EQ(chosen(o), "x1");
  EXPECT_LE(g_max_in_flight, 2);
  // Backs up the upper bound, which a recognition that was not called at all would also meet, with
  // 0.
  EXPECT_GE(g_max_in_flight, 1);
  EXPECT_EQ(g_calls, kRuns);
}

}  // namespace
}  // namespace pimo::invoice::pipeline
