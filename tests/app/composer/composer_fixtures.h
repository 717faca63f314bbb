// A rig shared by the composer's scripted tests: the composer centre and its
// composers over a ScriptedTransport and a manual clock, the records the core
// would answer, and waits that run the event loop.
//
//   Rig rig;
//   auto composer = rig.newComposer(ComposerSeed::blank("A"));
//   rig.reply("drafts.upsert", upserted(1));
//   composer->setSubject("Hi");
//   rig.advance(5s);
//   QVERIFY(rig.waitFor("drafts.upsert", 1));
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/ScriptedTransport.h"

namespace pimo::test::composer {

using json = nlohmann::json;

using mailbox::decoded;
using mailbox::finish;
using mailbox::settle;
using pimo::test::waitUntil;

// The revision is the one the composer holds after the save, so the first save of a new draft is
// answered with upserted(1).
inline json upserted(std::int64_t revision, const std::string& syncState = "queued", std::int64_t updatedAtMs = 500) {
  return {{"draftId", "ignored"}, {"updatedAtMs", updatedAtMs}, {"localRevision", revision}, {"syncState", syncState}};
}

inline json identity(const std::string& id, json extra = json::object()) {
  json i = {{"identityId", id}, {"accountId", "A"}, {"email", id + "@pimo.test"}, {"isPrimary", false},
            {"isDefaultCompose", false}, {"source", "manual"}, {"createdAtMs", 0}, {"updatedAtMs", 0}};
  i.update(extra);
  return i;
}

// A null in extra removes the field, which makes a record that lacks it: {{"bodyHtml", nullptr}}
// gives a draft without "bodyHtml". Note that "attachmentsJson" is a string holding JSON, while
// the recipients are real arrays.
inline json storedDraft(const std::string& id, json extra = json::object()) {
  json d = {{"draftId", id},           {"accountId", "A"},       {"recipientsTo", json::array()},
            {"recipientsCc", json::array()}, {"recipientsBcc", json::array()}, {"subject", ""},
            {"bodyText", ""},          {"bodyHtml", ""},         {"attachmentsJson", "[]"},
            {"createdAtMs", 0},        {"updatedAtMs", 0},       {"localRevision", 1},
            {"syncState", "local_only"}};
  d.update(extra);
  // The step is part of the loop body because erase invalidates the iterator and returns the next
  // one; a plain ++it after an erase would be undefined.
  for (auto it = d.begin(); it != d.end();) it = it->is_null() ? d.erase(it) : std::next(it);
  return d;
}

// Recipients and labels are plain strings here, unlike the arrays of a stored draft.
inline json message(const std::string& id, const std::string& body, const std::string& rfcID = "") {
  return {{"messageId", id},   {"sender", "Ada"},       {"senderEmail", "ada@pimo.test"}, {"recipientsTo", ""},
          {"recipientsCc", ""}, {"subject", "S"},        {"bodyText", body},               {"bodyHtml", ""},
          {"snippet", ""},      {"gmailMessageId", ""},  {"rfcMessageId", rfcID},          {"inReplyTo", ""},
          {"referenceIds", ""}, {"labelIds", "INBOX"},   {"unread", false},                {"starred", false},
          {"hasAttachment", false}, {"internalTs", 1},   {"listUnsubscribe", ""},          {"listId", ""},
          {"isNewsletter", false}};
}

// The one message has an empty line in its body, so a quoted reply has such a line to deal with.
// Passing "messages" in extra replaces this message instead of adding to it.
inline wire::MailThreadDetail threadDetail(const std::string& threadID, json extra = json::object()) {
  json t = {{"threadId", threadID}, {"subject", "Weekly report"}, {"sender", "Ada"}, {"senderEmail", "ada@pimo.test"},
            {"participantLabel", "Ada"}, {"timeLabel", "9:00"}, {"body", ""}, {"attachments", json::array()},
            {"messages", json::array({message("m1", "Line one\n\nLine three", "<w@pimo.test>")})}};
  t.update(extra);
  return decoded<wire::MailThreadDetail>(t);
}

// An outbox entry as "send.list" answers it: queued nowhere, nothing allowed.
inline json outboxRecord(const std::string& queueID, const std::string& status, json extra = json::object()) {
  json i = {{"queueId", queueID},     {"accountId", "A"},      {"recipient", "ann@pimo.test"}, {"subject", "S"},
            {"status", status},       {"attemptCount", 0},     {"createdAtMs", 0},             {"updatedAtMs", 0},
            {"deliveryStage", "queued"}, {"canRetry", false},  {"canCancel", false},
            {"deliveryMayBeUnknown", false}, {"canReconcile", false}, {"canCreateReplacementDraft", false}};
  i.update(extra);
  return i;
}
inline wire::OutboxItem outboxEntry(const std::string& queueID, const std::string& status,
                                    json extra = json::object()) {
  return decoded<wire::OutboxItem>(outboxRecord(queueID, status, std::move(extra)));
}
// The replies of "send.list" and "drafts.list".
inline json outboxList(json list) { return {{"items", std::move(list)}}; }
inline json draftList(json list) { return {{"drafts", std::move(list)}}; }

// Members are initialised in the order they are declared: transport, from the base class, then the
// clock and the repository, then the centre that is built from both. Moving the centre up would
// hand it members that do not exist yet. Destruction runs the other way, so the centre goes first.
struct Rig : mailbox::ScriptedCalls {
  ui::ManualClock clock;
  std::shared_ptr<ui::CoreComposerRepository> repository =
      std::make_shared<ui::CoreComposerRepository>(client::CoreAPIClient(transport));
  ui::ComposerCenterModel center{repository, clock};

  ui::ComposerPointer newComposer(const ui::ComposerSeed& seed) { return center.makeComposer(seed); }
  ui::ComposerPointer reopened(const json& draft) {
    return center.makeComposer(decoded<wire::ComposerDraft>(draft));
  }

  // Waits for at least n calls, then asks for exactly n, so one call too many fails instead of
  // passing. A call that arrives after the return is not noticed; tests that need that compare
  // count() again later.
  bool waitFor(const std::string& method, std::size_t n) const {
    return waitUntil([&] { return count(method) >= n; }) && count(method) == n;
  }
  // Each call queues one error reply, so a test in which two saves fail calls it before each of
  // them.
  void failCore(const std::string& method, const std::string& domain, const std::string& message) {
    transport->queueReply(method, ScriptedTransport::errorReply({{"domainCode", domain}, {"displayKey", "x"},
                                                                 {"retryable", false}, {"debugMessage", message}}));
  }
  // Moves the clock and lets what became due run.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    drainEvents();
  }
};

}  // namespace pimo::test::composer
