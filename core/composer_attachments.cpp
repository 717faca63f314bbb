/*
 * Turns the attachment lists of drafts into records that refer to stored blobs. Names and MIME
 * types are checked first; then inline Base64 is decoded and stored, or an existing blob reference
 * is checked on disk, and the size found replaces the declared one. Files chosen by the user take
 * a shorter path through import_file and build_attachment to the same kind of record. One schema
 * serves both reading and writing, so the stored text and the parsed lists share their keys and
 * rules.
 */
#include "core/composer_attachments.h"

#include <sys/stat.h>

#include <limits>
#include <vector>

#include "core/base64url.h"
#include "core/blob_store.h"

namespace pimo::composer_attachments {

// The schema is built on first use and never destroyed, so the returned reference stays valid even
// while other static objects are torn down at exit. The order of the entries is the order of keys
// in the canonical text, so moving one changes the stored bytes.
const record::Schema<ComposerAttachment>& record_schema(record::Tag<ComposerAttachment>) {
  static const auto& schema = *new record::Schema<ComposerAttachment>{
      "ComposerAttachment",
      {record::required("filename", &ComposerAttachment::filename),
       record::required("mimeType", &ComposerAttachment::mime_type),
       record::optional("sizeBytes", &ComposerAttachment::size_bytes),
       record::optional("contentBase64", &ComposerAttachment::content_base64, record::omit_when_absent),
       record::optional("blobSha256", &ComposerAttachment::blob_sha256, record::omit_when_absent)},
      record::strict};
  return schema;
}

std::string canonical_json(const std::vector<ComposerAttachment>& attachments) {
  return record::to_text(attachments);
}

// Both overloads apply the same strict schema; they differ in whether the JSON is still to be
// parsed.
record::Result<std::vector<ComposerAttachment>> read_attachment_list(std::string_view text) {
  return record::read<std::vector<ComposerAttachment>>(text);
}

record::Result<std::vector<ComposerAttachment>> read_attachment_list(const nlohmann::json& value) {
  return record::from_value<std::vector<ComposerAttachment>>(value);
}

namespace {

// Decodes one UTF-8 character at `pos`; nullopt on an invalid sequence.
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
  // The caller must pass a `pos` inside the text. On success `pos` moves past the character; on
  // failure it stays where it was.
  const auto lead = static_cast<unsigned char>(text[pos]);
  int extra = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The lead byte's high bits give the number of bytes that follow, and its low bits start the
  // value. For C3 A9, `extra` is 1 and the value starts at 3; the loop below makes it (3 << 6) |
  // 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // pos + extra is the index of the character's last byte, so a sequence cut off by the end of the
  // text is refused before the loop reads it.
  if (pos + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (c & 0x3F);
  }
  // The smallest value allowed for each sequence length. C0 AF decodes to 0x2F, which is below
  // 0x80 and so an overlong form; surrogates and values past U+10FFFF are refused too.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += static_cast<std::size_t>(extra) + 1;
  return value;
}

// Works on decoded characters, not bytes: U+00A0 is two bytes in UTF-8, and the byte A0 also
// occurs inside other characters.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Checks without changing anything: the trimmed range serves the tests, and the caller keeps its
// string as it was.
std::expected<void, std::string> validate_filename(std::string_view filename) {
  const std::unexpected<std::string> invalid(std::string("Attachment filename is invalid"));
  // Decode once; trim white space at both ends on the characters.
  struct Char {
    char32_t value;
    // Byte offsets into the name, `end` being one past the character, so the trimmed length can be
    // taken in bytes.
    std::size_t begin, end;
  };
  std::vector<Char> chars;
  for (std::size_t pos = 0; pos < filename.size();) {
    const std::size_t begin = pos;
    auto c = next_char(filename, pos);
    if (!c) return invalid;
    chars.push_back({*c, begin, pos});
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && is_unicode_space(chars[first].value)) ++first;
  while (last > first && is_unicode_space(chars[last - 1].value)) --last;
  // Covers an empty name as well as one made of white space alone.
  if (first == last) return invalid;
  // The limit counts bytes, not characters: " é.txt " is 6 bytes once trimmed, although it shows
  // five characters.
  if (chars[last - 1].end - chars[first].begin > kMaxFilenameBytes) return invalid;
  for (std::size_t i = first; i < last; ++i) {
    const char32_t c = chars[i].value;
    // Runs on the trimmed range, so a tab between two letters is refused, while a no-break space
    // there passes because U+00A0 lies above the range.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return invalid;
  }
  return {};
}

std::expected<void, std::string> validate_mime_type(std::string_view mime_type) {
  const std::unexpected<std::string> invalid(std::string("Attachment MIME type is invalid"));
  // Just the six ASCII blanks are trimmed here, unlike the Unicode set used for file names.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!mime_type.empty() && blank(mime_type.front())) mime_type.remove_prefix(1);
  while (!mime_type.empty() && blank(mime_type.back())) mime_type.remove_suffix(1);
  if (mime_type.empty() || mime_type.size() > kMaxMimeTypeBytes || mime_type.find('/') == std::string_view::npos) return invalid;
  // Blanks inside the type are refused: "text/plain;charset=utf-8" passes, but the same text with
  // a space after the semicolon does not.
  for (char ch : mime_type) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return invalid;
  }
  // The list is stored as JSON text: bytes that are not UTF-8 would make
  // it unreadable.
  for (std::size_t pos = 0; pos < mime_type.size();) {
    if (!next_char(mime_type, pos)) return invalid;
  }
  return {};
}

// Expects content that is already in the blob store; the digest is taken as given, with no lookup
// here.
std::expected<ComposerAttachment, std::string> build_attachment(std::string filename, std::string mime_type,
                                                                std::uint64_t size_bytes, std::string blob_sha256) {
  if (auto ok = validate_filename(filename); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_mime_type(mime_type); !ok) return std::unexpected(ok.error());
  // The record holds a signed size, so a value above the signed 64-bit maximum must be stopped
  // before the cast.
  if (size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string("Attachment size cannot be represented"));
  }
  return ComposerAttachment{std::move(filename), std::move(mime_type), static_cast<std::int64_t>(size_bytes), std::nullopt,
                            std::move(blob_sha256)};
}

namespace {

std::unexpected<std::string> reject(std::string_view text) { return std::unexpected(std::string(text)); }

// Shared by the count in store_inline and by decode_inline_base64, so the characters counted are
// the ones decoded.
bool is_base64_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

constexpr std::string_view kInvalidBase64 = "Attachment Base64 is invalid";

// The size of inline content once stored, with its blob's digest.
struct Stored {
  std::int64_t size;
  std::string sha256;
};

// The blob is written last, after all the checks, so content that is malformed, too large or of
// the wrong size leaves nothing in the store.
std::expected<Stored, std::string> store_inline(const blob_store::StoreContext& ctx, const std::string& base64,
                                                const std::optional<std::int64_t>& declared) {
  // Counting first refuses oversized text without the memory and work of decoding it. White space
  // is left out, so line wrapping does not use up the limit.
  std::size_t significant = 0;
  for (char c : base64) {
    if (!is_base64_space(c)) ++significant;
  }
  if (significant >= kMaxBase64Chars) return reject(blob_store::size_limit_error);
  auto bytes = decode_inline_base64(base64);
  if (!bytes) return reject(kInvalidBase64);
  const auto size = static_cast<std::int64_t>(bytes->size());
  if (size > kMaxAttachmentBytes) return reject(blob_store::size_limit_error);
  // A declared size is optional, but when given it must be exact: 10 declared for 9 decoded bytes
  // fails the attachment.
  if (declared && *declared != size) return reject("Attachment size does not match its content");
  auto digest = blob_store::store(ctx, *bytes);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return Stored{size, std::move(*digest)};
}

std::expected<std::int64_t, std::string> check_blob(const blob_store::StoreContext& ctx, const std::string& sha256,
                                                    const std::optional<std::int64_t>& declared) {
  // The digest's form is checked before a path is made from it.
  if (!blob_store::is_canonical_sha256(sha256)) return reject("Attachment blob hash is invalid");
  auto path = blob_store::path_for(ctx, sha256);
  if (!path) return std::unexpected(std::move(path.error()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the blob's place fails the regular file
  // test below, whatever it points to.
  if (::lstat(path->c_str(), &st) != 0) return reject("Attachment blob is unavailable; reattach the file");
  if (!S_ISREG(st.st_mode)) return reject("Attachment blob is not a regular file");
  const auto size = static_cast<std::int64_t>(st.st_size);
  if (size > kMaxAttachmentBytes) return reject(blob_store::size_limit_error);
  if (declared && *declared != size) return reject("Attachment size does not match its blob");
  return size;
}

}  // namespace

// Elements are handled in order and the first failure ends the call, so the output is either
// complete or not returned at all.
std::expected<std::vector<ComposerAttachment>, std::string> canonicalize_value(const blob_store::StoreContext& ctx,
                                                                              const nlohmann::json& value) {
  auto list = read_attachment_list(value);
  if (!list) return reject("Attachments must be a valid attachment array");
  if (list->size() > kMaxAttachments) return reject("Too many attachments");
  std::vector<ComposerAttachment> out;
  out.reserve(list->size());
  std::int64_t total = 0;
  for (auto& a : *list) {
    if (auto ok = validate_filename(a.filename); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = validate_mime_type(a.mime_type); !ok) return std::unexpected(std::move(ok.error()));
    std::int64_t size = 0;
    std::string sha256;
    // An element needs exactly one source. Inline content alone is stored, a digest alone is
    // checked, and having neither or both is an error.
    if (!a.blob_sha256) {
      if (!a.content_base64) return reject("Attachment content is missing");
      auto stored = store_inline(ctx, *a.content_base64, a.size_bytes);
      if (!stored) return std::unexpected(std::move(stored.error()));
      size = stored->size;
      sha256 = std::move(stored->sha256);
    } else if (a.content_base64) {
      return reject("Attachment must contain one content source, not two");
    } else {
      auto checked = check_blob(ctx, *a.blob_sha256, a.size_bytes);
      if (!checked) return std::unexpected(std::move(checked.error()));
      size = *checked;
      sha256 = std::move(*a.blob_sha256);
    }
    // The sum cannot overflow: the total before each addition and the added size are both at most
    // 25 MiB. Attachments of 15 and 12 MiB each pass alone, but the second brings the total to 27
    // MiB and fails the list.
    total += size;
    if (total > kMaxTotalAttachmentBytes) return reject("Attachments exceed the supported total size limit");
    // The inline content is dropped in favour of the digest, so a returned list that is
    // canonicalized again takes the check_blob branch and decodes nothing.
    out.push_back(ComposerAttachment{std::move(a.filename), std::move(a.mime_type), size, std::nullopt,
                                     std::move(sha256)});
  }
  return out;
}

std::expected<std::vector<ComposerAttachment>, std::string> canonicalize_value(const nlohmann::json& value) {
  return canonicalize_value(blob_store::default_context(), value);
}

std::expected<ComposerAttachment, std::string> import_file(const blob_store::StoreContext& ctx,
                                                           const std::string& source_path, std::string filename,
                                                           std::string mime_type) {
  // Checked before the copy although build_attachment checks again, so that a bad name or type
  // does not leave a blob behind.
  if (auto ok = validate_filename(filename); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate_mime_type(mime_type); !ok) return std::unexpected(std::move(ok.error()));
  // The size limit is handed to the store, and the size recorded below is the one it reports for
  // the copy.
  auto stored = blob_store::store_file(ctx, source_path, static_cast<std::uint64_t>(kMaxAttachmentBytes));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return build_attachment(std::move(filename), std::move(mime_type), stored->size_bytes, std::move(stored->sha256));
}

std::expected<ComposerAttachment, std::string> import_file(const std::string& source_path, std::string filename,
                                                           std::string mime_type) {
  return import_file(blob_store::default_context(), source_path, std::move(filename), std::move(mime_type));
}

// White space is removed before decoding, so the padding is judged on the joined text: "aGk="
// followed by a line break still decodes to "hi".
std::optional<std::string> decode_inline_base64(std::string_view base64) {
  std::string compact;
  compact.reserve(base64.size());
  for (char c : base64) {
    if (!is_base64_space(c)) compact += c;
  }
  return base64url::decode_standard(compact);
}

}  // namespace pimo::composer_attachments
