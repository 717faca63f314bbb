/*
 * Decodes base64 and quoted-printable piece by piece and passes any other encoding straight to the
 * writer. The constructor fixes the encoding; write_chunk then sends each chunk to base64_chunk or
 * qp_chunk, which append to a local buffer and keep an unfinished group or escape in members, so a
 * chunk may end at any byte. finish must follow the last chunk, since only there is an unpadded
 * base64 tail decoded or a cut input reported. Nothing resets the kept state, so each part needs a
 * decoder of its own.
 */
#include "core/mime_transfer.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace pimo::mime_transfer {
namespace {

// Maps each byte to its 6-bit value, or -1 when it is no data symbol. "=" is also -1, so padding
// has to be recognised before the table is asked. Indexes are cast to unsigned char because a
// plain char above 0x7F may be negative.
constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kBase64 = make_base64_table();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Vertical tab is not white space here.
bool is_base64_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Turns " Base64\r\n" into "base64". The lambdas take unsigned char because the cctype functions
// are undefined for negative values other than EOF.
std::string lower_trimmed(std::string_view text) {
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

DecodeError malformed(std::string message) { return {DecodeFailureKind::Malformed, std::move(message)}; }

// Whether the last of `symbols` data symbols (2 or 3 of a group) carries no
// bits beyond the bytes it completes: canonical encoding only.
bool trailing_bits_clear(const char* q, int symbols) {
  // Two symbols carry 12 bits for one byte, leaving 4 spare; three carry 18 for two bytes, leaving
  // 2. "QQ==" passes, as Q is 16 (010000), but "QR==" fails, as R is 17 (010001).
  const int last = kBase64[static_cast<unsigned char>(q[symbols - 1])];
  return symbols == 2 ? (last & 0x0F) == 0 : symbols == 3 ? (last & 0x03) == 0 : true;
}

// Decodes a group of `symbols` data symbols (2 to 4).
void emit_quartet(const char* q, int symbols, std::string& out) {
  // Absent symbols count as zero bits, so the byte positions are the same for short groups. "QUI="
  // has the values 16, 20 and 8, giving v = 0x414200 and the bytes "AB". Padding is not looked up,
  // since its -1 would set every bit.
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v <<= 6;
    if (i < symbols) v |= static_cast<std::uint32_t>(kBase64[static_cast<unsigned char>(q[i])]);
  }
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  if (symbols >= 3) out.push_back(static_cast<char>((v >> 8) & 0xFF));
  if (symbols >= 4) out.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

MimeTransferDecoder::MimeTransferDecoder(std::string_view content_transfer_encoding) {
  const std::string value = lower_trimmed(content_transfer_encoding);
  if (value == "base64" || value == "x-base64") {
    encoding_ = Encoding::Base64;
  } else if (value == "quoted-printable" || value == "x-quoted-printable") {
    encoding_ = Encoding::QuotedPrintable;
  }
}

std::expected<void, DecodeError> MimeTransferDecoder::base64_chunk(std::string_view chunk, std::string& out) {
  // Four symbols give at most three bytes; the extra 3 covers a group begun in an earlier chunk.
  out.reserve(out.size() + chunk.size() / 4 * 3 + 3);
  for (char c : chunk) {
    if (is_base64_space(c)) continue;
    if (padded_ && quartet_len_ == 0) return std::unexpected(malformed("base64 attachment contains bytes after padding"));
    // Padding is accepted only from the third position and no data symbol may follow it, so "QQ=A"
    // fails at "A". A full group therefore has two, three or four data symbols followed only by
    // "=", which lets the symbol count below test just the last two places.
    const bool has_pad = quartet_len_ > 0 && quartet_[quartet_len_ - 1] == '=';
    if (c == '=') {
      if (quartet_len_ < 2) return std::unexpected(malformed("base64 attachment quartet is invalid"));
    } else if (kBase64[static_cast<unsigned char>(c)] >= 0) {
      if (has_pad) return std::unexpected(malformed("base64 attachment quartet is invalid"));
    } else {
      return std::unexpected(malformed("base64 attachment contains an invalid byte"));
    }
    quartet_[quartet_len_++] = c;
    if (quartet_len_ == 4) {
      const int symbols = quartet_[2] == '=' ? 2 : (quartet_[3] == '=' ? 3 : 4);
      if (!trailing_bits_clear(quartet_, symbols)) {
        return std::unexpected(malformed("base64 attachment quartet is invalid"));
      }
      emit_quartet(quartet_, symbols, out);
      if (symbols < 4) padded_ = true;
      quartet_len_ = 0;
    }
  }
  return {};
}

std::expected<void, DecodeError> MimeTransferDecoder::qp_chunk(std::string_view chunk, std::string& out) {
  // Each input byte adds at most one output byte, so the chunk size is enough.
  out.reserve(out.size() + chunk.size());
  for (char c : chunk) {
    // An empty qp_pending_ means no escape is open, and bytes other than "=", line breaks
    // included, are copied as they are.
    if (qp_pending_.empty()) {
      if (c == '=') {
        qp_pending_ = "=";
      } else {
        out.push_back(c);
      }
      continue;
    }
    // A lone "=" is its own state; otherwise the second kept byte is: CR, a blank or the first hex
    // digit. These values never overlap.
    const char state = qp_pending_.size() == 1 ? '=' : qp_pending_[1];
    if (state == '=') {
      if (hex_value(c) >= 0) {
        qp_pending_.push_back(c);
      } else if (c == '\n') {
        qp_pending_.clear();
      } else if (c == '\r') {
        qp_pending_ = "=\r";
      } else if (c == ' ' || c == '\t') {
        // Transport padding between "=" and the line break.
        qp_pending_ = "= ";
      } else {
        return std::unexpected(malformed("quoted-printable attachment has an invalid escape"));
      }
    } else if (state == '\r') {
      if (c != '\n') return std::unexpected(malformed("quoted-printable attachment has an invalid soft break"));
      qp_pending_.clear();
    } else if (state == ' ') {
      if (c == '\n') {
        qp_pending_.clear();
      } else if (c == '\r') {
        qp_pending_ = "=\r";
      } else if (c != ' ' && c != '\t') {
        // Not padding before a line break after all: "=" began no escape.
        return std::unexpected(malformed("quoted-printable attachment has an invalid escape"));
      }
    } else {
      // "=" and one hexadecimal digit.
      const int low = hex_value(c);
      if (low < 0) return std::unexpected(malformed("quoted-printable attachment has an invalid escape"));
      // For "=C3" the state is "C" and low is 3: 12 * 16 + 3 = 195, the byte 0xC3.
      out.push_back(static_cast<char>(hex_value(state) * 16 + low));
      qp_pending_.clear();
    }
  }
  return {};
}

std::expected<void, DecodeError> MimeTransferDecoder::write_chunk(std::string_view chunk, const ByteWriter& writer) {
  if (encoding_ == Encoding::Identity) {
    if (chunk.empty()) return {};
    if (auto written = writer(chunk); !written) {
      return std::unexpected(DecodeError{DecodeFailureKind::Write, "write attachment: " + written.error()});
    }
    return {};
  }
  std::string out;
  auto decoded = encoding_ == Encoding::Base64 ? base64_chunk(chunk, out) : qp_chunk(chunk, out);
  // On malformed input the bytes decoded earlier in this chunk are dropped unwritten; those of
  // former chunks have already gone to the writer.
  if (!decoded) return decoded;
  if (out.empty()) return {};
  if (auto written = writer(out); !written) {
    return std::unexpected(DecodeError{DecodeFailureKind::Write, "write decoded attachment: " + written.error()});
  }
  return {};
}

std::expected<void, DecodeError> MimeTransferDecoder::finish(const ByteWriter& writer) {
  std::string out;
  if (encoding_ == Encoding::Base64) {
    if (quartet_len_ != 0) {
      // An unpadded tail of two or three symbols still decodes; a single
      // symbol or a cut padded quartet does not.
      const bool has_pad = std::find(quartet_, quartet_ + quartet_len_, '=') != quartet_ + quartet_len_;
      // A single symbol holds 6 bits, too few for a byte, and "QQ=" lacks its second pad. "QUI"
      // passes and gives "AB".
      if (quartet_len_ == 1 || has_pad) return std::unexpected(malformed("base64 attachment ended with an invalid tail"));
      if (!trailing_bits_clear(quartet_, quartet_len_)) {
        return std::unexpected(malformed("base64 attachment tail is invalid"));
      }
      emit_quartet(quartet_, quartet_len_, out);
      // With the tail cleared, a second finish writes nothing, and padded_ makes later data fail
      // as bytes after padding.
      quartet_len_ = 0;
      padded_ = true;
    }
  } else if (encoding_ == Encoding::QuotedPrintable) {
    // An escape or a soft break that the input cut ("=", "=X", "=" CR,
    // "=" and padding without its line break).
    if (!qp_pending_.empty()) return std::unexpected(malformed("quoted-printable attachment ended inside an escape"));
  }
  // Identity input and base64 that ended on a full group arrive here with nothing left, and the
  // writer is not called.
  if (out.empty()) return {};
  if (auto written = writer(out); !written) {
    return std::unexpected(DecodeError{DecodeFailureKind::Write, "write decoded attachment tail: " + written.error()});
  }
  return {};
}

}  // namespace pimo::mime_transfer
