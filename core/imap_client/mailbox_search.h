// One server-side search of one mailbox, one page of its matches newest
// first by UID with their metadata. Guards against servers that ignore
// textual criteria (negative controls that must match nothing), mailboxes
// renumbered under a cursor (the UIDVALIDITY goes back with the page) and
// runaway matches (a hard bound). A failed metadata fetch is recovered
// batch by batch; a page never comes back with a gap.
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

namespace pimo::imap_client {

inline constexpr std::size_t kSearchResultBound = 250'000;
inline constexpr std::size_t kSearchPageMax = 100;

struct MailboxSearchRequest {
  ImapConnectionRequest connection;
  std::string mailbox;
  // The compiled UID SEARCH criteria; every word already quoted by the
  // query compiler. CR, LF and NUL are refused before anything is sent.
  std::string criteria;
  // Complete criteria that must match no message.
  std::vector<std::string> negative_controls;
  // The upper end of the UIDs still to search (from the caller's cursor).
  std::optional<std::uint32_t> max_uid;
  std::string fetch_items;  // parenthesised
  std::size_t limit = 0;    // clamped to 1..100
  // On a held session: the mailbox is selected on it already (on the
  // session of that generation, with that UIDVALIDITY) and the negative
  // controls matched nothing there, so neither SELECT nor the controls are
  // sent again; on any other session both are.
  struct Selected {
    std::uint64_t generation = 0;
    std::uint32_t uid_validity = 0;
  };
  std::optional<Selected> selected;
};

struct MailboxSearchPage {
  std::vector<FetchedMessage> messages;
  // UIDs whose metadata came only without BODYSTRUCTURE (ascending, unique).
  std::vector<std::uint32_t> fallback_uids;
  // The lowest page UID minus one, when more matches lie below the page.
  std::optional<std::uint32_t> next_max_uid;
  std::uint64_t total_matches = 0;
  std::uint32_t uid_validity = 0;
};

// The main criteria: trimmed (or "ALL"), then " UID 1:<max>" for a non-zero
// `max_uid`.
std::string search_criteria_text(std::string_view criteria, std::optional<std::uint32_t> max_uid);

asio::awaitable<ImapResult<MailboxSearchPage>> fetch_mailbox_search_page(MailboxSearchRequest request);
// The same page on a held session (opened through the request's connection
// when none is held), which stays open for the caller's next step; a
// failure closes it. The selected mailbox is left selected (see
// `MailboxSearchRequest::selected`).
asio::awaitable<ImapResult<MailboxSearchPage>> fetch_mailbox_search_page(HeldSession& held,
                                                                         MailboxSearchRequest request);

}  // namespace pimo::imap_client
