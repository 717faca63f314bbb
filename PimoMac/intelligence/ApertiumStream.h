// The text form that apertium's translation pipeline reads and writes, for
// one piece at a time over one long-lived process.
//
//   std::string framed = apertiumFramedPiece(utf8Piece);   // ends in "[]" and NUL
//   ... write framed, read up to the reply's NUL ...
//   std::string text = apertiumReplyText(replyWithoutNul);
//
// Mail text is data to the pipeline, never its syntax: every character the
// stream format reserves is escaped with a backslash, line breaks travel as
// blocks of format (between "[" and "]") that come back unchanged, and a NUL
// of the mail is dropped, since NUL is the mark that ends a piece. The empty
// block "[]" before the NUL makes the pipeline give back the piece's last
// word at once instead of waiting for more text.
//
// Both are pure functions of bytes; the reply is outside input (whatever the
// pipeline printed) and is read without any assumption about its form.
#pragma once

#include <string>
#include <string_view>

namespace pimo::ui {

// The piece as the pipeline reads it, with its closing "[]" and NUL.
std::string apertiumFramedPiece(std::string_view piece);

// The text of one reply (without its NUL): escapes undone, the brackets of
// blocks of format dropped and their contents kept. A lone backslash at the
// end and an unclosed block keep their text.
std::string apertiumReplyText(std::string_view reply);

}  // namespace pimo::ui
