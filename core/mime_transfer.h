// Streaming decoder of a MIME part's Content-Transfer-Encoding. Encoded bytes
// arrive in chunks of any size; the decoder keeps an incomplete tail between
// chunks and hands decoded bytes to a writer as it goes, so a part is never
// held decoded in memory.
//
// Malformed content is reported, never guessed. Base64: space, tab, CR, LF
// and form feed are skipped; padding must be canonical, a group's unused low
// bits must be zero, nothing may follow a padded group, and an unpadded last
// group of 2 or 3 symbols is accepted. Quoted-printable: "=" takes two hex
// digits (either case) or a line break; an input that ends inside either is
// refused. The one tolerance: blanks between "=" and its line break are
// transport padding (RFC 2045 6.7 rule 3), so "=  CR LF" is a soft break
// and such mail keeps decoding.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pimo::mime_transfer {

// Receives decoded bytes; answers a failure text when they cannot be taken.
using ByteWriter = std::function<std::expected<void, std::string>(std::string_view bytes)>;

enum class DecodeFailureKind : std::uint8_t {
  // The encoded input is malformed.
  Malformed,
  // The writer refused decoded bytes.
  Write,
};

struct DecodeError {
  DecodeFailureKind kind;
  std::string message;
};

class MimeTransferDecoder {
 public:
  enum class Encoding : std::uint8_t { Identity, Base64, QuotedPrintable };

  // From a Content-Transfer-Encoding value (trimmed, compared without regard
  // to case): "base64"/"x-base64", "quoted-printable"/"x-quoted-printable";
  // anything else, also the empty value, passes bytes through unchanged.
  explicit MimeTransferDecoder(std::string_view content_transfer_encoding);

  Encoding encoding() const { return encoding_; }

  // Decodes what the chunk completes and writes it.
  std::expected<void, DecodeError> write_chunk(std::string_view chunk, const ByteWriter& writer);
  // Decodes and writes the kept tail; the input is complete.
  std::expected<void, DecodeError> finish(const ByteWriter& writer);

 private:
  std::expected<void, DecodeError> base64_chunk(std::string_view chunk, std::string& out);
  std::expected<void, DecodeError> qp_chunk(std::string_view chunk, std::string& out);

  Encoding encoding_ = Encoding::Identity;
  // Base64: symbols of the quartet in progress and padding state.
  char quartet_[4] = {};
  int quartet_len_ = 0;
  bool padded_ = false;
  // Quoted-printable: an escape in progress ("=", "=X", "=\r").
  std::string qp_pending_;
};

}  // namespace pimo::mime_transfer
