// The session a first sync or a sync pass keeps across its steps, against
// the peers' Dovecot: the listing and the mailbox windows share one login,
// and a session the server ended meanwhile is never reused: the next step
// logs in again and gets the same answer.
#include <gtest/gtest.h>

#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/sync_pass.h"
#include "support/peers.h"

namespace pimo::sync_imap {
namespace {

class SyncImapPassSession : public test::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    user_ = peers().add_user(test::Peers::unique_user_name("held"));
    auto filled = peers().command(
        {{"cmd", "imap_sync_fill"}, {"user", user_.name}, {"folder", "INBOX"}, {"count", 3}, {"first", 1}});
    ASSERT_TRUE(filled) << filled.error();
  }
  imap_client::ImapConnectionRequest request() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false, false, user_.name,
            user_.password};
  }
  imap_client::MailboxWindowRequest window() {
    imap_client::MailboxWindowRequest w;
    w.account_id = "held";
    w.connection = request();
    w.mailbox = "INBOX";
    w.limit = 20;
    w.items = std::string(kMetadataFetchItems);
    return w;
  }
  void kick() {
    auto r = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", {"kick", user_.name}}});
    ASSERT_TRUE(r) << r.error();
  }

  test::PeerUser user_;
};

TEST_F(SyncImapPassSession, StepsShareOneLoginUnlessTheServerEndedIt) {
  struct Case {
    const char* name;
    bool kicked;
    int logins;
  } cases[] = {{"kept", false, 1}, {"ended by the server", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      PassSession session(request());
      auto listed = list_searchable_mailboxes_cancellable(session, std::nullopt);
      ASSERT_TRUE(listed) << listed.error().debug_message();
      ASSERT_TRUE(session.is_open());
      if (c.kicked) kick();
      for (int step = 0; step < 2; ++step) {
        auto got = select_with_timeout_cancellable(session, window(), std::nullopt);
        ASSERT_TRUE(got) << got.error().debug_message();
        EXPECT_EQ(got->messages.size(), 3u);
        EXPECT_EQ(got->state.messages, 3u);
        EXPECT_TRUE(session.is_open());
      }
      session.end();
      EXPECT_FALSE(session.is_open());
    };
    EXPECT_EQ(peers().imap_logins_of(user_.name, run), c.logins);
  }
}

}  // namespace
}  // namespace pimo::sync_imap
