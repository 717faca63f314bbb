// The manifest certification of one folder of one account: after the
// provider gates and the keychain preflight, optionally a refresh of the
// private copy (incremental rounds, older history, rounds again), then the
// comparison of the provider's messages with the copy's as salted
// fingerprints. A checkpoint that moved while the server was busy is caught
// up at most twice. A Gmail account is compared over its whole mailbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/provider_acceptance/document.h"
#include "core/provider_acceptance/front.h"
#include "core/provider_acceptance/reports.h"
#include "core/provider_acceptance/snapshot.h"
#include "core/sync_imap/history_paging.h"
#include "core/sync_imap/run_bookkeeping.h"
#include "core/sync_manifest.h"

namespace pimo::provider_acceptance {

// The evidence document and whether local and remote agree.
struct CertifiedManifest {
  nlohmann::json document;
  bool matched = false;
};

// Takes the snapshot and drops it on every way out.
std::expected<CertifiedManifest, AuditFailure> certify_manifest(const std::string& account_id, const Manifest& manifest,
                                                                DatabaseSnapshot snapshot);

// The refresh's limits from `maxMessages` m: rounds ceil(m/50)+2 (counted
// over the whole certification), history pages ceil(m/500)+1 of min(m, 500)
// messages each.
struct RefreshLimits {
  std::uint64_t round_limit = 0;
  std::uint64_t page_budget = 0;
  std::size_t page_size = 0;
  bool operator==(const RefreshLimits&) const = default;
};
RefreshLimits refresh_limits(std::uint64_t max_messages);

// Incremental passes until one processes nothing, each adding to
// `counters`; REFRESH_ROUND_LIMIT_REACHED (without a progress line when the
// limit is spent already) when none does within `round_limit`.
std::expected<void, AuditFailure> run_incremental_rounds(const std::string& account_id, std::string_view folder,
                                                         RefreshEvidence& counters, std::uint64_t round_limit,
                                                         std::string_view phase);

// The refresh of `refreshFirst`: rounds, older history, rounds again.
std::expected<RefreshEvidence, AuditFailure> refresh_copy(const std::string& account_id, std::string_view folder,
                                                          const RefreshLimits& limits);

// The IMAP manifest audit of the folder. With the refresh's counters, a
// checkpoint that moved meanwhile is caught up by more rounds (counted on
// them) and the audit runs again, at most twice.
std::expected<sync_manifest::ManifestComparison, AuditFailure> audit_imap_manifest(
    const std::string& account_id, const Manifest& manifest, std::string_view salt,
    std::optional<RefreshEvidence>& counters);

// One compact line on standard error: counts, phase, status and ordinal,
// members in byte order; nothing when it cannot be encoded.
void emit_refresh_progress(std::string_view phase, std::string_view status, std::uint64_t ordinal,
                           const RefreshEvidence& counters);
// The line itself.
std::optional<std::string> refresh_progress_line(std::string_view phase, std::string_view status,
                                                 std::uint64_t ordinal, const RefreshEvidence& counters);

// The three IMAP steps of a certification.
struct CertifyEngine {
  std::function<sync_imap::SyncResult(std::string_view account_id, std::string_view folder)> sync_pass;
  std::function<sync_imap::HistoryResult(std::string_view account_id, std::string_view folder, std::size_t page_size)>
      history_page;
  std::function<std::expected<sync_manifest::ManifestComparison, sync_types::SyncError>(
      std::string_view account_id, std::string_view folder, std::uint64_t max_messages, std::string_view salt,
      std::uint64_t sample_limit)>
      imap_audit;
};

// The engines' own steps (what a certification runs outside tests).
CertifyEngine engine_steps();

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: these steps in place of the engines' (nullopt restores
// them).
void set_certify_engine_for_tests(std::optional<CertifyEngine> engine);
#endif

}  // namespace pimo::provider_acceptance
