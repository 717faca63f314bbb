// The IMAP side of draft synchronization as six operations, each one short
// IMAP connection with a fixed command sequence: it waits for the account's
// connection lane, opens the Drafts mailbox against the UIDVALIDITY the
// caller already holds, runs its commands under per-command deadlines and
// logs out. Nothing is kept between operations, so every answer the draft
// engine acts on (which drafts exist, which UID carries which Message-ID,
// which bytes a UID holds) is proven afresh, and every amount of work is
// bounded.
//
// The engine calls the abstract `ImapDraftTransport`, so that tests drive it
// with a scripted fake (tests/support/imap_draft_transport_fake.h);
// `ProductionImapDraftTransport` is the real one on the IMAP client.
//
// Failures are `imap_client::ImapError` values. The engine branches on their
// kind:
//   Network (0)             a deadline passed, the connection was lost or
//                           closed, or a command ended with an
//                           indeterminate status
//   AuthDenied (1)          the server refused the credentials (and
//   ImapDisabled (7)        ImapDisabled, its form for IMAP turned off)
//   IncompleteSnapshot (2)  a bound was exceeded, or an answer left out or
//                           contradicted what was asked
//   Protocol (3)            a command failed or was refused, or an argument
//                           was invalid (refused before any traffic)
//   TargetChanged (4)       the UIDVALIDITY, or a proven source's identity,
//                           is not what the caller expected
//   UnsupportedMutation (5) the server does not advertise UIDPLUS
//   LocalStorage (6)        a local spool file could not be written
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"
#include "core/provider/provider_kind.h"

namespace pimo::imap_draft_sync {

namespace asio = boost::asio;

// How the transport reaches an account: what the connection primitive needs
// (passed to it unchanged) and the account's provider.
struct ImapDraftAccess {
  imap_client::ImapConnectionRequest connection;
  provider::ProviderKind provider = provider::ProviderKind::Custom;
};

// The Drafts mailbox names looked for (after the special-use \Drafts
// mailbox), in this order; a writable inspection that finds none creates
// "Drafts".
inline constexpr std::string_view kDraftsRole = "drafts";
inline constexpr std::array<std::string_view, 5> kDraftsMailboxCandidates = {"Drafts", "Draft", "草稿箱", "草稿",
                                                                             "已保存草稿"};

// Most drafts one scan window proves.
inline constexpr std::size_t kScanWindowProofs = 16;
// Most Message-ID candidates a probe proves.
inline constexpr std::size_t kMessageIdCandidates = 16;

// What `inspect` found.
struct DraftsMailboxInfo {
  std::string mailbox;  // as listed or created (wire form)
  std::uint32_t uid_validity = 0;  // never 0
  std::uint32_t uid_next = 0;      // never 0
  bool uidplus = false;
  bool operator==(const DraftsMailboxInfo&) const = default;
};

// One step of the Drafts walk: the proofs of the first (at most 16) drafts
// in the window, in ascending UID order, and the UID
// through which the window is covered: the 16th draft's when more were
// found, else the window's last UID. The walk goes on at covered_through + 1.
struct DraftScanWindow {
  std::vector<imap_client::ImapDraftRemote> proofs;
  std::uint32_t covered_through = 0;
};

// A failed write (`append`, `remove`). `outcome_unknown`: false when the
// server certainly did not apply the change, true when it may have.
// `source_absent` (remove only): the UID to remove was already gone before
// anything was changed ("verified Draft source vanished before cleanup").
// `source_changed` (remove only): the UID holds another message than the
// proven one, so nothing was changed ("verified Draft source identity
// changed before cleanup"): the copy changed, not the mailbox's generation.
struct ImapDraftWriteFailure {
  imap_client::ImapError error;
  bool outcome_unknown = false;
  bool source_absent = false;
  bool source_changed = false;
  bool operator==(const ImapDraftWriteFailure&) const = default;
};

template <class T>
using DraftResult = std::expected<T, imap_client::ImapError>;
using DraftWriteResult = std::expected<void, ImapDraftWriteFailure>;

// The six operations. `mailbox` is the name `inspect` gave, `uid_validity`
// the UIDVALIDITY the caller expects (0 is refused); the spooled sources of
// returned proofs belong to the caller. Arguments are taken by value: the
// operations are coroutines.
class ImapDraftTransport {
 public:
  virtual ~ImapDraftTransport() = default;

  // The drafts with UIDs in [first_uid, last_uid]: one UID SEARCH of the
  // window, then the proofs of at most the first 16 UIDs found. first_uid 0
  // or above last_uid fails with "invalid Draft scan UID window" before
  // connecting.
  virtual asio::awaitable<DraftResult<DraftScanWindow>> scan_window(ImapDraftAccess access, std::string mailbox,
                                                                   std::uint32_t uid_validity,
                                                                   std::uint32_t first_uid,
                                                                   std::uint32_t last_uid) = 0;

  // The proofs of the drafts at or above `min_uid` whose Message-ID equals
  // `message_id` in canonical form; none, one or several.
  virtual asio::awaitable<DraftResult<std::vector<imap_client::ImapDraftRemote>>> probe_message_id(
      ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t min_uid,
      std::string message_id) = 0;

  // Stores the draft blob `source` with the flag \Draft, after proving
  // locally that its bytes are exactly the draft of `message_id` and
  // `content_hash` (the "pimo-draft-raw-v1" hash). Gives no UID: the caller
  // finds the copy with probe_message_id.
  virtual asio::awaitable<DraftWriteResult> append(ImapDraftAccess access, std::string mailbox,
                                                   std::uint32_t uid_validity, blob_store::StoredBlob source,
                                                   std::string message_id, std::string content_hash) = 0;

  // Removes the copy at `uid` once it is proven to carry `message_id` and
  // `content_hash` (UID STORE \Deleted, then UID EXPUNGE of that UID only).
  virtual asio::awaitable<DraftWriteResult> remove(ImapDraftAccess access, std::string mailbox,
                                                   std::uint32_t uid_validity, std::uint32_t uid,
                                                   std::string message_id, std::string content_hash) = 0;

  // Finds the Drafts mailbox. `writable` requires UIDPLUS and creates
  // "Drafts" when the account has none; a read-only inspection only looks,
  // and gives none when there is nothing to find.
  virtual asio::awaitable<DraftResult<std::optional<DraftsMailboxInfo>>> inspect(ImapDraftAccess access,
                                                                                 bool writable) = 0;

  // The proof of `uid`, or none when the mailbox holds no such UID.
  virtual asio::awaitable<DraftResult<std::optional<imap_client::ImapDraftRemote>>> probe_uid(
      ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t uid) = 0;
};

// The transport on the IMAP client. Proofs are spooled into the staging
// folder of `store`, and appended blobs are read from it (the process's own
// store when none is given).
class ProductionImapDraftTransport final : public ImapDraftTransport {
 public:
  ProductionImapDraftTransport() = default;
  explicit ProductionImapDraftTransport(blob_store::StoreContext store) : store_(std::move(store)) {}

  asio::awaitable<DraftResult<DraftScanWindow>> scan_window(ImapDraftAccess access, std::string mailbox,
                                                           std::uint32_t uid_validity, std::uint32_t first_uid,
                                                           std::uint32_t last_uid) override;
  asio::awaitable<DraftResult<std::vector<imap_client::ImapDraftRemote>>> probe_message_id(
      ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t min_uid,
      std::string message_id) override;
  asio::awaitable<DraftWriteResult> append(ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity,
                                           blob_store::StoredBlob source, std::string message_id,
                                           std::string content_hash) override;
  asio::awaitable<DraftWriteResult> remove(ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity,
                                           std::uint32_t uid, std::string message_id,
                                           std::string content_hash) override;
  asio::awaitable<DraftResult<std::optional<DraftsMailboxInfo>>> inspect(ImapDraftAccess access,
                                                                         bool writable) override;
  asio::awaitable<DraftResult<std::optional<imap_client::ImapDraftRemote>>> probe_uid(ImapDraftAccess access,
                                                                                      std::string mailbox,
                                                                                      std::uint32_t uid_validity,
                                                                                      std::uint32_t uid) override;

 private:
  const blob_store::StoreContext& store() const { return store_ ? *store_ : blob_store::default_context(); }
  std::optional<blob_store::StoreContext> store_;
};

// The UID SEARCH criterion for a canonical Message-ID, as a command's
// arguments: HEADER Message-ID and the id between angle brackets, as a
// quoted string (backslashes, then double quotes escaped) when every byte is
// printable ASCII, else as a synchronising literal (8-bit bytes may not
// stand in a quoted string).
imap_client::CommandLine message_id_search(std::string_view canonical_id);

}  // namespace pimo::imap_draft_sync
