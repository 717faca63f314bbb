// One page of the scan of a Gmail account for mail that may carry invoices
// or receipts within a window of time: the message list of the invoice
// query, the metadata of the listed messages, the candidates received in
// the window stored (the store's triggers queue them for invoice
// recognition), their full bodies loaded one after the other, and the
// recognition queue rows of the bodies that did not load removed again.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/sync_types.h"

namespace pimo::sync_gmail {

struct InvoiceCandidatePage {
  std::vector<std::string> fetched_message_ids;
  std::optional<std::string> next_page_token;
  std::uint64_t listed_count = 0;
  // Candidates without a stored body, and listed messages whose metadata
  // could not be had (failed or gone): the page is incomplete.
  std::uint64_t failed_count = 0;
  bool operator==(const InvoiceCandidatePage&) const = default;
};
using InvoicePageResult = std::expected<InvoiceCandidatePage, sync_types::SyncError>;

inline constexpr std::uint64_t kMaxInvoicePageSize = 200;

// The window in epoch seconds: (start / 1000 rounded down) - 1, and the end
// rounded up.
std::pair<std::int64_t, std::int64_t> invoice_window_seconds(std::int64_t window_start_ms,
                                                             std::int64_t window_end_ms);
// "after:A before:B -in:sent -in:drafts -in:trash -in:spam {...26 terms}".
std::string invoice_candidate_query(std::int64_t window_start_ms, std::int64_t window_end_ms);

// Loads and stores one message's full body: true when stored, false when
// not; any failure counts as not stored.
using InvoiceBodyLoader =
    std::function<boost::asio::awaitable<std::expected<bool, sync_types::SyncError>>(std::string, std::string)>;
// The mail store's scheduled full-body fetch.
InvoiceBodyLoader default_invoice_body_loader();

boost::asio::awaitable<InvoicePageResult> scan_invoice_candidates_page(std::string account_id,
                                                                       std::int64_t window_start_ms,
                                                                       std::int64_t window_end_ms,
                                                                       std::optional<std::string> page_token,
                                                                       std::uint64_t limit);
// The same page with the bodies loaded by `load_body`.
boost::asio::awaitable<InvoicePageResult> scan_invoice_candidates_page_with(
    std::string account_id, std::int64_t window_start_ms, std::int64_t window_end_ms,
    std::optional<std::string> page_token, std::uint64_t limit, InvoiceBodyLoader load_body);

}  // namespace pimo::sync_gmail
