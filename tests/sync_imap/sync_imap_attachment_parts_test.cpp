// The attachment list of a fetched message's parsed source: which parts
// count, their names (cleaned, or numbered over the whole message), section
// paths, encodings and decoded sizes.
#include "core/sync_imap/message_content.h"

namespace pimo::sync_imap {
namespace {

// section:filename:type:encoding:size of each attachment of the message.
std::vector<std::string> attachments_of(const std::string& body, const std::string& top_headers) {
  imap_client::FetchedMessage m;
  m.uid = 9;
  m.body_fetched = true;
  // top_headers must end its own last line; the "\r\n" added after it is then the blank line that
  // closes the header block.
  m.raw = "From: a@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + top_headers + "\r\n" + body;
  auto projection = message_content::project_fetched_messages("a", "inbox", "INBOX", 7, {m}, 0);
  EXPECT_EQ(projection.rows.size(), 1u);
  std::vector<std::string> out;
  // EXPECT reports a wrong row count without stopping, and ASSERT cannot be used in a function
  // that returns a value, so an empty list has to leave here before rows[0] is read.
  if (projection.rows.empty()) return out;
  for (const auto& a : projection.rows[0].attachments)
    out.push_back(a.section + ":" + a.filename + ":" + a.mime_type + ":" + a.transfer_encoding + ":" +
                  std::to_string(a.size_bytes));
  return out;
}

// Takes headers without a final line break. The line break after the body belongs to the boundary
// delimiter that follows, so it does not count in the decoded size: body "x" is listed with 1
// byte.
std::string part(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body + "\r\n"; }

// Each part must end with a line break, as part() leaves it, because a delimiter is recognised
// only at the start of a line.
std::string multipart(const std::string& boundary, const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p;
  return out + "--" + boundary + "--\r\n";
}

std::string mixed_header(const std::string& boundary) {
  return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
}

// Has neither a disposition nor a filename, so it is not listed, but it still takes a section
// number: an attachment right after it is section 2.
const std::string kText = part("Content-Type: text/plain", "hello");

TEST(SyncImapAttachmentParts, PartsNamesSectionsAndSizesFollowTheRules) {
  const std::string unnamed =
      part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment",
           "SGVsbG8=");
  // The number in a made-up name counts the attachments listed so far, named ones included, and
  // not the sections. After kText the first unnamed part is section 2 but attachment-1; after
  // z.zip the blank-named part is attachment-2 although it is the first without a name. An
  // embedded message is not listed itself, so its unnamed part at 2.2 is still attachment-1.
  struct Case {
    const char* name;
    std::string top_headers;
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"single-part attachment is section 1",
       "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment\r\n"
       "Content-Transfer-Encoding: BASE64 \r\n",
       "SGVsbG8=", {"1:a.pdf:application/pdf:base64:5"}},
      {"unnamed attachments numbered over the message", mixed_header("b"), multipart("b", {kText, unnamed, unnamed}),
       {"2:attachment-1:application/octet-stream:base64:5", "3:attachment-2:application/octet-stream:base64:5"}},
      {"a Content-Type name alone is no attachment", mixed_header("b"),
       multipart("b", {kText, part("Content-Type: image/png; name=\"dot.png\"\r\nContent-Transfer-Encoding: base64",
                                   "iVBO")}),
       {}},
      {"inline part with a filename counts", mixed_header("b"),
       multipart("b", {part("Content-Type: text/plain\r\nContent-Disposition: inline; filename=\"notes.txt\"\r\n"
                            "Content-Transfer-Encoding: quoted-printable",
                            "a=3Db")}),
       {"1:notes.txt:text/plain:quoted-printable:3"}},
      {"quoted Windows path keeps its last component", mixed_header("b"),
       multipart("b", {kText, part("Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                                   "filename=\"\\\"C:\\\\dir\\\\r\xc3\xa9sum\xc3\xa9.pdf\\\"\"",
                                   "x")}),
       {"2:r\xc3\xa9sum\xc3\xa9.pdf:application/pdf::1"}},
      {"blank filename falls back to the name, then to the number", mixed_header("b"),
       multipart("b", {part("Content-Type: application/zip; name=\"z.zip\"\r\nContent-Disposition: attachment; filename=\"  \"",
                            "z"),
                       part("Content-Type: application/zip; name=\" \"\r\nContent-Disposition: attachment; filename=\"\"",
                            "z")}),
       {"1:z.zip:application/zip::1", "2:attachment-2:application/zip::1"}},
      {"undecodable body counts 0 bytes", mixed_header("b"),
       multipart("b", {part("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment; filename=x.pdf",
                            "QR==")}),
       {"1:x.pdf:application/pdf:base64:0"}},
      {"embedded message contributes its own parts", mixed_header("outer"),
       multipart("outer", {kText, part("Content-Type: message/rfc822\r\nContent-Disposition: attachment",
                                       "Subject: inner\r\n" + mixed_header("inner") + "\r\n" +
                                           multipart("inner", {kText, unnamed}))}),
       {"2.2:attachment-1:application/octet-stream:base64:5"}},
      {"embedded single-part message is numbered .1", mixed_header("outer"),
       multipart("outer", {kText, part("Content-Type: message/rfc822",
                                       "Subject: inner\r\nContent-Type: text/plain\r\n"
                                       "Content-Disposition: attachment; filename=i.txt\r\n\r\nabc")}),
       {"2.1:i.txt:text/plain::3"}},
      {"nested multipart paths", mixed_header("b"),
       multipart("b", {part("Content-Type: multipart/alternative; boundary=\"c\"", multipart("c", {kText, unnamed}))}),
       {"1.2:attachment-1:application/octet-stream:base64:5"}},
  };
  // Sizes are of the decoded bytes: eight base64 characters with one pad give 5, and "a=3Db" in
  // quoted-printable gives 3. The encoding is trimmed and put in lower case, so "BASE64 " is
  // listed as base64, and it stays empty when the part has no such header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachments_of(c.body, c.top_headers), c.want);
  }
}

// An empty result is valid here: "dir/" has no last component. The listing treats such a name as
// missing and goes on to the Content-Type name, then to the number. Control bytes below 0x20 are
// dropped except the tab, while 0x7f, U+0085 and U+202E stay.
TEST(SyncImapAttachmentParts, FileNamesAreCleanedLooselyAndNeverCut) {
  struct Case {
    // The literals with hex escapes are split because an escape takes every hex digit that
    // follows: "\x01b" would be one escape and not the byte 0x01 before a "b".
    std::string raw, want;
  } cases[] = {
      {"  \"report.pdf\"  ", "report.pdf"},
      {"\"C:\\dir\\file.pdf\"", "file.pdf"},
      {"/tmp/../x/evil.sh", "evil.sh"},
      {"a\x01" "b\x1f" "c.txt", "abc.txt"},
      {"tab\there", "tab\there"},
      {"\x7f" "del\xc2\x85" "c1\xe2\x80\xae" "bidi.txt", "\x7f" "del\xc2\x85" "c1\xe2\x80\xae" "bidi.txt"},
      {"dir/", ""},
      {"  ", ""},
      {std::string(2000, 'n'), std::string(2000, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(message_content::sanitize_filename(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace pimo::sync_imap
