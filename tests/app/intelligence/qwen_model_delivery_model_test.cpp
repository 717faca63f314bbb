// The delivery model over a scripted delivery: the busy guard, the
// unusable configuration, the progress reports' order and staleness, the
// outcomes of a cancelled, failed and successful installation, removal,
// restore, the preflight's failures, and refresh during a download.
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "harness/app_harness.h"
#include "support/ScriptedModelDelivery.h"

using namespace pimo::ui;
using pimo::test::deliveryResult;
using pimo::test::drainEvents;
using pimo::test::failureOf;
using pimo::test::ScriptedModelDelivery;
using Case = QwenModelDeliveryState::Case;

namespace {

// Only the version varies, so two results with the same version compare equal as whole values, and
// a test tells an old preflight from a newly fetched one by giving them different versions.
QwenModelPreflight preflightOf(QString version) {
  QwenModelPreflight p;
  p.displayName = QStringLiteral("Qwen3 4B");
  p.version = std::move(version);
  p.downloadBytes = 2'500'000'000;
  p.hardware.processorName = QStringLiteral("Test Processor");
  return p;
}

// The file total of 3 and the file name are fixed here, which is why the expected states below are
// written as downloading(n, 3, "model.gguf"). A test varies just the completed files and the
// completed bytes.
QwenModelDeliveryProgress progress(int completedFiles, std::int64_t completedBytes, std::int64_t totalBytes = 1000) {
  return {completedFiles, 3, QStringLiteral("model.gguf"), completedBytes, totalBytes, false};
}

// A model and the scripted delivery behind it. The usual rhythm is to start an operation, drain
// the events so it reaches the delivery, give the answer, then drain again before looking at the
// model. An answer pushed into a queue beforehand is used at once; without one the call stays held
// until an answer or finish call.
struct Fixture {
  // Must stay declared before owned and model: members are initialised in declaration order, the
  // model is built from this pointer, and the reference is bound to the object that owned holds.
  std::shared_ptr<ScriptedModelDelivery> delivery = std::make_shared<ScriptedModelDelivery>();
  std::unique_ptr<QwenModelDeliveryModel> owned;
  QwenModelDeliveryModel& model;

  explicit Fixture(bool configured = true)
      : owned(std::make_unique<QwenModelDeliveryModel>(delivery, configured)), model(*owned) {}
  ~Fixture() {
    // The model goes first, so whatever releaseAll() and the drain still resume runs with the
    // model already gone and the delivery still alive. The model reference dangles from here on.
    owned.reset();
    delivery->releaseAll();
    drainEvents();
  }

  // Settles the model on a given answer. Both queues are filled before refresh() starts because it
  // asks for the preflight and then for the current installation; nullopt stands for nothing
  // installed.
  void refreshTo(std::optional<QwenModelDeliveryResult> current) {
    delivery->preflights.push_back(preflightOf(QStringLiteral("1.0")));
    delivery->currentInstallations.push_back(current);
    (void)model.refresh();
    drainEvents();
  }
  // An installation held by the delivery, its first report taken.
  void startDownload() {
    (void)model.install();
    // install() has only been started at this point. The drain lets it reach the delivery, so that
    // the report below has an installation to go to.
    drainEvents();
    (void)delivery->report(progress(0, 0));
    drainEvents();
  }
};

// The same text is expected from three causes: a model built as not configured, the delivery's
// unavailable() error, and a model with no delivery at all.
const QString kUnavailable = QStringLiteral("Local model downloads are unavailable in this version of Pimo.");

}  // namespace

// Each test builds its own model, so no state carries over from one slot to the next. A slot with
// a matching _data slot runs once per row.
class QwenModelDeliveryModelTest : public QObject {
  Q_OBJECT

  Q_SLOT void startsSettledAndEmpty() {
    Fixture f;
    QCOMPARE(f.model.state(), QwenModelDeliveryState::notInstalled());
    QVERIFY(!f.model.preflight() && !f.model.installed() && !f.model.installError() && !f.model.downloadProgress());
    QVERIFY(!f.model.wasCancelled());
    QVERIFY(!f.model.installTask());
    // An operation id exists before anything has been started, so tests can compare it without a
    // null case.
    QVERIFY(!f.model.operationID().isNull());
  }

  // Every operation the guard refuses while one runs: install, refresh,
  // remove and restore start nothing and change nothing.
  Q_SLOT void busyStatesRefuseEveryOperation_data() {
    QTest::addColumn<QString>("busy");
    QTest::newRow("checking") << "checking";
    QTest::newRow("downloading") << "downloading";
    QTest::newRow("removing") << "removing";
    QTest::newRow("restoring") << "restoring";
  }
  Q_SLOT void busyStatesRefuseEveryOperation() {
    QFETCH(QString, busy);
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("1.0"), true));
    // No answer is queued for the chosen operation, so it stays held and the model stays busy. The
    // same install() gives two rows: without a report it remains checking, and with the first
    // report it becomes downloading.
    if (busy == u"checking") (void)f.model.install();
    if (busy == u"downloading") f.startDownload();
    if (busy == u"removing") (void)f.model.remove();
    if (busy == u"restoring") (void)f.model.restore();
    drainEvents();
    // Guards the test itself: had the operation settled already, the four calls below would be
    // accepted and the comparisons would say nothing about the guard.
    QVERIFY(f.model.state().isBusy());
    const QwenModelDeliveryState before = f.model.state();
    const QUuid operation = f.model.operationID();
    const TaskHandle task = f.model.installTask();
    const int installs = f.delivery->installCalls, removes = f.delivery->removeCalls,
              restores = f.delivery->restoreCalls, preflights = f.delivery->preflightCalls,
              currents = f.delivery->currentCalls;
    (void)f.model.install();
    (void)f.model.refresh();
    (void)f.model.remove();
    (void)f.model.restore();
    // Needed before the counters are compared, since an operation that slipped past the guard
    // might reach the delivery only once events run.
    drainEvents();
    QCOMPARE(f.model.state(), before);
    QCOMPARE(f.model.operationID(), operation);
    QVERIFY(f.model.installTask() == task);
    QCOMPARE(f.delivery->installCalls, installs);
    QCOMPARE(f.delivery->removeCalls, removes);
    QCOMPARE(f.delivery->restoreCalls, restores);
    QCOMPARE(f.delivery->preflightCalls, preflights);
    QCOMPARE(f.delivery->currentCalls, currents);
  }

  Q_SLOT void unusableConfigurationFailsAndKeepsTheInstalledModel() {
    Fixture f(false);
    f.refreshTo(deliveryResult(QStringLiteral("1.0")));
    // Being unconfigured does not stop a refresh: the installed model is still found and shown.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::installed(QStringLiteral("1.0"), false));
    const QUuid operation = f.model.operationID();
    (void)f.model.install();
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::failed(kUnavailable));
    QCOMPARE(f.model.installed(), deliveryResult(QStringLiteral("1.0")));
    // The refusal comes before the delivery is asked and before a new operation id is taken. The
    // message appears in the state alone, and installError stays empty.
    QCOMPARE(f.delivery->installCalls, 0);
    QCOMPARE(f.model.operationID(), operation);
    QVERIFY(!f.model.installError());
    QVERIFY(!f.model.installTask());
  }

  Q_SLOT void successInstallsTheResult() {
    Fixture f;
    f.refreshTo(std::nullopt);
    // Attached after the refresh, so the count at the end covers the installation alone.
    QSignalSpy states(&f.model, &QwenModelDeliveryModel::stateChanged);
    (void)f.model.install();
    // Checked without draining: install() sets checking and the task before it returns, so a
    // second call made right away already meets the guard.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::checking());
    QVERIFY(f.model.installTask());
    drainEvents();
    (void)f.delivery->report(progress(1, 400));
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::downloading(1, 3, QStringLiteral("model.gguf")));
    f.delivery->finishInstall(deliveryResult(QStringLiteral("2.0"), true));
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::installed(QStringLiteral("2.0"), true));
    QCOMPARE(f.model.installed(), deliveryResult(QStringLiteral("2.0"), true));
    // The last progress report outlives the installation; it is not cleared on success.
    QCOMPARE(f.model.downloadProgress(), progress(1, 400));
    QVERIFY(!f.model.installTask());
    QVERIFY(!f.model.installError() && !f.model.wasCancelled());
    QCOMPARE(states.count(), 3);  // checking, downloading, installed
  }

  // Reports arrive out of order: a smaller byte count is dropped, an equal
  // one is taken.
  Q_SLOT void progressNeverGoesBackwards() {
    Fixture f;
    f.startDownload();
    (void)f.delivery->report(progress(1, 500));
    drainEvents();
    (void)f.delivery->report(progress(0, 300));
    drainEvents();
    // With 500 bytes shown, the report of 300 is dropped as a whole, so the file count stays at 1
    // and does not fall to 0.
    QCOMPARE(f.model.downloadProgress(), progress(1, 500));
    QCOMPARE(f.model.state().completedFiles, 1);
    (void)f.delivery->report(progress(2, 500));
    drainEvents();
    // Bytes are equal at 500 but the file count moves from 1 to 2. Refusing equal byte counts
    // would lose this step.
    QCOMPARE(f.model.downloadProgress(), progress(2, 500));
    QCOMPARE(f.model.state(), QwenModelDeliveryState::downloading(2, 3, QStringLiteral("model.gguf")));
  }

  // A report after the state settled, or from an installation that is no
  // longer the latest, changes nothing.
  Q_SLOT void lateAndStaleReportsAreDropped() {
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("1.0")));
    f.startDownload();
    f.model.installTask().cancel();
    // Queued before the drain, because the cancellation leads to a refresh that takes both answers
    // while the events run.
    f.delivery->preflights.push_back(preflightOf(QStringLiteral("1.0")));
    f.delivery->currentInstallations.push_back(deliveryResult(QStringLiteral("1.0")));
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::installed(QStringLiteral("1.0"), false));
    (void)f.delivery->report(progress(3, 900));
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::installed(QStringLiteral("1.0"), false));
    // The late report had 900 bytes against 0, so the byte rule would have let it through. It is
    // dropped because the model had already settled.
    QCOMPARE(f.model.downloadProgress(), progress(0, 0));

    // The first installation's handler speaks during the second one.
    (void)f.model.install();
    drainEvents();
    (void)f.delivery->report(progress(2, 800), 0);
    drainEvents();
    // The first handler's 800 bytes had no shown progress to lose against, since the new
    // installation cleared it. Only the report's origin rules it out, so the state stays checking
    // until the second installation reports for itself.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::checking());
    QVERIFY(!f.model.downloadProgress());
  }

  // Cancelling installTask: wasCancelled, no installError, the model
  // installed before (or none) through a refresh.
  Q_SLOT void cancellationReturnsToWhatWasInstalled_data() {
    QTest::addColumn<bool>("hadModel");
    QTest::newRow("over an installed model") << true;
    QTest::newRow("first installation") << false;
  }
  Q_SLOT void cancellationReturnsToWhatWasInstalled() {
    QFETCH(bool, hadModel);
    Fixture f;
    const std::optional<QwenModelDeliveryResult> before =
        hadModel ? std::optional(deliveryResult(QStringLiteral("1.0"), true)) : std::nullopt;
    f.refreshTo(before);
    f.startDownload();
    const int preflights = f.delivery->preflightCalls;
    f.model.installTask().cancel();
    drainEvents();
    // The refresh after the cancellation is held: notInstalled meanwhile.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::notInstalled());
    // The flag is set as soon as the cancellation is handled, without waiting for the refresh that
    // follows.
    QVERIFY(f.model.wasCancelled());
    // Version 1.1 differs from the 1.0 of the first refresh, so finding it later proves the
    // preflight was fetched anew.
    f.delivery->answerPreflight(preflightOf(QStringLiteral("1.1")));
    // The refresh asks for the current installation only after the preflight is answered, so this
    // drain must come before answerCurrent().
    drainEvents();
    f.delivery->answerCurrent(before);
    drainEvents();
    QCOMPARE(f.delivery->preflightCalls, preflights + 1);
    QCOMPARE(f.model.preflight()->version, QStringLiteral("1.1"));
    QCOMPARE(f.model.state(), hadModel ? QwenModelDeliveryState::installed(QStringLiteral("1.0"), true)
                                       : QwenModelDeliveryState::notInstalled());
    QCOMPARE(f.model.installed(), before);
    // The refresh that restores the state leaves wasCancelled set.
    QVERIFY(f.model.wasCancelled());
    QVERIFY(!f.model.installError());
    QVERIFY(!f.model.installTask());
  }

  // A failed installation: the earlier model stays with installError, else
  // failed with the installation's message (also when reading what is
  // installed fails).
  Q_SLOT void failedInstallation_data() {
    QTest::addColumn<int>("current");  // 0 none, 1 the earlier model, 2 the query fails
    QTest::newRow("over an installed model") << 1;
    QTest::newRow("without one") << 0;
    QTest::newRow("reading the installation fails") << 2;
  }
  Q_SLOT void failedInstallation() {
    QFETCH(int, current);
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("1.0")));
    f.startDownload();
    f.delivery->finishInstall(failureOf(QwenModelDeliveryError::httpStatus(503)));
    drainEvents();
    // After a failure the model goes back to checking and asks what is installed. No preflight has
    // to be answered on this path, unlike after a cancellation, and the task is already cleared.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::checking());
    QVERIFY(!f.model.installTask());
    const QString message = QwenModelDeliveryError::httpStatus(503).description();
    if (current == 1) f.delivery->answerCurrent(std::optional(deliveryResult(QStringLiteral("1.0"))));
    if (current == 0) f.delivery->answerCurrent(std::nullopt);
    // This second failure has a message of its own, so the comparison with the 503 message shows
    // that the installation's error is the one kept.
    if (current == 2) f.delivery->answerCurrent(failureOf(QwenModelDeliveryError::activationFailed(QStringLiteral("gone"))));
    drainEvents();
    QCOMPARE(f.model.installError(), message);
    QVERIFY(!f.model.wasCancelled());
    QCOMPARE(f.model.downloadProgress(), progress(0, 0));
    if (current == 1) {
      QCOMPARE(f.model.state(), QwenModelDeliveryState::installed(QStringLiteral("1.0"), false));
      QCOMPARE(f.model.installed(), deliveryResult(QStringLiteral("1.0")));
    } else {
      QCOMPARE(f.model.state(), QwenModelDeliveryState::failed(message));
      // The 1.0 known before the download is dropped here even when the query merely failed. A
      // plain refresh whose query fails keeps it instead.
      QVERIFY(!f.model.installed());
    }
  }

  Q_SLOT void removalClearsAndFetchesThePreflightAgain() {
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("1.0"), true));
    f.startDownload();
    // Cancels a download first so that wasCancelled is true when the removal starts; otherwise its
    // clearing could not be seen.
    f.model.installTask().cancel();
    f.delivery->preflights.push_back(preflightOf(QStringLiteral("1.0")));
    f.delivery->currentInstallations.push_back(deliveryResult(QStringLiteral("1.0"), true));
    drainEvents();
    QVERIFY(f.model.wasCancelled());
    const int preflights = f.delivery->preflightCalls;
    (void)f.model.remove();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::removing());
    drainEvents();
    f.delivery->answerRemove(ScriptedModelDelivery::Removed{});
    drainEvents();
    // The state settles as soon as the removal succeeds, while the new preflight is still held.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::notInstalled());
    QVERIFY(!f.model.installed() && !f.model.installError() && !f.model.wasCancelled());
    f.delivery->answerPreflight(preflightOf(QStringLiteral("2.0")));
    drainEvents();
    QCOMPARE(f.delivery->preflightCalls, preflights + 1);
    QCOMPARE(f.model.preflight()->version, QStringLiteral("2.0"));
  }

  Q_SLOT void failedRemovalKeepsTheInstalledModel() {
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("1.0")));
    // Queued in advance, so the removal fails within the single drain below.
    f.delivery->removals.push_back(failureOf(QwenModelDeliveryError::operationInProgress()));
    (void)f.model.remove();
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::failed(QwenModelDeliveryError::operationInProgress().description()));
    QCOMPARE(f.model.installed(), deliveryResult(QStringLiteral("1.0")));
  }

  Q_SLOT void restore() {
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("2.0"), true));
    f.startDownload();
    // Leaves 2.0 installed together with an installError, which gives the successful restore
    // something to clear.
    f.delivery->finishInstall(failureOf(QwenModelDeliveryError::httpStatus(404)));
    f.delivery->currentInstallations.push_back(deliveryResult(QStringLiteral("2.0"), true));
    drainEvents();
    QVERIFY(f.model.installError());
    f.delivery->restores.push_back(deliveryResult(QStringLiteral("1.0"), true));
    (void)f.model.restore();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::restoring());
    drainEvents();
    QCOMPARE(f.model.state(), QwenModelDeliveryState::installed(QStringLiteral("1.0"), true));
    QVERIFY(!f.model.installError());

    f.delivery->restores.push_back(failureOf(QwenModelDeliveryError::noPreviousModel()));
    (void)f.model.restore();
    drainEvents();
    // A restore that fails ends in failed with the delivery's message, even though the one before
    // it had settled on an installed model.
    QCOMPARE(f.model.state(), QwenModelDeliveryState::failed(QwenModelDeliveryError::noPreviousModel().description()));
  }

  Q_SLOT void failingPreflightKeepsTheLastOne() {
    Fixture f;
    f.refreshTo(std::nullopt);
    QCOMPARE(f.model.preflight(), preflightOf(QStringLiteral("1.0")));
    f.delivery->preflights.push_back(failureOf(QwenModelDeliveryError::unavailable()));
    (void)f.model.refreshPreflight();
    drainEvents();
    QCOMPARE(f.model.preflight(), preflightOf(QStringLiteral("1.0")));
    // The error is reported beside the old preflight and does not replace it; the next successful
    // fetch clears it.
    QCOMPARE(f.model.preflightError(), kUnavailable);
    f.delivery->preflights.push_back(preflightOf(QStringLiteral("2.0")));
    (void)f.model.refreshPreflight();
    drainEvents();
    QCOMPARE(f.model.preflight(), preflightOf(QStringLiteral("2.0")));
    QVERIFY(!f.model.preflightError());
  }

  // refresh() settles from the delivery's answer; a failed query keeps
  // installed; an answer equal to what is shown notifies nothing.
  Q_SLOT void refreshSettles() {
    Fixture f;
    f.refreshTo(deliveryResult(QStringLiteral("1.0")));
    // Both spies start after the first refresh, so they would catch any signal from the second
    // one, whose answer is identical.
    QSignalSpy states(&f.model, &QwenModelDeliveryModel::stateChanged);
    QSignalSpy installed(&f.model, &QwenModelDeliveryModel::installedChanged);
    f.refreshTo(deliveryResult(QStringLiteral("1.0")));
    QCOMPARE(states.count(), 0);
    QCOMPARE(installed.count(), 0);
    f.delivery->preflights.push_back(preflightOf(QStringLiteral("1.0")));
    f.delivery->currentInstallations.push_back(failureOf(QwenModelDeliveryError::activationFailed(QStringLiteral("EIO"))));
    (void)f.model.refresh();
    drainEvents();
    QCOMPARE(f.model.state().which, Case::failed);
    QCOMPARE(f.model.installed(), deliveryResult(QStringLiteral("1.0")));
    // An answer of nothing installed does clear the model, in contrast to the failed query just
    // before it.
    f.refreshTo(std::nullopt);
    QCOMPARE(f.model.state(), QwenModelDeliveryState::notInstalled());
    QVERIFY(!f.model.installed());
  }

  // A refresh that a download overtakes between its steps stops there.
  Q_SLOT void refreshDuringADownloadChangesNothing() {
    Fixture f;
    f.refreshTo(std::nullopt);
    (void)f.model.refresh();  // its preflight is held
    drainEvents();
    // Accepted although the refresh is still waiting, since a refresh does not count as a busy
    // state.
    f.startDownload();
    const QwenModelDeliveryState shown = f.model.state();
    const int currents = f.delivery->currentCalls;
    // The held refresh resumes with the download under way. It has to check again after this step,
    // or it would query the current installation and settle over the download.
    f.delivery->answerPreflight(preflightOf(QStringLiteral("1.0")));
    drainEvents();
    QCOMPARE(f.model.state(), shown);
    QCOMPARE(f.delivery->currentCalls, currents);
    (void)f.model.refresh();
    drainEvents();
    QCOMPARE(f.model.state(), shown);
    QCOMPARE(f.model.downloadProgress(), progress(0, 0));
    QCOMPARE(f.delivery->currentCalls, currents);
  }

  // A model without a delivery (a build without the stack) fails as
  // unavailable instead of crashing.
  Q_SLOT void missingDeliveryIsUnavailable() {
    // Configured is true, so the missing delivery is the sole cause of the failures below.
    QwenModelDeliveryModel model(nullptr, true);
    (void)model.refresh();
    drainEvents();
    QCOMPARE(model.preflightError(), kUnavailable);
    // A refresh without a delivery reports through preflightError and leaves the state alone; it
    // takes an install() to reach failed.
    QCOMPARE(model.state(), QwenModelDeliveryState::notInstalled());
    (void)model.install();
    drainEvents();
    QCOMPARE(model.state(), QwenModelDeliveryState::failed(kUnavailable));
    // Here installError is set as well, unlike the refusal of an unconfigured model.
    QCOMPARE(model.installError(), kUnavailable);
  }
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included after it
// for the slots and meta-object to link.
PIMO_APP_TEST(QwenModelDeliveryModelTest)
#include "qwen_model_delivery_model_test.moc"
