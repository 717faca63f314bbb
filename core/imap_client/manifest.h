// A proven complete picture of one mailbox: every UID with its flags (and
// MODSEQ on CONDSTORE servers), UIDVALIDITY, HIGHESTMODSEQ and the counts of
// three independent commands. A disagreement refuses instead of answering
// partially.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/snapshot.h"

namespace pimo::imap_client {

struct RemoteImapManifest {
  std::uint32_t uid_validity = 0;
  std::uint32_t next_uid = 1;  // highest searched UID + 1
  std::optional<std::uint64_t> highest_modseq;
  std::uint32_t status_messages = 0;
  std::uint32_t select_exists = 0;
  std::uint32_t uid_count = 0;
  std::uint32_t unseen = 0;
  std::vector<ImapRemoteMessageState> states;  // sorted by UID
  bool operator==(const RemoteImapManifest&) const = default;
};

asio::awaitable<ImapResult<RemoteImapManifest>> fetch_remote_manifest(ImapConnectionRequest request,
                                                                      std::string mailbox,
                                                                      std::uint32_t max_messages);
// The same on a session the caller keeps across steps (opened through the
// lane when none is held or the held one no longer answers); it stays open
// after a manifest, and any failure drops it.
asio::awaitable<ImapResult<RemoteImapManifest>> fetch_remote_manifest(HeldSession& held, ImapConnectionRequest request,
                                                                      std::string mailbox,
                                                                      std::uint32_t max_messages);

}  // namespace pimo::imap_client
