// Bounded UID FETCH of message bodies on a selected mailbox: 1 MiB byte
// ranges of a section or the whole message, the whole message, one whole
// display section (raw or bound to 2 MiB) and the BODYSTRUCTURE of one
// message. Every answer is matched by UID, section, origin and duplicates;
// all use BODY.PEEK, so nothing sets \Seen. The bytes stay
// transfer-encoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"

namespace pimo::imap_client {

inline constexpr std::uint32_t kBodyRangeBytes = 1'048'576;
inline constexpr std::uint64_t kBoundedDisplayBytes = 2'097'152;
inline constexpr std::uint64_t kFullBodyBytes = 104'857'600;

// A section path text with its part numbers; none asks for the whole
// message.
struct RequestedSection {
  std::string text;
  std::vector<std::uint32_t> parts;
  static ImapResult<RequestedSection> parse(std::string_view text);
};

// BODY.PEEK[<section>]<offset.1048576>; no bytes when the answer held none.
asio::awaitable<ImapResult<std::optional<std::string>>> fetch_partial_body(Session& session, std::uint32_t uid,
                                                                           std::optional<RequestedSection> section,
                                                                           std::uint64_t offset);

// BODY.PEEK[] under `limit`, its literal capped at `literal_cap` (100 MiB
// unless given): a longer answer is refused when it is announced.
asio::awaitable<ImapResult<std::optional<std::string>>> fetch_full_body(Session& session, std::uint32_t uid,
                                                                        std::chrono::milliseconds limit,
                                                                        std::uint64_t literal_cap = kFullBodyBytes);

// BODY.PEEK[<section>] in one piece under `limit`, its literal capped at
// `literal_cap` (100 MiB unless given).
asio::awaitable<ImapResult<std::optional<std::string>>> fetch_full_display_body(
    Session& session, std::uint32_t uid, RequestedSection section, std::chrono::milliseconds limit,
    std::uint64_t literal_cap = kFullBodyBytes);

// True for a failure of a fetch whose answer announced a literal past the
// fetch's cap.
bool exceeded_literal_cap(const ImapError& error);

// As fetch_full_display_body, with 1 to 2,097,152 bytes required (the
// literal capped there).
asio::awaitable<ImapResult<std::string>> fetch_full_display_body_bounded(Session& session, std::uint32_t uid,
                                                                         RequestedSection section,
                                                                         std::chrono::milliseconds limit);

struct AttachmentStructure {
  std::vector<FetchedAttachmentMetadata> attachments;
  std::vector<DisplayPartMetadata> display_parts;
};

// (UID BODYSTRUCTURE) of one message read by both walkers.
asio::awaitable<ImapResult<AttachmentStructure>> fetch_attachment_bodystructure(Session& session, std::uint32_t uid);

}  // namespace pimo::imap_client
