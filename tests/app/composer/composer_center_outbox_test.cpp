// The composer centre's Drafts and Outbox lists over a scripted transport
// and a manual clock: stale reloads dropped, failures keeping the lists, the
// 150 ms debounce of core events, the overview's counts and its "sending
// soon" item, and the actions with their single flight and texts.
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

namespace composercenteroutboxtest {

// A null pointer becomes an empty optional, so a table row can say "no text expected" with nullptr
// and still be compared directly with the centre's optional strings.
std::optional<QString> text(const char* value) {
  if (!value) return std::nullopt;
  return QString::fromUtf8(value);
}

// The event is decoded from JSON instead of being filled in field by field, so a test can pass a
// payload of the wrong shape, such as a number for "accountId". A call without a payload sends an
// empty object.
wire::CoreEvent coreEvent(const std::string& name, json payload = json::object()) {
  return decoded<wire::CoreEvent>({{"event", name}, {"payload", std::move(payload)}, {"meta", {{"serverTs", 0}}}});
}

// The order of the centre's list is kept, so a comparison with the result checks order as well as
// content.
std::vector<std::string> draftIDs(const ComposerCenterModel& center) {
  std::vector<std::string> out;
  for (const auto& d : center.drafts()) out.push_back(d.draftId);
  return out;
}

}  // namespace composercenteroutboxtest

using namespace composercenteroutboxtest;

// Each slot builds its own Rig, so request counts and params() indexes start at zero. Replies are
// queued before the call that needs them and answer requests to the same method in the order
// queued. finish() runs a task to its end; a test that needs two calls under way holds a reply
// behind a gate and keeps the Task instead. Time passes only through advance(), which makes limits
// such as 249 ms against 250 ms exact.
class ComposerCenterOutboxTest : public QObject {
  Q_OBJECT

  // The later reload wins though its replies come first; a failed drafts
  // call keeps the lists and reports its text.
  Q_SLOT void reloadsInReverseOrderAndFailures() {
    Rig rig;
    auto& center = rig.center;
    QCOMPARE(loadStateName(center.loadState()), "idle");
    // One gate for each list keeps both halves of the first reload waiting, so neither old list
    // can arrive before the second reload is done.
    auto gate = rig.transport->makeGate();
    auto outboxGate = rig.transport->makeGate();
    rig.reply("drafts.list", draftList({storedDraft("old")}), gate);
    rig.reply("send.list", outboxList({outboxRecord("sq_old", "queued")}), outboxGate);
    // These ungated replies are second in line for their methods, so they go to the second reload
    // and let it finish while the first still waits.
    rig.reply("drafts.list", draftList({storedDraft("new")}));
    rig.reply("send.list", outboxList({outboxRecord("sq_new", "failed")}));
    Task<void> first = center.reload(QString("A"));
    // The state changes during the call itself, before the task has been driven to its end, so a
    // view can show progress at once.
    QCOMPARE(loadStateName(center.loadState()), "loading");
    // Both calls are out before either answers.
    QVERIFY(waitUntil([&] { return rig.count("drafts.list") == 1 && rig.count("send.list") == 1; }));
    // The second reload finishes completely before the gates open. The replies with "old" and
    // "sq_old" then arrive last, and a centre that simply stored whatever came in would end up
    // showing them.
    finish(center.reload(std::nullopt));
    gate->open();
    outboxGate->open();
    finish(std::move(first));
    QCOMPARE(draftIDs(center), std::vector<std::string>{"new"});
    QCOMPARE(center.outbox().at(0).queueId, std::string("sq_new"));
    QCOMPARE(loadStateName(center.loadState()), "loaded");
    // The filter belongs to the reload started last, so the late end of the first one must not
    // bring "A" back.
    QCOMPARE(center.activeAccountFilter(), std::nullopt);
    // A filter becomes the "accountId" parameter. Without one the key is left out entirely, not
    // sent as null, which is how the request asks for every account.
    QCOMPARE(QString::fromStdString(rig.params("send.list", 0).dump()), QString(R"({"accountId":"A"})"));
    QCOMPARE(QString::fromStdString(rig.params("send.list", 1).dump()), QString("{}"));

    // Only one of the two calls fails here. That is enough to fail the whole reload, even though
    // the Outbox call has a good reply.
    rig.failCore("drafts.list", "STORAGE", "busy");
    rig.reply("send.list", outboxList(json::array()));
    finish(center.reload(QString("A")));
    QCOMPARE(center.loadState(), ComposerCenterLoadState::failed(pimo::test::kCoreFailureText));
    QCOMPARE(draftIDs(center), std::vector<std::string>{"new"});
    // The filter follows the request and not its success: "A" is active now although the draft
    // still listed came from the reload of every account.
    QCOMPARE(center.activeAccountFilter(), text("A"));
  }

  // An idle open composer takes its draft's sync state from a reload; one
  // being edited does not.
  Q_SLOT void reloadUpdatesIdleComposers() {
    Rig rig;
    // Both composers start from the same "queued" state, so the edit below is the one thing that
    // can make the reload treat them differently.
    auto idle = rig.reopened(storedDraft("d1", {{"syncState", "queued"}}));
    auto busy = rig.reopened(storedDraft("d2", {{"syncState", "queued"}}));
    rig.center.registerComposer(idle);
    rig.center.registerComposer(busy);
    // Setting the body marks this composer as being edited. Its reply also says "synced", but
    // neither the state nor a status text may change under someone who is typing.
    busy->setBody("typing");
    rig.reply("drafts.list", draftList({storedDraft("d1", {{"syncState", "synced"}}),
                                     storedDraft("d2", {{"syncState", "synced"}})}));
    rig.reply("send.list", outboxList(json::array()));
    finish(rig.center.reload(QString("A")));
    QCOMPARE(idle->draftSyncState(), QString("synced"));
    // The text comes from the step from "queued" to "synced", not from merely finding the draft in
    // the list.
    QCOMPARE(idle->statusMessage(), text("Draft saved to your mail provider."));
    QCOMPARE(busy->draftSyncState(), QString("queued"));
    QCOMPARE(busy->statusMessage(), std::nullopt);
    // The same state again leaves an outcome just shown alone.
    idle->setStatusMessage(QString("Scheduled send cancelled. The message is editable again."));
    // The composer is already "synced", so this reply brings no change. If the text were set on
    // every reload, the outcome of the cancelled send would be replaced by the saved notice.
    rig.reply("drafts.list", draftList({storedDraft("d1", {{"syncState", "synced"}})}));
    rig.reply("send.list", outboxList(json::array()));
    finish(rig.center.reload(QString("A")));
    QCOMPARE(idle->statusMessage(), text("Scheduled send cancelled. The message is editable again."));
  }

  // Bursts of events make one refresh 150 ms after the last; only
  // "mail.draftsChanged" of the account shown reloads the lists.
  Q_SLOT void coreEventsAreDebounced() {
    Rig rig;
    auto& center = rig.center;
    // Events go in at 0, 25, 50, 75 and 100 ms, and the loop ends at 125 ms. The two event names
    // alternate and must share one timer. Because each event restarts the wait, the refresh is due
    // at 100 + 150 = 250 ms; a timer running from the first event would fire at 150 ms.
    for (int i = 0; i < 5; ++i) {
      center.handleCoreEvent(coreEvent(i % 2 ? "send.enqueued" : "send.failed", {{"accountId", "A"}}));
      rig.advance(25ms);
    }
    rig.reply("send.list", outboxList({outboxRecord("sq_1", "queued")}));
    // This brings the clock to 249 ms, one short of the refresh. settle() gives pending work the
    // chance to run, so a count of zero means that nothing was sent and not that it was still on
    // its way.
    rig.advance(124ms);
    settle();
    QCOMPARE(rig.count("send.list"), std::size_t(0));
    rig.advance(1ms);
    QVERIFY(rig.waitFor("send.list", 1));
    QVERIFY(waitUntil([&] { return center.outboxOverview().has_value(); }));
    // A further second shows that the burst left no second timer behind. The drafts count stays at
    // zero because send events refresh the overview and leave the lists alone.
    rig.advance(1s);
    QCOMPARE(rig.count("send.list"), std::size_t(1));
    QCOMPARE(rig.count("drafts.list"), std::size_t(0));
    center.handleCoreEvent(coreEvent("mail.threadsChanged", {{"accountId", "A"}}));
    rig.advance(1s);
    QCOMPARE(rig.count("send.list"), std::size_t(1));

    // A row pairs the filter of the lists on show with the payload of a "mail.draftsChanged"
    // event.
    struct Row {
      const char* name;
      std::optional<QString> filter;
      json payload;
      // False does not mean that nothing happens: the event still refreshes the overview, and only
      // the reload of the two lists is left out.
      bool reloads;
    };
    // Without a filter any account matches, but the payload must still name one as text. A missing
    // or numeric id therefore reloads nothing even when every account is shown.
    const Row rows[] = {
        {"another account", QString("A"), {{"accountId", "B"}}, false},
        {"the account shown", QString("A"), {{"accountId", "A"}}, true},
        {"every account shown", std::nullopt, {{"accountId", "B"}}, true},
        {"no account id", std::nullopt, json::object(), false},
        {"an account id that is no text", std::nullopt, {{"accountId", 7}}, false},
    };
    for (const Row& row : rows) {
      Rig r;
      r.reply("drafts.list", draftList(json::array()));
      r.reply("send.list", outboxList(json::array()));
      finish(r.center.reload(row.filter));
      // This reply is for the overview refresh that follows the event in every row. The pair below
      // is added only where the lists are reloaded too.
      r.reply("send.list", outboxList(json::array()));
      if (row.reloads) {
        r.reply("drafts.list", draftList(json::array()));
        r.reply("send.list", outboxList(json::array()));
      }
      r.center.handleCoreEvent(coreEvent("mail.draftsChanged", row.payload));
      r.advance(150ms);
      // The first reload accounts for one "send.list" and the overview for a second; a reload
      // after the event makes three. "drafts.list" is not part of the overview, so it goes from
      // one to two only with that reload.
      QVERIFY2(waitUntil([&] { return r.count("send.list") == (row.reloads ? 3u : 2u); }), row.name);
      settle();
      QVERIFY2(r.count("drafts.list") == (row.reloads ? 2u : 1u), row.name);
      // The reload repeats the filter on show and does not take over the event's account. In the
      // row for every account the event names "B", yet the second request must equal the first,
      // which had no account.
      if (row.reloads)
        QVERIFY2(QString::fromStdString(r.params("drafts.list", 1).dump()) ==
                     QString::fromStdString(r.params("drafts.list", 0).dump()),
                 row.name);
    }
  }

  Q_SLOT void overviewCountsAndTheSendingSoonItem() {
    Rig rig;
    auto& center = rig.center;
    // Before an overview has been loaded the counts are unknown, which is kept apart from a count
    // of zero.
    QCOMPARE(center.activeOutboxItems(), std::nullopt);
    QCOMPARE(center.failedOutboxItems(), std::nullopt);
    QCOMPARE(center.scheduledOutboxItems(), std::nullopt);
    // Item times are built from the rig's own clock, so the edge cases below do not depend on how
    // fast the test runs.
    const std::int64_t t = rig.clock.wallNow().toMSecsSinceEpoch();
    // Both queued items are created at t. One is scheduled 20001 ms later and the other 20000 ms
    // later, which puts them on either side of the limit for "sending soon": 20000 still counts,
    // 20001 does not. The longer one comes first in the list, so taking the first queued item
    // would give the wrong answer.
    rig.reply("send.list", outboxList({outboxRecord("q1", "queued", {{"createdAtMs", t}, {"scheduledAtMs", t + 20001}}),
                                  outboxRecord("q2", "queued", {{"createdAtMs", t}, {"scheduledAtMs", t + 20000}}),
                                  outboxRecord("s", "sending"), outboxRecord("f", "failed"), outboxRecord("u", "deliveryUnknown"),
                                  outboxRecord("c", "sent")}));
    finish(center.refreshOutboxOverview());
    QCOMPARE(QString::fromStdString(rig.params("send.list", 0).dump()), QString("{}"));
    // Active are the two queued items and the one being sent, which makes 3. Failed covers
    // "failed" and "deliveryUnknown", which makes 2. The sent item is in neither count.
    QCOMPARE(center.activeOutboxItems(), std::optional<int>(3));
    QCOMPARE(center.failedOutboxItems(), std::optional<int>(2));
    QCOMPARE(center.scheduledOutboxItems()->queueId, std::string("q2"));
    // The time of "q2" has now come, and it drops out without a new refresh. "q1" is only 1 ms
    // away but is still not offered, so the 20000 ms limit is not measured from the present
    // moment.
    rig.advance(20000ms);
    QCOMPARE(center.scheduledOutboxItems(), std::nullopt);
    // A failed refresh clears the overview.
    rig.failCore("send.list", "NETWORK", "down");
    finish(center.refreshOutboxOverview());
    QCOMPARE(center.outboxOverview(), std::nullopt);
  }

  // Two refreshes out at once: the first reply to come back is shown at
  // once when it answers the earlier request (its caller sees a list, not
  // nothing) and dropped when the later one has already been shown.
  Q_SLOT void overlappingOverviewRefreshesKeepTheirOrder() {
    // The two runs differ in which request has its reply held back; the order in which the
    // requests start is the same in both.
    for (const bool earlierAnswersFirst : {true, false}) {
      Rig rig;
      auto& center = rig.center;
      auto gate = rig.transport->makeGate();
      // A null gate lets the reply through at once. The first reply queued goes to the earlier
      // request whichever of the two is gated.
      rig.reply("send.list", outboxList({outboxRecord("earlier", "queued")}), earlierAnswersFirst ? nullptr : gate);
      rig.reply("send.list", outboxList({outboxRecord("later", "queued")}), earlierAnswersFirst ? gate : nullptr);
      Task<void> earlier = center.refreshOutboxOverview();
      // The first request must be out before the second refresh starts, because replies are handed
      // out by order of request and the names "earlier" and "later" would otherwise prove nothing.
      QVERIFY(rig.waitFor("send.list", 1));
      Task<void> later = center.refreshOutboxOverview();
      QVERIFY(rig.waitFor("send.list", 2));
      finish(earlierAnswersFirst ? std::move(earlier) : std::move(later));
      QVERIFY(center.outboxOverview().has_value());
      QCOMPARE(center.outboxOverview()->at(0).queueId, std::string(earlierAnswersFirst ? "earlier" : "later"));
      // Opening the gate lets the held reply in. In the first run it is the newer list and
      // replaces the one shown; in the second it is the older list and is dropped. Both runs
      // therefore end on "later".
      gate->open();
      finish(earlierAnswersFirst ? std::move(later) : std::move(earlier));
      QCOMPARE(center.outboxOverview()->at(0).queueId, std::string("later"));
    }
  }

  Q_SLOT void overviewPollsUntilCancelled() {
    Rig rig;
    // One reply more than the poll should use. If polling went on after the cancel, its request
    // would be answered normally and show up as a count of 3.
    for (int i = 0; i < 3; ++i) rig.reply("send.list", outboxList(json::array()));
    // The first refresh goes out at once, without waiting for the interval; the 10 s lie between
    // it and the next.
    Task<void> poll = rig.center.scheduleOverviewRefresh(10s);
    QVERIFY(waitUntil([&] { return rig.center.outboxOverview().has_value(); }));
    QCOMPARE(rig.count("send.list"), std::size_t(1));
    rig.advance(9999ms);
    settle();
    QCOMPARE(rig.count("send.list"), std::size_t(1));
    rig.advance(1ms);
    QVERIFY(rig.waitFor("send.list", 2));
    // The second refresh gets time to finish, so the cancel meets a poll that is back in its wait
    // and not one in the middle of a request.
    settle();
    poll.cancel();
    QVERIFY(waitUntil([&] { return poll.isFinished(); }));
    // Three intervals pass after the cancel, and the count must stay at 2.
    rig.advance(30s);
    QCOMPARE(rig.count("send.list"), std::size_t(2));
  }

  // Undo brings the message back as a registered composer; its failure
  // refreshes only the overview.
  // Undo from the banner of a message whose composer is still open (its
  // window says "Scheduled for …"): that composer takes the message back,
  // editable, and no second composer is made.
  Q_SLOT void undoSendOfAnOpenComposerTakesItBack() {
    Rig rig;
    auto& center = rig.center;
    const ComposerPointer open = center.makeComposer(ComposerSeed{});
    center.registerComposer(open);
    // The queue id ties the open composer to the Outbox item. It is the only thing here that lets
    // the undo find this composer, as its draft id has no link to "sq_1".
    open->setScheduledQueueID(QString("sq_1"));
    const auto queued = outboxEntry("sq_1", "queued", {{"canCancel", true}});
    rig.reply("send.undo", {{"queueId", "sq_1"}, {"status", "cancelled"}, {"draftId", "restored"},
                            {"created", true}, {"sendIdempotencyKey", "compose_new"}});
    // A successful undo reloads both lists and also refreshes the overview, so it needs one
    // "drafts.list" reply but two for "send.list".
    rig.reply("drafts.list", draftList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    const ComposerPointer back = finish(center.undoSend(queued, QString("A")));
    QCOMPARE(back, open);
    QCOMPARE(center.activeComposers().size(), std::size_t(1));
    // Clearing the queue id makes the composer an ordinary editable one again. Its draft id
    // becomes the one in the reply, so later saves concern the draft the core has restored.
    QCOMPARE(open->scheduledQueueID(), std::nullopt);
    QCOMPARE(open->draftId(), QString("restored"));
    QCOMPARE(open->statusMessage(), text("Scheduled send cancelled. The message is editable again."));
    QCOMPARE(rig.count("send.undo"), std::size_t(1));
    // The open composer still holds the message, so the draft is not fetched. The slot below
    // covers the case where it has to be.
    QCOMPARE(rig.count("drafts.get"), std::size_t(0));
    QCOMPARE(center.actionQueueId(), std::nullopt);
  }

  Q_SLOT void undoSend() {
    Rig rig;
    auto& center = rig.center;
    const auto queued = outboxEntry("sq_1", "queued", {{"canCancel", true}});
    rig.reply("send.undo", {{"queueId", "sq_1"}, {"status", "cancelled"}, {"draftId", "restored"},
                            {"created", true}, {"sendIdempotencyKey", "compose_new"}});
    // No open composer carries "sq_1" here, so the message must be read from the restored draft,
    // including the idempotency key that came with it.
    rig.reply("drafts.get", {{"draft", storedDraft("restored", {{"sendIdempotencyKey", "compose_new"},
                                                               {"subject", "Back"}})}});
    rig.reply("drafts.list", draftList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    const ComposerPointer back = finish(center.undoSend(queued, QString("A")));
    QVERIFY(back);
    QCOMPARE(center.composer(back->id()), back);
    QCOMPARE(back->subject(), QString("Back"));
    QCOMPARE(back->idempotencyKey(), QString("compose_new"));
    // The request proposes a fresh draft id: 36 characters, which is a UUID with hyphens and no
    // braces, in lower case. The reply names "restored" instead, and the fetch below uses the
    // reply's id, so the core has the last word.
    const json undo = rig.params("send.undo", 0);
    const std::string draftID = undo["draftId"].get<std::string>();
    QVERIFY(draftID.size() == 36 && QString::fromStdString(draftID) == QString::fromStdString(draftID).toLower());
    QCOMPARE(QString::fromStdString(rig.params("drafts.get", 0).dump()), QString(R"({"draftId":"restored"})"));
    QCOMPARE(rig.count("send.list"), std::size_t(2));
    QCOMPARE(center.actionQueueId(), std::nullopt);

    // One "send.list" reply is enough for the failure, since the lists are not reloaded: the
    // drafts count stays at 1 while the Outbox count goes from 2 to 3.
    rig.failCore("send.undo", "SEND_NOT_ACCEPTED", "too late");
    rig.reply("send.list", outboxList(json::array()));
    QCOMPARE(finish(center.undoSend(queued, QString("A"))), nullptr);
    QCOMPARE(center.actionError(), std::optional<QString>(pimo::test::kCoreFailureText));
    QCOMPARE(rig.count("drafts.list"), std::size_t(1));
    QCOMPARE(rig.count("send.list"), std::size_t(3));
    // Not queued, or not cancellable: nothing.
    QCOMPARE(finish(center.undoSend(outboxEntry("sq_2", "queued"), std::nullopt)), nullptr);
    QCOMPARE(finish(center.undoSend(outboxEntry("sq_3", "sending", {{"canCancel", true}}), std::nullopt)), nullptr);
    // Both items are turned down before a request is made, because the status must be "queued" and
    // the cancel flag set. A call turned down like this also leaves the text of the last failure
    // in place.
    QCOMPARE(rig.count("send.undo"), std::size_t(2));
    QCOMPARE(center.actionError(), std::optional<QString>(pimo::test::kCoreFailureText));
  }

  // One Outbox action at a time; a draft resolution may run beside it.
  Q_SLOT void singleFlight() {
    Rig rig;
    auto& center = rig.center;
    // The held reply keeps the retry in flight while the other actions are tried.
    auto gate = rig.transport->makeGate();
    rig.reply("send.retry", {{"queueId", "sq_1"}, {"status", "queued"}, {"accepted", true},
                             {"idempotencyKey", "k"}, {"eventHint", "send.enqueued"}}, gate);
    // Two pairs of lists, one for each action that goes through: the draft resolution and the
    // retry itself.
    for (int i = 0; i < 2; ++i) {
      rig.reply("drafts.list", draftList(json::array()));
      rig.reply("send.list", outboxList(json::array()));
    }
    const auto failed = outboxEntry("sq_1", "failed", {{"canRetry", true}});
    Task<void> first = center.retry(failed, QString("A"));
    // The queue id is set within the call, before the request is seen on the transport. It marks
    // the running action and closes the gap in which a second click could start another.
    QCOMPARE(center.actionQueueId(), text("sq_1"));
    QVERIFY(rig.waitFor("send.retry", 1));
    // Both items would be allowed by their status and flags, so only the running retry can hold
    // them back. The calls return at once and are not kept for later, as the counts below show.
    finish(center.retry(outboxEntry("sq_2", "failed", {{"canRetry", true}}), QString("A")));
    finish(center.cancelQueued(outboxEntry("sq_3", "queued", {{"canCancel", true}}), QString("A")));
    QCOMPARE(rig.count("send.retry"), std::size_t(1));
    QCOMPARE(rig.count("send.cancel"), std::size_t(0));
    rig.reply("drafts.resolveConflict",
              {{"draftId", "d1"}, {"resolution", "keepLocal"}, {"localRevision", 2}, {"syncState", "queued"}});
    // A resolution is tracked by draft id and not by queue id, so it runs to its end while the
    // retry is still held.
    finish(center.resolveConflict(decoded<wire::ComposerDraft>(storedDraft(
                                      "d1", {{"conflictGroupId", "g1"}, {"conflictRole", "local"}})),
                                  "keepLocal", QString("A")));
    QVERIFY(rig.params("drafts.resolveConflict", 0) ==
            json({{"draftId", "d1"}, {"conflictGroupId", "g1"}, {"resolution", "keepLocal"}}));
    QCOMPARE(center.actionDraftId(), std::nullopt);
    gate->open();
    finish(std::move(first));
    QCOMPARE(center.actionQueueId(), std::nullopt);
    // The two actions that were turned away must not leave an error behind either.
    QCOMPARE(center.actionError(), std::nullopt);
    // Not a local side of a conflict: nothing.
    for (const json& extra : {json{{"conflictGroupId", "g1"}, {"conflictRole", "remote"}},
                              json{{"conflictRole", "local"}}}) {
      // A resolution needs a conflict group and the local role together. The first draft has the
      // group but is the remote side; the second is local but belongs to no group.
      finish(center.resolveConflict(decoded<wire::ComposerDraft>(storedDraft("d2", extra)), "keepLocal", std::nullopt));
    }
    QCOMPARE(rig.count("drafts.resolveConflict"), std::size_t(1));
  }

  Q_SLOT void reconcileNotices() {
    struct Row {
      const char* name;
      bool found;
      const char* stage;
      const char* notice;
    };
    // The first two rows share a delivery stage and differ only in whether a copy was found, which
    // shows that a match silences the notice whatever the stage. Without a match the stage picks
    // the text.
    const Row rows[] = {
        {"found", true, "sent_copy_pending", nullptr},
        {"sent copy pending", false, "sent_copy_pending", "Message was delivered, but its Sent copy is still pending."},
        {"unknown", false, "submitting", "No matching Sent copy was found yet. Delivery is still unknown."},
    };
    for (const Row& row : rows) {
      Rig rig;
      // The status stays "deliveryUnknown" in every row, including the one with a match, so the
      // notice can depend only on "found" and the item's stage.
      rig.reply("send.reconcile", {{"queueId", "sq_u"}, {"status", "deliveryUnknown"}, {"found", row.found},
                                   {"exactMatchCount", 0}, {"checkedAtMs", 1}, {"canResend", false}});
      rig.reply("drafts.list", draftList(json::array()));
      rig.reply("send.list", outboxList(json::array()));
      finish(rig.center.reconcile(
          outboxEntry("sq_u", "deliveryUnknown", {{"canReconcile", true}, {"deliveryStage", row.stage}}), QString("A")));
      // The notice is placed in the action error although the call itself succeeded, so an empty
      // error is what tells the caller that the copy was found.
      QVERIFY2(rig.center.actionError() == text(row.notice), row.name);
      QVERIFY2(rig.count("drafts.list") == 1, row.name);
    }
  }

  Q_SLOT void cancelFailureDoesNotReload() {
    Rig rig;
    // No list replies are queued here, as a failed cancel is expected to ask for neither list.
    rig.failCore("send.cancel", "SEND_NOT_ACCEPTED", "already sent");
    finish(rig.center.cancelQueued(outboxEntry("sq_1", "queued", {{"canCancel", true}}), QString("A")));
    QCOMPARE(rig.center.actionError(), std::optional<QString>(pimo::test::kCoreFailureText));
    QCOMPARE(rig.count("drafts.list"), std::size_t(0));
    // The marker is cleared after a failure too; if it stayed set, the retry below would be turned
    // away as a second action.
    QCOMPARE(rig.center.actionQueueId(), std::nullopt);
    // A retry's failure reloads, and its text is there after the reload.
    rig.failCore("send.retry", "NETWORK", "down");
    rig.reply("drafts.list", draftList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    finish(rig.center.retry(outboxEntry("sq_1", "failed", {{"canRetry", true}}), QString("A")));
    QCOMPARE(rig.center.actionError(), std::optional<QString>(pimo::test::kCoreFailureText));
    QCOMPARE(rig.count("drafts.list"), std::size_t(1));
  }

  // An item with a replacement draft opens it without asking for another.
  Q_SLOT void unknownDeliveryReplacement() {
    Rig rig;
    auto& center = rig.center;
    // Both successful paths end in a reload, so its two replies are queued before each call.
    const auto listAgain = [&] {
      rig.reply("drafts.list", draftList(json::array()));
      rig.reply("send.list", outboxList(json::array()));
    };
    // The item already names "rep" as its replacement, so fetching that draft is all that is
    // needed.
    rig.reply("drafts.get", {{"draft", storedDraft("rep", {{"sourceUnknownQueueId", "sq_u"}})}});
    listAgain();
    const ComposerPointer reused = finish(center.resolveUnknownDelivery(
        outboxEntry("sq_u", "deliveryUnknown", {{"replacementDraftId", "rep"}}), QString("A")));
    QVERIFY(reused);
    QCOMPARE(reused->sourceUnknownQueueId(), text("sq_u"));
    QCOMPARE(rig.count("send.resolveUnknown"), std::size_t(0));

    // This item has no replacement yet but may get one. The core is asked first, and the draft id
    // in its reply, "made", is the one fetched next.
    rig.reply("send.resolveUnknown", {{"queueId", "sq_v"}, {"status", "deliveryUnknown"},
                                      {"decision", "createReplacementDraft"}, {"draftId", "made"},
                                      {"created", true}, {"resolvedAtMs", 1}});
    rig.reply("drafts.get", {{"draft", storedDraft("made", {{"sourceUnknownQueueId", "sq_v"}})}});
    listAgain();
    const ComposerPointer made = finish(center.resolveUnknownDelivery(
        outboxEntry("sq_v", "deliveryUnknown", {{"canCreateReplacementDraft", true}}), QString("A")));
    QVERIFY(made && made->draftId() == QString("made"));
    QVERIFY(rig.params("send.resolveUnknown", 0) ==
            json({{"queueId", "sq_v"}, {"decision", "createReplacementDraft"}}));
    // Both results are registered with the centre, so later lookups can find them.
    QCOMPARE(center.activeComposers().size(), std::size_t(2));
    // Neither possible: nothing.
    QCOMPARE(finish(center.resolveUnknownDelivery(outboxEntry("sq_w", "deliveryUnknown"), QString("A"))), nullptr);
    // An item with neither a replacement nor permission to create one ends before any fetch, which
    // leaves the count at the two drafts opened above.
    QCOMPARE(rig.count("drafts.get"), std::size_t(2));
  }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
PIMO_APP_TEST(ComposerCenterOutboxTest)
#include "composer_center_outbox_test.moc"
