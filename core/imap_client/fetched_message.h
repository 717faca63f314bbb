// One fetched message as the rest of the core works with it, built from one
// FETCH answer: its INTERNALDATE, the bytes fetched (the whole message or
// its header section), the attachment leaves of its BODYSTRUCTURE, size,
// UID and the two flags the store keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/parser.h"

namespace pimo::imap_client {

struct FetchedMessage {
  std::optional<std::int64_t> internal_date{};  // epoch milliseconds
  std::string raw{};
  std::vector<FetchedAttachmentMetadata> attachments{};
  std::optional<std::uint32_t> rfc822_size{};
  std::uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  bool body_fetched = false;  // raw is the whole message
  bool operator==(const FetchedMessage&) const = default;
};

// BODY[] (or RFC822) with body_fetched set, else the header section, else
// nothing; then fetched_metadata_from_fetch.
std::optional<FetchedMessage> build_fetched_message(const FetchData& item);
// The same, taking the fetched bytes out of the item instead of copying them.
std::optional<FetchedMessage> build_fetched_message(FetchData&& item);

// The bytes of the item's header section (BODY[HEADER...] without an
// origin, else RFC822.HEADER); none when it carries neither.
std::optional<std::string_view> header_section_bytes(const FetchData& item);

// None when the item has no UID or `bytes` is empty.
std::optional<FetchedMessage> fetched_metadata_from_fetch(const FetchData& item, std::string bytes,
                                                          bool body_fetched);

// "17-Jul-1996 02:44:25 -0700" as epoch milliseconds; none when the text is
// not an IMAP date-time.
std::optional<std::int64_t> internal_date_millis(std::string_view date_time);

}  // namespace pimo::imap_client
