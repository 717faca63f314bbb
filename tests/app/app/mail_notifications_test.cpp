// The new-mail notification controller over a temporary defaults file and a
// scripted notification centre: inbox counts and the badge, the new-mail
// decision, handled syncs, muted accounts, delivery errors, clicks and the
// pending target, the test notification and permission.
#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <tuple>
#include <nlohmann/json.hpp>
#include <vector>

#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::wire::CoreEvent;
using pimo::wire::JSONValue;

namespace {

// Stands in for the system's notification centre. It keeps each request it is given and answers as
// the test has set it: accept, refuse, or wait until the test completes the delivery.
class ScriptedCentre : public NotificationCenter {
 public:
  std::vector<NotificationRequest> requests;
  bool accept = true;
  bool hold = false;  // deliveries wait for release()
  std::vector<Completion<NotificationDelivery>> held;
  // Handed back unchanged by authorizationStatus(); the permission test sets it for each of its
  // rows.
  int status = 0;
  int authorizationRequests = 0;

  Task<NotificationDelivery> add(NotificationRequest request) override {
    // Recorded before the answer is known, so refused and waiting deliveries count in requests
    // too.
    requests.push_back(request);
    if (hold) {
      Completion<NotificationDelivery> done;
      // The test completes this stored copy while the coroutine waits on the local one, so both
      // must stand for the same completion.
      held.push_back(done);
      // While held, accept is not looked at; the outcome is whatever delivery the test passes to
      // complete().
      NotificationDelivery delivery = co_await done.wait();
      co_return delivery;
    }
    co_return NotificationDelivery{accept, accept ? QString() : QStringLiteral("Notifications are turned off")};
  }
  Task<int> authorizationStatus() override { co_return status; }
  Task<void> requestAuthorization() override {
    ++authorizationRequests;
    co_return;
  }
};

// Keeps each label in the order it was set, with nullopt for no badge. The length of the list
// tells a test whether the badge was touched at all, even if the label stayed the same.
class RecordingBadge : public BadgeSink {
 public:
  std::vector<std::optional<QString>> labels;
  void setBadgeLabel(const std::optional<QString>& label) override { labels.push_back(label); }
};

// A serverTs of 0 leaves the controller no server time to fall back on, so tests of that fallback
// must pass one.
CoreEvent notificationEvent(const char* name, JSONValue::Object payload, std::int64_t serverTs = 0) {
  CoreEvent event;
  event.event = name;
  event.payload = std::move(payload);
  event.meta.serverTs = serverTs;
  return event;
}

JSONValue::Array notificationTargets(int count, int firstThread = 1) {
  JSONValue::Array targets;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i + 1);
    targets.push_back(JSONValue::Object{{"threadId", "t" + std::to_string(firstThread + i)},
                                        {"messageId", "m" + n},
                                        {"senderEmail", "s" + n + "@x.org"}});
  }
  return targets;
}

// A payload that would be posted under the default settings if added is above 0. Without targets
// the key is left out altogether, which is not the same as sending an empty array.
JSONValue::Object newMail(std::int64_t added, std::optional<JSONValue::Array> targets = std::nullopt,
                          std::int64_t lastSync = 1000, const char* account = "acct") {
  JSONValue::Object payload{{"accountId", account}, {"lastSyncMs", lastSync}, {"notificationInboxAdded", added}};
  if (targets) payload["notificationTargets"] = *targets;
  return payload;
}

pimo::wire::MailAccount mailAccount(const char* id, const char* identity, std::optional<std::string> name) {
  pimo::wire::MailAccount account;
  account.accountId = id;
  account.identity = identity;
  account.displayName = std::move(name);
  return account;
}

}  // namespace

// Every test gets its own defaults file, attention store, centre, badge and controller. An event
// goes in through deliverEvent(); the decision is visible at once in the pending keys, while
// posting waits for drainEvents(). The results are then read from the centre's requests, the
// badge's labels and the handled syncs in the defaults.
class MailNotificationsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<MailAttentionStore> attention_;
  std::unique_ptr<ScriptedCentre> centre_;
  std::unique_ptr<RecordingBadge> badge_;
  std::unique_ptr<NativeMailNotificationController> controller_;
  ManualClock clock_;
  // One account without a display name and one with, since the notification's body names the
  // account by either.
  const MailAccountList accounts_{mailAccount("acct", "ann@example.com", std::nullopt),
                                  mailAccount("named", "bob@example.com", "Bob at work")};

  NativeMailNotificationController& controller() { return *controller_; }
  // Passes accounts_ unless the test gives its own list, for instance an empty one.
  void deliverEvent(const CoreEvent& event, const MailAccountList* accounts = nullptr) {
    controller().handle(event, accounts ? *accounts : accounts_);
  }
  // Writes straight to the defaults, without an event, to set up syncs that count as already
  // notified.
  void handled(const char* account, std::int64_t time) {
    NativeMailNotificationController::markSyncHandled(*defaults_, QString::fromLatin1(account), time);
  }
  std::map<QString, std::int64_t> handledMap() {
    return NativeMailNotificationController::lastHandledSyncByAccount(*defaults_);
  }

  Q_SLOT void init() {
    // The X's are replaced by a unique suffix, so tests never share a defaults file.
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pimo-notifications-XXXXXX"));
    QVERIFY(folder_->isValid());
    defaults_ = std::make_unique<UserDefaults>(folder_->filePath(QStringLiteral("defaults.conf")));
    attention_ = std::make_unique<MailAttentionStore>(*defaults_, &clock_);
    centre_ = std::make_unique<ScriptedCentre>();
    badge_ = std::make_unique<RecordingBadge>();
    // Built last, because it takes the four objects above by reference.
    controller_ = std::make_unique<NativeMailNotificationController>(*defaults_, *attention_, *centre_, *badge_);
  }
  Q_SLOT void cleanup() {
    // The controller goes first, and the queue is drained while the centre, badge and stores still
    // exist, so work already queued does not meet destroyed objects. The rest follows in the
    // reverse order of init().
    controller_.reset();
    drainEvents();
    badge_.reset();
    centre_.reset();
    attention_.reset();
    defaults_.reset();
    folder_.reset();
  }

  // Constructing the controller in init() is enough to register the defaults. boolean() then gives
  // the registered value, while contains() shows that nothing was stored, so a switch the user
  // never touched stays unwritten.
  Q_SLOT void registersTheSwitchesWithoutWritingThem() {
    QVERIFY(defaults_->boolean(QStringLiteral("mail.notifications.enabled")));
    QVERIFY(defaults_->boolean(QStringLiteral("mail.notifications.sound")));
    QVERIFY(!defaults_->boolean(QStringLiteral("mail.notifications.dockBadge")));
    QVERIFY(!defaults_->contains(QStringLiteral("mail.notifications.enabled")));
  }

  Q_SLOT void badgeSumsTheUnreadCounts_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<QString>("label");  // "" = none
    // A negative count is taken as 0 and does not reduce the others: the sum is 5, not 2.
    QTest::newRow("5 and -3") << true << QList<qint64>{5, -3} << QStringLiteral("5");
    QTest::newRow("999") << true << QList<qint64>{999} << QStringLiteral("999");
    // The limit applies to the sum: neither account is above 999, but 600 + 400 = 1000 is.
    QTest::newRow("600 and 400") << true << QList<qint64>{600, 400} << QStringLiteral("999+");
    QTest::newRow("1000") << true << QList<qint64>{1000} << QStringLiteral("999+");
    // Adding these two as plain 64-bit integers would overflow, so the sum has to be capped on the
    // way.
    QTest::newRow("huge counts do not overflow") << true << QList<qint64>{INT64_MAX, INT64_MAX} << QStringLiteral("999+");
    // A sum of 0 removes the badge instead of showing "0".
    QTest::newRow("zeros") << true << QList<qint64>{0, 0} << QString();
    QTest::newRow("badge off") << false << QList<qint64>{5} << QString();
  }
  Q_SLOT void badgeSumsTheUnreadCounts() {
    QFETCH(bool, on);
    QFETCH(QList<qint64>, counts);
    QFETCH(QString, label);
    defaults_->setBoolean(QStringLiteral("mail.notifications.dockBadge"), on);
    std::map<QString, std::int64_t> unread;
    // The counts get the keys a0, a1 and so on; with one shared key the last count would replace
    // the others.
    for (int i = 0; i < counts.size(); ++i) unread[QStringLiteral("a%1").arg(i)] = counts[i];
    controller().setUnreadByAccount(unread);
    controller().updateDockBadge();
    const std::optional<QString> expected = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
    QCOMPARE(controller().dockBadgeLabel(), expected);
    // The sink must have been told the same, also when there is no label, or an old badge would
    // stay on the icon.
    QCOMPARE(badge_->labels.back(), expected);
  }

  Q_SLOT void inboxCountsTakeWholeNumbersOnly() {
    defaults_->setBoolean(QStringLiteral("mail.notifications.dockBadge"), true);
    // A null argument leaves the "unread" key out, so the null among the bad values below tests a
    // missing count.
    const auto counts = [](JSONValue unread) {
      JSONValue::Object payload{{"accountId", "acct"}};
      if (!std::holds_alternative<JSONValue::Null>(unread.value)) payload["unread"] = std::move(unread);
      return notificationEvent("mail.inboxCountsChanged", payload);
    };
    // A number with a fraction part of zero is accepted: 4.0 is stored as 4.
    deliverEvent(counts(4.0));
    QCOMPARE(controller().unreadByAccount().at(QStringLiteral("acct")), std::int64_t(4));
    QCOMPARE(controller().dockBadgeLabel(), std::optional<QString>(QStringLiteral("4")));
    const size_t updates = badge_->labels.size();
    // A fraction, a text, a missing count and a number far beyond 64 bits. Each must leave the
    // earlier 4 in place and not reset it to 0.
    for (JSONValue bad : {JSONValue(4.5), JSONValue("4"), JSONValue(nullptr), JSONValue(1e300)}) {
      deliverEvent(counts(bad));
      QCOMPARE(controller().unreadByAccount().at(QStringLiteral("acct")), std::int64_t(4));
    }
    QCOMPARE(badge_->labels.size(), updates);  // the badge was left alone
    // The count is valid but the account id is a number, so no second entry may appear.
    deliverEvent(notificationEvent("mail.inboxCountsChanged", {{"accountId", 7}, {"unread", 9}}));
    QCOMPARE(controller().unreadByAccount().size(), size_t(1));
    // A negative count is valid input but is stored as 0, which also takes the label away.
    deliverEvent(counts(-2));
    QCOMPARE(controller().unreadByAccount().at(QStringLiteral("acct")), std::int64_t(0));
    QCOMPARE(controller().dockBadgeLabel(), std::nullopt);
  }

  Q_SLOT void eventsThatPostNothing() {
    struct Case {
      const char* name;
      JSONValue::Object payload;
      std::function<void(UserDefaults&)> setUp;
    };
    // Each payload is one that would be posted, with a single thing changed, so a row can fail for
    // that reason alone.
    auto bootstrapped = newMail(2);
    bootstrapped["bootstrapped"] = true;
    auto noCount = newMail(1);
    noCount.erase("notificationInboxAdded");
    auto stringCount = newMail(1);
    stringCount["notificationInboxAdded"] = "3";
    auto noAccount = newMail(1);
    noAccount.erase("accountId");
    auto zeroSync = newMail(1, std::nullopt, 0);
    const auto none = [](UserDefaults&) {};
    // A sync must be later than the handled one: 500 after 500 posts nothing, while 501 after 500
    // does in the next test. Sync time 0 comes with server time 0, so there is no usable time from
    // either source.
    const std::vector<Case> cases{
        {"bootstrapped", bootstrapped, none},
        {"no new mail", newMail(0), none},
        {"no count", noCount, none},
        {"a count as text", stringCount, none},
        {"no account", noAccount, none},
        {"notifications off", newMail(1), [](UserDefaults& d) { d.setBoolean(QStringLiteral("mail.notifications.enabled"), false); }},
        {"a muted account", newMail(1), [](UserDefaults& d) {
           NativeMailNotificationController::setNotificationsEnabled(d, false, QStringLiteral("acct"));
         }},
        {"sync time 0 with nothing handled", zeroSync, none},
        {"sync time not after the handled one", newMail(1, std::nullopt, 500),
         [](UserDefaults& d) { NativeMailNotificationController::markSyncHandled(d, QStringLiteral("acct"), 500); }},
    };
    for (const Case& c : cases) {
      // Qt Test calls init() and cleanup() around the whole slot and not around each row. Without
      // this, a switch turned off or an account muted by one row would silence the rows after it.
      cleanup();
      init();
      c.setUp(*defaults_);
      deliverEvent(notificationEvent("mail.threadsChanged", c.payload));
      // Checked before the queue is drained: these events are turned down inside handle() itself
      // and never become pending.
      QVERIFY2(controller().pendingEventKeys().empty(), c.name);
      drainEvents();
      QVERIFY2(centre_->requests.empty(), c.name);
    }
  }

  Q_SLOT void postsOnceAndRemembersTheSync() {
    // The event's 501 is just one past this, the smallest step that still counts as new.
    handled("acct", 500);
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(1, notificationTargets(1), 501)));
    // The key joins account and sync time. It is taken as soon as the event is handled, before
    // anything is posted, so a repeat in between can be recognised.
    QCOMPARE(controller().pendingEventKeys(), std::set<QString>{QStringLiteral("acct:501")});
    QVERIFY(centre_->requests.empty());  // posting runs in a later turn
    drainEvents();
    QCOMPARE(centre_->requests.size(), size_t(1));
    const NotificationRequest& request = centre_->requests[0];
    // The identifier is made of the same account and sync time as the key, so one sync has one
    // identifier.
    QCOMPARE(request.identifier, QStringLiteral("mail.sync.acct.501"));
    QCOMPARE(request.title, QStringLiteral("New Mail"));
    // This account has no display name, so the text falls back to its identity.
    QCOMPARE(request.body, QStringLiteral("New mail arrived in ann@example.com."));
    QVERIFY(request.sound);
    QCOMPARE(request.userInfo.value(QStringLiteral("accountId")).toString(), QStringLiteral("acct"));
    const QVariantList targets = request.userInfo.value(QStringLiteral("targets")).toList();
    QCOMPARE(targets.size(), 1);
    QCOMPARE(targets[0].toMap().value(QStringLiteral("senderEmail")).toString(), QStringLiteral("s1@x.org"));
    QVERIFY(controller().pendingEventKeys().empty());
    // Written once the delivery was accepted; from here on the stored time, and no longer the
    // pending key, stops a repeat.
    QCOMPARE(handledMap().at(QStringLiteral("acct")), std::int64_t(501));

    // The same sync again (a restart reads the same map): nothing.
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(1, notificationTargets(1), 501)));
    drainEvents();
    QCOMPARE(centre_->requests.size(), size_t(1));
  }

  Q_SLOT void theSyncTimeFallsBackToTheServerTime() {
    auto payload = newMail(2, std::nullopt);
    // 12.5 is not a whole number, so it counts as no sync time at all and is not rounded to 12;
    // the event's server time 777 is used instead.
    payload["lastSyncMs"] = 12.5;
    auto named = payload;
    named["accountId"] = "named";
    deliverEvent(notificationEvent("mail.threadsChanged", named, 777));
    drainEvents();
    QCOMPARE(centre_->requests.size(), size_t(1));
    QCOMPARE(centre_->requests[0].identifier, QStringLiteral("mail.sync.named.777"));
    // Two arrivals use the title with a count; a single one is just "New Mail".
    QCOMPARE(centre_->requests[0].title, QStringLiteral("2 New Messages"));
    QCOMPARE(centre_->requests[0].body, QStringLiteral("New mail arrived in Bob at work."));
    const MailAccountList noAccounts;
    // The earlier sync was stored for "named", so "acct" has nothing handled yet. With an empty
    // account list there is no name or identity to show, and the app's name takes their place.
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(1, std::nullopt, 2000)), &noAccounts);
    drainEvents();
    QCOMPARE(centre_->requests.back().body, QStringLiteral("New mail arrived in Pimo."));
  }

  Q_SLOT void theSameEventWhilePostingYieldsOneNotification() {
    // Keeps the first delivery open, so the second event arrives while its key is pending but the
    // sync is not yet marked as handled. At that moment the pending key is all that can stop a
    // duplicate.
    centre_->hold = true;
    const CoreEvent event = notificationEvent("mail.threadsChanged", newMail(1, notificationTargets(1)));
    deliverEvent(event);
    // Lets the posting start and come to rest inside the centre's add().
    drainEvents();
    deliverEvent(event);
    drainEvents();
    QCOMPARE(centre_->requests.size(), size_t(1));
    QCOMPARE(controller().pendingEventKeys().size(), size_t(1));
    // The delivery ends here as accepted; after the next drain the key is released and sync time
    // 1000 is stored.
    centre_->held[0].complete(NotificationDelivery{true, {}});
    drainEvents();
    QVERIFY(controller().pendingEventKeys().empty());
    QCOMPARE(handledMap().at(QStringLiteral("acct")), std::int64_t(1000));
  }

  Q_SLOT void attentionPreferencesShapeTheNotification_data() {
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("targets");
    QTest::addColumn<bool>("vipOnly");
    QTest::addColumn<bool>("mutedThread");  // thread "t1" muted
    QTest::addColumn<QString>("title");     // "" = nothing posted
    QTest::addColumn<int>("userInfoTargets");  // -1: no "targets"
    // "Complete" means there is a target for each arrival. The one arrival here is in the muted
    // thread, so nothing is left to post.
    QTest::newRow("complete, all muted") << 1 << 1 << false << true << QString() << 0;
    // Thread t1 is taken out, so one of two arrivals remains, and title and targets follow the 1
    // that is left.
    QTest::newRow("complete, one muted") << 2 << 2 << false << true << QStringLiteral("New Mail") << 1;
    // Five arrivals but three targets: nothing is known about the other two. Under VIP only this
    // posts nothing, even though all three known senders are VIPs.
    QTest::newRow("incomplete, VIP only") << 5 << 3 << true << false << QString() << 0;
    // The same holds for a muted thread, since the unknown arrivals could belong to it.
    QTest::newRow("incomplete, a muted thread") << 5 << 3 << false << true << QString() << 0;
    // With no preferences to apply, the missing targets do not matter for the title, which uses
    // the full count of 5; no partial list is passed on.
    QTest::newRow("incomplete") << 5 << 3 << false << false << QStringLiteral("5 New Messages") << 0;
    // One more than the 100 targets allowed: the notification is posted with its full count but
    // without the list.
    QTest::newRow("101 arrivals") << 101 << 101 << false << false << QStringLiteral("101 New Messages") << -1;
    QTest::newRow("100 arrivals") << 100 << 100 << false << false << QStringLiteral("100 New Messages") << 100;
  }
  Q_SLOT void attentionPreferencesShapeTheNotification() {
    QFETCH(int, added);
    QFETCH(int, targets);
    QFETCH(bool, vipOnly);
    QFETCH(bool, mutedThread);
    QFETCH(QString, title);
    QFETCH(int, userInfoTargets);
    MailAttentionAccount prefs;
    prefs.vipOnly = vipOnly;
    // These match the senders notificationTargets(3) makes, so the incomplete list is what
    // silences that row and not a sender who is no VIP.
    if (vipOnly) prefs.vipSenders = {"s1@x.org", "s2@x.org", "s3@x.org"};
    if (mutedThread) prefs.mutedThreads["t1"] = "Muted";
    attention_->setPreferences(prefs, QStringLiteral("acct"));
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(added, notificationTargets(targets))));
    drainEvents();
    QVERIFY(controller().pendingEventKeys().empty());
    if (title.isEmpty()) {
      QVERIFY(centre_->requests.empty());
      // Arrivals held back by the preferences are not marked as handled, though the pending key is
      // released.
      QVERIFY(handledMap().empty());
      return;
    }
    QCOMPARE(centre_->requests.size(), size_t(1));
    const NotificationRequest& request = centre_->requests[0];
    QCOMPARE(request.title, title);
    if (userInfoTargets < 0) {
      // A missing key would also read as an empty list, so absence has to be checked with
      // contains().
      QVERIFY(!request.userInfo.contains(QStringLiteral("targets")));
    } else {
      QCOMPARE(request.userInfo.value(QStringLiteral("targets")).toList().size(), userInfoTargets);
    }
  }

  Q_SLOT void aRefusedDeliveryIsNotHandledAndLeavesItsError() {
    centre_->accept = false;
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(1)));
    drainEvents();
    // The sync stays unhandled after a refusal and its key is free again; otherwise the same event
    // could not be tried a second time below.
    QVERIFY(handledMap().empty());
    QVERIFY(controller().pendingEventKeys().empty());
    QCOMPARE(defaults_->string(QStringLiteral("mail.notifications.lastDeliveryError")),
             QStringLiteral("Notifications are turned off"));
    // Judged again, and a delivery clears the error.
    centre_->accept = true;
    // The same account and sync time 1000 as before. It reaches the centre again, which makes two
    // requests.
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(1)));
    drainEvents();
    QCOMPARE(centre_->requests.size(), size_t(2));
    QVERIFY(!defaults_->contains(QStringLiteral("mail.notifications.lastDeliveryError")));
    NativeMailNotificationController::recordDeliveryError(*defaults_, QStringLiteral("x"));
    // An empty text removes the stored error instead of saving an empty string.
    NativeMailNotificationController::recordDeliveryError(*defaults_, QString());
    QVERIFY(!defaults_->contains(QStringLiteral("mail.notifications.lastDeliveryError")));
  }

  Q_SLOT void theControllerGoneBeforePostingPostsNothing() {
    deliverEvent(notificationEvent("mail.threadsChanged", newMail(1)));
    // The posting is queued but has not run yet. Destroying the controller now must cancel it:
    // neither a request nor a handled sync may come from it.
    controller_.reset();
    drainEvents();
    QVERIFY(centre_->requests.empty());
    QVERIFY(handledMap().empty());
  }

  Q_SLOT void handledSyncsKeepTheLargest128() {
    // 129 accounts with times 10 to 1290, one more than the map keeps. The smallest time goes, so
    // a1 with 10 is dropped and a2 with 20 is now the lowest.
    for (int i = 1; i <= 129; ++i) handled(qPrintable(QStringLiteral("a%1").arg(i)), i * 10);
    // 3 is below the stored 50. Taking it would make syncs that were already notified look new
    // again.
    handled("a5", 3);  // never goes back
    const auto map = handledMap();
    QCOMPARE(map.size(), size_t(128));
    QVERIFY(!map.contains(QStringLiteral("a1")));
    QCOMPARE(map.at(QStringLiteral("a2")), std::int64_t(20));
    QCOMPARE(map.at(QStringLiteral("a5")), std::int64_t(50));
    // Unreadable data counts as an empty map, and the next mark starts a new one with a single
    // entry instead of failing.
    defaults_->setData(QStringLiteral("mail.notifications.lastHandledSyncByAccount"), "{broken");
    QVERIFY(handledMap().empty());
    handled("b", 1);
    QCOMPARE(handledMap().size(), size_t(1));
  }

  Q_SLOT void mutedAccountsAreOneSortedArray() {
    const QString key = QStringLiteral("mail.notifications.mutedAccountIDs");
    using C = NativeMailNotificationController;
    C::setNotificationsEnabled(*defaults_, false, QStringLiteral("zed"));
    C::setNotificationsEnabled(*defaults_, false, QStringLiteral("Ann"));
    // "Ann" was muted second but stands first: the array is sorted, so its text does not depend on
    // the order of the calls.
    QCOMPARE(defaults_->string(key), QStringLiteral(R"(["Ann","zed"])"));
    // Turning on an account that was not muted changes nothing and adds no entry.
    C::setNotificationsEnabled(*defaults_, true, QStringLiteral("other"));
    QCOMPARE(defaults_->string(key), QStringLiteral(R"(["Ann","zed"])"));
    C::setNotificationsEnabled(*defaults_, true, QStringLiteral("zed"));
    QCOMPARE(defaults_->string(key), QStringLiteral(R"(["Ann"])"));
    QCOMPARE(C::mutedAccountIDs(*defaults_), std::set<QString>{QStringLiteral("Ann")});
    // Text that cannot be parsed means no account is muted, so notifications stay on.
    defaults_->setString(key, QStringLiteral("not json"));
    QVERIFY(C::mutedAccountIDs(*defaults_).empty());
    // The content would be valid as a string. The stored type counts as well, so the same array
    // saved as data is ignored.
    defaults_->setData(key, R"(["Ann"])");  // data, not a string
    QVERIFY(C::mutedAccountIDs(*defaults_).empty());
  }

  Q_SLOT void aClickStoresTheTargetAndAnnouncesTheAccount() {
    int raised = 0;
    controller().setRaiseMainWindow([&] { ++raised; });
    // The hub is one shared object, so the spy must be in place before the click; it sees nothing
    // sent earlier.
    QSignalSpy announced(&MailNotificationHub::instance(), &MailNotificationHub::openMailAccount);
    // An account id left under the older key. The click must remove it, or it could later be taken
    // for a second pending target.
    defaults_->setString(QStringLiteral("mail.pendingNotificationAccountID"), QStringLiteral("old"));
    // Both targets carry message id m1 in different threads, so only the first one survives.
    QVariantMap userInfo{{QStringLiteral("accountId"), QStringLiteral("acct")},
                         {QStringLiteral("targets"), NativeMailNotificationController::targetsUserInfo(
                                                         {{"t1", "m1", "a@x.org"}, {"t2", "m1", "b@x.org"}})}};
    // Emits the centre's signal directly. The checks follow without draining the queue, so the
    // click has to be dealt with during this call.
    Q_EMIT centre_->responseReceived(QStringLiteral("mail.sync.acct.1"), userInfo);
    QCOMPARE(raised, 1);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced[0][0].toMap().value(QStringLiteral("accountId")).toString(), QStringLiteral("acct"));
    QVERIFY(!defaults_->contains(QStringLiteral("mail.pendingNotificationAccountID")));
    const auto stored = nlohmann::json::parse(defaults_->data(QStringLiteral("mail.pendingNotificationTarget.v1")).toStdString());
    // The stored form spells the key "accountID", unlike the "accountId" in events and in the
    // notification's user info.
    QVERIFY(stored["accountID"] == nlohmann::json("acct"));
    auto target = NativeMailNotificationController::consumePendingNotificationTarget(*defaults_);
    QVERIFY(target.has_value());
    QCOMPARE(target->arrivals.size(), size_t(1));  // the first of a message id
    // Reading the target also removes it, so a click is acted on once.
    QVERIFY(!NativeMailNotificationController::consumePendingNotificationTarget(*defaults_));

    // Without an account id only the window comes forward.
    Q_EMIT centre_->responseReceived(QStringLiteral("x"), QVariantMap{{QStringLiteral("accountId"), 5}});
    // The account id 5 is a number and not a text. The window is raised a second time, but nothing
    // is announced or stored.
    QCOMPARE(raised, 2);
    QCOMPARE(announced.size(), 1);
    QVERIFY(!defaults_->contains(QStringLiteral("mail.pendingNotificationTarget.v1")));
  }

  Q_SLOT void userInfoTargetsInEveryForm() {
    using C = NativeMailNotificationController;
    const auto count = [](QVariant targets) {
      return C::arrivalsFromUserInfo({{QStringLiteral("targets"), targets}}).size();
    };
    // The second entry has an empty thread id and is dropped by itself, while the valid one beside
    // it is kept.
    const QByteArray json = R"([{"threadId":"t","messageId":"m","senderEmail":"a"},{"threadId":"","messageId":"n","senderEmail":""}])";
    QCOMPARE(count(json), size_t(1));
    QCOMPARE(count(QString::fromUtf8(json)), size_t(1));
    // An entry without a message id is not usable. The list further down shows that a missing
    // sender is accepted.
    QCOMPARE(count(QByteArray("[{\"threadId\":\"t\"}]")), size_t(0));
    QCOMPARE(count(42), size_t(0));
    QCOMPARE(count(QVariantList{QVariantMap{{QStringLiteral("threadId"), QStringLiteral("t")},
                                            {QStringLiteral("messageId"), QStringLiteral("m")}}}),
             size_t(1));
    std::vector<MailNotificationArrival> many;
    // The ids m0 to m100 all differ, so the limit is being tested here and not the removal of
    // repeated message ids.
    for (int i = 0; i < 101; ++i) many.push_back({"t", "m" + std::to_string(i), ""});
    QCOMPARE(count(C::targetsUserInfo(many)), size_t(0));  // more than 100: none
    many.pop_back();
    // 100 is still allowed; going over the limit empties the list and does not shorten it to the
    // first 100.
    QCOMPARE(count(C::targetsUserInfo(many)), size_t(100));
  }

  Q_SLOT void onlyTheOlderPendingKey() {
    defaults_->setString(QStringLiteral("mail.pendingNotificationAccountID"), QStringLiteral("acct"));
    // A newer entry is there but unreadable, so the older key must still be found. It holds an
    // account id alone, which is why the target has no arrivals.
    defaults_->setData(QStringLiteral("mail.pendingNotificationTarget.v1"), "{not a target");
    const auto target = NativeMailNotificationController::consumePendingNotificationTarget(*defaults_);
    QVERIFY(target.has_value());
    QCOMPARE(target->accountID, std::string("acct"));
    QVERIFY(target->arrivals.empty());
    QVERIFY(!defaults_->contains(QStringLiteral("mail.pendingNotificationAccountID")));
    // The unreadable entry is removed along with the older key, so it is not met again on the next
    // read.
    QVERIFY(!defaults_->contains(QStringLiteral("mail.pendingNotificationTarget.v1")));
    QVERIFY(!NativeMailNotificationController::consumePendingNotificationTarget(*defaults_));
  }

  Q_SLOT void theTestNotificationAndPermission() {
    using C = NativeMailNotificationController;
    // Sound is on by default, so it is turned off to show that the test notification follows the
    // switch.
    defaults_->setBoolean(QStringLiteral("mail.notifications.sound"), false);
    centre_->accept = false;
    // The result arrives through the queue, so the task is kept, the queue drained, and the task
    // checked as finished before its result is taken.
    Task<bool> refused = C::sendTestNotification(*defaults_, *centre_);
    drainEvents();
    QVERIFY(refused.isFinished());
    QVERIFY(!refused.takeResult());
    // A refused test notification leaves its error under the same key as refused new mail, and the
    // accepted one below clears it.
    QVERIFY(defaults_->contains(QStringLiteral("mail.notifications.lastDeliveryError")));
    QCOMPARE(centre_->requests[0].identifier, QStringLiteral("mail.test"));
    QCOMPARE(centre_->requests[0].title, QStringLiteral("Pimo notifications are ready"));
    QCOMPARE(centre_->requests[0].body, QStringLiteral("New mail alerts will appear here."));
    QVERIFY(!centre_->requests[0].sound);
    QVERIFY(centre_->requests[0].userInfo.isEmpty());
    centre_->accept = true;
    Task<bool> accepted = C::sendTestNotification(*defaults_, *centre_);
    drainEvents();
    QVERIFY(accepted.takeResult());
    QVERIFY(!defaults_->contains(QStringLiteral("mail.notifications.lastDeliveryError")));

    // Each row holds the switch, the centre's status and the requests expected. Permission is
    // asked for with the switch on and status 0; with status 2, or with the switch off, it is not.
    const std::tuple<bool, int, int> rows[] = {{true, 0, 1}, {true, 2, 0}, {false, 0, 0}};
    for (const auto& [enabled, status, requests] : rows) {
      // The centre is shared by the rows, so its counter starts again from 0 for each.
      centre_->authorizationRequests = 0;
      centre_->status = status;
      defaults_->setBoolean(QStringLiteral("mail.notifications.enabled"), enabled);
      Task<void> asking = C::requestAuthorizationIfEnabled(*defaults_, *centre_);
      drainEvents();
      QVERIFY(asking.isFinished());
      QCOMPARE(centre_->authorizationRequests, requests);
    }
  }
};

PIMO_APP_TEST(MailNotificationsTest)
#include "mail_notifications_test.moc"
