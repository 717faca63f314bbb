// Mailbox roles, the searchable listing's order, candidate choice and the
// census merge.
#include "core/imap_client/census.h"
#include "core/imap_client/listing.h"
#include "support/imap_fakes.h"
#include "support/log_capture.h"

namespace ic = pimo::imap_client;

namespace {

// Builds one LIST entry as the parser would deliver it, with "/" as the delimiter. Attributes keep
// their leading backslash.
ic::ListData listed(std::string name, std::vector<std::string> attributes) {
  ic::ListData l;
  l.name = std::move(name);
  l.attributes = std::move(attributes);
  l.delimiter = '/';
  return l;
}

// Ten entries go in and nine come out, since the \Noselect one cannot be searched. The order is
// the all-mail box, the inbox, the ordinary boxes by name, then trash and spam. Inbox gets its
// role from its name, while "Sent Items" without an attribute stays "other". With both \Trash and
// \Sent, sent wins.
TEST(ImapMailboxRoles, ListedRolesAndOrder) {
  auto mailboxes = ic::searchable_from_list({
      listed("Trash", {"\\Trash"}),
      listed("Junk", {"\\Junk"}),
      listed("Sent Items", {}),
      listed("Both", {"\\Trash", "\\Sent"}),
      listed("Inbox", {"\\HasChildren"}),
      listed("[Gmail]", {"\\Noselect", "\\HasChildren"}),
      listed("[Gmail]/All Mail", {"\\All", "\\HasNoChildren"}),
      listed("Starred", {"\\Flagged"}),
      listed("Arch", {"\\Archive"}),
      listed("Arc", {}),
  });
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : mailboxes) got.emplace_back(m.name, m.role);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"[Gmail]/All Mail", "all"},
                     {"Inbox", "inbox"},
                     {"Arc", "other"},
                     {"Arch", "archive"},
                     {"Both", "sent"},
                     {"Sent Items", "other"},
                     {"Starred", "other"},
                     {"Trash", "trash"},
                     {"Junk", "spam"},
                 }));
  EXPECT_TRUE(mailboxes[0].is_all);
  // Index 6 is "Starred": \Flagged sets the flag but gives no role of its own, so the role stays
  // "other".
  EXPECT_TRUE(mailboxes[6].is_flagged);
}

// Attributes and roles are matched without regard to case. \All counts as a match for "archive"
// but not for "all", and \Junk goes with the role named "spam".
TEST(ImapMailboxRoles, SpecialUseAndNormalizedRoles) {
  struct Case {
    const char* attribute;
    const char* role;
    bool matches;
  } cases[] = {{"\\Sent", "sent", true},      {"\\sent", "SENT", true},      {"\\Junk", "spam", true},
               {"\\Trash", "trash", true},    {"\\Drafts", "drafts", true},  {"\\All", "archive", true},
               {"\\Archive", "archive", true}, {"\\All", "all", false},      {"\\Sent", "inbox", false},
               {"\\Flagged", "sent", false}};
  for (const auto& c : cases) EXPECT_EQ(ic::special_use_matches(c.attribute, c.role), c.matches) << c.attribute << c.role;
  // The bare prefix "imap:" is accepted with nothing after it.
  for (auto role : {"all", "sent", "spam", "inbox", "trash", "drafts", "archive", "imap:", "imap:abc"})
    EXPECT_TRUE(ic::is_normalized_role(role)) << role;
  // Unlike the matching above, this check is exact: "Inbox" fails on its capital, "imap" lacks the
  // colon, and "junk" is the attribute's word where the role is "spam".
  for (auto role : {"Inbox", "other", "imap", "", "junk"}) EXPECT_FALSE(ic::is_normalized_role(role)) << role;
}

TEST(ImapMailboxRoles, DestinationChoice) {
  // The order of the candidates decides, not that of the server's list: "Sent" is tried first and
  // matches "sent", although "SENT ITEMS" stands earlier in the list. The result is the server's
  // spelling.
  EXPECT_EQ(ic::choose_destination_mailbox({"Sent", "Sent Items"}, {"SENT ITEMS", "sent"}), "sent");
  // The server's name is in IMAP's modified UTF-7. The candidate is compared with its decoded
  // form, but the encoded name is returned, as that is what a command has to carry.
  EXPECT_EQ(ic::choose_destination_mailbox({"已发送"}, {"INBOX", "&XfJT0ZAB-"}), "&XfJT0ZAB-");
  EXPECT_EQ(ic::choose_destination_mailbox({"Nope"}, {"INBOX"}), std::nullopt);
  EXPECT_EQ(ic::choose_destination_mailbox({"Sent"}, {}), std::nullopt);
}

// Builds a census entry; is_all needs naming only for an \All mailbox.
ic::ImapSearchMailbox box(std::string name, std::string role, bool is_all = false) {
  return {std::move(name), std::move(role), is_all, false};
}

// A LIST answer may name mailboxes through literals that hold CR, LF or NUL:
// no command could name them, so they never reach the caller, and one log
// line gives their number without their bytes.
TEST(ImapListing, NamesWithLineBreaksOrNulAreLeftOut) {
  // Sends a name as an IMAP literal: the byte count in braces, a line break, then exactly that
  // many bytes. Line breaks inside the name are therefore data and do not end the response.
  auto literal = [](const std::string& name) {
    return "* LIST (\\HasNoChildren) \"/\" {" + std::to_string(name.size()) + "}\r\n" + name + "\r\n";
  };
  // The name is a std::string because a C string would stop at the NUL. That case gives its length
  // explicitly: 3 bytes, the NUL and 6 more make 10.
  const struct {
    const char* name;
    std::string hostile;
  } cases[] = {
      {"LF", "x\nZ9 DELETE INBOX"},
      {"CRLF", "x\r\nZ9 DELETE INBOX"},
      {"CR", "Box\r"},
      {"NUL", std::string("Box\0Hidden", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the count of one line below cannot include an earlier
    // case.
    pimo::test::LogCapture logs;
    // Two bad names alternate with two good ones, so a parser that lost its place after a bad
    // literal would miss "Plain {kept}". The braces in that name must not be taken for a literal's
    // length.
    const std::string server = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + literal(c.hostile) +
                               literal("Plain {kept}") + literal(c.hostile + "2") + "A1 OK LIST done\r\n";
    std::shared_ptr<std::string> written;
    auto session = pimo::test::scripted_session(server, false, &written);
    auto listed = pimo::test::run_io<ic::ImapResult<std::vector<ic::ListData>>>([&]() {
      return ic::list_every_mailbox(*session, "LIST", "LIST response", "LIST timed out", "LIST response timed out");
    });
    ASSERT_TRUE(listed) << listed.error().message;
    std::vector<std::string> names;
    for (const auto& l : *listed) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Plain {kept}"}));
    // The session sent the one LIST command and nothing else. Its tag, A1, is the one the scripted
    // answer completes.
    EXPECT_EQ(*written, "A1 LIST \"\" \"*\"\r\n");
    const auto lines = logs.matching("pimo::imap_client", "LIST answer named 2 mailbox(es) holding CR, LF or NUL");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message.find("Z9"), std::string::npos) << lines[0].message;
    // The search is case-sensitive, so the message's own "mailbox(es)" does not match; only bytes
    // from the CR or NUL names would.
    EXPECT_EQ(lines[0].message.find("Box"), std::string::npos) << lines[0].message;
  }
}

// The first argument is what the server listed, the second what is already known locally.
TEST(ImapCensusMerge, Cases) {
  // INBOX listed twice gives one entry.
  auto twice = ic::merge_census_mailboxes({box("INBOX", "inbox"), box("inbox", "inbox")}, {});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 1u);

  // An \All mailbox known as "archive" keeps its listed role.
  auto all = ic::merge_census_mailboxes({box("All Mail", "all", true)}, {box("All Mail", "archive")});
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].role, "all");
  EXPECT_TRUE((*all)[0].operational);

  // A folder key upgrades a listed "other" mailbox.
  auto keyed = ic::merge_census_mailboxes({box("Projects", "other")}, {box("Projects", "imap:abc")});
  ASSERT_TRUE(keyed);
  EXPECT_EQ((*keyed)[0].role, "imap:abc");
  EXPECT_TRUE((*keyed)[0].operational);
  EXPECT_TRUE((*keyed)[0].listed);

  // A known mailbox the server did not list is still planned.
  auto unlisted = ic::merge_census_mailboxes({}, {box("Old", "trash")});
  ASSERT_TRUE(unlisted);
  EXPECT_FALSE((*unlisted)[0].listed);

  // Each case must fail as a whole. "X" and "x" count as one mailbox, so sent and trash conflict.
  // "other" is fine for a listed mailbox but not for a known one, and neither is "Inbox" with a
  // capital.
  struct Failing {
    std::vector<ic::ImapSearchMailbox> listed, known;
    const char* message;
  } failing[] = {
      {{box("X", "sent"), box("x", "trash")}, {}, "LIST assigned one selectable mailbox to conflicting logical roles"},
      {{}, {box("Y", "Inbox")}, "known operational mailbox has an invalid normalized role"},
      {{}, {box("Y", "other")}, "known operational mailbox has an invalid normalized role"},
      {{box("Z", "sent")}, {box("Z", "trash")}, "known operational mailbox is assigned to conflicting logical roles"},
  };
  for (const auto& f : failing) {
    auto r = ic::merge_census_mailboxes(f.listed, f.known);
    ASSERT_FALSE(r) << f.message;
    EXPECT_EQ(r.error(), ic::ImapError::protocol(f.message));
  }
}

TEST(ImapCensusMerge, BoundOf256) {
  std::vector<ic::ImapSearchMailbox> many;
  // Box0 to Box255 are 256 distinct names, exactly the bound, which still passes.
  for (int i = 0; i < 256; ++i) many.push_back(box("Box" + std::to_string(i), "other"));
  EXPECT_TRUE(ic::merge_census_mailboxes(many, {}));
  // The bound applies to the merged set: "Extra" is not among the listed names, so it becomes
  // entry 257.
  auto known = ic::merge_census_mailboxes(many, {box("Extra", "trash")});
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error().message, "IMAP census exceeds 256 selectable mailboxes");
  // Reaches 257 from the listed side alone, with the same message.
  many.push_back(box("Box256", "other"));
  EXPECT_EQ(ic::merge_census_mailboxes(many, {}).error().message, "IMAP census exceeds 256 selectable mailboxes");
}

TEST(ImapCapabilities, AdvertisedFlagsAreWholeWordsInAnyCase) {
  // Capability names are atoms: a server may send them in any case.
  auto caps = ic::advertised_capabilities({"imap4REV1", "idle", "UidPlus", "move", "CONDSTORE", "QRESYNC", "ENABLED"});
  EXPECT_TRUE(caps.imap4rev1);
  EXPECT_TRUE(caps.idle);
  EXPECT_TRUE(caps.uidplus);
  EXPECT_TRUE(caps.move);
  EXPECT_TRUE(caps.qresync);
  EXPECT_FALSE(caps.enable);  // "ENABLED" is another word
  // Advertising QRESYNC only shows that the server offers it; nothing has been enabled yet.
  EXPECT_FALSE(caps.qresync_enabled);
  // Near misses: a longer word that starts with a known name must not count, nor must plain IMAP4
  // count as IMAP4rev1.
  const auto none = ic::advertised_capabilities({"IMAP4", "IDLEX", "UIDPLUS2"});
  EXPECT_FALSE(none.imap4rev1);
  EXPECT_FALSE(none.idle);
  EXPECT_FALSE(none.uidplus);
}

}  // namespace
