// The store operations of the account commands and neighbouring flows that
// belong to the local mailbox, each on the blocking pool with one pooled
// connection: the pending-change count, the cache rebuild, the profile
// patch, the local copy of a sent reply or forward, and single calls into
// other modules' store routines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/account_profile.h"
#include "core/imap_client/fetched_message.h"
#include "core/sync_gmail/reconciliation.h"

namespace pimo::mail {

// The account's rows of pending_modify_ops, whatever their state.
boost::asio::awaitable<std::expected<std::int64_t, std::string>> count_pending_mailbox_changes(std::string account_id);

// Deletes the account's cached mail (fourteen tables and its full-text
// rows) in one transaction; {table: rows deleted}, all fifteen names.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> rebuild_account_cache(std::string account_id);

// The change set of "account.update".
using AccountProfilePatch = account::ProfilePatch;

// Writes the patch (creating the profile row when missing) and answers the
// profile as stored.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> update_account_profile(std::string account_id,
                                                                                          AccountProfilePatch patch,
                                                                                          std::int64_t now_ms);

// Pass-throughs to the routines of the account, IMAP sync and Gmail
// modules.
boost::asio::awaitable<std::expected<account::PendingWork, std::string>> account_pending_work(std::string account_id);
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> purge_account_mail_data(std::string account_id);
boost::asio::awaitable<std::expected<std::optional<sync_gmail::GmailReconcileState>, std::string>>
read_gmail_reconcile_state(std::string account_id);
// One page of remote search hits of one mailbox stored
// (sync_imap::persist_search_messages_with_connection): their local ids, or
// the sync failure's debug text.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> persist_search_messages(
    std::string account_id, std::string folder, std::string mailbox, std::uint32_t uidvalidity,
    std::vector<imap_client::FetchedMessage> messages);

// ---- Local sent cache ------------------------------------------------------------

inline constexpr std::size_t kSentSnippetChars = 100;

// The first `max_chars` characters of a UTF-8 text (all of it when shorter);
// a byte that does not start a complete sequence counts as one character,
// so a valid sequence is never split.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// A reply or forward the provider accepted.
struct SentCacheEntry {
  std::string account_id;
  std::string thread_id;
  std::string message_id;
  bool new_thread = false;  // a forward
  std::string subject;
  std::string body_text;
  std::string body_html;
  std::string to_label;
  std::string cc_label;
  bool has_attachment = false;
  std::int64_t time_ms = 0;
};

// The three steps, each committed on its own: the forward's thread row
// (inserted, or an existing one turned into a sent thread) or the reply
// thread's time, then the message row unless it exists. Failures: "cache
// sent thread: ", "update replied thread: ", "cache sent message: ".
std::expected<void, std::string> cache_sent_message_in_connection(db::Connection& conn, const SentCacheEntry& entry);
boost::asio::awaitable<std::expected<void, std::string>> cache_sent_message(SentCacheEntry entry);

}  // namespace pimo::mail
