// The "Privacy & Local Data" lists against a mailbox model over a scripted
// core: what they read (sorted, counted, reminders still to come), what each
// removal writes, and which reloads follow, in order.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <memory>

#include "PimoMac/settings/GeneralSettingsActions.h"
#include "PimoMac/settings/GeneralSettingsView.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using pimo::test::drainEvents;
using pimo::test::waitUntil;

namespace {

// The defaults hold these lists in two forms. The image rules and the previous senders are JSON
// text set with setString, while the blocked senders and reminders are JSON bytes set with
// setData, so a test must fill each key through the matching setter.
const char* kImages = "mail.remoteContent.imagePermissions.v2";
const char* kPrevious = "mail.remoteContent.trustedSenders";
const char* kBlocked = "mail.localPolicies.blockedSenders";
const char* kSnoozed = "mail.localPolicies.snoozedThreads";

// A field that is not passed is left out of the object, and that absence carries meaning: a rule
// without messageID covers all messages from the address. An empty subject is still inserted as
// "", which is a different case from no subject.
QJsonObject rule(const char* id, const char* account, const char* sender, std::optional<const char*> message = {},
                 std::optional<const char*> subject = {}) {
  QJsonObject r{{"id", QString::fromLatin1(id)}, {"accountID", account}, {"senderEmail", sender}};
  if (message) r.insert("messageID", *message);
  if (subject) r.insert("subject", *subject);
  return r;
}

QString document(const QJsonArray& rules) {
  return QString::fromUtf8(QJsonDocument(QJsonObject{{"version", 2}, {"rules", rules}}).toJson(QJsonDocument::Compact));
}

// Wake times relative to the rig's clock (2026-01-05 09:00 UTC).
QByteArray reminders(std::initializer_list<std::pair<const char*, qint64>> entries) {
  QJsonObject object;
  // Built in UTC so that the machine's time zone cannot shift it. An offset of 3600 wakes at 10:00
  // and is still to come; -60 gives 08:59 and has passed.
  const qint64 now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).toSecsSinceEpoch();
  for (const auto& [key, offset] : entries) object.insert(QString::fromUtf8(key), double(now + offset));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QString kUS = QStringLiteral("\u001f");

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one. The
// plain methods are helpers and are not run by themselves. The rig is new for each test, but the
// defaults are one shared store that outlives it.
class PrivacySettingsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Rig> rig_;
  UserDefaults& defaults() { return UserDefaults::standard(); }

  // The result holds raw pointers into the rig, so actions or views made from it must be gone
  // before the rig is. Tests keep them as locals, which end before cleanup() resets the rig.
  GeneralSettingsServices services() {
    GeneralSettingsServices s;
    s.defaults = &defaults();
    s.clock = &rig_->clock;
    MailboxModel* model = rig_->model.get();
    s.mailbox = [model] { return model; };
    return s;
  }

  // Returns everything sent since the rig was made, in order. To see what one action caused,
  // callers note the sent count first and then erase that many entries from the front.
  std::vector<std::string> methodsSent() const {
    std::vector<std::string> methods;
    for (const auto& sent : rig_->transport->sent()) methods.push_back(sent.method);
    return methods;
  }

  Q_SLOT void init() {
    // cleanup() leaves the defaults alone, so whatever the previous test stored is still there
    // until this loop removes it.
    for (const char* key : {kImages, kPrevious, kBlocked, kSnoozed}) defaults().remove(QString::fromLatin1(key));
    rig_ = std::make_unique<Rig>();
    // Only these two accounts exist in the model. Ids such as "acct-gone" and "acct-x" in the
    // tests are left out on purpose, to reach the texts for an unknown account.
    rig_->model->setAccounts(accountsOf({account("acct-a"), account("acct-b")}));
    // Enough answers for every reload a test starts.
    for (int i = 0; i < 10; ++i) {
      rig_->reply("mail.listThreads", page(nlohmann::json::array()));
      for (const char* id : {"acct-a", "acct-b"}) rig_->reply("mail.listFolderStats", stats(id));
    }
  }
  Q_SLOT void cleanup() { rig_.reset(); }

  Q_SLOT void listsCountsAndOrder() {
    defaults().setString(kImages, document({rule("00000000-0000-0000-0000-000000000003", "acct-b", "ann@example.org"),
                                            rule("00000000-0000-0000-0000-000000000002", "acct-a", "zed@example.org", "m-1",
                                                 "Invoice <b>May</b>"),
                                            rule("00000000-0000-0000-0000-000000000001", "acct-a", "zed@example.org"),
                                            rule("00000000-0000-0000-0000-000000000004", "acct-gone", "bob@example.org", "m-2", "")}));
    // Four entries give two addresses: the first two are equal once trimmed and lowercased, and
    // the last is no address at all.
    defaults().setString(kPrevious, QStringLiteral(R"(["Old@Example.org ", "old@example.org", "two@example.org", "not an address"])"));
    const QString previousBefore = defaults().string(kPrevious);
    defaults().setData(kSnoozed, reminders({{"acct-a\u001ft-1", 3600}, {"acct-b\u001ft-2", -60}, {"acct-x\u001ft-3", 7200}}));
    GeneralSettingsActions actions(services());
    const PrivacyLists lists = actions.privacyLists();

    // By account, then sender, then message id (none first).
    QStringList order;
    for (const auto& r : lists.rules) order << r.id.toString(QUuid::WithoutBraces).right(1);
    QCOMPARE(order, (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(lists.previousSenders, (QStringList{"old@example.org", "two@example.org"}));
    // Opening the lists converts nothing and writes nothing.
    QCOMPARE(defaults().string(kPrevious), previousBefore);
    // Four rules and two distinct previous addresses make 6; the raw list of previous senders
    // would have made 8.
    QCOMPARE(actions.clearCount(PrivacyClearTarget::remoteImages), 6);
    // A reminder whose time has passed is neither listed nor counted.
    QCOMPARE(lists.reminders.size(), std::size_t(2));
    QCOMPARE(actions.clearCount(PrivacyClearTarget::remindMe), 2);
    QCOMPARE(actions.clearCount(std::nullopt), 0);
    QCOMPARE(actions.accountLabel(QStringLiteral("acct-gone")), QStringLiteral("Account no longer available"));
    QCOMPARE(actions.accountLabel(QStringLiteral("acct-a")),
             QString::fromStdString(rig_->model->accounts().front().identity));
    // The second reminder still to come belongs to acct-x, which the model does not know, so its
    // title names no account. The first belongs to acct-a and carries that account's identity.
    QCOMPARE(actions.reminderTitle(lists.reminders[1]), QStringLiteral("Conversation in a mail account"));
    QCOMPARE(actions.reminderTitle(lists.reminders[0]),
             QStringLiteral("Conversation in ") + QString::fromStdString(rig_->model->accounts().front().identity));

    // The card: three rules and two previous addresses make 3 and 5.
    defaults().setString(kImages, document({rule("00000000-0000-0000-0000-000000000003", "acct-b", "ann@example.org"),
                                            rule("00000000-0000-0000-0000-000000000002", "acct-a", "zed@example.org", "m-1",
                                                 "Invoice <b>May</b>"),
                                            rule("00000000-0000-0000-0000-000000000004", "acct-gone", "bob@example.org", "m-2", "")}));
    // Made only after the rules were rewritten, so the view can read no more than three. It has
    // its own actions object but shares the defaults with the one above.
    GeneralSettingsView view(services(), nullptr, nullptr, nullptr);
    view.resize(780, 1600);
    view.show();
    drainEvents();
    auto* header = view.findChild<QToolButton*>(QStringLiteral("settings.privacy.remoteImages"));
    // The header counts rules alone. The two previous addresses only join in the number the dialog
    // shows, hence 3 here and 5 there.
    QCOMPARE(header->text(), QStringLiteral("Remote image permissions (3)"));
    QVERIFY(!header->isChecked());
    header->click();
    auto* list = view.findChild<QListView*>(QStringLiteral("settings.privacy.remoteImages.list"));
    QVERIFY(list->isVisibleTo(&view));
    QStringList rows;
    for (int i = 0; i < list->model()->rowCount(); ++i) rows << list->model()->index(i, 0).data().toString();
    // Each row is title, scope and account on three lines. A message rule is titled with its
    // subject, whose markup stays literal text; an address rule uses the sender; an empty subject
    // becomes "One message".
    QCOMPARE(rows, (QStringList{
                       QStringLiteral("Invoice <b>May</b>\nThis message only · zed@example.org\n") +
                           actions.accountLabel(QStringLiteral("acct-a")),
                       QStringLiteral("ann@example.org\nAll messages from this address\n") +
                           actions.accountLabel(QStringLiteral("acct-b")),
                       QStringLiteral("One message\nThis message only · bob@example.org\nAccount no longer available")}));
    QVERIFY(view.findChild<QLabel*>(QStringLiteral("settings.privacy.previousPaused"))->isVisibleTo(&view));
    view.findChild<QPushButton*>(QStringLiteral("settings.privacy.remoteImages.clearAll"))->click();
    // The dialog need not exist as soon as click() returns. Waiting for a non-null pointer comes
    // before every use of it.
    QVERIFY(waitUntil([&] { return view.clearDialog() != nullptr; }));
    QCOMPARE(view.clearDialog()->text(), QStringLiteral("Clear local data?"));
    QCOMPARE(view.clearDialog()->informativeText(), QStringLiteral("This removes 5 saved items from this computer."));
    // Cancel leaves everything.
    view.clearDialog()->reject();
    // The pending target going away shows that the cancel was handled. Checking the keys before
    // that would prove nothing.
    QVERIFY(waitUntil([&] { return !view.actions().pendingClearTarget(); }));
    QVERIFY(defaults().contains(kImages) && defaults().contains(kPrevious));

    // "Clear All": both keys go, nothing is reloaded.
    const std::size_t sentBefore = rig_->transport->sent().size();
    view.findChild<QPushButton*>(QStringLiteral("settings.privacy.remoteImages.clearAll"))->click();
    QVERIFY(waitUntil([&] { return view.clearDialog() != nullptr; }));
    // The button is found by its caption. If none matched, nothing would be clicked and the wait
    // for the count of 0 below would fail.
    for (QAbstractButton* button : view.clearDialog()->buttons())
      if (button->text() == QStringLiteral("Clear All")) button->click();
    QVERIFY(waitUntil([&] { return header->text() == QStringLiteral("Remote image permissions (0)"); }));
    QVERIFY(!defaults().contains(kImages));
    QVERIFY(!defaults().contains(kPrevious));
    QVERIFY(defaults().contains(kSnoozed));
    // Comparing straight after the click could miss a request still on its way, so the count is
    // taken after settling.
    settle();
    QCOMPARE(rig_->transport->sent().size(), sentBefore);
    QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("settings.privacy.remoteImages.clearAll"))->isEnabled());
  }

  Q_SLOT void removalsAndTheReloadsAfterThem() {
    defaults().setString(kImages, document({rule("00000000-0000-0000-0000-000000000001", "acct-a", "ann@example.org"),
                                            rule("00000000-0000-0000-0000-000000000002", "acct-a", "bob@example.org")}));
    defaults().setString(kPrevious, QStringLiteral(R"(["old@example.org"])"));
    defaults().setData(kBlocked, QByteArrayLiteral(R"(["spam@example.org","junk@example.org"])"));
    defaults().setData(kSnoozed, reminders({{"acct-a\u001ft-1", 3600}, {"acct-b\u001ft-2", 7200}}));
    // One answer is enough: of all the removals in this test, only that of a single reminder is
    // expected to read a thread.
    rig_->reply("mail.getThread", threadReply("t-2", nlohmann::json::array()));
    GeneralSettingsActions actions(services());
    // The steps run in order on the same stored data, so each starts from what the one before
    // left. The lambdas read the lists when called, which makes front() the first entry at that
    // moment.
    const struct {
      const char* name;
      std::function<void()> act;
      std::vector<std::string> reloads;  // what the core is sent after it
    } steps[] = {
        {"remove a rule", [&] { actions.removeRule(actions.privacyLists().rules.front()); }, {}},
        {"remove the previous list", [&] { actions.removePreviousPermissions(); }, {}},
        {"unblock", [&] { actions.unblock(QStringLiteral(" Spam@Example.org ")); }, {"mail.listThreads"}},
        {"remove a reminder", [&] { actions.removeReminder(actions.privacyLists().reminders.front()); },
         {"mail.getThread", "mail.listThreads"}},
    };
    for (const auto& step : steps) {
      const int revision = actions.privacyRevision();
      const std::size_t before = rig_->transport->sent().size();
      step.act();
      // Checked before settling: the revision must rise by exactly one within the call itself,
      // whether or not a reload follows.
      QCOMPARE(actions.privacyRevision(), revision + 1);
      settle();
      std::vector<std::string> sent = methodsSent();
      // Drops the requests of earlier steps. With 3 sent before and 5 now, the last 2 remain.
      sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
      // The thread list's reload may bring its folder statistics along.
      std::erase_if(sent, [](const std::string& m) { return m != "mail.listThreads" && m != "mail.getThread"; });
      // The whole vectors are compared, so a missing, repeated or swapped request fails, and the
      // step's name tells which one it was.
      QVERIFY2(sent == step.reloads, step.name);
    }
    const PrivacyLists lists = actions.privacyLists();
    QCOMPARE(lists.rules.size(), std::size_t(1));
    QCOMPARE(lists.rules.front().senderEmail, QStringLiteral("bob@example.org"));
    QVERIFY(lists.previousSenders.isEmpty());
    QCOMPARE(lists.blockedSenders, QStringList{QStringLiteral("junk@example.org")});
    QCOMPARE(lists.reminders.size(), std::size_t(1));
    QCOMPARE(lists.reminders.front().threadID, QStringLiteral("t-2"));

    // Clearing blocked senders reloads the threads; Remind Me, both in order.
    const struct {
      PrivacyClearTarget target;
      const char* key;
      std::vector<std::string> reloads;
    } clears[] = {{PrivacyClearTarget::blockedSenders, kBlocked, {"mail.listThreads"}},
                  {PrivacyClearTarget::remindMe, kSnoozed, {"mail.listThreads"}}};
    for (const auto& c : clears) {
      const std::size_t before = rig_->transport->sent().size();
      // Clearing takes two calls: the request only marks the target, and the confirmation removes
      // the data and leaves no target pending.
      actions.requestClear(c.target);
      actions.confirmClear();
      QVERIFY(!actions.pendingClearTarget());
      // The key itself must be gone; an empty list stored under it would not pass.
      QVERIFY(!defaults().contains(QString::fromLatin1(c.key)));
      settle();
      std::vector<std::string> sent = methodsSent();
      sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
      // Thread reads stay in the comparison although neither clear expects one, so an unexpected
      // mail.getThread would fail the test.
      std::erase_if(sent, [](const std::string& m) { return m != "mail.listThreads" && m != "mail.getThread"; });
      QVERIFY(sent == c.reloads);
    }
    // Without a mailbox model the removals still work and reload nothing.
    GeneralSettingsServices bare = services();
    // An empty function stands for having no mailbox; the defaults and the clock are still
    // supplied, and the removal needs no more than those.
    bare.mailbox = {};
    GeneralSettingsActions alone(bare);
    defaults().setData(kBlocked, QByteArrayLiteral(R"(["a@example.org"])"));
    const std::size_t before = rig_->transport->sent().size();
    alone.unblock(QStringLiteral("a@example.org"));
    settle();
    QCOMPARE(rig_->transport->sent().size(), before);
    QVERIFY(alone.privacyLists().blockedSenders.isEmpty());
    // The rig's model does know acct-a, but these actions have no mailbox to ask, so the label
    // falls back to the text for an unknown account.
    QCOMPARE(alone.accountLabel(QStringLiteral("acct-a")), QStringLiteral("Account no longer available"));
  }
};

PIMO_APP_TEST(PrivacySettingsTest)
#include "privacy_settings_test.moc"
