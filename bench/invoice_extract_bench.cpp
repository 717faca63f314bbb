// Invoice extraction: a generated 2-page VAT invoice PDF through the whole
// pipeline with the PDF text layer as the recognition callback, and the VAT
// text-field parser over 1 MiB of text. Beside each, from the same run, the
// floor: poppler-cpp's own text extraction of the same file (load the
// document, take the text of each page), and one RE2::Set scan of the same
// text with the parser's twelve fixed patterns as alternatives. The peer
// figure of the PDF is `pdftotext -layout FILE -` (poppler-utils). Target:
// within 1.3x of the floor; no pattern is compiled after the warm-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <re2/set.h>
#include <string>
#include <vector>

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/registry.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/invoice/pdf_text_layer.h"
#include "core/invoice/pipeline.h"
#include "core/runtime.h"
#include "fixtures/pdf_writer.h"
#include "tests/invoice/extractor/vat_text_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ex = pimo::invoice::extractor;
namespace pl = pimo::invoice::pipeline;

struct Fixture {
  fs::path dir;
  fs::path pdf;
  std::string text;

  Fixture() {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-invoice-extract-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Page 1 the invoice, page 2 its list of items.
    std::vector<std::string> items;
    for (int i = 0; i < 40; ++i) items.push_back("技术服务费 第" + std::to_string(i + 1) + "项  1  ¥30.00  6%  ¥1.80");
    pdf = dir / std::string(64, 'a');
    std::ofstream(pdf, std::ios::binary) << pimo::test::make_pdf({pimo::test::vat_invoice_lines(), items});
    // 1 MiB of mail-like text with the invoice's fields at its end, so
    // every pattern reads the whole text.
    const std::string filler = "感谢您的惠顾，本邮件为系统自动发送，请勿直接回复。Thank you for your order; see you soon.\n";
    const std::string invoice = pimo::test::vat_invoice_text();
    while (text.size() + filler.size() + invoice.size() < 1'048'576) text += filler;
    text += invoice;
    pimo::invoice::pdf_text_layer::register_text_layer();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExtractVatPdf2Pages(benchmark::State& state) {
  auto& f = fixture();
  const auto registry = ex::registry::standard_registry();
  const std::string path = f.pdf.string();
  ex::ExtractInput in;
  in.mime = "application/pdf";
  in.blob_path = path;
  in.filename = "scan.pdf";
  for (auto _ : state) {
    std::function<boost::asio::awaitable<pl::PipelineOutcome>()> body = [&] { return pl::run_pipeline(in, registry); };
    auto outcome = pimo::runtime::run_blocking_future<pl::PipelineOutcome>(body);
    auto* done = std::get_if<pl::Extracted>(&outcome);
    if (done == nullptr || done->draft.amount_total.minor != 123456) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ExtractVatPdf2Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same decision on the calling thread, without the gate and the hop to
// the blocking pool: the share of the hand-over in the figure above.
void BM_ExtractVatPdf2PagesDecisionOnly(benchmark::State& state) {
  auto& f = fixture();
  const auto registry = ex::registry::standard_registry();
  const std::string path = f.pdf.string();
  ex::ExtractInput in;
  in.mime = "application/pdf";
  in.blob_path = path;
  in.filename = "scan.pdf";
  for (auto _ : state) {
    ex::document_text::TextMemo memo;
    auto run = in;
    run.text_memo = &memo;
    auto outcome = pl::decide_blocking(run, registry);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ExtractVatPdf2PagesDecisionOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: poppler-cpp loading the file and taking each page's text.
void BM_ExtractVatPdf2PagesFloorPoppler(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(f.pdf.string()));
    std::string out;
    for (int i = 0; i < doc->pages(); ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      auto bytes = page->text().to_utf8();
      out.append(bytes.begin(), bytes.end());
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExtractVatPdf2PagesFloorPoppler)->Unit(benchmark::kMillisecond)->UseRealTime();

// Beside the floor, the same in physical layout, as the text-layer
// callback reads pages: the share of the layout analysis in the figure.
void BM_ExtractVatPdf2PagesPopplerPhysicalLayout(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(f.pdf.string()));
    std::string out;
    for (int i = 0; i < doc->pages(); ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      auto bytes = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
      out.append(bytes.begin(), bytes.end());
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExtractVatPdf2PagesPopplerPhysicalLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: poppler-utils' pdftotext in layout mode.
void BM_ExtractVatPdf2PagesPeerPdftotext(benchmark::State& state) {
  auto& f = fixture();
  const std::string command = "pdftotext -layout '" + f.pdf.string() + "' - > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("pdftotext failed (is poppler-utils installed?)");
}
BENCHMARK(BM_ExtractVatPdf2PagesPeerPdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseTextFields1MiB(benchmark::State& state) {
  auto& f = fixture();
  // Warm-up: every pattern compiles here.
  if (!ex::vat_cn_electronic::parse_text_fields(f.text, "vat_cn_e", ex::DraftSource::file("a", "")))
    state.SkipWithError("parse failed");
  const auto compiled = ex::regex_common::pattern_compilations();
  for (auto _ : state) {
    auto d = ex::vat_cn_electronic::parse_text_fields(f.text, "vat_cn_e", ex::DraftSource::file("a", ""));
    benchmark::DoNotOptimize(d);
  }
  state.counters["compilations_after_warmup"] =
      static_cast<double>(ex::regex_common::pattern_compilations() - compiled);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ParseTextFields1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one scan with the twelve fixed patterns in one set.
void BM_ParseTextFields1MiBFloorSet(benchmark::State& state) {
  auto& f = fixture();
  re2::RE2::Options options;
  options.set_log_errors(false);
  // Room for the combined automaton, so the scan never gives up midway.
  options.set_max_mem(std::int64_t{256} << 20);
  re2::RE2::Set set(options, re2::RE2::UNANCHORED);
  for (auto pattern : ex::vat_cn_electronic::fixed_pattern_texts())
    if (set.Add(*ex::regex_common::to_re2_syntax(pattern), nullptr) < 0) state.SkipWithError("pattern refused");
  if (!set.Compile()) state.SkipWithError("set did not compile");
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo error{};
  if (!set.Match(f.text, &hits, &error) || error.kind != re2::RE2::Set::kNoError)
    state.SkipWithError("the set scan failed");
  for (auto _ : state) {
    hits.clear();
    benchmark::DoNotOptimize(set.Match(f.text, &hits, &error));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ParseTextFields1MiBFloorSet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
