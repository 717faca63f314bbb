// What the mail store asks of neighbouring services: the account registry
// reads, the IMAP history state and the Gmail page token, each from its
// service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace pimo::mail::neighbours {

// The account registry's view of one account.
struct AccountView {
  std::string account_id;
  std::string provider;  // provider kind in wire form
};

// Gmail accounts, one per mailbox, in registry order.
std::vector<std::string> deduped_gmail_account_ids();
// The registered account, if any.
std::optional<AccountView> lookup_account(std::string_view account_id);

// Whether the IMAP server holds older history of the folder than the store
// (read on the blocking pool; an unknown account or folder has none).
boost::asio::awaitable<bool> has_more_history(std::string account_id, std::string folder_key);
// Whether the Gmail folder has older remote pages than the store.
boost::asio::awaitable<bool> folder_has_remote_more(std::string account_id, std::string folder_key);

// Addresses of an address-list header: trimmed, lower-cased (A-Z), holding
// an "@" and no line break, without duplicates, in ascending byte order; at
// most 128; a text over 65,536 bytes gives none.
std::vector<std::string> normalized_addresses(std::string_view header);

}  // namespace pimo::mail::neighbours
