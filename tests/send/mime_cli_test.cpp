// The "mime" operations of pimo-core-cli on a fresh storage root, with
// Python's email package reading what the writer wrote.
#include <cstdio>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "support/files.h"
#include "support/imap_cli.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using pimo::base64url::decode_standard;
using pimo::base64url::encode_standard;

// The base write plan: tests copy it and change single fields. Boundaries, message id and date are
// fixed here, so the written bytes are fully determined and can be compared whole; dateMs
// 1700000000000 is 14 Nov 2023 22:13:20 UTC.
const json kPlain = json::parse(R"({"from":"sender@pimo.test","displayName":"Ann","to":["bob@pimo.test"],
  "subject":"Hello","body":"Hi","messageId":"pimo.sq177@example.com","altBoundary":"alt_1",
  "mixedBoundary":"mixed_2","dateMs":1700000000000})");

// Python with the message file as its argument; gives what it printed.
std::string python(const std::string& script, const fs::path& message) {
  // Must live until pclose returns, because its destructor ends the life of the folder that holds
  // the script.
  pimo::test::TempDir dir;
  const fs::path file = dir.path() / "check.py";
  pimo::test::write_file(file, script);
  // The quotes keep a path with blanks together as one argument. Error output joins standard
  // output, so a Python traceback ends up in the returned text and shows in the failed comparison.
  const std::string command = "python3 '" + file.string() + "' '" + message.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Waits for Python to end. The exit status is not looked at; callers judge the run by its output
  // alone.
  pclose(pipe);
  return out;
}

// Splits at CR LF only, so a bare LF stays inside its line. A last piece without a line end is
// kept, while a final CR LF adds no empty line: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Drives the CLI against a storage root of its own. GoogleTest builds a new fixture for each test,
// so blobs written by one test are not seen by another, while several writes inside one test share
// the same root.
class MimeCli : public ::testing::Test {
 protected:
  json mime(const std::string& operation, const json& request) {
    return pimo::test::run_cli_json("mime", operation, request, root_.path());
  }
  // Writes the plan; gives the stored bytes after checking the answer.
  std::string write(const json& plan) {
    const json answer = mime("write", plan);
    // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that gives back a string.
    EXPECT_TRUE(answer.contains("sha256")) << answer.dump();
    // A refused plan leaves here with empty bytes. The lookups below need this guard: operator[]
    // on a const json requires the key to exist. last_path_ then still names the file of the write
    // before.
    if (!answer.contains("path")) return {};
    last_path_ = answer["path"].get<std::string>();
    const std::string bytes = pimo::test::read_file(last_path_);
    EXPECT_EQ(answer["size"], bytes.size());
    EXPECT_EQ(answer["sha256"], pimo::blob_store::sha256_hex(bytes));
    // This hash differs from the blob digest over the same bytes: it covers a label, one NUL and
    // then the message. The NUL is added as a char because a C string literal would end at it.
    EXPECT_EQ(answer["providerRawHash"], pimo::blob_store::sha256_hex(std::string("pimo-draft-raw-v1") + '\0' + bytes));
    // The staging folder of the store (root/ab/cd/digest) is empty again.
    const fs::path blob_root = last_path_.parent_path().parent_path().parent_path();
    EXPECT_EQ(pimo::test::entries_in(blob_root / ".incoming"), std::vector<std::string>{});
    return bytes;
  }

  pimo::test::TempDir root_;
  // The file of the latest write that gave a path; tests that hand the message to Python read it
  // after calling write().
  fs::path last_path_;
};

TEST_F(MimeCli, WritesThePlainMessageAndItsBccVariants) {
  const std::string plain = write(kPlain);
  // The body "Hi" has no line end of its own. The CR LF after it belongs to the closing delimiter,
  // which is why readers get back "Hi" and not "Hi\r\n".
  EXPECT_EQ(plain,
            "From: Ann <sender@pimo.test>\r\n"
            "To: bob@pimo.test\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
            "Message-ID: <pimo.sq177@example.com>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=\"alt_1\"\r\n"
            "\r\n"
            "--alt_1\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Hi\r\n"
            "--alt_1--\r\n");
  json with_bcc = kPlain;
  with_bcc["bcc"] = {"carol@pimo.test"};
  // The Bcc field depends on this flag and not only on the list being filled, so one plan can give
  // a copy that names the blind recipients and one that does not.
  with_bcc["withBcc"] = true;
  std::string expected = plain;
  // Inserting before "Subject: " pins the place of the field, right after To, and that no other
  // byte of the message changes.
  expected.insert(expected.find("Subject: "), "Bcc: carol@pimo.test\r\n");
  EXPECT_EQ(write(with_bcc), expected);
  // The bcc list is still in the plan here; the result must be byte for byte the message without
  // one.
  with_bcc["withBcc"] = false;
  EXPECT_EQ(write(with_bcc), plain);

  json no_to = kPlain;
  // An empty list keeps the To field with an empty value instead of dropping it. The search text
  // starts with CR LF, so To must stand at the start of a line.
  no_to["to"] = json::array();
  EXPECT_NE(write(no_to).find("\r\nTo: \r\nSubject: Hello\r\n"), std::string::npos);
}

TEST_F(MimeCli, LongAndSpecialHeadersReadBackInPython) {
  std::string subject;
  // These three bytes are the UTF-8 form of U+4E2D. 200 of them make 600 bytes, and a 75-character
  // encoded word has room for 45 (75 - 12 = 63, so 60 base64 characters), which forces at least 14
  // words.
  for (int i = 0; i < 200; ++i) subject += "\xe4\xb8\xad";
  json plan = kPlain;
  plan["subject"] = subject;
  // Comma and angle brackets are address syntax. Without quoting, a reader would take this name
  // for several addresses.
  plan["displayName"] = "Doe, John <x>";
  const std::string bytes = write(plan);
  for (const auto& line : crlf_lines(bytes)) {
    // 998 is the mail line limit without the CR LF, which crlf_lines has already removed.
    EXPECT_LE(line.size(), 998u);
    for (std::size_t at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
      // The "=?UTF-8?B?" opening is 10 characters long, so the search for the end starts at the
      // payload and cannot stop at a question mark of the opening.
      const auto end = line.find("?=", at + 10);
      ASSERT_NE(end, std::string::npos);
      // end points at the closing "?=", so adding 2 counts the whole word with its markers, as the
      // 75-character limit does.
      EXPECT_LE(end + 2 - at, 75u) << line;
      at = end;
    }
  }
  const std::string out = python(R"(
import sys, email, email.policy, email.utils
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
subject = str(msg['Subject'])
print('subject-ok' if subject == '\u4e2d' * 200 else 'subject-bad ' + repr(subject))
legacy = email.message_from_bytes(raw)
print(email.utils.getaddresses([legacy['From']]))
print(repr(msg.get_body(('plain',)).get_content()))
)",
                                 last_path_);
  EXPECT_EQ(out, "subject-ok\n[('Doe, John <x>', 'sender@pimo.test')]\n'Hi'\n");
}

TEST_F(MimeCli, RefusesHeaderInjectionsAndStoresNothing) {
  // Gives a copy of the base plan with one key replaced, so each case differs from an accepted
  // plan in that key alone.
  auto with = [](const char* key, json value) {
    json plan = kPlain;
    plan[key] = std::move(value);
    return plan;
  };
  // Valid as it stands: "QQ==" decodes to one byte, which agrees with sizeBytes 1. The refusals
  // below can therefore only come from the name or the type that is changed.
  const json attachment = {{"filename", "a.txt"}, {"mimeType", "text/plain"}, {"sizeBytes", 1}, {"contentBase64", "QQ=="}};
  json bad_name = attachment, bad_type = attachment;
  bad_name["filename"] = "a\r\n.txt";
  bad_type["mimeType"] = "text/plain\r\nX-A: 1";
  // Both CR LF and a lone LF are tried, since either could begin a new header line in some reader.
  // Attachment fields count as well, because they are written into part headers.
  const json cases[] = {
      with("subject", "Hi\r\nBcc: x@evil.test"),
      with("displayName", "A\nB"),
      with("attachments", json::array({bad_name})),
      with("attachments", json::array({bad_type})),
      with("inReplyTo", "parent@pimo.test\nX: 1"),
  };
  for (const auto& plan : cases) {
    // Compares the whole answer, so a refusal must hold the error alone, without a path or digest
    // beside it.
    EXPECT_EQ(mime("write", plan), json({{"error", "Outgoing header fields contain unsupported control characters"}}))
        << plan.dump();
  }
  // Nothing entered the store: no fan-out folder holds a file.
  std::size_t files = 0;
  // Stored blobs are named by their SHA-256 digest, 64 hex characters. Counting by name length
  // leaves out other files that may lie under the root.
  for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
    if (entry.is_regular_file() && entry.path().filename().string().size() == 64) ++files;
  EXPECT_EQ(files, 0u);
}

TEST_F(MimeCli, BodiesAndAttachments) {
  json plan = kPlain;
  // Neither body can travel as 7bit: the first holds a bare LF, the second a line equal to the
  // delimiter of the alternative part.
  for (const char* body : {"line\nbare", "a\r\n--alt_1\r\nb"}) {
    plan["body"] = body;
    const auto lines = crlf_lines(write(plan));
    const auto header = std::find(lines.begin(), lines.end(), "Content-Transfer-Encoding: base64");
    ASSERT_NE(header, lines.end()) << body;
    // One past the header is the blank line that ends the part's headers, two past it the first
    // base64 line. Both bodies fit on that line: the longer has 13 bytes, which make 20
    // characters. A longer body would need its lines joined first.
    const std::string& encoded = *(header + 2);
    EXPECT_EQ(decode_standard(encoded), std::optional<std::string>(body));
  }
  // Two lines of exactly 998 characters, the longest that still go out unencoded; the search below
  // expects them unchanged.
  std::string long_lines = std::string(998, 'a') + "\r\n" + std::string(998, 'b');
  plan["body"] = long_lines;
  const std::string seven = write(plan);
  EXPECT_NE(seven.find("Content-Transfer-Encoding: 7bit\r\n\r\n" + long_lines + "\r\n--alt_1--"), std::string::npos);

  plan["body"] = "Hi";
  // The outer braces make an array and the inner ones its single object. sizeBytes 5 agrees with
  // the decoded content "Hello".
  plan["attachments"] = {{{"filename", "a.txt"}, {"mimeType", "text/plain"}, {"sizeBytes", 5}, {"contentBase64", "SGVsbG8="}}};
  const std::string mixed = write(plan);
  EXPECT_NE(mixed.find("Content-Type: multipart/mixed; boundary=\"mixed_2\"\r\n"), std::string::npos);
  EXPECT_TRUE(mixed.ends_with("SGVsbG8=\r\n--mixed_2--\r\n"));

  // A well-formed digest that no write of this test has stored. With no inline content to fall
  // back on, the plan is refused.
  plan["attachments"] = {{{"filename", "a.pdf"}, {"mimeType", "application/pdf"}, {"sizeBytes", 5},
                          {"blobSha256", std::string(64, 'c')}}};
  EXPECT_EQ(mime("write", plan), json({{"error", "Attachment blob failed integrity validation; reattach the file"}}));
  // Neither inline content nor a digest: this has its own message, apart from a digest that cannot
  // be resolved.
  plan["attachments"] = {{{"filename", "a.pdf"}, {"mimeType", "application/pdf"}, {"sizeBytes", 5}}};
  EXPECT_EQ(mime("write", plan), json({{"error", "Attachment has no content-addressed blob"}}));
}

TEST_F(MimeCli, RecipientsAddressesMessageIdsHashesAndSizes) {
  // A string is split at commas, and blank pieces, also the one after the last comma, are dropped
  // without an error.
  EXPECT_EQ(mime("recipients", {{"value", "a@x.test, ,b@y.test,"}}), json({{"addresses", {"a@x.test", "b@y.test"}}}));
  // In an array, the number and the blank string are skipped, while the valid address is kept.
  EXPECT_EQ(mime("recipients", {{"value", {"a@x.test", 3, " "}}}), json({{"addresses", {"a@x.test"}}}));
  // Control characters get their own message, not the one for an invalid address.
  EXPECT_EQ(mime("recipients", {{"value", "a@x\r\nBcc: y@z"}}),
            json({{"error", "Recipient contains unsupported control characters"}}));
  EXPECT_EQ(mime("recipients", {{"value", "not an address"}}), json({{"error", "Recipient address is invalid"}}));

  // The text inside angle brackets wins over the name before it, and blanks go even from the
  // middle of the address. Text with two @ signs gives null below, not an error.
  for (const char* text : {"Ann <ann@x.test>", " ann@x.test ", "< ann @ x.test >"}) {
    EXPECT_EQ(mime("address", {{"text", text}}), json({{"address", "ann@x.test"}})) << text;
  }
  EXPECT_EQ(mime("address", {{"text", "a@b@c.test"}}), json({{"address", nullptr}}));

  // Underscores fall out of the queue id, so "sq_17_7" becomes "sq177", and the domain of the
  // sender is lower-cased. An id with nothing left uses "message", and a domain with non-ASCII
  // letters is replaced by "pimo.local".
  EXPECT_EQ(mime("message-id", {{"queueId", "sq_17_7"}, {"sender", "Ann@Example.COM"}}),
            json({{"messageId", "pimo.sq177@example.com"}}));
  EXPECT_EQ(mime("message-id", {{"queueId", "___"}, {"sender", "a@x.test"}}), json({{"messageId", "pimo.message@x.test"}}));
  EXPECT_EQ(mime("message-id", {{"queueId", "q1"}, {"sender", "a@b\xc3\xa4.test"}}), json({{"messageId", "pimo.q1@pimo.local"}}));

  const json one = json::parse(R"({"payload":{"subject":"Hi","meta":{"b":1,"a":2}}})");
  const json two = json::parse(R"({"payload":{"meta":{"a":2,"b":1},"subject":"Hi"}})");
  const json changed = json::parse(R"({"payload":{"meta":{"a":2,"b":1},"subject":"Ho"}})");
  EXPECT_EQ(mime("payload-hash", one), mime("payload-hash", two));
  // The hash input is a label, one NUL and the payload as compact JSON with keys sorted at both
  // levels. Changing the label, the blanks or the order would change the hash of an unchanged
  // payload.
  EXPECT_EQ(mime("payload-hash", one)["hash"],
            pimo::blob_store::sha256_hex(std::string("pimo-send-payload-v1") + '\0' + R"({"meta":{"a":2,"b":1},"subject":"Hi"})"));
  EXPECT_NE(mime("payload-hash", one), mime("payload-hash", changed));

  // The limit is inclusive: 26214400 (25 * 1024 * 1024) passes with a null error, and one byte
  // more is refused.
  EXPECT_EQ(mime("sizes", {{"gmail", 26214400}}), json({{"error", nullptr}}));
  EXPECT_EQ(mime("sizes", {{"gmail", 26214401}}),
            json({{"error", "Encoded message size 26214401 bytes exceeds Gmail limit of 26214400 bytes"}}));
  // One entry over the limit refuses the whole list, although the other is small. In the same way,
  // one zero entry is enough for the empty-message error.
  EXPECT_EQ(mime("sizes", {{"smtp", {41943041, 10}}}),
            json({{"error", "Encoded message exceeds Pimo's bounded SMTP limit of 41943040 bytes"}}));
  EXPECT_EQ(mime("sizes", {{"smtp", {10, 0}}}), json({{"error", "Prepared SMTP message is empty"}}));
}

TEST_F(MimeCli, DecodesStrictly) {
  // Quartets may span chunks: "SGV", "sbG", "8=" reads as "SGVs", "bG8=". Padding may be missing,
  // but unused bits must be zero: "QQ==" passes, while the R in "QR==" is 010001 and leaves 0001
  // over. "SGVsbG8hQ" ends with one character, six bits, too few for a byte.
  struct Case {
    const char* encoding;
    std::vector<std::string> chunks;
    json want;
  } cases[] = {
      {"base64", {"SGV", "sbG", "8="}, {{"bytes", encode_standard("Hello")}}},
      {"base64", {"SGVsbG8"}, {{"bytes", encode_standard("Hello")}}},
      {" Base64 ", {"SGVs\fbG8="}, {{"bytes", encode_standard("Hello")}}},
      {"base64", {"SGVsbG8=SGk="}, {{"error", "base64 attachment contains bytes after padding"}, {"io", false}}},
      {"base64", {"QR=="}, {{"error", "base64 attachment quartet is invalid"}, {"io", false}}},
      {"base64", {"SGVsbG8=Q"}, {{"error", "base64 attachment contains bytes after padding"}, {"io", false}}},
      {"base64", {"SGVsbG8hQ"}, {{"error", "base64 attachment ended with an invalid tail"}, {"io", false}}},
      {"base64", {"QR"}, {{"error", "base64 attachment tail is invalid"}, {"io", false}}},
      {"quoted-printable", {"=3d"}, {{"bytes", encode_standard("=")}}},
      {"quoted-printable", {"a=\r\nb"}, {{"bytes", encode_standard("ab")}}},
      {"quoted-printable", {"a=  \r\nb"}, {{"bytes", encode_standard("ab")}}},
      {"quoted-printable", {"=G"}, {{"error", "quoted-printable attachment has an invalid escape"}, {"io", false}}},
      {"quoted-printable", {"=\rX"}, {{"error", "quoted-printable attachment has an invalid soft break"}, {"io", false}}},
      {"quoted-printable", {"a=4"}, {{"error", "quoted-printable attachment ended inside an escape"}, {"io", false}}},
      {"quoted-printable", {"a=\r"}, {{"error", "quoted-printable attachment ended inside an escape"}, {"io", false}}},
      {"binary", {"=G\xff"}, {{"bytes", encode_standard("=G\xff")}}},
  };
  for (const auto& c : cases) {
    json chunks = json::array();
    // The chunks are encoded once more only for the trip through JSON, which cannot carry raw
    // bytes such as 0xFF in a string. The encoding under test is the inner one.
    for (const auto& chunk : c.chunks) chunks.push_back(encode_standard(chunk));
    EXPECT_EQ(mime("decode", {{"encoding", c.encoding}, {"chunks", chunks}}), c.want) << c.encoding << " " << chunks.dump();
  }
}

TEST_F(MimeCli, ReadsDraftFieldsBack) {
  json plan = kPlain;
  plan["to"] = {"bob@pimo.test", "dan@pimo.test"};
  plan["cc"] = {"cat@pimo.test"};
  plan["bcc"] = {"eve@pimo.test"};
  plan["withBcc"] = true;
  plan["subject"] = "Re: \xe5\xad\xa3\xe5\xba\xa6";
  plan["body"] = "Hi there\r\nsecond line";
  plan["inReplyTo"] = "parent@pimo.test";
  // Calls the operation directly because the answer's providerRawHash is needed below, and write()
  // gives back only the bytes.
  const json written = mime("write", plan);
  const std::string bytes = pimo::test::read_file(written["path"].get<std::string>());
  const json fields = mime("draft-fields", {{"raw", encode_standard(bytes)}, {"fallbackId", "<fallback@pimo.test>"}});
  // Addresses come back without display names and joined by commas with no blank. The fallback id
  // is not used, as the message has its own. The body returns without an extra line end, and
  // attachmentsJson is a string holding JSON, not an array.
  EXPECT_EQ(fields, json({{"providerRawHash", written["providerRawHash"]},
                          {"messageId", "<pimo.sq177@example.com>"},
                          {"from", "sender@pimo.test"},
                          {"to", "bob@pimo.test,dan@pimo.test"},
                          {"cc", "cat@pimo.test"},
                          {"bcc", "eve@pimo.test"},
                          {"subject", plan["subject"]},
                          {"bodyText", plan["body"]},
                          {"bodyHtml", ""},
                          {"attachmentsJson", "[]"},
                          {"inReplyTo", "<parent@pimo.test>"}}));

  const std::string grouped = "From: a@x.test\r\nTo: team: a@x.test, b@x.test;, c@x.test\r\nTo: d@x.test\r\n"
                              "Subject: S\r\nMessage-ID:   <kept@x.test>  \r\n\r\nBody\r\n";
  const json group = mime("draft-fields", {{"raw", encode_standard(grouped)}, {"fallbackId", "<f@x.test>"}});
  EXPECT_EQ(group["to"], "a@x.test,b@x.test,c@x.test");
  EXPECT_EQ(group["messageId"], "<kept@x.test>");
  EXPECT_EQ(group["inReplyTo"], nullptr);
  // In a message without parts the final CR LF belongs to the body, unlike the one before a
  // boundary delimiter.
  EXPECT_EQ(group["bodyText"], "Body\r\n");

  // An id written without brackets gets them added, so both spellings give the same form. Only a
  // message with no id at all takes the fallback, as the next case shows.
  const std::string bare = "From: a@x.test\r\nMessage-ID: bare@x.test\r\n\r\nx";
  EXPECT_EQ(mime("draft-fields", {{"raw", encode_standard(bare)}, {"fallbackId", "<f@x.test>"}})["messageId"],
            "<bare@x.test>");
  const std::string none = "From: a@x.test\r\nSubject: no id\r\n\r\nx";
  EXPECT_EQ(mime("draft-fields", {{"raw", encode_standard(none)}, {"fallbackId", "<f@x.test>"}})["messageId"],
            "<f@x.test>");
  // "QR==" has unused bits that are not zero, so the part cannot be decoded. The whole read then
  // fails with an error kind and gives no partly filled fields.
  const std::string undecodable = "From: a@x.test\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: "
                                  "base64\r\nContent-Disposition: attachment\r\n\r\nQR==\r\n";
  EXPECT_EQ(mime("draft-fields", {{"raw", encode_standard(undecodable)}, {"fallbackId", ""}}), json({{"errorKind", 1}}));
}

}  // namespace
