/*
 * Passes the mail store's questions to the account registry and the IMAP and Gmail sync code, and
 * splits address headers itself. Registry reads run directly on the caller's thread, the IMAP
 * history read goes to the blocking pool, and the Gmail one is awaited. Apart from a narrowed
 * account view, the answers are returned unchanged.
 */
#include "core/mail/neighbours.h"

#include <algorithm>

#include "core/account.h"
#include "core/runtime.h"
#include "core/sync_gmail/folder_page.h"
#include "core/sync_imap/history_paging.h"
#include "core/text.h"

namespace pimo::mail::neighbours {

std::vector<std::string> deduped_gmail_account_ids() { return account::deduped_gmail_account_ids(); }

std::optional<AccountView> lookup_account(std::string_view account_id) {
  auto found = account::lookup_account(account_id);
  if (!found) return std::nullopt;
  return AccountView{found->account_id, found->provider};
}

boost::asio::awaitable<bool> has_more_history(std::string account_id, std::string folder_key) {
  auto read = [account_id, folder_key] { return sync_imap::has_more_history(account_id, folder_key); };
  co_return co_await runtime::spawn_blocking(read);
}

boost::asio::awaitable<bool> folder_has_remote_more(std::string account_id, std::string folder_key) {
  co_return co_await sync_gmail::folder_has_remote_more(std::move(account_id), std::move(folder_key));
}

std::vector<std::string> normalized_addresses(std::string_view header) {
  std::vector<std::string> out;
  if (header.size() > 65'536) return out;
  // Split at commas and semicolons outside quotes and angle brackets; a group
  // name ends at its colon.
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  bool angle = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (quoted) {
      // Steps over the escaped character, so \" does not end the quoted text. Nothing inside
      // quotes is kept.
      if (c == '\\' && i + 1 < header.size()) {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      angle = true;
      current.clear();
    } else if (c == '>') {
      angle = false;
      pieces.push_back(current);
      current.clear();
    } else if (!angle && (c == ',' || c == ';')) {
      pieces.push_back(current);
      current.clear();
    } else if (!angle && c == ':') {
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  pieces.push_back(current);
  for (auto& piece : pieces) {
    // The cap counts addresses in header order before duplicates are removed, so the result can
    // hold fewer than 128 although more follow.
    if (out.size() >= 128) break;
    std::string address = text::ascii_lower(text::trim_unicode(piece));
    if (address.find('@') == std::string::npos) continue;
    if (address.find_first_of("\r\n") != std::string::npos) continue;
    out.push_back(std::move(address));
  }
  // std::unique drops only adjacent equals, so sorting must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace pimo::mail::neighbours
