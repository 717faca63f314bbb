// Mailbox roles and listings: the searchable listing of a connection, the
// mailbox for a role on an open session, and the choice among candidate
// names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/parser.h"

namespace pimo::imap_client {

// One selectable mailbox of the listing.
struct ImapSearchMailbox {
  std::string name;  // as the server listed it (wire form)
  std::string role;  // "inbox", "all", "sent", "drafts", "trash", "spam", "archive" or "other"
  bool is_all = false;
  bool is_flagged = false;
  bool operator==(const ImapSearchMailbox&) const = default;
};

// The role of a listed mailbox: "inbox" for INBOX in any case, else the
// first of \All, \Sent, \Drafts, \Trash, \Junk, \Archive, else "other".
std::string listed_role(std::string_view name, const std::vector<std::string>& attributes);
// One of the seven roles, or "imap:" followed by anything.
bool is_normalized_role(std::string_view role);
// Whether one special-use attribute stands for the role.
bool special_use_matches(std::string_view attribute, std::string_view role);
// The available name for the first candidate that matches one (as the server
// spells it), or none.
std::optional<std::string> choose_destination_mailbox(const std::vector<std::string>& candidates,
                                                      const std::vector<std::string>& available);
// Entries of a LIST answer as the searchable listing sees them, sorted.
std::vector<ImapSearchMailbox> searchable_from_list(const std::vector<ListData>& listed);
void sort_searchable(std::vector<ImapSearchMailbox>& mailboxes);

// Leaves out the listed mailboxes whose name holds CR, LF or NUL (a literal
// may carry them): no command could name such a mailbox, and no store,
// plan or view should keep it. One content-safe log line gives their count.
void drop_unusable_names(std::vector<ListData>& listed);

// LIST "" "*" and its whole answer on an open session, the command and the
// reading of its answer each under the command deadline, with the caller's
// step names and time-out texts (Network), which must outlive the call.
// Names that no command could use are left out (drop_unusable_names).
asio::awaitable<ImapResult<std::vector<ListData>>> list_every_mailbox(Session& session, std::string_view step,
                                                                      std::string_view response_step,
                                                                      std::string_view command_timeout,
                                                                      std::string_view response_timeout);

asio::awaitable<ImapResult<std::vector<ImapSearchMailbox>>> list_searchable_mailboxes(
    ImapConnectionRequest request);
// The same listing on a held session (opened through `request` when none is
// held), which stays open for the caller's next step; a failure drops it.
asio::awaitable<ImapResult<std::vector<ImapSearchMailbox>>> list_searchable_mailboxes(HeldSession& held,
                                                                                      ImapConnectionRequest request);
asio::awaitable<ImapResult<std::optional<std::string>>> list_mailboxes(Session& session, std::vector<std::string> candidates,
                                                                       std::string role);

}  // namespace pimo::imap_client
