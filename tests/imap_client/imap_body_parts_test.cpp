// BODYSTRUCTURE walkers, MIME parameter values, charset labels and the
// fetched-message record, over BODYSTRUCTURE texts as servers send them.
#include "core/imap_client/attachment_limits.h"
#include "core/imap_client/body_parts.h"
#include "core/imap_client/charsets.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/mime_parameters.h"
#include "core/imap_client/parser.h"

namespace ic = pimo::imap_client;

namespace {

// Turns FETCH text into parsed data and checks what the body-structure code derives from it:
// sections, file names, charsets and message records. This helper wraps the items in one untagged
// response, structure() takes the body structure out of it, and walk() flattens the records of
// both walkers into strings that table rows can list. The constants below are single parts that
// tests splice into larger multiparts. Other tests skip the parser and hand values straight to the
// parameter, charset, date and attachment-limit functions.
ic::FetchData fetch(const std::string& items) {
  auto r = ic::parse_response("* 1 FETCH (" + items + ")\r\n", ic::ParseLimits{1 << 20, 1 << 20});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().detail) << " in " << items;
  // The failure is already recorded, so the test goes on with an empty record. For a response that
  // parses as something other than FETCH, std::get throws.
  if (!r) return {};
  return std::get<ic::FetchData>(*r);
}

// The text must be one complete structure, since the result is dereferenced unchecked.
ic::BodyStructure structure(const std::string& text) { return *fetch("UID 7 BODYSTRUCTURE " + text).body_structure; }

const std::string kText = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))";
// The name is split into two RFC 2231 pieces. Piece 0 is percent-encoded with a charset and piece
// 1 is plain; joined they give 中文.pdf.
const std::string kPdfChinese =
    R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 400 NIL ("ATTACHMENT" ("FILENAME*0*" "utf-8''%E4%B8%AD%E6%96%87" "FILENAME*1" ".pdf")) NIL NIL))";
// Has no disposition, so only the Content-Type NAME makes it an attachment.
const std::string kPng = R"(("IMAGE" "PNG" ("NAME" "dot.png") NIL NIL "base64" 90 NIL NIL NIL NIL))";

std::string message_part(const std::string& inner, const std::string& disposition = "NIL") {
  // After the ten envelope fields comes the inner structure, then the line count, the MD5 field
  // and the disposition. The disposition decides whether the message is walked into or listed as
  // one attachment of 900 bytes.
  return R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 ("d" "s" NIL NIL NIL NIL NIL NIL NIL NIL) )" + inner +
         " 20 NIL " + disposition + " NIL NIL)";
}

struct Walked {
  std::vector<std::string> attachments;  // section:filename:type:encoding:size
  std::vector<std::string> display;      // section:type:charset
};

Walked walk(const ic::BodyStructure& b) {
  std::vector<ic::FetchedAttachmentMetadata> a;
  std::vector<ic::DisplayPartMetadata> d;
  // Both walkers start from an empty path. A message that is a single part still gets section 1,
  // while the children of a top-level multipart are numbered 1, 2 and so on without a prefix.
  ic::walk_body_structure(b, "", a);
  ic::find_display_parts(b, "", d);
  Walked w;
  for (const auto& x : a)
    w.attachments.push_back(x.section + ":" + x.filename + ":" + x.mime_type + ":" + x.transfer_encoding + ":" +
                            std::to_string(x.size_bytes));
  // A dash marks a missing charset, so it cannot be mistaken for an empty one.
  for (const auto& x : d) w.display.push_back(x.section + ":" + x.mime_type + ":" + x.charset.value_or("-"));
  return w;
}

TEST(ImapBodyParts, WalkersNumberSectionsAndSplitAttachmentsFromDisplayParts) {
  // Parts of an embedded message at section 3 are 3.1 and 3.2 when it holds a multipart, and a
  // lone text part inside is 3.1 too. In the last row the ZIP name loses its quotes, path and
  // direction mark and becomes evil.zip. "dir/" has nothing after the slash, so it falls back to
  // attachment-3, numbered by its place among all attachments and not among the unnamed ones.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> attachments, display;
  } cases[] = {
      {"single text part", kText, {}, {"1:text/plain:utf-8"}},
      {"single named part", kPng, {"1:dot.png:image/png:base64:90"}, {}},
      {"text and Chinese pdf", "(" + kText + kPdfChinese + R"( "MIXED"))",
       {"2:中文.pdf:application/pdf:base64:400"}, {"1:text/plain:utf-8"}},
      {"embedded message of text and image",
       "(" + kText + kPdfChinese + message_part("(" + kText + kPng + R"( "MIXED"))") + R"( "MIXED"))",
       {"2:中文.pdf:application/pdf:base64:400", "3.2:dot.png:image/png:base64:90"},
       {"1:text/plain:utf-8", "3.1:text/plain:utf-8"}},
      {"embedded message of one text part", "(" + kText + kPng + message_part(kText) + R"( "MIXED"))",
       {"2:dot.png:image/png:base64:90"}, {"1:text/plain:utf-8", "3.1:text/plain:utf-8"}},
      {"embedded message attached whole", "(" + kText + message_part(kText, R"(("attachment" NIL))") + R"( "MIXED"))",
       {"2:attachment-1:message/rfc822:7bit:900"}, {"1:text/plain:utf-8"}},
      {"inline text with a filename is an attachment",
       R"((("TEXT" "PLAIN" NIL NIL NIL "QUOTED-PRINTABLE" 5 1 NIL ("INLINE" ("FILENAME" "notes.txt")) NIL NIL) "MIXED"))",
       {"1:notes.txt:text/plain:quoted-printable:5"}, {}},
      {"alternative keeps both in order",
       R"((("TEXT" "PLAIN" NIL NIL NIL "8bit" 3 1) ("TEXT" "HTML" ("Charset" "ISO-8859-1") NIL NIL "X-UUENCODE" 4 1) "ALTERNATIVE"))",
       {}, {"1:text/plain:-", "2:text/html:ISO-8859-1"}},
      {"unnamed parts numbered over the message",
       R"((("APPLICATION" "OCTET-STREAM" NIL NIL NIL "BASE64" 1 NIL ("ATTACHMENT" NIL) NIL NIL) ("APPLICATION" "ZIP" ("NAME" "  \"/tmp/x\\evil)" "\xE2\x80\xAE" R"(.zip\"  ") NIL NIL "BASE64" 2 NIL NIL NIL NIL) ("IMAGE" "GIF" NIL NIL NIL "BASE64" 3 NIL ("ATTACHMENT" ("FILENAME" "dir/")) NIL NIL) "MIXED"))",
       {"1:attachment-1:application/octet-stream:base64:1", "2:evil.zip:application/zip:base64:2",
        "3:attachment-3:image/gif:base64:3"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = walk(structure(c.body));
    EXPECT_EQ(w.attachments, c.attachments);
    EXPECT_EQ(w.display, c.display);
  }
}

TEST(ImapBodyParts, LongFileNamesAreCutTo1024Characters) {
  std::string name(2000, 'a');
  auto w = walk(structure(R"(("APPLICATION" "PDF" ("NAME" ")" + name + R"(") NIL NIL "BASE64" 1 NIL NIL NIL NIL))"));
  // Must hold before element 0 is read.
  ASSERT_EQ(w.attachments.size(), 1u);
  EXPECT_EQ(w.attachments[0], "1:" + std::string(1024, 'a') + ":application/pdf:base64:1");
}

// One leaf handed to the collector with a list that already holds two
// records, so fallback numbers continue the message's count.
TEST(ImapBodyParts, TheCollectorAppliesTheAttachmentRulesToOneLeaf) {
  // String literals are broken before a letter such as the c in "\x85" "c", because a hex escape
  // would otherwise swallow it as another digit. In that row the tab, the delete character and
  // both multi-byte marks vanish and the outer spaces are trimmed, which leaves abc.zip.
  struct Case {
    const char* name;
    std::string leaf;
    // An empty path stands for a message that is a single part, and the record then carries
    // section 1.
    std::string path;
    // No value means the leaf is not an attachment: an inline image without a name adds nothing.
    std::optional<std::string> want;  // section:filename:type:encoding:size
  } cases[] = {
      {"disposition in capitals", R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 10 NIL ("ATTACHMENT" NIL) NIL NIL))", "2",
       "2:attachment-3:application/pdf:base64:10"},
      {"inline with a filename",
       R"(("Text" "Calendar" NIL NIL NIL "7bit" 4 1 NIL ("inline" ("FileName" "a.ics")) NIL NIL))", "1.2",
       "1.2:a.ics:text/calendar:7bit:4"},
      {"content-type name alone", R"(("IMAGE" "PNG" ("name" "dot.png") NIL NIL "BASE64" 9 NIL NIL NIL NIL))", "",
       "1:dot.png:image/png:base64:9"},
      {"inline without a name", R"(("IMAGE" "PNG" NIL NIL NIL "BASE64" 9 NIL ("INLINE" NIL) NIL NIL))", "3", std::nullopt},
      {"controls and bidirectional marks dropped",
       "(\"APPLICATION\" \"ZIP\" NIL NIL NIL \"BASE64\" 1 NIL (\"ATTACHMENT\" (\"FILENAME\" \" a\tb\x7f\xc2\x85" "c\xe2\x81\xa6.zip \")) NIL NIL)",
       "4", "4:abc.zip:application/zip:base64:1"},
      {"quoted Windows path", R"(("APPLICATION" "PDF" ("NAME" "\"C:\\docs\\r.pdf\"") NIL NIL "QUOTED-PRINTABLE" 2 NIL NIL NIL NIL))",
       "5", "5:r.pdf:application/pdf:quoted-printable:2"},
      {"unknown encoding kept in lower case",
       R"(("APPLICATION" "X-FOO" NIL NIL NIL "X-UUENCODE" 3 NIL ("attachment" NIL) NIL NIL))", "6",
       "6:attachment-3:application/x-foo:x-uuencode:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fallback number is the list size plus one, so an unnamed leaf becomes attachment-3 here.
    std::vector<ic::FetchedAttachmentMetadata> out(2);
    ic::collect_attachment_parts(structure(c.leaf), c.path, out);
    if (!c.want) {
      EXPECT_EQ(out.size(), 2u);
      // Leaves before c.want is dereferenced, which would be invalid for this row.
      continue;
    }
    ASSERT_EQ(out.size(), 3u);
    const auto& x = out.back();
    EXPECT_EQ(x.section + ":" + x.filename + ":" + x.mime_type + ":" + x.transfer_encoding + ":" + std::to_string(x.size_bytes),
              *c.want);
  }
}

TEST(ImapBodyParts, ParameterNameForms) {
  using F = ic::ParameterNameMatch::Form;
  // The empty value {} means no match. Index 31 is the highest accepted; 32, a doubled star,
  // trailing letters and a number too long for an integer are all refused, so an overflow cannot
  // wrap round to a valid index. Names match in any letter case, and a star after the index marks
  // that piece as encoded.
  struct Case {
    const char* name;
    ic::ParameterNameMatch want;
  } cases[] = {
      {"FileName", {F::Plain}},         {"filename*", {F::Extended}},
      {"filename*0", {F::Continuation, 0, false}}, {"FILENAME*31*", {F::Continuation, 31, true}},
      {"filename*32", {}},              {"filename**", {}},
      {"filename*1a", {}},              {"filenames", {}},
      {"filename*99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ic::match_parameter_name(c.name, "filename"), c.want);
  }
}

TEST(ImapBodyParts, ParameterValues) {
  // Puts the parameters into an attachment disposition, the list that the calls below search.
  auto node = [](std::vector<ic::BodyParameter> params) {
    ic::BodyStructure b;
    b.extension.disposition = ic::ContentDisposition{"attachment", std::move(params)};
    return b;
  };
  std::vector<ic::BodyParameter> all32;
  std::string joined;
  // Pieces are added from 31 down to 0, while the expected text runs from 0 up, so they must be
  // joined by index and not by arrival.
  for (int i = 31; i >= 0; --i) all32.push_back({"filename*" + std::to_string(i), std::string(1, char('a' + i % 26))});
  for (int i = 0; i < 32; ++i) joined.push_back(char('a' + i % 26));
  // A usable extended or continued value wins over the plain one. A gap, a repeated index, a
  // cut-off escape, an unknown charset or two extended values discard it, and the plain value is
  // used. The size rows count names and values together: 8 + 1 + 10 + 16,366 is 16,385, one too
  // many, and then even the plain value is not returned. One byte less is read normally.
  struct Case {
    const char* name;
    std::vector<ic::BodyParameter> params;
    std::optional<std::string> want;
  } cases[] = {
      {"continuations with charset", {{"filename*0*", "utf-8''%E4%B8%AD%E6%96%87"}, {"filename*1", ".pdf"}}, "中文.pdf"},
      {"extended gbk", {{"filename*", "gbk''%D6%D0"}}, "中"},
      {"unknown charset falls back to plain", {{"filename", "plain.txt"}, {"filename*", "x-nope''abc"}}, "plain.txt"},
      {"gap in continuations", {{"filename", "p"}, {"filename*0", "a"}, {"filename*2", "c"}}, "p"},
      {"repeated continuation index", {{"filename", "p"}, {"filename*0", "a"}, {"filename*1", "b"}, {"filename*1", "c"}}, "p"},
      {"index 32 is no continuation", {{"filename*0", "a"}, {"filename*32", "z"}}, "a"},
      {"32 continuations joined", all32, joined},
      {"truncated escape uses plain", {{"filename", "p"}, {"filename*0*", "utf-8''%E4%B"}}, "p"},
      {"two extended values use plain", {{"filename", "p"}, {"filename*", "utf-8''a"}, {"filename*", "utf-8''b"}}, "p"},
      {"blank plain value", {{"filename", "   "}}, std::nullopt},
      {"plain kept untrimmed", {{"FILENAME", " a b "}}, " a b "},
      {"16,385 bytes give nothing", {{"filename", "p"}, {"filename*0", std::string(16'385 - 8 - 1 - 10, 'x')}}, std::nullopt},
      {"16,384 bytes are read", {{"filename", "p"}, {"filename*0", std::string(16'384 - 8 - 1 - 10, 'x')}},
       std::string(16'384 - 8 - 1 - 10, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ic::mime_parameter_value(node(c.params), ic::ParameterList::Disposition, "filename"), c.want);
  }
  // Without a disposition there is no list to search, and the result is empty, not an error.
  ic::BodyStructure bare;
  EXPECT_EQ(ic::mime_parameter_value(bare, ic::ParameterList::Disposition, "filename"), std::nullopt);
}

TEST(ImapBodyParts, PercentDecodingAndCharsetLabels) {
  // The result is raw bytes: %e4 becomes a lone 0xE4, which is not valid UTF-8, because charset
  // conversion is a separate step.
  EXPECT_EQ(ic::percent_decode_strict("a%20b%e4"), std::optional<std::string>("a b\xE4"));
  // One malformed escape rejects the whole text, including the valid part before it.
  for (const char* bad : {"%", "%4", "%4g", "a%"}) EXPECT_EQ(ic::percent_decode_strict(bad), std::nullopt) << bad;

  // Labels are trimmed and matched in any letter case. Malformed input, such as the lone 0xC3,
  // gives no value instead of a replacement character, so callers can fall back. The UTF-16 row
  // passes its length of 4 explicitly because the data contains a zero byte; its byte order mark
  // survives as the three bytes EF BB BF.
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {" UTF-8 ", "\xE4\xB8\xAD", "中"},
      {"utf8", "\xC3", std::nullopt},
      {"gb2312", "\xD6\xD0", "中"},
      {"GBK", "\xD6\xD0", "中"},
      {"iso-8859-1", "\x80\xE9", "€é"},  // the standard reads Latin-1 labels as windows-1252
      {"us-ascii", "\x81", "\xC2\x81"},
      {"shift_jis", "\x82\xA0", "あ"},
      {"koi8-r", "\xC1", "а"},
      {"utf-16le", std::string("\xFF\xFE" "A\0", 4), "\xEF\xBB\xBF" "A"},  // no BOM handling
      {"replacement", "abc", std::nullopt},
      {"iso-2022-kr", "abc", std::nullopt},
      {"x-unknown", "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ic::decode_with_charset_label(c.label, c.bytes), c.want);
  }
}

TEST(ImapBodyParts, EncodingKindsAndSectionPaths) {
  EXPECT_EQ(ic::transfer_encoding_kind("BASE64"), "base64");
  EXPECT_EQ(ic::transfer_encoding_kind("X-UUENCODE"), "x-uuencode");
  EXPECT_EQ(ic::transfer_encoding_kind("Quoted-Printable"), "quoted-printable");
  // An empty parent adds no leading dot.
  EXPECT_EQ(ic::child_section_path("", 2), "2");
  EXPECT_EQ(ic::child_section_path("3.1", 4), "3.1.4");
}

TEST(ImapFetchedMessage, BuildsFromFetchItems) {
  auto headers = std::string("Subject: hi\r\n\r\n");
  // The literal length is taken from the string, 15 bytes here. A wrong count would make the
  // parser cut the headers short or swallow the BODYSTRUCTURE item behind them.
  auto header_items = "UID 5 FLAGS (\\Seen \\Flagged $Junk) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 99 "
                      "BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(headers.size()) + "}\r\n" + headers +
                      " BODYSTRUCTURE " + kPng;
  auto m = ic::build_fetched_message(fetch(header_items));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->uid, 5u);
  EXPECT_TRUE(m->seen);
  EXPECT_TRUE(m->flagged);
  // Only header fields were fetched, so raw holds the headers while the message still counts as
  // having no body.
  EXPECT_FALSE(m->body_fetched);
  EXPECT_EQ(m->raw, headers);
  EXPECT_EQ(m->rfc822_size, 99u);
  EXPECT_EQ(m->internal_date, 837'596'665'000LL);  // 1996-07-17T09:44:25Z
  ASSERT_EQ(m->attachments.size(), 1u);
  EXPECT_EQ(m->attachments[0].section, "1");

  // An unnamed BODY[] is what sets body_fetched. INTERNALDATE is left out, and the date stays
  // empty instead of becoming 0.
  auto whole = ic::build_fetched_message(fetch("UID 6 FLAGS () BODY[] {4}\r\nab\r\n"));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body_fetched);
  EXPECT_FALSE(whole->seen);
  EXPECT_EQ(whole->raw, "ab\r\n");
  EXPECT_EQ(whole->internal_date, std::nullopt);

  // A record needs both a UID and some bytes; if either is absent there is no message at all.
  EXPECT_FALSE(ic::build_fetched_message(fetch("FLAGS () BODY[] {2}\r\nab")));         // no UID
  EXPECT_FALSE(ic::build_fetched_message(fetch("UID 8 FLAGS (\\Seen) RFC822.SIZE 3")));  // no bytes

  // The zone offset is subtracted, so 01:00:00 +0100 on the first day of 1970 is 0. That is a real
  // date, distinct from no value. Times before 1970 are negative, a day below 10 may be padded
  // with a space, and 30 February is refused instead of rolling over into March.
  struct Date {
    const char* text;
    std::optional<std::int64_t> want;
  } dates[] = {
      {"01-Jan-1970 00:00:00 +0000", 0},
      {" 1-Jan-1970 01:00:00 +0100", 0},
      {"29-Feb-2024 23:59:59 -0000", 1'709'251'199'000LL},
      {"31-Dec-1969 23:59:59 +0000", -1000},
      {"30-Feb-2024 00:00:00 +0000", std::nullopt},
      {"01-Foo-2024 00:00:00 +0000", std::nullopt},
  };
  for (const auto& d : dates) EXPECT_EQ(ic::internal_date_millis(d.text), d.want) << d.text;
}

TEST(ImapAttachmentLimits, LimitsPathsNamesAndFallback) {
  // The wire limits are 200 MiB for base64, 100 MiB for 7BIT and 400 MiB for a missing or unknown
  // encoding. Base64 needs room above the 100 MiB size limit because it turns three bytes into
  // four characters and adds line breaks.
  EXPECT_EQ(ic::max_imap_attachment_wire_bytes("BASE64"), 209'715'200u);
  EXPECT_EQ(ic::max_imap_attachment_wire_bytes("x-base64"), 209'715'200u);
  EXPECT_EQ(ic::max_imap_attachment_wire_bytes("7BIT"), 104'857'600u);
  EXPECT_EQ(ic::max_imap_attachment_wire_bytes(std::nullopt), 419'430'400u);
  EXPECT_EQ(ic::max_imap_attachment_wire_bytes("x-uuencode"), 419'430'400u);
  // The limit is inclusive: exactly 100 MiB passes and one byte more is an error, not a cut.
  EXPECT_TRUE(ic::clamp_attachment_size(std::string(104'857'600, 'a')));
  auto over = ic::clamp_attachment_size(std::string(104'857'601, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ic::ImapError::protocol("attachment exceeds 100 MiB"));

  EXPECT_EQ(ic::parse_body_section_path("1.2.3"), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(ic::parse_body_section_path(" 2 "), (std::vector<std::uint32_t>{2}));
  // Every component must be a number that fits 32 bits, so 4294967296 fails, as do empty
  // components and suffixes such as MIME. The error repeats the text it was given.
  for (const char* bad : {"1..2", ".1", "1.", "1.a", "4294967296", "1.MIME"})
    EXPECT_EQ(ic::parse_body_section_path(bad).error(),
              ic::ImapError::protocol(std::string("invalid IMAP body section: ") + bad));
  EXPECT_EQ(ic::parse_body_section_path("   ").error(), ic::ImapError::protocol("empty IMAP body section"));

  EXPECT_EQ(ic::decode_encoded_filename("=?UTF-8?B?5Lit5paHLnBkZg==?="), "中文.pdf");
  EXPECT_EQ(ic::decode_encoded_filename("plain.pdf"), "plain.pdf");
  // A name containing a line break comes back unchanged, with its encoded word still undecoded.
  EXPECT_EQ(ic::decode_encoded_filename("=?UTF-8?B?5Lit?=\r\nx"), "=?UTF-8?B?5Lit?=\r\nx");
  // The encoded word is 16 bytes long, so the padding brings the total to 16,385, and the name is
  // returned as it came.
  std::string long_name = "=?UTF-8?B?5Lit?=" + std::string(16'385 - 16, 'a');
  EXPECT_EQ(ic::decode_encoded_filename(long_name), long_name);
  EXPECT_EQ(ic::decode_encoded_filename("=?UTF-8?B?ICAg?="), "=?UTF-8?B?ICAg?=");

  using K = ic::ImapErrorKind;
  // Both the kind and the message text decide. The first two texts are ones that
  // fetch_partial_body produces, so rewording them there would stop the fallback to a full fetch.
  // The same rejection text marked Network is refused, and so is a Protocol error that begins "UID
  // FETCH partial body response:".
  EXPECT_TRUE(ic::can_retry_full_after_partial_error({"UID FETCH partial body was rejected", K::Protocol}));
  EXPECT_TRUE(ic::can_retry_full_after_partial_error(
      {"IMAP server returned body origin None for requested offset 0", K::Protocol}));
  EXPECT_TRUE(ic::can_retry_full_after_partial_error({"UID FETCH partial body failed: bad", K::Protocol}));
  EXPECT_FALSE(ic::can_retry_full_after_partial_error({"UID FETCH partial body connection lost", K::Network}));
  EXPECT_FALSE(ic::can_retry_full_after_partial_error({"UID FETCH partial body was rejected", K::Network}));
  EXPECT_FALSE(ic::can_retry_full_after_partial_error({"UID FETCH partial body response: x", K::Protocol}));
}

}  // namespace
