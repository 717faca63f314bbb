// The enterprise alias import over a scripted operation: when preview and
// import are offered, what each request carries, how answers and failures
// become the model's state, and the sheet's controls over it, as the
// account page presents it.
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <deque>
#include <memory>
#include <stdexcept>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/TencentAdminAliasesModel.h"
#include "PimoMac/settings/TencentAdminAliasesView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "settings/settings_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::waitUntil;
using pimo::test::mailbox::finish;
using pimo::test::settings::shownTexts;
using json = nlohmann::json;
namespace wire = pimo::wire;

// QTest carries column values through Qt's metatype system, and failureTexts_data has a column of
// this type. The macro specializes a Qt template, so it stands at global scope, ahead of the
// test's namespace.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace enterprisealiasestest {

using Request = wire::AccountIdentityTencentAdminRequest;
using Response = wire::AccountIdentityTencentAdminResponse;

// Expected wherever a failure has no text of its own: six rows of failureTexts_data end here,
// among them an error with an empty body and one that isn't a CoreAPIError.
const QString kFallback = QStringLiteral("Unable to connect to Tencent. Check the network or try again later.");
const QString kImported = QStringLiteral("Selected aliases were added as receive-only addresses.");
const QString kDisconnected = QStringLiteral("Administrator access disconnected. Your existing identities are kept.");
// The sheet shows this directly after an error text; sheetFailedPreview checks that it is the next
// shown text, not just present somewhere.
const QString kReassurance = QStringLiteral("You can continue using local discovery and manual addresses.");

// Each pair is an address and whether it has already been added. Without a list the same answer
// serves as a status reply, a disconnect reply or a preview that found nothing.
Response answer(bool configured, std::vector<std::pair<std::string, bool>> aliases = {}) {
  Response out;
  out.supported = true;
  out.configured = configured;
  for (auto& [email, added] : aliases) out.aliases.push_back({email, added});
  return out;
}

// Every failure built here has the same domainCode, so when two rows of failureTexts_data expect
// different texts, only the providerCode can have made the difference.
std::exception_ptr coreFailure(const char* providerCode) {
  wire::CoreErrorBody body;
  body.domainCode = "AUTH_SCOPE_INSUFFICIENT";
  body.providerCode = providerCode;
  return std::make_exception_ptr(wire::CoreAPIError::coreError(body));
}

// The operation of a model: every request kept, each answered by the next
// queued completion (a request without one waits for ever).
class ScriptedAdmin : public QObject {
 public:
  // Filled before the wait for the answer, so a test can count and read a request that is still
  // unanswered.
  std::vector<Request> requests;
  // First in, first out: tests must queue answers in the order the model will send its requests.
  // For a sheet the first one goes to the status request made when it is shown.
  std::deque<Completion<Response>> answers;

  // Queues an unfinished completion and hands back a copy. The two must share one state, because
  // runWhileBusy completes its copy after answerOne has already taken the queued one.
  Completion<Response> next() {
    answers.emplace_back();
    return answers.back();
  }
  // Completes the answer before any request exists, so the request that later takes it finds the
  // result ready.
  void reply(Response response) { next().complete(std::move(response)); }
  void fail(std::exception_ptr error) { next().fail(std::move(error)); }

  // The returned function holds a bare pointer to this object, so the ScriptedAdmin has to outlive
  // every model that may still call it. Tests therefore declare it before the sheet.
  TencentAdminOperation operation() {
    return [this](Request request) { return answerOne(std::move(request)); };
  }

 private:
  // The request comes by value: a coroutine keeps its own copy of a value parameter while
  // suspended, where a reference could dangle.
  Task<Response> answerOne(Request request) {
    requests.push_back(request);
    Completion<Response> reply;
    if (!answers.empty()) {
      // The answer leaves the queue before the wait, so a second request made while this one is
      // suspended takes the following answer and not the same one.
      reply = answers.front();
      answers.pop_front();
    }
    co_return co_await reply.wait();
  }
};

// Member order matters: admin is built before the model whose operation points to it, and
// destroyed after it.
struct Rig {
  ScriptedAdmin admin;
  std::unique_ptr<TencentAdminAliasesModel> model =
      std::make_unique<TencentAdminAliasesModel>(QStringLiteral("acc-1"), admin.operation());
};

// Finds a widget of type T by the last part of its object name and returns null when none is
// visible. Callers check for null where absence is the thing tested, and otherwise use the result
// directly.
template <class T = QWidget>
T* shown(QWidget* root, const char* name) {
  // "preview" looks for "settings.tencentAdmin.preview". Visibility is judged relative to root, so
  // a widget inside a folded section is skipped even though it exists as a child.
  for (T* widget : root->findChildren<T*>(QStringLiteral("settings.tencentAdmin.") + QString::fromLatin1(name)))
    if (widget->isVisibleTo(root)) return widget;
  return nullptr;
}

// The sheet as drawn now, kept beside the test's other pictures.
void keepPicture(QWidget& sheet, const char* name) {
  // Without PIMO_TEST_ARTIFACTS nothing is drawn or written. With it, the name "refused" gives
  // enterprise_aliases_refused.png in that folder.
  if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
    pimo::test::drawWidget(sheet, Qt::white).save(artifacts + "/enterprise_aliases_" + QString::fromLatin1(name) + ".png");
}

// Records the addresses QDesktopServices is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
  // Has to be a slot of a Q_OBJECT class, because QDesktopServices::setUrlHandler is given the
  // method by its name, "open", and calls it through the meta-object.
  Q_SLOT void open(const QUrl& url) { opened << url; }
};

// The first tests drive the model alone through a Rig, the later ones a real sheet over a
// ScriptedAdmin, and the last one the account page over scripted core calls. The class has no data
// members: each test builds what it needs, so none depends on another having run.
class EnterpriseAliasesTest : public QObject {
  Q_OBJECT

  // ---- when the buttons are offered ------------------------------------------------

  Q_SLOT void canPreview_data() {
    QTest::addColumn<QString>("corpID");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("expected");
    // Space, tab, ideographic space (U+3000) and no-break space (U+00A0): a CorpID made only of
    // these counts as empty, so blank detection has to go beyond ASCII.
    const QString blanks = QStringLiteral(" \t\u3000\u00a0 ");
    QTest::newRow("blanks, a secret") << blanks << "s" << false << false << false;
    // A saved connection doesn't make up for a blank CorpID once a secret is typed; the typed pair
    // is judged as a pair.
    QTest::newRow("blanks, a secret, connected") << blanks << "s" << true << false << false;
    QTest::newRow("a line break is not a blank") << "\n" << "s" << false << false << true;
    QTest::newRow("spaced CorpID, one-letter secret") << " corp1 " << "s" << false << false << true;
    // The secret isn't trimmed, neither for this decision nor when sent: a single space is a
    // secret of one character.
    QTest::newRow("a secret of spaces, as typed") << "corp1" << " " << false << false << true;
    // This row and the next two give the rule for empty fields: both empty is allowed only when a
    // connection is saved, and a CorpID without a secret is refused even then.
    QTest::newRow("connected, both empty") << "" << "" << true << false << true;
    QTest::newRow("connected, CorpID only") << "corp1" << "" << true << false << false;
    QTest::newRow("not connected, both empty") << "" << "" << false << false << false;
    QTest::newRow("busy") << " corp1 " << "s" << false << true << false;
  }
  Q_SLOT void canPreview() {
    QFETCH(QString, corpID);
    QFETCH(QString, secret);
    QFETCH(bool, configured);
    QFETCH(bool, busy);
    QFETCH(bool, expected);
    Rig rig;
    rig.model->setCorpID(corpID);
    rig.model->setCorpSecret(secret);
    rig.model->setConfigured(configured);
    rig.model->setBusy(busy);
    QCOMPARE(rig.model->canPreview(), expected);
    // Queued for the refused rows too. If a request slipped through there, it would be recorded
    // and answered, and the row would fail on the count instead of waiting for an answer.
    rig.admin.reply(answer(true));
    finish(rig.model->connectAndPreview());
    // connectAndPreview applies canPreview's rule itself, so calling it without going through the
    // button sends nothing and leaves the typed secret in place.
    if (!expected) {
      QVERIFY(rig.admin.requests.empty());
      QCOMPARE(rig.model->corpSecret(), secret);  // nothing cleared
      return;
    }
    QCOMPARE(rig.admin.requests.size(), std::size_t(1));
    const Request& sent = rig.admin.requests[0];
    QCOMPARE(sent.accountId, std::string("acc-1"));
    QCOMPARE(sent.action, std::string("preview"));
    // As typed, and only when typed.
    QCOMPARE(sent.corpId, corpID.isEmpty() ? std::nullopt : std::optional(corpID.toStdString()));
    // An empty field is left out of the request, not sent as an empty string. In the "connected,
    // both empty" row neither credential is present.
    QCOMPARE(sent.corpSecret, secret.isEmpty() ? std::nullopt : std::optional(secret.toStdString()));
    QVERIFY(!sent.emails);
    // Success empties both fields. After a failure only the secret goes, as failureTexts checks.
    QVERIFY(rig.model->corpSecret().isEmpty() && rig.model->corpID().isEmpty());
  }

  // The first row is the one allowed case, and each later row changes a single input of it, so a
  // failing row names the condition that broke. A CorpID or secret that was typed but not yet sent
  // is enough to block the import.
  Q_SLOT void canImport_data() {
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("corpID");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("expected");
    const QStringList one{QStringLiteral("a@corp.test")};
    QTest::newRow("a preview and a choice") << true << one << "" << "" << false << true;
    QTest::newRow("no preview") << false << one << "" << "" << false << false;
    QTest::newRow("nothing chosen") << true << QStringList() << "" << "" << false << false;
    QTest::newRow("a CorpID typed") << true << one << "corp1" << "" << false << false;
    QTest::newRow("a secret typed") << true << one << "" << "s" << false << false;
    QTest::newRow("busy") << true << one << "" << "" << true << false;
  }
  Q_SLOT void canImport() {
    QFETCH(bool, preview);
    QFETCH(QStringList, selected);
    QFETCH(QString, corpID);
    QFETCH(QString, secret);
    QFETCH(bool, busy);
    Rig rig;
    rig.model->setHasPreview(preview);
    rig.model->setSelected(TencentAdminSelection(selected.begin(), selected.end()));
    rig.model->setCorpID(corpID);
    rig.model->setCorpSecret(secret);
    rig.model->setBusy(busy);
    // QTEST reads the "expected" column itself, which is why that column has no QFETCH above.
    QTEST(rig.model->canImport(), "expected");
  }

  // ---- answers ---------------------------------------------------------------------

  // Each preview or import chooses every address that can still be added;
  // the import sends the choice sorted and says so.
  Q_SLOT void previewThenImport() {
    Rig rig;
    rig.model->setCorpID(QStringLiteral("corp1"));
    rig.model->setCorpSecret(QStringLiteral("secret"));
    // Mixes addable and added addresses: b is already added, so of the three listed only a and c
    // may end up selected.
    rig.admin.reply(answer(true, {{"a@corp.test", false}, {"b@corp.test", true}, {"c@corp.test", false}}));
    finish(rig.model->connectAndPreview());
    QVERIFY(rig.model->hasPreview() && rig.model->configured());
    QCOMPARE(rig.model->aliases().size(), std::size_t(3));
    QCOMPARE(rig.model->aliases()[1].email, std::string("b@corp.test"));
    QCOMPARE(rig.model->selected(), (TencentAdminSelection{"a@corp.test", "c@corp.test"}));
    QVERIFY(!rig.model->message() && !rig.model->errorMessage());

    // Replaces the automatic choice with addresses out of order, two of them not in the preview.
    // The request must then carry a, m, z: whatever is selected, in sorted order.
    rig.model->setSelected({"z@corp.test", "a@corp.test", "m@corp.test"});
    QVERIFY(rig.model->canImport());
    rig.admin.reply(answer(true, {{"a@corp.test", true}, {"m@corp.test", true}, {"z@corp.test", true}}));
    finish(rig.model->run(QStringLiteral("import")));
    const Request& sent = rig.admin.requests.back();
    QCOMPARE(sent.action, std::string("import"));
    QCOMPARE(sent.emails, std::optional(std::vector<std::string>{"a@corp.test", "m@corp.test", "z@corp.test"}));
    // The preview emptied both fields, so the import has no credentials to send.
    QVERIFY(!sent.corpId && !sent.corpSecret);
    // Every address came back as added, so the new automatic choice is empty, and that closes
    // canImport again.
    QVERIFY(rig.model->selected().empty());
    QCOMPARE(rig.model->message(), std::optional(kImported));
    QVERIFY(!rig.model->canImport());
  }

  Q_SLOT void emptyPreview() {
    Rig rig;
    // With both fields empty, connectAndPreview would send nothing unless a connection is marked
    // as saved.
    rig.model->setConfigured(true);
    rig.admin.reply(answer(true));
    finish(rig.model->connectAndPreview());
    // A preview that finds no address still counts as one, which sets "asked and found none" apart
    // from "not asked yet". Import stays closed because nothing is selected.
    QVERIFY(rig.model->hasPreview());
    QVERIFY(rig.model->aliases().empty() && rig.model->selected().empty());
    QVERIFY(!rig.model->canImport());
  }

  // "status" changes only whether the core holds a connection.
  Q_SLOT void statusChangesOnlyConfigured() {
    Rig rig;
    // The spies are attached before the run, so even a change that was set and then undone would
    // be counted.
    QSignalSpy aliases(rig.model.get(), &TencentAdminAliasesModel::aliasesChanged);
    QSignalSpy selected(rig.model.get(), &TencentAdminAliasesModel::selectedChanged);
    QSignalSpy preview(rig.model.get(), &TencentAdminAliasesModel::hasPreviewChanged);
    QSignalSpy message(rig.model.get(), &TencentAdminAliasesModel::messageChanged);
    // The status answer carries an addable alias on purpose: a model that treated it like a
    // preview would fill the list and the selection and set off the spies.
    rig.admin.reply(answer(true, {{"a@corp.test", false}}));
    finish(rig.model->run(QStringLiteral("status")));
    QVERIFY(rig.model->configured());
    QVERIFY(!rig.admin.requests[0].corpId && !rig.admin.requests[0].emails);
    // Counts can't be negative, so a sum of 0 means that none of the four signals was emitted.
    QCOMPARE(aliases.count() + selected.count() + preview.count() + message.count(), 0);
    QVERIFY(!rig.model->busy());
  }

  Q_SLOT void disconnectForgetsTheList() {
    Rig rig;
    rig.model->setConfigured(true);
    rig.admin.reply(answer(true, {{"a@corp.test", false}}));
    // The preview comes first so that there is a list and a selection for the disconnect to clear.
    finish(rig.model->connectAndPreview());
    rig.admin.reply(answer(false));
    finish(rig.model->run(QStringLiteral("disconnect")));
    QVERIFY(!rig.model->configured() && !rig.model->hasPreview());
    QVERIFY(rig.model->aliases().empty() && rig.model->selected().empty());
    QCOMPARE(rig.model->message(), std::optional(kDisconnected));
  }

  // ---- failures --------------------------------------------------------------------

  Q_SLOT void failureTexts_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("not configured") << coreFailure("TENCENT_ADMIN_NOT_CONFIGURED") << kFallback;
    // Same code as the "access denied" row below but in lower case: codes are matched exactly, so
    // this one gets the fallback.
    QTest::newRow("access denied in lower case") << coreFailure("tencent_admin_access_denied") << kFallback;
    QTest::newRow("connection failed") << coreFailure("TENCENT_ADMIN_CONNECTION_FAILED") << kFallback;
    QTest::newRow("no code") << std::make_exception_ptr(wire::CoreAPIError::coreError({})) << kFallback;
    QTest::newRow("an undecodable reply") << std::make_exception_ptr(wire::CoreAPIError::invalidResponse("<html>"))
                                          << kFallback;
    // The exception's own message spells a known code, yet the fallback is expected: only a core
    // error's providerCode may choose a text.
    QTest::newRow("not from the core") << std::make_exception_ptr(std::runtime_error("TENCENT_ADMIN_ACCESS_DENIED"))
                                       << kFallback;
    QTest::newRow("access denied")
        << coreFailure("TENCENT_ADMIN_ACCESS_DENIED")
        << "Tencent denied access. Ask your administrator to check the application credentials and permission to "
           "view this member.";
    QTest::newRow("keyring") << coreFailure("TENCENT_ADMIN_KEYCHAIN_UNAVAILABLE")
                             << "The keyring is unavailable. Try again when it is unlocked.";
    QTest::newRow("request invalid")
        << coreFailure("TENCENT_ADMIN_REQUEST_INVALID")
        << "Enter both CorpID and CorpSecret, or leave both empty to use the saved connection.";
    QTest::newRow("rate limited") << coreFailure("TENCENT_ADMIN_RATE_LIMITED")
                                  << "Tencent's request limit was reached. Try again later.";
    QTest::newRow("response invalid") << coreFailure("TENCENT_ADMIN_RESPONSE_INVALID")
                                      << "Tencent did not return a valid alias list for this mailbox. No credentials "
                                         "or identities were replaced.";
    QTest::newRow("import failed") << coreFailure("TENCENT_ADMIN_IMPORT_FAILED")
                                   << "The selected aliases could not be imported. Preview the current list and try "
                                      "again.";
  }
  // A failed preview: the text, the secret gone, the CorpID kept for
  // correction, the earlier list gone too.
  Q_SLOT void failureTexts() {
    QFETCH(std::exception_ptr, error);
    Rig rig;
    // Stands in for an earlier preview. Without this list and flag, the check that a failure
    // clears them would pass on a fresh model too.
    rig.model->setAliases({{"old@corp.test", false}});
    rig.model->setHasPreview(true);
    rig.model->setCorpID(QStringLiteral("corp1"));
    rig.model->setCorpSecret(QStringLiteral("wrong"));
    rig.admin.fail(error);
    finish(rig.model->connectAndPreview());
    // A missing error becomes an empty string here, which matches no row, so a failure that sets
    // no text fails the test.
    QTEST(rig.model->errorMessage().value_or(QString()), "text");
    QVERIFY(rig.model->corpSecret().isEmpty());
    QCOMPARE(rig.model->corpID(), QStringLiteral("corp1"));
    QVERIFY(!rig.model->hasPreview() && rig.model->aliases().empty());
    // The failed path must also release busy; if it stayed set, canPreview and canImport would
    // refuse from then on.
    QVERIFY(!rig.model->configured() && !rig.model->busy() && !rig.model->message());
  }

  // A failed import keeps the list and the choice for another try.
  Q_SLOT void failedImportKeepsTheList() {
    Rig rig;
    rig.model->setConfigured(true);
    rig.admin.reply(answer(true, {{"a@corp.test", false}}));
    finish(rig.model->connectAndPreview());
    rig.admin.fail(coreFailure("TENCENT_ADMIN_IMPORT_FAILED"));
    // Unlike a failed preview, this leaves the list, the flag and the selection as they were, so
    // the model has to treat the two actions differently when an error arrives.
    finish(rig.model->run(QStringLiteral("import")));
    QVERIFY(rig.model->errorMessage());
    QVERIFY(rig.model->hasPreview() && rig.model->configured());
    QCOMPARE(rig.model->selected(), (TencentAdminSelection{"a@corp.test"}));
  }

  // While one request is out another run sends nothing and changes nothing.
  Q_SLOT void runWhileBusy() {
    Rig rig;
    // Keeps hold of an unfinished answer, so the status request stays out until the test completes
    // it below.
    Completion<Response> status = rig.admin.next();
    Task<void> first = rig.model->run(QStringLiteral("status"));
    drainEvents();
    QVERIFY(rig.model->busy());
    // With both fields filled, canPreview would be true on an idle model, so busy is the only
    // reason left for the refusal.
    rig.model->setCorpID(QStringLiteral("corp1"));
    rig.model->setCorpSecret(QStringLiteral("s"));
    QVERIFY(!rig.model->canPreview());
    // Both calls finish while the first request is still waiting: a refused run ends at once and
    // isn't queued for later.
    finish(rig.model->run(QStringLiteral("disconnect")));
    finish(rig.model->connectAndPreview());
    QCOMPARE(rig.admin.requests.size(), std::size_t(1));
    // connectAndPreview must not clear the secret when it is refused, or text typed during a
    // request would be lost.
    QCOMPARE(rig.model->corpSecret(), QStringLiteral("s"));
    status.complete(answer(false));
    finish(std::move(first));
    QVERIFY(!rig.model->busy());
  }

  // ---- the sheet -------------------------------------------------------------------

  // Shown, it asks for the status once; the connected form then follows.
  Q_SLOT void sheetAsksForTheStatusOnce() {
    auto admin = std::make_unique<ScriptedAdmin>();
    admin->reply(answer(true));
    // The sheet takes over the model created here; escapeClosesAndDropsTheModel checks that the
    // model dies with it.
    TencentAdminAliasesView sheet(QStringLiteral("boss@corp.test"),
                                  new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin->operation()));
    QCOMPARE(sheet.objectName(), QStringLiteral("settings.tencentAdmin.sheet"));
    QCOMPARE(sheet.size(), TencentAdminAliasesView::kSize);
    sheet.show();
    QVERIFY(waitUntil([&] { return shown(&sheet, "connected") != nullptr; }));
    // Hiding and showing again must not ask a second time. A repeat would be recorded even though
    // no answer is queued for it, and the count below would be 2.
    sheet.hide();
    sheet.show();
    drainEvents();
    QCOMPARE(admin->requests.size(), std::size_t(1));
    QCOMPARE(admin->requests[0].action, std::string("status"));
    QVERIFY(shownTexts(&sheet).contains(QStringLiteral("boss@corp.test")));
    // The pointer is reused after the replacement fields unfold and after typing, so the sheet has
    // to update this button in place and not rebuild it.
    auto* preview = shown<PimoPrimaryActionButton>(&sheet, "preview");
    QCOMPARE(preview->text(), QStringLiteral("Preview Aliases"));
    QVERIFY(preview->isEnabled());
    QVERIFY(shown(&sheet, "disconnect"));
    // The replacement fields stay folded until asked for.
    QVERIFY(!shown(&sheet, "corpID"));
    shown<QToolButton>(&sheet, "replace")->click();
    drainEvents();
    QVERIFY(shown(&sheet, "corpID") && shown(&sheet, "corpSecret"));
    // Typing only a CorpID disables the preview until the secret follows.
    QTest::keyClicks(shown<QLineEdit>(&sheet, "corpID"), QStringLiteral("corp1"));
    drainEvents();
    // The same rule as canPreview's "connected, CorpID only" row, seen here through the button.
    QVERIFY(!preview->isEnabled());
    QTest::keyClicks(shown<QLineEdit>(&sheet, "corpSecret"), QStringLiteral("s"));
    drainEvents();
    QVERIFY(preview->isEnabled());
    QCOMPARE(sheet.model()->corpSecret(), QStringLiteral("s"));
  }

  // The secret field masks, offers no menu, and is emptied by a failed
  // preview; the error line comes with its reassurance; the CorpID stays.
  Q_SLOT void sheetFailedPreview() {
    // Two answers in request order: the first for the status asked when the sheet is shown, the
    // second for the preview that the click starts.
    ScriptedAdmin admin;
    admin.reply(answer(false));
    admin.fail(coreFailure("TENCENT_ADMIN_ACCESS_DENIED"));
    TencentAdminAliasesView sheet(QStringLiteral("boss@corp.test"),
                                  new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin.operation()));
    sheet.show();
    // Busy alone wouldn't do: it is also false before the status request has started. The request
    // count rules that moment out.
    QVERIFY(waitUntil([&] { return !sheet.model()->busy() && admin.requests.size() == 1; }));
    auto* secret = shown<QLineEdit>(&sheet, "corpSecret");
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    QCOMPARE(secret->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(secret->accessibleName(), QStringLiteral("CorpSecret"));
    QCOMPARE(shown<QLineEdit>(&sheet, "corpID")->accessibleName(), QStringLiteral("CorpID"));
    auto* preview = shown<PimoPrimaryActionButton>(&sheet, "preview");
    // The caption depends on the connection: "Connect & Preview" without one, "Preview Aliases"
    // when one is saved.
    QCOMPARE(preview->text(), QStringLiteral("Connect & Preview"));
    QVERIFY(!preview->isEnabled());
    QTest::keyClicks(shown<QLineEdit>(&sheet, "corpID"), QStringLiteral("corp1"));
    QTest::keyClicks(secret, QStringLiteral("wrong-secret"));
    drainEvents();
    preview->click();
    QVERIFY(waitUntil([&] { return shown(&sheet, "error") != nullptr; }));
    drainEvents();
    QVERIFY(secret->text().isEmpty());
    QCOMPARE(shown<QLineEdit>(&sheet, "corpID")->text(), QStringLiteral("corp1"));
    // Index 0 is the status request, so the preview is at 1. The secret went out as typed although
    // the field is empty by now.
    QCOMPARE(admin.requests[1].corpSecret, std::optional<std::string>("wrong-secret"));
    const QStringList texts = shownTexts(&sheet);
    const auto error = texts.indexOf(QStringLiteral("Tencent denied access. Ask your administrator to check the "
                                                    "application credentials and permission to view this member."));
    QVERIFY2(error >= 0 && texts.value(error + 1) == kReassurance, qPrintable(texts.join(" | ")));
    keepPicture(sheet, "refused");
  }

  // Every alias added: rows with "Already Added", no checkbox, the import
  // disabled; an empty answer says so.
  Q_SLOT void sheetAliasRows() {
    ScriptedAdmin admin;
    admin.reply(answer(true));
    // The first address contains markup, so a label that guessed its text format would show it in
    // bold and lose the tags.
    admin.reply(answer(true, {{"<b>a@corp.test</b>", true}, {"b@corp.test", true}}));
    TencentAdminAliasesView sheet(QStringLiteral("boss@corp.test"),
                                  new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin.operation()));
    sheet.show();
    // Waits for busy to end as well, because click() on a disabled button does nothing and the
    // preview would never start.
    QVERIFY(waitUntil([&] { return shown(&sheet, "connected") != nullptr && !sheet.model()->busy(); }));
    QVERIFY(!shown(&sheet, "aliases"));
    shown<PimoPrimaryActionButton>(&sheet, "preview")->click();
    QVERIFY(waitUntil([&] { return shown(&sheet, "aliases") != nullptr; }));
    drainEvents();
    QVERIFY(sheet.findChildren<QCheckBox*>().isEmpty());
    // One marker per added address, so two here; together with the missing checkboxes this shows
    // that an added alias can't be chosen again.
    QCOMPARE(sheet.findChildren<QWidget*>(QStringLiteral("settings.tencentAdmin.added")).size(), 2);
    QVERIFY(!shown(&sheet, "import")->isEnabled());
    const QStringList texts = shownTexts(&sheet);
    QCOMPARE(texts.count(QStringLiteral("Already Added")), 2);
    // An address is text, never markup.
    for (QLabel* label : sheet.findChildren<QLabel*>())
      if (label->text().contains(QStringLiteral("a@corp.test"))) QCOMPARE(label->textFormat(), Qt::PlainText);

    // A second preview replaces the first list: the two added rows give way to the line for an
    // empty result, and the import stays disabled.
    admin.reply(answer(true));
    shown<PimoPrimaryActionButton>(&sheet, "preview")->click();
    QVERIFY(waitUntil([&] { return shown(&sheet, "noAliases") != nullptr; }));
    QVERIFY(!shown(&sheet, "import")->isEnabled());
  }

  // The checkboxes follow the selection both ways; Import sends the choice.
  Q_SLOT void sheetImport() {
    ScriptedAdmin admin;
    admin.reply(answer(true));
    admin.reply(answer(true, {{"a@corp.test", false}, {"b@corp.test", false}}));
    TencentAdminAliasesView sheet(QStringLiteral("boss@corp.test"),
                                  new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin.operation()));
    sheet.show();
    QVERIFY(waitUntil([&] { return shown(&sheet, "connected") != nullptr && !sheet.model()->busy(); }));
    shown<PimoPrimaryActionButton>(&sheet, "preview")->click();
    QVERIFY(waitUntil([&] { return sheet.findChildren<QCheckBox*>().size() == 2; }));
    drainEvents();
    QCheckBox* b = nullptr;
    for (QCheckBox* box : sheet.findChildren<QCheckBox*>()) {
      // Both boxes start checked because a preview selects every address that can still be added.
      QVERIFY(box->isChecked());
      if (box->text() == QStringLiteral("b@corp.test")) b = box;
    }
    // Stops the test here if no box carries the address, since the next line uses the pointer.
    QVERIFY(b);
    b->click();
    drainEvents();
    // The click went only to the checkbox, so this shows the change reaching the model: {a, b}
    // becomes {a}.
    QCOMPARE(sheet.model()->selected(), (TencentAdminSelection{"a@corp.test"}));
    // Answers the import: a is now added, while b, which was left out, can still be chosen.
    admin.reply(answer(true, {{"a@corp.test", true}, {"b@corp.test", false}}));
    qobject_cast<QAbstractButton*>(shown(&sheet, "import"))->click();
    QVERIFY(waitUntil([&] { return shown(&sheet, "message") != nullptr; }));
    QCOMPARE(admin.requests.back().emails, std::optional(std::vector<std::string>{"a@corp.test"}));
    QVERIFY(shownTexts(&sheet).contains(kImported));
    // The row for a loses its checkbox and b keeps one, so the count falls from 2 to 1. It is
    // waited for, since the rows need not be rebuilt by the time the message shows.
    QVERIFY(waitUntil([&] { return sheet.findChildren<QCheckBox*>().size() == 1; }));
    drainEvents();
    keepPicture(sheet, "imported");
  }

  // A failed disconnect: the error, still connected, both fields empty.
  Q_SLOT void sheetFailedDisconnect() {
    ScriptedAdmin admin;
    admin.reply(answer(true));
    admin.fail(coreFailure("TENCENT_ADMIN_KEYCHAIN_UNAVAILABLE"));
    TencentAdminAliasesView sheet(QStringLiteral("boss@corp.test"),
                                  new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin.operation()));
    sheet.show();
    QVERIFY(waitUntil([&] { return shown(&sheet, "connected") != nullptr && !sheet.model()->busy(); }));
    shown<QToolButton>(&sheet, "replace")->click();
    drainEvents();
    // Typed but never previewed: the disconnect must neither send this pair nor leave it in the
    // fields.
    QTest::keyClicks(shown<QLineEdit>(&sheet, "corpID"), QStringLiteral("corp2"));
    QTest::keyClicks(shown<QLineEdit>(&sheet, "corpSecret"), QStringLiteral("s2"));
    qobject_cast<QAbstractButton*>(shown(&sheet, "disconnect"))->click();
    QVERIFY(waitUntil([&] { return shown(&sheet, "error") != nullptr; }));
    drainEvents();
    QVERIFY(shown(&sheet, "connected"));
    // A disconnect empties both fields even when it fails, whereas a failed preview keeps the
    // CorpID.
    QVERIFY(sheet.model()->corpID().isEmpty() && sheet.model()->corpSecret().isEmpty());
    // Checks the widgets as well as the model, so a field that kept its text after the model was
    // cleared would be caught.
    for (QLineEdit* field : sheet.findChildren<QLineEdit*>()) QVERIFY(field->text().isEmpty());
    QVERIFY(shownTexts(&sheet).contains(QStringLiteral("The keyring is unavailable. Try again when it is unlocked.")));
    QVERIFY(shownTexts(&sheet).contains(kReassurance));
    QVERIFY(!admin.requests[1].corpId && !admin.requests[1].corpSecret);
  }

  // The help opens folded; its links are the fixed addresses, opened
  // through the desktop.
  Q_SLOT void sheetHelpLinks() {
    ScriptedAdmin admin;
    admin.reply(answer(false));
    UrlRecorder recorder;
    // Sends https links to the recorder, so the clicks below open no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    TencentAdminAliasesView sheet(QStringLiteral("boss@corp.test"),
                                  new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin.operation()));
    sheet.show();
    drainEvents();
    QVERIFY(!shown(&sheet, "setupGuide"));
    shown<QToolButton>(&sheet, "help")->click();
    drainEvents();
    shown<QPushButton>(&sheet, "setupGuide")->click();
    shown<QPushButton>(&sheet, "memberLookup")->click();
    // The handler applies to the whole process and refers to a local object, so it is removed
    // before the comparisons below, which leave the test early when they fail.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://exmail.qq.com/qy_mng_logic/doc#10003")),
                                           QUrl(QStringLiteral("https://exmail.qq.com/qy_mng_logic/doc#10017"))}));
    QVERIFY(shownTexts(&sheet).contains(QStringLiteral(
        "3. Enter the credentials below and preview aliases. Credentials are saved in this device's keyring only "
        "after a successful check.")));
  }

  // Escape closes the sheet and drops what was typed; an answer that comes
  // after reaches only the dropped model.
  Q_SLOT void escapeClosesAndDropsTheModel() {
    ScriptedAdmin admin;
    admin.reply(answer(false));
    // Created with new because WA_DeleteOnClose makes the sheet delete itself when it closes; an
    // object on the stack would be destroyed twice.
    auto* sheet = new TencentAdminAliasesView(QStringLiteral("boss@corp.test"),
                                              new TencentAdminAliasesModel(QStringLiteral("acc-1"), admin.operation()));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // QPointers turn null when their object is destroyed, which lets the test observe both
    // deletions without touching freed memory.
    QPointer<TencentAdminAliasesView> alive(sheet);
    QPointer<TencentAdminAliasesModel> model(sheet->model());
    sheet->show();
    QVERIFY(waitUntil([&] { return !model->busy() && admin.requests.size() == 1; }));
    model->setCorpID(QStringLiteral("corp1"));
    model->setCorpSecret(QStringLiteral("secret"));
    // Kept unfinished so that the preview is still waiting when the sheet closes.
    Completion<Response> late = admin.next();
    (void)model->connectAndPreview();
    drainEvents();
    // Confirms that the preview really is out, after the status request, before Escape is pressed;
    // otherwise the late answer would test nothing.
    QCOMPARE(admin.requests.size(), std::size_t(2));
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return alive.isNull(); }));
    QVERIFY(model.isNull());
    // No comparison follows, as there is no model left to read. The test passes by getting through
    // an answer that arrives after the model's destruction.
    late.complete(answer(true, {{"a@corp.test", false}}));
    drainEvents();
  }

  // The page presents a new sheet (and model) each time its flag is set,
  // through the settings model; closing clears the flag.
  Q_SLOT void pagePresentsTheSheet() {
    QTemporaryDir dir;
    // Settings go to a file in the temporary folder, so the test neither reads nor changes the
    // user's own.
    UserDefaults defaults(dir.filePath(QStringLiteral("d.conf")));
    MailAttentionStore attention(defaults);
    pimo::test::mailbox::ScriptedCalls calls;
    ManualClock clock;
    AccountSettingsModel settings(AccountSettingsDependencies{
        .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(calls.transport)),
        .clock = &clock});
    const json record = pimo::test::mailbox::account("A", "custom");
    AccountDetailSettingsView::Services services;
    // The services hold plain pointers, so defaults and attention are declared before the page and
    // outlive it.
    services.defaults = &defaults;
    services.attention = &attention;
    // Queued before the page is built, so that an alias discovery started by the page finds its
    // answer.
    calls.reply("account.identities.discover",
                {{"candidates", json::array()}, {"scannedMessageCount", 0}, {"truncated", false}});
    AccountDetailSettingsView page(pimo::test::mailbox::decoded<wire::MailAccount>(record), &settings, services);
    page.show();
    drainEvents();
    QVERIFY(!page.findChild<TencentAdminAliasesView*>());
    // The same content as answer(false), but as JSON: here the request passes through the settings
    // model and the core client, not through a ScriptedAdmin.
    const json status = {{"supported", true}, {"configured", false}, {"aliases", json::array()}, {"importedCount", 0}};
    QPointer<TencentAdminAliasesModel> first;
    for (int round = 0; round < 2; ++round) {
      calls.reply("account.identities.tencentAdmin", status);
      page.state().setIsShowingEnterpriseAliases(true);
      QVERIFY(waitUntil([&] { return page.findChild<TencentAdminAliasesView*>() != nullptr; }));
      auto* sheet = page.findChild<TencentAdminAliasesView*>();
      // Exactly round + 1 calls in total: each new sheet asks for the status once, and the sheet
      // before it adds nothing.
      QVERIFY(waitUntil([&] { return calls.count("account.identities.tencentAdmin") == std::size_t(round + 1); }));
      // The account id comes from the page's record, "A", and a status request carries no field
      // beyond the id and the action.
      QVERIFY(calls.params("account.identities.tencentAdmin", round) == (json{{"accountId", "A"}, {"action", "status"}}));
      if (round == 0) first = sheet->model();
      QVERIFY(sheet->model() != first || round == 0);
      qobject_cast<QAbstractButton*>(shown(sheet, "done"))->click();
      QVERIFY(waitUntil([&] { return page.findChild<TencentAdminAliasesView*>() == nullptr; }));
      // Closing the sheet must reset the flag, or setting it to true in the next round would be no
      // change and might present nothing.
      QVERIFY(!page.state().isShowingEnterpriseAliases());
    }
    // The first round's model went with its sheet, so nothing typed there can turn up in a later
    // one.
    QVERIFY(first.isNull());
    // Clearing the flag closes an open sheet.
    calls.reply("account.identities.tencentAdmin", status);
    page.state().setIsShowingEnterpriseAliases(true);
    QVERIFY(waitUntil([&] { return page.findChild<TencentAdminAliasesView*>() != nullptr; }));
    page.state().setIsShowingEnterpriseAliases(false);
    QVERIFY(waitUntil([&] { return page.findChild<TencentAdminAliasesView*>() == nullptr; }));
  }
};

}  // namespace enterprisealiasestest

using enterprisealiasestest::EnterpriseAliasesTest;
// The Q_OBJECT classes are declared in this source file, not in a header, so the moc output is
// included at the end, once they are defined.
PIMO_APP_TEST(EnterpriseAliasesTest)
#include "enterprise_aliases_test.moc"
