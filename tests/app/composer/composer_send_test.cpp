// The composer's review and send over a scripted transport and a manual
// clock: the refusals with their texts, one send however often it is asked
// for, the accepted review holding for one exact message, the review's
// warnings, a failed send left in the outbox and retried under its key, the
// short schedule that keeps the window open until its time, taking a
// scheduled send back, and discarding behind a save.
#include <QtCore/QLocale>
#include <QtTest/QTest>

#include <chrono>
#include <optional>
#include <string>

#include "support/ScriptedTransport.h"
#include "composer/composer_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace std::chrono_literals;

namespace composersendtest {

// A null pointer stands for "no text", so a table row can leave an expectation out and a null
// input becomes nullopt. An empty string would instead give an optional that holds empty text,
// which compares unequal to nullopt. Decoding as UTF-8 keeps characters such as the ellipsis in
// "Retrying from Outbox…" intact.
std::optional<QString> text(const char* value) {
  if (!value) return std::nullopt;
  return QString::fromUtf8(value);
}

// Builds the core's answer for both "send.enqueue" and "send.retry". The default status ends a
// plain send as "Message sent."; "queued" makes an enqueue without a time end as "Message is
// already in Outbox for delivery.", while a retry answered with "queued" still ends as "Message
// sent.".
json enqueued(const std::string& status = "idempotentAccepted", json scheduledAtMs = nullptr,
              const std::string& queueID = "sq_1") {
  json reply = {{"queueId", queueID}, {"status", status},       {"accepted", true},
                {"idempotencyKey", "k"}, {"eventHint", "send.enqueued"}};
  // Without a time the key is left out of the reply rather than sent as null, so
  // enqueued("queued") is a queued answer that names no time at all.
  if (!scheduledAtMs.is_null()) reply["scheduledAtMs"] = scheduledAtMs;
  return reply;
}

// Only the queue id, the status and the key vary. The key is what ties an item to the composer's
// message; the remaining fields are fixed, so canRetry stays true and deliveryMayBeUnknown stays
// false even for an item of status "deliveryUnknown". Different outcomes between such items
// therefore come from the status.
json outboxItem(const std::string& queueID, const std::string& status, const QString& key) {
  return {{"queueId", queueID},  {"accountId", "A"},      {"recipient", "ann@pimo.test"}, {"subject", "S"},
          {"status", status},    {"idempotencyKey", key.toStdString()}, {"attemptCount", 1},
          {"createdAtMs", 0},    {"updatedAtMs", 0},      {"deliveryStage", "queued"},     {"canRetry", true},
          {"canCancel", false},  {"deliveryMayBeUnknown", false},       {"canReconcile", false},
          {"canCreateReplacementDraft", false}};
}

// A composer that can send: one recipient, a subject, a saved draft.
ComposerPointer ready(Rig& rig, const QString& subject = "Hello", const QString& body = "Body") {
  // The key "compose_first" is the one later tests look for in requests and give to outbox items,
  // so both must change together. A draft reopened this way is clean: sending it makes no
  // "drafts.upsert". A test that wants a save before the send has to edit the composer first.
  auto c = rig.reopened(storedDraft("d1", {{"recipientsTo", {"ann@pimo.test"}},
                                           {"subject", subject.toStdString()},
                                           {"bodyText", body.toStdString()},
                                           {"sendIdempotencyKey", "compose_first"}}));
  return c;
}

// Any state other than Failed gives an empty text, so comparing the result with a non-empty
// message also proves that the composer is in the Failed state. The local copy keeps the variant
// alive while get_if points into it.
QString failure(const ComposerModel& c) {
  const ComposerState state = c.state();
  const auto* failed = std::get_if<composer_state::Failed>(&state);
  return failed ? failed->message : QString();
}

}  // namespace composersendtest

using namespace composersendtest;

// Qt Test runs private slots as test functions, and the class's default access makes each Q_SLOT
// here private. Each slot builds its own Rig, so scripted replies, request counts and the manual
// clock start fresh and the order of the tests does not matter. Q_OBJECT in a .cpp file needs the
// moc include at the end of the file.
class ComposerSendTest : public QObject {
  Q_OBJECT

  // Each refusal before anything is sent, with its text; nothing reaches the core.
  Q_SLOT void refusalsSendNothing() {
    // A row gives the keys it changes in the base draft, an optional step on the opened composer,
    // the second argument of send() and the whole expected text.
    struct Row {
      const char* name;
      json draft;
      std::function<void(ComposerModel&)> prepare;
      bool confirm;
      const char* message;
    };
    // The first row passes true for the confirmation and is refused all the same: confirming does
    // not lift an unknown delivery. In the last row the subject is a space and a line break, which
    // counts as no subject, and the body mentions a file; both warnings then appear in one text,
    // separated by a blank line.
    const Row rows[] = {
        {"delivery unknown", json::object(), [](ComposerModel& c) { c.setDeliveryUnknownQueueId(QString("sq_u")); },
         true, "Check Sent before sending this draft again."},
        {"replacement not confirmed", {{"sourceUnknownQueueId", "sq_u"}}, nullptr, false,
         "Confirm the duplicate-delivery risk before sending."},
        {"no recipient", {{"recipientsTo", json::array()}}, nullptr, false, "Add at least one recipient before sending."},
        {"identity to choose", json::object(),
         [](ComposerModel& c) {
           c.setRequiresIdentitySelection(true);
           c.setIdentitySelectionMessage(QString("Choose a sending address."));
         },
         false, "Choose a sending address."},
        {"two warnings", {{"subject", " \n"}, {"bodyText", "The file is attached."}}, nullptr, false,
         "This message has no subject.\n\nYou mentioned an attachment, but no files are attached."},
    };
    for (const Row& row : rows) {
      Rig rig;
      json draft = {{"recipientsTo", {"ann@pimo.test"}}, {"subject", "S"}};
      // The row's keys replace those of the base draft and the rest stay. {"recipientsTo": []}
      // thus removes the recipient but keeps the subject "S", so the missing recipient is the one
      // cause of the refusal.
      draft.update(row.draft);
      auto c = rig.reopened(storedDraft("d1", draft));
      // Rows with nullptr hold an empty std::function, and calling one throws
      // std::bad_function_call.
      if (row.prepare) row.prepare(*c);
      finish(c->send(std::nullopt, row.confirm));
      QVERIFY2(failure(*c) == QString::fromUtf8(row.message), row.name);
      QVERIFY2(!c->isSendInFlight() && !c->didSend(), row.name);
      // This looks at the whole request log, not only at "send.enqueue", so a draft save made
      // before a refusal would fail the test too.
      QVERIFY2(rig.transport->sent().empty(), row.name);
    }
  }

  // The first send is in flight when the second is asked for: one
  // "send.enqueue", one draft deletion, and the second changes nothing.
  Q_SLOT void secondSendWhileInFlightSendsNothing() {
    Rig rig;
    auto c = ready(rig);
    auto gate = rig.transport->makeGate();
    // The edit below makes the draft dirty, so the first send has to save before it can enqueue.
    // Holding back the reply to that save keeps the first send suspended, which is what lets the
    // second call meet a send in flight.
    rig.reply("drafts.upsert", upserted(2), gate);
    rig.reply("send.enqueue", enqueued());
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    c->setBody("Body, edited");
    Task<void> first = c->send();
    QVERIFY(c->isSendInFlight());
    Task<void> second = c->send();
    // The second task is finished as soon as the call returns, before the gate opens: it does not
    // wait for the first send or join it.
    QVERIFY(second.isFinished());
    QVERIFY(!c->canSend());
    gate->open();
    finish(std::move(first));
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(1));
    QCOMPARE(rig.count("send.enqueue"), std::size_t(1));
    QCOMPARE(rig.count("drafts.delete"), std::size_t(1));
    // The request carries the key stored with the draft and the edited body, not the body the
    // draft was opened with. The optional fields are absent rather than null when there is no time
    // and no HTML.
    const json request = rig.params("send.enqueue", 0);
    QCOMPARE(QString::fromStdString(request["idempotencyKey"].get<std::string>()), QString("compose_first"));
    QCOMPARE(QString::fromStdString(request["body"].get<std::string>()), QString("Body, edited"));
    QVERIFY(!request.contains("scheduledAtMs") && !request.contains("bodyHtml"));
    QVERIFY(c->didSend());
    QVERIFY(std::holds_alternative<composer_state::Sent>(c->state()));
    QCOMPARE(c->statusMessage(), text("Message sent."));
    QCOMPARE(c->localRevision(), qint64(0));
    QVERIFY(!c->isDirty() && !c->isSendInFlight());
    // After a completed send another call does nothing, and the enqueue count stays at one. A
    // window that asks again before it closes must not send a second copy.
    finish(c->send());
    QCOMPARE(rig.count("send.enqueue"), std::size_t(1));
  }

  // Accepting the warnings holds only for the message reviewed: one more
  // character, recipient or attachment brings them back.
  Q_SLOT void acceptedReviewHoldsForOneMessage() {
    struct Row {
      const char* name;
      std::function<void(ComposerModel&)> change;
    };
    const Row rows[] = {
        {"one character of the body", [](ComposerModel& c) { c.setBody(c.body() + "!"); }},
        {"one more recipient", [](ComposerModel& c) { c.setCcText("bob@pimo.test"); }},
        {"one attachment",
         [](ComposerModel& c) {
           wire::SendAttachment file;
           file.filename = "a.pdf";
           file.mimeType = "application/pdf";
           file.blobSha256 = std::string(64, 'b');
           c.setAttachments({file});
         }},
    };
    for (const Row& row : rows) {
      Rig rig;
      auto c = ready(rig, "");
      // The empty subject gives each row one warning to accept. The review has to be kept before
      // the change, because sendReview() reflects the message as it is at the time of the call.
      const ComposerSendReview accepted = c->sendReview();
      QCOMPARE(accepted.warnings, QStringList{"This message has no subject."});
      row.change(*c);
      QVERIFY2(c->sendReview().fingerprint != accepted.fingerprint, row.name);
      // The outdated fingerprint is passed with the confirmation left false, so the send is
      // refused with the ordinary warning text, just as if nothing had been accepted.
      finish(c->send(std::nullopt, false, accepted.fingerprint));
      QVERIFY2(failure(*c) == "This message has no subject.", row.name);
      QVERIFY2(rig.count("send.enqueue") == 0, row.name);
    }
    // The same message passes with its fingerprint.
    Rig rig;
    auto c = ready(rig, "");
    rig.reply("send.enqueue", enqueued());
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    // Here the fingerprint is taken from the unchanged message, so the warning no longer stops the
    // send. Nothing was edited since the draft was opened, which is why no "drafts.upsert" is
    // scripted and the count below must be zero.
    finish(c->send(std::nullopt, false, c->sendReview().fingerprint));
    QVERIFY(c->didSend());
    QCOMPARE(rig.count("send.enqueue"), std::size_t(1));
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(0));
  }

  // The nine fields, in order, as a JSON array of texts.
  Q_SLOT void fingerprintIsTheMessageInCanonicalForm() {
    Rig rig;
    auto c = rig.reopened(storedDraft("d1", {{"fromIdentityId", "i1"},
                                             {"recipientsTo", {"ann@pimo.test"}},
                                             {"recipientsCc", {"cy@pimo.test"}},
                                             {"subject", "S \"q\""},
                                             {"bodyText", "a\nb"},
                                             {"bodyHtml", "<p>a</p>"},
                                             {"attachmentsJson",
                                              R"([{"filename":"x.pdf","mimeType":"application/pdf","blobSha256":"ff"},)"
                                              R"({"filename":"y.txt","mimeType":"text/plain"}])"}}));
    // The empty Bcc keeps its place as "", so later fields never move into an earlier position.
    // Attachments form one text, each as name, colon and hash, joined by line breaks: the second
    // file has no hash and gives "y.txt:". dump() escapes the quotes and line breaks inside a
    // field, so a field's text cannot pass for the border between two fields.
    const json expected = json::array({"A", "i1", "ann@pimo.test", "cy@pimo.test", "", "S \"q\"", "a\nb", "<p>a</p>",
                                       "x.pdf:ff\ny.txt:"});
    QCOMPARE(c->sendReview().fingerprint, QString::fromStdString(expected.dump()));
    // Two calls on an untouched message must give equal reviews. Otherwise a fingerprint accepted
    // a moment ago would not match when send() compares it.
    QCOMPARE(c->sendReview(), c->sendReview());
  }

  // The warnings, one case a row.
  Q_SLOT void reviewWarnings() {
    const char* none = nullptr;
    const char* noSubject = "This message has no subject.";
    const char* mention = "You mentioned an attachment, but no files are attached.";
    const char* unverified =
        "This sending address has not been verified. The mail provider may reject it or replace the From address.";
    struct Row {
      const char* name;
      const char* subject;
      const char* body;
      json identityExtra;  // null: no identity selected
      bool attached;
      bool retrying;
      const char* warning;
    };
    // English words count only as whole words and in any case: "ATTACHMENT" and "enclosed" warn,
    // "reattached", "attaching" and "enclosure" do not. Chinese is written without spaces, so its
    // words count inside a run. Quoted lines, even indented ones, and all text below a signature
    // or forward line are left out: in "Thanks\n-- \nattached: nothing" only "Thanks" is searched,
    // while "attached\n--\nAnn" has the word above the line and warns.
    const Row rows[] = {
        {"spaces only subject", "   \t", "Hi", nullptr, false, false, noSubject},
        {"mention", "S", "I attached the report.", nullptr, false, false, mention},
        {"mention with a file", "S", "I attached the report.", nullptr, true, false, none},
        {"capitals", "S", "SEE ATTACHMENT", nullptr, false, false, mention},
        {"enclosed", "S", "Please find enclosed", nullptr, false, false, mention},
        {"reattached", "S", "I reattached it", nullptr, false, false, none},
        {"attaching", "S", "I am attaching it", nullptr, false, false, none},
        {"enclosure", "S", "See the enclosure", nullptr, false, false, none},
        {"Chinese inside a run", "S", "请查看附件中的报告", nullptr, false, false, mention},
        {"Chinese enclosed", "S", "随附报告", nullptr, false, false, mention},
        {"only quoted", "S", "Thanks\n  > I attached it", nullptr, false, false, none},
        {"only below the signature", "S", "Thanks\n-- \nattached: nothing", nullptr, false, false, none},
        {"only below a forward", "S", "FYI\n---------- Forwarded message ----------\nattached", nullptr, false,
         false, none},
        {"above the signature", "S", "attached\n--\nAnn", nullptr, false, false, mention},
        {"after a carriage return", "S", "Hi\rattached", nullptr, false, false, mention},
        {"awaiting delivery", "S", "Hi", {{"sendStatus", "awaitingDelivery"}}, false, false, unverified},
        {"unverified", "S", "Hi", {{"sendStatus", "unverified"}}, false, false, unverified},
        {"no status", "S", "Hi", json::object(), false, false, none},
        {"verified", "S", "Hi", {{"sendStatus", "providerVerified"}}, false, false, none},
        {"retrying a failed item", "", "attached", {{"sendStatus", "unverified"}}, false, true, none},
    };
    for (const Row& row : rows) {
      Rig rig;
      auto c = ready(rig, QString::fromUtf8(row.subject), QString::fromUtf8(row.body));
      // null and an empty object differ here. With null no identity is loaded or selected; the "no
      // status" row passes an empty object, so it does select an identity, one without a status of
      // its own, and expects no warning.
      if (!row.identityExtra.is_null()) {
        rig.reply("account.identities.list", {{"identities", {identity("i1", row.identityExtra)}}});
        finish(c->loadIdentities());
        QVERIFY2(c->selectIdentity("i1"), row.name);
        c->setBody(QString::fromUtf8(row.body));  // the signature stays out of it
      }
      if (row.attached) {
        // No hash is set: a file in the list is enough to silence the mention warning, whether or
        // not its content is stored.
        wire::SendAttachment file;
        file.filename = "r.pdf";
        file.mimeType = "application/pdf";
        c->setAttachments({file});
      }
      // This comes after the body and the attachments are set, because an edit to the message
      // drops the failed queue id; set earlier, it would be gone before the review. With it in
      // place the row gets no warning, although its subject is empty, its body mentions a file and
      // its identity is unverified.
      if (row.retrying) c->setFailedQueueId(QString("sq_f"));
      // The whole list is compared, so a second, unexpected warning fails the row as well.
      const QStringList expected = row.warning ? QStringList{QString::fromUtf8(row.warning)} : QStringList{};
      QVERIFY2(c->sendReview().warnings == expected, row.name);
    }
  }

  // A failed enqueue leaves the item in the outbox: the next send retries it
  // (no review), and an edit makes a new message under a new key.
  Q_SLOT void failedSendIsRetriedFromTheOutbox() {
    Rig rig;
    auto c = ready(rig);
    rig.failCore("send.enqueue", "NETWORK", "connection reset");
    // After a failed enqueue the composer lists the outbox and looks for its own key. The first
    // item belongs to another message and has an unknown delivery; taking the first item instead
    // of the matching one would set deliveryUnknownQueueId and block this draft.
    rig.reply("send.list", {{"items", {outboxItem("sq_other", "deliveryUnknown", "compose_other"),
                                       outboxItem("sq_f", "failed", "compose_first")}}});
    finish(c->send());
    QCOMPARE(failure(*c), pimo::test::kCoreFailureText);
    QCOMPARE(c->statusMessage(), text("Send failed. The message is available in Outbox for retry."));
    QCOMPARE(c->failedQueueId(), text("sq_f"));
    QCOMPARE(c->deliveryUnknownQueueId(), std::nullopt);
    QVERIFY(!c->isSendInFlight());
    // The list is asked for by account alone, so picking the right item out of the answer is the
    // composer's work.
    const json listed = rig.params("send.list", 0);
    QCOMPARE(QString::fromStdString(listed.dump()), QString(R"({"accountId":"A"})"));

    // The retry goes out although the subject is now a warning case.
    c->setFailedQueueId(QString("sq_f"));
    // The retry's reply is held back so that the status shown in between can be read; without the
    // gate it would soon be replaced by "Message sent.".
    auto gate = rig.transport->makeGate();
    rig.reply("send.retry", enqueued("queued"), gate);
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    Task<void> retry = c->send();
    QVERIFY(waitUntil([&] { return rig.count("send.retry") == 1; }));
    QCOMPARE(c->statusMessage(), text("Retrying from Outbox…"));
    gate->open();
    finish(std::move(retry));
    // A retry names only the queue item. Subject, body and key are not sent again, since the
    // outbox already holds the message, and the enqueue count below stays at the one failed
    // attempt.
    QCOMPARE(QString::fromStdString(rig.params("send.retry", 0).dump()), QString(R"({"queueId":"sq_f"})"));
    QCOMPARE(c->statusMessage(), text("Message sent."));
    QVERIFY(c->didSend());
    QCOMPARE(rig.count("send.enqueue"), std::size_t(1));

    // Without a listed item: the draft is still saved.
    Rig lone;
    auto d = ready(lone);
    lone.failCore("send.enqueue", "NETWORK", "down");
    // With the lookup failing too, the composer knows of no item to retry, so the status points to
    // the saved draft instead of the Outbox.
    lone.failCore("send.list", "NETWORK", "down");
    finish(d->send());
    QCOMPARE(d->statusMessage(), text("Send failed. Your draft is still saved on this computer."));
    QCOMPARE(d->failedQueueId(), std::nullopt);
  }

  Q_SLOT void editAfterAFailureSendsAFreshMessage() {
    Rig rig;
    auto c = ready(rig);
    rig.failCore("send.enqueue", "NETWORK", "down");
    // The item is "queued", not "failed": the call failed although the core had already taken the
    // message. An item found in this state is also kept for a retry.
    rig.reply("send.list", {{"items", {outboxItem("sq_f", "queued", "compose_first")}}});
    finish(c->send());
    QCOMPARE(c->failedQueueId(), text("sq_f"));
    // Since a retry sends only the queue id, it would deliver the old text. The edit therefore
    // drops the failed queue id and makes a new key, so the core does not take the new text for
    // the message it already knows.
    c->setBody("New text");
    QCOMPARE(c->failedQueueId(), std::nullopt);
    const QString key = c->idempotencyKey();
    QVERIFY(key.startsWith("compose_") && key != "compose_first");
    rig.reply("drafts.upsert", upserted(2));
    rig.reply("send.enqueue", enqueued());
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    finish(c->send());
    QCOMPARE(rig.count("send.retry"), std::size_t(0));
    QCOMPARE(rig.count("send.enqueue"), std::size_t(2));
    QCOMPARE(QString::fromStdString(rig.params("send.enqueue", 1)["idempotencyKey"].get<std::string>()), key);
    // The save before the second send stores the same new key as the enqueue request, index 1
    // being the second enqueue. Were the draft left with "compose_first", reopening it would bring
    // back the old message's key.
    QCOMPARE(QString::fromStdString(rig.params("drafts.upsert", 0)["sendIdempotencyKey"].get<std::string>()), key);
    QVERIFY(c->didSend());
  }

  Q_SLOT void unknownDeliveryBlocksEveryLaterSend() {
    Rig rig;
    auto c = ready(rig);
    rig.failCore("send.enqueue", "NETWORK", "timeout");
    rig.reply("send.list", {{"items", {outboxItem("sq_u", "deliveryUnknown", "compose_first")}}});
    finish(c->send());
    QCOMPARE(c->deliveryUnknownQueueId(), text("sq_u"));
    QCOMPARE(c->statusMessage(), text("Delivery is unknown. Check Sent in Outbox before sending again."));
    QVERIFY(!c->canSend());
    // Two attempts show that a refusal does not use up the block, and passing true shows that the
    // confirmation does not lift it. The enqueue count stays at the first, failed request.
    for (int attempt = 0; attempt < 2; ++attempt) {
      finish(c->send(std::nullopt, true));
      QCOMPARE(failure(*c), QString("Check Sent before sending this draft again."));
    }
    QCOMPARE(rig.count("send.enqueue"), std::size_t(1));
  }

  // Sent 10 s ahead: the composer stays open, scheduled, until 10.5 s; 31 s
  // ahead it is done at once; a queued reply without a time is done too.
  Q_SLOT void scheduledSendKeepsTheWindowUntilItsTime() {
    Rig rig;
    auto c = ready(rig);
    // The due time is taken from the manual clock and not from the system, so the exact
    // millisecond checks below do not depend on how fast the test runs.
    const QDateTime due = rig.clock.wallNow().addSecs(10);
    rig.reply("send.enqueue", enqueued("queued", due.toMSecsSinceEpoch(), "sq_s"));
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    finish(c->send(due));
    QCOMPARE(rig.params("send.enqueue", 0)["scheduledAtMs"].get<std::int64_t>(), due.toMSecsSinceEpoch());
    QCOMPARE(c->state(), ComposerState(composer_state::Scheduled{due}));
    QCOMPARE(c->scheduledQueueID(), text("sq_s"));
    QCOMPARE(c->statusMessage(),
             std::optional<QString>("Scheduled for " + QLocale().toString(due.toLocalTime(), QLocale::ShortFormat) +
                                    "."));
    QVERIFY(!c->didSend() && !c->isSendInFlight());
    QVERIFY(!c->canSend());
    // The window closes 500 ms after the due time: 10 000 + 500 = 10 500 ms. At 10 499 ms it must
    // still be open, and one more millisecond ends the wait.
    rig.advance(10499ms);
    QVERIFY(!c->didSend());
    rig.advance(1ms);
    QVERIFY(waitUntil([&] { return c->didSend(); }));
    QCOMPARE(c->statusMessage(), text("Message handed to Outbox for delivery."));
    QCOMPARE(c->scheduledQueueID(), std::nullopt);
    QVERIFY(std::holds_alternative<composer_state::Sent>(c->state()));

    // A computer asleep past the time: the wall clock ends the wait.
    Rig asleep;
    auto s = ready(asleep);
    const QDateTime soon = asleep.clock.wallNow().addSecs(10);
    asleep.reply("send.enqueue", enqueued("queued", soon.toMSecsSinceEpoch()));
    asleep.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    finish(s->send(soon));
    asleep.clock.suspendFor(60s);
    QVERIFY(waitUntil([&] { return s->didSend(); }));

    struct Row {
      const char* name;
      json scheduledAtMs;  // of the reply
      std::optional<std::int64_t> askedInMs;
      const char* status;
    };
    // Neither reply names a time. In the first row the time asked for decides: 31 s is too far
    // ahead to keep the window open, so didSend() is true at once while the state stays Scheduled.
    // In the second row no time was asked for, and the message counts as handed over.
    const Row rows[] = {
        {"31 s ahead", nullptr, 31000, nullptr},
        {"queued without a time", nullptr, std::nullopt, "Message is already in Outbox for delivery."},
    };
    for (const Row& row : rows) {
      Rig later;
      auto l = ready(later);
      std::optional<QDateTime> at;
      if (row.askedInMs) at = later.clock.wallNow().addMSecs(*row.askedInMs);
      later.reply("send.enqueue", enqueued("queued", row.scheduledAtMs));
      later.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
      finish(l->send(at));
      QVERIFY2(l->didSend(), row.name);
      if (row.status) QVERIFY2(l->statusMessage() == text(row.status), row.name);
      if (at) QVERIFY2(std::holds_alternative<composer_state::Scheduled>(l->state()), row.name);
    }
  }

  // Taking a scheduled send back: the message comes back as a draft of a
  // new id (the deleted draft's id may still be taken by its provider
  // delete), with the core's new key, editable again, the close cancelled;
  // a refusal leaves it scheduled.
  Q_SLOT void cancellingAScheduledSend() {
    Rig rig;
    auto c = ready(rig);
    const QDateTime due = rig.clock.wallNow().addSecs(10);
    rig.reply("send.enqueue", enqueued("queued", due.toMSecsSinceEpoch(), "sq_s"));
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    finish(c->send(due));
    // The first attempt is refused, so the queue id and the pending close must both survive;
    // otherwise the window would stay open for a message that still goes out.
    rig.failCore("send.undo", "SEND_NOT_ACCEPTED", "already sending");
    finish(c->cancelScheduledSend());
    QCOMPARE(c->statusMessage(), text("The scheduled message could not be cancelled."));
    QCOMPARE(c->scheduledQueueID(), text("sq_s"));
    QVERIFY(c->hasPendingScheduledClose());

    // The reply's draft id differs on purpose from the one the composer asks for, so the checks
    // below can tell that the composer takes over the id the core returns.
    rig.reply("send.undo", {{"queueId", "sq_s"}, {"status", "cancelled"}, {"draftId", "d_back"}, {"created", true},
                            {"sendIdempotencyKey", "compose_back"}});
    const QString sent = c->draftId();
    finish(c->cancelScheduledSend());
    const json undo = rig.params("send.undo", 1);
    QVERIFY(undo["queueId"] == "sq_s");
    // Each attempt proposes a fresh id: this one differs from the sent draft's id and from the one
    // proposed in the refused attempt.
    const std::string asked = undo["draftId"];
    QVERIFY(asked != sent.toStdString() && asked != rig.params("send.undo", 0)["draftId"]);
    QCOMPARE(c->draftId(), QString("d_back"));
    QCOMPARE(c->statusMessage(), text("Scheduled send cancelled. The message is editable again."));
    QCOMPARE(c->idempotencyKey(), QString("compose_back"));
    QCOMPARE(c->scheduledQueueID(), std::nullopt);
    QCOMPARE(c->localRevision(), qint64(1));
    QVERIFY(std::holds_alternative<composer_state::Editing>(c->state()));
    QVERIFY(!c->isDirty() && c->canSend());
    // 20 s is well past the 10.5 s at which the window would have closed, so a close left pending
    // would show here as didSend().
    rig.advance(20s);
    QVERIFY(!c->didSend());
    // Nothing scheduled: nothing to cancel.
    finish(c->cancelScheduledSend());
    QCOMPARE(rig.count("send.undo"), std::size_t(2));
  }

  // A save failing before the send, and the message changing during it.
  Q_SLOT void saveBeforeSending() {
    Rig rig;
    auto c = ready(rig);
    c->setBody("Edited");
    rig.failCore("drafts.upsert", "STORAGE", "disk full");
    finish(c->send());
    QCOMPARE(failure(*c), pimo::test::kCoreFailureText);
    QCOMPARE(c->statusMessage(), text("Draft could not be saved."));
    QVERIFY(!c->isSendInFlight());

    auto gate = rig.transport->makeGate();
    rig.reply("drafts.upsert", upserted(2), gate);
    Task<void> sending = c->send();
    // The refused save counts as the first "drafts.upsert", so the second one is this send's own.
    // Waiting for it puts the subject change after the request has left and before its reply
    // arrives, when the stored text no longer matches the message.
    QVERIFY(waitUntil([&] { return rig.count("drafts.upsert") == 2; }));
    c->setSubject("Changed meanwhile");
    gate->open();
    finish(std::move(sending));
    QCOMPARE(failure(*c), QString("The message changed while saving. Review it and send again."));
    QVERIFY(!c->isSendInFlight());
    QCOMPARE(rig.count("send.enqueue"), std::size_t(0));
  }

  Q_SLOT void discardWaitsForTheSaveOnItsWay() {
    Rig rig;
    auto c = ready(rig);
    auto gate = rig.transport->makeGate();
    rig.reply("drafts.upsert", upserted(2), gate);
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    c->setBody("x");
    rig.advance(5s);
    // The edit and the 5 s advance let the automatic save out, and its reply stays behind the
    // gate, so discard() starts with a save on its way. A save that landed after the deletion
    // could store the draft again.
    QVERIFY(rig.waitFor("drafts.upsert", 1));
    Task<void> discarding = c->discard();
    // This gives discard() a chance to run on; without it the zero below would hold even for a
    // deletion sent too early.
    settle();
    QCOMPARE(rig.count("drafts.delete"), std::size_t(0));
    gate->open();
    finish(std::move(discarding));
    const auto sent = rig.transport->sent();
    QCOMPARE(QString::fromStdString(sent.back().method), QString("drafts.delete"));
    QVERIFY(c->didDiscard());
    QCOMPARE(c->localRevision(), qint64(0));
    // A refused deletion keeps the draft.
    Rig other;
    auto d = ready(other);
    other.failCore("drafts.delete", "STORAGE", "locked");
    finish(d->discard());
    QVERIFY(!d->didDiscard());
    QCOMPARE(d->statusMessage(), text("Draft could not be discarded."));
  }
};

PIMO_APP_TEST(ComposerSendTest)
#include "composer_send_test.moc"
