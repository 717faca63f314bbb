// The remembered reading position of one conversation: how far it was
// scrolled and which of its messages were expanded. The reading-position
// store keeps one entry per conversation, all of them as one JSON object
// under the user default "mail.readingPositions.v1", and names the entry
// MailReadingSession::Entry (using Entry = MailReadingPositionEntry).
//
//   MailReadingPositionEntry entry{.offset = 120, .expanded = {{"m1", true}}};
//   wire::toText(entry);   // {"offset":120,"expanded":{"m1":true}}
//
// The stored form is fixed, since stored data depends on it: both members
// are always written, in this order ("expanded" as {} when empty); reading
// needs both, of their own JSON types, and skips any other member.
#pragma once

#include <map>
#include <string>

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::ui {

struct MailReadingPositionEntry {
  double offset = 0;                     // scroll offset of the conversation
  std::map<std::string, bool> expanded;  // expansion by message key
  PIMO_WIRE_FIELDS(MailReadingPositionEntry, required("offset", &Self::offset), required("expanded", &Self::expanded))
};

// The entry's codec under the store's name for it, "MailReadingSession.Entry"
// (pimo-inspect's wire modes).
const wire::RecordCodec& mailReadingPositionCodec();

}  // namespace pimo::ui
