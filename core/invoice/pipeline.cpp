#include "core/invoice/pipeline.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "core/invoice/extractor/document_text.h"
#include "core/runtime.h"

namespace pimo::invoice::pipeline {
namespace {

namespace asio = boost::asio;
using extractor::ExtractInput;
using extractor::SharedExtractor;

// The input with everything it borrows copied, so the work no longer
// depends on the caller; the document text memo lives as long.
struct OwnedInput {
  std::string mime;
  extractor::ExtractHints hints;
  std::optional<std::string> blob_path, filename, sender_domain;
  std::optional<extractor::MailFacts> mail;
  std::optional<std::string> body_text, body_html;
  extractor::document_text::TextMemo memo;

  explicit OwnedInput(const ExtractInput& in) : mime(in.mime) {
    if (in.hints) hints = *in.hints;
    auto copy = [](std::optional<std::string_view> v) -> std::optional<std::string> {
      if (!v) return std::nullopt;
      return std::string(*v);
    };
    blob_path = copy(in.blob_path);
    filename = copy(in.filename);
    sender_domain = copy(in.sender_domain);
    if (in.mail) mail = *in.mail;
    body_text = copy(in.body_text);
    body_html = copy(in.body_html);
  }

  ExtractInput view() {
    auto as_view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
      if (!v) return std::nullopt;
      return std::string_view(*v);
    };
    ExtractInput in;
    in.mime = mime;
    in.hints = &hints;
    in.blob_path = as_view(blob_path);
    in.filename = as_view(filename);
    in.sender_domain = as_view(sender_domain);
    in.mail = mail ? &*mail : nullptr;
    in.body_text = as_view(body_text);
    in.body_html = as_view(body_html);
    in.text_memo = &memo;
    return in;
  }
};

Failed failed_with(const extractor::ExtractError& error, const SharedExtractor& by) {
  return Failed{error.display(), std::string(by->id())};
}

asio::awaitable<PipelineOutcome> decide(const ExtractInput& input, const std::vector<SharedExtractor>& list) {
  if (input.hints && input.hints->forced_provider) {
    for (const auto& ex : list) {
      if (ex->id() != *input.hints->forced_provider) continue;
      auto result = co_await ex->extract(input);
      if (result) co_return Extracted{std::move(*result), std::string(ex->id()), 0, std::nullopt};
      co_return failed_with(result.error(), ex);
    }
  }
  std::vector<std::uint16_t> cheap;
  cheap.reserve(list.size());
  for (const auto& ex : list) cheap.push_back(ex->probe_cheap(input).score);
  if (cheap.empty()) co_return NoMatch{};
  auto top = *std::max_element(cheap.begin(), cheap.end());
  if (top < kCandidateScore) co_return NoMatch{};
  std::vector<std::size_t> leaders;
  for (std::size_t i = 0; i < list.size() && leaders.size() < kMaxLeaders; ++i)
    if (cheap[i] == top) leaders.push_back(i);
  std::size_t chosen = leaders.front();
  std::optional<std::uint16_t> chosen_deep;
  if (leaders.size() > 1) {
    std::uint16_t best = 0;
    bool first = true;
    for (auto i : leaders) {
      auto deep = (co_await list[i]->probe_deep(input)).score;
      if (first || deep > best) {
        chosen = i;
        best = deep;
        first = false;
      }
    }
    if (best < kCandidateScore) co_return NoMatch{};
    chosen_deep = best;
  }
  auto result = co_await list[chosen]->extract(input);
  if (result) co_return Extracted{std::move(*result), std::string(list[chosen]->id()), cheap[chosen], chosen_deep};
  std::vector<std::size_t> fallbacks;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (i != chosen && cheap[i] >= kCandidateScore) fallbacks.push_back(i);
  std::stable_sort(fallbacks.begin(), fallbacks.end(), [&](std::size_t a, std::size_t b) { return cheap[a] > cheap[b]; });
  for (auto i : fallbacks) {
    auto next = co_await list[i]->extract(input);
    if (next) co_return Extracted{std::move(*next), std::string(list[i]->id()), cheap[i], std::nullopt};
  }
  co_return failed_with(result.error(), list[chosen]);
}

}  // namespace

const std::shared_ptr<runtime::AsyncSemaphore>& parse_gate() {
  static const auto gate = runtime::AsyncSemaphore::create(kParsePermits);
  return gate;
}

PipelineOutcome decide_blocking(const ExtractInput& input, const std::vector<SharedExtractor>& extractors) {
  std::function<asio::awaitable<PipelineOutcome>()> body = [&] { return decide(input, extractors); };
  return runtime::run_blocking_future<PipelineOutcome>(body);
}

asio::awaitable<PipelineOutcome> run_pipeline(const ExtractInput& input, const std::vector<SharedExtractor>& extractors) {
  auto permit = std::make_shared<runtime::AsyncSemaphore::Permit>(co_await parse_gate()->acquire());
  auto owned = std::make_shared<OwnedInput>(input);
  auto work = [permit, owned, list = extractors]() mutable -> PipelineOutcome {
    // The permit goes back when the work ends, whoever still awaits it.
    auto held = std::move(*permit);
    auto view = owned->view();
    return decide_blocking(view, list);
  };
  try {
    // A caller cancelled while the work runs is answered at once; the work
    // goes on to its end and only then gives the permit back.
    co_return co_await runtime::spawn_blocking(std::move(work), runtime::OnCancel::Abandon);
  } catch (...) {
    co_return Failed{std::string(kWorkerFailed), std::string(kDocumentWorker)};
  }
}

}  // namespace pimo::invoice::pipeline
