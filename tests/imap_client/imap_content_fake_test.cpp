// The content fetches against a scripted TLS server, for the size rules a
// real server cannot show: limits met exactly and missed by one byte,
// servers that refuse or ignore byte ranges, a whole fetch announced past
// its cap, a writer that stops, display parts at the range boundary, and the
// raw-source and whole-message phases of the display body.
#include <filesystem>

#include "core/blob_store.h"
#include "core/imap_client/content_fetch.h"
#include "core/imap_client/display_body.h"
#include "core/imap_client/attachment_decoding.h"
#include "core/staged_fetch.h"
#include "support/blob_fixture.h"
#include "support/imap_content_fake.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::count_sent;
using pimo::test::FakeContentMessage;
using pimo::test::FakeImapServer;
using pimo::test::file_part;
using pimo::test::mixed;
using pimo::test::run_io;
using pimo::test::text_part;

namespace {

using K = ic::ImapErrorKind;
constexpr std::uint64_t MiB = 1'048'576;

// The texts are fragments, so "BODY.PEEK" stands for a body fetch of any section or range.
struct Expected {
  std::vector<std::string> sent;      // command texts that went out
  std::vector<std::string> not_sent;  // and those that must not
};

class ImapContentFakeTest : public pimo::test::PeersTest {
 protected:
  // The fake server is given the folder of the peers' CA file as its certificate folder.
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  static ic::ImapConnectionRequest connection(const FakeImapServer& server) {
    return {"127.0.0.1", server.port(), false, false, "alice", "pw"};
  }
  // A text in sent may go out more than once, while one in not_sent must not go out at all. Checks
  // that need an exact number call count_sent themselves.
  static void expect_wire(const FakeImapServer& server, const Expected& e) {
    for (const auto& s : e.sent) EXPECT_GT(count_sent(server, s), 0u) << "not sent: " << s;
    for (const auto& s : e.not_sent) EXPECT_EQ(count_sent(server, s), 0u) << "sent: " << s;
  }

  // Keeps the two outcomes of one download apart: fetched is the typed result of the fetch itself
  // and stays empty if it never ran, while blob is what the staging step made of it. Only raw()
  // fills writer_failure.
  struct Staged {
    std::optional<ic::ImapResult<std::uint64_t>> fetched;
    std::expected<pimo::blob_store::StoredBlob, std::string> blob;
    std::optional<std::string> writer_failure;
  };

  // An attachment downloaded into the fixture's blob store.
  Staged attachment(const FakeImapServer& server, std::string section, std::uint32_t validity = 7) {
    // The blob starts as an error, because a default std::expected holds a value and would read as
    // success.
    Staged out{std::nullopt, std::unexpected(std::string()), std::nullopt};
    pimo::runtime::StagedFetch fetch;
    fetch.failure_message = "attachment stream failed";
    // The message is UID 5 under UIDVALIDITY 7, the value the fake server reports unless a case
    // changes it. The sink stays null until the run below has the staging sink to wrap.
    ic::AttachmentFetchRequest request{connection(server), "INBOX", 5, validity, std::move(section), nullptr};
    // The lambda refers to locals of this function. That works because the staging call below
    // finishes the run before the function returns.
    fetch.run = [&](pimo::runtime::StagingSink& sink) -> boost::asio::awaitable<bool> {
      pimo::imap_client::AttachmentDecodingSink decoding(sink);
      // The decoder lives in the coroutine's frame, so this pointer is good only until the run
      // ends.
      request.sink = &decoding;
      // The staging step reports failure as plain text, so the typed error is saved here for the
      // tests to compare.
      out.fetched = co_await ic::fetch_attachment(request);
      co_return out.fetched->has_value();
    };
    out.blob = pimo::runtime::fetch_into_staging_blob(blobs_.ctx(), fetch);
    return out;
  }

  // A raw source downloaded into the fixture's blob store, at most `limit`
  // bytes.
  Staged raw(const FakeImapServer& server, std::uint64_t limit = pimo::runtime::kStagedFetchLimit) {
    Staged out{std::nullopt, std::unexpected(std::string()), std::nullopt};
    pimo::runtime::StagedFetch fetch;
    fetch.failure_message = "raw stream failed";
    // The limit goes to the staging step and not into the request. With a small one the sink
    // refuses bytes in mid-download, while the fetch knows nothing of it in advance.
    fetch.limit = limit;
    ic::RawSourceRequest request{connection(server), "INBOX", 5, 7, nullptr};
    fetch.run = [&](pimo::runtime::StagingSink& sink) -> boost::asio::awaitable<bool> {
      ic::RawSourceWriter writer;
      // Turns the sink's yes or no into the result a writer has to give. The sink's own error text
      // is passed on, with a plain word in its place if it has none.
      writer.write = [&sink](std::string_view bytes) -> std::expected<void, std::string> {
        if (sink.write(bytes)) return {};
        return std::unexpected(sink.error().value_or("stopped"));
      };
      request.writer = &writer;
      out.fetched = co_await ic::fetch_raw_source(request);
      // The writer ends with this coroutine, so its failure text has to be copied out first.
      out.writer_failure = writer.failure;
      co_return out.fetched->has_value();
    };
    out.blob = pimo::runtime::fetch_into_staging_blob(blobs_.ctx(), fetch);
    return out;
  }

  pimo::test::BlobFixture blobs_;
};

// A message of a text part and one 7bit attachment of `size` declared bytes
// (its bytes given only where the case needs them).
FakeContentMessage with_attachment(std::uint64_t size, std::string bytes = {}, std::string encoding = "7BIT") {
  FakeContentMessage m;
  m.body_structure = mixed({text_part(4), file_part("APPLICATION", "PDF", "a.pdf", size, encoding)});
  // The text part is section 1, so the file is section 2. The declared size and the bytes are
  // independent: a case can declare 100 MiB and supply nothing.
  m.sections["2"] = std::move(bytes);
  return m;
}

TEST_F(ImapContentFakeTest, AttachmentSizeRulesAndRangeFallback) {
  const std::string five(5 * MiB, 'A');
  const std::string three(3 * MiB, 'B');
  auto refusing = [](FakeContentMessage m) {
    m.refuse_ranges = true;
    return m;
  };
  auto second_refused = with_attachment(three.size(), three);
  // The first range is served and the one at offset 1,048,576 is refused.
  second_refused.refuse_range_at = MiB;
  auto ignoring = with_attachment(three.size(), three);
  // The answer to a range is then 2,000,000 bytes, although only 1,048,576 were asked for.
  ignoring.range_answer = 2'000'000;
  // The bracket and parenthesis at the end keep this from matching a range, where "<" follows the
  // bracket.
  const std::string whole = "UID FETCH 5 (BODY.PEEK[2])";
  const std::string first = "UID FETCH 5 (BODY.PEEK[2]<0.1048576>)";
  struct Case {
    const char* name;
    FakeContentMessage message;
    // No error means that the case must succeed, and only then is encoded looked at.
    std::optional<ic::ImapError> error;
    std::uint64_t encoded;
    // A refused range proves that a declared size passed the limit without 100 MiB being moved:
    // the limit check would have failed before any range. A whole fetch may replace only the first
    // range, and only for a small section: 5 MiB qualifies and 30 MiB does not. The last case
    // declares 5 MiB but announces one byte over 20 MiB, so the declared size alone does not bound
    // the whole fetch.
    Expected wire;
  } cases[] = {
      {"exactly the 7bit limit passes to the first range", refusing(with_attachment(100 * MiB)),
       ic::ImapError::protocol("UID FETCH partial body was rejected"), 0, {{first}, {whole}}},
      {"one byte more fails before any range", with_attachment(100 * MiB + 1),
       ic::ImapError::protocol("attachment exceeds 100 MiB encoded transfer limit"), 0, {{}, {"BODY.PEEK"}}},
      {"base64 has twice the room", with_attachment(200 * MiB + 1, {}, "BASE64"),
       ic::ImapError::protocol("attachment exceeds 200 MiB encoded transfer limit"), 0, {{}, {"BODY.PEEK"}}},
      {"a refused range of 5 MiB is fetched whole once", refusing(with_attachment(five.size(), five)), std::nullopt,
       five.size(), {{first, whole}, {"<1048576.1048576>"}}},
      {"a refused range of 30 MiB is the error", refusing(with_attachment(30 * MiB)),
       ic::ImapError::protocol("UID FETCH partial body was rejected"), 0, {{first}, {whole}}},
      {"a refused second range is never retried whole", second_refused,
       ic::ImapError::protocol("UID FETCH partial body was rejected"), 0,
       {{first, "UID FETCH 5 (BODY.PEEK[2]<1048576.1048576>)"}, {whole}}},
      {"a range past 1 MiB is refused when announced", ignoring,
       ic::ImapError::protocol("IMAP server ignored bounded partial attachment request"), 0, {{first}, {whole}}},
      {"a whole section announced past 20 MiB", refusing(with_attachment(5 * MiB, std::string(20 * MiB + 1, 'C'))),
       ic::ImapError{"IMAP full attachment body was empty or exceeded its bounded limit", K::TargetChanged}, 0,
       {{whole}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server, so its commands are counted from zero.
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_content_script(c.message));
    auto r = attachment(server, "2");
    // Two layers are unwrapped in turn: the optional says whether the fetch ran, the expected
    // inside says whether it succeeded.
    ASSERT_TRUE(r.fetched);
    if (c.error) {
      ASSERT_FALSE(*r.fetched);
      EXPECT_EQ(r.fetched->error(), *c.error);
      EXPECT_FALSE(r.blob);
    } else {
      ASSERT_TRUE(*r.fetched) << r.fetched->error().message;
      EXPECT_EQ(**r.fetched, c.encoded);
      ASSERT_TRUE(r.blob) << r.blob.error();
      // The attachment is 7bit here, so the stored size equals the encoded one. With base64 the
      // two would differ.
      EXPECT_EQ(r.blob->size_bytes, c.encoded);
    }
    expect_wire(server, c.wire);
    // The staging folder must be empty after a success as well as after a failure.
    EXPECT_EQ(pimo::test::BlobFixture::entry_count(blobs_.staging()), 0u);
  }
}

TEST_F(ImapContentFakeTest, AttachmentIsDecodedAndGuardedByItsAddress) {
  // "aGVsbG8gd29ybGQ=" is "hello world".
  FakeContentMessage m = with_attachment(16, "aGVsbG8gd29ybGQ=", "BASE64");
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_content_script(m));
  auto r = attachment(server, "2");
  ASSERT_TRUE(r.fetched && *r.fetched) << r.fetched->error().message;
  // The result counts the 16 encoded characters, while the blob hashed below holds the 11 decoded
  // bytes.
  EXPECT_EQ(**r.fetched, 16u);
  ASSERT_TRUE(r.blob) << r.blob.error();
  EXPECT_EQ(r.blob->sha256, pimo::blob_store::sha256_hex("hello world"));

  // The same server takes this call and the next, so the counts at the end of the test cover all
  // three downloads.
  auto stale = attachment(server, "2", 6);
  EXPECT_EQ(stale.fetched->error(), (ic::ImapError{"UIDVALIDITY mismatch: server 7, cached row 6", K::TargetChanged}));
  auto gone = attachment(server, "9");
  EXPECT_EQ(gone.fetched->error(),
            (ic::ImapError{"attachment section 9 is no longer present for UID 5", K::TargetChanged}));
  // The temporary server lives until the end of this full expression, and so through the whole
  // download. The declared 4 bytes match the data, which leaves the characters outside the base64
  // alphabet as the cause of the error.
  auto broken = attachment(FakeImapServer(FakeImapServer::Mode::Tls, cert_dir(),
                                          pimo::test::fake_content_script(with_attachment(4, "a*b!", "BASE64"))),
                           "2");
  EXPECT_EQ(broken.fetched->error(), ic::ImapError::protocol("IMAP attachment stream could not be decoded"));
  // The UIDVALIDITY check sends LOGOUT and no FETCH.
  EXPECT_EQ(count_sent(server, "BODY.PEEK"), 1u);
  EXPECT_EQ(count_sent(server, "LOGOUT"), 2u);  // the success and the mismatch; the missing section drops
}

TEST_F(ImapContentFakeTest, RawSourceSizeRulesFallbackAndWriter) {
  // The 35 header bytes and 2 MiB of text together need three ranges.
  const std::string source = "From: a@example.com\r\nSubject: s\r\n\r\n" + std::string(2 * MiB, 'x');
  // The declared size and the text served whole are set separately. The 10 MiB case therefore
  // needs only the short default text, and it expects the declared size as its result.
  auto sized = [](std::uint64_t size, bool refuse, std::string whole = "From: a@example.com\r\n\r\nshort") {
    FakeContentMessage m;
    m.sections[""] = std::move(whole);
    m.rfc822_size = size;
    m.refuse_ranges = refuse;
    return m;
  };
  FakeContentMessage ignoring;
  ignoring.sections[""] = source;
  ignoring.range_answer = 2'000'000;
  const std::string first = "UID FETCH 5 (BODY.PEEK[]<0.1048576>)";
  const std::string whole = "UID FETCH 5 (BODY.PEEK[])";
  struct Case {
    const char* name;
    FakeContentMessage message;
    std::optional<ic::ImapError> error;
    std::uint64_t bytes;
    // The limits differ by path: up to 100 MiB may be fetched in ranges, but a refused first range
    // is replaced by a whole fetch only for a small source, 10 MiB here and not 20 MiB. That whole
    // answer is checked as well. With 1000 bytes declared, 16 MiB plus 23 bytes is too long, and a
    // text without a header is not accepted as a message.
    Expected wire;
  } cases[] = {
      {"exactly 100 MiB is fetched", sized(100 * MiB, true), ic::ImapError::protocol("UID FETCH partial body was rejected"),
       0, {{first}, {whole}}},
      {"one byte more is refused before any range", sized(100 * MiB + 1, true),
       ic::ImapError::protocol("raw message exceeds 100 MiB"), 0, {{"RFC822.SIZE"}, {"BODY.PEEK"}}},
      {"a refused 10 MiB source is fetched whole and proven by its header", sized(10 * MiB, true), std::nullopt,
       10 * MiB, {{first, whole}, {}}},
      {"no whole fetch above 16 MiB", sized(20 * MiB, true), ic::ImapError::protocol("UID FETCH partial body was rejected"),
       0, {{first}, {whole}}},
      {"a whole message announced past 16 MiB", sized(1000, true, "From: a@example.com\r\n\r\n" + std::string(16 * MiB, 'y')),
       ic::ImapError{"IMAP full raw source did not match RFC822.SIZE", K::TargetChanged}, 0, {{whole}, {}}},
      {"a whole message that is no message", sized(1000, true, "no header here"),
       ic::ImapError{"IMAP full raw source did not match RFC822.SIZE", K::TargetChanged}, 0, {{whole}, {}}},
      {"a range past 1 MiB is refused when announced", ignoring,
       ic::ImapError::protocol("IMAP server ignored bounded partial raw-source request"), 0, {{first}, {whole}}},
      {"an empty RFC822.SIZE", sized(0, false), ic::ImapError{"IMAP raw source has an empty RFC822.SIZE", K::IncompleteSnapshot},
       0, {{}, {"BODY.PEEK"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_content_script(c.message));
    auto r = raw(server);
    ASSERT_TRUE(r.fetched);
    // Unlike the attachment cases, these compare only the fetch's result and its commands, not the
    // blob.
    if (c.error) {
      ASSERT_FALSE(*r.fetched);
      EXPECT_EQ(r.fetched->error(), *c.error);
    } else {
      ASSERT_TRUE(*r.fetched) << r.fetched->error().message;
      EXPECT_EQ(**r.fetched, c.bytes);
    }
    expect_wire(server, c.wire);
  }

  // A writer that refuses the second piece: the fetch stops, the writer's
  // text is kept, nothing stays in the staging folder.
  FakeContentMessage two;
  two.sections[""] = source;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_content_script(two));
  // The first piece of 1,048,576 bytes fits under this limit and the second passes it. The refusal
  // thus comes from the sink after one good write.
  auto stopped = raw(server, MiB + 10);
  // The fetch reports only that the writer stopped; the reason is kept in writer_failure.
  EXPECT_EQ(stopped.fetched->error(), ic::ImapError::protocol("raw source blob writer stopped"));
  ASSERT_TRUE(stopped.writer_failure);
  EXPECT_TRUE(stopped.writer_failure->starts_with("write raw source blob: ")) << *stopped.writer_failure;
  EXPECT_FALSE(stopped.blob);
  EXPECT_EQ(pimo::test::BlobFixture::entry_count(blobs_.staging()), 0u);
  // The second range had to be asked for before its bytes could be refused, and the third must no
  // longer be requested.
  EXPECT_EQ(count_sent(server, "BODY.PEEK[]<1048576.1048576>"), 1u);
  EXPECT_EQ(count_sent(server, "BODY.PEEK[]<2097152.1048576>"), 0u);
}

TEST_F(ImapContentFakeTest, DisplayPartsRangesLimitsAndFallbacks) {
  // Each pair is a declared size and the text really served, so a case can make the two disagree.
  // Parts are numbered from 1 as IMAP sections.
  auto message = [](std::vector<std::pair<std::uint64_t, std::string>> parts) {
    FakeContentMessage m;
    std::vector<std::string> nodes;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      nodes.push_back(text_part(parts[i].first));
      m.sections[std::to_string(i + 1)] = parts[i].second;
    }
    // A single part is not wrapped in a multipart. IMAP still addresses the text of such a message
    // as section 1, so the numbering above holds for both forms.
    m.body_structure = nodes.size() == 1 ? nodes.front() : mixed(nodes);
    m.sections[""] = "From: a@example.com\r\n\r\nbody";
    return m;
  };
  const std::string mib(MiB, 'm');
  auto many = message(std::vector<std::pair<std::uint64_t, std::string>>(33, {1, "x"}));
  // The limit applies to the sum of the parts, 32 MiB here. The texts can stay empty because each
  // range is refused before any data is sent.
  auto sixteen = message({{16 * MiB, ""}, {16 * MiB, ""}});
  sixteen.refuse_ranges = true;
  // One byte more in the second part takes the sum to 32 MiB and 1 byte.
  auto over = message({{16 * MiB, ""}, {16 * MiB + 1, ""}});
  // The text is 5 bytes shorter than declared. At 3 MiB the part is too large to be fetched again
  // whole, so the mismatch itself becomes the error.
  auto large_mismatch = message({{3 * MiB, std::string(3 * MiB - 5, 'z')}});
  struct Case {
    const char* name;
    FakeContentMessage message;
    std::optional<ic::ImapError> error;
    std::vector<std::size_t> lengths;
    // An answer shorter than the range ends a part, so 10 bytes take one request. Exactly 1 MiB
    // fills its range and does not show the end, hence a second range that comes back empty. A
    // part of 1200 bytes declared as 1000 is fetched once more as a whole, and that length counts.
    Expected wire;
  } cases[] = {
      {"a short part takes one range", message({{10, "0123456789"}}), std::nullopt, {10},
       {{"UID FETCH 5 (BODY.PEEK[1]<0.1048576>)"}, {"<10.1048576>"}}},
      {"a part of exactly 1 MiB takes a second, empty range", message({{MiB, mib}}), std::nullopt, {MiB},
       {{"UID FETCH 5 (BODY.PEEK[1]<1048576.1048576>)"}, {"UID FETCH 5 (BODY.PEEK[1])"}}},
      {"a part longer than declared is fetched whole", message({{1000, std::string(1200, 'l')}}), std::nullopt, {1200},
       {{"UID FETCH 5 (BODY.PEEK[1])"}, {}}},
      {"a mismatch above 2 MiB is the error", large_mismatch,
       ic::ImapError{"IMAP display BODYSTRUCTURE size mismatch exceeds fallback limit", K::IncompleteSnapshot}, {},
       {{}, {"UID FETCH 5 (BODY.PEEK[1])"}}},
      {"33 text parts are refused before any range", many,
       ic::ImapError::protocol("IMAP message has too many displayable parts"), {}, {{}, {"BODY.PEEK"}}},
      {"exactly 32 MiB declared passes to the ranges", sixteen,
       ic::ImapError::protocol("UID FETCH partial body was rejected"), {}, {{"BODY.PEEK[1]<0.1048576>"}, {"BODY.PEEK[1])"}}},
      {"one byte more is refused before any range", over,
       ic::ImapError::protocol("display body exceeds 32 MiB encoded transfer limit"), {}, {{}, {"BODY.PEEK"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_content_script(c.message));
    auto request = connection(server);
    // The UIDVALIDITY comes before the UID here, the reverse of the attachment and raw requests.
    // The two are plain numbers, so a swap would compile.
    auto r = run_io<ic::ImapResult<ic::FetchedImapBody>>([&]() { return ic::fetch_display_body(request, "INBOX", 7, 5); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      const auto* d = std::get_if<ic::FetchedImapBody::DisplayParts>(&r->content);
      // The pointer is null if the body came back as a raw source instead of parts.
      ASSERT_TRUE(d);
      std::vector<std::size_t> lengths;
      for (const auto& p : d->parts) lengths.push_back(p.bytes.size());
      EXPECT_EQ(lengths, c.lengths);
      // These cases set no RFC822.SIZE, and the fake server then reports the length of the whole
      // message text.
      EXPECT_EQ(d->rfc822_size, c.message.sections.at("").size());
    }
    expect_wire(server, c.wire);
  }
}

TEST_F(ImapContentFakeTest, DisplayBodyFallsBackToTheRawSourceAndTheWholeMessage) {
  const std::string source = "From: a@example.com\r\nSubject: s\r\n\r\nattached only";
  FakeContentMessage attachments_only;
  // There is no text part, so nothing can be displayed and the raw source is needed.
  attachments_only.body_structure =
      mixed({file_part("APPLICATION", "PDF", "a.pdf", 10), file_part("IMAGE", "PNG", "b.png", 10)});
  attachments_only.sections[""] = source;
  // Ranges deliver more than RFC822.SIZE declares: the whole message wins.
  FakeContentMessage longer = attachments_only;
  // The ranges still bring the full text, 5 bytes more than this.
  longer.rfc822_size = source.size() - 5;
  FakeContentMessage stale = attachments_only;
  // The request below carries 7, so the check made on selecting the mailbox fails.
  stale.uid_validity = 8;
  struct Case {
    const char* name;
    FakeContentMessage message;
    std::optional<ic::ImapError> error;
    // Each phase selects the mailbox again, so this number tells how far the fetch went: 1 for the
    // display parts, 2 when the raw source follows, 3 when the whole message is needed too.
    std::size_t selects;
  } cases[] = {
      {"attachments only give the raw source", attachments_only, std::nullopt, 2},
      {"a source longer than declared is fetched whole", longer, std::nullopt, 3},
      {"a renumbered mailbox fails before any FETCH", stale,
       ic::ImapError{"UIDVALIDITY mismatch: server 8, cached row 7", K::TargetChanged}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_content_script(c.message));
    auto request = connection(server);
    auto r = run_io<ic::ImapResult<ic::FetchedImapBody>>([&]() { return ic::fetch_display_body(request, "INBOX", 7, 5); });
    EXPECT_EQ(count_sent(server, "SELECT "), c.selects);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(count_sent(server, "UID FETCH"), 0u);
      // The session is closed in an orderly way even though the address was refused.
      EXPECT_EQ(count_sent(server, "LOGOUT"), 1u);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    const auto* raw = std::get_if<ic::FetchedImapBody::RawSource>(&r->content);
    ASSERT_TRUE(raw);
    // The text must be complete in both successful cases, not cut at the smaller declared size.
    EXPECT_EQ(raw->bytes, source);
  }
}

}  // namespace
