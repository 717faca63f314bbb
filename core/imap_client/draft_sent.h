// The Drafts and Sent mailboxes: selecting Drafts while proving the
// UIDVALIDITY its local evidence was made under, and storing a seen copy of
// a sent message in Sent, its source proven intact before the first byte
// goes out and streamed from the proven file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/selection.h"

namespace pimo::imap_client {

inline constexpr std::uint64_t kSentMessageLimit = 41'943'040;
inline constexpr std::string_view kSentRole = "sent";
inline constexpr std::array<std::string_view, 6> kSentCandidates = {"Sent",   "Sent Messages", "Sent Mail",
                                                                    "已发送", "已发送邮件",    "已发邮件"};

// EXAMINE (read-only) or SELECT of the Drafts mailbox; `step` names the
// caller's step in the failure texts. A UIDVALIDITY other than `expected`
// fails with "Draft mailbox UIDVALIDITY changed" (TargetChanged).
asio::awaitable<ImapResult<SelectAnswer>> select_draft_mailbox(Session& session, std::string mailbox, std::string step,
                                                               std::uint32_t expected_uid_validity, bool read_only);

// The Sent source is the blob (SHA-256 and size) of the prepared message in
// the store of `store` (the process's own by default).
asio::awaitable<ImapResult<void>> append_sent_message(ImapConnectionRequest request, blob_store::StoredBlob source);
asio::awaitable<ImapResult<void>> append_sent_message(ImapConnectionRequest request, blob_store::StoredBlob source,
                                                      blob_store::StoreContext store);

}  // namespace pimo::imap_client
