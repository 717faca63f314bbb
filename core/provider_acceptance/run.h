// One audit run on a validated request: the private snapshot first, then the
// account, its provider gate and keychain preflight, then the operation; the
// snapshot is removed before the run returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/imap_client/census.h"
#include "core/provider_acceptance/document.h"
#include "core/provider_acceptance/front.h"
#include "core/provider_acceptance/reports.h"
#include "core/provider_acceptance/search_page.h"

namespace pimo::provider_acceptance {

// A finished run: its document ("ok" true) and whether the audit passed.
struct AuditDocument {
  nlohmann::json document;
  bool passed = false;
};
using AuditOutcome = std::variant<AuditDocument, AuditFailure>;

// One page of the provider search (provider_search_page on the run's
// session unless a test scripts the replies).
using SearchPageFunction = std::function<boost::asio::awaitable<SearchPageOutcome>(
    nlohmann::json params, std::chrono::steady_clock::duration time_left)>;
// What the search's scheduler runs after its last page (the run ends its
// session there).
using SearchPagesEnd = std::function<boost::asio::awaitable<void>()>;

// Runs on the caller's thread, which must not drive a scheduler; the storage
// root is used as given. The provider search's pages share one session,
// which logs in again only when the server has dropped it.
AuditOutcome run_audit(std::string_view storage_root, const AuditRequest& request);
AuditOutcome run_audit(std::string_view storage_root, const AuditRequest& request, const SearchPageFunction& page,
                       const SearchPagesEnd& end = {});

// The pages of one provider search from `start`, checked as they come, all
// on one scheduler of their own; `end` runs on it after the last page.
struct SearchPages {
  std::uint64_t pages = 0;
  std::uint64_t visible_thread_count = 0;
};
std::expected<SearchPages, AuditFailure> search_pages(const std::string& account_id, std::string_view source_label,
                                                      const Search& search, const SearchPageFunction& page,
                                                      std::chrono::steady_clock::time_point start,
                                                      const SearchPagesEnd& end = {});

// The census entries summed into at most eight role buckets; none when a sum
// leaves the 64-bit range.
std::expected<CensusSummary, AuditFailure> summarize_census(const std::vector<imap_client::ImapMailboxCensusEntry>& entries);

// The capability document's `capabilities` member.
nlohmann::json capability_flags_json(const imap_client::ImapSyncCapabilities& flags);

// First 16 lower-case hex digits of SHA-256(salt, 0x00, id).
std::string salted_fingerprint(std::string_view salt, std::string_view id);
// 32 bytes from the environment's secure generator, a new salt for every
// run, never written anywhere ("FINGERPRINT_UNAVAILABLE" when none can be
// had).
std::expected<std::string, AuditFailure> draw_fingerprint_salt();

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: the search budget (nullopt restores 120 seconds).
void set_search_budget_for_tests(std::optional<std::chrono::steady_clock::duration> budget);
#endif

}  // namespace pimo::provider_acceptance
