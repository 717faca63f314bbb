/*
 * Turns vCard bytes into cards in one forward pass. For each round, readVCards lets nextLine undo
 * the folding and split part the name from the value, then uses the BEGIN/END depth to decide
 * whether the property counts. Values are unescaped and stored only at depth 1, so text outside a
 * card and nested cards leave no trace. The views passed between the helpers point into the
 * current line and must not outlive it.
 */
#include "PimoMac/composer/VCardReader.h"

#include <cstddef>

namespace pimo::ui {

namespace {

// Folds ASCII letters by hand, so the result does not depend on the locale; other bytes, such as
// UTF-8 sequences, must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The text of a value up to its first unescaped `stop` (none: the whole
// value), escapes resolved.
std::string unescaped(std::string_view value, char stop = '\0') {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // An escaped stop never reaches this test, because the escape branch below consumes the
    // character after a backslash: with stop ';' the value "A\;B;C" gives "A;B".
    if (stop != '\0' && c == stop) break;
    // A backslash at the very end has nothing to escape and is kept as itself.
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += (next == 'n' || next == 'N') ? '\n' : next;
      continue;
    }
    out += c;
  }
  return out;
}

// One unfolded content line: the next physical line and every continuation
// line after it. `pos` moves past what was read.
std::string nextLine(std::string_view bytes, std::size_t& pos) {
  std::string line;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view piece = bytes.substr(pos, end - pos);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    line.append(piece);
    pos = end < bytes.size() ? end + 1 : end;
    // Joining happens before any parsing, so a fold may fall anywhere: "FN:Jo" followed by " hn"
    // becomes "FN:John".
    if (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t')) {
      ++pos;  // the continuation's first blank is the fold itself
      continue;
    }
    break;
  }
  return line;
}

struct ContentLine {
  std::string_view name;   // without the group
  std::string_view value;  // after the colon
  bool valid = false;
};

// Looks for the first colon outside quotes. In "item1.EMAIL;TYPE=work:x" the name ends at index 11
// and the dot at 5 ends the group, which leaves "EMAIL" and "x". Without such a colon, or with an
// empty name, the result stays invalid and the caller skips the line.
ContentLine split(std::string_view line) {
  ContentLine out;
  bool quoted = false;
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ';' && nameEnd == std::string_view::npos) {
      nameEnd = i;
    } else if (!quoted && c == ':') {
      if (nameEnd == std::string_view::npos) nameEnd = i;
      std::string_view name = line.substr(0, nameEnd);
      if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
      out.name = trimmed(name);
      out.value = line.substr(i + 1);
      out.valid = !out.name.empty();
      return out;
    }
  }
  return out;
}

}  // namespace

std::vector<VCard> readVCards(std::string_view bytes) {
  std::vector<VCard> cards;
  // A byte-order mark before the first card is not part of it.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::size_t pos = 0;
  int depth = 0;
  VCard card;
  while (pos < bytes.size()) {
    const std::string line = nextLine(bytes, pos);
    const ContentLine content = split(line);
    if (!content.valid) continue;
    const std::string_view value = trimmed(content.value);
    if (equalsIgnoringCase(content.name, "BEGIN") && equalsIgnoringCase(value, "VCARD")) {
      // Only the outermost BEGIN starts a fresh card, which also resets the object that an earlier
      // push moved from.
      if (depth++ == 0) card = VCard{};
      continue;
    }
    if (equalsIgnoringCase(content.name, "END") && equalsIgnoringCase(value, "VCARD")) {
      // The first test keeps a stray END from driving the depth below zero.
      if (depth > 0 && --depth == 0) cards.push_back(std::move(card));
      continue;
    }
    if (depth != 1) continue;
    if (equalsIgnoringCase(content.name, "FN")) {
      // The first FN with text wins; an empty one leaves room for a later one.
      if (card.formattedName.empty()) card.formattedName = unescaped(content.value);
    } else if (equalsIgnoringCase(content.name, "ORG")) {
      if (card.organization.empty()) card.organization = unescaped(content.value, ';');
    } else if (equalsIgnoringCase(content.name, "EMAIL")) {
      std::string email = unescaped(content.value);
      const std::string_view kept = trimmed(email);
      if (!kept.empty()) card.emails.emplace_back(kept);
    }
  }
  if (depth > 0) cards.push_back(std::move(card));
  return cards;
}

}  // namespace pimo::ui
