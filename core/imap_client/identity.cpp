/*
 * Hashes the normalised identity headers and the message size in a fixed byte layout. The first
 * function extracts and decodes the header values and hands them to the second, which decides
 * whether they suffice and computes the digest.
 */
#include "core/imap_client/identity.h"

#include <array>

#include "core/blob_store.h"
#include "core/mime_headers.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

// Writes eight bytes, most significant first, whatever the host's byte order: 5 becomes seven zero
// bytes and then 05.
void put_u64(blob_store::Sha256& h, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  h.update(b, sizeof b);
}

}  // namespace

std::optional<std::string> immutable_message_identity_hash(std::string_view header_bytes,
                                                           std::optional<std::uint32_t> rfc822_size) {
  if (!rfc822_size) return std::nullopt;
  auto raw = mime_headers::first_header_raw_values(header_bytes, kIdentityFields);
  // Owns the decoded text that values points into, so it must live until the hash is done.
  std::array<std::string, 6> decoded;
  std::array<std::string_view, 6> values;
  for (std::size_t i = 0; i < kIdentityFields.size(); ++i) {
    if (!raw[i]) continue;
    // Plain ASCII values skip the decoder: it could change only their white
    // space, which normalisation removes anyway.
    if (mime_headers::decodes_to_itself(*raw[i])) {
      values[i] = *raw[i];
    } else {
      decoded[i] = mime_headers::decode_header_value(*raw[i]);
      values[i] = decoded[i];
    }
  }
  return immutable_message_identity_hash_of(values, rfc822_size);
}

std::optional<std::string> immutable_message_identity_hash_of(std::span<const std::string_view, 6> decoded_values,
                                                              std::optional<std::uint32_t> rfc822_size) {
  if (!rfc822_size) return std::nullopt;
  std::array<std::string, 6> values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = text::collapse_unicode_white_space(decoded_values[i]);
  // Normalised values hold no outer white space, so emptiness is the gate.
  bool has_id = !values[0].empty();
  // Without a Message-ID, Date, From and Subject (indexes 1, 2 and 5) must all be present; a
  // missing To or Cc is merely hashed as empty.
  if (!has_id && (values[1].empty() || values[2].empty() || values[5].empty())) return std::nullopt;

  blob_store::Sha256 h;
  h.update(kIdentityTag.data(), kIdentityTag.size());
  unsigned char zero = 0;
  h.update(&zero, 1);
  std::uint32_t size = *rfc822_size;
  unsigned char be[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                         static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  h.update(be, sizeof be);
  for (const auto& v : values) {
    // The length prefix keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise hash
    // alike.
    put_u64(h, v.size());
    h.update(v.data(), v.size());
  }
  return h.hex();
}

}  // namespace pimo::imap_client
