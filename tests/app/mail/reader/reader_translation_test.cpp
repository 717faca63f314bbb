// Translation in the reading pane over a scripted mailbox and translator:
// the pane's request reaches the latest body only and is cleared only by
// the body that took it, a closed card opens for it, the thread's own body
// has its bar, "Translate Message" of the overflow menu, the language list
// read once for the pane, and an HTML body whose view is left as it was.
#include <QtCore/QTemporaryDir>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/ThreadOverflowMenu.h"
#include "PimoMac/mail/ThreadToolbar.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/ScriptedTranslation.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using Case = MailTranslationState::Case;

namespace {

// Long enough for the language recogniser to be sure.
const std::string kGermanMailText =
    "Sehr geehrte Damen und Herren, vielen Dank für Ihre Nachricht. Wir werden Ihre Anfrage so schnell wie "
    "möglich bearbeiten und uns dann bei Ihnen melden.";

struct TranslationPane {
  QTemporaryDir dir;
  Rig rig;
  UserDefaults defaults{dir.filePath("pimo.conf")};
  MailAttentionStore attention{defaults};
  pimo::test::ScriptedBackend translator{rig.clock};
  std::unique_ptr<ThreadDetailView> view;

  TranslationPane() {
    defaults.setString(QString::fromLatin1(kTranslationTargetLanguageKey), QStringLiteral("en"));
    ReadingPaneContext context;
    context.mailbox = rig.model.get();
    context.clock = &rig.clock;
    context.defaults = &defaults;
    context.attention = &attention;
    context.translationBackend = &translator;
    view = std::make_unique<ThreadDetailView>(context);
    view->resize(820, 900);
    view->show();
    settle();
  }
  MailboxModel& m() { return *rig.model; }
  void open(const std::string& thread, const json& messages, json extra = json::object()) {
    m().setSelectedThreadAccountID(QString("A"));
    m().setSelectedThreadID(QString::fromStdString(thread));
    m().setThreads(threadsOf(json::array({summary("A", thread)})));
    m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(threadReply(thread, messages, extra)["thread"]));
    settle();
    rig.clock.advance(100ms);
    settle();
  }
  ThreadConversationColumn* column() { return view->column(); }
  MessageCard* card(const char* id) { return column() ? column()->card(id) : nullptr; }
  InlineMailTranslationBody* body(const char* id) {
    MessageCard* c = card(id);
    return c && c->content() ? c->content()->translationBody() : nullptr;
  }
};

json twoGermanTranslationMessages() {
  return json::array({message("m1", 1000, "available", kGermanMailText), message("m2", 2000, "available", kGermanMailText + " Ende.")});
}

}  // namespace

class ReaderTranslationTest : public QObject {
  Q_OBJECT

  // The request reaches the latest message, which opens for it, takes it
  // and clears it; the earlier message's body stays untranslated.
  Q_SLOT void requestGoesToTheLatestBodyOnly() {
    TranslationPane p;
    p.open("t", twoGermanTranslationMessages());
    QVERIFY(p.card("m2")->isExpanded());
    p.card("m2")->toggle();
    p.card("m1")->toggle();
    settle();
    QVERIFY(!p.card("m2")->isExpanded());
    QVERIFY(p.body("m1"));
    QCOMPARE(p.body("m1")->barTexts(), (QStringList{"German → English", "Translate"}));

    p.view->requestTranslation();
    settle();
    QVERIFY(p.card("m2")->isExpanded());
    InlineMailTranslationBody* latest = p.body("m2");
    QVERIFY(latest);
    QVERIFY(pimo::test::waitUntil([&] { return latest->model().state().which == Case::translated; }));
    QCOMPARE(latest->model().state().text, QString::fromStdString("EN:" + kGermanMailText + " Ende."));
    QVERIFY(!p.view->translationRequestID());
    QVERIFY(!p.column()->translationRequest());
    QCOMPARE(p.body("m1")->model().state().which, Case::idle);
    QCOMPARE(p.body("m1")->findBodyID(), QStringLiteral("m1"));
    // The pane read the list of languages once for both bodies.
    QCOMPARE(p.translator.listings, 1);
    // "Show Original" shows the message's own text again.
    latest->toggleOriginal();
    QVERIFY(p.card("m2")->content()->findChild<QLabel*>("message.m2.plainBody")->isVisibleTo(latest));
  }

  // A body reporting an older request leaves the newer one pending; a
  // request for one thread never reaches the next one opened.
  Q_SLOT void pendingRequestBelongsToItsThread() {
    TranslationPane p;
    p.translator.holdLanguages = true;
    p.open("t", twoGermanTranslationMessages());
    p.view->requestTranslation();
    const QUuid older = *p.view->translationRequestID();
    p.view->requestTranslation();
    const QUuid newer = *p.view->translationRequestID();
    QVERIFY(older != newer);
    p.view->translationRequestHandled(older);
    QCOMPARE(p.view->translationRequestID(), std::optional<QUuid>(newer));
    QCOMPARE(p.column()->translationRequest(), std::optional<QUuid>(newer));
    QCOMPARE(p.card("m2")->inputs().translationRequest, std::optional<QUuid>(newer));
    QVERIFY(!p.card("m1")->inputs().translationRequest);

    p.open("u", twoGermanTranslationMessages());
    QCOMPARE(p.view->translationRequestThreadKey(), std::optional<QString>("A:t"));
    QVERIFY(!p.column()->translationRequest());
    QVERIFY(!p.card("m2")->inputs().translationRequest);
    p.rig.clock.advance(1s);
    settle();
    QCOMPARE(p.body("m2")->model().state().which, Case::idle);
    QCOMPARE(p.view->translationRequestID(), std::optional<QUuid>(newer));
  }

  // A thread without message records: its own body under the bar, scope
  // "thread", made anew only when its readable text changes.
  Q_SLOT void threadBodyHasItsBar() {
    TranslationPane p;
    p.open("t", json::array(), {{"body", kGermanMailText}});
    InlineMailTranslationBody* body = p.column()->threadTranslationBody();
    QVERIFY(body);
    QCOMPARE(body->findBodyID(), QStringLiteral("thread"));
    QCOMPARE(body->model().source(), QString::fromStdString(kGermanMailText));
    p.view->requestTranslation();
    settle();
    QVERIFY(pimo::test::waitUntil([&] { return body->model().state().which == Case::translated; }));
    QVERIFY(!p.view->translationRequestID());

    p.m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array(), {{"body", kGermanMailText}, {"subject", "Other"}})["thread"]));
    settle();
    QCOMPARE(p.column()->threadTranslationBody(), body);
    // A new text, a new body: the old one goes (compared by its life, not
    // its address, which the new one may well be given again).
    const QPointer<InlineMailTranslationBody> old(body);
    p.m().setThreadDetail(
        decoded<pimo::wire::MailThreadDetail>(threadReply("t", json::array(), {{"body", kGermanMailText + " Neu."}})["thread"]));
    settle();
    QVERIFY(pimo::test::waitUntil([&] { return old.isNull(); }));
    QVERIFY(p.column()->threadTranslationBody());
    QCOMPARE(p.column()->threadTranslationBody()->model().state().which, Case::idle);
  }

  // "Translate Message" is there whenever a detail is open, and makes the
  // same request as the quick action: the latest body, downloaded first.
  Q_SLOT void overflowMenuTranslates() {
    TranslationPane p;
    p.open("t", json::array({message("m1", 1000, "available", kGermanMailText), message("m2", 2000, "metadataOnly")}));
    ThreadOverflowMenu* menu = p.view->toolbar()->openMenu();
    QAction* translate = menu->action("threadDetail.translate");
    QVERIFY(translate && translate->isEnabled());
    const std::size_t before = p.rig.count("mail.getThread");
    translate->trigger();
    menu->close();
    settle();
    QCOMPARE(p.view->translationRequestThreadKey(), std::optional<QString>("A:t"));
    QVERIFY(p.view->translationRequestID());
    QCOMPARE(p.rig.count("mail.getThread"), before + 1);
    QVERIFY(p.rig.params("mail.getThread", before)["messageId"] == "m2");
  }

  // An HTML mail translates its readable text; the HTML view keeps its
  // document and its remote-content decision, and nothing loads again.
  Q_SLOT void htmlBodyStaysAsItWas() {
    TranslationPane p;
    json html = message("m1", 1000, "available", "");
    html["bodyText"] = "";
    html["bodyHtml"] = "<p>" + kGermanMailText + "</p><img src=\"https://images.pimo.test/pixel.png\">";
    p.open("t", json::array({html}));
    MessageCard* card = p.card("m1");
    QVERIFY(card && card->content());
    auto* view = qobject_cast<MailHTMLBodyView*>(card->content()->htmlBody());
    QVERIFY(view);
    QVERIFY(pimo::test::waitUntil([&] { return view->htmlView() && view->htmlView()->isContentReady(); }));
    SafeMailHTMLView* safe = view->htmlView();
    const QString document = safe->loadedDocument();
    const bool remote = safe->allowsRemoteContent();
    QVERIFY(!remote);
    int loads = 0;
    connect(safe->webView(), &QWebEngineView::loadStarted, this, [&loads] { ++loads; });

    InlineMailTranslationBody* body = card->content()->translationBody();
    QVERIFY(body);
    QVERIFY(!body->model().source().contains(u'<'));
    body->startTranslation();
    QVERIFY(pimo::test::waitUntil([&] { return body->model().state().which == Case::translated; }));
    QVERIFY(!body->model().state().text.contains(u'<'));
    QVERIFY(!view->isVisibleTo(body));
    QCOMPARE(body->resultLabel()->textFormat(), Qt::PlainText);
    body->toggleOriginal();
    settle();
    QVERIFY(view->isVisibleTo(body));
    QCOMPARE(card->content()->htmlBody(), view);
    QCOMPARE(view->htmlView(), safe);
    QCOMPARE(safe->loadedDocument(), document);
    QCOMPARE(safe->allowsRemoteContent(), remote);
    QCOMPARE(view->shouldLoadRemoteContent(), false);
    QCOMPARE(loads, 0);
  }
};

PIMO_APP_TEST(ReaderTranslationTest)
#include "reader_translation_test.moc"
