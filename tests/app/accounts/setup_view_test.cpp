// The add-account form over a model with a scripted transport and a
// scripted discovery, offscreen: what it shows for each state of the model,
// and what its controls hand to the model.
#include <QtTest/QtTest>

#include <QtCore/QDir>
#include <QtCore/QVariantAnimation>

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "PimoMac/accounts/AccountSetupModel.h"
#include "PimoMac/accounts/AccountSetupView.h"
#include "PimoMac/app/MacRootView.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/OnboardingButton.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/accessible_labels.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using pimo::test::waitUntil;
using pimo::test::mailbox::settle;
using json = nlohmann::json;

namespace {

// Answers without waiting for the test, unlike a scripted lookup, because here it matters what the
// form shows for a result and not when that result arrives.
class FixedDiscovery : public MailProviderDiscovering {
 public:
  Task<std::optional<DiscoveredMailProvider>> discoverProvider(QString email) const override {
    if (email.endsWith("@corp.test"))
      co_return DiscoveredMailProvider{SupportedMailProvider::tencentEnterprise, tencentEnterpriseServerSettings()};
    co_return std::nullopt;
  }
};

// The view keeps a pointer to the model, and its callback writes to `dismissed`. Both are declared
// before it, so they are destroyed after it.
struct Rig {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // No authenticator is given, so a test over this rig may show the Gmail form but has no browser
  // to sign in with.
  AccountSetupModel model{{.repository = CoreAccountRepository(pimo::client::CoreAPIClient(transport)),
                           .discovery = std::make_shared<FixedDiscovery>()}};
  int dismissed = 0;
  std::unique_ptr<AccountSetupView> view;
  Rig() {
    view = std::make_unique<AccountSetupView>(&model, [this] { ++dismissed; });
    // Larger than the smallest size of either form, 500 by 400 for the plain one and 520 by 620
    // with the server fields, so switching to manual setup does not force the window to grow.
    view->resize(520, 640);
    view->show();
    settle();
  }
  template <class W = QWidget>
  W* named(const char* name) const {
    // Gives the first match, or null if there is none. Several fields can share a name, as the
    // credential fields do, so a test that needs the one on screen has to look through them all.
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  bool shows(const char* name) const {
    QWidget* w = named(name);
    // Asks whether the control would be visible once the view is, so the state of the window
    // itself plays no part. A control that does not exist counts as not shown.
    return w && w->isVisibleTo(view.get());
  }
  // Every text a person reads: visible labels, buttons and field placeholders.
  QStringList texts() const {
    QStringList out;
    for (const QLabel* l : view->findChildren<QLabel*>())
      if (l->isVisibleTo(view.get()) && !l->text().isEmpty()) out << l->text();
    for (const QAbstractButton* b : view->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(view.get()) && !b->text().isEmpty()) out << b->text();
    for (const QLineEdit* e : view->findChildren<QLineEdit*>())
      if (e->isVisibleTo(view.get()) && !e->placeholderText().isEmpty()) out << e->placeholderText();
    return out;
  }
  // Replaces the old content, since the first key overwrites the selection. The text goes in key
  // by key, so the model sees each unfinished value on the way. The field must exist.
  void type(const char* field, const QString& text) {
    auto* edit = named<QLineEdit>(field);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    settle();
  }
  PimoOnboardingPrimaryButton* connectButton() const { return named<PimoOnboardingPrimaryButton>("accountSetup.connect"); }
  // How opaque a control is drawn now: its own and its sections' fades.
  qreal opacityOf(const char* name) const {
    // Multiplies the fades from the control up to the view, without the view's own: 0.5 on a
    // control inside a section at 0.5 gives 0.25. Widgets without an opacity effect count as 1,
    // and so does a name that is not found.
    qreal opacity = 1;
    for (QWidget* w = named(name); w && w != view.get(); w = w->parentWidget())
      if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) opacity *= effect->opacity();
    return opacity;
  }
  // Runs the event loop until the form has applied the model's change; a
  // switch's animation is caught at its first frame and held there.
  QVariantAnimation* applyAndHold(const char* shown) {
    // Turns the loop in single steps and stops as soon as the control shows, because running on
    // could carry the animation past its start. After 200 turns it gives up, and the caller's
    // checks report what is missing.
    for (int i = 0; i < 200 && !shows(shown); ++i) QCoreApplication::processEvents();
    // Null when the change was not animated, which is what the tests expect under reduced motion.
    QVariantAnimation* transition = view->providerTransition();
    if (transition) transition->pause();
    return transition;
  }
};

}  // namespace

class SetupViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void anEmptyForm() {
    Rig rig;
    QVERIFY(rig.texts().contains("Connect Email"));
    QVERIFY(rig.texts().contains("Email Address"));
    QCOMPARE(rig.named<QLineEdit>("accountSetup.email")->accessibleName(), QString("Email Address"));
    QCOMPARE(rig.connectButton()->text(), QString("Continue"));
    QVERIFY(!rig.connectButton()->isEnabled());
    // Looking disabled is a state apart from being disabled: a working button cannot be used
    // either, yet it keeps its full look.
    QVERIFY(rig.connectButton()->hasDisabledLook());
    // shows() is also false for a control that has not been made, so the form is free to create
    // these sections only when they are needed.
    for (const char* hidden : {"accountSetup.discoveringProvider", "accountSetup.detectedProvider",
                               "accountSetup.customProvider", "accountSetup.notRecognized", "accountSetup.credential",
                               "accountSetup.serverForm", "accountSetup.cancel"})
      QVERIFY2(!rig.shows(hidden), hidden);
    QCOMPARE(rig.view->minimumSize(), QSize(500, 400));
    // Return with an incomplete form does nothing.
    QTest::keyClick(rig.named<QLineEdit>("accountSetup.email"), Qt::Key_Return);
    settle();
    // No request went out, so the Return key obeys the same condition as the disabled button.
    QVERIFY(rig.transport->sent().empty());
  }

  Q_SLOT void aWellKnownProvider() {
    Rig rig;
    rig.type("accountSetup.email", "ann@qq.com");
    QCOMPARE(rig.model.identity(), QString("ann@qq.com"));
    QVERIFY(rig.shows("accountSetup.detectedProvider"));
    auto* badge = rig.named("accountSetup.detectedProvider");
    QCOMPARE(badge->accessibleName(), QString("QQ Mail"));
    QCOMPARE(badge->accessibleDescription(), QString("Detected automatically"));
    QCOMPARE(badge->toolTip(), QString("QQ Mail detected automatically"));
    // This pointer is used again for the other providers below, so the form has to keep the same
    // field when the provider changes.
    auto* secret = rig.named<QLineEdit>("accountSetup.credential");
    QVERIFY(rig.shows("accountSetup.credential"));
    QCOMPARE(secret->placeholderText(), QString("Authorization code"));
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    QCOMPARE(secret->contextMenuPolicy(), Qt::NoContextMenu);
    QVERIFY(rig.texts().contains("Use the password or authorization code required by your mail provider."));
    QVERIFY(rig.texts().contains("Keyring protected"));
    QCOMPARE(rig.connectButton()->text(), QString("Connect Account"));
    // The label already names the next step, but the credential is still empty.
    QVERIFY(!rig.connectButton()->isEnabled());

    // The popover names the provider; the button toggles it.
    QVERIFY(!rig.view->isConnectionInfoPresented());
    rig.named<QPushButton>("accountSetup.connectionInfo")->click();
    QVERIFY(rig.view->isConnectionInfoPresented());
    AccountConnectionPopover* popover = rig.view->connectionPopover();
    QStringList popoverTexts;
    // The list is compared as a whole, so the order of the labels in the popover counts as well as
    // their words.
    for (const QLabel* l : popover->findChildren<QLabel*>()) popoverTexts << l->text();
    QCOMPARE(popoverTexts, QStringList({"Account Connection", "QQ Mail", "Account Verification",
                                        "Checked before saving",
                                        "Pimo checks mailbox access before adding the account."}));
    QCOMPARE(popover->width(), 380);
    rig.view->toggleConnectionInfo();
    settle();
    QVERIFY(!rig.view->isConnectionInfoPresented());

    // Other providers' labels; Gmail asks for none.
    struct Case {
      // A null label means the provider asks for no credential, so the field must be hidden and
      // there is no help text to look for.
      const char* address;
      const char* label;
      const char* help;
      const char* button;
    };
    const Case cases[] = {
        {"ann@icloud.com", "App-specific password", "Generate an app-specific password in Apple Account security settings.",
         "Connect Account"},
        {"ann@aliyun.com", "Third-party client password",
         "Use the third-party client password generated in Aliyun Mail security settings.", "Connect Account"},
        {"ann@gmail.com", nullptr, nullptr, "Continue with Google"},
    };
    for (const Case& c : cases) {
      rig.type("accountSetup.email", c.address);
      QCOMPARE(rig.shows("accountSetup.credential"), c.label != nullptr);
      if (c.label) {
        QCOMPARE(secret->placeholderText(), QString(c.label));
        QVERIFY(rig.texts().contains(c.help));
      }
      QCOMPARE(rig.connectButton()->text(), QString(c.button));
    }
    // Holds for the last address of the list, Gmail, which needs no credential. Gmail therefore
    // has to stay the last case.
    QVERIFY(rig.connectButton()->isEnabled());
  }

  Q_SLOT void enterpriseAndUnknownDomains() {
    Rig rig;
    rig.type("accountSetup.email", "ann@corp.test");
    // The lookup's result reaches the form through the event loop, so the badge is waited for and
    // not expected at once.
    QVERIFY(waitUntil([&] { return rig.shows("accountSetup.detectedProvider"); }));
    QCOMPARE(rig.named("accountSetup.detectedProvider")->accessibleName(), QString("Tencent Enterprise Mail"));
    QCOMPARE(rig.named<QLineEdit>("accountSetup.credential")->placeholderText(), QString("Password or authorization code"));
    QVERIFY(rig.texts().contains("Use your Tencent Enterprise Mail password or client-specific password."));

    rig.type("accountSetup.email", "ann@pimo.test");
    QVERIFY(waitUntil([&] { return rig.shows("accountSetup.notRecognized"); }));
    QVERIFY(rig.texts().contains("Provider not recognized"));
    // The badge of the earlier domain has to go when the new one is not recognized.
    QVERIFY(!rig.shows("accountSetup.detectedProvider"));

    // Manual setup: the server form with its defaults; STARTTLS moves the port.
    rig.named<QPushButton>("accountSetup.configureManually")->click();
    settle();
    QVERIFY(rig.shows("accountSetup.serverForm"));
    QVERIFY(rig.shows("accountSetup.customProvider"));
    QVERIFY(!rig.shows("accountSetup.notRecognized"));
    for (const char* text : {"Server Settings", "Incoming Mail", "Outgoing Mail", "Password or authorization code",
                             "Use the password or authorization code required by your mail provider."})
      QVERIFY2(rig.texts().contains(text), text);
    QCOMPARE(rig.named<QPushButton>("accountSetup.useAutomatic")->accessibleName(), QString("Back"));
    // The server form raises the smallest window size from 500 by 400 to 520 by 620.
    QCOMPARE(rig.view->minimumSize(), QSize(520, 620));
    auto* imapPort = rig.named<QLineEdit>("accountSetup.customIMAPPort");
    auto* smtpPort = rig.named<QLineEdit>("accountSetup.customSMTPPort");
    QCOMPARE(imapPort->text(), QString("993"));
    QCOMPARE(smtpPort->text(), QString("465"));
    auto* imapSecurity = rig.named<QComboBox>("accountSetup.customIMAPSecurity");
    QCOMPARE(imapSecurity->currentText(), QString("SSL/TLS"));
    // The second entry is STARTTLS. Choosing it changes the model, and the port the model moves
    // from 993 to 143 has to come back into the field.
    imapSecurity->setCurrentIndex(1);
    settle();
    QCOMPARE(rig.model.imapSecurity(), MailServerSecurity::starttls);
    QCOMPARE(imapPort->text(), QString("143"));

    // Filling the form enables the button; Return submits.
    rig.type("accountSetup.customIMAPHost", "imap.pimo.test");
    rig.type("accountSetup.customSMTPHost", "smtp.pimo.test");
    // Address and both hosts are filled in, so it is the missing credential that still holds the
    // button back.
    QVERIFY(!rig.connectButton()->isEnabled());
    // More than one field goes by this name once the server form exists. The first found may be
    // the hidden one, and keys sent there would not test what the user sees.
    const QList<QLineEdit*> secrets = rig.view->findChildren<QLineEdit*>("accountSetup.credential");
    QLineEdit* visible = nullptr;
    for (QLineEdit* e : secrets)
      if (e->isVisibleTo(rig.view.get())) visible = e;
    QVERIFY(visible);
    visible->setFocus();
    QTest::keyClicks(visible, "pw");
    settle();
    QCOMPARE(rig.model.credential(), QString("pw"));
    QVERIFY(rig.connectButton()->isEnabled());
    // The gate holds the reply back until open(), so the form can be looked at while the account
    // is being verified.
    auto answer = rig.transport->makeGate();
    rig.transport->queueReply("account.add",
                              ScriptedTransport::errorReply({{"domainCode", "AUTH_PROVIDER_DENIED"},
                                                             {"providerCode", "IMAP_AUTH_DENIED"},
                                                             {"debugMessage", "<b>IMAP</b> server rejected login."}}),
                              answer);
    QTest::keyClick(visible, Qt::Key_Return);
    QCOMPARE(rig.model.phase(), AccountSetupPhase::verifying());
    settle();
    QCOMPARE(rig.connectButton()->text(), QString("Verifying account…"));
    QVERIFY(rig.connectButton()->isWorking());
    // The button shows progress here and must not look switched off, while the server fields
    // really are disabled so that they cannot change during the check.
    QVERIFY(!rig.connectButton()->hasDisabledLook());
    QVERIFY(!rig.named("accountSetup.serverForm")->isEnabled());
    answer->open();
    QVERIFY(waitUntil([&] { return rig.shows("accountSetup.failure"); }));
    QCOMPARE(rig.connectButton()->text(), QString("Try Again"));
    QVERIFY(rig.connectButton()->isEnabled());
    // What to check, as plain text; no "Manual Setup" after a manual choice.
    auto* message = rig.named("accountSetup.failure")->findChild<QLabel*>("message");
    QVERIFY2(message->text().startsWith("The mail server didn’t accept this email address and password."),
             qPrintable(message->text()));
    // Neither the server's line nor the code may reach the user. The reply holds markup as well,
    // and the plain text format keeps a label from interpreting any.
    QVERIFY(!message->text().contains("IMAP server") && !message->text().contains("AUTH_"));
    QCOMPARE(message->textFormat(), Qt::PlainText);
    // The button must not exist at all here, hidden or not: the user is already in manual setup.
    QVERIFY(!rig.named("accountSetup.manualSetup"));
    QCOMPARE(rig.dismissed, 0);
    // Editing a field answers the failure: the notice goes.
    QTest::keyClicks(visible, "x");
    // The edit reaches the model, which goes from failed back to idle; the notice and the "Try
    // Again" label follow from that phase.
    settle();
    QVERIFY(!rig.shows("accountSetup.failure"));
    QCOMPARE(rig.connectButton()->text(), QString("Connect Account"));
    QCOMPARE(rig.model.phase(), AccountSetupPhase::idle());

    // Back to automatic setup leaves custom mode.
    rig.named<QPushButton>("accountSetup.useAutomatic")->click();
    settle();
    QVERIFY(!rig.shows("accountSetup.serverForm"));
  }

  // The server form's security pickers read as their server's pickers: each
  // is labelled by its card's protocol, the two differently, and the form
  // looks as before.
  Q_SLOT void theServerPickersAreLabelled() {
    Rig rig;
    // click() also works on a button that is not on screen, so the server form is opened here
    // without an address being typed first.
    rig.named<QPushButton>("accountSetup.configureManually")->click();
    settle();
    QVERIFY(rig.shows("accountSetup.serverForm"));
    // The label lists are compared whole, so a second label on a picker would fail the test just
    // as a missing one would.
    const struct {
      const char* picker;
      QStringList labels;
    } pickers[] = {{"accountSetup.customIMAPSecurity", {"IMAP"}}, {"accountSetup.customSMTPSecurity", {"SMTP"}}};
    for (const auto& [name, labels] : pickers) {
      auto* picker = rig.named<QComboBox>(name);
      QVERIFY2(picker && picker->isVisibleTo(rig.view.get()), name);
      QCOMPARE(pimo::test::accessibleLabels(picker), labels);
      // The picker fills its box beside the lock, as it did inside it.
      const QRect box = picker->geometry();
      // At least 106 pixels wide, which is 142 less 36, and not collapsed in height.
      QVERIFY2(box.width() >= 142 - 36 && box.height() > 0, name);
    }
    // Saves a picture for people to look at, only when the variable names a directory. Nothing is
    // checked on it.
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(*rig.view, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("setup-server-form.png")));
  }

  // The failure card and "Try Again" under the server form are scrolled into
  // a window of the form's smallest size, with a scroll bar to reach the rest.
  Q_SLOT void theFailureCardIsScrolledIntoView() {
    Rig rig;
    rig.type("accountSetup.email", "ann@pimo.test");
    QVERIFY(waitUntil([&] { return rig.shows("accountSetup.notRecognized"); }));
    rig.named<QPushButton>("accountSetup.configureManually")->click();
    settle();
    // Comes after the switch to manual setup, because the smallest size depends on the form shown:
    // here it is 520 by 620.
    rig.view->resize(rig.view->minimumSize());
    rig.type("accountSetup.customIMAPHost", "imap.pimo.test");
    rig.type("accountSetup.customSMTPHost", "smtp.pimo.test");
    QLineEdit* secret = nullptr;
    // The credential fields share one name, so the visible one is picked out before anything is
    // typed.
    for (QLineEdit* e : rig.view->findChildren<QLineEdit*>("accountSetup.credential"))
      if (e->isVisibleTo(rig.view.get())) secret = e;
    QVERIFY(secret);
    secret->setFocus();
    QTest::keyClicks(secret, "pw");
    settle();
    rig.transport->queueReply("account.add", ScriptedTransport::errorReply({{"domainCode", "AUTH_PROVIDER_DENIED"},
                                                                            {"debugMessage", "rejected"}}));
    rig.connectButton()->click();
    QVERIFY(waitUntil([&] { return rig.shows("accountSetup.failure"); }));
    // A visible card is not yet a scrolled one; the loop runs on so that layout and scrolling can
    // finish before positions are measured.
    settle();
    auto* scroll = rig.view->findChild<QScrollArea*>();
    QVERIFY(scroll);
    QVERIFY(scroll->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    const QRect viewport = scroll->viewport()->rect();
    for (const char* name : {"accountSetup.failure", "accountSetup.connect"}) {
      QWidget* w = rig.named(name);
      // Positions are taken in the viewport's own coordinates, so they already include the
      // scrolling. contains() asks for the whole control, so one cut off at the lower edge fails.
      const QRect inViewport(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
      QVERIFY2(viewport.contains(inViewport),
               qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside the %6 px high view")
                              .arg(name)
                              .arg(inViewport.x())
                              .arg(inViewport.y())
                              .arg(inViewport.width())
                              .arg(inViewport.height())
                              .arg(viewport.height())));
    }
    QCOMPARE(rig.connectButton()->text(), QString("Try Again"));
  }

  Q_SLOT void failureOfADetectedProviderOffersManualSetup() {
    Rig rig;
    rig.type("accountSetup.email", "ann@qq.com");
    rig.type("accountSetup.credential", "code");
    rig.transport->queueReply("account.add", ScriptedTransport::errorReply({{"domainCode", "AUTH"}, {"debugMessage", "No."}}));
    rig.connectButton()->click();
    QVERIFY(waitUntil([&] { return rig.shows("accountSetup.failure"); }));
    auto* manual = rig.named<QPushButton>("accountSetup.manualSetup");
    // The provider was detected and not chosen by hand, so the failure offers this way on.
    QVERIFY(manual);
    QCOMPARE(manual->text(), QString("Manual Setup"));
    // Has the same effect as choosing manual setup before a failure: the provider becomes custom
    // and the server form opens.
    manual->click();
    settle();
    QCOMPARE(rig.model.provider(), std::optional(SupportedMailProvider::custom));
    QVERIFY(rig.shows("accountSetup.serverForm"));

    // Success dismisses the form and empties the secret field.
    Rig ok;
    // A second rig, since the first one is by now in manual setup with a failure behind it.
    ok.type("accountSetup.email", "ann@qq.com");
    ok.type("accountSetup.credential", "code");
    ok.transport->queueReply("account.add", ScriptedTransport::okReply({{"accountId", "a"}, {"provider", "qq"},
                                                                        {"identity", "ann@qq.com"}, {"authType", "password"},
                                                                        {"eventHint", "account.added"}}));
    // A refresh with no reports is enough; the form closes without needing a synced mailbox.
    ok.transport->queueReply("mail.refresh", ScriptedTransport::okReply({{"reports", json::array()}}));
    ok.connectButton()->click();
    // Exactly one dismissal, so a form that closes twice would not pass unless the test happened
    // to look in between.
    QVERIFY(waitUntil([&] { return ok.dismissed == 1; }));
    QCOMPARE(ok.named<QLineEdit>("accountSetup.credential")->text(), QString());
  }

  Q_SLOT void theSheet() {
    auto transport = std::make_shared<ScriptedTransport>();
    AccountSetupModel model({.repository = CoreAccountRepository(pimo::client::CoreAPIClient(transport)),
                             .discovery = std::make_shared<FixedDiscovery>()});
    // Leaves an address in the model as an earlier, abandoned use would. The sheet has to open
    // empty all the same.
    model.setIdentity("left@qq.com");
    QWidget window;
    window.show();
    // The guarded pointer turns null if the dialog is deleted, so it can still be asked after the
    // sheet has closed.
    QPointer<QDialog> sheet = presentAccountSetup(&window, model);
    settle();
    QCOMPARE(sheet->windowTitle(), QString("Add Account"));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(model.identity(), QString());  // reset before it shows
    auto* form = sheet->findChild<AccountSetupView*>("accountSetup");
    QVERIFY(form);
    // The model is filled directly and not through the fields, so startConnect() has to work from
    // the model's values.
    model.setIdentity("ann@qq.com");
    model.setCredential("code");
    transport->queueReply("account.add", ScriptedTransport::okReply({{"accountId", "a"}, {"provider", "qq"},
                                                                     {"identity", "ann@qq.com"}, {"authType", "password"},
                                                                     {"eventHint", "account.added"}}));
    transport->queueReply("mail.refresh", ScriptedTransport::okReply({{"reports", json::array()}}));
    form->startConnect();
    // Either outcome counts as closed: the dialog deleted or merely hidden. The null check comes
    // first, as a deleted dialog cannot be asked.
    QVERIFY(waitUntil([&] { return sheet.isNull() || !sheet->isVisible(); }));
  }

  // QtTest calls this after each test function, also after one that failed. The setting belongs to
  // a shared instance, so an override left behind would change the tests that follow.
  Q_SLOT void cleanup() { AccessibilitySettings::instance().overrideReducedMotion(std::nullopt); }

  // A switch of provider (or to manual settings) fades the sections that
  // come in along the quick spring and ends in the new form; under reduced
  // motion the new form shows at once.
  Q_SLOT void switchingProvidersAnimates_data() {
    // Each row runs the test below once, with its value fetched by the column's name.
    QTest::addColumn<bool>("reduced");
    QTest::newRow("motion") << false;
    QTest::newRow("reduced motion") << true;
  }
  Q_SLOT void switchingProvidersAnimates() {
    QFETCH(bool, reduced);
    // Set before the rig is built, so the form has the wanted setting from its first layout on.
    AccessibilitySettings::instance().overrideReducedMotion(reduced);
    Rig rig;
    QVERIFY(!rig.view->providerTransition());
    // The expected length is worked out from the spring's two parameters and rounded up to whole
    // milliseconds, so the animation is not cut off before the spring has settled.
    const int springMs = int(std::ceil(AppMotion::springSettleSeconds(0.24, 0.85) * 1000));
    QCOMPARE(AppMotion::quickSpring().designedDurationMs(), springMs);

    // Ends in the new form, whether it animated or not.
    auto finish = [&](QVariantAnimation* transition) {
      // Jumping to the end finishes the animation without waiting in real time, and this works on
      // a paused one. Afterwards the view must have let go of the transition and no section may be
      // left partly faded.
      if (transition) transition->setCurrentTime(transition->duration());
      QVERIFY(!rig.view->providerTransition());
      for (const char* name : {"accountSetup.detectedProvider", "accountSetup.credential", "accountSetup.serverForm",
                               "accountSetup.customProvider"})
        QCOMPARE(rig.opacityOf(name), 1.0);
    };

    // Set on the model and not typed, because type() lets the loop run and the start of the
    // animation would be missed.
    rig.model.setIdentity("ann@qq.com");
    QVariantAnimation* transition = rig.applyAndHold("accountSetup.detectedProvider");
    QVERIFY(rig.shows("accountSetup.credential"));
    if (reduced) {
      QVERIFY(!transition);
      QCOMPARE(rig.opacityOf("accountSetup.detectedProvider"), 1.0);
      QCOMPARE(rig.opacityOf("accountSetup.credential"), 1.0);
    } else {
      QVERIFY(transition);
      QCOMPARE(transition->duration(), springMs);
      // Pausing may have caught the animation a little after its start, so it is put back to zero
      // before the first frame is checked.
      transition->setCurrentTime(0);
      QCOMPARE(rig.opacityOf("accountSetup.detectedProvider"), 0.0);
      QCOMPARE(rig.opacityOf("accountSetup.credential"), 0.0);
      QCOMPARE(rig.opacityOf("accountSetup.email"), 1.0);  // the field being typed in stays
      // A quarter of the way in, the section must be clearly visible but not complete. The bounds
      // are wide because a spring does not rise evenly with time.
      transition->setCurrentTime(springMs / 4);
      const qreal midway = rig.opacityOf("accountSetup.credential");
      QVERIFY2(midway > 0.2 && midway < 1.0, qPrintable(QString::number(midway)));
    }
    finish(transition);
    QCOMPARE(rig.named("accountSetup.detectedProvider")->accessibleName(), QString("QQ Mail"));

    // Held at its first frame, `name` is not drawn yet; then the form ends whole.
    auto fadesIn = [&](const char* name) {
      // Under reduced motion nothing is held and only the end state is checked; otherwise the
      // section must start from nothing.
      QVariantAnimation* held = rig.applyAndHold(name);
      QCOMPARE(bool(held), !reduced);
      if (held) {
        held->setCurrentTime(0);
        QCOMPARE(rig.opacityOf(name), 0.0);
      }
      finish(held);
    };

    // Another provider: its badge fades in again.
    rig.model.setIdentity("ann@163.com");
    // The QQ badge is still on screen, so waiting for a visible badge would return at once with
    // the old one. The change of its name shows that the form has taken the new provider.
    for (int i = 0; i < 200 && rig.named("accountSetup.detectedProvider")->accessibleName() != "NetEase 163 Mail"; ++i)
      QCoreApplication::processEvents();
    fadesIn("accountSetup.detectedProvider");

    // A change that switches nothing animates nothing.
    rig.type("accountSetup.credential", "secret");
    // Typing a credential changes the model but not which sections are shown.
    QVERIFY(!rig.view->providerTransition());

    // Manual settings: the server form comes in the same way.
    rig.model.configureManually();
    fadesIn("accountSetup.serverForm");
    // The custom badge appears together with the server form, as part of the same switch.
    QVERIFY(rig.shows("accountSetup.customProvider"));
  }

  Q_SLOT void theOnboardingButton() {
    PimoOnboardingPrimaryButton button("Continue");
    button.resize(300, 42);
    button.setEnabled(false);
    QVERIFY(button.hasDisabledLook());
    QCOMPARE(button.fillColor(), PimoPalette::subtleFill().color());
    QCOMPARE(button.textColor(), PimoPalette::tertiaryText().color());
    // The button is still disabled at this point, so the working state has to override the
    // disabled look and its colours.
    button.setWorking(true);
    QVERIFY(!button.hasDisabledLook());
    QCOMPARE(button.fillColor(), PimoPalette::inverseFill().color());
    // The button has not been shown yet, so nothing in it is visible on screen. isHidden() tells
    // whether the indicator itself was switched off, which does not depend on that.
    QVERIFY(!button.progressIndicator()->isHidden());
    QVERIFY(button.progressIndicator()->accessibleName().isEmpty());
    // Both states are undone before the press, so the pressed fill is seen on a plain enabled
    // button.
    button.setWorking(false);
    button.setEnabled(true);
    button.setDown(true);
    QCOMPARE(button.fillColor(), PimoPalette::inverseFill().color(0.82));
    QVERIFY(button.minimumSizeHint().height() >= 42);
    // At its hinted width the label is drawn whole: its light ink on the
    // dark fill spans as much as at twice that width, where nothing elides.
    PimoOnboardingPrimaryButton labelled("Use Previous Pimo Data");
    labelled.setSymbol(QStringLiteral("folder.badge.plus"));
    // Draws the button at the given width and measures from the leftmost to the rightmost light
    // pixel in its middle third. A label that was cut short would span less than one drawn with
    // room to spare.
    const auto inkSpan = [&](int width) {
      labelled.resize(width, labelled.sizeHint().height());
      const QImage image = labelled.grab().toImage();
      // The start values lie beyond either edge, so the first light pixel sets both. With no ink
      // at all the result is -1 less the image's width, which differs between the two widths, so a
      // blank button cannot pass as equal.
      int left = image.width(), right = -1;
      // The middle rows, where the rounded fill reaches both ends.
      for (int y = image.height() / 3; y < 2 * image.height() / 3; ++y)
        for (int x = 0; x < image.width(); ++x)
          if (qGray(image.pixel(x, y)) > 160) left = std::min(left, x), right = std::max(right, x);
      return right - left;
    };
    QCOMPARE(inkSpan(labelled.sizeHint().width()), inkSpan(2 * labelled.sizeHint().width()));
    // The whole bar takes the click, far from the label.
    button.setDown(false);
    // Counts real clicks. The pressed state set by hand is taken back first, so the click starts
    // from a button at rest.
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.show();
    // A point five pixels from the top left corner, well away from the label in a button 300
    // pixels wide.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicks, 1);
  }
};

PIMO_APP_TEST(SetupViewTest)
#include "setup_view_test.moc"
