// The "mime" inspection operations of the command-line tool: the outgoing
// message writer, the recipient and address readers, the Message-ID and
// payload hash, the size limits, the transfer decoder and the provider
// draft reader, each run once on a request in JSON and answered as one JSON
// object. They work on the process's own blob store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::send {

// Operations: "write", "recipients", "address", "message-id",
// "payload-hash", "sizes", "decode" and "draft-fields". An unknown operation
// or a request that cannot be read gives none and the reason in
// `usage_error`.
std::optional<std::string> run_mime_inspection(std::string_view operation, std::string_view request_json,
                                               std::string& usage_error);

}  // namespace pimo::send
