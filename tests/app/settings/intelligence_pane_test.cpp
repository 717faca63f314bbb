// The Private Intelligence page over a scripted delivery and a scripted
// assistant on the manual clock: what it shows and offers for each state
// of the two models, the remove confirmation, the self-test card, and what
// its showing, the delivery's changes and the application's activation
// ask of the models.
#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <functional>
#include <memory>

#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/settings/QwenModelSettingsView.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "settings/settings_fixtures.h"
#include "support/ScriptedIntelligenceService.h"
#include "support/ScriptedModelDelivery.h"

using namespace pimo::ui;
using pimo::test::deliveryResult;
using pimo::test::drainEvents;
using pimo::test::ScriptedIntelligenceService;
using pimo::test::ScriptedModelDelivery;
using pimo::test::settings::shownTexts;
using namespace Qt::Literals::StringLiterals;

namespace {

// The order here is the order modelButtons() reports, so each expected list in the tests must
// follow it: restore, remove, cancel, install. The restore button is matched by its visible text
// and the other three by object name, since button() accepts either.
const QStringList kModelButtons = {QStringLiteral("Restore Previous Model"), QStringLiteral("settings.model.remove"),
                                   QStringLiteral("settings.model.cancel"), QStringLiteral("settings.model.install")};

// The default, an empty blocker list, is a computer that can run the model, with more disk space
// available than required. A test passes blockers to get the opposite, as the "a hardware blocker"
// row does with one line of text.
QwenModelPreflight preflight(QStringList blockers = {}) {
  QwenModelPreflight p;
  p.displayName = QStringLiteral("Qwen3 4B Instruct");
  p.version = QStringLiteral("1.0");
  p.downloadBytes = 2'500'000'000;
  p.sourceHost = QStringLiteral("models.pimo.test");
  p.hardware.processorName = QStringLiteral("Test Processor");
  p.hardware.physicalMemoryBytes = 17'179'869'184;
  p.hardware.availableDiskBytes = 100'000'000'000;
  p.hardware.requiredDiskBytes = 4'647'483'648;
  p.hardware.blockers = std::move(blockers);
  return p;
}

// The local model always comes first in this list. Order matters, because the page names the first
// available provider as active; a test that needs the system model first builds its list by hand.
QList<AIProviderStatus> statuses(AIProviderAvailability qwen, AIProviderAvailability system) {
  return {{AIProviderID::qwenLocal, std::move(qwen)}, {AIProviderID::appleSystemModel, std::move(system)}};
}

// The delivery and service are shared with the models, so a test can still script answers and read
// call counts after handing them over. They and the clock are declared before the models because
// members are built in declaration order and the constructor passes them on.
struct Fixture {
  ManualClock clock;
  std::shared_ptr<ScriptedModelDelivery> delivery = std::make_shared<ScriptedModelDelivery>();
  std::shared_ptr<ScriptedIntelligenceService> service = std::make_shared<ScriptedIntelligenceService>();
  SettingsNavigationModel navigation;
  std::unique_ptr<QwenModelDeliveryModel> deliveryModel;
  std::unique_ptr<ThreadIntelligenceModel> intelligence;
  std::unique_ptr<QwenModelSettingsView> view;

  // The page shown; its first refresh waits on the scripted delivery, so
  // a test sets the models' fields itself.
  explicit Fixture(bool configured = true)
      : deliveryModel(std::make_unique<QwenModelDeliveryModel>(delivery, configured)),
        intelligence(std::make_unique<ThreadIntelligenceModel>(service, clock)) {
    // Set before the page exists, so a provider check it starts stays pending until
    // releaseStatuses(). An early answer could otherwise replace the statuses a test has set
    // itself.
    service->holdStatuses = true;
    view = std::make_unique<QwenModelSettingsView>(*deliveryModel, *intelligence, &navigation);
    view->resize(720, 1900);
    view->show();
    // Runs the page's refresh up to its first question. After this the preflight has been asked
    // once and still waits, while the installation and the providers have not been asked for, as
    // triggers() verifies.
    drainEvents();
  }
  // The order matters: the view was built on references to both models, so it goes first, then the
  // models. Held answers are released only afterwards, when no page or model is left to act on
  // them, and the last drain runs what the release queued while the scripted objects are still
  // alive.
  ~Fixture() {
    view.reset();
    deliveryModel.reset();
    intelligence.reset();
    delivery->releaseAll();
    service->releaseStatuses();
    drainEvents();
  }
  // The page's first refresh finished: the preflight and installation
  // answered, the providers' check released.
  void settle(std::optional<QwenModelDeliveryResult> current, QList<AIProviderStatus> providers) {
    // Stored before anything is released, so the held check answers with this list.
    service->statuses = std::move(providers);
    // The refresh asks one thing after another, so each answer is followed by a drain that lets it
    // reach the next question. The installation is not asked for until the preflight has been
    // answered, so these steps cannot be swapped.
    delivery->answerPreflight(preflight());
    drainEvents();
    delivery->answerCurrent(current);
    drainEvents();
    service->releaseStatuses();
    drainEvents();
  }
  QStringList texts() const { return shownTexts(view.get()); }
  // Finds hidden and disabled buttons too, and the first match wins. It returns null when nothing
  // matches, and many tests use the result directly, so a renamed button ends in a crash there
  // rather than a failed comparison.
  QAbstractButton* button(const QString& nameOrText) const {
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>())
      if (b->objectName() == nameOrText || b->text() == nameOrText) return b;
    return nullptr;
  }
  // Tries a button first, then any widget with that object name, which is how the progress bars
  // are found. A widget that is hidden and one that does not exist both give false, so a negated
  // check passes for either.
  bool shown(const QString& name) const {
    QWidget* w = button(name);
    if (!w) w = view->findChild<QWidget*>(name);
    // Visibility is taken relative to the view: a hidden parent inside the page counts, but
    // whether the window itself is on screen does not.
    return w && w->isVisibleTo(view.get());
  }
  // The shown model buttons, each "name" or "name (disabled)".
  QStringList modelButtons() const {
    QStringList out;
    for (const QString& name : kModelButtons) {
      QAbstractButton* b = button(name);
      // Hidden buttons are left out and disabled ones are marked, so a single list comparison
      // covers presence, order and enabled state. A visible but disabled install button gives
      // "settings.model.install (disabled)".
      if (b && b->isVisibleTo(view.get())) out << (b->isEnabled() ? name : name + QStringLiteral(" (disabled)"));
    }
    return out;
  }
  QString badge() const {
    auto* b = view->findChild<PimoStatusBadge*>(QStringLiteral("settings.model.badge"));
    // A missing badge gives an empty text, so a comparison with an expected badge fails instead of
    // crashing.
    return b ? b->text() : QString();
  }
};

// The text after label in the shown texts (a labelled value's value).
QString valueAfter(const QStringList& texts, const QString& label) {
  const qsizetype at = texts.indexOf(label);
  return at >= 0 && at + 1 < texts.size() ? texts.at(at + 1) : QStringLiteral("<none>");
}

using Setup = std::function<void(Fixture&)>;

}  // namespace

// Lets the function type travel through the test table, which stores each cell as a QVariant. The
// macro specializes a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Setup)

class IntelligencePaneTest : public QObject {
  Q_OBJECT

  // Each state of the two models and what the page shows and offers.
  Q_SLOT void states_data() {
    // Qt Test runs states() once for each row added here, pairing the two by the _data suffix.
    // Entries in "present" must equal a whole shown text, "absent" entries are tried both as texts
    // and as widget names, and "buttons" is the exact list from modelButtons().
    QTest::addColumn<bool>("configured");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("buttons");  // the model card's shown buttons
    QTest::addColumn<bool>("canRunTest");

    // The empty setup leaves the page as the fixture built it, with its preflight unanswered. That
    // is why it is still checking the computer and the install button is visible but disabled.
    QTest::newRow("providers never asked")
        << true << Setup([](Fixture&) {})
        << QStringList{"Checking availability…", "Checking this computer…", "Not installed"}
        << QStringList{"Active Model", "Model download required",
                       "Install a verified local model when a download source is available."}
        << QStringList{"settings.model.install (disabled)"} << false;
    // The preflight is what enables the install button here, compared with the row above. The
    // reason given for the system model must appear word for word.
    QTest::newRow("no provider available")
        << true << Setup([](Fixture& f) {
             f.intelligence->setProviderStatuses(statuses(AIProviderAvailability::notInstalled(),
                                                          AIProviderAvailability::unavailable(u"Turned off."_s)));
             f.deliveryModel->setPreflight(preflight());
           })
        << QStringList{"Setup needed", "Qwen", "Model download required", "System Language Model", "Turned off.",
                       "Install a verified local model when a download source is available.",
                       "This computer can run the local model", "Qwen3 4B Instruct", "models.pimo.test",
                       "Install a verified local model to enable private summaries and writing assistance."}
        << QStringList{"Active Model", "Open System Settings"} << QStringList{"settings.model.install"} << false;
    // Provider statuses and delivery state are separate inputs: the self-test can run because a
    // provider is available, while the install button stays disabled because no preflight was set.
    QTest::newRow("both available: the first in list order")
        << true << Setup([](Fixture& f) {
             f.intelligence->setProviderStatuses(QList<AIProviderStatus>{
                 {AIProviderID::appleSystemModel, AIProviderAvailability::available()},
                 {AIProviderID::qwenLocal, AIProviderAvailability::available()}});
           })
        << QStringList{"Ready on this computer", "Active Model", "Available"}
        << QStringList{"Install a verified local model when a download source is available."}
        << QStringList{"settings.model.install (disabled)"} << true;
    // A preflight alone is not enough to enable the install button: one blocker keeps it disabled,
    // and the blocker's text is shown in place of the all-clear.
    QTest::newRow("a hardware blocker")
        << true << Setup([](Fixture& f) { f.deliveryModel->setPreflight(preflight({u"Needs 8 GB of memory."_s})); })
        << QStringList{"This computer needs attention", "Needs 8 GB of memory."}
        << QStringList{"This computer can run the local model"} << QStringList{"settings.model.install (disabled)"}
        << false;
    // The markup in the error must come out literally, tags included. The error also ends the
    // "Checking this computer…" text, which would otherwise stay up with no answer to come.
    QTest::newRow("a failed preflight without an earlier one")
        << true << Setup([](Fixture& f) { f.deliveryModel->setPreflightError(u"<b>No release</b>"_s); })
        << QStringList{"Model status", "<b>No release</b>"} << QStringList{"Checking this computer…"}
        << QStringList{"settings.model.install (disabled)"} << false;
    // Nothing to download: the page says so once, offering no download, no
    // setup and nothing to check before a download.
    QTest::newRow("no usable configuration")
        << false << Setup([](Fixture& f) {
             // The same statuses and preflight as in "no provider available", so only the
             // configured flag differs. It has to win over a good preflight and hide the whole
             // download side.
             f.intelligence->setProviderStatuses(statuses(AIProviderAvailability::notInstalled(),
                                                          AIProviderAvailability::unavailable(u"Turned off."_s)));
             f.deliveryModel->setPreflight(preflight());
           })
        << QStringList{"Automatic provider selection", "Local model downloads are unavailable in this version of Pimo.",
                       "Not available in this version of Pimo"}
        << QStringList{"Install a verified local model to enable private summaries and writing assistance.",
                       "Before You Download", "This computer can run the local model", "Model download required",
                       "Setup needed", "Install a verified local model when a download source is available."}
        << QStringList{} << false;
    QTest::newRow("installed with a rollback")
        << true << Setup([](Fixture& f) {
             f.deliveryModel->setPreflight(preflight());
             // The version and the rollback flag are set on both the installation and the state.
             // The flag adds "rollback available" to the version and brings up the restore button.
             // The self-test stays off because no provider statuses were set.
             f.deliveryModel->setInstalled(deliveryResult(u"1.0"_s, true));
             f.deliveryModel->setState(QwenModelDeliveryState::installed(u"1.0"_s, true));
           })
        << QStringList{"Installed", "Model version", "1.0 · rollback available"} << QStringList{"Download failed"}
        << QStringList{"Restore Previous Model", "settings.model.remove", "settings.model.install"} << false;
    QTest::newRow("a failed reinstall")
        << true << Setup([](Fixture& f) {
             f.deliveryModel->setPreflight(preflight());
             f.deliveryModel->setInstalled(deliveryResult(u"1.0"_s));
             // The error stands beside a state that is still installed, unlike the "failed" row,
             // where the message is part of the state itself. The page must therefore report the
             // failure and keep offering the installed model.
             f.deliveryModel->setInstallError(u"The model server answered 503."_s);
             f.deliveryModel->setState(QwenModelDeliveryState::installed(u"1.0"_s, false));
           })
        << QStringList{"1.0", "Download failed", "The model server answered 503.",
                       "Your installed model is unchanged and remains available. Check your connection and try again."}
        << QStringList{"1.0 · rollback available"} << QStringList{"settings.model.remove", "settings.model.install"}
        << false;
    QTest::newRow("failed")
        << true << Setup([](Fixture& f) {
             f.deliveryModel->setPreflight(preflight());
             // The install button stays enabled after a failure, so the user can try again.
             f.deliveryModel->setState(QwenModelDeliveryState::failed(u"The pack is broken."_s));
           })
        << QStringList{"Needs attention", "Model status", "The pack is broken."} << QStringList{}
        << QStringList{"settings.model.install"} << false;
    QTest::newRow("checking")
        << true << Setup([](Fixture& f) {
             f.deliveryModel->setPreflight(preflight());
             // The preflight is present and has no blockers, so it is the checking state that
             // disables the install button.
             f.deliveryModel->setState(QwenModelDeliveryState::checking());
           })
        << QStringList{"Checking", "Checking signature and available disk space…"} << QStringList{}
        << QStringList{"settings.model.install (disabled)"} << false;
    QTest::newRow("verifying")
        << true << Setup([](Fixture& f) {
             // All 3 files and all 900 bytes are in and the last flag is set, so the verifying
             // text takes the place of "900 bytes of 900 bytes". The state is set by hand with no
             // install started, and no cancel button is expected; reinstallDownload() starts a
             // real one and sees it.
             f.deliveryModel->setDownloadProgress(QwenModelDeliveryProgress{3, 3, std::nullopt, 900, 900, true});
             f.deliveryModel->setState(QwenModelDeliveryState::downloading(3, 3, std::nullopt));
           })
        << QStringList{"Downloading", "Verifying model files…",
                       "You can keep using mail while the model downloads. Closing Settings does not cancel the "
                       "download."}
        << QStringList{"900 bytes of 900 bytes"} << QStringList{"settings.model.install (disabled)"} << false;
    QTest::newRow("bytes")
        << true << Setup([](Fixture& f) {
             // Sizes are shown in decimal units with two places: 1'250'000'000 of 2'500'000'000
             // bytes reads "1.25 GB of 2.50 GB".
             f.deliveryModel->setDownloadProgress(
                 QwenModelDeliveryProgress{1, 3, u"model.gguf"_s, 1'250'000'000, 2'500'000'000, false});
             f.deliveryModel->setState(QwenModelDeliveryState::downloading(1, 3, u"model.gguf"_s));
           })
        << QStringList{"1.25 GB of 2.50 GB"} << QStringList{"Verifying model files…"}
        << QStringList{"settings.model.install (disabled)"} << false;
    QTest::newRow("restoring")
        << true << Setup([](Fixture& f) { f.deliveryModel->setState(QwenModelDeliveryState::restoring()); })
        << QStringList{"Restoring", "Restoring previous model…"} << QStringList{}
        << QStringList{"settings.model.install (disabled)"} << false;
    QTest::newRow("removing")
        << true << Setup([](Fixture& f) { f.deliveryModel->setState(QwenModelDeliveryState::removing()); })
        << QStringList{"Removing", "Removing local model…"} << QStringList{}
        << QStringList{"settings.model.install (disabled)"} << false;
  }
  Q_SLOT void states() {
    QFETCH(bool, configured);
    QFETCH(Setup, setup);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, buttons);
    QFETCH(bool, canRunTest);
    Fixture f(configured);
    // The setup changes the models after the page is already shown, so each row also tests that
    // the page follows its models. The drain after it lets the page update before its texts are
    // read.
    setup(f);
    drainEvents();
    // The badge is added to the list so that rows can name its text like any other. Matching is by
    // whole string, so "1.0" is not satisfied by "1.0 · rollback available", which the failed
    // reinstall row depends on.
    const QStringList texts = f.texts() << f.badge();
    for (const QString& text : present)
      if (!texts.contains(text)) QFAIL(qPrintable(u"missing \""_s + text + u"\" in "_s + texts.join(u" | "_s)));
    for (const QString& text : absent)
      if (texts.contains(text) || f.shown(text)) QFAIL(qPrintable(u"shown: "_s + text));
    QCOMPARE(f.modelButtons(), buttons);
    // An unconfigured page must show neither button, and a configured one at least one of them.
    QCOMPARE(f.shown(u"settings.model.remove"_s) || f.shown(u"settings.model.install"_s), configured);
    QCOMPARE(f.button(u"settings.intelligence.test"_s)->isEnabled(), canRunTest);
    // Every button the page shows is reached with Tab.
    for (QAbstractButton* b : f.view->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(f.view.get())) QVERIFY2(b->focusPolicy() & Qt::TabFocus, qPrintable(b->text()));
    // The availability card and the check button stay in every row, even where downloads are not
    // offered.
    for (const QString& name : {u"settings.intelligence.availability"_s, u"settings.intelligence.check"_s})
      QVERIFY2(f.shown(name), qPrintable(name));
  }

  // Both providers are available throughout and only their order changes, so the name shown can
  // only come from the list order. The second change also has to reach a page that is already
  // open.
  Q_SLOT void activeModelIsTheFirstAvailable() {
    Fixture f;
    f.intelligence->setProviderStatuses(QList<AIProviderStatus>{
        {AIProviderID::appleSystemModel, AIProviderAvailability::available()},
        {AIProviderID::qwenLocal, AIProviderAvailability::available()}});
    drainEvents();
    QCOMPARE(valueAfter(f.texts(), u"Active Model"_s), u"System Language Model"_s);
    f.intelligence->setProviderStatuses(statuses(AIProviderAvailability::available(),
                                                 AIProviderAvailability::available()));
    drainEvents();
    QCOMPARE(valueAfter(f.texts(), u"Active Model"_s), u"Qwen"_s);
  }

  // Texts from outside (errors, a model's answer) are plain text.
  Q_SLOT void outsideTextsArePlain() {
    Fixture f;
    f.deliveryModel->setState(QwenModelDeliveryState::failed(u"<a href=\"https://x.test\">Fix</a>"_s));
    f.intelligence->setSelfTestState(ThreadIntelligenceSelfTest::passed(
        MailIntelligenceResult{AIProviderID::qwenLocal, u"<b>1200</b> by Friday"_s, std::nullopt}, 2.5));
    drainEvents();
    int found = 0;
    for (QLabel* label : f.view->findChildren<QLabel*>()) {
      // Only the two texts set above contain this character, one from the delivery and one from
      // the self-test answer. It picks out the labels that could be taken for rich text.
      if (label->text().contains(u'<')) {
        ++found;
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
      }
    }
    // Without this count the loop would also pass if neither label were shown.
    QCOMPARE(found, 2);
    QVERIFY(f.texts().contains(u"Local intelligence test passed"_s));
    QVERIFY(f.texts().contains(u"Qwen · 2.5 s"_s));
  }

  // A download over an installed model that can be rolled back: every
  // button shows, only "Cancel Download" can be pressed, and it cancels.
  Q_SLOT void reinstallDownload() {
    Fixture f;
    // An installed model with a rollback gives the widest set of buttons, all enabled, as the
    // baseline for what the download then disables.
    f.settle(deliveryResult(u"1.0"_s, true),
             statuses(AIProviderAvailability::available(), AIProviderAvailability::unavailable(u"Off."_s)));
    QCOMPARE(f.modelButtons(), (QStringList{"Restore Previous Model", "settings.model.remove", "settings.model.install"}));
    QCOMPARE(f.button(u"settings.model.install"_s)->text(), u"Reinstall Model"_s);
    // 0x2026 is the ellipsis character, the usual sign that a button asks something more before it
    // acts.
    QVERIFY(f.button(u"settings.model.remove"_s)->text().endsWith(QChar(0x2026)));
    QTest::mouseClick(f.button(u"settings.model.install"_s), Qt::LeftButton);
    drainEvents();
    QCOMPARE(f.delivery->installCalls, 1);
    (void)f.delivery->report(QwenModelDeliveryProgress{0, 3, u"model.gguf"_s, 0, 0, false});
    drainEvents();
    QCOMPARE(f.badge(), u"Downloading"_s);
    QCOMPARE(f.modelButtons(),
             (QStringList{"Restore Previous Model (disabled)", "settings.model.remove (disabled)", "settings.model.cancel",
                          "settings.model.install (disabled)"}));
    // No byte total yet: the bar follows the files.
    QVERIFY(f.shown(u"settings.model.fileProgress"_s));
    QVERIFY(!f.shown(u"settings.model.progress"_s));
    QVERIFY(!f.button(u"settings.intelligence.test"_s)->isEnabled());

    // The answers for the refresh that follows the cancel are queued before the click, so a single
    // drain brings the page back to "Installed".
    f.delivery->preflights.push_back(preflight());
    f.delivery->currentInstallations.push_back(deliveryResult(u"1.0"_s, true));
    QTest::mouseClick(f.button(u"settings.model.cancel"_s), Qt::LeftButton);
    drainEvents();
    QCOMPARE(f.badge(), u"Installed"_s);
    QVERIFY(f.texts().contains(u"1.0 · rollback available"_s));
    QVERIFY(f.texts().contains(u"Download cancelled. Your installed model is unchanged. You can try again."_s));
    QVERIFY(!f.shown(u"settings.model.cancel"_s));
  }

  // A state with no file total shows a bar over a total of 1.
  Q_SLOT void fileBarWithoutATotal() {
    Fixture f;
    // One finished file of an unknown total is drawn as 1 of 1, a full bar. Passing the 0 on would
    // turn a QProgressBar into a busy indicator.
    f.deliveryModel->setState(QwenModelDeliveryState::downloading(1, 0, std::nullopt));
    drainEvents();
    auto* shown = f.view->findChild<QProgressBar*>(u"settings.model.fileProgress"_s);
    QVERIFY(shown);
    QCOMPARE(shown->value(), shown->maximum());
  }

  Q_SLOT void removeConfirmation() {
    Fixture f;
    f.settle(deliveryResult(u"1.0"_s), statuses(AIProviderAvailability::available(),
                                                 AIProviderAvailability::unavailable(u"Off."_s)));
    QTest::mouseClick(f.button(u"settings.model.remove"_s), Qt::LeftButton);
    // The click returns with the box still open, so the page must not run it as a blocking dialog;
    // otherwise the test would stop here.
    QMessageBox* box = f.view->removalConfirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Remove Downloaded Model?"_s);
    QCOMPARE(box->informativeText(),
             u"This removes the local model and its previous version to free space. You can download it again. "
             u"Mail and drafts are kept."_s);
    QVERIFY(box->windowModality() == Qt::WindowModal);
    QAbstractButton* cancel = nullptr;
    QAbstractButton* remove = nullptr;
    // Anything not labelled "Cancel" lands in remove, so the checks below also verify that
    // button's text and its destructive role.
    for (QAbstractButton* b : box->buttons()) (b->text() == u"Cancel" ? cancel : remove) = b;
    QVERIFY(cancel && remove);
    QCOMPARE(remove->text(), u"Remove Model"_s);
    QCOMPARE(box->buttonRole(remove), QMessageBox::DestructiveRole);
    cancel->click();
    drainEvents();
    // Cancelling must close the box, call nothing on the delivery and leave the installed state as
    // it was.
    QVERIFY(!f.view->removalConfirmation());
    QCOMPARE(f.delivery->removeCalls, 0);
    QCOMPARE(f.badge(), u"Installed"_s);

    QTest::mouseClick(f.button(u"settings.model.remove"_s), Qt::LeftButton);
    // Queued before the confirmation is pressed, so the removal and the preflight after it both
    // find their answers during the one drain.
    f.delivery->removals.push_back(ScriptedModelDelivery::Removed{});
    f.delivery->preflights.push_back(preflight());
    for (QAbstractButton* b : f.view->removalConfirmation()->buttons())
      if (b->text() == u"Remove Model") b->click();
    drainEvents();
    QCOMPARE(f.delivery->removeCalls, 1);
    QCOMPARE(f.badge(), u"Not installed"_s);
  }

  // A summary generating elsewhere blocks the model's buttons and the
  // sample test; the self-test card's "Cancel" stops it.
  Q_SLOT void generatingElsewhere() {
    Fixture f;
    f.settle(deliveryResult(u"1.0"_s, true),
             statuses(AIProviderAvailability::available(), AIProviderAvailability::unavailable(u"Off."_s)));
    QVERIFY(f.button(u"settings.intelligence.test"_s)->isEnabled());
    QVERIFY(!f.shown(u"settings.intelligence.cancelTest"_s));
    // Set directly on the model, as if some other part of the application had started it. The page
    // shares that model, so its own buttons have to react.
    f.intelligence->setState(ThreadIntelligenceState::generating(u"t1"_s, u"abc"_s));
    drainEvents();
    QCOMPARE(f.modelButtons(), (QStringList{"Restore Previous Model (disabled)", "settings.model.remove (disabled)",
                                            "settings.model.install (disabled)"}));
    QVERIFY(!f.button(u"settings.intelligence.test"_s)->isEnabled());
    QVERIFY(f.shown(u"settings.intelligence.cancelTest"_s));
    QTest::mouseClick(f.button(u"settings.intelligence.cancelTest"_s), Qt::LeftButton);
    drainEvents();
    // The cancel acts on the shared model, not just on the page's display, and the self-test is
    // offered again once it is idle.
    QCOMPARE(f.intelligence->state().which, ThreadIntelligenceState::Case::idle);
    QVERIFY(f.button(u"settings.intelligence.test"_s)->isEnabled());
  }

  // Showing refreshes the delivery, then the providers; a change of the
  // delivery state and the application's return re-check the providers.
  Q_SLOT void triggers() {
    Fixture f;
    // Before any answer only the preflight has been asked for; the installation and provider
    // questions wait their turn.
    QCOMPARE(f.delivery->preflightCalls, 1);
    QCOMPARE(f.delivery->currentCalls, 0);
    QCOMPARE(f.service->statusChecks, 0);
    f.settle(std::nullopt, statuses(AIProviderAvailability::notInstalled(), AIProviderAvailability::unavailable(u"Off."_s)));
    QCOMPARE(f.delivery->currentCalls, 1);
    QCOMPARE(f.service->statusChecks, 1);
    // From here on the provider checks answer by themselves, so each trigger needs only a drain.
    f.service->holdStatuses = false;

    // The signal is emitted by hand, which avoids depending on real window focus. Going inactive
    // must not cause a check; only the return to active raises the count from 1 to 2.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    drainEvents();
    QCOMPARE(f.service->statusChecks, 1);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    drainEvents();
    QCOMPARE(f.service->statusChecks, 2);

    f.deliveryModel->setState(QwenModelDeliveryState::checking());
    drainEvents();
    QCOMPARE(f.service->statusChecks, 3);

    // "Check Again": the preflight, then the providers.
    f.deliveryModel->setState(QwenModelDeliveryState::notInstalled());
    drainEvents();
    // The state change just above causes a check of its own, so the count is read after it has
    // settled and the button is measured against that.
    const int checks = f.service->statusChecks;
    f.delivery->preflights.push_back(preflight());
    QTest::mouseClick(f.button(u"settings.intelligence.check"_s), Qt::LeftButton);
    drainEvents();
    QCOMPARE(f.delivery->preflightCalls, 2);
    QCOMPARE(f.service->statusChecks, checks + 1);
  }

  // The page going away ends its appearance task, not the models' work.
  Q_SLOT void closingEndsOnlyTheAppearance() {
    Fixture f;
    f.settle(std::nullopt, statuses(AIProviderAvailability::notInstalled(), AIProviderAvailability::unavailable(u"Off."_s)));
    QTest::mouseClick(f.button(u"settings.model.install"_s), Qt::LeftButton);
    drainEvents();
    (void)f.delivery->report(QwenModelDeliveryProgress{1, 3, u"a"_s, 100, 1000, false});
    drainEvents();
    f.view.reset();
    drainEvents();
    // The install task belongs to the delivery model, so it must outlive the page and not be
    // cancelled with it.
    QVERIFY(f.deliveryModel->installTask());
    QVERIFY(!f.deliveryModel->installTask().isCancelled());
    // Reopened: the progress shows again, with "Cancel Download".
    f.view = std::make_unique<QwenModelSettingsView>(*f.deliveryModel, *f.intelligence, &f.navigation);
    f.view->resize(720, 1900);
    f.view->show();
    drainEvents();
    // 1000 bytes reads "1.00 kB" in decimal units. Either the text or the byte bar is accepted as
    // proof that the progress is back.
    QVERIFY(f.texts().contains(u"100 bytes of 1.00 kB"_s) || f.shown(u"settings.model.progress"_s));
    QVERIFY(f.shown(u"settings.model.cancel"_s));
    // A picture of the page is saved only when this variable names a folder; an ordinary run
    // writes nothing.
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
    if (!artifacts.isEmpty())
      pimo::test::drawWidget(*f.view, Qt::white).save(QDir(artifacts).filePath(u"intelligence-pane-download.png"_s));
  }
};

// The .moc include that follows is needed because a class with Q_OBJECT is declared in this source
// file rather than in a header; without it the class's meta-object code would be missing at link
// time.
PIMO_APP_TEST(IntelligencePaneTest)
#include "intelligence_pane_test.moc"
