/*
 * Compares a Gmail mailbox with its local copy and writes to neither. The remote side is paged
 * through first and gathered in memory between two reads of the history id; the local side is
 * loaded only after the second read. A mailbox that moved, metadata that is incomplete or a local
 * watermark that differs ends the run with an error, so a comparison is made only when both sides
 * name the same history id.
 */
#include "core/sync_gmail/manifest_audit.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/account_oauth.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/http_client.h"
#include "core/sync_gmail/listing.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/reconcile_run.h"
#include "core/sync_gmail/upsert.h"
#include "core/text.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_manifest::ManifestEntry;

namespace {

// Whole-string, case-sensitive match on the label as received: "UNREAD" matches, "unread" does
// not.
bool has_exact(const std::vector<std::string>& labels, std::string_view wanted) {
  return std::ranges::find(labels, wanted) != labels.end();
}

}  // namespace


ManifestEntry gmail_metadata_manifest_entry(const metadata::GmailMetadataMessage& message) {
  ManifestEntry entry;
  entry.key = message.id;
  entry.thread = message.thread_id;
  // Without a label list the flags and labels keep the entry's defaults.
  if (message.label_ids) {
    entry.unread = has_exact(*message.label_ids, "UNREAD");
    entry.starred = has_exact(*message.label_ids, "STARRED");
    for (const auto& label : *message.label_ids) {
      // Labels are stored trimmed, and one that is blank after trimming is left out.
      std::string_view trimmed = text::trim_unicode(label);
      if (!trimmed.empty()) entry.labels.emplace(trimmed);
    }
  }
  // A date that cannot be read becomes 0, so the message still counts in the manifest.
  entry.internal_timestamp = read_gmail_internal_date(message.internal_date).value_or(0);
  return entry;
}

std::expected<LocalGmailManifest, std::string> read_local_gmail_manifest(db::Connection& conn,
                                                                         std::string_view account_id) {
  LocalGmailManifest local;
  // A query error fails the read, but an absent watermark is passed on as none; the audit turns
  // that down later.
  auto watermark = conn.query_optional_text("SELECT history_id FROM account_state WHERE account_id = ?1", account_id);
  if (!watermark) return std::unexpected("read local manifest watermark: " + watermark.error().text());
  local.watermark = std::move(*watermark);
  auto entries = sync_manifest::load_local_gmail_manifest(conn, account_id);
  if (!entries) return std::unexpected(std::move(entries.error()));
  local.entries = std::move(*entries);
  return local;
}

asio::awaitable<std::expected<sync_manifest::ManifestComparison, SyncError>> collect_stable_remote_gmail_manifest(
    std::string account_id, std::string fingerprint_salt, std::uint64_t max_messages, std::uint64_t sample_limit) {
  // Both argument checks come before the token and any request, so a bad call costs no network
  // traffic.
  if (max_messages < 1 || max_messages > kMaxManifestAuditMessages) {
    co_return std::unexpected(SyncError::other("manifest audit max_messages must be between 1 and 100000"));
  }
  if (fingerprint_salt.empty()) {
    co_return std::unexpected(SyncError::other("manifest audit fingerprint salt must not be empty"));
  }
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  const api::GmailApi api = api::GmailApi::production(account_id);

  auto before = co_await read_gmail_profile_history_id(api, *token);
  if (!before) co_return std::unexpected(std::move(before.error()));

  std::vector<ManifestEntry> remote;
  std::optional<std::string> page_token;
  while (true) {
    // Gmail leaves spam and trash out of a listing unless asked, and messages missing here would
    // show up as differences.
    std::string path = "users/me/messages?includeSpamTrash=true&maxResults=" + std::to_string(kManifestAuditPageSize);
    if (page_token) path += "&pageToken=" + http_client::percent_encode(*page_token);
    auto page = co_await get_gmail_list_page(api, api.url(path), *token, "list: ");
    if (!page) co_return std::unexpected(std::move(page.error()));
    std::vector<std::string> ids = listed_message_ids(*page);
    if (!ids.empty()) {
      auto fetched = co_await fetch_metadata(api, *token, std::move(ids), {});
      if (!fetched) co_return std::unexpected(std::move(fetched.error()));
      // A single message that failed or vanished after it was listed stops the audit, since the
      // gap would look like a difference from the local side.
      if (!fetched->failures.empty() || !fetched->gone_ids.empty()) {
        co_return std::unexpected(
            SyncError::other("provider changed or returned incomplete metadata during manifest audit"));
      }
      for (const auto& m : fetched->messages) remote.push_back(gmail_metadata_manifest_entry(m));
    }
    // Checked after each page is added: with a bound of 1000, 1000 entries pass and 1001 fail. The
    // list can therefore overshoot by one page before the run stops.
    if (remote.size() > max_messages) {
      co_return std::unexpected(SyncError::other("remote Gmail manifest exceeds configured " +
                                                 std::to_string(max_messages) + "-message audit bound"));
    }
    page_token = next_list_page_token(*page);
    if (!page_token) break;
  }

  auto after = co_await read_gmail_profile_history_id(api, *token);
  if (!after) co_return std::unexpected(std::move(after.error()));
  // Pages are fetched at different moments; only an unchanged history id shows that they describe
  // one state of the mailbox.
  if (*after != *before) {
    co_return std::unexpected(
        SyncError::other("remote Gmail mailbox changed during manifest audit; retry after quiescence"));
  }

  auto read = [account_id](db::Connection& conn) { return read_local_gmail_manifest(conn, account_id); };
  auto local = co_await db::spawn_db(read);
  if (!local) co_return std::unexpected(SyncError::db(std::move(local.error())));
  // The local side is read last and may have moved on, or lag behind, meanwhile; without this
  // check ordinary sync progress would be reported as differences.
  if (!local->watermark || *local->watermark != *before) {
    co_return std::unexpected(SyncError::other("local Gmail checkpoint does not match the stable provider watermark"));
  }
  auto compared = sync_manifest::compare_manifests(remote, local->entries, fingerprint_salt, sample_limit);
  if (!compared) co_return std::unexpected(SyncError::other(std::move(compared.error())));
  co_return std::move(*compared);
}

}  // namespace pimo::sync_gmail
