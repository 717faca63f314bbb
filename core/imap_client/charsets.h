// Decoding bytes by a charset label as mail declares it (MIME parameter
// charsets): the labels of the WHATWG Encoding Standard, mapped onto the
// system's iconv converters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::imap_client {

// The label trimmed and looked up among the WHATWG labels (ASCII case
// ignored); an unknown label and the "replacement" encoding give none. The
// bytes are decoded without byte-order-mark handling; any malformed sequence
// gives none. "gbk" and "gb2312" decode as GB18030.
std::optional<std::string> decode_with_charset_label(std::string_view label, std::string_view bytes);

// Whether the label (trimmed, ASCII case ignored) is one of the WHATWG
// labels, "replacement" ones included.
bool is_known_charset_label(std::string_view label);

}  // namespace pimo::imap_client
