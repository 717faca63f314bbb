// A scripted stand-in for the IMAP draft transport, for tests of the draft
// engine and the Drafts scan: it keeps one Drafts mailbox in memory and
// answers the six operations from it the way the production transport
// answers them from a server (the same argument checks, texts, kinds and
// outcome flags), records every call, and lets a test script failures.
//
// Typical use:
//
//   pimo::test::BlobFixture store;
//   pimo::test::ScriptedImapDraftTransport transport(store.ctx());
//   auto uid = transport.add(message_bytes);          // a draft made elsewhere
//   transport.fail_next(DraftOp::Append, {{"APPEND Draft completion connection lost",
//                                          ImapErrorKind::Network}, true, false, true});
//   ... run the engine against `transport` ...
//   EXPECT_EQ(transport.count(DraftOp::Append), 1u);
//
// Proof sources are spooled into the staging folder of the given store, and
// appended blobs are read (and checked) from it, as in production.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/imap_draft_sync/transport.h"

namespace pimo::test {

struct FakeDraftMessage {
  std::uint32_t uid = 0;
  std::string bytes;
};

// The one Drafts mailbox of the fake account.
struct FakeDraftsMailbox {
  // False: a read-only inspect finds nothing and a writable one creates
  // "Drafts".
  bool exists = true;
  std::string name = "Drafts";
  std::uint32_t uid_validity = 7;
  std::uint32_t uid_next = 1;
  bool uidplus = true;
  std::vector<FakeDraftMessage> messages;  // ascending UIDs
};

enum class DraftOp { ScanWindow, ProbeMessageId, Append, Remove, Inspect, ProbeUid };

// One call as the transport received it; fields an operation does not take
// stay empty.
struct DraftCall {
  DraftOp op = DraftOp::Inspect;
  std::string login;  // of the access, to tell accounts apart
  std::string mailbox{};
  std::uint32_t uid_validity = 0;
  std::uint32_t first_uid = 0;  // scan_window
  std::uint32_t last_uid = 0;   // scan_window
  std::uint32_t uid = 0;        // probe_uid, remove; the minimum UID of probe_message_id
  std::string message_id{};
  std::string content_hash{};
  blob_store::StoredBlob blob{};  // append
  bool writable = false;        // inspect
};

// The answer to the next call of one operation, in place of the mailbox's.
// With `apply`, an append or remove first changes the mailbox as it would
// have on success and then fails: an answer lost after the server acted.
struct ScriptedDraftFailure {
  imap_client::ImapError error;
  bool outcome_unknown = false;
  bool source_absent = false;
  bool apply = false;
  bool source_changed = false;
};

class ScriptedImapDraftTransport final : public imap_draft_sync::ImapDraftTransport {
 public:
  explicit ScriptedImapDraftTransport(blob_store::StoreContext store);

  // The mailbox; change it between calls or from on_call.
  FakeDraftsMailbox& mailbox() { return box_; }
  // Stores a message at UIDNEXT (as a client elsewhere would); gives its UID.
  std::uint32_t add(std::string bytes);
  // The bytes at `uid`, if the mailbox holds it.
  std::optional<std::string> bytes_at(std::uint32_t uid) const;

  // Queues a failure for the next call of `op` (in order, per operation).
  void fail_next(DraftOp op, ScriptedDraftFailure failure);

  std::vector<DraftCall> calls() const;
  std::size_t count(DraftOp op) const;
  // Runs on every call before it is answered (outside the fake's lock).
  std::function<void(const DraftCall&)> on_call;

  boost::asio::awaitable<imap_draft_sync::DraftResult<imap_draft_sync::DraftScanWindow>> scan_window(
      imap_draft_sync::ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity,
      std::uint32_t first_uid, std::uint32_t last_uid) override;
  boost::asio::awaitable<imap_draft_sync::DraftResult<std::vector<imap_client::ImapDraftRemote>>> probe_message_id(
      imap_draft_sync::ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity,
      std::uint32_t min_uid, std::string message_id) override;
  boost::asio::awaitable<imap_draft_sync::DraftWriteResult> append(imap_draft_sync::ImapDraftAccess access,
                                                            std::string mailbox, std::uint32_t uid_validity,
                                                            blob_store::StoredBlob source, std::string message_id,
                                                            std::string content_hash) override;
  boost::asio::awaitable<imap_draft_sync::DraftWriteResult> remove(imap_draft_sync::ImapDraftAccess access,
                                                            std::string mailbox, std::uint32_t uid_validity,
                                                            std::uint32_t uid, std::string message_id,
                                                            std::string content_hash) override;
  boost::asio::awaitable<imap_draft_sync::DraftResult<std::optional<imap_draft_sync::DraftsMailboxInfo>>> inspect(
      imap_draft_sync::ImapDraftAccess access, bool writable) override;
  boost::asio::awaitable<imap_draft_sync::DraftResult<std::optional<imap_client::ImapDraftRemote>>> probe_uid(
      imap_draft_sync::ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity,
      std::uint32_t uid) override;

 private:
  // Records the call, runs on_call and takes the failure scripted for it.
  std::optional<ScriptedDraftFailure> begin(DraftCall call);
  std::optional<imap_client::ImapError> open(const std::string& mailbox, std::uint32_t uid_validity,
                                             const std::string& step, bool read_only) const;
  imap_client::ImapResult<std::vector<imap_client::ImapDraftRemote>> prove(const std::vector<std::uint32_t>& uids);
  // The blob's bytes when they are exactly the draft of `message_id` and
  // `content_hash`.
  std::optional<std::string> proven_source(const blob_store::StoredBlob& source, const std::string& message_id,
                                           const std::string& content_hash) const;
  imap_draft_sync::DraftWriteResult apply_remove(std::uint32_t uid, const std::string& message_id,
                                                 const std::string& content_hash);

  blob_store::StoreContext store_;
  mutable std::recursive_mutex mutex_;
  FakeDraftsMailbox box_;
  std::vector<DraftCall> calls_;
  std::map<DraftOp, std::deque<ScriptedDraftFailure>> scripted_;
};

}  // namespace pimo::test
