// The records of the two search commands:
//
//   "search.query"          SearchQueryRequest          SearchQueryResponse
//   "search.indexBodyRange" SearchIndexBodyRangeRequest SearchIndexBodyRangeResponse
//
// Both page with an opaque cursor: the first request has none, each reply
// gives hasMore and nextCursor ("" when there is no next page), and the next
// request passes nextCursor back unchanged for the same account and query
// (or date range). "coverage", "source" and "warningCode" are plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

struct SearchQueryRequest {
  std::string accountId{};
  std::string query{};  // the core's search language: words, "from:", "after:YYYY-MM-DD", ...
  std::int64_t limit = 0;  // the application asks for 50; the core takes 1 to 100
  std::optional<std::string> cursor{};  // the previous page's nextCursor
  PIMO_WIRE_FIELDS(SearchQueryRequest, required("accountId", &Self::accountId), required("query", &Self::query),
                   required("limit", &Self::limit), optional("cursor", &Self::cursor))
};

// One matching message, with the texts the thread list shows for its thread.
// internalTs as the core wrote it: messageTimeMs() (MailRecords.h) reads it.
struct MailSearchResult {
  std::string threadId{};
  std::string messageId{};
  std::string subject{};
  std::string snippet{};
  std::string from{};       // name, else address
  std::string timestamp{};  // the thread's time label, else internalTs in digits
  std::int64_t internalTs = 0;
  PIMO_WIRE_FIELDS(MailSearchResult, required("threadId", &Self::threadId), required("messageId", &Self::messageId),
                   required("subject", &Self::subject), required("snippet", &Self::snippet),
                   required("from", &Self::from), required("timestamp", &Self::timestamp),
                   required("internalTs", &Self::internalTs))
};

// coverage "localPartial" (with a warningCode: only downloaded mail was
// searched) or "providerComplete"; source "local", "imap" or "gmail".
struct MailSearchStats {
  std::int64_t total = 0;
  std::int64_t tookMs = 0;
  std::string coverage{};
  std::string source{};
  bool totalIsEstimate = false;
  std::optional<std::string> warningCode{};
  std::optional<std::string> debugError{};
  PIMO_WIRE_FIELDS(MailSearchStats, required("total", &Self::total), required("tookMs", &Self::tookMs),
                   required("coverage", &Self::coverage), required("source", &Self::source),
                   required("totalIsEstimate", &Self::totalIsEstimate), optional("warningCode", &Self::warningCode),
                   optional("debugError", &Self::debugError))
};

struct SearchQueryResponse {
  std::vector<MailSearchResult> items{};
  std::string nextCursor{};  // "" on the last page: a value, not none
  bool hasMore = false;
  MailSearchStats stats{};
  PIMO_WIRE_FIELDS(SearchQueryResponse, required("items", &Self::items), required("nextCursor", &Self::nextCursor),
                   required("hasMore", &Self::hasMore), required("stats", &Self::stats))
};

// Downloads the bodies of an IMAP account's messages dated in a range, a few
// a call, so that later searches find text inside them.
struct SearchIndexBodyRangeRequest {
  std::string accountId{};
  std::string afterDate{};   // YYYY-MM-DD
  std::string beforeDate{};  // YYYY-MM-DD
  std::int64_t limit = 0;  // the application asks for 5; the core takes 1 to 5
  std::optional<std::string> cursor{};
  PIMO_WIRE_FIELDS(SearchIndexBodyRangeRequest, required("accountId", &Self::accountId),
                   required("afterDate", &Self::afterDate), required("beforeDate", &Self::beforeDate),
                   required("limit", &Self::limit), optional("cursor", &Self::cursor))
};

// Counts without "Total" are this call's, the others the range's so far.
struct SearchIndexBodyRangeResponse {
  std::int64_t processed = 0;
  std::int64_t fetched = 0;
  std::int64_t alreadyAvailable = 0;
  std::int64_t failed = 0;
  std::int64_t failedTotal = 0;
  std::int64_t processedTotal = 0;
  std::int64_t estimatedTransferBytes = 0;  // for the whole range
  std::string nextCursor{};
  bool hasMore = false;
  bool complete = false;  // worked through, nothing failed
  std::optional<std::string> warningCode{};  // "BODY_INDEX_MESSAGE_FAILED"
  PIMO_WIRE_FIELDS(SearchIndexBodyRangeResponse, required("processed", &Self::processed),
                   required("fetched", &Self::fetched), required("alreadyAvailable", &Self::alreadyAvailable),
                   required("failed", &Self::failed), required("failedTotal", &Self::failedTotal),
                   required("processedTotal", &Self::processedTotal),
                   required("estimatedTransferBytes", &Self::estimatedTransferBytes),
                   required("nextCursor", &Self::nextCursor), required("hasMore", &Self::hasMore),
                   required("complete", &Self::complete), optional("warningCode", &Self::warningCode))
};

// Their coding is compiled once, in SearchRecords.cpp.
PIMO_WIRE_EXTERN(SearchQueryRequest);
PIMO_WIRE_EXTERN(SearchQueryResponse);
PIMO_WIRE_EXTERN(MailSearchResult);
PIMO_WIRE_EXTERN(MailSearchStats);
PIMO_WIRE_EXTERN(SearchIndexBodyRangeRequest);
PIMO_WIRE_EXTERN(SearchIndexBodyRangeResponse);

}  // namespace pimo::wire
