/*
 * Runs one audit request from start to finish against a copy of the database. The copy is made
 * first; soak health is then evaluated across all accounts, while the other operations resolve one
 * account and go on to the search, census, capability probe or certification. Inner steps return
 * std::expected and stop at the first failure, which reaches the caller as an AuditFailure. A
 * search walks its pages in one coroutine under a single time budget, with one session shared by
 * the pages and ended after them. Results leave as a JSON document plus a matched flag.
 */
#include "core/provider_acceptance/run.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "core/account.h"
#include "core/db.h"
#include "core/environment.h"
#include "core/provider/provider_kind.h"
#include "core/provider_acceptance/certify.h"
#include "core/provider_acceptance/credentials.h"
#include "core/provider_acceptance/snapshot.h"
#include "core/provider_acceptance/soak.h"
#include "core/runtime.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/remote_search.h"
#include "core/sync_imap/sync_pass.h"
#include "core/sync_manifest.h"
#include "core/text.h"

namespace pimo::provider_acceptance {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using provider::ProviderKind;

constexpr Clock::duration kSearchBudget = std::chrono::seconds(120);
// Holds clock ticks, not seconds, as Clock::rep. It is atomic so that it can be set from another
// thread than the one that reads it.
std::atomic<Clock::rep> g_search_budget_override{0};  // 0: none

Clock::duration search_budget() {
  const auto ticks = g_search_budget_override.load();
  return ticks > 0 ? Clock::duration(ticks) : kSearchBudget;
}

// Shorthand for the error side of the std::expected results here. A failure is final unless the
// call site marks it retryable.
std::unexpected<AuditFailure> fail(std::string_view code, bool retryable = false) {
  return std::unexpected(failure(code, retryable));
}

// Rounds down to whole milliseconds, so 1.9 ms gives 1. The clamp keeps a zero or negative
// difference from turning into a huge unsigned number.
std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto since = Clock::now() - start;
  return since.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// Wall clock, unlike the steady clock used for durations. A time before 1970 is negative and
// becomes 0 instead of wrapping in the cast.
std::uint64_t captured_at_ms() {
  const auto ms = environment::process_default()->wall_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Draws a new salt on each call and returns only the fingerprint, so the salt is lost afterwards
// and fingerprints from two reports are no means of matching accounts.
std::expected<std::string, AuditFailure> account_fingerprint(std::string_view account_id) {
  auto salt = draw_fingerprint_salt();
  if (!salt) return std::unexpected(salt.error());
  return salted_fingerprint(*salt, account_id);
}

// The account of the request: the given id, or the one account of the kind.
std::expected<std::string, AuditFailure> resolve_account(const AuditRequest& request) {
  // A given id wins over the provider and is returned without a lookup. For search, census and
  // capabilities an unknown id is caught later, in provider_gate.
  if (request.account_id) return *request.account_id;
  if (!request.provider) return fail("ACCOUNT_SELECTOR_INVALID");
  std::optional<std::string> found;
  for (const auto& id : account::all_account_ids()) {
    const auto record = account::get_account(id);
    // An account that cannot be read, or whose provider string is unknown, is passed over and does
    // not fail the request. request.provider is known to hold a value here, so an empty result of
    // from_wire never equals it.
    if (!record || provider::from_wire(record->provider) != request.provider) continue;
    // The loop goes on after the first hit just to detect a second one. With two Gmail accounts
    // and one IMAP account, asking for Gmail is ambiguous while asking for IMAP finds its account.
    if (found) return fail("ACCOUNT_SELECTOR_AMBIGUOUS");
    found = id;
  }
  if (!found) return fail("ACCOUNT_NOT_FOUND");
  return *found;
}

// The operations that pass through provider_gate. Soak health and the manifest certification take
// other paths in run_audit and have no value here.
enum class Gated { Search, Census, Capabilities };

// The provider kind of an account that may go on, after the keychain
// preflight where the operation needs one.
std::expected<ProviderKind, AuditFailure> provider_gate(std::string_view account_id, Gated operation) {
  const auto lookup = account::lookup_account(account_id);
  if (!lookup) return fail("ACCOUNT_NOT_FOUND");
  const auto kind = provider::from_wire(lookup->provider);
  if (!kind) return fail("PROVIDER_UNSUPPORTED");
  // Gmail accounts are settled in this block and never reach the IMAP keychain preflight below.
  // Only a search gets through; the two IMAP-only operations are refused, each with its own code.
  if (*kind == ProviderKind::Gmail) {
    if (operation == Gated::Census) return fail("MAILBOX_CENSUS_IMAP_REQUIRED");
    if (operation == Gated::Capabilities) return fail("IMAP_SYNC_CAPABILITIES_IMAP_REQUIRED");
    return *kind;
  }
  // Microsoft is refused for a search only. For a census or a capability probe it goes on to the
  // same keychain preflight as the remaining kinds.
  if (*kind == ProviderKind::Microsoft && operation == Gated::Search) return fail("PROVIDER_NOT_CERTIFIABLE");
  if (auto preflight = preflight_imap_keychain(account_id); !preflight) return std::unexpected(preflight.error());
  return *kind;
}

// The page's reply data checked in order; the thread ids and the cursor of
// the next page (none on the last) collected.
std::expected<std::optional<std::string>, AuditFailure> check_page(const nlohmann::json& data,
                                                                   std::string_view source_label,
                                                                   std::set<std::string>& thread_ids) {
  // In nlohmann::json, find on a value that is not an object returns end, so data of the wrong
  // type ends in SEARCH_RESPONSE_INVALID here instead of throwing.
  const auto stats = data.find("stats");
  if (stats == data.end() || !stats->is_object()) return fail("SEARCH_RESPONSE_INVALID");
  const auto coverage = stats->find("coverage");
  // A page that does not state full provider coverage is retryable, unlike a malformed one: the
  // reply may be well formed and merely incomplete. A missing coverage field counts as incomplete
  // too.
  if (coverage == stats->end() || !coverage->is_string() || coverage->get_ref<const std::string&>() != "providerComplete")
    return fail("SEARCH_PROVIDER_INCOMPLETE", true);
  const auto source = stats->find("source");
  // Guards against results that came from somewhere other than the expected provider. The label is
  // "gmail" or "imap", picked by run_search from the account's kind.
  if (source == stats->end() || !source->is_string() || source->get_ref<const std::string&>() != source_label)
    return fail("SEARCH_PROVIDER_INCOMPLETE", true);
  const auto items = data.find("items");
  if (items == data.end() || !items->is_array()) return fail("SEARCH_RESPONSE_INVALID");
  for (const auto& item : *items) {
    const auto thread = item.is_object() ? item.find("threadId") : item.end();
    if (!item.is_object() || thread == item.end() || !thread->is_string() || thread->get_ref<const std::string&>().empty())
      return fail("SEARCH_RESPONSE_INVALID");
    // The set belongs to the whole walk, so a thread that shows up on two pages is counted once.
    // Ids of earlier items stay in it when a later item is refused, which does no harm because the
    // walk then ends without a count.
    thread_ids.insert(thread->get<std::string>());
  }
  const auto has_more = data.find("hasMore");
  if (has_more == data.end() || !has_more->is_boolean()) return fail("SEARCH_RESPONSE_INVALID");
  const auto next = data.find("nextCursor");
  if (next == data.end() || !next->is_string()) return fail("SEARCH_RESPONSE_INVALID");
  const auto& cursor = next->get_ref<const std::string&>();
  // hasMore and nextCursor must agree on the last page: false goes with an empty string, and a
  // cursor left over there is an error. The opposite case, true with an empty cursor, is passed on
  // and refused by walk_pages with a cursor code.
  if (!has_more->get<bool>()) {
    if (!cursor.empty()) return fail("SEARCH_RESPONSE_INVALID");
    return std::optional<std::string>();
  }
  return std::optional<std::string>(cursor);
}

// Counts the account's messages before and after paging to see whether the search brought new ones
// into the store. The gate comes first, so a refused account causes neither a count nor a provider
// call.
std::expected<AuditDocument, AuditFailure> run_search(const std::string& account_id, const Search& search,
                                                      const SearchPageFunction& page, const SearchPagesEnd& end) {
  auto kind = provider_gate(account_id, Gated::Search);
  if (!kind) return std::unexpected(kind.error());
  auto before = count_account_messages(account_id);
  if (!before) return std::unexpected(before.error());
  // This one start time serves both the paging budget and the reported duration, so the first
  // count is left out of both and the second count is included in the duration only.
  const auto start = Clock::now();
  auto paged = search_pages(account_id, *kind == ProviderKind::Gmail ? "gmail" : "imap", search, page, start, end);
  if (!paged) return std::unexpected(paged.error());
  const auto pages = paged->pages;
  auto after = count_account_messages(account_id);
  if (!after) return std::unexpected(after.error());

  SearchEvidence evidence;
  evidence.pages = pages;
  evidence.visible_thread_count = paged->visible_thread_count;
  // The counts are unsigned, so a store that shrank must give 0 and not wrap. From 100 to 103
  // messages gives 3; from 100 to 98 gives 0.
  evidence.new_message_projections = *after > *before ? *after - *before : 0;
  // Can be set without a test: check_page refuses any page that lacks full coverage, so reaching
  // this point means that every page had it.
  evidence.provider_complete = true;
  // An exact count takes precedence over a minimum when both are given. With neither, the
  // expectation is a minimum of 0, which any result meets.
  if (search.expected_visible_thread_count) {
    evidence.expectation_kind = "exact";
    evidence.expectation_value = *search.expected_visible_thread_count;
    evidence.expectation_matched = evidence.visible_thread_count == evidence.expectation_value;
  } else {
    evidence.expectation_kind = "minimum";
    evidence.expectation_value = search.minimum_visible_thread_count.value_or(0);
    evidence.expectation_matched = evidence.visible_thread_count >= evidence.expectation_value;
  }
  evidence.new_projection_required = search.require_new_projection;
  // Holds when something new arrived or when nothing new was asked for, so without the requirement
  // it is true even for 0 projections.
  evidence.new_projection_matched = evidence.new_message_projections > 0 || !search.require_new_projection;
  auto fingerprint = account_fingerprint(account_id);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const auto duration = elapsed_ms(start);
  return AuditDocument{search_report_json(provider::as_wire(*kind), *fingerprint, duration, evidence),
                       evidence.expectation_matched && evidence.new_projection_matched};
}

// The tracked mailboxes of the account, the most recently synced row of a
// name (ASCII case ignored) first and alone.
std::expected<std::vector<imap_client::ImapSearchMailbox>, sync_types::SyncError> known_mailboxes(
    const std::string& account_id) {
  using sync_types::SyncError;
  // Reads through the ordinary connection, which run_audit has already directed at the snapshot by
  // the time this runs.
  auto conn = db::conn();
  if (!conn) return std::unexpected(SyncError::db(conn.error()));
  // Rows without a usable uidvalidity, retired rows and rows with a non-blank last_error are left
  // out. The folder is lowered in SQL, so the comparison with "all" below can be exact. The
  // descending order is what makes the first row of a name the newest; the loop relies on it.
  auto stmt = (*conn)->prepare(
      "SELECT mailbox, lower(logical_folder) FROM imap_mailbox_state"
      " WHERE account_id = ?1 AND COALESCE(uidvalidity, 0) != 0 AND dynamic_retired_at_ms IS NULL"
      " AND (last_error IS NULL OR trim(last_error) = '')"
      " AND (lower(logical_folder) IN ('inbox', 'all', 'sent', 'drafts', 'archive', 'trash', 'spam')"
      " OR lower(logical_folder) LIKE 'imap:%')"
      " ORDER BY last_sync_ms DESC");
  if (!stmt) return std::unexpected(SyncError::db("prepare known IMAP mailboxes: " + stmt.error().text()));
  stmt->bind(1, account_id);
  std::vector<imap_client::ImapSearchMailbox> known;
  // The first flag only picks the error text: a failure on the first step is reported as a failed
  // query, a later one as a failed read.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(
          SyncError::db((first ? "query known IMAP mailboxes: " : "read known IMAP mailbox: ") + row.error().text()));
    }
    if (!*row) break;
    auto name = stmt->text_at(0);
    auto folder = stmt->text_at(1);
    // Compares with the names kept so far. If "INBOX" was synced after "Inbox", the first is kept
    // and the second dropped. The scan is linear for each row, so the total work grows with the
    // square of the number of mailboxes.
    const bool taken = std::ranges::any_of(known, [&](const auto& k) { return text::ascii_iequals(k.name, name); });
    if (taken) continue;
    // Must be read before folder is moved into the entry on the next line.
    const bool is_all = folder == "all";
    known.push_back({std::move(name), std::move(folder), is_all, false});
  }
  return known;
}

// Optionally syncs first, then gathers credentials and known mailboxes locally, asks the server,
// and reduces the entries to a summary. Each step returns on failure, so a census report is either
// complete or absent.
std::expected<AuditDocument, AuditFailure> run_census(const std::string& account_id, const MailboxCensus& census) {
  auto kind = provider_gate(account_id, Gated::Census);
  if (!kind) return std::unexpected(kind.error());
  const auto start = Clock::now();
  std::optional<RefreshEvidence> refresh;
  if (census.refresh_first) {
    // Runs before the known mailboxes are read, so that the census starts from the state the sync
    // left behind.
    auto pass = sync_imap::run_locked_account_sync(account_id, std::nullopt);
    if (!pass) return std::unexpected(classify_sync_error(pass.error()));
    // Filled by position, so the order must follow the fields of AuditSyncCounters. Reached only
    // after a successful pass.
    refresh = RefreshEvidence{1, 0, pass->processed, pass->added, pass->modified, pass->deleted};
  }
  auto credentials = sync_imap::resolve_credentials(account_id);
  if (!credentials) return std::unexpected(classify_sync_error(credentials.error()));
  auto known = known_mailboxes(account_id);
  if (!known) return std::unexpected(classify_sync_error(known.error()));
  // The lambda owns its inputs and moves them out when called, which is why it is mutable and good
  // for a single call; a second one would pass on moved-from values.
  auto body = [request = sync_imap::connection_request(*credentials), known = std::move(*known)]() mutable {
    return imap_client::mailbox_census(std::move(request), std::move(known));
  };
  auto entries = runtime::run_blocking_future<imap_client::SyncResult<std::vector<imap_client::ImapMailboxCensusEntry>>>(body);
  if (!entries) return std::unexpected(classify_sync_error(entries.error()));
  auto summary = summarize_census(*entries);
  if (!summary) return std::unexpected(summary.error());
  auto fingerprint = account_fingerprint(account_id);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const auto duration = elapsed_ms(start);
  // The matched flag is always true, since a census has no expectation to miss.
  return AuditDocument{mailbox_census_report_json(provider::as_wire(*kind), *fingerprint, duration, *summary, refresh),
                       true};
}

// Follows the same path as the census but needs no mailboxes: gate, credentials, one probe on the
// server, then the report.
std::expected<AuditDocument, AuditFailure> run_capabilities(const std::string& account_id) {
  auto kind = provider_gate(account_id, Gated::Capabilities);
  if (!kind) return std::unexpected(kind.error());
  const auto start = Clock::now();
  auto credentials = sync_imap::resolve_credentials(account_id);
  if (!credentials) return std::unexpected(classify_sync_error(credentials.error()));
  auto body = [request = sync_imap::connection_request(*credentials)]() mutable {
    return imap_client::probe_capabilities(std::move(request));
  };
  auto flags = runtime::run_blocking_future<imap_client::SyncResult<imap_client::ImapSyncCapabilities>>(body);
  if (!flags) return std::unexpected(classify_sync_error(flags.error()));
  auto fingerprint = account_fingerprint(account_id);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const auto duration = elapsed_ms(start);
  // Written out here instead of through the writers in reports.cpp. The envelope fields repeat
  // those of the other single-account reports, so a change to schemaVersion or snapshotMode has to
  // be made in both places.
  nlohmann::json document = {{"accountFingerprint", *fingerprint},
                             {"capabilities", capability_flags_json(*flags)},
                             {"capturedAtUnixMs", captured_at_ms()},
                             {"durationMs", duration},
                             {"ok", true},
                             {"provider", provider::as_wire(*kind)},
                             {"result", "observed"},
                             {"schemaVersion", 1},
                             {"scope", "imap_sync_capabilities"},
                             {"snapshotMode", "sqlite_online_backup"}};
  return AuditDocument{std::move(document), true};
}

// Folds the two sides of an expected into one AuditOutcome, moving the document or the failure
// instead of copying it.
AuditOutcome outcome_of(std::expected<AuditDocument, AuditFailure> result) {
  if (!result) return std::move(result.error());
  return std::move(*result);
}

// Returns false on overflow, but the builtin has then already stored the wrapped sum: the largest
// 64-bit value plus 1 leaves 0. The total must not be used after a false.
bool checked_add(std::uint64_t& sum, std::uint64_t value) {
  return !__builtin_add_overflow(sum, value, &sum);
}

}  // namespace

namespace {

using PagesResult = std::expected<SearchPages, AuditFailure>;

// Fetches pages one after another until the provider says there are no more. Every way out is a
// returned value, either the totals or a failure, which lets search_pages run its end step after
// both.
asio::awaitable<PagesResult> walk_pages(const std::string& account_id, std::string_view source_label,
                                        const Search& search, const SearchPageFunction& page, Clock::time_point start) {
  // Read once, so that a change of the override during a search does not move its limit.
  const auto budget = search_budget();
  std::set<std::string> thread_ids;
  std::set<std::string> cursors;
  std::optional<std::string> cursor;
  std::uint64_t pages = 0;
  // Needed because the limit is otherwise tested only after a page has been fetched; a limit of 0
  // would let one through and then never equal the page count.
  if (search.max_pages == 0) co_return fail("SEARCH_PAGE_LIMIT_REACHED");
  for (;;) {
    const auto elapsed = Clock::now() - start;
    // Checked before each page, measured from the caller's start and not from this page. It also
    // guarantees that the time left, computed below, is not negative.
    if (elapsed > budget) co_return fail("PROVIDER_NETWORK_FAILED", true);
    // The cursor is sent as null for the first page and as the previous page's nextCursor from
    // then on.
    nlohmann::json params = {{"accountId", account_id},
                             {"query", search.query},
                             {"limit", search.page_limit},
                             {"cursor", cursor ? nlohmann::json(*cursor) : nlohmann::json(nullptr)}};
    // Each page gets what remains of the common budget: after 50 of 120 seconds the next page may
    // take 70.
    const Clock::duration left = budget - elapsed;
    auto outcome = co_await page(std::move(params), left);
    const auto* reply = std::get_if<handler_support::CoreResponseEnvelope>(&outcome);
    // Any outcome other than a reply envelope is treated as a network failure worth retrying.
    if (!reply) co_return fail("PROVIDER_NETWORK_FAILED", true);
    if (!reply->ok) co_return std::unexpected(map_search_failure(reply->error));
    if (!reply->data) co_return fail("SEARCH_RESPONSE_INVALID");
    auto next = check_page(*reply->data, source_label, thread_ids);
    if (!next) co_return std::unexpected(next.error());
    ++pages;
    // Leaves before the cursor and limit checks, so a last page that lands exactly on the limit
    // still succeeds. With max_pages at 3, a third page without more results passes, while a third
    // page announcing a fourth fails.
    if (!*next) break;
    // Compares with all cursors seen, not just the last, so a cycle such as A, B, A is caught as
    // well as a direct repeat. The insert copies the string, which leaves it intact for the move
    // that follows.
    if ((*next)->empty() || !cursors.insert(**next).second) co_return fail("SEARCH_CURSOR_INVALID");
    cursor = std::move(**next);
    if (pages == search.max_pages) co_return fail("SEARCH_PAGE_LIMIT_REACHED");
  }
  co_return SearchPages{pages, thread_ids.size()};
}

}  // namespace

std::expected<SearchPages, AuditFailure> search_pages(const std::string& account_id, std::string_view source_label,
                                                      const Search& search, const SearchPageFunction& page,
                                                      Clock::time_point start, const SearchPagesEnd& end) {
  // One scheduler for all pages of the search, so that they can share the
  // run's session; `end` runs on it after the last page, whatever came of
  // the pages, and the scheduler goes when the search ends.
  std::function<asio::awaitable<PagesResult>()> body = [&]() -> asio::awaitable<PagesResult> {
    // The result is kept in a local so that the end step can run before it is handed back, for
    // failures as well as totals. The lambda captures by reference, which holds because the call
    // below blocks until the coroutine is done.
    auto walked = co_await walk_pages(account_id, source_label, search, page, start);
    if (end) co_await end();
    co_return walked;
  };
  return runtime::run_blocking_future<PagesResult>(body);
}

// Goes through the fingerprint function of the sync manifest instead of hashing here, so a change
// to that function also changes the fingerprints in these reports.
std::string salted_fingerprint(std::string_view salt, std::string_view id) {
  return sync_manifest::manifest_fingerprint(salt, id);
}

std::expected<std::string, AuditFailure> draw_fingerprint_salt() {
  std::array<std::uint8_t, 32> salt{};
  if (!environment::process_default()->fill_secure(std::span(salt))) return fail("FINGERPRINT_UNAVAILABLE", true);
  // The salt is raw bytes and may contain zeros, so the length is passed explicitly; a string
  // built from the pointer alone would stop at the first zero.
  return std::string(reinterpret_cast<const char*>(salt.data()), salt.size());
}

// Reports the probed flags unchanged, plus one derived value.
nlohmann::json capability_flags_json(const imap_client::ImapSyncCapabilities& flags) {
  return {{"condstore", flags.condstore},
          {"enable", flags.enable},
          {"idle", flags.idle},
          {"imap4rev1", flags.imap4rev1},
          {"moveExtension", flags.move},
          {"qresync", flags.qresync},
          {"qresyncEnableConfirmed", flags.qresync_enabled},
          {"qresyncUsable", flags.condstore && flags.enable && flags.qresync && flags.qresync_enabled},
          {"uidplus", flags.uidplus}};
}

// Makes one pass over the entries and adds each to the overall totals and to the bucket of its
// role. An overflow in any sum discards the whole summary, so no partial totals get out.
std::expected<CensusSummary, AuditFailure> summarize_census(
    const std::vector<imap_client::ImapMailboxCensusEntry>& entries) {
  static constexpr std::array<std::string_view, 7> kRoles = {"inbox", "sent", "drafts", "archive",
                                                              "trash", "spam", "all"};
  CensusSummary summary;
  bool fits = true;
  for (const auto& entry : entries) {
    // Once fits is false the short circuit skips all further additions for this entry, so a
    // wrapped sum is not built upon before the check at the end of the loop body.
    fits = fits && checked_add(summary.selectable_mailbox_count, 1);
    if (entry.listed) fits = fits && checked_add(summary.advertised_selectable_mailbox_count, 1);
    if (entry.operational) fits = fits && checked_add(summary.operational_mailbox_count, 1);
    std::string role = "other";
    // The is_all flag outranks the role text, and it alone sets all_mail_authority_available. An
    // entry with role "all" but without the flag lands in the same bucket and leaves the
    // availability untouched; a role outside the list, such as "imap:work", goes to "other".
    if (entry.is_all) {
      role = "all";
      summary.all_mail_authority_available = true;
    } else if (std::ranges::find(kRoles, entry.role) != kRoles.end()) {
      role = entry.role;
    }
    // The map creates a bucket on first use, so a role without any mailbox is missing from the
    // summary instead of appearing with zeros.
    auto& bucket = summary.roles[role];
    fits = fits && checked_add(bucket.mailbox_count, 1);
    if (entry.operational) fits = fits && checked_add(bucket.operational_mailbox_count, 1);
    fits = fits && checked_add(bucket.status_message_sum, entry.status_messages);
    bucket.maximum_mailbox_messages = std::max<std::uint64_t>(bucket.maximum_mailbox_messages, entry.status_messages);
    // Only entries with an examined count take part in the selected sums and the mismatch check. A
    // mailbox reported as 10 messages by status but examined at 12 adds 10 to the status sum, 12
    // to the selected sum and 1 to the mismatches.
    if (entry.examined_messages) {
      const auto selected = *entry.examined_messages;
      fits = fits && checked_add(bucket.selected_operational_message_sum, selected);
      fits = fits && checked_add(summary.selected_operational_message_sum, selected);
      bucket.maximum_selected_operational_mailbox_messages =
          std::max<std::uint64_t>(bucket.maximum_selected_operational_mailbox_messages, selected);
      summary.maximum_selected_operational_mailbox_messages =
          std::max(summary.maximum_selected_operational_mailbox_messages, selected);
      if (selected != entry.status_messages) {
        fits = fits && checked_add(bucket.status_mismatch_operational_mailbox_count, 1);
        fits = fits && checked_add(summary.status_mismatch_operational_mailbox_count, 1);
      }
    }
    fits = fits && checked_add(summary.status_message_sum, entry.status_messages);
    summary.maximum_mailbox_messages = std::max(summary.maximum_mailbox_messages, entry.status_messages);
    if (!fits) return fail("MAILBOX_CENSUS_OVERFLOW");
  }
  // Cannot wrap, because every entry raises the selectable count and only listed ones raise the
  // advertised count. With 8 entries of which 6 are listed, the result is 2.
  summary.unadvertised_operational_mailbox_count =
      summary.selectable_mailbox_count - summary.advertised_selectable_mailbox_count;
  return summary;
}

// Supplies the real page function and hands over to the overload below, which also accepts other
// ones.
AuditOutcome run_audit(std::string_view storage_root, const AuditRequest& request) {
  // The search's pages share one session, ended after the last of them.
  auto session = std::make_shared<sync_imap::RemoteSearchSession>();
  const SearchPageFunction page = [session](nlohmann::json params, Clock::duration time_left) {
    return provider_search_page(std::move(params), time_left, session);
  };
  const SearchPagesEnd end = [session]() { return sync_imap::end_remote_search_session(*session); };
  return run_audit(storage_root, request, page, end);
}

AuditOutcome run_audit(std::string_view storage_root, const AuditRequest& request, const SearchPageFunction& page,
                       const SearchPagesEnd& end) {
  // Before anything touches an account: every store operation below works on
  // the copy, which goes when this function returns.
  auto snapshot = DatabaseSnapshot::create(std::filesystem::path(storage_root));
  if (!snapshot) return snapshot.error();
  // Handled before resolve_account, since it covers all accounts and must not fail for want of an
  // account selector.
  if (const auto* soak = std::get_if<SoakHealth>(&request.operation)) {
    auto report = evaluate_soak_health(soak->policy);
    if (!report) return report.error();
    return AuditDocument{soak_health_report_json(*report), soak_health_passed(*report)};
  }
  // Resolved on the snapshot, like everything after it. The operations below are tried in turn,
  // and the first match returns.
  auto account_id = resolve_account(request);
  if (!account_id) return account_id.error();
  if (const auto* search = std::get_if<Search>(&request.operation))
    return outcome_of(run_search(*account_id, *search, page, end));
  if (const auto* census = std::get_if<MailboxCensus>(&request.operation)) return outcome_of(run_census(*account_id, *census));
  if (std::holds_alternative<ImapSyncCapabilities>(request.operation)) return outcome_of(run_capabilities(*account_id));
  // The certification takes the snapshot and drops it when it ends.
  const auto& manifest = std::get<Manifest>(request.operation);
  auto certified = certify_manifest(*account_id, manifest, std::move(*snapshot));
  if (!certified) return std::move(certified.error());
  return AuditDocument{std::move(certified->document), certified->matched};
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Passing no value restores the normal budget. A given budget is raised to at least 1 tick,
// because 0 is the stored mark for no override: a budget of zero becomes 1 tick and so expires
// almost at once.
void set_search_budget_for_tests(std::optional<Clock::duration> budget) {
  g_search_budget_override.store(budget ? std::max<Clock::rep>(budget->count(), 1) : 0);
}
#endif

}  // namespace pimo::provider_acceptance
