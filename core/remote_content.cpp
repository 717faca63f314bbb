/*
 * Gives the two answers about a message's remote content that a warning can rest on. One path
 * checks the folder, then the label list, then a numeric concern flag, and returns the first
 * reason that applies. The other strips comments from each authentication field, splits it at
 * semicolons and tests each piece for a failed check. The two paths share no state and do not call
 * each other.
 */
#include "core/remote_content.h"

#include <cstdint>

#include "core/text.h"

namespace pimo::remote_content {

namespace {

bool is_spam_word(std::string_view text) {
  if (text.size() != 4) return false;
  const std::string lower = text::ascii_lower(text);
  return lower == "spam";
}

// Comments in parentheses become blanks (nested, with backslash escapes
// inside them).
std::string without_comments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth == 0) {
      if (c == '(') {
        // A blank stands in for the parenthesis so the words around a comment stay apart:
        // "fail(bad)x" becomes "fail  x", not "failx".
        out.push_back(' ');
        depth = 1;
      } else if (c == ')') {
        out.push_back(' ');
      } else {
        out.push_back(c);
      }
      continue;
    }
    if (c == '\\') {
      // Skips the escaped character, so "\)" does not close the comment. A comment that is never
      // closed swallows the rest of the value.
      ++i;
    } else if (c == '(') {
      out.push_back(' ');
      ++depth;
    } else if (c == ')') {
      out.push_back(' ');
      --depth;
    }
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool piece_is_concern(std::string_view piece) {
  piece = text::trim_unicode(piece);
  const auto eq = piece.find('=');
  if (eq == std::string_view::npos) return false;
  std::string method = text::ascii_lower(text::trim_unicode(piece.substr(0, eq)));
  // A version after the method name is cut off, so "dkim/1=fail" counts as dkim.
  if (auto slash = method.find('/'); slash != std::string::npos) method.resize(slash);
  if (method != "spf" && method != "dkim" && method != "dmarc") return false;
  // Only the first word after the first "=" is the result: "spf=fail smtp.mailfrom=x" yields
  // "fail".
  std::string_view rest = piece.substr(eq + 1);
  std::size_t start = 0;
  while (start < rest.size() && is_blank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::string result = text::ascii_lower(rest.substr(start, end - start));
  return result == "fail" || result == "softfail" || result == "temperror" || result == "permerror";
}

}  // namespace

std::optional<std::string> review_reason(std::string_view folder, std::string_view label_ids,
                                         std::int64_t authentication_concern) {
  const std::string lower_folder = text::ascii_lower(folder);
  if (folder.size() == 4 && (lower_folder == "junk" || lower_folder == "spam")) return "junk";
  std::size_t start = 0;
  // The "<=" lets the last piece through. "INBOX,SPAM" has 10 characters: start goes 0, 6, then
  // 11, which ends the loop. An empty list gives one empty piece, which does not match.
  while (start <= label_ids.size()) {
    auto comma = label_ids.find(',', start);
    if (comma == std::string_view::npos) comma = label_ids.size();
    if (is_spam_word(text::trim_unicode(label_ids.substr(start, comma - start)))) return "junk";
    start = comma + 1;
  }
  if (authentication_concern != 0) return "authenticationConcern";
  return std::nullopt;
}

std::optional<bool> authentication_results_verdict(const std::vector<std::string>& values) {
  // No fields at all is kept apart from fields without a failure, which give false.
  if (values.empty()) return std::nullopt;
  for (const auto& value : values) {
    // Comments go before the split, so a ";" inside one cannot cut a piece in two. The views below
    // point into this string.
    const std::string cleaned = without_comments(value);
    std::string_view rest = cleaned;
    std::size_t start = 0;
    while (start <= rest.size()) {
      auto semicolon = rest.find(';', start);
      if (semicolon == std::string_view::npos) semicolon = rest.size();
      // One failure in any field decides; a pass elsewhere does not outweigh it.
      if (piece_is_concern(rest.substr(start, semicolon - start))) return true;
      start = semicolon + 1;
    }
  }
  return false;
}

}  // namespace pimo::remote_content
