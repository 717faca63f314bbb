// Mailbox names: quoting, modified UTF-7 both ways and the wire name.
#include "core/imap_client/names.h"

namespace ic = pimo::imap_client;

namespace {

TEST(ImapMailboxNames, WireNames) {
  struct Case {
    std::string name, wire;
  } cases[] = {
      {"Sent Items", "Sent Items"},
      {"A&B", "A&-B"},
      {"&-", "&-"},
      {"&AGEAYgBj-", "&-AGEAYgBj-"},  // valid but not canonical
      {"已发送", "&XfJT0ZAB-"},
      {"Entwürfe", "Entw&APw-rfe"},
      {"\xF0\x9F\x93\xA7 Mail", "&2D3c5w- Mail"},  // above U+FFFF: a surrogate pair
      {"a\tb", "a&AAk-b"},
      {"&XfJT0ZAB-", "&XfJT0ZAB-"},  // already canonical
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ic::imap_mailbox_wire_name(c.name), c.wire);
  }
}

TEST(ImapMailboxNames, DecodingRoundTripsAndRefusals) {
  for (std::string text : {"已发送", "Entwürfe", "\xF0\x9F\x93\xA7 Mail", "a&b", "plain"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ic::decode_mailbox_name_utf7(ic::encode_mailbox_name_utf7(text)), text);
  }
  EXPECT_EQ(ic::decode_mailbox_name_utf7("&-"), "&");
  EXPECT_EQ(ic::decode_mailbox_name_utf7("&AGEAYgBj-"), "abc");
  for (std::string invalid : {"a\tb", "caf\xC3\xA9", "&AGEA-", "&AGEAYgBj", "&AG!-", "&2D0-"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(ic::decode_mailbox_name_utf7(invalid));
  }
}

TEST(ImapMailboxNames, Quoting) {
  EXPECT_EQ(ic::quote_imap_mailbox("Sent Items"), "\"Sent Items\"");
  EXPECT_EQ(ic::quote_imap_mailbox("\""), std::string("\"\\\"\""));
  EXPECT_EQ(ic::quote_imap_mailbox("\"")->size(), 4u);
  EXPECT_EQ(ic::quote_imap_mailbox("\\"), std::string("\"\\\\\""));
  EXPECT_EQ(ic::quote_imap_mailbox("Entwürfe"), "\"Entwürfe\"");
  for (std::string bad : {std::string(), std::string("  \t"), std::string("a\rb"), std::string("a\nb"),
                          std::string("a\0b", 3)}) {
    auto q = ic::quote_imap_mailbox(bad);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error(), ic::ImapError::protocol("invalid Draft mailbox name"));
  }
}

}  // namespace
