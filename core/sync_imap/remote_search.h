// One page of a remote search on an IMAP account: the account's searchable
// mailboxes as a fixed plan (with a digest that a cursor must match), a
// server search of each planned mailbox newest first, the filters the
// server cannot be trusted with applied here, and every hit stored as an
// ordinary message once, so that it can be opened and found again locally.
// Logs carry neither the criteria nor mailbox names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/listing.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

inline constexpr std::size_t kMaxSearchableMailboxes = 256;
inline constexpr std::size_t kRemoteSearchPageMax = 10;
inline constexpr std::size_t kRemoteSearchesPerPage = 8;
inline constexpr std::uint64_t kHeaderFilterMatchBound = 25'000;
inline constexpr std::chrono::milliseconds kRemoteSearchPageDeadline{45'000};
inline constexpr std::string_view kSearchMailboxesTag = "pimo-imap-search-mailboxes-v1";
inline constexpr std::string_view kRemoteSearchFetchItems =
    "(UID INTERNALDATE FLAGS BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID REFERENCES IN-REPLY-TO TO CC "
    "DELIVERED-TO X-ORIGINAL-TO ENVELOPE-TO LIST-UNSUBSCRIBE LIST-ID)] BODYSTRUCTURE RFC822.SIZE)";
inline constexpr std::string_view kRemoteSearchDeadlineExceeded = "provider search page deadline exceeded";
inline constexpr std::string_view kSearchMailboxUnavailable = "requested IMAP search mailbox is unavailable";

// Conditions tested here on the fetched headers. A tri-state is none for
// "any".
struct ClientHeaderFilter {
  std::optional<std::int64_t> after_ms{};   // inclusive lower bound of INTERNALDATE
  std::optional<std::int64_t> before_ms{};  // exclusive upper bound of INTERNALDATE
  std::optional<std::string> from{};        // must occur in From
  std::optional<std::string> to{};          // must occur in To or in Cc
  std::optional<std::string> subject{};     // must occur in Subject
  std::optional<bool> unread{};             // true: unread only; false: read only
  std::optional<bool> flagged{};            // true: flagged only; false: not flagged only
  bool operator==(const ClientHeaderFilter&) const = default;
};

// The position between two pages.
struct ImapSearchCursor {
  std::string plan_digest;
  // When set, the search goes on inside the mailbox at `mailbox_index`
  // with UIDs 1 to this value; `uid_validity` is set exactly with it.
  std::optional<std::uint32_t> next_max_uid;
  std::optional<std::uint32_t> uid_validity;
  std::size_t mailbox_index = 0;
  bool operator==(const ImapSearchCursor&) const = default;
};

// A session that one caller keeps across the pages of one search: each
// page searches on it while the server keeps it, and opens a new one
// (logging in again) only once the server has dropped it. A page that fails
// or is cut off drops it. Beside it: the connection request (the
// credentials) it was opened with while it is open, the plan's listing as
// the first page read it (the later pages search the same plan), and the
// mailbox the session has selected, which a page searches again without a
// SELECT or the negative controls, already passed there.
struct RemoteSearchSession {
  imap_client::HeldSession held;
  std::optional<imap_client::ImapConnectionRequest> connection;
  std::optional<std::vector<imap_client::ImapSearchMailbox>> listing;
  struct Selected {
    std::string mailbox;
    std::uint64_t generation = 0;  // of `held`
    std::uint32_t uid_validity = 0;
  };
  std::optional<Selected> selected;
};

struct RemoteSearchRequest {
  std::string account_id;
  std::chrono::milliseconds deadline = kRemoteSearchPageDeadline;  // the whole page
  std::optional<std::string> scope;
  std::string criteria;                        // UID SEARCH criteria
  std::vector<std::string> negative_controls;  // criteria that must match nothing
  std::optional<ClientHeaderFilter> header_filter;
  // true: with attachments only; false: without attachments only; none: any.
  std::optional<bool> attachment_filter;
  std::optional<ImapSearchCursor> cursor;
  std::size_t limit = 0;  // clamped to 1..10
  // The caller's kept session; none: the page opens its own and ends it.
  std::shared_ptr<RemoteSearchSession> session;
};

struct RemoteSearchPage {
  std::vector<std::string> message_ids;  // without repeats, in the order found
  std::optional<ImapSearchCursor> next_cursor;
  std::uint64_t estimated_total = 0;  // the ids, plus one with a next cursor
  bool operator==(const RemoteSearchPage&) const = default;
};

// The planned mailboxes of a listing whose "other" roles already carry
// their folder keys, in listing order. Without a scope: the \All mailboxes
// if there are any, else everything but \Flagged views, Trash and Spam.
// "anywhere" or "all": the \All mailboxes with Trash and Spam if there are
// any \All, else everything but \Flagged views. Any other scope (trimmed,
// ASCII case ignored): the mailboxes whose role or name it is.
std::expected<std::vector<imap_client::ImapSearchMailbox>, sync_types::SyncError> imap_search_mailbox_plan(
    const std::vector<imap_client::ImapSearchMailbox>& listed, const std::optional<std::string>& scope);

// Hex SHA-256 of the tag, 0, then name, 0, role, 0 for each planned mailbox.
std::string imap_search_mailbox_digest(const std::vector<imap_client::ImapSearchMailbox>& planned);

// The messages that pass every present condition, in their order; Parse
// when a header block does not parse or a date bound meets a message
// without INTERNALDATE.
std::expected<std::vector<imap_client::FetchedMessage>, sync_types::SyncError> filter_client_header_messages(
    const std::vector<imap_client::FetchedMessage>& messages, const ClientHeaderFilter& filter);

// Stores one mailbox's hits in one transaction and answers their local
// ids in row order: a hit whose immutable identity the account already
// holds answers that message's id and is not stored again.
std::expected<std::vector<std::string>, sync_types::SyncError> persist_search_messages_with_connection(
    db::Connection& conn, std::string_view account_id, std::string_view folder, std::string_view mailbox,
    std::uint32_t uidvalidity, const std::vector<imap_client::FetchedMessage>& messages);

// The page; hits stored before a failure stay stored.
boost::asio::awaitable<std::expected<RemoteSearchPage, sync_types::SyncError>> search_remote_mailboxes(
    RemoteSearchRequest request);

// Ends a kept session with the best-effort LOGOUT (nothing when none is
// open), on the scheduler its pages ran on.
boost::asio::awaitable<void> end_remote_search_session(RemoteSearchSession& session);

}  // namespace pimo::sync_imap
