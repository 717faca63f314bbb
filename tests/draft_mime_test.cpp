/*
 * Builds MIME messages as strings and checks what the draft reader makes of them: the chosen
 * bodies, the stored attachments, the address and id fields, and the error for broken input. The
 * helpers work from the inside out: attachment() encodes a leaf, multipart() frames the leaves,
 * and message() puts envelope headers on top. The text then goes to extract_message_parts(), or to
 * parse_remote_draft_fields() where header fields matter. Tests that decode attachments read
 * hashes, row counts and staging entries back through a BlobFixture.
 */
#include "core/draft_mime.h"

#include <gtest/gtest.h>

#include "support/blob_fixture.h"

namespace pimo::draft_mime {
namespace {

using test::BlobFixture;

// Encodes with padding and MIME line breaks, so attachments reach the decoder wrapped as in
// ordinary mail. A last line that is exactly full also ends in a break.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The division by 28 covers the two break characters added for every 57 input bytes.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 28 + 8);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte such as 0x89 from being sign-extended over the other
    // positions. Bytes past the end count as zero: "PK" gives 0x504B00, which splits into 20, 4,
    // 44 and padding, so "UEs=".
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
    // Nineteen groups are 76 characters, the longest base64 line MIME allows.
    if ((i / 3 + 1) % 19 == 0) out += "\r\n";
  }
  return out;
}

// A leaf part: its headers (without the trailing blank line) and body.
struct Leaf {
  std::string headers;
  std::string body;
};

// The text begins with its own Content-Type header, so it can directly follow other header lines.
// A nested multipart needs a boundary different from its parent's, and no body may contain the
// delimiter.
std::string multipart(std::string_view subtype, const std::vector<Leaf>& parts, std::string_view boundary = "b1") {
  // The 64 bytes per part leave room for the framing, 12 bytes with boundary b1, so bodies of many
  // MiB are not copied again while the string grows.
  std::size_t size = 256;
  for (const Leaf& p : parts) size += p.headers.size() + p.body.size() + 64;
  std::string out;
  out.reserve(size);
  out.append("Content-Type: multipart/").append(subtype).append("; boundary=\"").append(boundary).append("\"\r\n\r\n");
  for (const Leaf& p : parts) {
    // Under MIME the line break after the body belongs to the next delimiter, so the part's
    // content is exactly the body given.
    out.append("--").append(boundary).append("\r\n").append(p.headers).append("\r\n\r\n").append(p.body).append("\r\n");
  }
  out.append("--").append(boundary).append("--\r\n");
  return out;
}

// The header block is left open here: root has to continue it with header lines and bring the
// blank line that ends it.
std::string message(std::string_view root) {
  std::string out = "From: a@example.com\r\nTo: b@example.com\r\nSubject: draft\r\nMIME-Version: 1.0\r\n";
  out.reserve(out.size() + root.size());
  out.append(root);
  return out;
}

// The file name goes into the name parameter of Content-Type, and the disposition carries none. An
// empty name or disposition is left out, but an empty type still writes a Content-Type header with
// no value.
Leaf attachment(std::string_view type, std::string_view name, std::string_view content, std::string_view disposition = "attachment") {
  std::string headers = "Content-Type: " + std::string(type);
  if (!name.empty()) headers += "; name=\"" + std::string(name) + "\"";
  headers += "\r\nContent-Transfer-Encoding: base64";
  if (!disposition.empty()) headers += "\r\nContent-Disposition: " + std::string(disposition);
  return {headers, base64(content)};
}

TEST(DraftMime, PlainTextOnly) {
  BlobFixture fx;
  auto parts = extract_message_parts(fx.ctx(), message("Content-Type: text/plain; charset=utf-8\r\n\r\nJust text.\r\n"));
  ASSERT_TRUE(parts);
  // The text keeps its final line break, and a missing HTML body reads as an empty string.
  EXPECT_EQ(parts->plain_body, "Just text.\r\n");
  EXPECT_EQ(parts->html_body, "");
  EXPECT_TRUE(parts->attachments.empty());
}

TEST(DraftMime, AlternativeBodiesAndDroppedParts) {
  BlobFixture fx;
  const std::string inner = multipart("alternative",
                                      {{"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable",
                                        "Caf=E9 plain"},
                                       {"Content-Type: text/html; charset=utf-8", "<p>html</p>"}},
                                      "alt");
  // The outer part supplies the multipart header itself, so inner is used from after its first
  // blank line; the 4 steps over the two line breaks. Both places must name the boundary alt.
  const std::string root = multipart(
      "mixed", {{"Content-Type: multipart/alternative; boundary=\"alt\"", inner.substr(inner.find("\r\n\r\n") + 4)},
                {"Content-Type: text/plain", "second plain body"},
                {"Content-Type: text/calendar", "BEGIN:VCALENDAR"},
                {"Content-Type: text/calendar; name=\"invite.ics\"", "BEGIN:VCALENDAR"},
                {"Content-Type: message/rfc822\r\nContent-Disposition: inline", "Subject: inner\r\n\r\nbody"},
                {"Content-Type: message/rfc822\r\nContent-Disposition: attachment", "Subject: kept\r\n\r\nbody"}});
  auto parts = extract_message_parts(fx.ctx(), message(root));
  ASSERT_TRUE(parts);
  // The byte E9 is é in ISO-8859-1 and becomes C3 A9 in UTF-8. The second plain body neither
  // replaces the first nor becomes an attachment.
  EXPECT_EQ(parts->plain_body, "Caf\xc3\xa9 plain");
  EXPECT_EQ(parts->html_body, "<p>html</p>");
  // Of the calendar parts the named one is collected, and of the embedded messages the one marked
  // as an attachment.
  ASSERT_EQ(parts->attachments.size(), 2u);
  EXPECT_EQ(parts->attachments[0].filename, "invite.ics");
  EXPECT_EQ(parts->attachments[0].mime_type, "text/calendar");
  // An unnamed attachment is numbered by its place among the collected ones, so dropped parts
  // leave no gap.
  EXPECT_EQ(parts->attachments[1].filename, "attachment-2");
  EXPECT_EQ(parts->attachments[1].mime_type, "message/rfc822");
}

TEST(DraftMime, AttachmentsAreDecodedIntoTheStore) {
  BlobFixture fx;
  // These 3,008 bytes encode to 1,003 groups on 53 lines, so the decoder has to carry on across
  // many line breaks.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x07');
  const std::string raw_bytes = "verbatim \x01\x02 bytes";
  const std::string root = multipart(
      "mixed", {{"Content-Type: text/plain", "body"},
                attachment("IMAGE/PNG", "", png, "inline"),
                attachment("application/pdf", "=?UTF-8?B?5Y+R56WoLnBkZg==?=", "%PDF-1.4"),
                attachment("application/zip", "b.zip", "PK"),
                {"Content-Type: application/octet-stream", raw_bytes},
                attachment("", "", "untyped"),
                attachment("application/pdf\xf4\xbc\x90\x91", "c.pdf", "bytes")});
  auto parts = extract_message_parts(fx.ctx(), message(root));
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->attachments.size(), 6u);
  const auto& first = parts->attachments[0];
  EXPECT_EQ(first.filename, "attachment-1");
  // The type is lowercased, and an inline image is collected even without a name.
  EXPECT_EQ(first.mime_type, "image/png");
  EXPECT_EQ(first.size_bytes, static_cast<std::int64_t>(png.size()));
  ASSERT_TRUE(first.blob_sha256);
  // The blob is named by the hash of the decoded bytes. Since the content lies in the store,
  // content_base64 stays unset.
  EXPECT_EQ(*first.blob_sha256, blob_store::sha256_hex(png));
  EXPECT_FALSE(first.content_base64);
  EXPECT_EQ(blob_store::read(fx.ctx(), *first.blob_sha256).value(), png);
  EXPECT_EQ(parts->attachments[1].filename, "\xe5\x8f\x91\xe7\xa5\xa8.pdf");
  EXPECT_EQ(parts->attachments[3].filename, "attachment-4") << "numbered after three collected attachments";
  EXPECT_EQ(blob_store::read(fx.ctx(), *parts->attachments[3].blob_sha256).value(), raw_bytes) << "no encoding: byte for byte";
  EXPECT_EQ(parts->attachments[4].mime_type, "application/octet-stream") << "an empty type";
  EXPECT_EQ(parts->attachments[5].mime_type, "application/octet-stream") << "a type that is not UTF-8";
  // The total counts decoded bytes, not their base64 form: 3,008 + 8 + 2 + 17 + 7 + 5 = 3,047.
  EXPECT_EQ(parts->attachment_total, png.size() + 8 + 2 + raw_bytes.size() + 7 + 5);
  EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);
}

TEST(DraftMime, FailuresStopTheWalkAndLeaveNoStagingFile) {
  BlobFixture fx;
  struct Case {
    const char* name;
    std::string root;
    PartExtractionError want;
    // An upper bound on the rows a case may add. Parts before the failure may stay stored, later
    // ones must not be: in the first case storing both "fine" and "never" would add two.
    std::size_t stored_before;
  };
  const std::string mib(1 << 20, 'm');
  std::string twenty, six, five;
  for (int i = 0; i < 20; ++i) twenty += mib;
  for (int i = 0; i < 6; ++i) six += mib;
  for (int i = 0; i < 5; ++i) five += mib;
  const Leaf big = attachment("application/octet-stream", "a", twenty);
  // In the first case QUJD is a valid group, but the single character in Q=== holds 6 bits and
  // cannot make a byte, so decoding fails midway. In the size case 20 and 6 MiB each fit the 25
  // MiB budget and their sum does not.
  const std::vector<Case> cases = {
      {"invalid base64 quartet",
       multipart("mixed", {attachment("image/png", "ok.png", "fine"),
                           {"Content-Type: image/png\r\nContent-Transfer-Encoding: base64", "QUJD\r\nQ===\r\n"},
                           attachment("image/png", "after.png", "never")}),
       PartExtractionError::AttachmentDecodeFailed, 1},
      {"invalid base64 byte", multipart("mixed", {{"Content-Type: image/png\r\nContent-Transfer-Encoding: base64", "QU*D"}}),
       PartExtractionError::AttachmentDecodeFailed, 0},
      {"20 MiB and 6 MiB", multipart("mixed", {big, attachment("application/octet-stream", "b", six)}),
       PartExtractionError::AttachmentsTooLarge, 1},
      {"invalid file name", multipart("mixed", {attachment("application/pdf", "bad\tname.pdf", "x")}),
       PartExtractionError::AttachmentStoreFailed, 1},
      {"undecodable plain body",
       multipart("mixed", {{"Content-Type: text/plain; charset=x-unknown-charset", "\xff\xfe not text"}}),
       PartExtractionError::TextDecodeFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each is judged by its own growth in rows.
    const auto rows_before = fx.query_int("SELECT count(*) FROM attachment_blobs");
    auto parts = extract_message_parts(fx.ctx(), message(c.root));
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error(), c.want);
    EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);
    EXPECT_LE(static_cast<std::size_t>(fx.query_int("SELECT count(*) FROM attachment_blobs") - rows_before), c.stored_before);
  }

  // Exactly 25 MiB in total passes.
  auto exact = extract_message_parts(
      fx.ctx(), message(multipart("mixed", {big, attachment("application/octet-stream", "b", five)})));
  ASSERT_TRUE(exact);
  // The limit is inclusive: 20 + 5 MiB, or 26,214,400 bytes, equals the budget.
  EXPECT_EQ(exact->attachment_total, kAttachmentBudget);
}

TEST(DraftMime, RemoteDraftFieldsComeFromTheFirstHeadersAndTheParts) {
  BlobFixture fx;
  const std::string raw =
      "From: \"Ann\" <ann@x.test>, other@x.test\r\n"
      "To: team: a@x.test, \"B\" <b@x.test>;, c@x.test\r\n"
      "To: ignored@x.test\r\n"
      "Cc: =?UTF-8?B?5byg5LiJ?= <zhang@x.test>\r\n"
      "Bcc: undisclosed-recipients:;\r\n"
      "Subject: =?UTF-8?B?5a2j5bqm?= report\r\n"
      "Subject: second\r\n"
      "Message-ID: mid@x.test\r\n"
      "In-Reply-To:   <parent@x.test>  \r\n"
      "MIME-Version: 1.0\r\n" +
      multipart("mixed", {{"Content-Type: text/plain", "plain"}, {"Content-Type: text/html", "<b>html</b>"},
                          attachment("application/pdf", "a.pdf", "%PDF")});
  auto fields = parse_remote_draft_fields(fx.ctx(), raw, "<fallback@x.test>");
  ASSERT_TRUE(fields);
  // Appending '\0' as a character keeps the NUL between tag and message; in a plain string literal
  // it would end the text. The hash covers the raw message, ignored headers included.
  EXPECT_EQ(fields->provider_raw_hash, blob_store::sha256_hex(std::string("pimo-draft-raw-v1") + '\0' + raw));
  EXPECT_EQ(fields->provider_raw_hash, provider_raw_hash(raw));
  EXPECT_EQ(fields->message_id, "<mid@x.test>");
  EXPECT_EQ(fields->in_reply_to, std::optional<std::string>("<parent@x.test>"));
  EXPECT_EQ(fields->from, std::optional<std::string>("ann@x.test"));
  // The group is flattened, display names are dropped, and the second To header adds nothing. An
  // empty group, as in Bcc, gives an empty string.
  EXPECT_EQ(fields->to, "a@x.test,b@x.test,c@x.test");
  EXPECT_EQ(fields->cc, "zhang@x.test");
  EXPECT_EQ(fields->bcc, "");
  EXPECT_EQ(fields->subject, "\xe5\xad\xa3\xe5\xba\xa6 report");
  EXPECT_EQ(fields->body_text, "plain");
  EXPECT_EQ(fields->body_html, "<b>html</b>");
  EXPECT_EQ(fields->attachments_json,
            R"([{"filename":"a.pdf","mimeType":"application/pdf","sizeBytes":4,"blobSha256":")" +
                blob_store::sha256_hex("%PDF") + R"("}])");

  auto bare = parse_remote_draft_fields(fx.ctx(), "Subject: s\r\n\r\nbody", "<fallback@x.test>");
  ASSERT_TRUE(bare);
  // Without a Message-ID the caller's fallback is used, while a missing From or In-Reply-To stays
  // unset instead of becoming an empty string.
  EXPECT_EQ(bare->message_id, "<fallback@x.test>");
  EXPECT_EQ(bare->from, std::nullopt);
  EXPECT_EQ(bare->in_reply_to, std::nullopt);
  EXPECT_EQ(bare->attachments_json, "[]");

  // QR== has the right length and alphabet, but R leaves the unused bits 0001 set. The decoder
  // must refuse it; QQ== would be the proper form of "A".
  auto broken = parse_remote_draft_fields(
      fx.ctx(), message(multipart("mixed", {{"Content-Type: image/png\r\nContent-Transfer-Encoding: base64", "QR=="}})),
      "<f@x.test>");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), PartExtractionError::AttachmentDecodeFailed);
}

// Brackets count only as a pair: with just the opening one, the text is wrapped as it stands.
// Blank input gives an empty string, not "<>".
TEST(DraftMime, AngleBracketIds) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a@x.test", "<a@x.test>"}, {"  <a@x.test>  ", "<a@x.test>"}, {"", ""}, {"   ", ""}, {"<a@x.test", "<<a@x.test>"},
  };
  for (const auto& c : cases) EXPECT_EQ(angle_bracket_id(c.text), c.want) << c.text;
}

TEST(DraftMime, ErrorSuffixesInTheirFixedOrder) {
  const std::vector<std::string_view> want = {"MIME_INVALID",         "ATTACHMENT_DECODE_FAILED", "ATTACHMENTS_TOO_LARGE",
                                              "TEXT_DECODE_FAILED",   "HTML_DECODE_FAILED",       "ATTACHMENT_STORE_FAILED",
                                              "ATTACHMENT_SERIALIZE_FAILED"};
  // The index is cast to the enum, so the values must run from 0 in this order; moving an
  // enumerator breaks the match.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(error_suffix(static_cast<PartExtractionError>(i)), want[i]);
}

}  // namespace
}  // namespace pimo::draft_mime
