// Emptying the Trash of one account for good: first on the provider (the
// Gmail Trash listed page by page and deleted in batches, or the IMAP Trash
// mailbox emptied with one operation), then the local copy in one
// transaction. The account's sync worker is woken after every outcome past
// the account lookup.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/credentials.h"

namespace pimo::mail::empty_trash {

// Ids per list page and per batch delete.
inline constexpr std::size_t kTrashPageSize = 500;
inline constexpr std::size_t kTrashDeleteBatch = 1'000;

inline constexpr std::string_view kNoTrashMapping = "No Trash mailbox mapping is available for this account.";

// "mail.emptyTrash": {"accountId", "remoteDeleted", "localMessagesDeleted",
// "localThreadsDeleted"} or the envelope of the failed step.
boost::asio::awaitable<std::expected<nlohmann::json, errors::ErrorEnvelope>> run(nlohmann::json params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_empty_trash(const nlohmann::json& params);

// Which local messages a purge removes.
struct PurgeScope {
  // Gmail: exactly the messages the provider listed in its Trash (store
  // message ids). None (IMAP): every message of the account filed in
  // 'trash', labelled TRASH, or in a thread filed in 'trash'.
  std::optional<std::vector<std::string>> listed_ids;
};

struct PurgeCounts {
  std::uint64_t messages = 0;
  std::uint64_t threads = 0;
  bool operator==(const PurgeCounts&) const = default;
};

// One transaction: the scope's attachments and messages, then the thread
// rows (and their search rows) that the purge left without messages, and
// thread rows filed in 'trash' that have no message. A thread row that had
// no message before the purge and is not filed in 'trash' stays. Nothing
// stays changed after a failure.
std::expected<PurgeCounts, std::string> purge_local_trash(db::Connection& conn, std::string_view account_id,
                                                          const PurgeScope& scope);

struct ImapTrashTarget {
  sync_imap::ImapCredentials credentials;
  std::string mailbox;
  // Chosen from the provider's usual names, not from what sync recorded:
  // the server must confirm it as its Trash before it is emptied.
  bool by_name_only = false;
};

// Blocking: the account's IMAP credentials and its Trash mailbox (the one
// sync recorded for "trash", else the provider's first usual name).
std::expected<ImapTrashTarget, std::string> resolve_imap_trash_target(std::string_view account_id,
                                                                      provider::ProviderKind kind);

// The batches of at most kTrashDeleteBatch ids, in list order.
std::vector<std::span<const std::string>> delete_batches(const std::vector<std::string>& ids);

}  // namespace pimo::mail::empty_trash
