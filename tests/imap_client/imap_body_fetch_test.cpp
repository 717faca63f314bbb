// The bounded body fetches over scripted transcripts: every answer matched
// by UID, section, origin and duplicates.
#include "core/imap_client/body_fetch.h"
#include "support/imap_fakes.h"

namespace ic = pimo::imap_client;
using namespace std::chrono_literals;
using pimo::test::run_io;
using pimo::test::scripted_session;

namespace {

using K = ic::ImapErrorKind;
using Bytes = std::optional<std::string>;

// Plays canned server replies to the partial, full, display and attachment-structure fetches and
// compares the returned value or the exact error. scripted_session supplies the server's side and,
// when given a pointer, exposes the command that was written; run_io drives the coroutine to its
// result. Replies use the tag A1 because every session is new and sends its first command. The
// helper here dereferences the parse result unchecked, so it must be given section text that
// parses.
ic::RequestedSection section(const char* text) { return *ic::RequestedSection::parse(text); }

TEST(ImapBodyFetch, PartialRangesAreMatchedAgainstTheRequest) {
  struct Case {
    const char* name;
    // No value means the whole message, which is written as BODY[] with nothing between the
    // brackets.
    std::optional<std::string> section;
    std::uint64_t offset;
    std::string server;
    // There are three outcomes to keep apart: an error, success without data as Bytes(), and
    // success with zero bytes as Bytes(""). A range that starts at the end of a section gives the
    // last one.
    ic::ImapResult<Bytes> want;
  } cases[] = {
      {"range of a section", "1", 0, "* 1 FETCH (UID 7 BODY[1]<0> {3}\r\nabc)\r\nA1 OK\r\n", Bytes("abc")},
      {"whole message range", std::nullopt, 5, "* 1 FETCH (UID 7 BODY[]<5> {2}\r\nxy)\r\nA1 OK\r\n", Bytes("xy")},
      {"empty range at the end is data", "1", 3, "* 1 FETCH (UID 7 BODY[1]<3> \"\")\r\nA1 OK\r\n", Bytes("")},
      {"no data", "1", 0, "* 1 FETCH (UID 7 FLAGS ())\r\nA1 OK\r\n", Bytes()},
      {"origin missing", "1", 0, "* 1 FETCH (UID 7 BODY[1] {1}\r\na)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError::protocol("IMAP server returned body origin None for requested offset 0"))},
      {"origin elsewhere", "1", 0, "* 1 FETCH (UID 7 BODY[1]<1048576> {1}\r\na)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError::protocol("IMAP server returned body origin Some(1048576) for requested offset 0"))},
      {"MIME and HEADER suffixes are other sections", "1", 0,
       "* 1 FETCH (UID 7 BODY[1.MIME] {1}\r\nm BODY[1.HEADER] {1}\r\nh)\r\nA1 OK\r\n", Bytes()},
      {"mailbox change after the body", "1", 0, "* 1 FETCH (UID 7 BODY[1]<0> {1}\r\na)\r\n* 3 EXISTS\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"mailbox changed during body range retrieval", K::IncompleteSnapshot})},
      {"other UID with the section", "1", 0, "* 2 FETCH (UID 8 BODY[1]<0> {1}\r\na)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH returned body bytes for an unexpected UID", K::TargetChanged})},
      {"other UID without the section", "1", 0, "* 2 FETCH (UID 8 FLAGS ())\r\n* 1 FETCH (UID 7 BODY[1]<0> {1}\r\na)\r\nA1 OK\r\n",
       Bytes("a")},
      {"two sections in one answer", "1", 0, "* 1 FETCH (UID 7 BODY[1]<0> {1}\r\na BODY[1]<0> {1}\r\nb)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH returned duplicate body sections", K::IncompleteSnapshot})},
      {"two answers", "1", 0, "* 1 FETCH (UID 7 BODY[1]<0> {1}\r\na)\r\n* 1 FETCH (UID 7 BODY[1]<0> {1}\r\nb)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH returned body bytes more than once", K::IncompleteSnapshot})},
      {"refused", "1", 0, "A1 NO no ranges\r\n", std::unexpected(ic::ImapError::protocol("UID FETCH partial body was rejected"))},
      {"bye", "1", 0, "* BYE\r\n", std::unexpected(ic::ImapError::network("UID FETCH partial body session closed"))},
      {"closed", "1", 0, "", std::unexpected(ic::ImapError::network("UID FETCH partial body connection closed"))},
      {"offset past 32 bits", "1", 4'294'967'296ull, "", std::unexpected(ic::ImapError::protocol("IMAP body range offset exceeds u32"))},
  };
  // The number in angle brackets must equal the requested offset, and a reply without it is
  // refused as well. A foreign UID is fatal only when it carries the section; with FLAGS alone it
  // is skipped and the later answer for UID 7 is used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<std::string> written;
    auto s = scripted_session(c.server, false, &written);
    // Stays empty for the whole-message row, matching the value_or("") in the expected command.
    std::optional<ic::RequestedSection> wanted;
    if (c.section) wanted = section(c.section->c_str());
    auto r = run_io<ic::ImapResult<Bytes>>([&]() { return ic::fetch_partial_body(*s, 7, wanted, c.offset); });
    EXPECT_EQ(r, c.want);
    // The last row asks for offset 4,294,967,296, one above UINT32_MAX. Its script is empty like
    // that of the "closed" row, yet it expects the range error, so the offset is judged before any
    // reply is needed and there is no command to compare.
    if (c.offset <= UINT32_MAX) {
      // The request names offset and length, as in <0.1048576>, while the reply repeats the offset
      // alone, as in <0>. Fewer bytes than the 1 MiB asked for are accepted. PEEK keeps the server
      // from setting \Seen.
      EXPECT_EQ(*written, "A1 UID FETCH 7 (BODY.PEEK[" + c.section.value_or("") + "]<" + std::to_string(c.offset) +
                              ".1048576>)\r\n");
    }
  }
}

TEST(ImapBodyFetch, FullBodiesAndDisplaySections) {
  std::shared_ptr<std::string> written;
  auto s = scripted_session("* 1 FETCH (UID 7 BODY[] {2}\r\nhi)\r\nA1 OK\r\n", false, &written);
  auto full = run_io<ic::ImapResult<Bytes>>([&]() { return ic::fetch_full_body(*s, 7, 5s); });
  EXPECT_EQ(full, ic::ImapResult<Bytes>(Bytes("hi")));
  EXPECT_EQ(*written, "A1 UID FETCH 7 (BODY.PEEK[])\r\n");

  // In a full fetch too, bytes for another UID are an error and not skipped, since they could
  // belong to the wrong message.
  auto other = scripted_session("* 1 FETCH (UID 8 BODY[] {2}\r\nhi)\r\nA1 OK\r\n", false);
  EXPECT_EQ(run_io<ic::ImapResult<Bytes>>([&]() { return ic::fetch_full_body(*other, 7, 5s); }).error(),
            (ic::ImapError{"UID FETCH returned a full body for an unexpected UID", K::TargetChanged}));
  // The literal is refused when announced, before its bytes are read.
  auto huge = scripted_session("* 1 FETCH (UID 7 BODY[] {104857601}\r\n", true);
  // 104,857,601 is 100 MiB plus one. The script stops after the announcement and the session stays
  // open, so code that waited for the bytes would end in the timeout error instead.
  auto refused = run_io<ic::ImapResult<Bytes>>([&]() { return ic::fetch_full_body(*huge, 7, 5s); });
  ASSERT_FALSE(refused);
  // Only the prefix is compared, because the rest is the parser's own wording.
  EXPECT_TRUE(refused.error().message.starts_with("UID FETCH BODY.PEEK[] stream failed: parse: ")) << refused.error().message;
  // An empty script on a session held open never answers, so the 30 ms limit ends the fetch. With
  // false, the same empty script reads as a closed connection.
  auto hung = scripted_session("", true);
  EXPECT_EQ(run_io<ic::ImapResult<Bytes>>([&]() { return ic::fetch_full_body(*hung, 7, 30ms); }).error(),
            ic::ImapError::network("UID FETCH BODY.PEEK[] timed out"));

  // 2 × 1024 × 1024 bytes, the largest display body accepted; 2,097,153 is refused.
  std::string exact(2'097'152, 'x');
  // The result is a plain string, so absent and empty bodies are both errors here, unlike in the
  // partial fetch. Two sections inside one FETCH and the same section in two FETCH answers have
  // different messages, so the rows show which check fired.
  struct Case {
    const char* name;
    std::string server;
    ic::ImapResult<std::string> want;
  } cases[] = {
      {"exactly 2 MiB", "* 1 FETCH (UID 7 BODY[2] {2097152}\r\n" + exact + ")\r\nA1 OK\r\n", exact},
      {"one byte more refused when announced", "* 1 FETCH (UID 7 BODY[2] {2097153}\r\n",
       std::unexpected(ic::ImapError{"IMAP full display body was empty or exceeded its bounded limit", K::IncompleteSnapshot})},
      {"empty", "* 1 FETCH (UID 7 BODY[2] \"\")\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"IMAP full display body was empty or exceeded its bounded limit", K::IncompleteSnapshot})},
      {"omitted", "* 3 EXPUNGE\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH omitted full display body", K::IncompleteSnapshot})},
      {"duplicate", "* 1 FETCH (UID 7 BODY[2] {1}\r\na BODY[2] {1}\r\nb)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH returned duplicate full display sections", K::IncompleteSnapshot})},
      {"twice", "* 1 FETCH (UID 7 BODY[2] {1}\r\na)\r\n* 1 FETCH (UID 7 BODY[2] {1}\r\nb)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH returned full display bytes more than once", K::IncompleteSnapshot})},
      {"other UID", "* 1 FETCH (UID 9 BODY[2] {1}\r\na)\r\nA1 OK\r\n",
       std::unexpected(ic::ImapError{"UID FETCH returned a display body for an unexpected UID", K::TargetChanged})},
      {"rejected", "A1 BAD\r\n", std::unexpected(ic::ImapError::protocol("UID FETCH full display body was rejected"))},
      {"bye", "* BYE\r\n", std::unexpected(ic::ImapError::network("UID FETCH full display body connection closed by server"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is held open, so the oversized row, which has no body bytes and no tagged line,
    // can only finish by being refused at its announcement.
    auto d = scripted_session(c.server, true);
    auto r = run_io<ic::ImapResult<std::string>>(
        [&]() { return ic::fetch_full_display_body_bounded(*d, 7, section("2"), 5s); });
    EXPECT_EQ(r, c.want);
  }
}

TEST(ImapBodyFetch, AttachmentStructure) {
  // Part 1 is plain text and part 2 a PDF that has a NAME parameter but no disposition; the name
  // is enough to make it an attachment.
  const std::string bs =
      R"(BODYSTRUCTURE (("TEXT" "PLAIN" NIL NIL NIL "7BIT" 2 1) ("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 9 NIL NIL NIL NIL) "MIXED"))";
  std::shared_ptr<std::string> written;
  // UID 8 is answered first with an equally valid structure. It is passed over, unlike body bytes
  // for a foreign UID, and the single attachment below shows that the two answers were not merged.
  auto s = scripted_session("* 1 FETCH (UID 8 " + bs + ")\r\n* 2 FETCH (UID 9 " + bs + ")\r\nA1 OK\r\n", false, &written);
  auto r = run_io<ic::ImapResult<ic::AttachmentStructure>>([&]() { return ic::fetch_attachment_bodystructure(*s, 9); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*written, "A1 UID FETCH 9 (UID BODYSTRUCTURE)\r\n");
  // A fatal check, because the next line indexes the first element.
  ASSERT_EQ(r->attachments.size(), 1u);
  EXPECT_EQ(r->attachments[0].section, "2");
  ASSERT_EQ(r->display_parts.size(), 1u);
  EXPECT_EQ(r->display_parts[0].section, "1");

  // Two answers for the wanted UID are refused even though they are identical; neither is
  // preferred.
  auto twice = scripted_session("* 2 FETCH (UID 9 " + bs + ")\r\n* 2 FETCH (UID 9 " + bs + ")\r\nA1 OK\r\n", false);
  EXPECT_EQ(run_io<ic::ImapResult<ic::AttachmentStructure>>([&]() { return ic::fetch_attachment_bodystructure(*twice, 9); }).error(),
            (ic::ImapError{"UID FETCH returned duplicate BODYSTRUCTURE for attachment UID 9", K::IncompleteSnapshot}));
  // A structure for UID 8 alone counts as no answer, so the error names the missing UID 9.
  auto none = scripted_session("* 2 FETCH (UID 8 " + bs + ")\r\nA1 OK\r\n", false);
  EXPECT_EQ(run_io<ic::ImapResult<ic::AttachmentStructure>>([&]() { return ic::fetch_attachment_bodystructure(*none, 9); }).error(),
            (ic::ImapError{"UID FETCH omitted BODYSTRUCTURE for attachment UID 9", K::IncompleteSnapshot}));
}

}  // namespace
