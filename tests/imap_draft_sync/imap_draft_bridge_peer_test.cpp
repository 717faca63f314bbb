// Draft saves and deletes of a custom IMAP account reaching the peers'
// Dovecot through the C bridge, behind a relay that can lose the answer of
// an APPEND, with Dovecot's rawlog showing the commands: one proven copy per
// draft, replacements that store before they remove, a lost answer proven
// without a second APPEND, a copy replaced elsewhere kept as a conflict, a
// delete, a server without UIDPLUS, and the termination report.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/imap_draft_sync.h"
#include "core/pimo_core.h"
#include "support/eventually.h"
#include "support/imap_bridge_account.h"
#include "support/imap_cli.h"
#include "support/imap_criteria_proxy.h"
#include "support/imap_rawlog.h"

namespace pimo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::size_t position(const std::vector<std::string>& commands, std::string_view prefix, std::size_t from = 0) {
  for (std::size_t i = from; i < commands.size(); ++i) {
    if (commands[i].starts_with(prefix)) return i;
  }
  return commands.size();
}

std::size_t count_of(const std::vector<std::string>& commands, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

class ImapDraftBridgePeer : public test::ImapBridgeAccountTest {
 protected:
  int account_imap_port() override {
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    proxy_ = std::make_unique<test::ImapCriteriaProxy>(certs, peers().imap_tls_port(), false);
    return proxy_->port();
  }
  void TearDown() override {
    ImapBridgeAccountTest::TearDown();
    proxy_.reset();
  }

  void save(const std::string& draft_id, const std::string& body) {
    const auto rev = value("SELECT local_revision FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
    json params{{"draftId", draft_id}, {"accountId", account_}, {"to", {"a@x.test"}}, {"subject", "Plans"},
                {"bodyText", body}};
    if (!rev.empty()) params["baseRevision"] = std::stoll(rev);
    auto reply = call("drafts.upsert", params);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
  }
  std::string sync_state(const std::string& draft_id) {
    return value("SELECT sync_state FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
  }
  // "stage|code" of the draft's operation for `revision`.
  std::string op_state(const std::string& draft_id, int revision) {
    return value("SELECT stage || '|' || COALESCE(last_failure_code, '-') FROM draft_provider_ops WHERE draft_id = '" +
                 draft_id + "' AND desired_local_revision = " + std::to_string(revision));
  }
  bool settles(const std::string& draft_id, int revision, const std::string& want) {
    return test::eventually([&] { return op_state(draft_id, revision) == want; }, 30s);
  }
  std::string message_id(const std::string& draft_id) {
    return value("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
  }
  // The proofs of the messages in Drafts carrying the Message-ID.
  json copies(const std::string& mid) {
    auto r = test::run_imap_cli("draft-probe-message-id", {{"connection", connection()},
                                                           {"mailbox", "Drafts"},
                                                           {"uidValidity", uid_validity("Drafts")},
                                                           {"minUid", 1},
                                                           {"messageId", mid}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"];
  }
  json flagged_drafts() {
    auto r = test::run_imap_cli("search", {{"connection", connection()}, {"mailbox", "Drafts"}, {"criteria", "DRAFT"},
                                           {"limit", 100}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["uids"];
  }

  std::unique_ptr<test::ImapCriteriaProxy> proxy_;
};

TEST_F(ImapDraftBridgePeer, SavesKeepExactlyOneProvenCopyEvenWhenAnAnswerIsLost) {
  test::ImapRawlog rawlog(peers());
  save("d1", "first version");
  ASSERT_TRUE(settles("d1", 1, "succeeded|-")) << op_state("d1", 1);
  EXPECT_EQ(sync_state("d1"), "synced");
  const std::string mid = message_id("d1");
  EXPECT_TRUE(mid.starts_with("<pimo.draft.")) << mid;
  auto first = copies(mid);
  ASSERT_EQ(first.size(), 1u) << first.dump();
  const auto first_uid = first[0]["uid"].get<std::uint32_t>();
  EXPECT_EQ(rows("SELECT provider_mailbox, provider_uid, provider_identity_hash FROM composer_drafts"),
            (std::vector<test::Row>{{"Drafts", std::to_string(first_uid), first[0]["rawHash"]}}));
  EXPECT_EQ(flagged_drafts(), json::array({first_uid}));
  auto commands = rawlog.commands();
  const auto append = position(commands, "APPEND ");
  EXPECT_LT(position(commands, "UID SEARCH"), append);
  EXPECT_EQ(count_of(commands, "APPEND "), 1u);

  // A replacement: the new copy is stored and proven before the old one goes.
  save("d1", "second version");
  ASSERT_TRUE(settles("d1", 2, "succeeded|-")) << op_state("d1", 2);
  auto second = copies(mid);
  ASSERT_EQ(second.size(), 1u) << second.dump();
  const auto second_uid = second[0]["uid"].get<std::uint32_t>();
  EXPECT_GT(second_uid, first_uid);
  commands = rawlog.commands();
  const auto old = std::to_string(first_uid);
  const auto store = position(commands, "UID STORE " + old + " +FLAGS.SILENT (\\Deleted)");
  ASSERT_LT(store, commands.size());
  EXPECT_LT(position(commands, "APPEND ", append + 1), store);
  EXPECT_LT(store, position(commands, "UID EXPUNGE " + old));
  EXPECT_EQ(value("SELECT provider_uid FROM composer_drafts"), std::to_string(second_uid));

  // The relay loses the third APPEND's answer after Dovecot stored it.
  proxy_->drop_next_append_answer();
  save("d1", "third version");
  ASSERT_TRUE(settles("d1", 3, "outcome_unknown|IMAP_DRAFT_APPEND_OUTCOME_UNKNOWN")) << op_state("d1", 3);
  // The draft's state follows the operation's in a step of its own.
  EXPECT_TRUE(test::eventually([&] { return sync_state("d1") == "outcome_unknown"; })) << sync_state("d1");
  EXPECT_EQ(proxy_->dropped_append_answers(), 1);
  sql("UPDATE draft_provider_ops SET next_attempt_at_ms = 0 WHERE desired_local_revision = 3");
  imap_draft_sync::wake_imap_account(account_);
  ASSERT_TRUE(settles("d1", 3, "succeeded|-")) << op_state("d1", 3);
  EXPECT_EQ(sync_state("d1"), "synced");
  auto third = copies(mid);
  ASSERT_EQ(third.size(), 1u) << third.dump();
  EXPECT_GT(third[0]["uid"].get<std::uint32_t>(), second_uid);
  EXPECT_EQ(count_of(rawlog.commands(), "APPEND "), 3u);  // one per save
}

TEST_F(ImapDraftBridgePeer, ACopyReplacedByAnotherClientBecomesAConflict) {
  save("d1", "mine");
  ASSERT_TRUE(settles("d1", 1, "succeeded|-")) << op_state("d1", 1);
  // The Drafts walk that followed the save has completed, so the next pass
  // does not scan (a minute's cooldown) and the save meets the change first.
  ASSERT_TRUE(test::eventually([&] { return value("SELECT status FROM imap_draft_scan_state") == "idle"; }, 30s));
  const std::string mid = message_id("d1");
  const auto uid = value("SELECT provider_uid FROM composer_drafts");
  // Another client stores its edit under the same Message-ID and expunges ours.
  const std::string edited = "Message-ID: " + mid + "\r\nFrom: " + user_.email +
                             "\r\nSubject: Plans\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nedited elsewhere\r\n";
  ASSERT_TRUE(peers().imap_append(user_.name, "Drafts", edited, {"\\Draft"}));
  doveadm({"expunge", "-u", user_.name, "mailbox", "Drafts", "uid", uid});
  const auto before = copies(mid);
  ASSERT_EQ(before.size(), 1u);

  test::ImapRawlog rawlog(peers());
  save("d1", "mine again");
  ASSERT_TRUE(settles("d1", 2, "conflicted|IMAP_DRAFT_REMOTE_DELETED")) << op_state("d1", 2);
  EXPECT_EQ(count_of(rawlog.commands(), "APPEND "), 0u);
  EXPECT_EQ(copies(mid), before);
  EXPECT_EQ(rows("SELECT sync_state, conflict_kind, conflict_group_id FROM composer_drafts"),
            (std::vector<test::Row>{{"conflicted", "remote_deleted", "remote-deleted-d1"}}));
}

TEST_F(ImapDraftBridgePeer, DeletingASyncedDraftRemovesItsCopy) {
  save("d1", "to be deleted");
  ASSERT_TRUE(settles("d1", 1, "succeeded|-")) << op_state("d1", 1);
  const std::string mid = message_id("d1");
  ASSERT_EQ(copies(mid).size(), 1u);
  auto reply = call("drafts.delete", {{"draftId", "d1"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_TRUE(test::eventually([&] { return value("SELECT count(*) FROM composer_drafts") == "0"; }, 30s));
  EXPECT_EQ(value("SELECT count(*) FROM draft_provider_ops"), "0");
  EXPECT_EQ(copies(mid).size(), 0u);
}

TEST_F(ImapDraftBridgePeer, WithoutUidplusNothingIsWritten) {
  test::ImapRawlog rawlog(peers(), {"UIDPLUS"});
  save("d1", "body");
  ASSERT_TRUE(settles("d1", 1, "permanent_failure|IMAP_DRAFT_UIDPLUS_REQUIRED")) << op_state("d1", 1);
  EXPECT_EQ(sync_state("d1"), "permanent_failure");
  EXPECT_EQ(count_of(rawlog.commands(), "APPEND "), 0u);
}

TEST_F(ImapDraftBridgePeer, TerminationWaitsForTheDraftWorkers) {
  save("d1", "body");
  ASSERT_TRUE(settles("d1", 1, "succeeded|-")) << op_state("d1", 1);
  char* text = pimo_core_prepare_for_termination(core());
  ASSERT_NE(text, nullptr);
  const auto report = json::parse(text);
  pimo_string_free(text);
  EXPECT_EQ(report["data"]["imapDraftsFinished"], true) << report.dump();
}

}  // namespace
}  // namespace pimo
