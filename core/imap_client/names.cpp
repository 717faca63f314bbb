#include "core/imap_client/names.h"

#include <cstdint>
#include <vector>

#include "core/base64url.h"
#include "core/text.h"

namespace pimo::imap_client {

namespace {

using text::next_code_point;

void flush(std::string& out, std::vector<char16_t>& pending) {
  if (pending.empty()) return;
  std::string bytes;
  for (char16_t u : pending) {
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xFF);
  }
  pending.clear();
  auto run = base64url::encode_standard(bytes);
  while (!run.empty() && run.back() == '=') run.pop_back();
  for (char& c : run)
    if (c == '/') c = ',';
  out += '&';
  out += run;
  out += '-';
}

}  // namespace

ImapResult<std::string> quote_imap_mailbox(std::string_view name) {
  auto invalid = std::unexpected(ImapError::protocol("invalid Draft mailbox name"));
  if (text::trim_unicode(name).empty()) return invalid;
  for (char c : name)
    if (c == '\0' || c == '\n' || c == '\r') return invalid;
  return text::backslash_quoted(name);
}

std::optional<std::string> decode_mailbox_name_utf7(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) return std::nullopt;
    if (c != '&') {
      if (c < 0x20 || c > 0x7E) return std::nullopt;
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    auto dash = name.find('-', i + 1);
    if (dash == std::string_view::npos) return std::nullopt;
    if (dash == i + 1) {
      out += '&';
      i = dash + 1;
      continue;
    }
    std::string run(name.substr(i + 1, dash - i - 1));
    for (char& r : run) {
      if (r == ',') r = '/';
      bool ok = (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '+' || r == '/' ||
                r == '=';
      if (!ok) return std::nullopt;
    }
    while (run.size() % 4 != 0) run += '=';
    auto bytes = base64url::decode_standard(run);
    if (!bytes || bytes->empty() || bytes->size() % 2 != 0) return std::nullopt;
    for (std::size_t k = 0; k < bytes->size(); k += 2) {
      char16_t u = static_cast<char16_t>((static_cast<unsigned char>((*bytes)[k]) << 8) |
                                         static_cast<unsigned char>((*bytes)[k + 1]));
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (k + 3 >= bytes->size()) return std::nullopt;
        char16_t low = static_cast<char16_t>((static_cast<unsigned char>((*bytes)[k + 2]) << 8) |
                                             static_cast<unsigned char>((*bytes)[k + 3]));
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        k += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      } else {
        text::append_utf8(out, u);
      }
    }
    i = dash + 1;
  }
  return out;
}

std::string encode_mailbox_name_utf7(std::string_view text) {
  std::string out;
  std::vector<char16_t> pending;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = next_code_point(text, i);
    if (cp == '&') {
      flush(out, pending);
      out += "&-";
    } else if (cp >= 0x20 && cp <= 0x7E) {
      flush(out, pending);
      out += static_cast<char>(cp);
    } else if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      pending.push_back(static_cast<char16_t>(cp));
    }
  }
  flush(out, pending);
  return out;
}

std::string imap_mailbox_wire_name(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return encode_mailbox_name_utf7(name);
  if (auto decoded = decode_mailbox_name_utf7(name); decoded && encode_mailbox_name_utf7(*decoded) == name)
    return std::string(name);
  return encode_mailbox_name_utf7(name);
}

}  // namespace pimo::imap_client
