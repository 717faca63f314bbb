// Draft source evidence: the checks of a local draft file, the bounds of the
// size proof (refused before any source is fetched), a server that answers
// more than it was asked, sources of several ranges and candidates, and the
// spool that leaves no file behind.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/imap_client/body_fetch.h"
#include "core/imap_client/draft_source.h"
#include "support/blob_fixture.h"
#include "support/imap_fakes.h"
#include "support/temp_dir.h"

namespace ic = pimo::imap_client;
using pimo::test::run_io;

namespace {

using K = ic::ImapErrorKind;

// The digest covers the tag pimo-draft-raw-v1, one NUL byte and then the source, so a plain
// SHA-256 of the bytes would not match. The NUL is appended as a char because one written inside
// the literal would end the string there.
std::string raw_hash(std::string_view bytes) {
  return pimo::blob_store::sha256_hex(std::string("pimo-draft-raw-v1") + '\0' + std::string(bytes));
}

// An open file holding `bytes`, positioned at its start.
struct DraftFile {
  // The destructor body closes the descriptor before this member is destroyed, so the directory
  // outlives the open file.
  pimo::test::TempDir dir;
  int fd = -1;
  explicit DraftFile(const std::string& bytes) {
    auto path = dir.path() / "draft.eml";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // The write leaves the offset at the end of the file; the rewind after it gives the start
    // position 0 that the tests compare with later.
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
  }
  ~DraftFile() { ::close(fd); }
  // Seeking by 0 from the current offset reports the position without moving it.
  off_t position() const { return ::lseek(fd, 0, SEEK_CUR); }
};

// Covers both forms of the expected id: with angle brackets and in another letter case it still
// matches, and a bare other@host is accepted as an id and then reported as different, not as
// invalid.
TEST(ImapDraftSource, LocalDraftFileHeaders) {
  const std::string good = "Subject: s\r\nMessage-ID: <Evidence@Host>\r\n\r\nbody";
  // A case without an error must be accepted. The oversized case does end in CR LF CR LF, but only
  // after 300,007 bytes, so it has to fail on the bound and not on a missing separator. LF LF does
  // not count as a separator.
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
    std::optional<std::string> error;
  } cases[] = {
      {"matches in another case", good, "<evidence@HOST>", std::nullopt},
      {"LF LF only", "Subject: s\nMessage-ID: <evidence@host>\n\nbody", "evidence@host",
       "Draft source ended before the header/body separator"},
      {"other Message-ID", good, "other@host", "Draft source Message-ID differs from durable evidence"},
      {"no Message-ID", "Subject: s\r\n\r\nbody", "evidence@host", "Draft source has no stable Message-ID"},
      {"unstable expected id", good, "no-at-sign", "invalid stable Draft Message-ID"},
      {"headers past the bound", "X-Pad: " + std::string(300'000, 'p') + "\r\n\r\n", "evidence@host",
       "Draft source headers exceed the bounded limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftFile f(c.file);
    auto r = ic::validate_draft_file_headers(f.fd, c.expected);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ic::ImapError::protocol(*c.error));
    } else {
      EXPECT_TRUE(r) << r.error().message;
      // A successful check hands the descriptor back at its start, so a later reader sees the
      // whole draft. The position after a failure is left open.
      EXPECT_EQ(f.position(), 0);
    }
  }
}

// The file is the same 200,021 bytes in each case and only the expected digest varies.
TEST(ImapDraftSource, LocalDraftFileRawHash) {
  const std::string bytes = "Message-ID: <h@h>\r\n\r\n" + std::string(200'000, 'z');
  // A value without the form of a digest gets its own message. An upper-case digest passes that
  // check of form but counts as different, so the comparison is exact and evidence has to be kept
  // in the letter case that sha256_hex produces.
  struct Case {
    const char* name;
    std::string expected;
    std::optional<std::string> error;
  } cases[] = {
      {"same bytes", raw_hash(bytes), std::nullopt},
      {"upper-case evidence", [&] {
         auto h = raw_hash(bytes);
         // The cast to unsigned char is needed because toupper is undefined for negative char
         // values.
         for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return h;
       }(),
       "Draft source differs from durable raw-hash evidence"},
      {"other bytes", raw_hash(bytes + "!"), "Draft source differs from durable raw-hash evidence"},
      {"not a digest", "abc", "Draft durable raw-hash evidence is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftFile f(bytes);
    auto r = ic::validate_draft_file_raw_hash(f.fd, c.expected);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ic::ImapError::protocol(*c.error));
    } else {
      EXPECT_TRUE(r) << r.error().message;
      EXPECT_EQ(f.position(), 0);
    }
  }
}

// Each script answers the size command only. A fetch that went on to ask for a source would show
// up in the written bytes.
TEST(ImapDraftSource, SizeProofBoundsComeBeforeAnySource) {
  // Builds the UIDs 1 to n; uids(17) is one more than the 16 candidates that the check at the end
  // of the loop lets through to the size query.
  auto uids = [](std::uint32_t n) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
  };
  // 40 MiB is 40 * 1024 * 1024 = 41943040 bytes. One candidate of 41943041 breaks the limit per
  // message; two of 41943040 each keep that limit, but their sum of 83886080 breaks the aggregate
  // one.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> uids;
    std::string sizes;  // the FETCH answers to the size proof
    ic::ImapError error;
  } cases[] = {
      {"seventeen candidates", uids(17), "", {"Draft proof exceeded the bounded candidate limit", K::IncompleteSnapshot}},
      {"size 0", {1}, "* 1 FETCH (UID 1 RFC822.SIZE 0)\r\n",
       {"Draft candidate exceeds the bounded message limit", K::IncompleteSnapshot}},
      {"one byte over 40 MiB", {1}, "* 1 FETCH (UID 1 RFC822.SIZE 41943041)\r\n",
       {"Draft candidate exceeds the bounded message limit", K::IncompleteSnapshot}},
      {"two of 40 MiB", {1, 2}, "* 1 FETCH (UID 1 RFC822.SIZE 41943040)\r\n* 2 FETCH (UID 2 RFC822.SIZE 41943040)\r\n",
       {"Draft proof exceeded the bounded aggregate byte limit", K::IncompleteSnapshot}},
      {"a candidate unanswered", {1, 2}, "* 1 FETCH (UID 1 RFC822.SIZE 10)\r\n",
       {"UID FETCH omitted requested content in Draft size proof; checkpoint withheld", K::IncompleteSnapshot}},
      {"no size", {1}, "* 1 FETCH (UID 1)\r\n", {"Draft size proof omitted RFC822.SIZE", K::IncompleteSnapshot}},
      {"no UID", {1}, "* 1 FETCH (RFC822.SIZE 10)\r\n", {"Draft size proof omitted UID", K::IncompleteSnapshot}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pimo::test::BlobFixture store;
    std::shared_ptr<std::string> written;
    // The tagged OK is added to each script, so a failure comes from the contents of the size
    // answers and not from the command's status.
    auto session = pimo::test::scripted_session(c.sizes + "A1 OK done\r\n", false, &written);
    auto r = run_io<ic::ImapResult<std::vector<ic::ImapDraftRemote>>>(
        [&]() { return ic::fetch_draft_source(*session, c.uids, store.ctx()); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(written->find("BODY.PEEK"), std::string::npos);
    if (c.uids.size() > 16) {
      // The candidate count is checked before the size query as well, so with 17 UIDs not a single
      // byte goes out.
      EXPECT_TRUE(written->empty());
    }
  }
}

TEST(ImapDraftSource, RangesAreBoundedAndTheSpoolLeavesNothing) {
  const std::string source = "Message-ID: <Spool@Host>\r\n\r\nhello";
  // The size and the literal lengths are computed from the source, 33 bytes here, so the framing
  // stays right if the text changes.
  const auto n = std::to_string(source.size());
  // In the second case the server measured 33 bytes but then sends a well-formed literal of 34,
  // which must be refused and not cut to size. In the third the command completes with OK but
  // brings no data, which is a failure too.
  struct Case {
    const char* name;
    std::string range;  // the answer to the first range
    std::optional<ic::ImapError> error;
  } cases[] = {
      {"whole source", "* 1 FETCH (UID 4 BODY[]<0> {" + n + "}\r\n" + source + ")\r\n", std::nullopt},
      {"more than measured", "* 1 FETCH (UID 4 BODY[]<0> {" + std::to_string(source.size() + 1) + "}\r\n" + source + "!)\r\n",
       ic::ImapError{"Draft source exceeded its RFC822.SIZE", K::IncompleteSnapshot}},
      {"no range", "", ic::ImapError{"Draft proof omitted a requested source range", K::IncompleteSnapshot}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pimo::test::BlobFixture store;
    // A1 answers the size query and A2 the one range that a source this small needs.
    auto script = "* 1 FETCH (UID 4 RFC822.SIZE " + n + ")\r\nA1 OK\r\n" + c.range + "A2 OK\r\n";
    auto session = pimo::test::scripted_session(script, false);
    auto r = run_io<ic::ImapResult<std::vector<ic::ImapDraftRemote>>>(
        [&]() { return ic::fetch_draft_source(*session, {4}, store.ctx()); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].uid, 4u);
      EXPECT_EQ((*r)[0].source.bytes(), source);
      EXPECT_EQ((*r)[0].raw_hash, raw_hash(source));
      // The id comes back without its angle brackets and in lower case, while the source bytes and
      // their hash keep the original spelling.
      EXPECT_EQ((*r)[0].message_id, "spool@host");
    }
    // The spool was unlinked when it was made, success or not.
    if (std::filesystem::exists(store.staging()))
      for (const auto& e : std::filesystem::directory_iterator(store.staging())) ADD_FAILURE() << e.path();
  }
}

// Candidates of several ranges: each candidate is finished while the next
// one downloads, yet the commands are the same ranges one after another and
// the list keeps the candidates' order; a later candidate's failure drops
// the sources already made.
TEST(ImapDraftSource, SeveralRangesAndCandidatesKeepTheirOrder) {
  // The 28 header bytes push this source just past one range: 1048604 bytes in all, so the second
  // range brings only the last 28.
  const std::string first = "Message-ID: <First@Host>\r\n\r\n" + std::string(ic::kBodyRangeBytes, 'f');
  const std::string second = "Message-ID: <Second@Host>\r\n\r\nshort";
  // Builds one range answer; the number in angle brackets is the offset of the first byte, and the
  // literal length is taken from the bytes given.
  auto range = [](std::uint32_t uid, std::size_t offset, std::string_view bytes) {
    return "* 1 FETCH (UID " + std::to_string(uid) + " BODY[]<" + std::to_string(offset) + "> {" +
           std::to_string(bytes.size()) + "}\r\n" + std::string(bytes) + ")\r\n";
  };
  // The sizes arrive for UID 4 before UID 9, the reverse of the request, so the order of the
  // result cannot come from the order of the answers.
  const auto sizes = "* 2 FETCH (UID 4 RFC822.SIZE " + std::to_string(second.size()) + ")\r\n* 1 FETCH (UID 9 RFC822.SIZE " +
                     std::to_string(first.size()) + ")\r\nA1 OK\r\n";
  const auto first_ranges = range(9, 0, std::string_view(first).substr(0, ic::kBodyRangeBytes)) + "A2 OK\r\n" +
                            range(9, ic::kBodyRangeBytes, std::string_view(first).substr(ic::kBodyRangeBytes)) +
                            "A3 OK\r\n";
  // In the failing case UID 9 has been downloaded completely before UID 4 gets an empty answer,
  // and the call still returns an error and no partial list.
  struct Case {
    const char* name;
    std::string second_range;  // the answer to the second candidate's range
    std::optional<ic::ImapError> error;
  } cases[] = {
      {"both proven", range(4, 0, second), std::nullopt},
      {"second unanswered", "", ic::ImapError{"Draft proof omitted a requested source range", K::IncompleteSnapshot}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pimo::test::BlobFixture store;
    std::shared_ptr<std::string> written;
    auto session = pimo::test::scripted_session(sizes + first_ranges + c.second_range + "A4 OK\r\n", false, &written);
    auto r = run_io<ic::ImapResult<std::vector<ic::ImapDraftRemote>>>(
        [&]() { return ic::fetch_draft_source(*session, {9, 4}, store.ctx()); });
    // The commands are compared in both cases. Each asks for a full 1048576 bytes, even where only
    // 28 remain, and UID 4 is not requested before the last range of UID 9.
    EXPECT_EQ(*written,
              "A1 UID FETCH 9,4 (UID RFC822.SIZE)\r\n"
              "A2 UID FETCH 9 (BODY.PEEK[]<0.1048576>)\r\n"
              "A3 UID FETCH 9 (BODY.PEEK[]<1048576.1048576>)\r\n"
              "A4 UID FETCH 4 (BODY.PEEK[]<0.1048576>)\r\n");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      ASSERT_EQ(r->size(), 2u);
      EXPECT_EQ((*r)[0].uid, 9u);
      EXPECT_EQ((*r)[0].source.bytes(), first);
      EXPECT_EQ((*r)[0].raw_hash, raw_hash(first));
      EXPECT_EQ((*r)[0].message_id, "first@host");
      EXPECT_EQ((*r)[1].uid, 4u);
      EXPECT_EQ((*r)[1].source.bytes(), second);
      EXPECT_EQ((*r)[1].raw_hash, raw_hash(second));
      EXPECT_EQ((*r)[1].message_id, "second@host");
    }
    // The staging directory may not exist, and a directory_iterator on a missing path would throw.
    if (std::filesystem::exists(store.staging()))
      for (const auto& e : std::filesystem::directory_iterator(store.staging())) ADD_FAILURE() << e.path();
  }
}

// A length equal to the stated size is enough even without headers, as with abc and 3. When the
// length differs, here 18 bytes against 100, a Subject header still makes the source plausible,
// while X-Other alone or an empty source does not.
TEST(ImapDraftSource, PlausibleFullSource) {
  EXPECT_TRUE(ic::full_source_matches_provider_proof("abc", 3));
  EXPECT_TRUE(ic::full_source_matches_provider_proof("Subject: s\r\n\r\nbody", 100));
  EXPECT_FALSE(ic::full_source_matches_provider_proof("", 100));
  EXPECT_FALSE(ic::full_source_matches_provider_proof("X-Other: s\r\n\r\nbody", 100));
}

}  // namespace
