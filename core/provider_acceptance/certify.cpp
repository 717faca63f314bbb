/*
 * Compares an account's local mail copy with its provider and builds a JSON document of the
 * outcome. certify_manifest drives the sequence: it resolves the provider, refreshes an IMAP
 * folder if asked, runs the Gmail or IMAP comparison and writes the document. One set of counters
 * travels through the refresh and the IMAP audit, so its round count is a budget shared by all
 * their incremental phases. The IMAP engine calls go through a replaceable table of functions,
 * while the Gmail audit is called directly.
 */
#include "core/provider_acceptance/certify.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "core/account.h"
#include "core/provider/provider_kind.h"
#include "core/provider_acceptance/credentials.h"
#include "core/provider_acceptance/run.h"
#include "core/runtime.h"
#include "core/sync_gmail/manifest_audit.h"
#include "core/sync_imap/history_runs.h"
#include "core/sync_imap/manifest_audit.h"
#include "core/sync_imap/sync_pass.h"

namespace pimo::provider_acceptance {
namespace {

using Clock = std::chrono::steady_clock;
using provider::ProviderKind;
using sync_types::SyncError;
using Comparison = std::expected<sync_manifest::ManifestComparison, SyncError>;

std::unexpected<AuditFailure> fail(std::string_view code, bool retryable = false) {
  return std::unexpected(failure(code, retryable));
}

// Saturates instead of wrapping: adding 5 to a counter one below the 64-bit maximum leaves it at
// the maximum, so a huge total cannot turn into a small one.
void add(std::uint64_t& counter, std::uint64_t value) {
  if (__builtin_add_overflow(counter, value, &counter)) counter = std::numeric_limits<std::uint64_t>::max();
}

void add_counts(RefreshEvidence& counters, const sync_imap::SyncSummary& summary) {
  add(counters.processed, summary.processed);
  add(counters.added, summary.added);
  add(counters.modified, summary.modified);
  add(counters.deleted, summary.deleted);
}

std::mutex g_engine_mutex;
std::shared_ptr<const CertifyEngine> g_test_engine;

// Returns a shared owner, so a caller's table stays alive even if a test replaces it meanwhile.
// The mutex guards only the test table; the static below relies on thread-safe initialisation.
std::shared_ptr<const CertifyEngine> current_engine() {
  {
    std::lock_guard lock(g_engine_mutex);
    if (g_test_engine) return g_test_engine;
  }
  static const auto steps = std::make_shared<const CertifyEngine>(engine_steps());
  return steps;
}

// Rounds up without forming m + d - 1, which could overflow for a large m: ceil_div(101, 50) is 2
// + 1 = 3. The divisor must not be zero.
std::uint64_t ceil_div(std::uint64_t m, std::uint64_t d) { return m / d + (m % d != 0 ? 1 : 0); }

// The checkpoint texts of a copy that fell behind a busy server: caught up
// by more incremental rounds.
bool reconverges(const SyncError& error) {
  // Compared as whole strings, so these must stay identical to the engine's messages; a reworded
  // message would end the audit where it now leads to more rounds.
  static constexpr std::array<std::string_view, 4> kTexts = {
      "local IMAP UIDNEXT checkpoint is behind provider snapshot",
      "local IMAP UIDNEXT checkpoint is ahead of provider snapshot",
      "local IMAP MODSEQ checkpoint does not match provider snapshot",
      "local IMAP UIDNEXT checkpoint does not match provider snapshot",
  };
  return error.kind() == SyncError::Kind::Other && std::ranges::find(kTexts, error.payload()) != kTexts.end();
}

}  // namespace

CertifyEngine engine_steps() {
  CertifyEngine steps;
  steps.sync_pass = [](std::string_view account_id, std::string_view folder) {
    return sync_imap::run_sync_pass(account_id, std::optional<std::string>(std::string(folder)), std::nullopt);
  };
  steps.history_page = [](std::string_view account_id, std::string_view folder, std::size_t page_size) {
    return sync_imap::sync_folder(account_id, folder, page_size, false);
  };
  steps.imap_audit = [](std::string_view account_id, std::string_view folder, std::uint64_t max_messages,
                        std::string_view salt, std::uint64_t sample_limit) {
    return sync_imap::audit_imap_remote_local_manifest(account_id, folder, max_messages, salt, sample_limit);
  };
  return steps;
}

// Pages through the history between two incremental phases; the second picks up changes that
// arrived during the paging. Both draw on the same round budget: for 100 messages it is 4, so a
// first phase that takes 3 rounds leaves 1 for the second. Counters are returned only on success,
// so a failure at any step drops them.
std::expected<RefreshEvidence, AuditFailure> refresh_copy(const std::string& account_id, std::string_view folder,
                                                          const RefreshLimits& limits) {
  const auto steps = current_engine();
  RefreshEvidence counters;
  if (auto rounds = run_incremental_rounds(account_id, folder, counters, limits.round_limit, "incrementalBeforeHistory");
      !rounds)
    return std::unexpected(rounds.error());
  for (std::uint64_t page = 1;; ++page) {
    emit_refresh_progress("history", "started", page, counters);
    auto loaded = steps->history_page(account_id, folder, limits.page_size);
    if (!loaded) return std::unexpected(classify_sync_error(loaded.error()));
    // An empty page is left out of the evidence, yet it still uses up one number of the page
    // budget.
    if (loaded->summary.processed > 0) add(counters.historical_pages, 1);
    add_counts(counters, loaded->summary);
    emit_refresh_progress("history", "completed", page, counters);
    if (!loaded->has_more) break;
    // Tested after has_more, so a history that ends exactly on the last permitted page succeeds.
    // With a budget of 2, page 2 passes if nothing follows and fails as retryable if more remains.
    if (page >= limits.page_budget) return fail("HISTORY_PAGE_LIMIT_REACHED", true);
  }
  if (auto rounds = run_incremental_rounds(account_id, folder, counters, limits.round_limit, "incrementalAfterHistory");
      !rounds)
    return std::unexpected(rounds.error());
  return counters;
}

std::expected<sync_manifest::ManifestComparison, AuditFailure> audit_imap_manifest(
    const std::string& account_id, const Manifest& manifest, std::string_view salt,
    std::optional<RefreshEvidence>& counters) {
  const auto steps = current_engine();
  // Derived from the same max_messages as the refresh, so the round limit is the one the counters
  // have been counted against.
  const RefreshLimits limits = refresh_limits(manifest.max_messages);
  for (int reconverged = 0;; ++reconverged) {
    auto diff = steps->imap_audit(account_id, manifest.folder, manifest.max_messages, salt, manifest.sample_limit);
    if (diff) return std::move(*diff);
    // Another try needs a refresh to have run, a checkpoint text listed above and fewer than two
    // earlier retries. That allows three audits at most; any other error is classified and
    // returned at once.
    if (!counters || reconverged >= 2 || !reconverges(diff.error())) return std::unexpected(classify_sync_error(diff.error()));
    // Rounds continue the refresh's numbering. If the refresh has already spent the whole budget,
    // the caller gets REFRESH_ROUND_LIMIT_REACHED in place of the checkpoint error.
    if (auto rounds = run_incremental_rounds(account_id, manifest.folder, *counters, limits.round_limit,
                                             "checkpointReconvergence");
        !rounds)
      return std::unexpected(rounds.error());
  }
}

namespace {

// The whole mailbox's audit on a scheduler of its own; one that cannot be
// made, or a body that throws, ends the certification without crossing the
// bridge.
std::expected<Comparison, AuditFailure> gmail_audit(const std::string& account_id, const std::string& salt,
                                                    const Manifest& manifest) {
  try {
    auto body = [account_id, salt, max = manifest.max_messages, samples = manifest.sample_limit]() {
      return sync_gmail::collect_stable_remote_gmail_manifest(account_id, salt, max, samples);
    };
    // Failures come in two layers: the outer expected says that the audit could not be run, the
    // inner one carries the engine's own SyncError, which certify_manifest still has to classify.
    return runtime::run_blocking_future<Comparison>(body);
  } catch (const std::exception&) {
    return fail("LOCAL_SNAPSHOT_FAILED");
  }
}

}  // namespace

RefreshLimits refresh_limits(std::uint64_t max_messages) {
  const std::uint64_t m = max_messages;
  // For 1200 messages this gives 24 + 2 = 26 rounds, 3 + 1 = 4 pages and a page size of 500; for
  // 100 messages the page size is 100. An incremental phase ends only on a pass that processed
  // nothing, and the 2 extra rounds cover that quiet pass for both phases of a refresh.
  return {ceil_div(m, 50) + 2, ceil_div(m, 500) + 1, static_cast<std::size_t>(std::min<std::uint64_t>(m, 500))};
}

std::optional<std::string> refresh_progress_line(std::string_view phase, std::string_view status,
                                                 std::uint64_t ordinal, const RefreshEvidence& counters) {
  const nlohmann::json line = {{"added", counters.added},       {"deleted", counters.deleted},
                               {"event", "refreshProgress"},   {"modified", counters.modified},
                               {"ordinal", ordinal},           {"phase", std::string(phase)},
                               {"processed", counters.processed}, {"schemaVersion", 1},
                               {"status", std::string(status)}};
  try {
    // An indent of -1 keeps the object on one line, so a reader can split the stream at newlines.
    // The strict handler throws on invalid UTF-8, which then yields no line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Progress is best effort: a line that cannot be built or written is ignored and never fails the
// refresh. The flush makes each step visible while a long pass is still running.
void emit_refresh_progress(std::string_view phase, std::string_view status, std::uint64_t ordinal,
                           const RefreshEvidence& counters) {
  const auto line = refresh_progress_line(phase, status, ordinal, counters);
  if (!line) return;
  std::fwrite(line->data(), 1, line->size(), stderr);
  std::fflush(stderr);
}

// Repeats sync passes until one processes nothing. Numbering goes on from the rounds already
// counted, so round_limit bounds the sum over all phases and not each phase alone. A quiet pass on
// the last permitted round still succeeds; if that round processed something, the call fails as
// retryable.
std::expected<void, AuditFailure> run_incremental_rounds(const std::string& account_id, std::string_view folder,
                                                         RefreshEvidence& counters, std::uint64_t round_limit,
                                                         std::string_view phase) {
  if (counters.incremental_rounds >= round_limit) return fail("REFRESH_ROUND_LIMIT_REACHED", true);
  const auto steps = current_engine();
  for (std::uint64_t round = counters.incremental_rounds + 1; round <= round_limit; ++round) {
    emit_refresh_progress(phase, "started", round, counters);
    auto pass = steps->sync_pass(account_id, folder);
    if (!pass) return std::unexpected(classify_sync_error(pass.error()));
    // Set only after the pass succeeded, so a failed pass is not counted, and before the
    // "completed" line, which prints these counters.
    counters.incremental_rounds = round;
    add_counts(counters, *pass);
    emit_refresh_progress(phase, "completed", round, counters);
    if (pass->processed == 0) return {};
  }
  return fail("REFRESH_ROUND_LIMIT_REACHED", true);
}

std::expected<CertifiedManifest, AuditFailure> certify_manifest(const std::string& account_id, const Manifest& manifest,
                                                                DatabaseSnapshot snapshot) {
  // Held to the end of every way out: dropping it removes the private copy.
  const DatabaseSnapshot held = std::move(snapshot);
  const auto lookup = account::lookup_account(account_id);
  if (!lookup) return fail("ACCOUNT_NOT_FOUND");
  const auto kind = provider::from_wire(lookup->provider);
  if (!kind) return fail("PROVIDER_UNSUPPORTED");
  if (*kind == ProviderKind::Microsoft) return fail("PROVIDER_NOT_CERTIFIABLE");
  const bool gmail = *kind == ProviderKind::Gmail;
  // Gmail is compared as a whole mailbox, so any other folder is refused and the document's scope
  // becomes "all_mail". With refreshes refused as well, counters stay empty on the Gmail path.
  if (gmail && manifest.folder != "inbox") return fail("GMAIL_SCOPE_IS_ALWAYS_ALL_MAIL");
  if (gmail && manifest.refresh_first) return fail("GMAIL_REFRESH_FIRST_UNSUPPORTED");

  // The reported duration starts here: it covers the keychain check, the refresh and the audit,
  // but not the account lookup.
  const auto start = Clock::now();
  if (!gmail) {
    // Runs ahead of the refresh and the audit, so a failed credential check ends the certification
    // before any sync work.
    if (auto preflight = preflight_imap_keychain(account_id); !preflight) return std::unexpected(preflight.error());
  }
  // The same salt goes into the account fingerprint and into the audit, so it is drawn once and
  // before both.
  auto salt = draw_fingerprint_salt();
  if (!salt) return std::unexpected(salt.error());
  const std::string fingerprint = salted_fingerprint(*salt, account_id);

  // Empty means that no refresh ran. That also rules out further rounds in audit_imap_manifest and
  // leaves "refresh" out of the document.
  std::optional<RefreshEvidence> counters;
  if (manifest.refresh_first) {
    auto refreshed = refresh_copy(account_id, manifest.folder, refresh_limits(manifest.max_messages));
    if (!refreshed) return std::unexpected(refreshed.error());
    counters = *refreshed;
  }

  std::expected<sync_manifest::ManifestComparison, AuditFailure> diff;
  if (gmail) {
    auto listed = gmail_audit(account_id, *salt, manifest);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return std::unexpected(classify_sync_error(listed->error()));
    diff = std::move(**listed);
  } else {
    diff = audit_imap_manifest(account_id, manifest, *salt, counters);
    if (!diff) return std::unexpected(diff.error());
  }

  // A mismatch is a finding, not a failure: the document then says "ok": true with "result":
  // "mismatch". An AuditFailure means that no comparison was completed.
  const bool matched = diff->total_mismatches == 0;
  const auto since = Clock::now() - start;
  const std::uint64_t duration =
      since.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  nlohmann::json document = {{"accountFingerprint", fingerprint},
                             {"capturedAtUnixMs", captured_at_unix_ms()},
                             {"diff", sync_manifest::comparison_json(*diff)},
                             {"durationMs", duration},
                             {"ok", true},
                             {"provider", provider::as_wire(*kind)},
                             {"result", matched ? "equal" : "mismatch"},
                             {"schemaVersion", 1},
                             {"scope", gmail ? std::string("all_mail") : manifest.folder},
                             {"snapshotMode", "sqlite_online_backup"}};
  // Added after the audit, so the figures include the rounds that audit_imap_manifest ran to catch
  // up.
  if (counters) document["refresh"] = to_json_object(*counters);
  return CertifiedManifest{std::move(document), matched};
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// An empty optional brings the real engine back. Set the table before a run begins, because
// refresh_copy, audit_imap_manifest and run_incremental_rounds each fetch it for themselves and a
// swap midway would mix two tables.
void set_certify_engine_for_tests(std::optional<CertifyEngine> engine) {
  std::lock_guard lock(g_engine_mutex);
  g_test_engine = engine ? std::make_shared<const CertifyEngine>(std::move(*engine)) : nullptr;
}
#endif

}  // namespace pimo::provider_acceptance
