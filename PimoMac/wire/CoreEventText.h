// One event text of the core read straight into a CoreEvent: the same
// result as wire::decode<CoreEvent>(nlohmann::json::parse(text)) (none where
// either fails), in one pass and without a parsed value: the payload object
// is read into its JSONValue as the text is parsed, and the envelope's
// other fields are checked by the record decoder's rules as they come.
//
//   if (auto event = wire::decodeCoreEventText(text)) stream.yield(std::move(*event));
#pragma once

#include <optional>
#include <string_view>

#include "PimoMac/wire/CoreEnvelope.h"

namespace pimo::wire {

std::optional<CoreEvent> decodeCoreEventText(std::string_view text);

}  // namespace pimo::wire
