#include "PimoMac/intelligence/ApertiumStream.h"

namespace pimo::ui {

namespace {

bool reserved(char c) {
  switch (c) {
    case '\\': case '[': case ']': case '^': case '$': case '/': case '@': case '<': case '>': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool lineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string apertiumFramedPiece(std::string_view piece) {
  std::string out;
  out.reserve(piece.size() + piece.size() / 8 + 4);
  for (std::size_t at = 0; at < piece.size();) {
    const char c = piece[at];
    if (c == '\0') {
      ++at;
    } else if (lineBreak(c)) {
      // A run of line breaks (NULs inside dropped) is one block of format.
      out.push_back('[');
      while (at < piece.size() && (lineBreak(piece[at]) || piece[at] == '\0')) {
        if (piece[at] != '\0') out.push_back(piece[at]);
        ++at;
      }
      out.push_back(']');
    } else {
      if (reserved(c)) out.push_back('\\');
      out.push_back(c);
      ++at;
    }
  }
  out.append("[]");
  out.push_back('\0');
  return out;
}

std::string apertiumReplyText(std::string_view reply) {
  std::string out;
  out.reserve(reply.size());
  bool inBlock = false;
  std::size_t blockOpen = 0;  // where the open block's text starts in out
  for (std::size_t at = 0; at < reply.size(); ++at) {
    const char c = reply[at];
    if (c == '\\' && at + 1 < reply.size()) {
      out.push_back(reply[++at]);
    } else if (c == '[' && !inBlock) {
      inBlock = true;
      blockOpen = out.size();
    } else if (c == ']' && inBlock) {
      inBlock = false;
    } else {
      out.push_back(c);
    }
  }
  // An unclosed block is text after all: give back its bracket.
  if (inBlock) out.insert(blockOpen, 1, '[');
  return out;
}

}  // namespace pimo::ui
