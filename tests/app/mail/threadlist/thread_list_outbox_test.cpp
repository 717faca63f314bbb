// The thread list's undo-send banner and outbox refresh over the composer
// centre (scripted transport, manual clock): which queued send the banner
// offers, the banner going when the send's time comes, "Undo Send" opening
// the restored composer (and disabled while an outbox action runs), the
// 10 s refresh only while the window is active, and neither without a
// centre.
#include <QtCore/QDir>
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtCore/qfloat16.h>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <optional>
#include <string>
#include <vector>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "composer/composer_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
using pimo::test::composer::storedDraft;
namespace wire = pimo::wire;

namespace outboxtest {

// The manual clock's wall time in epoch milliseconds.
std::int64_t wallMs(const ManualClock& clock) { return clock.wallNow().toMSecsSinceEpoch(); }

json outboxItem(const std::string& queueID, const std::string& status, std::int64_t createdAtMs,
                std::optional<std::int64_t> scheduledAtMs, bool canCancel = true) {
  json item = {{"queueId", queueID},
               {"accountId", "A"},
               {"recipient", "ann@pimo.test"},
               {"subject", "Plans"},
               {"status", status},
               {"attemptCount", 0},
               {"createdAtMs", createdAtMs},
               {"updatedAtMs", createdAtMs},
               {"deliveryStage", "queued"},
               {"canRetry", false},
               {"canCancel", canCancel},
               {"deliveryMayBeUnknown", false},
               {"canReconcile", false},
               {"canCreateReplacementDraft", false}};
  if (scheduledAtMs) item["scheduledAtMs"] = *scheduledAtMs;
  return item;
}
json overview(json list) { return {{"items", std::move(list)}}; }

// The column and a composer centre over one scripted transport and clock.
struct Column {
  Rig rig;
  std::shared_ptr<CoreComposerRepository> repository =
      std::make_shared<CoreComposerRepository>(pimo::client::CoreAPIClient(rig.transport));
  ComposerCenterModel center{repository, rig.clock};
  QTemporaryDir dir;
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("d.conf"));
  QProperty<MailListCategory> category{MailListCategory::all};
  std::vector<QUuid> opened;
  std::unique_ptr<ThreadListView> view;

  Column() {
    rig.model->setSelectedFolder(QStringLiteral("inbox"));
    rig.model->setAccounts(accountsOf({account("A")}));
  }
  ThreadListView& build(bool withCenter = true) {
    ThreadListViewInputs in;
    in.mailbox = rig.model.get();
    in.clock = &rig.clock;
    in.category = QBindable<MailListCategory>(&category);
    in.defaults = defaults.get();
    if (withCenter) in.composerCenter = &center;
    in.openComposer = [this](QUuid id) { opened.push_back(id); };
    view = std::make_unique<ThreadListView>(std::move(in));
    view->resize(390, 600);
    view->show();
    activate(view.get());
    return *view;
  }
  static void activate(QWidget* window) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    drainEvents();
  }
  // Lets what is due run and the banner follow.
  void settle() {
    for (int i = 0; i < 4; ++i) drainEvents();
  }
  // Waits until the overview holds this many items (its reply arrived, so
  // the refresh's next sleep has begun).
  bool overviewHolds(std::size_t items) {
    const bool arrived = pimo::test::waitUntil(
        [&] { return center.outboxOverview().has_value() && center.outboxOverview()->size() == items; });
    settle();
    return arrived;
  }
  // An overview of `n` sends that are not due for a minute (no banner).
  static json later(std::int64_t now, int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) list.push_back(outboxItem("sq_" + std::to_string(i), "queued", now, now + 60000));
    return overview(std::move(list));
  }
  QWidget* banner() const { return view->findChild<QWidget*>(QStringLiteral("mail.undoSendBanner")); }
  QPushButton* undoButton() const { return view->findChild<QPushButton*>(QStringLiteral("mail.undoSend")); }
};

}  // namespace outboxtest

using namespace outboxtest;

class ThreadListOutboxTest : public QObject {
  Q_OBJECT

  // Only a queued send, due later than now and scheduled at most 20 s after
  // it was made, is offered; the first such item of the overview decides.
  Q_SLOT void bannerOffersOnlyASendInsideItsUndoWindow() {
    struct Row {
      const char* name;
      const char* status;
      std::int64_t createdFromNow;
      std::optional<std::int64_t> scheduledFromNow;
      bool shown;
    };
    const Row rows[] = {
        {"queued 15 s ahead of its creation", "queued", -1000, 14000, true},
        {"queued exactly 20 s ahead", "queued", 0, 20000, true},
        {"queued 25 s ahead", "queued", 0, 25000, false},
        {"due a moment ago", "queued", -15000, -1, false},
        {"already sending", "sending", -1000, 14000, false},
        {"not scheduled", "queued", -1000, std::nullopt, false},
    };
    for (const Row& row : rows) {
      Column column;
      const std::int64_t now = wallMs(column.rig.clock);
      const auto scheduled = row.scheduledFromNow ? std::optional(now + *row.scheduledFromNow) : std::nullopt;
      column.rig.reply("send.list", overview({outboxItem("sq_far", "queued", now, now + 60000),
                                              outboxItem("sq_1", row.status, now + row.createdFromNow, scheduled)}));
      column.build();
      QVERIFY2(column.overviewHolds(2), row.name);
      QVERIFY2(static_cast<bool>(column.banner()) == row.shown, row.name);
      if (!row.shown) continue;
      auto* label = column.view->findChild<QLabel*>(QStringLiteral("mail.undoSend.message"));
      QVERIFY(label);
      QCOMPARE(label->text(), QStringLiteral("Sending soon"));
      QCOMPARE(column.undoButton()->text(), QStringLiteral("Undo Send"));
      QCOMPARE(column.undoButton()->accessibleName(), QStringLiteral("Undo Send"));
      QVERIFY(column.undoButton()->isEnabled());
      QVERIFY(column.banner()->isVisible());
      if (row.createdFromNow == -1000) {
        const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath());
        QVERIFY(column.view->grab().save(artifacts + QStringLiteral("/thread_list_undo_send_banner.png")));
      }
    }
  }

  // The banner goes by itself when the send's time comes, with no new
  // overview in between.
  Q_SLOT void bannerGoesWhenTheSendIsDue() {
    Column column;
    const std::int64_t now = wallMs(column.rig.clock);
    column.rig.reply("send.list", overview({outboxItem("sq_1", "queued", now, now + 5000)}));
    column.build();
    QVERIFY(column.overviewHolds(1));
    QVERIFY(column.banner());
    column.rig.clock.advance(4999ms);
    column.settle();
    QVERIFY(column.banner());
    column.rig.clock.advance(1ms);
    column.settle();
    QVERIFY(!column.banner());
    QCOMPARE(column.rig.count("send.list"), std::size_t(1));
  }

  // "Undo Send" takes the message back for the selected account and opens
  // the restored composer; the button is disabled while the action runs,
  // and an undo that the core refuses opens nothing.
  Q_SLOT void undoSendOpensTheRestoredComposer() {
    Column column;
    column.rig.model->setSelectedAccountID(QStringLiteral("A"));
    const std::int64_t now = wallMs(column.rig.clock);
    column.rig.reply("send.list", overview({outboxItem("sq_1", "queued", now, now + 10000)}));
    column.build();
    QVERIFY(column.overviewHolds(1));
    QVERIFY(column.undoButton());
    auto gate = column.rig.transport->makeGate();
    column.rig.reply("send.undo",
                     {{"queueId", "sq_1"}, {"status", "cancelled"}, {"draftId", "restored"}, {"created", true},
                      {"sendIdempotencyKey", "compose_new"}},
                     gate);
    column.rig.reply("drafts.get", {{"draft", storedDraft("restored", {{"subject", "Plans"}})}});
    column.rig.reply("drafts.list", {{"drafts", json::array()}});
    column.rig.reply("send.list", overview(json::array()));
    column.rig.reply("send.list", overview(json::array()));
    column.undoButton()->click();
    column.settle();
    QCOMPARE(column.center.actionQueueId(), std::optional<QString>(QStringLiteral("sq_1")));
    QVERIFY(column.undoButton());
    QVERIFY(!column.undoButton()->isEnabled());
    gate->open();
    QVERIFY(pimo::test::waitUntil([&] { return !column.opened.empty(); }));
    column.settle();
    QCOMPARE(column.opened.size(), std::size_t(1));
    const ComposerPointer composer = column.center.composer(column.opened[0]);
    QVERIFY(composer);
    QCOMPARE(composer->subject(), QStringLiteral("Plans"));
    QCOMPARE(column.rig.params("send.undo", 0)["queueId"], json("sq_1"));
    QCOMPARE(column.rig.params("drafts.list", 0)["accountId"], json("A"));
    QVERIFY(!column.banner());

    // Refused: the overview comes back with the item, nothing opens.
    column.rig.reply("send.list", overview({outboxItem("sq_2", "queued", now, now + 15000)}));
    column.rig.clock.advance(kOutboxRefreshInterval);
    QVERIFY(column.overviewHolds(1));
    QVERIFY(column.undoButton());
    column.rig.transport->queueReply(
        "send.undo", pimo::test::ScriptedTransport::errorReply({{"domainCode", "SEND_NOT_ACCEPTED"}, {"displayKey", "x"},
                                                    {"retryable", false}, {"debugMessage", "too late"}}));
    column.rig.reply("send.list", overview(json::array()));
    column.undoButton()->click();
    QVERIFY(pimo::test::waitUntil([&] { return column.rig.count("send.list") == 5; }));
    QVERIFY(column.overviewHolds(0));
    column.settle();
    QCOMPARE(column.opened.size(), std::size_t(1));
    QCOMPARE(column.center.actionQueueId(), std::nullopt);
    QVERIFY(!column.banner());
  }

  // The overview is asked for at once and every 10 s while the window is
  // active, not while another window is, and at once again on return.
  Q_SLOT void outboxRefreshRunsWhileTheWindowIsActive() {
    Column column;
    const std::int64_t now = wallMs(column.rig.clock);
    for (int n = 1; n <= 4; ++n) column.rig.reply("send.list", Column::later(now, n));
    ThreadListView& view = column.build();
    QVERIFY(column.overviewHolds(1));
    QVERIFY(view.isRefreshingOutbox());
    column.rig.clock.advance(9999ms);
    column.settle();
    QCOMPARE(column.rig.count("send.list"), std::size_t(1));
    column.rig.clock.advance(1ms);
    QVERIFY(column.overviewHolds(2));
    column.rig.clock.advance(kOutboxRefreshInterval);
    QVERIFY(column.overviewHolds(3));

    QWidget other;
    other.resize(200, 200);
    other.show();
    Column::activate(&other);
    QVERIFY(!view.isRefreshingOutbox());
    column.rig.clock.advance(30s);
    column.settle();
    QCOMPARE(column.rig.count("send.list"), std::size_t(3));
    Column::activate(&view);
    QVERIFY(view.isRefreshingOutbox());
    QVERIFY(column.overviewHolds(4));
    QCOMPARE(column.rig.count("send.list"), std::size_t(4));
    view.hide();
    QVERIFY(!view.isRefreshingOutbox());
  }

  // Without a centre there is neither a banner nor a refresh.
  Q_SLOT void noCentreNoBannerNoRefresh() {
    Column column;
    const std::int64_t now = wallMs(column.rig.clock);
    column.center.setOutboxOverview(
        std::vector{pimo::test::mailbox::decoded<wire::OutboxItem>(outboxItem("sq_1", "queued", now, now + 10000))});
    ThreadListView& view = column.build(false);
    column.settle();
    QVERIFY(!view.isRefreshingOutbox());
    QVERIFY(!column.banner());
    QCOMPARE(column.rig.count("send.list"), std::size_t(0));
  }
};

PIMO_APP_TEST(ThreadListOutboxTest)
#include "thread_list_outbox_test.moc"
