/*
 * Plays a server's Drafts mailbox in memory for code that talks to the draft transport interface.
 * Each operation first goes through begin, which records the call and hands out a failure queued
 * with fail_next; without one, the operation checks its arguments and works on box_ under the
 * mutex. Message content crosses through the blob store: reads spool it there in prove, and append
 * takes it from there through proven_source. Helpers that touch box_ without locking rely on the
 * caller's lock. No operation awaits anything, so the lock is never held across a suspension.
 */
#include "support/imap_draft_transport_fake.h"

#include <algorithm>

#include "core/imap_client/message_ids.h"

namespace pimo::test {

namespace ic = imap_client;
namespace ids = imap_draft_sync;
using ic::ImapError;
using ic::ImapErrorKind;

namespace {

template <class T>
ids::DraftResult<T> failed(ImapError e) {
  return ids::DraftResult<T>(std::unexpected(std::move(e)));
}

// The flags tell apart failures that share an error kind: apply_remove uses TargetChanged both for
// a vanished source and for a changed one.
ids::DraftWriteResult write_failed(ImapError e, bool outcome_unknown = false, bool source_absent = false,
                                   bool source_changed = false) {
  return ids::DraftWriteResult(
      std::unexpected(ids::ImapDraftWriteFailure{std::move(e), outcome_unknown, source_absent, source_changed}));
}

ids::DraftWriteResult scripted_write(const ScriptedDraftFailure& f) {
  return write_failed(f.error, f.outcome_unknown, f.source_absent, f.source_changed);
}

ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }
ImapError uidplus_missing() { return {"safe Draft synchronization requires UIDPLUS", ImapErrorKind::UnsupportedMutation}; }

}  // namespace

ScriptedImapDraftTransport::ScriptedImapDraftTransport(blob_store::StoreContext store) : store_(std::move(store)) {}

// UIDs rise with each insertion and messages go in at the back, so box_.messages stays in UID
// order; scan_window relies on that when it cuts a window short. The bytes are not checked, and no
// call is recorded.
std::uint32_t ScriptedImapDraftTransport::add(std::string bytes) {
  std::lock_guard lock(mutex_);
  const auto uid = box_.uid_next++;
  box_.messages.push_back({uid, std::move(bytes)});
  return uid;
}

std::optional<std::string> ScriptedImapDraftTransport::bytes_at(std::uint32_t uid) const {
  std::lock_guard lock(mutex_);
  for (const auto& m : box_.messages)
    if (m.uid == uid) return m.bytes;
  return std::nullopt;
}

// Failures wait in a queue per operation: two queued for Append hit the next two appends in order
// and leave a Remove between them alone.
void ScriptedImapDraftTransport::fail_next(DraftOp op, ScriptedDraftFailure failure) {
  std::lock_guard lock(mutex_);
  scripted_[op].push_back(std::move(failure));
}

std::vector<DraftCall> ScriptedImapDraftTransport::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedImapDraftTransport::count(DraftOp op) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [op](const DraftCall& c) { return c.op == op; }));
}

std::optional<ScriptedDraftFailure> ScriptedImapDraftTransport::begin(DraftCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Called with the mutex released, so the hook can use add, bytes_at or fail_next to change
  // things mid-operation. The queue is read afterwards, so if it was empty, a failure the hook
  // queues for this operation strikes this very call.
  if (on_call) on_call(call);
  std::lock_guard lock(mutex_);
  auto& queue = scripted_[call.op];
  if (queue.empty()) return std::nullopt;
  auto f = std::move(queue.front());
  queue.pop_front();
  return f;
}

// Stands in for opening the mailbox; the caller holds the mutex. Nullopt means success. A changed
// UIDVALIDITY gets TargetChanged, apart from the protocol error for a missing mailbox, because the
// UIDs the caller holds then no longer name the same messages. read_only alters just the verb in
// the message.
std::optional<ImapError> ScriptedImapDraftTransport::open(const std::string& mailbox, std::uint32_t uid_validity,
                                                          const std::string& step, bool read_only) const {
  if (uid_validity == 0) return ImapError::protocol("expected Draft UIDVALIDITY must be non-zero");
  const std::string verb = read_only ? "EXAMINE" : "SELECT";
  if (!box_.exists || mailbox != box_.name)
    return ImapError::protocol(verb + " during " + step + " failed: no response: mailbox does not exist");
  if (uid_validity != box_.uid_validity) return ImapError{"Draft mailbox UIDVALIDITY changed", ImapErrorKind::TargetChanged};
  return std::nullopt;
}

// Builds a proof for each UID found, in the order given; the caller holds the mutex. A UID without
// a message is skipped, so asking for 4, 5 and 6 when 5 is gone gives two proofs. A message that
// is empty, too large or whose Message-ID cannot be read fails the whole call instead, and so does
// a store error.
ic::ImapResult<std::vector<ic::ImapDraftRemote>> ScriptedImapDraftTransport::prove(
    const std::vector<std::uint32_t>& uids) {
  using Out = ic::ImapResult<std::vector<ic::ImapDraftRemote>>;
  if (uids.size() > ic::kDraftCandidateLimit)
    return Out(std::unexpected(incomplete("Draft proof exceeded the bounded candidate limit")));
  std::vector<ic::ImapDraftRemote> out;
  for (auto uid : uids) {
    auto it = std::find_if(box_.messages.begin(), box_.messages.end(), [uid](const FakeDraftMessage& m) { return m.uid == uid; });
    if (it == box_.messages.end()) continue;
    if (it->bytes.empty() || it->bytes.size() > ic::kDraftMessageLimit)
      return Out(std::unexpected(incomplete("Draft candidate exceeds the bounded message limit")));
    auto spool = ic::DraftSourceSpool::create(it->bytes.size(), store_);
    if (!spool) return Out(std::unexpected(spool.error()));
    if (auto written = spool->write(it->bytes); !written) return Out(std::unexpected(written.error()));
    auto finished = spool->finish();
    if (!finished) return Out(std::unexpected(finished.error()));
    auto message_id = ic::draft_rfc_message_id(it->bytes);
    if (!message_id) return Out(std::unexpected(message_id.error()));
    out.push_back({std::move(finished->first), std::move(*message_id), std::move(finished->second), uid});
  }
  return out;
}

boost::asio::awaitable<ids::DraftResult<ids::DraftScanWindow>> ScriptedImapDraftTransport::scan_window(
    ids::ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t first_uid,
    std::uint32_t last_uid) {
  DraftCall call{DraftOp::ScanWindow, access.connection.login, mailbox, uid_validity, first_uid, last_uid};
  if (auto f = begin(call)) co_return failed<ids::DraftScanWindow>(f->error);
  if (first_uid == 0 || first_uid > last_uid)
    co_return failed<ids::DraftScanWindow>(ImapError::protocol("invalid Draft scan UID window"));
  std::lock_guard lock(mutex_);
  if (auto e = open(mailbox, uid_validity, "draft UID window", true)) co_return failed<ids::DraftScanWindow>(*e);
  std::vector<std::uint32_t> uids;
  for (const auto& m : box_.messages)
    if (m.uid >= first_uid && m.uid <= last_uid) uids.push_back(m.uid);
  ids::DraftScanWindow window;
  window.covered_through = last_uid;
  // Suppose the limit were 3 and the window 1 to 20 held UIDs 4, 6, 9 and 12: covered_through
  // becomes 9 and 12 is left out. Keeping 20 would tell the caller that 12 had been looked at;
  // with 9 it can go on from 10.
  if (uids.size() > ids::kScanWindowProofs) {
    window.covered_through = uids[ids::kScanWindowProofs - 1];
    uids.resize(ids::kScanWindowProofs);
  }
  auto proofs = prove(uids);
  if (!proofs) co_return failed<ids::DraftScanWindow>(proofs.error());
  window.proofs = std::move(*proofs);
  co_return window;
}

boost::asio::awaitable<ids::DraftResult<std::vector<ic::ImapDraftRemote>>> ScriptedImapDraftTransport::probe_message_id(
    ids::ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t min_uid,
    std::string message_id) {
  using Proofs = std::vector<ic::ImapDraftRemote>;
  DraftCall call{DraftOp::ProbeMessageId, access.connection.login, mailbox, uid_validity};
  call.uid = min_uid;
  call.message_id = message_id;
  if (auto f = begin(call)) co_return failed<Proofs>(f->error);
  auto canonical = ic::validate_draft_message_id(message_id);
  if (!canonical) co_return failed<Proofs>(canonical.error());
  if (min_uid == 0) co_return failed<Proofs>(ImapError::protocol("Draft proof minimum UID must be non-zero"));
  std::lock_guard lock(mutex_);
  if (auto e = open(mailbox, uid_validity, "draft Message-ID proof", true)) co_return failed<Proofs>(*e);
  std::vector<std::uint32_t> uids;
  for (const auto& m : box_.messages) {
    auto id = ic::draft_rfc_message_id(m.bytes);
    // Compared in canonical form; a message whose own Message-ID cannot be read is passed over
    // rather than failing the search.
    if (m.uid >= min_uid && id && *id == *canonical) uids.push_back(m.uid);
  }
  // Refused rather than cut short: a partial list would look like the full set of matches.
  if (uids.size() > ids::kMessageIdCandidates)
    co_return failed<Proofs>(incomplete("Draft Message-ID search exceeded the bounded candidate limit"));
  auto proofs = prove(uids);
  if (!proofs) co_return failed<Proofs>(proofs.error());
  co_return std::move(*proofs);
}

// Returns the source bytes only if three checks agree: size and SHA-256 of the stored blob, the
// tagged content hash, and the Message-ID in the headers. Nullopt does not say which one failed.
// It reads the store and not box_.
std::optional<std::string> ScriptedImapDraftTransport::proven_source(const blob_store::StoredBlob& source,
                                                                    const std::string& message_id,
                                                                    const std::string& content_hash) const {
  auto bytes = blob_store::read(store_, source.sha256);
  if (!bytes || bytes->size() != source.size_bytes ||
      blob_store::sha256_hex(*bytes) != blob_store::normalize_digest(source.sha256))
    return std::nullopt;
  if (!blob_store::is_sha256_hex(content_hash) ||
      blob_store::tagged_digest_hex(ic::kDraftRawHashTag, {*bytes}) != content_hash)
    return std::nullopt;
  const auto expected_id = ic::validate_draft_message_id(message_id);
  const auto actual_id = ic::draft_rfc_message_id(*bytes);
  if (!expected_id || !actual_id || *actual_id != *expected_id) return std::nullopt;
  return std::move(*bytes);
}

boost::asio::awaitable<ids::DraftWriteResult> ScriptedImapDraftTransport::append(ids::ImapDraftAccess access,
                                                                          std::string mailbox,
                                                                          std::uint32_t uid_validity,
                                                                          blob_store::StoredBlob source,
                                                                          std::string message_id,
                                                                          std::string content_hash) {
  DraftCall call{DraftOp::Append, access.connection.login, mailbox, uid_validity};
  call.message_id = message_id;
  call.content_hash = content_hash;
  call.blob = source;
  auto scripted = begin(call);
  std::lock_guard lock(mutex_);
  // A scripted failure with apply set stores the message and still reports an error, like an
  // APPEND whose answer was lost; the source must pass proven_source, but the mailbox name,
  // UIDVALIDITY and UIDPLUS are not checked.
  if (scripted) {
    if (auto bytes = proven_source(source, message_id, content_hash); bytes && scripted->apply)
      box_.messages.push_back({box_.uid_next++, std::move(*bytes)});
    co_return scripted_write(*scripted);
  }
  if (source.size_bytes == 0 || source.size_bytes > ic::kDraftMessageLimit)
    co_return write_failed(ImapError::protocol("Draft source is empty or exceeds the bounded message limit"));
  if (uid_validity == 0) co_return write_failed(ImapError::protocol("expected Draft UIDVALIDITY must be non-zero"));
  auto bytes = proven_source(source, message_id, content_hash);
  if (!bytes) co_return write_failed(ImapError::protocol("Draft source failed integrity or header validation"));
  if (auto e = open(mailbox, uid_validity, "draft APPEND preflight", false)) co_return write_failed(*e);
  if (!box_.uidplus) co_return write_failed(uidplus_missing());
  box_.messages.push_back({box_.uid_next++, std::move(*bytes)});
  co_return ids::DraftWriteResult{};
}

// Erases the message only if it is still the one the caller verified; the caller holds the mutex.
// Both refusals leave the mailbox untouched, which is why outcome_unknown stays false.
ids::DraftWriteResult ScriptedImapDraftTransport::apply_remove(std::uint32_t uid, const std::string& message_id,
                                                               const std::string& content_hash) {
  auto it = std::find_if(box_.messages.begin(), box_.messages.end(), [uid](const FakeDraftMessage& m) { return m.uid == uid; });
  if (it == box_.messages.end())
    return write_failed({"verified Draft source vanished before cleanup", ImapErrorKind::TargetChanged}, false, true);
  const auto expected_id = ic::validate_draft_message_id(message_id);
  const auto actual_id = ic::draft_rfc_message_id(it->bytes);
  // An unreadable or invalid Message-ID on either side counts as a changed source, so doubt does
  // not lead to deletion.
  const bool same = expected_id && actual_id && *actual_id == *expected_id &&
                    blob_store::tagged_digest_hex(ic::kDraftRawHashTag, {it->bytes}) == content_hash;
  if (!same)
    return write_failed({"verified Draft source identity changed before cleanup", ImapErrorKind::TargetChanged}, false,
                        false, true);
  // uid_next is not lowered, so the freed UID is not handed out again.
  box_.messages.erase(it);
  return {};
}

boost::asio::awaitable<ids::DraftWriteResult> ScriptedImapDraftTransport::remove(ids::ImapDraftAccess access,
                                                                          std::string mailbox,
                                                                          std::uint32_t uid_validity, std::uint32_t uid,
                                                                          std::string message_id,
                                                                          std::string content_hash) {
  DraftCall call{DraftOp::Remove, access.connection.login, mailbox, uid_validity};
  call.uid = uid;
  call.message_id = message_id;
  call.content_hash = content_hash;
  auto scripted = begin(call);
  std::lock_guard lock(mutex_);
  if (scripted) {
    // The result is dropped: the caller gets the scripted failure whether or not a message was
    // removed.
    if (scripted->apply) (void)apply_remove(uid, message_id, content_hash);
    co_return scripted_write(*scripted);
  }
  if (uid == 0 || content_hash.size() != 64)
    co_return write_failed(ImapError::protocol("invalid verified Draft cleanup identity"));
  if (auto valid = ic::validate_draft_message_id(message_id); !valid) co_return write_failed(valid.error());
  if (auto e = open(mailbox, uid_validity, "verified Draft cleanup", false)) co_return write_failed(*e);
  if (!box_.uidplus) co_return write_failed(uidplus_missing());
  co_return apply_remove(uid, message_id, content_hash);
}

boost::asio::awaitable<ids::DraftResult<std::optional<ids::DraftsMailboxInfo>>> ScriptedImapDraftTransport::inspect(
    ids::ImapDraftAccess access, bool writable) {
  using Info = std::optional<ids::DraftsMailboxInfo>;
  DraftCall call{DraftOp::Inspect, access.connection.login};
  call.writable = writable;
  if (auto f = begin(call)) co_return failed<Info>(f->error);
  std::lock_guard lock(mutex_);
  // Tested before the mailbox is created, so a writable inspect refused for lack of UIDPLUS leaves
  // a missing mailbox missing.
  if (writable && !box_.uidplus) co_return failed<Info>(uidplus_missing());
  if (!box_.exists) {
    // A missing mailbox is a successful answer with no value when only reading; a writable inspect
    // creates it, with the UIDVALIDITY and next UID already in box_.
    if (!writable) co_return Info{};
    box_.exists = true;
    box_.name = "Drafts";
  }
  co_return Info(ids::DraftsMailboxInfo{box_.name, box_.uid_validity, box_.uid_next, box_.uidplus});
}

boost::asio::awaitable<ids::DraftResult<std::optional<ic::ImapDraftRemote>>> ScriptedImapDraftTransport::probe_uid(
    ids::ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t uid) {
  using Proof = std::optional<ic::ImapDraftRemote>;
  DraftCall call{DraftOp::ProbeUid, access.connection.login, mailbox, uid_validity};
  call.uid = uid;
  if (auto f = begin(call)) co_return failed<Proof>(f->error);
  if (uid == 0) co_return failed<Proof>(ImapError::protocol("Draft UID must be non-zero"));
  std::lock_guard lock(mutex_);
  if (auto e = open(mailbox, uid_validity, "draft UID proof", true)) co_return failed<Proof>(*e);
  // Parentheses give one element, uid; braces would make the two elements 1 and uid.
  auto proofs = prove(std::vector<std::uint32_t>(1, uid));
  if (!proofs) co_return failed<Proof>(proofs.error());
  // No message at that UID is a result, not an error: the caller gets success with an empty
  // optional.
  if (proofs->empty()) co_return Proof{};
  co_return Proof(std::move(proofs->back()));
}

}  // namespace pimo::test
