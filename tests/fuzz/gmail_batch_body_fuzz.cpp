// Fuzz target of the Gmail metadata batch body builder (libFuzzer). Built
// only by tools/fuzz.sh (clang, -DPIMO_FUZZ=ON).
//
// The input is the list of ids, cut at each byte 0x1E (a control character,
// so no sendable id holds it). The builder must never crash; it builds a
// body exactly when there are 1 to 50 ids and every one is sendable, and a
// body it builds holds only its own lines (CR LF each, no other CR or LF),
// one part per id in order, each asking for that id alone as one path
// segment that decodes back to the id and is never a dot segment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync_gmail/metadata.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the path segment stands for the id: every byte outside the
// unreserved set escaped, and the escapes decoding to the id.
bool decodes_to(std::string_view segment, std::string_view id) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c == '%') {
      if (i + 2 >= segment.size()) return false;
      const int high = hex(segment[i + 1]);
      const int low = hex(segment[i + 2]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~') {
      out.push_back(c);
    } else {
      return false;
    }
  }
  return out == id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pimo::sync_gmail::metadata;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> ids;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\x1e', start), input.size());
    ids.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  bool sendable = !ids.empty() && ids.size() <= kMaxBatchIds;
  for (const auto& id : ids) sendable = sendable && sendable_message_id(id);

  auto body = build_gmail_metadata_batch_body(ids, "B");
  check(body.has_value() == sendable);
  if (!body) return 0;

  const std::string_view prefix = "GET /gmail/v1/users/me/messages/";
  const std::string_view query = "?format=metadata&";
  std::size_t part = 0;
  std::size_t at = 0;
  const std::string& text = *body;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    check(end != std::string::npos);
    const std::string_view line = std::string_view(text).substr(at, end - at);
    check(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos);
    at = end + 2;
    if (!line.starts_with(prefix)) continue;
    check(part < ids.size());
    const std::size_t q = line.find(query);
    check(q != std::string_view::npos);
    const std::string_view segment = line.substr(prefix.size(), q - prefix.size());
    check(segment.find_first_not_of('.') != std::string_view::npos);
    check(decodes_to(segment, ids[part]));
    check(line.ends_with(" HTTP/1.1"));
    ++part;
  }
  check(part == ids.size());
  check(text.ends_with("--B--\r\n"));
  return 0;
}
