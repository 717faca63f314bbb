// Header blocks that the MIME header readers are checked against: odd ones
// (each a way the quick split and the MIME parser's full parse could part)
// and generated plain ones (folding, encoded words, raw 8-bit text,
// duplicate fields, both line endings, 8-bit bytes in names).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pimo::test {

struct HeaderBlockCase {
  std::string bytes;
  bool plain = false;  // header_fields::split_header_fields finds it plain
};

// The odd blocks and a few plain ones written out.
std::vector<HeaderBlockCase> written_header_blocks();

// `count` plain blocks from a fixed seed, each ending with an empty line and
// a short body.
std::vector<std::string> generated_plain_header_blocks(std::size_t count);

}  // namespace pimo::test
