// The remembered reading position of one conversation: how far it was
// scrolled and which of its messages were expanded. The reading-position
// store keeps one entry per conversation, all of them as one JSON object
// under the user default "mail.readingPositions.v1", and names the entry
// MailReadingSession::Entry (using Entry = MailReadingPositionEntry).
//
//   MailReadingPositionEntry entry{.offset = 120, .expanded = {{"m1", true}}};
//   encodeReadingPosition(entry).dump();   // {"offset":120,"expanded":{"m1":true}}
//   auto back = decodeReadingPosition(json);   // std::expected<Entry, wire::WireError>
//
// The stored form is fixed, since stored data depends on it: both members
// are always written, in this order ("expanded" as {} when empty; a whole
// offset as an integer, as 0 rather than 0.0); reading needs both, of their
// own JSON types (any number for "offset", an object of Booleans for
// "expanded"), and skips any other member. Failures are the wire records'
// (kind and path, as "type" at "expanded.m1").
#pragma once

#include <expected>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::ui {

struct MailReadingPositionEntry {
  double offset = 0;                     // scroll offset of the conversation
  std::map<std::string, bool> expanded;  // expansion by message key
  bool operator==(const MailReadingPositionEntry&) const = default;
};

nlohmann::ordered_json encodeReadingPosition(const MailReadingPositionEntry& entry);
std::expected<MailReadingPositionEntry, wire::WireError> decodeReadingPosition(const nlohmann::json& json);

// The entry's codec under the store's name for it, "MailReadingSession.Entry"
// (pimo-inspect's wire modes).
const wire::RecordCodec& mailReadingPositionCodec();

}  // namespace pimo::ui
