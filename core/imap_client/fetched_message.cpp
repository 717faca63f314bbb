/*
 * Turns one parsed FETCH answer into a FetchedMessage. The best available bytes are picked first,
 * then the UID, flags, size, date and attachment leaves are gathered around them. Both
 * build_fetched_message overloads share the selection and the final assembly, and differ in
 * whether the bytes are copied or moved. An unreadable date leaves just that field empty.
 */
#include "core/imap_client/fetched_message.h"

#include <array>
#include <chrono>
#include <type_traits>
#include <utility>

#include "core/text.h"

namespace pimo::imap_client {
namespace {

// HEADER.FIELDS is matched as a prefix, so a field list or .NOT after it is accepted too; a nested
// part's 1.HEADER does not match.
bool is_header_section(std::string_view section) {
  constexpr std::string_view fields = "HEADER.FIELDS";
  return text::ascii_iequals(section, "HEADER") ||
         (section.size() >= fields.size() && text::ascii_iequals(section.substr(0, fields.size()), fields));
}

bool flag_is(std::string_view flag, std::string_view wanted) { return text::ascii_iequals(flag, wanted); }

// The bytes build_fetched_message takes: BODY[] or RFC822 (the whole
// message), else the header section; none when the item has neither.
template <class Item>
auto choose_bytes(Item& item) {
  using Bytes = std::conditional_t<std::is_const_v<Item>, const std::string, std::string>;
  struct Chosen {
    Bytes* bytes = nullptr;
    bool body_fetched = false;
  };
  // An entry with an origin is a partial fetch and holds a slice, which must not pass for the
  // whole message.
  for (auto& b : item.bodies)
    if (b.section.empty() && !b.origin && b.data) return Chosen{&*b.data, true};
  if (item.rfc822 && *item.rfc822) return Chosen{&**item.rfc822, true};
  for (auto& b : item.bodies)
    if (is_header_section(b.section) && !b.origin && b.data) return Chosen{&*b.data, false};
  if (item.rfc822_header && *item.rfc822_header) return Chosen{&**item.rfc822_header, false};
  return Chosen{};
}

bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> internal_date_millis(std::string_view s) {
  // dd-Mon-yyyy hh:mm:ss +zzzz, the day possibly space-padded or one digit.
  s = text::trim_unicode(s);
  std::size_t pos = 0;
  int day = 0;
  // A padded day has lost its space in the trim: " 7-Jul-1996" arrives here as "7-Jul-1996" and
  // takes this branch.
  if (s.size() > 1 && s[1] == '-') {
    if (!read_digits(s, 0, 1, day)) return std::nullopt;
    pos = 1;
  } else {
    if (s.size() < 2) return std::nullopt;
    if (s[0] == ' ') {
      if (!read_digits(s, 1, 1, day)) return std::nullopt;
    } else if (!read_digits(s, 0, 2, day)) {
      return std::nullopt;
    }
    pos = 2;
  }
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  // From the first dash on, the text must be 24 characters, as in "-Jul-1996 02:44:25 -0700"; this
  // check also keeps the fixed indexes below inside the text.
  if (s.size() - pos != 24 || s[pos] != '-' || s[pos + 4] != '-') return std::nullopt;
  std::string mon = text::ascii_lower(s.substr(pos + 1, 3));
  unsigned month = 0;
  while (month < 12 && months[month] != mon) ++month;
  if (month == 12) return std::nullopt;
  pos += 5;
  int year = 0, hh = 0, mm = 0, ss = 0, zh = 0, zm = 0;
  if (!read_digits(s, pos, 4, year) || s[pos + 4] != ' ') return std::nullopt;
  pos += 5;
  if (!read_digits(s, pos, 2, hh) || s[pos + 2] != ':' || !read_digits(s, pos + 3, 2, mm) || s[pos + 5] != ':' ||
      !read_digits(s, pos + 6, 2, ss) || s[pos + 8] != ' ')
    return std::nullopt;
  pos += 9;
  if (pos + 5 != s.size() || (s[pos] != '+' && s[pos] != '-') || !read_digits(s, pos + 1, 2, zh) ||
      !read_digits(s, pos + 3, 2, zm))
    return std::nullopt;
  // A leap second passes: 23:59:60 becomes the first second of the next day.
  if (hh > 23 || mm > 59 || ss > 60 || zm > 59) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(month + 1), std::chrono::day(static_cast<unsigned>(day))};
  // Rejects days the calendar lacks, such as 0, 31-Jun or 29-Feb outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  // pos still stands on the sign. Subtracting the offset gives UTC: 02:44:25 -0700 is 9865 s plus
  // 25200 s, or 35065 s, which is 09:44:25.
  std::int64_t offset = (static_cast<std::int64_t>(zh) * 3600 + zm * 60) * (s[pos] == '-' ? -1 : 1);
  std::int64_t seconds = days * 86'400 + hh * 3600 + mm * 60 + ss - offset;
  return seconds * 1000;
}

std::optional<FetchedMessage> build_fetched_message(const FetchData& item) {
  auto chosen = choose_bytes(item);
  return fetched_metadata_from_fetch(item, chosen.bytes ? *chosen.bytes : std::string(), chosen.body_fetched);
}

std::optional<FetchedMessage> build_fetched_message(FetchData&& item) {
  // item is a named non-const reference here, so the pointer is to a mutable string and the move
  // takes its contents; from a const item it would quietly copy.
  auto chosen = choose_bytes(item);
  // The bytes move out of the item; fetched_metadata_from_fetch reads none
  // of its byte fields.
  std::string bytes = chosen.bytes ? std::move(*chosen.bytes) : std::string();
  return fetched_metadata_from_fetch(item, std::move(bytes), chosen.body_fetched);
}

// The view borrows from the item: it must not outlive it, nor be read after the rvalue
// build_fetched_message has moved the bytes away.
std::optional<std::string_view> header_section_bytes(const FetchData& item) {
  for (const auto& b : item.bodies)
    if (is_header_section(b.section) && !b.origin && b.data) return std::string_view(*b.data);
  if (item.rfc822_header && *item.rfc822_header) return std::string_view(**item.rfc822_header);
  return std::nullopt;
}

std::optional<FetchedMessage> fetched_metadata_from_fetch(const FetchData& item, std::string bytes,
                                                          bool body_fetched) {
  if (!item.uid || bytes.empty()) return std::nullopt;
  FetchedMessage m;
  if (item.internal_date) m.internal_date = internal_date_millis(*item.internal_date);
  m.raw = std::move(bytes);
  if (item.body_structure) walk_body_structure(*item.body_structure, "", m.attachments);
  m.rfc822_size = item.rfc822_size;
  m.uid = *item.uid;
  if (item.flags)
    for (const auto& f : *item.flags) {
      if (flag_is(f, "\\seen")) m.seen = true;
      else if (flag_is(f, "\\flagged")) m.flagged = true;
    }
  m.body_fetched = body_fetched;
  return m;
}

}  // namespace pimo::imap_client
