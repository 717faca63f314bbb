// Full sources of candidate Drafts messages, proven within fixed bounds:
// sizes first, then 1 MiB ranges spooled into a private file in the blob
// store's staging folder (unlinked at once), hashed on the way with the raw
// hash and read back through a read-only mapping. Also the checks of a local
// draft file against the same evidence, the RFC822.SIZE of one UID and the
// plausibility of a full source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/imap_client/draft_raw_hash.h"
#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"

namespace pimo::imap_client {

inline constexpr std::size_t kDraftCandidateLimit = 16;
inline constexpr std::uint64_t kDraftMessageLimit = 41'943'040;
inline constexpr std::uint64_t kDraftAggregateLimit = 67'108'864;
inline constexpr std::size_t kDraftHeaderLimit = 262'144;

// A read-only mapping of a file's bytes; unmapped when dropped.
class MappedDraftSource {
 public:
  static ImapResult<MappedDraftSource> map(int fd, std::uint64_t length);
  MappedDraftSource(MappedDraftSource&& o) noexcept;
  MappedDraftSource& operator=(MappedDraftSource&&) = delete;
  ~MappedDraftSource();
  std::string_view bytes() const { return {static_cast<const char*>(address_), length_}; }

 private:
  MappedDraftSource(void* address, std::size_t length) : address_(address), length_(length) {}
  void* address_ = nullptr;
  std::size_t length_ = 0;
};

struct ImapDraftSourceBacking {
  ImapDraftSourceBacking(MappedDraftSource m, std::optional<std::filesystem::path> pending)
      : mapping(std::move(m)), pending_removal(std::move(pending)) {}
  ImapDraftSourceBacking(const ImapDraftSourceBacking&) = delete;
  ImapDraftSourceBacking& operator=(const ImapDraftSourceBacking&) = delete;
  ~ImapDraftSourceBacking();
  MappedDraftSource mapping;
  std::optional<std::filesystem::path> pending_removal;
};

// A shared read-only view of one downloaded source.
class ImapDraftSource {
 public:
  static ImapDraftSource from_mapping(MappedDraftSource mapping, std::optional<std::filesystem::path> pending_removal);
  std::string_view bytes() const { return backing_->mapping.bytes(); }
  std::size_t size() const { return bytes().size(); }

 private:
  explicit ImapDraftSource(std::shared_ptr<const ImapDraftSourceBacking> b) : backing_(std::move(b)) {}
  std::shared_ptr<const ImapDraftSourceBacking> backing_;
};

struct ImapDraftRemote {
  std::string raw_hash;
  std::optional<std::string> message_id;  // canonical
  ImapDraftSource source;
  std::uint32_t uid = 0;
};

// One message being downloaded. Blocking: used on the blocking pool.
class DraftSourceSpool {
 public:
  // "draft-source-<pid>-<random>.partial" in the store's ".incoming" folder,
  // 0600, unlinked at once.
  static ImapResult<DraftSourceSpool> create(std::uint64_t expected_length,
                                             const blob_store::StoreContext& store = blob_store::default_context());
  DraftSourceSpool(DraftSourceSpool&& o) noexcept;
  DraftSourceSpool& operator=(DraftSourceSpool&&) = delete;
  ~DraftSourceSpool();

  // Appends and hashes `bytes` ("Draft staging write failed").
  ImapResult<void> write(std::string_view bytes);
  std::uint64_t written() const { return written_; }
  std::uint64_t expected_length() const { return expected_; }
  // Flushes, checks the file and maps it; gives the raw hash and the source.
  ImapResult<std::pair<std::string, ImapDraftSource>> finish();

 private:
  DraftSourceSpool(int fd, std::optional<std::filesystem::path> pending, std::uint64_t expected)
      : fd_(fd), pending_removal_(std::move(pending)), expected_(expected) {}
  int fd_ = -1;
  std::optional<std::filesystem::path> pending_removal_;
  std::uint64_t expected_ = 0;
  std::uint64_t written_ = 0;
  std::unique_ptr<DraftRawHash> hash_ = std::make_unique<DraftRawHash>();
};

// The sources of the candidates on the selected Drafts mailbox, in the
// candidates' order.
asio::awaitable<ImapResult<std::vector<ImapDraftRemote>>> fetch_draft_source(
    Session& session, std::vector<std::uint32_t> uids,
    blob_store::StoreContext store = blob_store::default_context());

// Checks a local draft file (read from its current position) against the
// durable evidence; the file is rewound to its start on success.
ImapResult<void> validate_draft_file_headers(int fd, std::string_view expected_message_id);
ImapResult<void> validate_draft_file_raw_hash(int fd, std::string_view expected_raw_hash);

// True for a source of the proven size, or one that still looks like a
// message.
bool full_source_matches_provider_proof(std::string_view source, std::uint64_t proven_size);

asio::awaitable<ImapResult<std::uint32_t>> fetch_rfc822_size(Session& session, std::uint32_t uid);

}  // namespace pimo::imap_client
