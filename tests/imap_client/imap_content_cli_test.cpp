// The content operations of the "imap" command of pimo-core-cli against
// the peers' Dovecot, with its rawlog showing the ranges on the wire: an
// attachment section and a raw source into the blob store, the display body
// of a message, and paged server-side searches with their guards.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "support/imap_cli.h"
#include "support/imap_rawlog.h"
#include "support/peers.h"
#include "support/temp_dir.h"

using json = nlohmann::json;
using pimo::test::ImapRawlog;
using pimo::test::run_imap_cli;

namespace {

// Each line ends in CRLF but no blank line closes the headers, so the builders can add Subject and
// Content-Type before they write the separator themselves.
constexpr std::string_view kHeader =
    "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";

// Deterministic bytes that look like a PDF.
std::string pdf_bytes(std::size_t size) {
  std::string out = "%PDF-1.4\n";
  // The fixed seed and the wrapping 32-bit arithmetic give the same bytes on every run, so sizes
  // and hashes can be compared exactly. The top byte of each state is the one used.
  std::uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>(x >> 24));
  }
  // This matters only for a size under 9, where the signature alone is already too long and gets
  // cut.
  out.resize(size);
  return out;
}

// Base64 in lines of `width` joined by CRLF (no CRLF after the last).
std::string base64_lines(std::string_view bytes, std::size_t width) {
  std::string flat = pimo::base64url::encode_standard(bytes);
  std::string out;
  for (std::size_t at = 0; at < flat.size(); at += width) {
    // The break goes in front of each line except the first, which leaves none after the last.
    // Empty input gives an empty string.
    if (at) out += "\r\n";
    out += flat.substr(at, width);
  }
  return out;
}

// The headers must bring their own final CRLF; the next CRLF is the blank line. The CRLF after the
// body belongs to the following delimiter under MIME rules, so a server counts the section as
// exactly the body's length.
std::string part(const std::string& headers, const std::string& body) { return "--b\r\n" + headers + "\r\n" + body + "\r\n"; }

// The boundary is fixed, so no part may contain a line starting with "--b". Standard base64 has no
// hyphen and cannot collide with it.
std::string multipart(const std::string& id, const std::vector<std::string>& parts) {
  std::string out = "Message-ID: <" + id + ">\r\n" + std::string(kHeader) + "Subject: " + id +
                    "\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (const auto& p : parts) out += p;
  return out + "--b--\r\n";
}

// A plain message of exactly `size` bytes, ending in CRLF.
std::string sized_message(std::size_t size) {
  std::string out = "Message-ID: <sized@example.com>\r\n" + std::string(kHeader) + "Subject: sized\r\n\r\n";
  // Each filler line is 100 bytes. The loop adds one while more than 103 bytes remain, so it ends
  // with 4 to 103 bytes to go whenever it has run.
  const std::string line = std::string(98, 'x') + "\r\n";
  while (size - out.size() > line.size() + 3) out += line;
  // The last line takes up the remainder: with 4 bytes left it is "yy" and CRLF. The size must
  // exceed the headers by at least 2, since the unsigned subtraction would otherwise wrap to a
  // huge count.
  out += std::string(size - out.size() - 2, 'y') + "\r\n";
  return out;
}

std::string file_text(const std::filesystem::path& p) {
  // Binary mode keeps each CRLF as stored on every platform. A file that cannot be opened gives an
  // empty string, which then fails the caller's comparison.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ImapContentCliTest : public pimo::test::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    // Each test gets a mailbox of its own, so the UIDs a test expects do not depend on what other
    // tests appended.
    user_ = peers().add_user("content" + std::to_string(counter_++));
  }
  json connection() {
    return {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
            {"login", user_.name},  {"secret", user_.password}};
  }
  unsigned append(const std::string& bytes, const std::string& mailbox = "INBOX") {
    auto uid = peers().imap_append(user_.name, mailbox, bytes);
    // A fatal assertion cannot be used in a function that returns a value. On failure the caller
    // goes on with 0, which is never a valid IMAP UID.
    EXPECT_TRUE(uid);
    return uid.value_or(0);
  }
  std::uint32_t uid_validity(const std::string& mailbox = "INBOX") {
    auto r = run_imap_cli("status", {{"connection", connection()}, {"mailbox", mailbox}});
    // If the status call failed there is no number here, and the conversion throws, which fails
    // the test.
    return r["result"]["uidValidity"].get<std::uint32_t>();
  }
  json address(unsigned uid, std::uint32_t validity) {
    return {{"connection", connection()}, {"mailbox", "INBOX"}, {"uid", uid}, {"uidValidity", validity}};
  }
  // Content operations also get the test's own storage root, where the blobs they download can be
  // found again.
  json cli(const std::string& op, const json& request) { return run_imap_cli(op, request, store_.path()); }
  void fill(int count, int first, const std::string& subject) {
    auto r = peers().command({{"cmd", "imap_sync_fill"}, {"user", user_.name}, {"folder", "INBOX"}, {"count", count},
                              {"first", first}, {"subject", subject}});
    // A failure here returns from fill only; the calling test goes on.
    ASSERT_TRUE(r) << r.error();
  }
  // Searches the whole store for a file name that starts with the hash, so callers need not know
  // the folder layout. An empty path means that no such blob was stored.
  std::filesystem::path blob_path(const std::string& sha) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(store_.path()))
      if (e.is_regular_file() && e.path().filename().string().starts_with(sha)) return e.path();
    return {};
  }
  static void expect_error(const json& r, const std::string& kind, const std::string& text) {
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"]["kind"], kind) << r.dump();
    EXPECT_EQ(r["error"]["message"], text) << r.dump();
  }
  // Counts the commands that contain the text, not its occurrences, so a prefix counts each range
  // of one section once.
  static std::size_t count(const std::vector<std::string>& commands, std::string_view text) {
    return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
      return c.find(text) != std::string::npos;
    }));
  }

  pimo::test::PeerUser user_;
  pimo::test::TempDir store_;
  // Static because GoogleTest builds a new fixture object for each test; a plain member would give
  // every test the same user name.
  static inline int counter_ = 0;
};

TEST_F(ImapContentCliTest, AttachmentStreamsInRangesThroughItsDecoder) {
  // 2,189,190 bytes in base64 lines of 72: 3,000,000 encoded bytes.
  const std::string pdf = pdf_bytes(2'189'190);
  const std::string encoded = base64_lines(pdf, 72);
  // The bytes form 729,730 groups of three, or 2,918,920 characters. These fill 40,541 lines with
  // 40,540 CRLFs between them, which adds 81,080 bytes.
  ASSERT_EQ(encoded.size(), 3'000'000u);
  auto uid = append(multipart("pdf@example.com",
                              {part("Content-Type: text/plain; charset=utf-8\r\n", "see attached"),
                               part("Content-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                                    "Content-Disposition: attachment; filename=\"doc.pdf\"\r\n",
                                    encoded)}));
  auto validity = uid_validity();
  json request = address(uid, validity);
  request["section"] = "2";
  {
    ImapRawlog rawlog(peers());
    auto r = cli("attachment", request);
    ASSERT_EQ(r["ok"], true) << r.dump();
    // This counts the base64 text with its line breaks, while the blob's size and hash are those
    // of the decoded file.
    EXPECT_EQ(r["result"]["encodedBytes"], 3'000'000);
    EXPECT_EQ(r["result"]["blob"]["size"], pdf.size());
    EXPECT_EQ(r["result"]["blob"]["sha256"], pimo::blob_store::sha256_hex(pdf));
    auto stored = blob_path(r["result"]["blob"]["sha256"].get<std::string>());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(file_text(stored), pdf);
    // In the blob store the core of this storage root uses.
    EXPECT_EQ(stored.lexically_relative(store_.path()).begin()->string(), "blobs") << stored;
    auto commands = rawlog.commands();
    // Ranges are written as offset and length. The third one still asks for a full 1,048,576
    // bytes, though only 902,848 remain after offset 2,097,152. The last count, on the bare
    // prefix, proves that no fourth range or other repeat was sent.
    const std::string prefix = "UID FETCH " + std::to_string(uid) + " (BODY.PEEK[2]<";
    EXPECT_EQ(count(commands, prefix + "0.1048576>)"), 1u);
    EXPECT_EQ(count(commands, prefix + "1048576.1048576>)"), 1u);
    EXPECT_EQ(count(commands, prefix + "2097152.1048576>)"), 1u);
    EXPECT_EQ(count(commands, prefix), 3u);
  }
  ImapRawlog rawlog(peers());
  auto stale = request;
  // A changed UIDVALIDITY means that the old UID may now name another message, so the operation
  // has to stop before it fetches anything.
  stale["uidValidity"] = validity + 1;
  expect_error(cli("attachment", stale), "TargetChanged",
               "UIDVALIDITY mismatch: server " + std::to_string(validity) + ", cached row " + std::to_string(validity + 1));
  EXPECT_EQ(count(rawlog.commands(), "FETCH"), 0u);
  auto gone = request;
  // The message has only sections 1 and 2. A section that is gone is reported with the same kind
  // as a renumbered mailbox.
  gone["section"] = "9";
  expect_error(cli("attachment", gone), "TargetChanged",
               "attachment section 9 is no longer present for UID " + std::to_string(uid));
}

TEST_F(ImapContentCliTest, RawSourceTakesTwoRangesForOneByteOverOneMebibyte) {
  // One full range is 1,048,576 bytes, so the second range brings a single byte.
  const std::string message = sized_message(1'048'577);
  ASSERT_EQ(message.size(), 1'048'577u);
  auto uid = append(message);
  ImapRawlog rawlog(peers());
  auto r = cli("raw", address(uid, uid_validity()));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["result"]["bytes"], 1'048'577);
  EXPECT_EQ(r["result"]["blob"]["sha256"], pimo::blob_store::sha256_hex(message));
  auto stored = blob_path(r["result"]["blob"]["sha256"].get<std::string>());
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(file_text(stored), message);
  auto commands = rawlog.commands();
  const std::string prefix = "UID FETCH " + std::to_string(uid) + " (BODY.PEEK[]<";
  EXPECT_EQ(count(commands, prefix + "0.1048576>)"), 1u);
  EXPECT_EQ(count(commands, prefix + "1048576.1048576>)"), 1u);
  EXPECT_EQ(count(commands, prefix), 2u);
  // No partial download may be left behind. The folder may also be absent, and is_empty throws on
  // a missing path, so the existence test has to come first.
  EXPECT_FALSE(std::filesystem::exists(store_.path() / "blobs" / ".incoming") &&
               !std::filesystem::is_empty(store_.path() / "blobs" / ".incoming"));
}

TEST_F(ImapContentCliTest, DisplayBodyGivesEncodedTextPartsOrTheRawSource) {
  const std::string gb = "Message-ID: <gb@example.com>\r\n" + std::string(kHeader) +
                         "Subject: gb\r\nContent-Type: text/plain; charset=gb2312\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\nxOO6ww==\r\n";
  auto text_uid = append(gb);
  // Neither part is displayable text, which makes the body operation answer with the whole source.
  // The contents are mere filler, even for the image.
  const std::string attached = multipart(
      "files@example.com",
      {part("Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a.pdf\"\r\n",
            base64_lines(pdf_bytes(3000), 76)),
       part("Content-Type: image/png; name=\"b.png\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"b.png\"\r\n",
            base64_lines(pdf_bytes(500), 76))});
  auto files_uid = append(attached);
  auto validity = uid_validity();

  auto text = cli("body", address(text_uid, validity));
  ASSERT_EQ(text["ok"], true) << text.dump();
  const auto& result = text["result"];
  EXPECT_EQ(result["kind"], "displayParts");
  EXPECT_EQ(result["rfc822Size"], gb.size());
  EXPECT_EQ(result["attachments"], json::array());
  ASSERT_EQ(result["parts"].size(), 1u);
  const auto& p = result["parts"][0];
  EXPECT_EQ(p["charset"], "gb2312");
  EXPECT_EQ(p["transferEncoding"], "base64");
  EXPECT_EQ(p["mimeType"], "text/plain");
  // The length is that of the encoded text: 8 base64 characters and the CRLF. The hash below is
  // taken over the same undecoded bytes.
  EXPECT_EQ(p["length"], 10);
  EXPECT_EQ(p["sha256"], pimo::blob_store::sha256_hex("xOO6ww==\r\n"));

  auto raw = cli("body", address(files_uid, validity));
  ASSERT_EQ(raw["ok"], true) << raw.dump();
  // Comparing the whole object also fails on an additional key, such as a list of parts.
  EXPECT_EQ(raw["result"], (json{{"kind", "rawSource"},
                                 {"length", attached.size()},
                                 {"sha256", pimo::blob_store::sha256_hex(attached)}}));
}

TEST_F(ImapContentCliTest, SearchPagesNewestFirstUnderItsGuards) {
  // These five do not match the search, and they push the matching messages up to UID 6 and above.
  fill(5, 1, "Message");
  fill(130, 6, "quixneedle");  // UIDs 6 to 135
  auto validity = uid_validity();
  auto search = [&](json extra) {
    json request = {{"connection", connection()}, {"mailbox", "INBOX"}, {"criteria", "SUBJECT quixneedle"},
                    {"negativeControls", {"SUBJECT zzqneverthere"}}, {"limit", 50}};
    // A key given by the caller replaces the default above, or is added when there is none.
    for (auto& [k, v] : extra.items()) request[k] = v;
    return cli("search", request);
  };
  // Both ends are included, so span(86, 135) has 50 entries.
  auto span = [](unsigned from, unsigned to) {
    json out = json::array();
    for (unsigned u = from; u <= to; ++u) out.push_back(u);
    return out;
  };
  {
    ImapRawlog rawlog(peers());
    auto first = search(json::object());
    ASSERT_EQ(first["ok"], true) << first.dump();
    // Of the 130 matches the newest 50 are UIDs 86 to 135, and the next page starts one below the
    // lowest of them.
    EXPECT_EQ(first["result"], (json{{"fallbackUids", json::array()}, {"nextMaxUid", 85}, {"totalMatches", 130},
                                     {"uidValidity", validity}, {"uids", span(86, 135)}}));
    auto next = search({{"maxUid", 85}});
    ASSERT_EQ(next["ok"], true) << next.dump();
    EXPECT_EQ(next["result"]["uids"], span(36, 85));
    // The total covers only the range searched: UIDs 6 to 85 are 80 matches. The page takes 36 to
    // 85 and leaves 35 as the next upper end.
    EXPECT_EQ(next["result"]["totalMatches"], 80);
    EXPECT_EQ(next["result"]["nextMaxUid"], 35);
    auto commands = rawlog.commands();
    // The negative control must match nothing, and it is sent again for each page.
    EXPECT_EQ(count(commands, "UID SEARCH SUBJECT zzqneverthere"), 2u);
    EXPECT_EQ(count(commands, "UID SEARCH SUBJECT quixneedle UID 1:85"), 1u);
  }
  // A limit of 0 is raised to 1, so just the newest match comes back.
  auto one = search({{"limit", 0}});
  EXPECT_EQ(one["result"]["uids"], span(135, 135)) << one.dump();
  // A limit of 500 is cut to 100, which gives UIDs 36 to 135.
  auto capped = search({{"limit", 500}});
  EXPECT_EQ(capped["result"]["uids"], span(36, 135)) << capped.dump();
  EXPECT_EQ(capped["result"]["nextMaxUid"], 35);

  // The searches above sent the same criteria, so the zero counts below need a new log.
  ImapRawlog rawlog(peers());
  // ALL matches every message, so this control finds some, as it would on a server that ignores
  // search text. The real search must then not be sent.
  expect_error(search({{"negativeControls", {"ALL"}}}), "Protocol", "IMAP server ignored a textual search criterion");
  EXPECT_EQ(count(rawlog.commands(), "UID SEARCH SUBJECT quixneedle"), 0u);
  // A CRLF in the criteria would end the command line and start a second command. Validation
  // refuses the text, and the log shows that no DELETE went out.
  auto injected = search({{"criteria", "SUBJECT quixneedle\r\nX1 DELETE INBOX"}});
  EXPECT_EQ(injected["ok"], false) << injected.dump();
  EXPECT_EQ(injected["error"]["kind"], "Protocol");
  EXPECT_TRUE(injected["error"]["message"].get<std::string>().starts_with("mail search UID SEARCH failed: validate: "))
      << injected.dump();
  EXPECT_EQ(count(rawlog.commands(), "DELETE"), 0u);
  // The same UIDVALIDITY as at the start shows that INBOX was not deleted and made anew.
  EXPECT_EQ(uid_validity(), validity);
}

}  // namespace
