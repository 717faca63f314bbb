// What is needed to show one cached message whose body was not stored
// during sync: its displayable text parts read in bounded 1 MiB ranges, else
// its raw source, else (when the raw source disagrees with its declared
// size) the whole message. Each phase runs on a session of its own and
// proves the cached UIDVALIDITY first. Neither reads nor writes the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

inline constexpr std::size_t kDisplayPartLimit = 32;
// Declared and fetched size of all display parts together.
inline constexpr std::uint64_t kDisplayBodyLimitBytes = 33'554'432;
// A display part may be fetched whole when declared at most this.
inline constexpr std::uint64_t kDisplayPartFallbackBytes = 2'097'152;

struct FetchedDisplayPart {
  std::string mime_type;  // "text/plain" or "text/html"
  std::string bytes;      // as sent, still transfer-encoded
  std::optional<std::string> charset;
  std::string transfer_encoding;
  bool operator==(const FetchedDisplayPart&) const = default;
};

struct FetchedDisplayParts {
  std::vector<FetchedDisplayPart> parts;  // BODYSTRUCTURE order
  std::vector<FetchedAttachmentMetadata> attachments;
  std::uint32_t rfc822_size = 0;
};

struct FetchedRawSource {
  std::string bytes;  // the whole message
};

// The display parts of a message, or its whole raw source.
struct FetchedImapBody {
  using DisplayParts = FetchedDisplayParts;
  using RawSource = FetchedRawSource;
  std::variant<DisplayParts, RawSource> content;
};

// The display parts of `uid` in the session's selected mailbox (its
// BODYSTRUCTURE, RFC822.SIZE, then each part in 1 MiB ranges), or none when
// the message has none: the first phase of fetch_display_body, without a
// deadline of its own.
asio::awaitable<ImapResult<std::optional<FetchedDisplayParts>>> read_display_parts(Session& session,
                                                                                  std::uint32_t uid);

asio::awaitable<ImapResult<FetchedImapBody>> fetch_display_body(ImapConnectionRequest connection,
                                                                std::string mailbox, std::uint32_t uid_validity,
                                                                std::uint32_t uid);

}  // namespace pimo::imap_client
