/*
 * Builds the ordered list of mailboxes for one sync pass. Standard folders come first, each with
 * candidate names taken from stored state and from either the listing or the provider's known
 * names. Those names are collected as claimed, so the later steps cannot schedule the same mailbox
 * again as a user mailbox. With a listing, the mailbox lifecycle is reconciled before the stored
 * rows are read; listing and rows are then merged and cut down to the due ones. The same candidate
 * logic also resolves a single folder outside a pass.
 */
#include "core/sync_imap/sync_plan.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/blob_store.h"
#include "core/provider/imap_mailbox_names.h"
#include "core/sync_imap/dynamic_mailboxes.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

// This order is the order of the plan's entries, so the inbox leads.
constexpr std::string_view kStandardFolders[] = {"inbox", "sent", "drafts", "archive", "trash", "spam"};

// Names that differ only in ASCII case count as one mailbox.
bool contains_ci(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& n) { return text::ascii_iequals(n, name); });
}

void add_unique(std::vector<std::string>& names, std::string_view name) {
  if (!contains_ci(names, name)) names.emplace_back(name);
}

}  // namespace

// The zero bytes keep account "ab" with mailbox "c" apart from account "a" with mailbox "bc". The
// mailbox is hashed without case folding, so "Work" and "work" get different keys.
std::string imap_folder_key(std::string_view account_id, std::string_view mailbox) {
  std::string input("pimo-imap-folder-v1");
  input.push_back('\0');
  input.append(account_id);
  input.push_back('\0');
  input.append(mailbox);
  return "imap:" + blob_store::sha256_hex(input);
}

// The preferred name goes first even when the listing lacks it. With a listing, provider names
// count only if the server listed them, so the result can be empty.
std::vector<std::string> folder_mailbox_candidates(
    const std::optional<std::string>& preferred, std::string_view folder,
    std::span<const std::string_view> provider_candidates,
    const std::optional<std::vector<imap_client::ImapSearchMailbox>>& listing) {
  std::vector<std::string> out;
  if (preferred) add_unique(out, *preferred);
  auto is_provider_name = [&](std::string_view name) {
    return std::ranges::any_of(provider_candidates, [&](std::string_view c) { return text::ascii_iequals(c, name); });
  };
  if (listing) {
    for (const auto& entry : *listing) {
      // An archive also accepts an is_all mailbox: with role "other" and an unknown name it is
      // still taken for "archive", but not for "sent".
      const bool take = entry.role == folder || (folder == "archive" && (is_provider_name(entry.name) || entry.is_all)) ||
                        (folder != "archive" && is_provider_name(entry.name));
      if (take) add_unique(out, entry.name);
    }
  } else {
    for (auto name : provider_candidates) add_unique(out, name);
  }
  return out;
}

std::pair<std::vector<DynamicImapMailboxScheduleEntry>, std::size_t> due_dynamic_mailboxes(
    std::vector<DynamicImapMailboxScheduleEntry> entries, std::int64_t now_ms) {
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The test avoids signed overflow for a very small clock value. With now_ms 1'000'000, due_at is
  // 700'000: a mailbox synced at 700'000 is due, one at 700'001 waits.
  const std::int64_t due_at = now_ms < min + kDynamicResyncAfterMs ? min : now_ms - kDynamicResyncAfterMs;
  // Zero means never synced and is due whatever the clock says.
  std::erase_if(entries, [&](const auto& e) { return e.last_sync_ms != 0 && e.last_sync_ms > due_at; });
  std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
    return a.last_sync_ms != b.last_sync_ms ? a.last_sync_ms < b.last_sync_ms : a.mailbox < b.mailbox;
  });
  // Only neighbours are dropped, which suffices for the plan builder: a repeated listing name gets
  // the same stored row or the same 0 and so sorts next to its twin.
  auto same = std::ranges::unique(entries, [](const auto& a, const auto& b) { return a.mailbox == b.mailbox; });
  entries.erase(same.begin(), same.end());
  // With 11 due mailboxes, the 8 oldest stay and 3 are reported as deferred.
  std::size_t deferred = entries.size() > kDynamicMailboxesPerPass ? entries.size() - kDynamicMailboxesPerPass : 0;
  if (deferred > 0) entries.resize(kDynamicMailboxesPerPass);
  return {std::move(entries), deferred};
}

// Picks the most recently synced row that is live and free of errors. A database failure looks
// like no preference, so callers fall back to the other names.
std::optional<std::string> read_preferred_mailbox_from_state(std::string_view account_id, std::string_view folder) {
  auto conn = db::conn();
  if (!conn) return std::nullopt;
  auto found = (*conn)->query_optional_text(
      "SELECT mailbox FROM imap_mailbox_state WHERE account_id = ?1 AND lower(logical_folder) = lower(?2) "
      "AND uidvalidity <> 0 AND dynamic_retired_at_ms IS NULL AND (last_error IS NULL OR trim(last_error) = '') "
      "ORDER BY last_sync_ms DESC LIMIT 1",
      account_id, folder);
  if (!found) return std::nullopt;
  return *found;
}

std::expected<SyncPlan, SyncError> build_imap_sync_plan(
    std::string_view account_id, provider::ProviderKind kind,
    const std::optional<std::vector<imap_client::ImapSearchMailbox>>& listing) {
  SyncPlan plan;
  std::vector<std::string> claimed;
  for (auto folder : kStandardFolders) {
    auto names = provider::imap_mailbox_names::imap_mailbox_candidates(kind, folder);
    if (names.empty()) continue;
    auto candidates =
        folder_mailbox_candidates(read_preferred_mailbox_from_state(account_id, folder), folder, names, listing);
    // Must precede the move of candidates below.
    for (const auto& c : candidates) add_unique(claimed, c);
    plan.entries.push_back({std::string(folder), std::move(candidates), folder == "inbox"});
  }
  // User mailboxes are planned only with a listing, even if stored rows exist.
  if (!listing) return plan;
  const auto now = wall_now_ms();
  if (auto lifecycle = reconcile_dynamic_mailbox_listing(account_id, *listing, now); !lifecycle)
    return std::unexpected(lifecycle.error());
  std::vector<DynamicImapMailboxScheduleEntry> known;
  {
    auto conn = pooled();
    if (!conn) return std::unexpected(conn.error());
    auto stmt = (*conn)->prepare_cached(
        "SELECT lower(logical_folder), mailbox, COALESCE(last_sync_ms, 0) FROM imap_mailbox_state "
        "WHERE account_id = ?1 AND lower(logical_folder) LIKE 'imap:%' AND dynamic_retired_at_ms IS NULL "
        "ORDER BY COALESCE(last_sync_ms, 0) DESC");
    if (!stmt) return std::unexpected(db_error("prepare IMAP mailbox schedule: ", stmt.error()));
    stmt->bind(1, account_id);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(db_error("read IMAP mailbox schedule: ", row.error()));
      if (!*row) break;
      auto mailbox = stmt->text_at(1);
      // Rows arrive newest first, so the row kept for a repeated mailbox is its latest.
      if (std::ranges::any_of(known, [&](const auto& k) { return k.mailbox == mailbox; })) continue;
      known.push_back({stmt->text_at(0), std::move(mailbox), stmt->int64_at(2)});
    }
  }
  std::vector<DynamicImapMailboxScheduleEntry> schedule;
  for (const auto& entry : *listing) {
    if (entry.role != "other" || entry.is_flagged || contains_ci(claimed, entry.name)) continue;
    auto row = std::ranges::find_if(known, [&](const auto& k) { return k.mailbox == entry.name; });
    // A stored row keeps its key and time; a new mailbox gets a computed key and 0, which makes it
    // due at once.
    if (row != known.end()) schedule.push_back(*row);
    else schedule.push_back({imap_folder_key(account_id, entry.name), entry.name, 0});
  }
  // Adds stored, unretired mailboxes the listing loop did not take, unless a standard folder
  // claims them.
  for (const auto& row : known) {
    const bool taken = std::ranges::any_of(schedule, [&](const auto& s) { return s.mailbox == row.mailbox; });
    if (!taken && !contains_ci(claimed, row.mailbox)) schedule.push_back(row);
  }
  auto [due, deferred] = due_dynamic_mailboxes(std::move(schedule), now);
  plan.deferred = deferred;
  for (auto& entry : due) plan.entries.push_back({std::move(entry.folder), {std::move(entry.mailbox)}, false});
  return plan;
}

std::vector<std::string> resolve_folder_mailboxes(std::string_view account_id, provider::ProviderKind kind,
                                                  std::string_view folder) {
  // A digest key stands for one mailbox, so no candidates are guessed: an unknown key gives an
  // empty list.
  if (folder.size() >= 5 && text::ascii_iequals(folder.substr(0, 5), "imap:")) {
    auto mailbox = mailbox_for_logical_folder(account_id, folder);
    if (!mailbox) return {};
    return {std::move(*mailbox)};
  }
  return folder_mailbox_candidates(read_preferred_mailbox_from_state(account_id, folder), folder,
                                   provider::imap_mailbox_names::imap_mailbox_candidates(kind, folder), std::nullopt);
}

}  // namespace pimo::sync_imap
