// The mailbox census (every selectable mailbox counted, with the roles the
// store relies on) and the sync capability probe. Both report failures as
// sync errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/opening.h"
#include "core/sync_types.h"

namespace pimo::imap_client {

inline constexpr std::size_t kCensusBound = 256;

struct ImapMailboxCensusPlanEntry {
  std::string name;
  std::string role;
  bool is_all = false;
  bool is_flagged = false;
  bool listed = false;
  bool operational = false;
  bool operator==(const ImapMailboxCensusPlanEntry&) const = default;
};

struct ImapMailboxCensusEntry {
  std::string role;
  std::optional<std::uint32_t> examined_messages;
  std::uint32_t status_messages = 0;
  bool is_all = false;
  bool listed = false;
  bool operational = false;
  bool operator==(const ImapMailboxCensusEntry&) const = default;
};

struct ImapSyncCapabilities {
  bool imap4rev1 = false;
  bool idle = false;
  bool uidplus = false;
  bool move = false;
  bool condstore = false;
  bool enable = false;
  bool qresync = false;
  bool qresync_enabled = false;
  bool operator==(const ImapSyncCapabilities&) const = default;
};

template <class T>
using SyncResult = std::expected<T, sync_types::SyncError>;

ImapResult<std::vector<ImapMailboxCensusPlanEntry>> merge_census_mailboxes(
    const std::vector<ImapSearchMailbox>& listed, const std::vector<ImapSearchMailbox>& known);

// The seven advertised flags of a CAPABILITY answer (qresync_enabled false).
ImapSyncCapabilities advertised_capabilities(const std::vector<std::string>& words);

asio::awaitable<SyncResult<std::vector<ImapMailboxCensusEntry>>> mailbox_census(
    ImapConnectionRequest request, std::vector<ImapSearchMailbox> known);
asio::awaitable<SyncResult<ImapSyncCapabilities>> probe_capabilities(ImapConnectionRequest request);

}  // namespace pimo::imap_client
