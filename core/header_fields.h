// The fields of an Internet message's header block, split at their line
// starts without decoding anything. Pure functions over bytes.
//
// The split reads a block the way the core has always read it for the
// first values of named fields (the identity of IMAP messages depends on
// it): a field starts at a line whose name, before the first colon and
// trailing blanks, is not empty and holds no blank or line break; it runs on
// over the lines that start with a blank; the block ends at the first empty
// line or at the first line that starts no field. A block is plain when the
// MIME parser reads the very same fields from it: see HeaderBlock::plain.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::header_fields {

struct RawField {
  std::string_view name;   // as written, trailing blanks dropped
  std::string_view value;  // the bytes after the colon up to the field's last line break, folding kept
};

enum class BlockEnd {
  EmptyLine,   // an empty line ("\r\n" or "\n") ends the block
  NotAField,   // a line that starts no field ends the split early
  EndOfBytes,  // the bytes end inside the block
};

struct HeaderBlock {
  std::vector<RawField> fields;
  BlockEnd end = BlockEnd::EndOfBytes;
  // The bytes the split read: up to and with the empty line, or up to the
  // line that stopped it, or all of them.
  std::size_t length = 0;
  // True when the block ends at an empty line and has at least one field,
  // no NUL, no CR that does not start a CRLF and no field name holding a
  // control byte (0x01-0x1F) or DEL. The MIME parser then finds exactly
  // these fields, with these raw values; other blocks it reads differently
  // (it skips lines that start no field and names with control bytes, ends
  // a value at a NUL and takes a lone CR for no line break).
  bool plain = false;
};

HeaderBlock split_header_fields(std::string_view bytes);

// True when decoding a raw value can do no more than unfold it: every byte
// is printable ASCII, a tab, CR or LF, and no "=?" starts an encoded word.
bool is_plain_value(std::string_view raw);

// A raw value unfolded as the MIME parser's header decoder does: leading and
// trailing blanks and line breaks dropped, every CR and LF inside removed.
// For a plain value (is_plain_value) of a plain block this is the decoded
// value. (Outside one, a lone CR can hide an encoded word: "=\r?" unfolds
// to "=?".)
std::string plain_value(std::string_view raw);

}  // namespace pimo::header_fields
