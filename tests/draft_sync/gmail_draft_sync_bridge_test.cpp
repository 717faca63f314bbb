// The Gmail draft worker through the C bridge against the Google fake: a
// saved draft reaches Gmail proven by its Message-ID, later saves replace
// it, a lost create answer is proven instead of repeated, drafts written
// elsewhere are imported and conflicts keep both versions, unconfirmed
// senders are stopped, deletes remove the Gmail copy, and an unchanged
// generation downloads nothing. Times are moved back with sqlite3 instead
// of waited for; a save of another draft ("kick") wakes the worker.
#include <gtest/gtest.h>

#include "core/draft_sync.h"
#include "core/drafts.h"
#include "core/gmail_draft_import.h"
#include "core/pimo_core.h"
#include "support/eventually.h"
#include "support/gmail_account.h"

namespace pimo::draft_sync {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Searches, gets and deletes use the first path, while creates and updates go through the upload
// path. Both are string_views, so a path with an id appended has to be built from a std::string
// first.
constexpr std::string_view kDraftsPath = "/gmail/v1/users/me/drafts";
constexpr std::string_view kUploadPath = "/upload/gmail/v1/users/me/drafts";

// Decodes %XX escapes so that a logged query can be compared as plain text: "%3C" becomes "<". A
// '+' stays a '+', and an escape cut off at the end, such as "%3", is copied unchanged.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      // The two characters after the percent sign are read as base 16, so "3C" gives 60, which is
      // '<'. std::stoi throws when they do not start as a hex number, so this suits only
      // well-formed queries.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Tests look for their drafts on the fake by Message-ID or id and never by total count, because
// the kick drafts may be stored there too. Each test also uses draft ids of its own, so a late
// answer for one cannot be taken for another.
class GmailDraftSync : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    GmailAccountTest::SetUp();
    // A fatal assertion in the base only leaves the base's SetUp, so it is checked here before the
    // core and the database are used.
    if (HasFatalFailure()) return;
    // Drafts of an earlier test of the suite go first, once their worker ended.
    ASSERT_TRUE(test::eventually([&] { return !gmail_draft_workers().is_active(account_id()); }, 30s));
    // The rows may go only after the wait above, since a running worker could write them again.
    // Clearing the scan state makes generation numbers start over, which the tests rely on when
    // they wait for generation 1. The non-primary identities go too, so an alias added by one test
    // is not there for the next.
    sql("DELETE FROM composer_drafts; DELETE FROM draft_provider_ops; DELETE FROM draft_provider_scan_state; "
        "DELETE FROM draft_provider_scan_seen; DELETE FROM account_identities WHERE is_primary = 0");
    // Taken last, so that requests caused by earlier tests or by the base set-up are not counted
    // as this test's.
    mark_ = peers().google_requests().size();
  }

  // A failed command is recorded without ending the test, and a null value is returned, so a
  // caller that then reads a list out of it throws.
  json fake(const json& command) {
    auto done = peers().command(command);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    return done.value_or(json());
  }
  std::vector<json> fake_drafts() { return fake({{"cmd", "gmail_drafts"}})["drafts"].get<std::vector<json>>(); }
  // The fake's drafts whose source carries the Message-ID.
  std::vector<json> fake_drafts_with(const std::string& rfc_message_id) {
    std::vector<json> out;
    for (auto& d : fake_drafts()) {
      // The match is a case-sensitive substring search over the whole source, so the id has to be
      // passed with its angle brackets, exactly as the draft row holds it. An empty id would match
      // any source with a Message-ID header.
      if (d["raw"].get<std::string>().find("Message-ID: " + rfc_message_id) != std::string::npos) out.push_back(d);
    }
    return out;
  }
  // Returns copies of the log entries from the mark onwards. The clamp with min keeps the start
  // iterator inside the log if the log is shorter than the mark.
  std::vector<test::GoogleRequest> requests_since_mark() {
    auto all = peers().google_requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end()};
  }
  void mark() { mark_ = peers().google_requests().size(); }

  // A refused call is recorded with its parameters and the reply but does not stop the test. Use
  // it only for calls that must succeed; get reads the reply itself, since a missing draft is a
  // normal answer there.
  json ok(const std::string& method, const json& params) {
    auto reply = call(method, params);
    EXPECT_EQ(reply["ok"], true) << method << " " << params.dump() << ": " << reply.dump();
    return reply["data"];
  }
  json save(const std::string& draft_id, const std::string& subject, json extra = json::object()) {
    json params{{"draftId", draft_id}, {"accountId", account_id()}, {"to", {"friend@x.test"}},
                {"subject", subject}, {"bodyText", "Body of " + subject}};
    // The extra members overwrite defaults of the same name and add the others, which is how
    // resave passes baseRevision and the sender test passes fromIdentityId.
    params.update(extra);
    return ok("drafts.upsert", params)["draft"];
  }
  // Reads the current local revision first and saves on top of it. The save sends the default
  // recipient and a new body as well, so an imported draft loses its own recipient and text, not
  // just its subject.
  json resave(const std::string& draft_id, const std::string& subject) {
    return save(draft_id, subject, {{"baseRevision", get(draft_id)["localRevision"]}});
  }
  // Gives null when the core does not return the draft, for instance after its delete. Calling
  // value() on that null throws, so the polling helpers need a draft that exists.
  json get(const std::string& draft_id) {
    auto reply = call("drafts.get", {{"draftId", draft_id}});
    return reply["ok"] == true ? reply["data"]["draft"] : json();
  }
  // Each kick saves a new draft, so no base revision is needed. The counter starts at 0 in each
  // test, which fits because SetUp has removed the earlier kick rows.
  void kick() { save("kick-" + std::to_string(++kicks_), "Kick"); }
  bool synced(const std::string& draft_id) {
    return test::eventually([&] { return get(draft_id).value("syncState", "") == "synced"; }, 20s);
  }
  // stage|last_failure_code of a draft's operations, oldest first.
  std::vector<std::string> ops(const std::string& draft_id) {
    // COALESCE is needed because joining NULL with || makes the whole SQL result NULL; an
    // operation without a failure reads "succeeded|-". The id is pasted into the statement, so it
    // must not hold a quote.
    std::vector<std::string> out;
    for (auto& r : rows("SELECT stage || '|' || COALESCE(last_failure_code, '-') FROM draft_provider_ops WHERE "
                        "draft_id = '" + draft_id + "' ORDER BY desired_local_revision, created_at_ms")) {
      out.push_back(r.at(0));
    }
    return out;
  }
  // Compares the whole list, so an additional operation fails the wait as well as a wrong stage.
  // Polling can miss short-lived stages; wait only for a stage in which the operation rests.
  bool ops_are(const std::string& draft_id, const std::vector<std::string>& wanted) {
    return test::eventually([&] { return ops(draft_id) == wanted; }, 20s);
  }
  // The next generation of the scan is due now.
  void scan_due() {
    // Moves the last completion two minutes back and drops any retry time, so neither holds up the
    // next scan. It does not wake the worker: a kick has to follow, and the generation before must
    // have completed first.
    sql("UPDATE draft_provider_scan_state SET completed_at_ms = completed_at_ms - 120000, "
        "next_attempt_at_ms = NULL");
  }
  bool scan_generation_done(int generation) {
    return test::eventually([&] {
      // Number and status are joined and compared as one text, "2idle" for generation 2. The match
      // is exact, so the wait fails if the scan has already moved on to a later generation.
      return value("SELECT generation || status FROM draft_provider_scan_state WHERE account_id = '" + account_id() +
                   "'") == std::to_string(generation) + "idle";
    }, 20s);
  }
  // Drains the event queue until a "mail.draftsChanged" of the account.
  bool drafts_changed_event() {
    // Events of other kinds are consumed and lost on the way. The loop ends at the first match,
    // after five seconds without an event, or after 2000 events, so a steady stream of others
    // cannot hang the test.
    for (int i = 0; i < 2000; ++i) {
      test::PendingReply event;
      pimo_core_next_event(event.context(), test::PendingReply::callback, core());
      auto text = event.wait_for(5s);
      if (!text) return false;
      // With exceptions off, unreadable text yields a discarded value, which is_object() rejects
      // before any member is read.
      auto e = json::parse(*text, nullptr, false);
      if (e.is_object() && e.value("event", "") == "mail.draftsChanged" &&
          e["payload"].value("accountId", "") == account_id()) {
        return true;
      }
    }
    return false;
  }

  std::size_t mark_ = 0;
  int kicks_ = 0;
};

TEST_F(GmailDraftSync, SavesReachGmailProvenAndReplaceTheCopyThenTheDeleteRemovesIt) {
  save("d1", "First");
  ASSERT_TRUE(synced("d1")) << get("d1").dump();
  const json d1 = get("d1");
  const std::string provider_id = d1["providerDraftId"];
  const std::string rfc = d1["rfcMessageId"];
  EXPECT_TRUE(rfc.starts_with("<pimo.draft.") && rfc.ends_with("@drafts.pimo.invalid>")) << rfc;
  EXPECT_TRUE(drafts_changed_event());

  // The search by Message-ID comes before the create.
  std::optional<std::size_t> search, create;
  // The log still starts at the mark from SetUp, so it covers the whole first upload. Only the
  // first search and the first create are kept, and their positions give the order.
  auto log = requests_since_mark();
  for (std::size_t i = 0; i < log.size(); ++i) {
    // The query is logged percent-encoded, so it is decoded before the search term is looked for.
    // Checking both ends of the id avoids depending on the generated part between them.
    if (!search && log[i].method == "GET" && log[i].path == kDraftsPath &&
        percent_decoded(log[i].query).find("q=rfc822msgid:<pimo.draft.") != std::string::npos &&
        percent_decoded(log[i].query).find("@drafts.pimo.invalid>") != std::string::npos) {
      search = i;
    }
    if (!create && log[i].method == "POST" && log[i].path == kUploadPath &&
        log[i].query.find("uploadType=resumable") != std::string::npos) {
      create = i;
    }
  }
  // Both must be found before they are dereferenced in the comparison below.
  ASSERT_TRUE(search && create) << log.size();
  EXPECT_LT(*search, *create);
  ASSERT_EQ(fake_drafts_with(rfc).size(), 1U);
  EXPECT_EQ(fake_drafts_with(rfc)[0]["id"], provider_id);
  EXPECT_EQ(ops("d1"), (std::vector<std::string>{"succeeded|-"}));

  // A second save updates the same Gmail draft.
  mark();
  resave("d1", "Second");
  // The list with two successes is awaited first, because it shows that the second save was
  // written; the state alone could not tell the two saves apart.
  ASSERT_TRUE(ops_are("d1", {"succeeded|-", "succeeded|-"}));
  ASSERT_TRUE(synced("d1"));
  bool updated = false;
  for (const auto& r : requests_since_mark()) {
    updated = updated || (r.method == "PUT" && r.path == std::string(kUploadPath) + "/" + provider_id &&
                          r.query.find("uploadType=resumable") != std::string::npos);
  }
  EXPECT_TRUE(updated);
  auto copies = fake_drafts_with(rfc);
  // A single copy under the unchanged Message-ID shows that the draft was replaced and not added
  // next to the old one.
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_NE(copies[0]["raw"].get<std::string>().find("Subject: Second"), std::string::npos);

  // The delete.
  mark();
  ok("drafts.delete", {{"draftId", "d1"}});
  // The call returns before the removal is finished. The row's disappearance marks the end, and
  // only then can the request log be expected to hold the DELETE.
  ASSERT_TRUE(test::eventually([&] { return value("SELECT COUNT(*) FROM composer_drafts WHERE draft_id = 'd1'") == "0"; },
                               20s));
  bool deleted = false;
  for (const auto& r : requests_since_mark()) {
    deleted = deleted || (r.method == "DELETE" && r.path == std::string(kDraftsPath) + "/" + provider_id);
  }
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(fake_drafts_with(rfc).empty());
}

TEST_F(GmailDraftSync, ACreateWhoseAnswerWasLostIsProvenNotRepeated) {
  // No scan in this test: a listing would prove the lost create too.
  sql("INSERT INTO draft_provider_scan_state (account_id, generation, status, started_at_ms, completed_at_ms, "
      "updated_at_ms) VALUES ('" + account_id() + "', 1, 'idle', 1, 9000000000000, 1)");
  fake({{"cmd", "gmail_upload_fault"}, {"kind", "drop_after_create"}});
  save("d2", "Lost answer");
  // The operation rests as unknown although the fake holds the draft, as the count below shows. A
  // failure that led to a plain resend would leave two copies.
  ASSERT_TRUE(ops_are("d2", {"outcome_unknown|GMAIL_DRAFT_UPLOAD_OUTCOME_UNKNOWN"}));
  EXPECT_TRUE(test::eventually([&] { return get("d2").value("syncState", "") == "outcome_unknown"; }));
  const std::string rfc = get("d2")["rfcMessageId"];
  ASSERT_EQ(fake_drafts_with(rfc).size(), 1U);

  // Makes the unknown operation due at once. This has to come before the kick, or the woken worker
  // may find its retry time still ahead and leave it alone.
  sql("UPDATE draft_provider_ops SET next_attempt_at_ms = 0 WHERE draft_id = 'd2'");
  mark();
  kick();
  // The list has one entry, so the same operation was completed by the proof and no second one was
  // queued. The single copy below shows that nothing was created again.
  ASSERT_TRUE(ops_are("d2", {"succeeded|-"}));
  EXPECT_TRUE(synced("d2"));
  EXPECT_EQ(get("d2")["providerDraftId"], fake_drafts_with(rfc).at(0)["id"]);
  EXPECT_EQ(fake_drafts_with(rfc).size(), 1U);
  EXPECT_EQ(value("SELECT provider_draft_id FROM draft_provider_ops WHERE draft_id = 'd2'"),
            fake_drafts_with(rfc).at(0)["id"].get<std::string>());
}

TEST_F(GmailDraftSync, ARemoteDraftIsImportedAndAConflictKeepsOneRemoteVersion) {
  // Generation 1 finishes before the remote draft exists, so the import can be tied to generation
  // 2.
  kick();
  ASSERT_TRUE(scan_generation_done(1));
  const auto added = fake({{"cmd", "gmail_draft_add"},
                           {"raw", "From: " + peers().google_email() +
                                       "\r\nTo: a@x.test\r\nSubject: From phone\r\nMessage-ID: <phone1@x.test>\r\n"
                                       "Content-Type: text/plain\r\n\r\nWritten on the phone\r\n"}});
  const std::string gmail_id = added["draft"]["id"];
  // The local id is a digest of the account and the Gmail id, so the test can work it out before
  // the import has happened.
  const std::string local_id = gmail_draft_import::provider_draft_digest("remote-draft", {account_id(), gmail_id});
  scan_due();
  kick();
  ASSERT_TRUE(scan_generation_done(2));
  ASSERT_TRUE(test::eventually([&] { return get(local_id).value("subject", "") == "From phone"; }, 20s));
  EXPECT_EQ(get(local_id)["syncState"], "synced");
  bool listed = false;
  const json list = ok("drafts.list", {{"accountId", account_id()}});
  for (const auto& d : list["drafts"]) listed = listed || d["draftId"] == local_id;
  EXPECT_TRUE(listed);

  // A local save that has not reached Gmail yet, and a remote edit at once.
  auto edit = [&](const std::string& subject) {
    fake({{"cmd", "gmail_draft_update"},
          {"id", gmail_id},
          {"raw", "From: " + peers().google_email() + "\r\nTo: a@x.test\r\nSubject: " + subject +
                      "\r\nMessage-ID: <phone1@x.test>\r\nContent-Type: text/plain\r\n\r\nEdited\r\n"}});
  };
  // The remote edit must come first. In the other order the local save could reach Gmail before
  // the edit, and there would be no conflict to find.
  edit("Edited on phone");
  resave(local_id, "Edited here");
  // The save's write finds the remote edit and stops; the next generation
  // keeps both versions.
  ASSERT_TRUE(ops_are(local_id, {"conflicted|GMAIL_DRAFT_REMOTE_CHANGED"}));
  scan_due();
  kick();
  ASSERT_TRUE(scan_generation_done(3));
  const std::string group = gmail_draft_import::provider_draft_digest("draft-conflict", {account_id(), local_id});
  // Sorting by role puts "local" before "remote", so the result can be compared as a fixed list.
  // The group id is again a digest known in advance.
  auto roles = [&] {
    return rows("SELECT conflict_role || '|' || conflict_kind || '|' || subject FROM composer_drafts WHERE "
                "conflict_group_id = '" + group + "' ORDER BY conflict_role");
  };
  ASSERT_EQ(roles(), (std::vector<test::Row>{{"local|content_changed|Edited here"},
                                             {"remote|content_changed|Edited on phone"}}));
  // The existing draft keeps its id and takes the local role; the remote version is held in a
  // second row of the same group.
  EXPECT_EQ(get(local_id)["conflictRole"], "local");
  EXPECT_EQ(get(local_id)["conflictGroupId"], group);

  // A second remote edit while the conflict is open replaces the remote copy.
  edit("Edited on phone again");
  scan_due();
  kick();
  ASSERT_TRUE(scan_generation_done(4));
  // Still two rows: the new remote text overwrote the earlier remote version, and the local one is
  // untouched.
  EXPECT_EQ(roles(), (std::vector<test::Row>{{"local|content_changed|Edited here"},
                                             {"remote|content_changed|Edited on phone again"}}));

  // Keeping the local version writes it to Gmail.
  ok("drafts.resolveConflict", {{"draftId", local_id}, {"conflictGroupId", group}, {"resolution", "keepLocal"}});
  ASSERT_TRUE(synced(local_id)) << get(local_id).dump();
  auto copies = fake_drafts_with("<phone1@x.test>");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_NE(copies[0]["raw"].get<std::string>().find("Subject: Edited here"), std::string::npos);
}

TEST_F(GmailDraftSync, ARefusedProofReadStopsTheCreateUntilTheAccessIsProven) {
  test::GoogleRule refused;
  refused.method = "GET";
  refused.path = std::string(kDraftsPath);
  // Limits the refusal to the search by Message-ID. A plain list has no such query, so the later
  // check of the access is not caught by this rule.
  refused.query = "rfc822msgid";
  refused.status = 401;
  peers().google_rule(refused);
  save("d7", "Refused");
  // The refusal hit the search that precedes the create, so nothing had been written. That is why
  // the same operation can later go on to be sent without a proof.
  ASSERT_TRUE(ops_are("d7", {"permanent_failure|GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE"}));
  EXPECT_TRUE(test::eventually([&] { return get("d7").value("syncState", "") == "permanent_failure"; }));
  // The next pass proves the access with a list and sends the draft.
  kick();
  ASSERT_TRUE(ops_are("d7", {"succeeded|-"}));
  EXPECT_TRUE(synced("d7"));
  EXPECT_EQ(fake_drafts_with(get("d7")["rfcMessageId"]).size(), 1U);
}

TEST_F(GmailDraftSync, AnUnansweredDeleteIsProvenBeforeItIsSentAgain) {
  save("d8", "To delete");
  ASSERT_TRUE(synced("d8"));
  // Kept now, because the row that holds it is gone once the delete has finished.
  const std::string provider_id = get("d8")["providerDraftId"];
  test::GoogleRule unavailable;
  unavailable.method = "DELETE";
  unavailable.path = std::string(kDraftsPath) + "/*";
  unavailable.status = 503;
  peers().google_rule(unavailable);
  ok("drafts.delete", {{"draftId", "d8"}});
  // Filters on the action, since ops() would also list the successful upload of the same draft.
  ASSERT_TRUE(test::eventually([&] {
    return value("SELECT stage || '|' || last_failure_code FROM draft_provider_ops WHERE draft_id = 'd8' AND "
                 "action = 'delete'") == "outcome_unknown|GMAIL_DRAFT_PROVIDER_TRANSIENT";
  }, 20s));
  // The proof finds the draft still there: the delete was not applied.
  sql("UPDATE draft_provider_ops SET next_attempt_at_ms = 0 WHERE draft_id = 'd8'");
  kick();
  ASSERT_TRUE(test::eventually([&] {
    return value("SELECT stage || '|' || last_failure_code FROM draft_provider_ops WHERE draft_id = 'd8' AND "
                 "action = 'delete'") == "prepared|GMAIL_DRAFT_DELETE_NOT_APPLIED";
  }, 20s));
  // Cleared a second time, because the operation may have been given a new retry time when the
  // proof put it back to prepared.
  sql("UPDATE draft_provider_ops SET next_attempt_at_ms = 0 WHERE draft_id = 'd8'");
  kick();
  ASSERT_TRUE(test::eventually([&] { return value("SELECT COUNT(*) FROM composer_drafts WHERE draft_id = 'd8'") == "0"; },
                               20s));
  bool still_there = false;
  for (auto& d : fake_drafts()) still_there = still_there || d["id"] == provider_id;
  EXPECT_FALSE(still_there);
}

TEST_F(GmailDraftSync, AnUpdateOfADraftDeletedOnGmailIsAConflict) {
  save("d9", "Will vanish");
  ASSERT_TRUE(synced("d9"));
  // The pass that uploaded the draft goes on to its first scan; a copy
  // removed while that scan lists is proven gone, and the unchanged draft
  // goes with it before the edit below. The remote delete comes after it.
  ASSERT_TRUE(scan_generation_done(1));
  fake({{"cmd", "gmail_draft_remove"}, {"id", get("d9")["providerDraftId"]}});
  resave("d9", "Edited after the remote delete");
  // An update whose target is gone is not turned into a new create; it stops as a conflict, and
  // the local draft with the edit stays.
  ASSERT_TRUE(ops_are("d9", {"succeeded|-", "conflicted|GMAIL_DRAFT_REMOTE_DELETED"}));
  EXPECT_TRUE(test::eventually([&] { return get("d9").value("syncState", "") == "conflicted"; }));
}

TEST_F(GmailDraftSync, UnconfirmedSendersAndHeaderInjectionAreStoppedBeforeUpload) {
  // The identity exists locally but was added by hand, so a local row alone is not enough for a
  // sender to be accepted.
  sql("INSERT INTO account_identities (identity_id, account_id, email, is_primary, is_default_compose, source, "
      "created_at_ms, updated_at_ms) VALUES ('manual-1', '" + account_id() + "', 'other@x.test', 0, 0, 'manual', 1, 1)");
  save("d3", "From an alias", {{"fromIdentityId", "manual-1"}});
  save("d4", "Hi\r\nBcc: x@y.test");
  ASSERT_TRUE(ops_are("d3", {"permanent_failure|DRAFT_IDENTITY_NOT_SEND_AS"}));
  EXPECT_TRUE(test::eventually([&] { return get("d3").value("syncState", "") == "permanent_failure"; }));
  // Two outcomes are allowed for the line break in the subject: the message is refused, or it is
  // written without a separate Bcc header. The test first waits until the operation has left the
  // queue, then branches.
  ASSERT_TRUE(test::eventually([&] { return !ops("d4").empty() && !ops("d4")[0].starts_with("queued"); }, 20s));
  const std::string rfc3 = get("d3")["rfcMessageId"];
  const std::string rfc4 = get("d4")["rfcMessageId"];
  EXPECT_TRUE(fake_drafts_with(rfc3).empty());
  if (ops("d4") == std::vector<std::string>{"permanent_failure|DRAFT_MIME_INVALID"}) {
    EXPECT_TRUE(fake_drafts_with(rfc4).empty());
  } else {
    ASSERT_TRUE(ops_are("d4", {"succeeded|-"}));
    auto copies = fake_drafts_with(rfc4);
    ASSERT_EQ(copies.size(), 1U);
    const std::string raw = copies[0]["raw"];
    // Only the part before the first blank line is searched. The text "Bcc:" may survive inside
    // the subject's own line; what must not appear is a line that starts with it.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
  }
}

TEST_F(GmailDraftSync, AnUnchangedGenerationFetchesNoLinkedDraft) {
  save("d5", "Linked");
  ASSERT_TRUE(synced("d5"));
  const std::string provider_id = get("d5")["providerDraftId"];
  ASSERT_TRUE(scan_generation_done(1));
  scan_due();
  // Set after generation 1, whose requests are of no interest here, and before the kick that
  // starts generation 2.
  mark();
  kick();
  ASSERT_TRUE(scan_generation_done(2));
  for (const auto& r : requests_since_mark()) {
    EXPECT_FALSE(r.method == "GET" && r.path == std::string(kDraftsPath) + "/" + provider_id) << r.query;
  }
  // Without this check, a scan that skipped the draft altogether would also pass the loop above.
  // The seen row proves that generation 2 did list it.
  EXPECT_EQ(value("SELECT COUNT(*) FROM draft_provider_scan_seen WHERE generation = 2 AND provider_draft_id = '" +
                  provider_id + "'"),
            "1");
}

TEST_F(GmailDraftSync, TerminationReportsTheGmailDraftWorkersFinished) {
  // There is no wait for the upload, so the worker may still be busy when the termination begins.
  save("d6", "Before the end");
  const auto report = json::parse(test::take(pimo_core_prepare_for_termination(core())));
  EXPECT_EQ(report["data"]["gmailDraftsFinished"], true) << report.dump();
}

}  // namespace
}  // namespace pimo::draft_sync
