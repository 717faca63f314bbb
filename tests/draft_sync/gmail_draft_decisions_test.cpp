// The decision tables of one Gmail draft operation: what a proof, a failed
// proof read and a failed write turn into, the upload failure classes as
// draft failures, and the Message-ID comparison of the proofs.
#include "core/draft_sync_gmail.h"

#include <vector>

#include <gtest/gtest.h>

namespace pimo::draft_sync {
namespace {

using gmail_drafts::GmailDraftFailure;
using C = gmail_drafts::GmailDraftFailureClass;
using K = RecordKind;

// Builds a failure whose second field stays empty, so the decisions under test can rest on nothing
// but the class, the flag and the code. The default code is a marker: a decision that carries CODE
// passed the failure's own code on, while a GMAIL_DRAFT_ code was put there by the decision
// function.
GmailDraftFailure failure(C c, bool retryable = false, std::string_view code = "CODE") {
  return GmailDraftFailure{code, std::nullopt, retryable, c};
}

TEST(GmailDraftDecisions, ReadFailuresBeforeAndDuringReconciliation) {
  struct Case {
    C failure_class;
    Decision before;     // not reconciling
    Decision reconcile;  // reconciling
  };
  // While reconciling, an earlier write may already have landed, so a read that fails for a
  // passing reason leaves the outcome unknown, where the same failure before a write just means
  // another try. The lasting classes keep the same kind in both columns. Authentication is the one
  // lasting class whose code differs: it is replaced before a write and passed on during
  // reconciliation.
  const std::vector<Case> cases = {
      {C::Authentication, {K::Failed, "GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE"}, {K::Failed, "CODE"}},
      {C::Permission, {K::Failed, "CODE"}, {K::Failed, "CODE"}},
      {C::Rejected, {K::Failed, "CODE"}, {K::Failed, "CODE"}},
      {C::InvalidResponse, {K::Failed, "CODE"}, {K::Failed, "CODE"}},
      {C::ResponseTooLarge, {K::Failed, "CODE"}, {K::Failed, "CODE"}},
      {C::NotFound, {K::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"}, {K::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"}},
      {C::RateLimited, {K::Retry, "CODE"}, {K::OutcomeUnknown, "CODE"}},
      {C::QuotaExceeded, {K::Retry, "CODE"}, {K::OutcomeUnknown, "CODE"}},
      {C::ProviderTransient, {K::Retry, "CODE"}, {K::OutcomeUnknown, "CODE"}},
      {C::Transport, {K::Retry, "CODE"}, {K::OutcomeUnknown, "CODE"}},
  };
  for (const auto& k : cases) {
    // The retryable flag of a read does not matter.
    for (bool retryable : {false, true}) {
      EXPECT_EQ(read_failure_decision(failure(k.failure_class, retryable), false), k.before)
          << static_cast<int>(k.failure_class);
      EXPECT_EQ(read_failure_decision(failure(k.failure_class, retryable), true), k.reconcile)
          << static_cast<int>(k.failure_class);
    }
  }
}

TEST(GmailDraftDecisions, WriteFailuresFirstMatchingRow) {
  struct Case {
    C failure_class;
    bool retryable;
    DraftProviderAction action;
    Decision decision;
  };
  using A = DraftProviderAction;
  // The flag outranks the class. NotFound on a delete is OutcomeUnknown with the flag set and
  // CompleteDelete without it, since a draft that is already gone needs no further delete; the
  // same answer to an upsert is a conflict. Transport without the flag ends in Failed here,
  // although a read failing with that class is retried.
  const std::vector<Case> cases = {
      // A write that may have reached Gmail is proven later, whatever its class.
      {C::Rejected, true, A::Upsert, {K::OutcomeUnknown, "CODE"}},
      {C::NotFound, true, A::Delete, {K::OutcomeUnknown, "CODE"}},
      {C::Transport, true, A::Upsert, {K::OutcomeUnknown, "CODE"}},
      {C::Authentication, false, A::Upsert, {K::Retry, "CODE"}},
      {C::RateLimited, false, A::Delete, {K::Retry, "CODE"}},
      {C::QuotaExceeded, false, A::Upsert, {K::Retry, "CODE"}},
      {C::ProviderTransient, false, A::Upsert, {K::Retry, "CODE"}},
      {C::NotFound, false, A::Delete, {K::CompleteDelete, {}}},
      {C::NotFound, false, A::Upsert, {K::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"}},
      {C::Transport, false, A::Upsert, {K::Failed, "CODE"}},
      {C::Permission, false, A::Upsert, {K::Failed, "CODE"}},
      {C::InvalidResponse, false, A::Delete, {K::Failed, "CODE"}},
      {C::ResponseTooLarge, false, A::Upsert, {K::Failed, "CODE"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(write_failure_decision(failure(k.failure_class, k.retryable), k.action), k.decision)
        << static_cast<int>(k.failure_class) << " retryable " << k.retryable;
  }
}

TEST(GmailDraftDecisions, UpsertProofs) {
  using P = GmailDraftProof;
  struct Case {
    P proof;
    bool reconciling;
    bool has_draft_id;
    Decision decision;
  };
  // HoldsTarget completes the operation with or without reconciling, as the wanted content is
  // already there. HoldsExpected means the old content is still in place: on a first pass the
  // write may go ahead, while during reconciliation it shows that the earlier write did not apply,
  // hence Retry. Missing depends on both flags: with neither set nothing was created yet and the
  // draft is written, and with just a known draft id it was deleted remotely.
  const std::vector<Case> cases = {
      {P::HoldsOther, false, true, {K::Conflicted, "GMAIL_DRAFT_REMOTE_CHANGED"}},
      {P::Ambiguous, true, false, {K::Conflicted, "GMAIL_DRAFT_REMOTE_CHANGED"}},
      {P::HoldsTarget, true, false, {K::Complete, {}}},
      {P::HoldsTarget, false, true, {K::Complete, {}}},
      {P::HoldsExpected, true, true, {K::Retry, "GMAIL_DRAFT_UPDATE_NOT_APPLIED"}},
      {P::HoldsExpected, false, true, {K::Write, {}}},
      {P::Missing, true, false, {K::OutcomeUnknown, "GMAIL_DRAFT_CREATE_NOT_YET_DISCOVERABLE"}},
      // Reconciling comes before the known draft id.
      {P::Missing, true, true, {K::OutcomeUnknown, "GMAIL_DRAFT_CREATE_NOT_YET_DISCOVERABLE"}},
      {P::Missing, false, true, {K::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"}},
      {P::Missing, false, false, {K::Write, {}}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(upsert_proof_decision(k.proof, k.reconciling, k.has_draft_id), k.decision)
        << static_cast<int>(k.proof) << " " << k.reconciling << " " << k.has_draft_id;
  }
}

TEST(GmailDraftDecisions, UploadFailureClassesBecomeDraftFailures) {
  struct Case {
    // A bare number and not an enum, so the rows below fix what each value from 0 to 9 turns into.
    std::uint8_t upload_class;
    bool after_upload;
    GmailDraftFailure expected;
  };
  // The status is 401 in each row, even for rate limits, which shows that it is copied and has no
  // part in choosing the class. after_upload reaches the retryable flag for classes 6 and 7 alone;
  // 0, 2, 5 and 8 drop it. That flag matters later: {6, true} becomes a retryable Transport
  // failure, which write_failure_decision turns into OutcomeUnknown, while {6, false} ends in
  // Failed.
  const std::vector<Case> cases = {
      {0, true, {"GMAIL_DRAFT_UPLOAD_AUTH", 401, false, C::Authentication}},
      {1, false, {"GMAIL_DRAFT_UPLOAD_AUTHORIZATION", 401, false, C::Permission}},
      {2, true, {"GMAIL_DRAFT_UPLOAD_RATE_LIMITED", 401, false, C::RateLimited}},
      {3, false, {"GMAIL_DRAFT_UPLOAD_QUOTA_EXCEEDED", 401, false, C::QuotaExceeded}},
      {4, false, {"GMAIL_DRAFT_UPLOAD_TRANSIENT", 401, false, C::ProviderTransient}},
      {5, true, {"GMAIL_DRAFT_UPLOAD_REJECTED", 401, false, C::Rejected}},
      {6, true, {"GMAIL_DRAFT_UPLOAD_OUTCOME_UNKNOWN", 401, true, C::Transport}},
      {6, false, {"GMAIL_DRAFT_UPLOAD_OUTCOME_UNKNOWN", 401, false, C::Transport}},
      {7, true, {"GMAIL_DRAFT_UPLOAD_INVALID_RESPONSE", 401, true, C::InvalidResponse}},
      {7, false, {"GMAIL_DRAFT_UPLOAD_INVALID_RESPONSE", 401, false, C::InvalidResponse}},
      {8, true, {"GMAIL_DRAFT_UPLOAD_BLOB_UNAVAILABLE", 401, false, C::InvalidResponse}},
      {9, false, {"GMAIL_DRAFT_UPLOAD_BLOB_UNAVAILABLE", 401, false, C::InvalidResponse}},
  };
  for (const auto& k : cases) {
    const gmail_upload::GmailUploadFailure upload{"GMAIL_UPLOAD_X", 401, k.upload_class, k.after_upload};
    // The int conversion is for the message: a std::uint8_t would be streamed as a character, not
    // as a number.
    EXPECT_EQ(draft_failure_of_upload(upload), k.expected) << int(k.upload_class) << " " << k.after_upload;
  }
}

TEST(GmailDraftMessageIds, NormalizedAndComparedByTheFirstHeader) {
  EXPECT_EQ(normalize_message_id("  <<Pimo.Draft.AB@Drafts.PIMO.invalid>> "), "pimo.draft.ab@drafts.pimo.invalid");
  // Outer white space is trimmed before the brackets come off and not again afterwards, so the
  // blanks inside them survive.
  EXPECT_EQ(normalize_message_id("< a b >"), " a b ");
  struct Case {
    std::string raw;
    std::string wanted;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"Message-ID: <Abc@X.test>\r\nSubject: s\r\n\r\nbody", "<abc@x.test>", true},
      {"message-id:   abc@x.test\r\n\r\n", "ABC@X.TEST", true},
      {"Message-ID: <first@x.test>\r\nMessage-ID: <second@x.test>\r\n\r\n", "second@x.test", false},
      {"Message-ID: <first@x.test>\r\nMessage-ID: <second@x.test>\r\n\r\n", "first@x.test", true},
      // White space inside the brackets stays part of the id.
      {"Message-ID: < abc@x.test>\r\n\r\n", "<abc@x.test>", false},
      {"Subject: none\r\n\r\n", "abc@x.test", false},
      {"", "abc@x.test", false},
  };
  for (const auto& k : cases) EXPECT_EQ(raw_has_message_id(k.raw, k.wanted), k.holds) << k.raw << " / " << k.wanted;
}

}  // namespace
}  // namespace pimo::draft_sync
