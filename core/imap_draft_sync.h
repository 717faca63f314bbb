// The IMAP draft workers: one per IMAP-kind account (every provider but
// Gmail and Microsoft) while it has draft work, kept like the Gmail ones.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "core/draft_sync.h"
#include "core/imap_client/message_ids.h"
#include "core/imap_draft_sync/operation.h"
#include "core/imap_draft_sync/transport.h"

namespace pimo::db {
class Connection;
}

namespace pimo::imap_draft_sync {

// The IMAP draft workers (process-wide).
draft_sync::DraftWorkers& imap_draft_workers();

// Wakes (or starts) the IMAP draft worker of an IMAP-kind account.
void wake_imap_account(std::string_view account_id);

// The account's IMAP settings and secret as the transport needs them (kept
// in memory only). Failures: "IMAP draft synchronization needs account
// reconnection", "IMAP draft worker received a non-IMAP account".
boost::asio::awaitable<std::expected<ImapDraftAccess, std::string>> load_access(std::string account_id);

// Where a pass gets the account's access (load_access unless a test gives
// another).
using AccessLoader =
    std::function<boost::asio::awaitable<std::expected<ImapDraftAccess, std::string>>(std::string account_id)>;

// One pass of the account's IMAP draft worker: under the account's activity,
// the access recovery of operations parked by an authentication failure, at
// most 16 queued operations (the draft counts refreshed and
// "mail.draftsChanged" emitted after each), then one step of the Drafts
// scan. Nothing is done for an unknown, non-IMAP or retiring account. A
// store failure ends the pass with its text.
boost::asio::awaitable<draft_sync::PassResult> process_imap_account(std::string account_id,
                                                                    ImapDraftTransport& transport,
                                                                    AccessLoader load = {});

// Installs the pass, on the production transport, into the IMAP draft
// workers (the core does it when it starts).
void install_imap_draft_worker();

// The canonical form of a Message-ID, the one the IMAP client compares.
inline constexpr auto& canonical_message_id = imap_client::canonical_rfc_message_id;

// The Drafts mailbox generation an operation targets no longer exists: in
// one immediate transaction the open operation ends 'conflicted' with
// "IMAP_DRAFT_MAILBOX_GENERATION_CHANGED" and its draft, still at the
// operation's revision and kind, is kept as a 'mailbox_generation_changed'
// conflict of group "imap-generation-<draft id>" (role 'local'). Unless both
// rows change, nothing is written and the failure is "IMAP mailbox-generation
// conflict target changed".
std::expected<void, std::string> mark_mailbox_generation_conflicted_in_connection(db::Connection& conn,
                                                                                  const ImapDraftOperation& op,
                                                                                  std::int64_t now);

}  // namespace pimo::imap_draft_sync
