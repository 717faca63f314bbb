// The extraction pipeline: one candidate document (an attachment, the mail
// body, an uploaded file) becomes at most one extraction draft. Every
// extractor's cheap probe runs; a tie among the leaders is decided by their
// deep probes; the winner extracts, and the other qualified extractors are
// tried in order when it fails. At most two documents are parsed at a time
// in the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_semaphore.h"
#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::pipeline {

inline constexpr std::size_t kParsePermits = 2;
// A cheap or deep score from which an extractor qualifies.
inline constexpr std::uint16_t kCandidateScore = 4000;
// Leaders deep-probed on a tie, at most.
inline constexpr std::size_t kMaxLeaders = 3;
// The extractor named when the parsing work itself broke down.
inline constexpr std::string_view kDocumentWorker = "invoice_document";
inline constexpr std::string_view kWorkerFailed = "local document parser failed";

// The process-wide gate of document parsing: 2 permits, served in arrival
// order, never closed.
const std::shared_ptr<runtime::AsyncSemaphore>& parse_gate();

struct Extracted {
  extractor::ExtractionDraft draft;
  // The extractor that produced the draft and its probe scores (the cheap
  // score is 0 for a forced extractor; the deep score is there only when a
  // tie was decided by deep probes).
  std::string extractor;
  std::uint16_t probe_cheap_score = 0;
  std::optional<std::uint16_t> probe_deep_score;
  bool operator==(const Extracted&) const = default;
};
// No extractor qualified.
struct NoMatch {
  bool operator==(const NoMatch&) const = default;
};
struct Failed {
  // The display of the deciding error.
  std::string error;
  // The extractor that produced it, or kDocumentWorker.
  std::string extractor;
  bool operator==(const Failed&) const = default;
};
using PipelineOutcome = std::variant<Extracted, NoMatch, Failed>;

// Takes a permit of the gate, copies the input, and decides on the blocking
// pool; the permit is released when that work ends, also when the awaiting
// caller has gone away. Never fails: every problem is an outcome (a throw
// inside an extractor, or the caller's own cancellation, is Failed
// "local document parser failed" / "invoice_document").
boost::asio::awaitable<PipelineOutcome> run_pipeline(const extractor::ExtractInput& input,
                                                     const std::vector<extractor::SharedExtractor>& extractors);

// The decision itself, run to its end on the calling (blocking) thread,
// without the gate. An extractor's exception escapes.
PipelineOutcome decide_blocking(const extractor::ExtractInput& input,
                                const std::vector<extractor::SharedExtractor>& extractors);

}  // namespace pimo::invoice::pipeline
