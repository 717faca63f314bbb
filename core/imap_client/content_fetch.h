// Downloading the content of one cached message on demand: an attachment
// section streamed through its transfer decoder, and the raw source
// streamed into a writer. Each opens its own session, proves the cached
// UIDVALIDITY right after SELECT, then reads bounded 1 MiB ranges checked
// against the announced size, falling back to one whole fetch (itself
// capped when announced) only when the server refused the first range.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

struct AttachmentDecodingSink;

// A whole-section fallback only for sections of at most 20 MiB.
inline constexpr std::uint64_t kAttachmentFallbackBytes = 20'971'520;
// Largest RFC822.SIZE of a raw source (inclusive).
inline constexpr std::uint64_t kRawSourceLimitBytes = 104'857'600;
// A whole-message fallback only for messages of at most 16 MiB.
inline constexpr std::uint64_t kRawSourceFallbackBytes = 16'777'216;
// Everything after the SELECT of one content fetch.
inline constexpr std::chrono::milliseconds kContentFetchDeadline{120'000};
// LOGOUT before a UIDVALIDITY mismatch is reported.
inline constexpr std::chrono::milliseconds kMismatchLogout{30'000};

struct AttachmentFetchRequest {
  ImapConnectionRequest connection;
  std::string mailbox;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;  // of the cached row
  std::string section;             // "2", "1.2" as recorded for the attachment
  AttachmentDecodingSink* sink = nullptr;
};

// The number of encoded bytes received.
asio::awaitable<ImapResult<std::uint64_t>> fetch_attachment(AttachmentFetchRequest request);

// Takes raw source bytes; answers a failure text when it cannot.
struct RawSourceWriter {
  std::function<std::expected<void, std::string>(std::string_view)> write;
  // "write raw source blob: <writer error>" once the writer refused.
  std::optional<std::string> failure;
};

struct RawSourceRequest {
  ImapConnectionRequest connection;
  std::string mailbox;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
  RawSourceWriter* writer = nullptr;
};

// The number of bytes written (the RFC822.SIZE).
asio::awaitable<ImapResult<std::uint64_t>> fetch_raw_source(RawSourceRequest request);

// --- shared with the display-body fetch ---

// A session with `mailbox` selected under the command deadline ("SELECT
// <mailbox> timed out", other failures under `select_step`) whose
// UIDVALIDITY (0 when the answer had none) equals the cached one; a
// mismatch logs out (30 s) and fails with "UIDVALIDITY mismatch: server
// <S>, cached row <C>" (TargetChanged).
asio::awaitable<ImapResult<ImapConnection>> open_cached_mailbox(ImapConnectionRequest connection, std::string mailbox,
                                                                std::uint32_t uid_validity, std::string select_step);

// Takes one run of raw source bytes.
using RawPieceSink = std::function<ImapResult<void>(std::string_view)>;

// The raw source of `uid` on the selected mailbox: RFC822.SIZE (0 and more
// than 100 MiB refused), then 1 MiB ranges into `sink`, or the whole message
// (at most 16 MiB) when the server refused the first range. Gives the
// RFC822.SIZE. No deadline of its own.
asio::awaitable<ImapResult<std::uint64_t>> read_raw_source(Session& session, std::uint32_t uid,
                                                           const RawPieceSink& sink);

}  // namespace pimo::imap_client
