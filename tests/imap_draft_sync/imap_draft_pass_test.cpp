// The IMAP draft pass on the scripted transport and a fake wall clock, with
// drafts saved, deleted and resolved through the C bridge on a private
// storage root: first saves and replacements, writes whose answer was lost,
// copies changed or removed elsewhere, deletes, the classification of every
// failure kind, legacy inline sources, the batch of 16 and the mended
// faults (an APPEND the server never stored, a proven copy that must not be
// superseded, a copy that vanished before its cleanup, resolvable operation
// conflicts).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/draft_mime.h"
#include "core/imap_draft_sync.h"
#include "core/imap_draft_sync/operation_store.h"
#include "core/imap_draft_sync/processing.h"
#include "core/runtime.h"
#include "support/blob_fixture.h"
#include "support/bridge_client.h"
#include "support/fake_environment.h"
#include "support/imap_draft_transport_fake.h"
#include "support/log_capture.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::imap_draft_sync {
namespace {

using nlohmann::json;
using test::DraftOp;
using K = imap_client::ImapErrorKind;

// The fake clock starts at the real time: the core's start-up housekeeping
// collects files whose times are older than a grace period by the core's
// clock, so a clock set days ahead of the files this test writes would let
// it take a draft source or a proof being written.
std::int64_t real_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string account_json(std::string_view id, std::string_view provider) {
  return "\"" + std::string(id) + R"(":{"account_id":")" + std::string(id) + R"(","provider":")" +
         std::string(provider) + R"(","identity":")" + std::string(id) +
         R"(@x.test","auth_type":"password","created_at_ms":1,"updated_at_ms":1})";
}

class ImapDraftPass : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_wall_clock([this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_.load())); });
    std::ofstream(root_.path() / "account_store.json")
        << "{" << account_json("c1", "custom") << "," << account_json("q1", "qq") << "}";
    core_ = std::make_unique<test::CoreOnRoot>(root_.path().string());
    ASSERT_EQ(core_->init_failure(), "");
    // The passes of these tests run on the scripted transport alone.
    imap_draft_workers().reset_for_tests();
    ASSERT_EQ(call("drafts.list", json::object())["ok"], true);
    db_ = test::open_file_db(root_.path() / "mail_cache.db");
    // The Drafts scan that ends every pass stays deferred: these passes show
    // the operations alone.
    sql("INSERT INTO imap_draft_inspection_state (account_id, next_attempt_at_ms, updated_at_ms) VALUES "
        "('c1', 9223372036854775807, 0), ('q1', 9223372036854775807, 0)");
    sql("INSERT INTO account_identities (identity_id, account_id, email, display_name, is_primary, created_at_ms, "
        "updated_at_ms) VALUES ('i1', 'c1', 'c1@x.test', 'Cee One', 1, 1, 1)");
    transport_ = std::make_unique<test::ScriptedImapDraftTransport>(blob_store::default_context());
  }

  json call(const std::string& method, const json& params) {
    return json::parse(test::invoke(core_->core, method, params.dump()));
  }
  json ok(const std::string& method, const json& params) {
    auto reply = call(method, params);
    EXPECT_EQ(reply["ok"], true) << method << " " << params.dump() << ": " << reply.dump();
    return reply["data"];
  }
  // Saves the draft's next revision.
  void save(const std::string& draft_id, const std::string& body) {
    const auto rev = value("SELECT local_revision FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
    json params{{"draftId", draft_id}, {"accountId", "c1"}, {"to", {"a@x.test"}}, {"subject", "Hi"},
                {"bodyText", body}};
    if (!rev.empty()) params["baseRevision"] = std::stoll(rev);
    ok("drafts.upsert", params);
    later(1);  // operations are claimed oldest first
  }
  void sql(const std::string& text) { ASSERT_EQ(test::exec_error(db_.get(), text), "") << text; }
  std::string value(const std::string& text) { return test::query_value(db_.get(), text); }
  std::vector<test::Row> rows(const std::string& text) { return test::query_rows(db_.get(), text); }

  draft_sync::PassResult pass(const std::string& account = "c1") {
    AccessLoader loader = [](std::string id) -> boost::asio::awaitable<std::expected<ImapDraftAccess, std::string>> {
      ImapDraftAccess access;
      access.connection.host = "imap.x.test";
      access.connection.login = id + "@x.test";
      access.provider = id == "q1" ? provider::ProviderKind::Qq : provider::ProviderKind::Custom;
      co_return access;
    };
    auto& transport = *transport_;
    return runtime::run_blocking_future<draft_sync::PassResult>(
        [&transport, account, loader]() { return process_imap_account(account, transport, loader); });
  }
  std::uint64_t processed(const std::string& account = "c1") {
    auto result = pass(account);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (result) {
      EXPECT_FALSE(result->more);
    }
    return result ? result->processed : 0;
  }
  // "stage|code" of the draft's newest operation.
  std::string op_state(const std::string& draft_id) {
    return value("SELECT stage || '|' || COALESCE(last_failure_code, '-') FROM draft_provider_ops WHERE draft_id = '" +
                 draft_id + "' ORDER BY created_at_ms DESC LIMIT 1");
  }
  std::string sync_state(const std::string& draft_id) {
    return value("SELECT sync_state FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
  }
  std::string message_id(const std::string& draft_id) {
    return value("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
  }
  // UIDs in the fake Drafts mailbox holding the draft's Message-ID.
  std::vector<std::uint32_t> copies(const std::string& draft_id) {
    std::vector<std::uint32_t> out;
    const std::string header = "Message-ID: " + message_id(draft_id);
    for (const auto& m : transport_->mailbox().messages) {
      if (m.bytes.find(header) != std::string::npos) out.push_back(m.uid);
    }
    return out;
  }
  // The operations the transport received, as letters: I(nspect) W(ritable
  // inspect) S(earch by Message-ID) A(ppend) U(ID probe) R(emove) N (scan
  // window).
  std::string trace() {
    std::string out;
    for (const auto& c : transport_->calls()) {
      switch (c.op) {
        case DraftOp::Inspect: out += c.writable ? 'W' : 'I'; break;
        case DraftOp::ProbeMessageId: out += 'S'; break;
        case DraftOp::Append: out += 'A'; break;
        case DraftOp::ProbeUid: out += 'U'; break;
        case DraftOp::Remove: out += 'R'; break;
        case DraftOp::ScanWindow: out += 'N'; break;
      }
    }
    return out;
  }
  // Two synced drafts, then d1's replacement and d2's delete, both left
  // for the next pass.
  void replacement_and_delete_pending() {
    save("d1", "first body");
    save("d2", "other");
    EXPECT_EQ(processed(), 2u);
    save("d1", "second body");
    ok("drafts.delete", {{"draftId", "d2"}});
  }
  void later(std::int64_t ms) { now_ += ms; }
  void due_now() { sql("UPDATE draft_provider_ops SET next_attempt_at_ms = 0 WHERE next_attempt_at_ms IS NOT NULL"); }

  // Read by the core's threads, moved by the test's.
  std::atomic<std::int64_t> now_{real_now_ms()};
  test::FakeEnvironment env_;
  test::TempDir root_;
  std::unique_ptr<test::CoreOnRoot> core_;
  test::SqlitePtr db_;
  std::unique_ptr<test::ScriptedImapDraftTransport> transport_;
};

TEST_F(ImapDraftPass, AFirstSaveStoresExactlyOneProvenCopy) {
  save("d1", "first body");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(trace(), "WSAS");  // preflight, duplicate probe, APPEND, proof
  EXPECT_EQ(op_state("d1"), "succeeded|-");
  ASSERT_EQ(copies("d1").size(), 1u);
  const auto uid = copies("d1").front();
  const auto bytes = *transport_->bytes_at(uid);
  EXPECT_NE(bytes.find("first body"), std::string::npos);
  EXPECT_EQ(rows("SELECT sync_state, provider_mailbox, provider_uid_validity, provider_uid, provider_identity_hash, "
                 "provider_kind, provider_account_id FROM composer_drafts WHERE draft_id = 'd1'"),
            (std::vector<test::Row>{{"synced", "Drafts", "7", std::to_string(uid), draft_mime::provider_raw_hash(bytes),
                                     "custom", "c1"}}));
  EXPECT_TRUE(message_id("d1").starts_with("<pimo.draft."));
  // Nothing left: the next pass does nothing.
  EXPECT_EQ(processed(), 0u);
}

TEST_F(ImapDraftPass, ASecondSaveReplacesTheCopyAfterProvingBoth) {
  save("d1", "first body");
  EXPECT_EQ(processed(), 1u);
  ASSERT_EQ(copies("d1").size(), 1u);
  const auto old_uid = copies("d1").front();
  save("d1", "second body");
  const std::size_t before = trace().size();
  EXPECT_EQ(processed(), 1u);
  // The old copy is proven before the APPEND and again before its removal.
  EXPECT_EQ(trace().substr(before), "WUSASUR");
  ASSERT_EQ(copies("d1").size(), 1u);
  const auto uid = copies("d1").front();
  EXPECT_GT(uid, old_uid);
  EXPECT_NE(transport_->bytes_at(uid)->find("second body"), std::string::npos);
  const auto removed = transport_->calls().back();
  EXPECT_EQ(removed.uid, old_uid);
  EXPECT_EQ(rows("SELECT sync_state, provider_uid FROM composer_drafts WHERE draft_id = 'd1'"),
            (std::vector<test::Row>{{"synced", std::to_string(uid)}}));
}

// Mended: the fixture's clock stood days ahead of the files it wrote, so
// the core's start-up housekeeping, running beside the first pass, took a
// proof or a source while it was being written. Housekeeping beside passes
// takes nothing they write.
TEST_F(ImapDraftPass, HousekeepingBesidePassesTakesNothingTheyWrite) {
  std::atomic<bool> stop{false};
  std::atomic<int> collections{0};
  std::jthread housekeeping([&] {
    while (!stop) {
      auto collected = blob_store::gc_unreferenced(now_.load() - blob_store::kGcGracePeriodMs);
      EXPECT_TRUE(collected) << (collected ? "" : collected.error());
      ++collections;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 8; ++i) {
    const std::string draft = "d" + std::to_string(i);
    save(draft, "body of " + draft);
    EXPECT_EQ(processed(), 1u) << draft;
    EXPECT_EQ(op_state(draft), "succeeded|-") << draft;
    EXPECT_EQ(copies(draft).size(), 1u) << draft;
  }
  stop = true;
  housekeeping.join();
  EXPECT_GT(collections.load(), 0);
}

TEST_F(ImapDraftPass, AnAppendWhoseAnswerWasLostIsProvenNotRepeated) {
  save("d1", "body");
  transport_->fail_next(DraftOp::Append, {{"APPEND Draft completion connection lost", K::Network}, true, false, true});
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "outcome_unknown|IMAP_DRAFT_APPEND_OUTCOME_UNKNOWN");
  EXPECT_EQ(sync_state("d1"), "outcome_unknown");
  EXPECT_EQ(value("SELECT next_attempt_at_ms - updated_at_ms FROM draft_provider_ops"), "120000");  // attempt 1
  EXPECT_EQ(processed(), 0u);  // not due yet
  later(120'000);
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "succeeded|-");
  EXPECT_EQ(sync_state("d1"), "synced");
  EXPECT_EQ(copies("d1").size(), 1u);
  EXPECT_EQ(transport_->count(DraftOp::Append), 1u);
}

// Mended: an unknown APPEND the server never stored was probed for ever.
TEST_F(ImapDraftPass, AnAppendProvenAbsentAfterItsBackOffIsSentOnceMore) {
  save("d1", "body");
  save("d2", "body two");
  for (int i = 0; i < 2; ++i) {
    transport_->fail_next(DraftOp::Append, {{"APPEND Draft completion connection lost", K::Network}, true, false, false});
  }
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(op_state("d1"), "outcome_unknown|IMAP_DRAFT_APPEND_OUTCOME_UNKNOWN");
  later(120'000);
  std::size_t before = trace().size();
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(trace().substr(before), "SS");  // the probes alone
  for (const char* d : {"d1", "d2"}) {
    EXPECT_EQ(op_state(d), "prepared|IMAP_DRAFT_APPEND_NOT_APPLIED") << d;
    EXPECT_EQ(copies(d).size(), 0u) << d;
  }
  // A copy of d2 shows up late after all: it is adopted, not duplicated.
  auto late = blob_store::read(value("SELECT raw_message_blob_sha256 FROM draft_provider_ops WHERE draft_id = 'd2'"));
  ASSERT_TRUE(late) << late.error();
  transport_->add(*late);
  later(240'000);
  before = trace().size();
  EXPECT_EQ(processed(), 2u);
  // d1: a probe above the floor before its only new APPEND; d2: the probe.
  EXPECT_EQ(trace().substr(before), "SASS");
  for (const char* d : {"d1", "d2"}) {
    EXPECT_EQ(op_state(d), "succeeded|-") << d;
    EXPECT_EQ(copies(d).size(), 1u) << d;
  }
  EXPECT_EQ(transport_->count(DraftOp::Append), 3u);
}

TEST_F(ImapDraftPass, AnInterruptionOrAFreshAcceptanceNeverProvesAbsence) {
  save("d1", "body");
  // The APPEND is accepted but the copy is gone before its proof.
  transport_->on_call = [this](const test::DraftCall& call) {
    if (call.op == DraftOp::ProbeMessageId && transport_->count(DraftOp::Append) == 1) {
      transport_->mailbox().messages.clear();
    }
  };
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "outcome_unknown|IMAP_DRAFT_APPEND_NOT_YET_PROVEN");
  transport_->on_call = nullptr;
  // An interrupted worker's operation is due at once: still not proven absent.
  sql("UPDATE draft_provider_ops SET last_failure_code = 'IMAP_DRAFT_PROCESS_INTERRUPTED', next_attempt_at_ms = 0");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "outcome_unknown|IMAP_DRAFT_APPEND_NOT_YET_PROVEN");
  EXPECT_EQ(transport_->count(DraftOp::Append), 1u);
}

TEST_F(ImapDraftPass, TwoCopiesOfTheTargetAreAConflictAndNothingIsRemoved) {
  save("d1", "body");
  transport_->fail_next(DraftOp::Append, {{"APPEND Draft completion connection lost", K::Network}, true, false, true});
  EXPECT_EQ(processed(), 1u);
  ASSERT_EQ(copies("d1").size(), 1u);
  transport_->add(*transport_->bytes_at(copies("d1").front()));
  later(120'000);
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "conflicted|IMAP_DRAFT_DUPLICATE_TARGET");
  EXPECT_EQ(copies("d1").size(), 2u);
  EXPECT_EQ(transport_->count(DraftOp::Remove), 0u);
}

TEST_F(ImapDraftPass, ACopyReplacedElsewhereIsAResolvableConflict) {
  save("d1", "first body");
  EXPECT_EQ(processed(), 1u);
  ASSERT_EQ(copies("d1").size(), 1u);
  const auto uid = copies("d1").front();
  // Another client stores an edited version with the same Message-ID and
  // expunges the draft's copy.
  std::string edited = *transport_->bytes_at(uid);
  edited.replace(edited.find("first body"), 10, "other edit");
  const auto other = transport_->add(edited);
  std::erase_if(transport_->mailbox().messages, [uid](const auto& m) { return m.uid == uid; });
  save("d1", "second body");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "conflicted|IMAP_DRAFT_REMOTE_DELETED");
  EXPECT_EQ(transport_->count(DraftOp::Append), 1u);
  EXPECT_EQ(transport_->bytes_at(other), edited);
  EXPECT_EQ(rows("SELECT sync_state, conflict_kind, conflict_group_id, conflict_role FROM composer_drafts"),
            (std::vector<test::Row>{{"conflicted", "remote_deleted", "remote-deleted-d1", "local"}}));

  // Keeping the local version starts a fresh copy.
  ok("drafts.resolveConflict", {{"draftId", "d1"}, {"conflictGroupId", "remote-deleted-d1"}, {"resolution", "keepLocal"}});
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "succeeded|-");
  EXPECT_EQ(sync_state("d1"), "synced");
  EXPECT_EQ(transport_->count(DraftOp::Append), 2u);
}

// Mended: a first save whose Drafts copy never existed can be discarded.
TEST_F(ImapDraftPass, AConflictBeforeAnyCopyCanUseTheRemoteSide) {
  save("d1", "body");
  sql("UPDATE composer_drafts SET account_id = 'elsewhere'");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "conflicted|IMAP_DRAFT_ACCOUNT_OR_PROVIDER_CHANGED");
  sql("UPDATE composer_drafts SET account_id = 'c1'");
  ok("drafts.resolveConflict", {{"draftId", "d1"}, {"conflictGroupId", "remote-deleted-d1"}, {"resolution", "useRemote"}});
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts"), "0");
}

TEST_F(ImapDraftPass, ACopyChangedElsewhereIsLeftUntouched) {
  save("d1", "first body");
  EXPECT_EQ(processed(), 1u);
  ASSERT_EQ(copies("d1").size(), 1u);
  auto& message = transport_->mailbox().messages.front();
  message.bytes += "edited\r\n";
  save("d1", "second body");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "conflicted|IMAP_DRAFT_REMOTE_CHANGED");
  EXPECT_EQ(transport_->count(DraftOp::Append), 1u);
  EXPECT_EQ(transport_->count(DraftOp::Remove), 0u);
}

// Mended: a copy whose identity changed between its proof and its removal
// (the server's answer at the UID is no longer the proven draft) was taken
// for a new mailbox generation. It is a changed source: the replacement and
// the delete each stop as a conflict of that copy, and the copy stays.
TEST_F(ImapDraftPass, ACopyChangedBeforeItsRemovalIsAChangedSourceNotANewGeneration) {
  replacement_and_delete_pending();
  transport_->on_call = [this](const test::DraftCall& call) {
    if (call.op != DraftOp::Remove) return;
    for (auto& m : transport_->mailbox().messages)
      if (m.uid == call.uid) m.bytes += "changed elsewhere\r\n";
  };
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(op_state("d1"), "conflicted|IMAP_DRAFT_SOURCE_CHANGED_BEFORE_CLEANUP");
  EXPECT_EQ(op_state("d2"), "conflicted|IMAP_DRAFT_DELETE_IDENTITY_CHANGED");
  EXPECT_EQ(rows("SELECT draft_id, sync_state, conflict_kind = 'mailbox_generation_changed' FROM composer_drafts "
                 "ORDER BY draft_id"),
            (std::vector<test::Row>{{"d1", "conflicted", "0"}, {"d2", "conflicted", "0"}}));
  EXPECT_EQ(transport_->count(DraftOp::Remove), 2u);
  EXPECT_EQ(copies("d1").size(), 2u);  // the changed copy and the new one
  EXPECT_EQ(copies("d2").size(), 1u);
}

TEST_F(ImapDraftPass, DeletingASyncedDraftRemovesItsCopyAndItsRows) {
  save("d1", "body");
  save("d2", "body two");
  EXPECT_EQ(processed(), 2u);
  const std::string header = "Message-ID: " + message_id("d1");
  ok("drafts.delete", {{"draftId", "d1"}});
  // A delete of a draft that never had a copy needs no IMAP command.
  sql("UPDATE composer_drafts SET provider_mailbox = NULL, provider_uid_validity = NULL, provider_uid = NULL, "
      "provider_identity_hash = NULL WHERE draft_id = 'd2'");
  ok("drafts.delete", {{"draftId", "d2"}});
  const std::size_t before = trace().size();
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(trace().substr(before), "UR");
  for (const auto& m : transport_->mailbox().messages) EXPECT_EQ(m.bytes.find(header), std::string::npos);
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM draft_provider_ops"), "0");
}

// Mended: a copy gone between its proof and its removal is a finished
// cleanup, not a conflict.
TEST_F(ImapDraftPass, ACopyThatVanishedBeforeItsCleanupCompletes) {
  replacement_and_delete_pending();
  for (int i = 0; i < 2; ++i) {
    transport_->fail_next(DraftOp::Remove, {{"verified Draft source vanished before cleanup", K::TargetChanged},
                                            false, true, true});
  }
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(op_state("d1"), "succeeded|-");
  EXPECT_EQ(sync_state("d1"), "synced");
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts WHERE draft_id = 'd2'"), "0");
}

// Mended: a proven copy whose cleanup did not apply was retried as
// "prepared", where the next save superseded it and orphaned the copy.
TEST_F(ImapDraftPass, AProvenCopyStaysAtTheProviderUntilItsCleanupIsDone) {
  save("d1", "first body");
  EXPECT_EQ(processed(), 1u);
  save("d1", "second body");
  transport_->fail_next(DraftOp::Remove, {{"UID EXPUNGE connection lost", K::Network}, true, false, false});
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "outcome_unknown|IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN");
  EXPECT_EQ(copies("d1").size(), 2u);
  later(120'000);
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "outcome_unknown|IMAP_DRAFT_CLEANUP_NOT_APPLIED");
  // A save now queues behind it instead of superseding it.
  save("d1", "third body");
  EXPECT_EQ(value("SELECT group_concat(stage, ',') FROM (SELECT stage FROM draft_provider_ops "
                  "ORDER BY created_at_ms)"),
            "succeeded,outcome_unknown,queued");
  EXPECT_EQ(processed(), 0u);
  later(240'000);
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(value("SELECT group_concat(stage, ',') FROM (SELECT stage FROM draft_provider_ops "
                  "ORDER BY created_at_ms)"),
            "succeeded,succeeded,succeeded");
  ASSERT_EQ(copies("d1").size(), 1u);
  EXPECT_NE(transport_->bytes_at(copies("d1").front())->find("third body"), std::string::npos);
  EXPECT_EQ(sync_state("d1"), "synced");
}

TEST_F(ImapDraftPass, AServerWithoutUidplusIsRefusedBeforeAnyWrite) {
  transport_->mailbox().uidplus = false;
  save("d1", "body");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "permanent_failure|IMAP_DRAFT_UIDPLUS_REQUIRED");
  EXPECT_EQ(sync_state("d1"), "permanent_failure");
  EXPECT_EQ(transport_->count(DraftOp::Append), 0u);
}

TEST_F(ImapDraftPass, PrepareStepOutcomes) {
  // Superseded, sender missing, header injection, provider changed.
  save("d1", "body");
  save("d2", "body");
  save("d3", "body");
  sql("UPDATE composer_drafts SET local_revision = local_revision + 1 WHERE draft_id = 'd1'");
  sql("UPDATE composer_drafts SET subject = 'Hi' || char(13, 10) || 'Bcc: evil@x.test' WHERE draft_id = 'd2'");
  sql("UPDATE draft_provider_ops SET provider_kind = 'qq' WHERE draft_id = 'd3'");
  EXPECT_EQ(processed(), 3u);
  EXPECT_EQ(op_state("d1"), "superseded|-");
  EXPECT_EQ(op_state("d2"), "permanent_failure|IMAP_DRAFT_MIME_INVALID");
  EXPECT_EQ(op_state("d3"), "conflicted|IMAP_DRAFT_ACCOUNT_PROVIDER_CHANGED");
  EXPECT_EQ(transport_->calls().size(), 0u);
  save("d4", "body");
  sql("DELETE FROM account_identities");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d4"), "permanent_failure|IMAP_DRAFT_IDENTITY_UNAVAILABLE");
}

// A draft past the 40 MiB message limit fails for good with one warning,
// at preparation or when an operation prepared before that check comes
// round; nothing goes to the server.
TEST_F(ImapDraftPass, ADraftPastTheMessageLimitFailsForGood) {
  test::LogCapture log(spdlog::level::warn);
  save("d1", "body");
  sql("UPDATE composer_drafts SET body_text = hex(zeroblob(22 * 1024 * 1024)) WHERE draft_id = 'd1'");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d1"), "permanent_failure|IMAP_DRAFT_MIME_INVALID");
  EXPECT_EQ(sync_state("d1"), "permanent_failure");

  save("d2", "body");
  sql("UPDATE draft_provider_ops SET stage = 'prepared', raw_message_blob_sha256 = '" + std::string(64, 'a') +
      "', raw_message_size_bytes = 41943041, target_raw_hash = 'h' WHERE draft_id = 'd2'");
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(op_state("d2"), "permanent_failure|IMAP_DRAFT_MIME_INVALID");
  EXPECT_EQ(transport_->count(DraftOp::Append), 0u);
  EXPECT_EQ(log.matching("pimo::imap_draft_sync", "IMAP Draft MIME exceeds the bounded message limit").size(), 2u);
}

TEST_F(ImapDraftPass, APassTakesAtMostSixteenOperations) {
  for (int i = 0; i < 17; ++i) save("d" + std::to_string(i), "body");
  auto first = pass();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->processed, 16u);
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM draft_provider_ops WHERE stage = 'succeeded'"), "17");
}

TEST_F(ImapDraftPass, NothingForUnknownOrNonImapAccounts) {
  save("d1", "body");
  for (const char* id : {"", "  ", "nobody"}) {
    auto result = pass(id);
    ASSERT_TRUE(result) << id;
    EXPECT_EQ(result->processed, 0u) << id;
  }
  EXPECT_EQ(op_state("d1"), "queued|-");
}

TEST_F(ImapDraftPass, LegacyInlineSourcesUpToTheLimitMoveToTheBlobStore) {
  const std::vector<std::pair<std::size_t, std::string>> table = {
      {41'943'040, ""},
      {41'943'041, "Legacy IMAP Draft MIME violates the bounded message limit"},
      {0, "Legacy IMAP Draft MIME violates the bounded message limit"},
  };
  for (const auto& [size, failure] : table) {
    sql("DELETE FROM draft_provider_ops");
    sql("DELETE FROM composer_drafts");
    save("d1", "body");
    const std::string bytes(size, 'x');
    const auto hash = draft_mime::provider_raw_hash(bytes);
    auto conn = db::conn();
    ASSERT_TRUE(conn);
    auto seeded = conn->get().execute(
        "UPDATE draft_provider_ops SET stage = 'prepared', raw_message = ?1, target_raw_hash = ?2",
        db::Blob{std::as_bytes(std::span(bytes.data(), bytes.size()))}, hash);
    ASSERT_TRUE(seeded) << seeded.error().text();
    transport_->fail_next(DraftOp::Inspect, {{"stop here", K::Protocol}});
    auto result = pass();
    if (failure.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(rows("SELECT raw_message IS NULL, raw_message_blob_sha256, raw_message_size_bytes FROM "
                     "draft_provider_ops"),
                (std::vector<test::Row>{{"1", blob_store::sha256_hex(bytes), std::to_string(size)}}));
      EXPECT_EQ(op_state("d1"), "permanent_failure|IMAP_DRAFT_PROTOCOL_FAILED");
    } else {
      ASSERT_FALSE(result) << size;
      EXPECT_EQ(result.error(), failure);
      EXPECT_EQ(value("SELECT raw_message_blob_sha256 IS NULL FROM draft_provider_ops"), "1");
    }
  }
}

// Every failure kind of a read and of a write, by stage.
TEST_F(ImapDraftPass, FailuresAreClassifiedByKindAndStage) {
  struct Case {
    bool write;
    K kind;
    bool outcome_unknown;
    const char* stage;
    bool proven_target;
    const char* want;  // stage|code
  };
  const std::vector<Case> table = {
      {false, K::Network, false, "prepared", false, "prepared|IMAP_DRAFT_READ_INCOMPLETE"},
      {false, K::IncompleteSnapshot, false, "reconciling", false, "outcome_unknown|IMAP_DRAFT_READ_INCOMPLETE"},
      {false, K::Network, false, "prepared", true, "outcome_unknown|IMAP_DRAFT_READ_INCOMPLETE"},
      {false, K::Protocol, false, "prepared", false, "permanent_failure|IMAP_DRAFT_PROTOCOL_FAILED"},
      {false, K::TargetChanged, false, "reconciling", false, "conflicted|IMAP_DRAFT_MAILBOX_GENERATION_CHANGED"},
      {false, K::UnsupportedMutation, false, "prepared", false, "permanent_failure|IMAP_DRAFT_UIDPLUS_REQUIRED"},
      {false, K::LocalStorage, false, "prepared", false, "prepared|IMAP_DRAFT_LOCAL_STORAGE_FAILED"},
      {false, K::AuthDenied, false, "prepared", false, "permanent_failure|IMAP_DRAFT_AUTH_BEFORE_WRITE"},
      {false, K::ImapDisabled, false, "provider_submitting", false, "permanent_failure|IMAP_DRAFT_AUTH_REQUIRED"},
      {false, K::AuthDenied, false, "reconciling", false, "permanent_failure|IMAP_DRAFT_AUTH_REQUIRED"},
      {true, K::Protocol, true, "provider_submitting", false, "outcome_unknown|CALLER_CODE"},
      {true, K::Network, false, "provider_submitting", false, "prepared|IMAP_DRAFT_WRITE_NOT_STARTED"},
      {true, K::IncompleteSnapshot, false, "reconciling", true, "outcome_unknown|IMAP_DRAFT_WRITE_NOT_STARTED"},
      {true, K::Protocol, false, "provider_submitting", false, "permanent_failure|IMAP_DRAFT_PROVIDER_REJECTED"},
      {true, K::TargetChanged, false, "provider_submitting", false, "conflicted|IMAP_DRAFT_MAILBOX_GENERATION_CHANGED"},
      {true, K::UnsupportedMutation, false, "provider_submitting", false, "permanent_failure|IMAP_DRAFT_UIDPLUS_REQUIRED"},
      {true, K::LocalStorage, false, "provider_submitting", false, "prepared|IMAP_DRAFT_LOCAL_STORAGE_FAILED"},
      {true, K::AuthDenied, false, "provider_submitting", false, "permanent_failure|IMAP_DRAFT_AUTH_REQUIRED"},
  };
  save("d1", "body");
  for (const auto& k : table) {
    const std::string label = std::string(k.write ? "write " : "read ") + imap_client::kind_name(k.kind).data() +
                              " " + k.stage + (k.proven_target ? " proven" : "");
    sql("UPDATE composer_drafts SET sync_state = 'queued', conflict_group_id = NULL, conflict_role = NULL, "
        "conflict_kind = NULL");
    sql(std::string("UPDATE draft_provider_ops SET stage = '") + k.stage + "', last_failure_code = NULL, " +
        "destination_mailbox = 'Drafts', destination_uid_validity = 7, destination_uidnext_before = 1, " +
        "destination_uid = " + (k.proven_target ? "5" : "NULL"));
    std::expected<ImapDraftOperation, std::string> op = std::unexpected(std::string("not read"));
    {
      auto conn = db::conn();
      ASSERT_TRUE(conn);
      auto stmt = conn->get().prepare("SELECT " + std::string(kImapOpColumns) + " FROM draft_provider_ops");
      ASSERT_TRUE(stmt && stmt->step().value_or(false));
      op = row_to_imap_operation(*stmt);
    }
    ASSERT_TRUE(op) << op.error();
    imap_client::ImapError error{"scripted", k.kind};
    const ImapDraftWriteFailure failure{error, k.outcome_unknown, false};
    auto run = [&]() -> boost::asio::awaitable<StepResult> {
      if (k.write) co_return co_await classify_write_failure(*op, failure, "CALLER_CODE");
      co_return co_await classify_read_failure(*op, error);
    };
    auto ran = runtime::run_blocking_future<StepResult>(run);
    ASSERT_TRUE(ran) << label << ": " << ran.error();
    EXPECT_EQ(op_state("d1"), k.want) << label;
    EXPECT_EQ(op->stage + "|" + op->last_failure_code.value_or("-"), k.want) << label;
    const std::string want_stage = std::string(k.want).substr(0, std::string(k.want).find('|'));
    if (want_stage == "prepared" || want_stage == "outcome_unknown") {
      EXPECT_EQ(value("SELECT next_attempt_at_ms - updated_at_ms FROM draft_provider_ops"), "60000") << label;
    }
    if (want_stage == "conflicted") {
      EXPECT_EQ(value("SELECT conflict_kind FROM composer_drafts"), "mailbox_generation_changed") << label;
    } else if (want_stage != "prepared") {
      EXPECT_EQ(sync_state("d1"), want_stage) << label;
    }
  }
  // The back-off: 60 s before any submission, six hours from the ninth on.
  EXPECT_EQ(imap_retry_delay_ms(0), 60'000);
  EXPECT_EQ(imap_retry_delay_ms(8), 15'360'000);
  EXPECT_EQ(imap_retry_delay_ms(9), 21'600'000);
  EXPECT_EQ(imap_retry_delay_ms(std::numeric_limits<std::int64_t>::max()), 21'600'000);
}

TEST(ImapDraftTargets, CandidatesByMessageIdAndHash) {
  const std::string a = "Message-ID: <t@x.test>\r\nSubject: a\r\n\r\nA\r\n";
  const std::string b = "Message-ID: <t@x.test>\r\nSubject: b\r\n\r\nB\r\n";
  struct Case {
    std::vector<std::string> mailbox;
    TargetCandidates want;
  };
  const std::vector<Case> table = {
      {{}, {}},
      {{"Message-ID: <other@x.test>\r\n\r\nA\r\n"}, {}},
      {{b, a}, {std::nullopt, "IMAP_DRAFT_REMOTE_CHANGED"}},
      {{a}, {2u, std::nullopt}},
      {{a, a}, {std::nullopt, "IMAP_DRAFT_DUPLICATE_TARGET"}},
      {{b}, {std::nullopt, "IMAP_DRAFT_REMOTE_CHANGED"}},
      {{a, b}, {std::nullopt, "IMAP_DRAFT_REMOTE_CHANGED"}},
  };
  test::BlobFixture store;
  for (const auto& k : table) {
    test::ScriptedImapDraftTransport transport(store.ctx());
    transport.add("Message-ID: <unrelated@x.test>\r\n\r\nU\r\n");
    for (const auto& m : k.mailbox) transport.add(m);
    auto probe = [&transport]() { return transport.probe_message_id({}, "Drafts", 7, 1, "<t@x.test>"); };
    auto proofs = runtime::run_blocking_future<DraftResult<std::vector<imap_client::ImapDraftRemote>>>(probe);
    ASSERT_TRUE(proofs) << proofs.error().message;
    EXPECT_EQ(target_candidates(*proofs, draft_mime::provider_raw_hash(a)), k.want) << k.mailbox.size();
  }
}

}  // namespace
}  // namespace pimo::imap_draft_sync
