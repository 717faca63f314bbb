// Invoice candidates of one mailbox: the keyword test, the header and
// structure tests over texts as servers send them, the metadata-only
// candidate message, and the page fetch, its recovery and the role lookup
// against a scripted server.
#include <filesystem>
#include <numeric>

#include "core/imap_client/invoice_candidates.h"
#include "core/imap_client/metadata_fetch.h"
#include "support/imap_fake_mailbox.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::FakeImapServer;
using pimo::test::FakeMailbox;
using pimo::test::run_io;

namespace {

using K = ic::ImapErrorKind;

// Runs the items through the real response parser as one untagged FETCH, so the tests below work
// on what the parser makes of server text, not on hand-filled structs. Both limits are 1 MiB, far
// above these inputs. A response of another type would make std::get throw.
ic::FetchData fetch(const std::string& items) {
  auto r = ic::parse_response("* 1 FETCH (" + items + ")\r\n", ic::ParseLimits{1 << 20, 1 << 20});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().detail) << " in " << items;
  // EXPECT_TRUE records the failure but does not return, and ASSERT_TRUE cannot be used in a
  // function that returns a value. The empty FetchData keeps the error from being dereferenced.
  if (!r) return {};
  return std::get<ic::FetchData>(*r);
}

// The header travels as an IMAP literal, whose count must equal the bytes that follow. "Subject:
// Invoice" with its two line ends gives {20}, and an empty header gives {0}: present but without
// content.
std::string header_item(const std::string& header) {
  return "BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" + header;
}

// Single BODYSTRUCTURE parts in the server's syntax. Multipart cases are built by writing parts
// one after another, followed by the subtype, inside one more pair of parentheses.
const std::string kText = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))";
const std::string kPng = R"(("IMAGE" "PNG" ("NAME" "photo.png") NIL NIL "BASE64" 90 NIL NIL NIL NIL))";
// No file name is given, so this part can be recognised by its type alone.
const std::string kPdf = R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 400 NIL ("ATTACHMENT" NIL) NIL NIL))";

// Letter case is ignored for plain Latin text, but the words of a phrase must stand together:
// "Payment Received" matches and "payment was received" does not. In the same way a space inside
// the Chinese keyword prevents a match.
TEST(ImapInvoiceCandidates, KeywordTest) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"Your INVOICE is ready", true},
      {"Your \xEF\xBC\xA9\xEF\xBC\xAE\xEF\xBC\xB6\xEF\xBC\xAF\xEF\xBC\xA9\xEF\xBC\xA3\xEF\xBC\xA5 is ready", false},
      {"电子发票通知", true},
      {"您的数电票已开具", true},
      {"Payment Received, thank you", true},
      {"payment was received", false},
      {"Receipt for your order", true},
      {"VAT 发 票", false},
      {"Weekly newsletter", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ic::subject_has_invoice_keyword(c.text), c.expected) << c.text;
}

// The raw block is searched as a whole, not only its Subject line: in the first case the subject
// is "Hello" and the keyword comes from the sender's address. The second case has no keyword in
// its raw bytes, so it can pass only once the encoded subject is decoded.
TEST(ImapInvoiceCandidates, HeaderTestReadsTheDecodedSubjectWhenTheRawHeaderHasNoKeyword) {
  struct Case {
    const char* name;
    std::string header;
    bool expected;
  } cases[] = {
      {"keyword in the raw block", "From: billing@shop.test\r\nSubject: Hello\r\n\r\n", true},
      {"encoded Chinese subject", "From: a@shop.test\r\nSubject: =?UTF-8?B?55S15a2Q5Y+R56Wo6YCa55+l?=\r\n\r\n", true},
      {"encoded subject without a keyword", "From: a@shop.test\r\nSubject: =?UTF-8?B?5L2g5aW9?=\r\n\r\n", false},
      {"no subject", "From: a@shop.test\r\n\r\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ic::invoice_candidate_header(c.header), c.expected) << c.name;
}

// One matching part anywhere in the tree is enough. The type decides, or else the end of the file
// name, taken from the disposition's FILENAME or the content type's NAME. Encoded names are
// decoded first and case is ignored. "pdf-preview.png" holds the letters but ends differently, so
// it does not count.
TEST(ImapInvoiceCandidates, StructureTestFindsDocumentsByTypeOrFileName) {
  struct Case {
    const char* name;
    std::string body;
    bool expected;
  } cases[] = {
      {"a PDF leaf", kPdf, true},
      {"OFD as the second part", "(" + kText + R"(("APPLICATION" "OFD" NIL NIL NIL "BASE64" 300 NIL NIL NIL NIL) "MIXED"))",
       true},
      {"XML in upper case", R"(("TEXT" "XML" ("CHARSET" "utf-8") NIL NIL "7BIT" 80 2 NIL NIL NIL NIL))", true},
      {"an encoded file name ending in .PDF",
       R"(("APPLICATION" "OCTET-STREAM" NIL NIL NIL "BASE64" 400 NIL ("ATTACHMENT" ("FILENAME" "=?UTF-8?B?5Y+R56WoLlBERg==?=")) NIL NIL))",
       true},
      {"a content-type name ending in .xml",
       R"(("APPLICATION" "OCTET-STREAM" ("NAME" "einvoice.xml") NIL NIL "BASE64" 400 NIL NIL NIL NIL))", true},
      {"nested one level down", "(" + kText + "(" + kText + kPdf + " \"MIXED\") \"MIXED\")", true},
      {"text and a picture", "(" + kText + kPng + R"( "MIXED"))", false},
      {"a name that only contains pdf", R"(("IMAGE" "PNG" ("NAME" "pdf-preview.png") NIL NIL "BASE64" 90 NIL NIL NIL NIL))",
       false},
  };
  for (const auto& c : cases) {
    auto item = fetch("UID 7 BODYSTRUCTURE " + c.body);
    // The next line dereferences the structure, so a body that did not parse has to end the test
    // here.
    ASSERT_TRUE(item.body_structure) << c.name;
    EXPECT_EQ(ic::body_structure_has_invoice_document(*item.body_structure), c.expected) << c.name;
  }
}

// The same two tests applied to a message already fetched: a keyword in the header needs no
// attachment, and a document attachment needs no keyword. "scan" counts by its MIME type despite
// having no extension, "A.OFD" by its name despite the generic type.
TEST(ImapInvoiceCandidates, FetchedMessageTestLooksAtHeaderAndAttachments) {
  struct Case {
    const char* name;
    std::string raw;
    std::vector<ic::FetchedAttachmentMetadata> attachments;
    bool expected;
  } cases[] = {
      {"keyword subject", "Subject: Your receipt\r\n\r\n", {}, true},
      {"PDF by type", "Subject: Hi\r\n\r\n", {{"scan", "application/pdf", "2", "base64", 10}}, true},
      {"OFD by name", "Subject: Hi\r\n\r\n", {{"A.OFD", "application/octet-stream", "2", "base64", 10}}, true},
      {"picture only", "Subject: Hi\r\n\r\n", {{"a.png", "image/png", "2", "base64", 10}}, false},
      {"nothing", "Subject: Hi\r\n\r\n", {}, false},
  };
  for (const auto& c : cases) {
    ic::FetchedMessage m;
    m.uid = 3;
    m.raw = c.raw;
    m.attachments = c.attachments;
    EXPECT_EQ(ic::fetched_message_is_invoice_candidate(m), c.expected) << c.name;
  }
}

// A usable header is kept byte for byte. An empty one is replaced by a marker header, so that a
// message known only by its structure still has a header block in raw.
TEST(ImapInvoiceCandidates, CandidateMessageFallsBackToTheMarkerWithoutUsableHeaders) {
  const std::string common = R"(UID 9 INTERNALDATE "01-Jun-2025 08:00:00 +0000" FLAGS (\Seen) RFC822.SIZE 900 )";
  auto built = ic::build_invoice_candidate_message(
      fetch(common + "BODYSTRUCTURE " + kPdf + " " + header_item("Subject: Invoice\r\n\r\n")));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->raw, "Subject: Invoice\r\n\r\n");

  auto marker = ic::build_invoice_candidate_message(fetch(common + "BODYSTRUCTURE " + kPdf + " " + header_item("")));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->raw, "X-Pimo-Metadata-Fallback: 1\r\n\r\n");
  // 27 characters of header line plus two CRLF pairs make 31 bytes.
  EXPECT_EQ(marker->raw.size(), 31u);
  EXPECT_FALSE(marker->body_fetched);
  EXPECT_EQ(marker->uid, 9u);
  EXPECT_TRUE(marker->seen);
  EXPECT_EQ(marker->rfc822_size, 900u);
  // Milliseconds since 1970 in UTC: the first term is midnight on 1 June 2025, the second adds the
  // eight hours of 08:00:00 +0000.
  EXPECT_EQ(marker->internal_date, 1'748'736'000'000 + 8 * 3'600'000);
  ASSERT_EQ(marker->attachments.size(), 1u);
  EXPECT_EQ(marker->attachments[0].mime_type, "application/pdf");

  // Without a BODYSTRUCTURE and with an empty header there is nothing to judge the message by, so
  // no candidate is built.
  EXPECT_FALSE(ic::build_invoice_candidate_message(fetch(common + header_item(""))));
}

// Both ends are included: range(1, 10) holds ten values. `from` must not exceed `to`, since the
// subtraction is unsigned.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

// Drives the real page fetch over TLS against a scripted mailbox and then reads back the commands
// the server received, so the tests can check the traffic as well as the result.
class ImapInvoiceFetch : public pimo::test::PeersTest {
 protected:
  // The scripted server takes its certificate from the directory that holds the peers' CA file.
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  static ic::ImapConnectionRequest connection(const FakeImapServer& server) {
    return {"127.0.0.1", server.port(), false, false, "alice", "pw"};
  }
  ic::ImapResult<ic::InvoiceCandidatePage> page(const FakeImapServer& server, std::optional<std::uint32_t> cursor,
                                                std::size_t size) {
    ic::InvoiceCandidateRequest r;
    r.connection = connection(server);
    r.mailbox = "INBOX";
    // The criteria appear word for word in the UID SEARCH command. The scripted mailboxes match
    // every UID to the window, so these dates filter nothing out.
    r.criteria = "SINCE 31-May-2025 BEFORE 02-Jun-2025";
    r.cursor = cursor;
    r.page_size = size;
    return run_io<ic::ImapResult<ic::InvoiceCandidatePage>>([r]() { return ic::fetch_mailbox_invoice_candidates(r); });
  }
  // Keeps the order of the page, so comparing the result also checks that candidates come in
  // ascending UID order.
  static std::vector<std::uint32_t> uids_of(const ic::InvoiceCandidatePage& p) {
    std::vector<std::uint32_t> out;
    for (const auto& m : p.candidates) out.push_back(m.uid);
    return out;
  }
  // Looks through all commands the server has received so far, over every connection. A test that
  // uses one server for several pages must therefore compare counts before and after.
  static std::vector<std::string> starting(const FakeImapServer& server, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : pimo::test::fake_commands(server))
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  // UIDs 1 to 10, of which only 3, 8 and 9 are invoices, so a page of four holds both candidates
  // and other mail.
  static FakeMailbox mailbox() {
    FakeMailbox box;
    box.uids = range(1, 10);
    box.window_matches_all = true;
    box.invoice_uids = {3, 8, 9};
    return box;
  }
};

// The cursor is the highest UID still to be looked at, bound included. With a page size of 4 the
// first page fetches 7 to 10 and returns cursor 6, the second searches 1:6, fetches 3 to 6 and
// returns 2, and the last fetches 1 and 2 and returns none.
TEST_F(ImapInvoiceFetch, PagesWalkDownFromTheNewestUidsWithOneFetchEach) {
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(mailbox()));
  struct Case {
    const char* name;
    std::optional<std::uint32_t> cursor;
    std::size_t size;
    std::vector<std::uint32_t> candidates;
    std::optional<std::uint32_t> next;
    // Counts the UIDs looked at, not the candidates found: the last page scans 2 and finds
    // nothing.
    std::uint64_t scanned;
    const char* search;
    const char* fetch;
  } cases[] = {
      {"newest page", std::nullopt, 4, {8, 9}, 6, 4, "UID SEARCH SINCE 31-May-2025 BEFORE 02-Jun-2025", "UID FETCH 7,8,9,10 "},
      {"below the cursor", 6, 4, {3}, 2, 4, "UID SEARCH SINCE 31-May-2025 BEFORE 02-Jun-2025 UID 1:6", "UID FETCH 3,4,5,6 "},
      {"the last page", 2, 4, {}, std::nullopt, 2, "UID SEARCH SINCE 31-May-2025 BEFORE 02-Jun-2025 UID 1:2",
       "UID FETCH 1,2 "},
      {"cursor 0 has no bound", 0, 20, {3, 8, 9}, std::nullopt, 10, "UID SEARCH SINCE 31-May-2025 BEFORE 02-Jun-2025",
       "UID FETCH 1,2,3,4,5,6,7,8,9,10 "},
      {"page size 0 counts as 1", std::nullopt, 0, {}, 9, 1, "UID SEARCH SINCE 31-May-2025 BEFORE 02-Jun-2025",
       "UID FETCH 10 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server, so the number of earlier commands is noted before each page is
    // asked for.
    const auto searches = starting(server, "UID SEARCH").size();
    const auto fetches = starting(server, "UID FETCH").size();
    auto r = page(server, c.cursor, c.size);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(uids_of(*r), c.candidates);
    EXPECT_EQ(r->has_more, c.next.has_value());
    EXPECT_EQ(r->next_cursor, c.next);
    EXPECT_EQ(r->scanned, c.scanned);
    EXPECT_EQ(r->uidvalidity, 7u);
    auto search = starting(server, "UID SEARCH");
    auto fetch = starting(server, "UID FETCH");
    // Exactly one more SEARCH and one more FETCH: a page that arrives whole must not trigger the
    // recovery or fetch message by message.
    ASSERT_EQ(search.size(), searches + 1);
    ASSERT_EQ(fetch.size(), fetches + 1);
    EXPECT_EQ(search.back(), c.search);
    EXPECT_EQ(fetch.back(), c.fetch + std::string(ic::kInvoiceCandidateItems));
  }
  auto newest = page(server, std::nullopt, 4);
  ASSERT_TRUE(newest);
  // The header block the server sent reaches the candidate unchanged, From line included.
  for (const auto& m : newest->candidates)
    EXPECT_EQ(m.raw, "Subject: Invoice " + std::to_string(m.uid) + "\r\nFrom: a@example.com\r\n\r\n");
}

// The SEARCH succeeds but finds no UIDs. The result is an empty last page, not an error, and no
// FETCH goes out with an empty UID set; the single NOOP is still sent.
TEST_F(ImapInvoiceFetch, AnEmptyWindowSendsNoFetch) {
  FakeMailbox box;
  box.window_matches_all = true;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  auto r = page(server, std::nullopt, 10);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->candidates.empty());
  EXPECT_FALSE(r->has_more);
  EXPECT_EQ(r->scanned, 0u);
  EXPECT_TRUE(starting(server, "UID FETCH").empty());
  EXPECT_EQ(starting(server, "NOOP").size(), 1u);
}

TEST_F(ImapInvoiceFetch, ABrokenAnswerIsRecoveredOrWithholdsTheCursor) {
  // The page's FETCH is refused; the recovery fetches UID 9 alone without
  // BODYSTRUCTURE and keeps it by its subject.
  auto poisoned = mailbox();
  // UID 9 makes a FETCH fail when it asks for the structure. It is an invoice by its subject too,
  // which is why it can still be found without one.
  poisoned.poisoned_uid = 9;
  FakeImapServer recovering(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(poisoned));
  auto recovered = page(recovering, std::nullopt, 4);
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ(uids_of(*recovered), (std::vector<std::uint32_t>{8, 9}));
  // A recovered page has the same cursor and scan count as an unbroken one, so the walk goes on at
  // 6 and skips nothing.
  EXPECT_EQ(recovered->next_cursor, 6u);
  EXPECT_EQ(recovered->scanned, 4u);
  auto fetches = starting(recovering, "UID FETCH");
  EXPECT_EQ(fetches.front(), "UID FETCH 7,8,9,10 " + std::string(ic::kInvoiceCandidateItems));
  const auto alone = "UID FETCH 9 " + ic::without_body_structure(ic::kInvoiceCandidateItems);
  // Searched for anywhere in the list, so the test does not fix in which order the recovery sends
  // its other fetches.
  EXPECT_NE(std::find(fetches.begin(), fetches.end(), alone), fetches.end());

  // Each of these pages ends as an error instead of a shorter page. A cursor handed out here would
  // let the caller move below UIDs that were never examined.
  struct Case {
    const char* name;
    FakeMailbox box;
    ic::ImapError error;
  } cases[] = {
      {"a UID missing from a complete answer", [] {
         // The FETCH completes normally but says nothing of UID 8. The gap shows only when the
         // answer is compared with the UIDs asked for.
         auto b = mailbox();
         b.omitted_uid = 8;
         return b;
       }(),
       {"UID FETCH omitted requested content in invoice metadata page; cursor withheld", K::IncompleteSnapshot}},
      {"UIDs the recovery cannot fetch", [] {
         // Neither the page's FETCH nor the recovery's own fetches succeed, so UIDs remain
         // unaccounted for.
         auto b = mailbox();
         b.fetch_always_fails = true;
         return b;
       }(),
       {"invoice metadata recovery left unavailable UIDs; cursor withheld", K::IncompleteSnapshot}},
      {"a mailbox renumbered under the recovery", [] {
         // The first SELECT reports UIDVALIDITY 7 and a later one 8. UIDs found under the old
         // value may then name other messages, so the error is TargetChanged and not
         // IncompleteSnapshot, even though the fetches fail here as well.
         auto b = mailbox();
         b.fetch_always_fails = true;
         b.later_uid_validity = 8;
         return b;
       }(),
       {"metadata recovery mailbox changed UIDVALIDITY", K::TargetChanged}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, as the script is bound to one mailbox.
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(c.box));
    auto r = page(server, std::nullopt, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// A role is matched against the attributes in the LIST answer, not against mailbox names: "Kept"
// is found as the archive through \Archive.
TEST_F(ImapInvoiceFetch, RoleLookup) {
  FakeMailbox box;
  box.list = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren) \"/\" \"Old\"\r\n"
             "* LIST (\\HasNoChildren \\Archive) \"/\" \"Kept\"\r\n* LIST (\\All) \"/\" \"Everything\"\r\n";
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  auto lookup = [&](std::string role) {
    auto request = connection(server);
    return run_io<ic::ImapResult<std::optional<std::string>>>(
        [request, role]() { return ic::list_invoice_mailboxes(request, role); });
  };
  // INBOX is answered in its canonical spelling whatever the case of the request.
  for (const char* spelling : {"INBOX", "inbox", "InBox"}) {
    auto inbox = lookup(spelling);
    ASSERT_TRUE(inbox) << inbox.error().message;
    EXPECT_EQ(*inbox, std::optional<std::string>("INBOX"));
  }
  // Checked before any other role is looked up, as this proves that the INBOX answers needed no
  // connection at all.
  EXPECT_EQ(server.connections(), 0);

  struct Case {
    const char* role;
    // No value means that the lookup succeeded but no mailbox has the role, as with "spam"; it is
    // not an error.
    std::optional<std::string> mailbox;
  } cases[] = {{"archive", "Kept"}, {"ARCHIVE", "Kept"}, {"spam", std::nullopt}};
  for (const auto& c : cases) {
    auto found = lookup(c.role);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, c.mailbox) << c.role;
  }
  auto commands = pimo::test::fake_commands(server);
  // Three lookups, three LIST commands: nothing is remembered between calls, and the INBOX lookups
  // add none.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST \"\" \"*\""), 3);
  EXPECT_EQ(commands.back(), "LOGOUT");
}

}  // namespace
