// The response parser: one table of wire bytes to records or failures, and
// the incremental framing over pieces of any size.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/imap_client/parser.h"
#include "test_paths.h"

namespace ic = pimo::imap_client;
using ic::Response;

namespace {

struct Case {
  const char* name;
  std::string wire;
  std::function<void(const Response&)> check;  // none: a parse failure is expected
  std::string failure = {};                   // prefix of the failure detail
};

template <class T>
const T& as(const Response& r) {
  EXPECT_TRUE(std::holds_alternative<T>(r)) << "got " << ic::response_name(r);
  return std::get<T>(r);
}

std::vector<Case> cases() {
  using namespace ic;
  return {
      {"tagged OK with code", "A1 OK [READ-WRITE] SELECT completed\r\n",
       [](const Response& r) {
         auto& s = as<StatusResponse>(r);
         EXPECT_EQ(s.tag, "A1");
         EXPECT_EQ(s.status, Status::Ok);
         EXPECT_EQ(s.code->name, "READ-WRITE");
         EXPECT_EQ(s.text, "SELECT completed");
       }},
      {"tagged NO without text", "A2 NO\r\n",
       [](const Response& r) {
         EXPECT_EQ(as<StatusResponse>(r).status, Status::No);
         EXPECT_EQ(as<StatusResponse>(r).text, "");
       }},
      {"untagged BYE", "* BYE shutting down\r\n",
       [](const Response& r) {
         EXPECT_FALSE(as<StatusResponse>(r).tag);
         EXPECT_EQ(as<StatusResponse>(r).status, Status::Bye);
       }},
      {"PREAUTH greeting", "* PREAUTH ready\r\n",
       [](const Response& r) { EXPECT_EQ(as<StatusResponse>(r).status, Status::Preauth); }},
      {"UIDVALIDITY code", "* OK [UIDVALIDITY 4294967295] ok\r\n",
       [](const Response& r) { EXPECT_EQ(as<StatusResponse>(r).code->number, 4294967295u); }},
      {"UIDVALIDITY past 32 bits", "* OK [UIDVALIDITY 4294967296] ok\r\n", {}, "encountered unexpected parsed response: "},
      {"UIDVALIDITY past 64 bits", "* OK [UIDVALIDITY 18446744073709551616] ok\r\n", {},
       "encountered unexpected parsed response: UIDVALIDITY out of range"},
      // 0 is no UIDVALIDITY: a store would read it as none known.
      {"UIDVALIDITY zero", "* OK [UIDVALIDITY 0] ok\r\n", {},
       "encountered unexpected parsed response: UIDVALIDITY is zero"},
      {"STATUS UIDVALIDITY zero", "* STATUS \"INBOX\" (MESSAGES 1 UIDVALIDITY 0)\r\n", {},
       "encountered unexpected parsed response: STATUS UIDVALIDITY is zero"},
      {"HIGHESTMODSEQ at 63 bits", "* OK [HIGHESTMODSEQ 9223372036854775807] ok\r\n",
       [](const Response& r) { EXPECT_EQ(as<StatusResponse>(r).code->number, 9223372036854775807ull); }},
      {"HIGHESTMODSEQ past 63 bits", "* OK [HIGHESTMODSEQ 9223372036854775808] ok\r\n", {}, "encountered"},
      {"NOMODSEQ and CLOSED", "* OK [NOMODSEQ] none\r\n",
       [](const Response& r) { EXPECT_EQ(as<StatusResponse>(r).code->name, "NOMODSEQ"); }},
      {"PERMANENTFLAGS", "* OK [PERMANENTFLAGS (\\Seen \\Deleted \\*)] Limited\r\n",
       [](const Response& r) {
         EXPECT_EQ(as<StatusResponse>(r).code->list, (std::vector<std::string>{"\\Seen", "\\Deleted", "\\*"}));
       }},
      {"APPENDUID", "A3 OK [APPENDUID 38505 3955] APPEND completed\r\n",
       [](const Response& r) {
         auto& c = *as<StatusResponse>(r).code;
         EXPECT_EQ(c.number, 38505u);
         EXPECT_EQ(c.uid_set, "3955");
       }},
      {"COPYUID", "A4 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n",
       [](const Response& r) {
         auto& c = *as<StatusResponse>(r).code;
         EXPECT_EQ(c.uid_set, "304,319:320");
         EXPECT_EQ(c.uid_set2, "3956:3958");
       }},
      {"CAPABILITY code", "* OK [CAPABILITY IMAP4rev1 IDLE] Ready\r\n",
       [](const Response& r) { EXPECT_EQ(as<StatusResponse>(r).code->list, (std::vector<std::string>{"IMAP4rev1", "IDLE"})); }},
      {"other code keeps its text", "* NO [ALERT] Over quota\r\n",
       [](const Response& r) {
         EXPECT_EQ(as<StatusResponse>(r).code->name, "ALERT");
         EXPECT_EQ(as<StatusResponse>(r).text, "Over quota");
       }},
      {"continuation", "+ go ahead\r\n", [](const Response& r) { EXPECT_EQ(as<Continuation>(r).text, "go ahead"); }},
      {"bare continuation", "+\r\n", [](const Response& r) { EXPECT_EQ(as<Continuation>(r).text, ""); }},
      {"CAPABILITY", "* CAPABILITY IMAP4rev1 UIDPLUS MOVE\r\n",
       [](const Response& r) { EXPECT_EQ(as<CapabilityData>(r).capabilities.size(), 3u); }},
      {"ENABLED", "* ENABLED qresync\r\n",
       [](const Response& r) { EXPECT_EQ(as<EnabledData>(r).capabilities, (std::vector<std::string>{"qresync"})); }},
      {"EXISTS", "* 23 EXISTS\r\n", [](const Response& r) { EXPECT_EQ(as<ExistsData>(r).count, 23u); }},
      {"EXPUNGE", "* 3 EXPUNGE\r\n", [](const Response& r) { EXPECT_EQ(as<ExpungeData>(r).seq, 3u); }},
      {"EXISTS past 32 bits", "* 4294967296 EXISTS\r\n", {}, "encountered"},
      {"VANISHED", "* VANISHED 41,43:116,118\r\n",
       [](const Response& r) {
         auto& v = as<VanishedData>(r);
         EXPECT_FALSE(v.earlier);
         EXPECT_EQ(v.ranges, (std::vector<UidRange>{{41, 41}, {43, 116}, {118, 118}}));
       }},
      {"VANISHED EARLIER", "* VANISHED (EARLIER) 300:310\r\n",
       [](const Response& r) {
         EXPECT_TRUE(as<VanishedData>(r).earlier);
         EXPECT_EQ(as<VanishedData>(r).ranges, (std::vector<UidRange>{{300, 310}}));
       }},
      {"FETCH metadata",
       "* 12 FETCH (UID 4827313 FLAGS (\\Seen $Forwarded) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
       "RFC822.SIZE 4286 MODSEQ (12121231000))\r\n",
       [](const Response& r) {
         auto& f = as<FetchData>(r);
         EXPECT_EQ(f.seq, 12u);
         EXPECT_EQ(f.uid, 4827313u);
         EXPECT_EQ(*f.flags, (std::vector<std::string>{"\\Seen", "$Forwarded"}));
         EXPECT_EQ(f.internal_date, "17-Jul-1996 02:44:25 -0700");
         EXPECT_EQ(f.rfc822_size, 4286u);
         EXPECT_EQ(f.modseq, 12121231000ull);
       }},
      {"FETCH body section literal with origin", "* 1 FETCH (UID 7 BODY[1.2]<1024> {5}\r\nab\r\nc)\r\n",
       [](const Response& r) {
         auto& f = as<FetchData>(r);
         ASSERT_EQ(f.bodies.size(), 1u);
         EXPECT_EQ(f.bodies[0].section, "1.2");
         EXPECT_EQ(f.bodies[0].origin, 1024u);
         EXPECT_EQ(f.bodies[0].data, "ab\r\nc");
       }},
      {"FETCH body NIL and header fields", "* 2 FETCH (BODY[HEADER.FIELDS (FROM TO)] NIL UID 9)\r\n",
       [](const Response& r) {
         auto& f = as<FetchData>(r);
         EXPECT_EQ(f.bodies[0].section, "HEADER.FIELDS (FROM TO)");
         EXPECT_FALSE(f.bodies[0].data);
         EXPECT_EQ(f.uid, 9u);
       }},
      {"FETCH RFC822.HEADER", "* 3 FETCH (RFC822.HEADER {4}\r\nA: b)\r\n",
       [](const Response& r) { EXPECT_EQ(*as<FetchData>(r).rfc822_header, "A: b"); }},
      {"FETCH ENVELOPE",
       "* 4 FETCH (ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700\" \"Hi \\\"there\\\"\" "
       "((\"Terry\" NIL \"gray\" \"example.com\")) NIL NIL ((NIL NIL \"imap\" \"example.com\")(\"B\" NIL \"b\" \"x.org\")) "
       "NIL NIL \"<a@b>\" \"<id@host>\"))\r\n",
       [](const Response& r) {
         auto& e = *as<FetchData>(r).envelope;
         EXPECT_EQ(e.subject, "Hi \"there\"");
         ASSERT_EQ(e.from.size(), 1u);
         EXPECT_EQ(e.from[0].mailbox, "gray");
         EXPECT_TRUE(e.sender.empty());
         EXPECT_EQ(e.to.size(), 2u);
         EXPECT_EQ(e.in_reply_to, "<a@b>");
         EXPECT_EQ(e.message_id, "<id@host>");
       }},
      {"BODYSTRUCTURE of the four node kinds with extension data",
       "* 5 FETCH (UID 3 BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL NIL)"
       "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 4096 NIL (\"attachment\" (\"FILENAME\" \"a.pdf\")) NIL NIL)"
       "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 300 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
       "(\"TEXT\" \"HTML\" NIL NIL NIL \"QUOTED-PRINTABLE\" 100 4) 10)"
       " \"MIXED\" (\"BOUNDARY\" \"xyz\") NIL (\"en\" \"de\") \"loc\" 42))\r\n",
       [](const Response& r) {
         auto& b = *as<FetchData>(r).body_structure;
         using K = BodyStructure::Kind;
         EXPECT_EQ(b.kind, K::Multipart);
         EXPECT_EQ(b.subtype, "MIXED");
         EXPECT_EQ(b.parameters[0].value, "xyz");
         EXPECT_EQ(b.extension.language, (std::vector<std::string>{"en", "de"}));
         EXPECT_EQ(b.extension.location, "loc");
         ASSERT_EQ(b.children.size(), 3u);
         EXPECT_EQ(b.children[0].kind, K::Text);
         EXPECT_EQ(b.children[0].lines, 1u);
         EXPECT_EQ(b.children[1].kind, K::Basic);
         EXPECT_EQ(b.children[1].fields.octets, 4096u);
         EXPECT_EQ(b.children[1].extension.disposition->parameters[0].value, "a.pdf");
         EXPECT_EQ(b.children[2].kind, K::Message);
         EXPECT_EQ(b.children[2].envelope->subject, "inner");
         EXPECT_EQ(b.children[2].children.at(0).subtype, "HTML");
       }},
      {"BODYSTRUCTURE nested past the depth bound", "* 1 FETCH (BODYSTRUCTURE " + std::string(70, '(') + ")\r\n", {},
       "encountered"},
      {"unknown FETCH item is skipped", "* 6 FETCH (X-GM-LABELS (\\Inbox \"a b\") UID 5)\r\n",
       [](const Response& r) { EXPECT_EQ(as<FetchData>(r).uid, 5u); }},
      {"FETCH UID past 32 bits", "* 6 FETCH (UID 4294967296)\r\n", {}, "encountered"},
      {"quoted string cut by the line end", "* 6 FETCH (INTERNALDATE \"17-Jul-1996\r\n", {},
       "encountered unexpected parsed response: malformed INTERNALDATE"},
      {"quoted string ending in an escaped quote", "* 6 FETCH (INTERNALDATE \"17-Jul\\\")\r\n", {},
       "encountered unexpected parsed response: malformed INTERNALDATE"},
      {"quoted escapes next to the closing quote", "* 6 FETCH (INTERNALDATE \"a\\\\\\\"\")\r\n",
       [](const Response& r) { EXPECT_EQ(*as<FetchData>(r).internal_date, "a\\\""); }},
      {"LIST atom", "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n",
       [](const Response& r) {
         auto& l = as<ListData>(r);
         EXPECT_EQ(l.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
         EXPECT_EQ(l.delimiter, '/');
         EXPECT_EQ(l.name, "Sent");
       }},
      {"LIST quoted with NIL delimiter", "* LIST () NIL \"My \\\"Box\\\"\"\r\n",
       [](const Response& r) {
         EXPECT_FALSE(as<ListData>(r).delimiter);
         EXPECT_EQ(as<ListData>(r).name, "My \"Box\"");
       }},
      {"LIST literal name", "* LIST (\\Noselect) \".\" {7}\r\nA\"b\\c d\r\n",
       [](const Response& r) { EXPECT_EQ(as<ListData>(r).name, "A\"b\\c d"); }},
      {"STATUS", "* STATUS \"INBOX\" (MESSAGES 231 UIDNEXT 44292 UIDVALIDITY 7 UNSEEN 3)\r\n",
       [](const Response& r) {
         auto& s = as<StatusData>(r);
         EXPECT_EQ(s.mailbox, "INBOX");
         EXPECT_EQ(s.messages, 231u);
         EXPECT_EQ(s.uid_next, 44292u);
         EXPECT_EQ(s.uid_validity, 7u);
         EXPECT_EQ(s.unseen, 3u);
       }},
      {"STATUS with an absent item", "* STATUS Sent (MESSAGES 2)\r\n",
       [](const Response& r) { EXPECT_FALSE(as<StatusData>(r).unseen); }},
      {"SEARCH with MODSEQ", "* SEARCH 2 84 882 (MODSEQ 917162500)\r\n",
       [](const Response& r) {
         EXPECT_EQ(as<SearchData>(r).numbers, (std::vector<std::uint32_t>{2, 84, 882}));
         EXPECT_EQ(as<SearchData>(r).modseq, 917162500u);
       }},
      {"empty SEARCH", "* SEARCH\r\n", [](const Response& r) { EXPECT_TRUE(as<SearchData>(r).numbers.empty()); }},
      {"ID", "* ID (\"name\" \"Dovecot\" \"os\" NIL)\r\n",
       [](const Response& r) {
         auto& f = *as<IdData>(r).fields;
         EXPECT_EQ(f[0].second, "Dovecot");
         EXPECT_FALSE(f[1].second);
       }},
      {"ID NIL", "* ID NIL\r\n", [](const Response& r) { EXPECT_FALSE(as<IdData>(r).fields); }},
      {"unknown untagged data is kept", "* XFOO bar baz\r\n",
       [](const Response& r) { EXPECT_EQ(as<OtherData>(r).raw, "bar baz"); }},
      {"tagged status word unknown", "A1 MAYBE done\r\n", {}, "unable to parse status response"},
      {"literal above the cap", "* CAPABILITY {99999999999}\r\n", {}, "encountered unexpected parsed response: literal of 99999999999"},
      {"literal past 64 bits", "* 1 FETCH (RFC822 {999999999999999999999}\r\n", {}, "encountered unexpected parsed response: literal of"},
  };
}

ic::ParseLimits limits() { return {64 * 1024, 1024 * 1024}; }

TEST(ImapParser, Table) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = ic::parse_next(c.wire, limits());
    if (!c.check) {
      ASSERT_FALSE(parsed) << "expected a failure";
      EXPECT_EQ(parsed.error().kind, ic::ClientFailure::Kind::Parse);
      EXPECT_TRUE(parsed.error().detail.starts_with(c.failure)) << parsed.error().detail;
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().detail;
    ASSERT_TRUE(parsed->has_value()) << "incomplete";
    EXPECT_EQ((*parsed)->consumed, c.wire.size());
    c.check((*parsed)->response);
  }
}

// Every table case framed from pieces of 1, 2, 7 and 64 bytes gives the
// same record as the whole.
TEST(ImapParser, FramingInPiecesMatchesTheWhole) {
  for (const auto& c : cases()) {
    if (!c.check) continue;
    SCOPED_TRACE(c.name);
    auto whole = ic::parse_response(c.wire, limits());
    ASSERT_TRUE(whole);
    for (std::size_t piece : {1u, 2u, 7u, 64u}) {
      ic::FrameScan scan;
      std::string buffer;
      std::optional<std::size_t> length;
      for (std::size_t i = 0; i < c.wire.size() && !length; i += piece) {
        buffer += c.wire.substr(i, piece);
        auto f = ic::frame_response(buffer, scan, limits());
        ASSERT_NE(f.kind, ic::FrameResult::Kind::Failed) << f.failure;
        if (f.kind == ic::FrameResult::Kind::Complete) length = f.length;
      }
      ASSERT_EQ(length, c.wire.size()) << "piece " << piece;
    }
  }
}

TEST(ImapParser, TwoResponsesInOneBufferAreFramedOneByOne) {
  std::string wire = "* 1 FETCH (BODY[] {3}\r\nxyz)\r\nA1 OK done\r\n";
  auto first = ic::parse_next(wire);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(std::holds_alternative<ic::FetchData>((*first)->response));
  auto second = ic::parse_next(std::string_view(wire).substr((*first)->consumed));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(std::get<ic::StatusResponse>((*second)->response).tag, "A1");
}

TEST(ImapParser, IncompleteLiteralWaitsAndOverlongLinesFail) {
  auto partial = ic::parse_next("* 1 FETCH (BODY[] {10}\r\nabc");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->has_value());

  ic::ParseLimits small{64, 32};
  auto overlong = ic::parse_next(std::string(40, 'a'), small);
  ASSERT_FALSE(overlong);
  EXPECT_NE(overlong.error().detail.find("response line exceeds 32 bytes"), std::string::npos);

  // A SEARCH of 250,000 UIDs fits the SEARCH line cap.
  std::string search = "* SEARCH";
  for (int i = 1; i <= 250000; ++i) search += " " + std::to_string(4000000000u + i);
  search += "\r\n";
  auto big = ic::parse_next(search, {64 * 1024, 4 * 1024 * 1024});
  ASSERT_TRUE(big && *big);
  EXPECT_EQ(std::get<ic::SearchData>((*big)->response).numbers.size(), 250000u);
}

// The recorded Dovecot answers that seed the fuzz target parse to their
// end, every literal included.
TEST(ImapParser, RecordedDovecotAnswers) {
  std::filesystem::path dir = std::filesystem::path(PIMO_SOURCE_DIR) / "tests/fuzz/corpus/imap_response";
  int files = 0;
  std::size_t fetches = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string all = bytes.str();
    std::string_view rest = all;
    while (!rest.empty()) {
      auto next = ic::parse_next(rest, {1 << 20, 1 << 20});
      ASSERT_TRUE(next) << next.error().detail << " in: " << rest.substr(0, 200);
      ASSERT_TRUE(*next) << "incomplete: " << rest.substr(0, 200);
      if (auto* f = std::get_if<ic::FetchData>(&(*next)->response)) {
        ++fetches;
        if (f->body_structure) {
          EXPECT_EQ(f->body_structure->kind, ic::BodyStructure::Kind::Multipart);
        }
      }
      rest.remove_prefix((*next)->consumed);
    }
    ++files;
  }
  EXPECT_GE(files, 10);
  EXPECT_GE(fetches, 5u);
}

}  // namespace
