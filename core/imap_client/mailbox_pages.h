// The pages of a mailbox that a sync reads: the newest window of a first
// sync (STATUS, SELECT, UID SEARCH, the newest UIDs' metadata) and the older
// history pages below a UID cursor, searched in widening windows when the
// mailbox is large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/snapshot.h"

namespace pimo::imap_client {

struct MailboxWindowRequest {
  std::string account_id;
  ImapConnectionRequest connection;
  std::string mailbox;
  std::string criteria = "ALL";
  std::size_t limit = 20;
  std::string items;
};

struct MailboxWindow {
  ImapMailboxSnapshot state;
  std::vector<FetchedMessage> messages;  // in the order the server answered
};

// The newest `limit` UIDs matching the criteria, with the mailbox state.
// A fetch that leaves a UID out fails: "UID FETCH omitted requested content
// in mailbox window; checkpoint withheld" (IncompleteSnapshot).
asio::awaitable<ImapResult<MailboxWindow>> fetch_newest_mailbox_window(MailboxWindowRequest request);
// The same on a session the caller keeps across steps (opened through the
// lane when none is held, or when the held one no longer answers); it stays
// open after a window, and any failure drops it.
asio::awaitable<ImapResult<MailboxWindow>> fetch_newest_mailbox_window(HeldSession& held, MailboxWindowRequest request);

struct HistoryPageRequest {
  std::string account_id;
  ImapConnectionRequest connection;
  std::string mailbox;
  std::optional<std::uint32_t> cursor;  // none: the newest page
  std::size_t limit = 50;               // 0 counts as 1
  std::string items;
  bool allow_deferral = false;
};

struct HistoryPage {
  std::vector<FetchedMessage> messages;
  std::vector<std::uint32_t> reduced_uids;      // recovered without BODYSTRUCTURE
  std::vector<std::uint32_t> unavailable_uids;  // failed even alone
  // Left for a later load when the recovery ran out of attempts; they lie
  // above every message of the page, so a cursor below them must not be
  // taken before they are fetched.
  std::vector<std::uint32_t> deferred_uids;
  bool has_more = false;
  std::optional<std::uint32_t> next_cursor;
  std::uint32_t uid_validity = 0;
  std::uint32_t exists = 0;
};

// The UID windows of a large mailbox below `cursor`: at most four, of
// 4,096, 16,384, 65,536 and 65,536 UIDs, the first ending at cursor - 1.
struct UidWindow {
  std::uint32_t low = 1;
  std::uint32_t high = 1;
  bool operator==(const UidWindow&) const = default;
};
std::optional<UidWindow> history_window(std::uint32_t high, std::size_t index);

// The page of up to `limit` UIDs below the cursor.
asio::awaitable<ImapResult<HistoryPage>> fetch_mailbox_before_uid(HistoryPageRequest request);

}  // namespace pimo::imap_client
