// The message-model operations of the "imap" inspection command: one
// message read into its model, one byte range of a section, and the remote
// manifest of a mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

struct InspectionAnswer {
  bool ok = false;
  nlohmann::json result;
  nlohmann::json error;  // {"display","kind","message"}
};

// A failure as an answer's "error": {"display","kind","message"}.
nlohmann::json inspection_error(const ImapError& e);
nlohmann::json inspection_error(const sync_types::SyncError& e);

// The answer of an operation's result: its value as `value` gives it, or its
// failure.
template <class R, class F>
InspectionAnswer answer_of(const R& r, F&& value) {
  InspectionAnswer a;
  if (r) {
    a.ok = true;
    a.result = value(*r);
  } else {
    a.error = inspection_error(r.error());
  }
  return a;
}

// A request field that must be an unsigned 32-bit number; throws
// std::out_of_range (or the JSON library's error) otherwise.
std::uint32_t inspection_u32(const nlohmann::json& value);

// True for "message", "range" and "manifest".
bool is_message_operation(std::string_view operation);

// The operation bound to its request fields; none (with `usage_error`) when
// a field is missing or of the wrong type.
std::optional<std::function<InspectionAnswer()>> message_operation(std::string_view operation,
                                                                   const nlohmann::json& request,
                                                                   ImapConnectionRequest connection,
                                                                   std::string& usage_error);

}  // namespace pimo::imap_client
