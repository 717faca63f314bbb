#include "core/imap_client/mime_parameters.h"

#include <array>
#include <vector>

#include "core/imap_client/charsets.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

bool has_non_white_space(std::string_view s) { return !text::trim_unicode(s).empty(); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// charset'language'text: the charset (trimmed, 1 to 64 bytes) and the text.
std::optional<std::pair<std::string, std::string_view>> split_extended(std::string_view value) {
  auto first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string charset(text::trim_unicode(value.substr(0, first)));
  if (charset.empty() || charset.size() > 64) return std::nullopt;
  return std::pair{std::move(charset), value.substr(second + 1)};
}

std::optional<std::string> decode_extended(std::string_view value) {
  auto parts = split_extended(value);
  if (!parts) return std::nullopt;
  auto bytes = percent_decode_strict(parts->second);
  if (!bytes) return std::nullopt;
  auto decoded = decode_with_charset_label(parts->first, *bytes);
  if (!decoded || !has_non_white_space(*decoded)) return std::nullopt;
  return decoded;
}

struct Segment {
  bool present = false;
  bool encoded = false;
  std::string_view value;
};

std::optional<std::string> join_continuations(const std::array<Segment, kMaxContinuations>& segments,
                                              std::uint32_t count) {
  if (count == 0 || count > kMaxContinuations) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!segments[i].present) return std::nullopt;
  std::optional<std::string> charset;
  std::string joined;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view value = segments[i].value;
    if (segments[i].encoded) {
      if (i == 0) {
        auto parts = split_extended(value);
        if (!parts) return std::nullopt;
        charset = std::move(parts->first);
        value = parts->second;
      }
      auto bytes = percent_decode_strict(value);
      if (!bytes) return std::nullopt;
      joined += *bytes;
    } else {
      joined += value;
    }
    if (joined.size() > kParameterBytesLimit) return std::nullopt;
  }
  std::optional<std::string> decoded;
  if (charset) {
    decoded = decode_with_charset_label(*charset, joined);
  } else if (text::is_valid_utf8(joined)) {
    decoded = std::move(joined);
  }
  if (!decoded || !has_non_white_space(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

ParameterNameMatch match_parameter_name(std::string_view name, std::string_view wanted) {
  using Form = ParameterNameMatch::Form;
  if (name.size() < wanted.size() || !text::ascii_iequals(name.substr(0, wanted.size()), wanted)) return {};
  std::string_view rest = name.substr(wanted.size());
  if (rest.empty()) return {Form::Plain};
  if (rest[0] != '*') return {};
  rest.remove_prefix(1);
  if (rest.empty()) return {Form::Extended};
  std::size_t digits = 0;
  std::uint32_t index = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    if (index >= kMaxContinuations) return {};  // already too large; stops overflow on long runs
    index = index * 10 + static_cast<std::uint32_t>(rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || index >= kMaxContinuations) return {};
  rest.remove_prefix(digits);
  if (rest.empty()) return {Form::Continuation, index, false};
  if (rest == "*") return {Form::Continuation, index, true};
  return {};
}

std::optional<std::string> mime_parameter_value(const BodyStructure& node, ParameterList list,
                                                std::string_view wanted) {
  using Form = ParameterNameMatch::Form;
  const std::vector<BodyParameter>* params = nullptr;
  if (list == ParameterList::Disposition) {
    if (!node.extension.disposition) return std::nullopt;
    params = &node.extension.disposition->parameters;
  } else {
    params = &node.parameters;
  }
  if (params->empty()) return std::nullopt;

  std::optional<std::string_view> plain;
  std::optional<std::string_view> extended;
  bool extended_duplicated = false;
  std::array<Segment, kMaxContinuations> segments{};
  std::uint32_t continuations = 0;
  bool continuations_duplicated = false;
  std::size_t total = 0;
  for (const auto& p : *params) {
    auto m = match_parameter_name(p.name, wanted);
    if (m.form == Form::None) continue;
    std::size_t add = p.name.size() + p.value.size();
    if (add > kParameterBytesLimit || total > kParameterBytesLimit - add) return std::nullopt;
    total += add;
    switch (m.form) {
      case Form::Plain:
        if (!plain) plain = p.value;
        break;
      case Form::Extended:
        if (extended) extended_duplicated = true;
        else extended = p.value;
        break;
      case Form::Continuation:
        if (segments[m.index].present) continuations_duplicated = true;
        else segments[m.index] = {true, m.encoded, p.value};
        ++continuations;
        break;
      case Form::None: break;
    }
  }
  if (extended && !extended_duplicated)
    if (auto v = decode_extended(*extended)) return v;
  if (!continuations_duplicated)
    if (auto v = join_continuations(segments, continuations)) return v;
  if (plain && has_non_white_space(*plain)) return std::string(*plain);
  return std::nullopt;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace pimo::imap_client
