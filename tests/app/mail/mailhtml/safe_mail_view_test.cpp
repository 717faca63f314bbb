// The safe mail view on hostile mail: a corpus of documents that try to run,
// track or load, each shown blocked and allowed against a counting HTTP
// server on 127.0.0.1; the inline image handler's checks through real
// pages; links, redirects and new windows.
//
// The web engine runs without Chromium's sandbox here (set by the test's
// environment: the tests run as root in a container).
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QLabel>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/FullMailHTMLReader.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/RemoteContentPrivacyBar.h"
#include "PimoMac/views/MailLinkOpener.h"
#include "PimoMac/views/MailWebEngine.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::waitUntil;

namespace {

// The schemes exist before the test program's application.
[[maybe_unused]] const bool kSchemes = (registerMailURLSchemes(), true);

// Answers every request with a 1 x 1 GIF and keeps the request lines.
class CountingServer : public QTcpServer {
 public:
  // Port 0 lets the system choose a free port, which the fixtures then get in place of PORT. The
  // result of listen is not looked at here; initTestCase checks it through isListening.
  CountingServer() {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so they are taken until none is
      // left.
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // A request can arrive in pieces. They are gathered per socket until the empty line that
          // ends the headers, and nothing is counted or answered before that.
          buffer_[socket] += socket->readAll();
          const int end = buffer_[socket].indexOf("\r\n\r\n");
          if (end < 0) return;
          // From "GET /img/plain.gif HTTP/1.1" the second word, "/img/plain.gif", is kept. A line
          // without one is kept as an empty path, so it still counts as a request and breaks the
          // checks that expect none.
          const QList<QByteArray> words = buffer_[socket].left(buffer_[socket].indexOf("\r\n")).split(' ');
          paths << (words.size() > 1 ? QString::fromLatin1(words[1]) : QString());
          static const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(gif.size()) + "\r\n\r\n" + gif);
          // Closes only after the bytes just written have gone out. Each connection serves a
          // single request, as the Connection header announces.
          socket->disconnectFromHost();
          buffer_.remove(socket);
        });
        // The socket is deleted from the event loop, not inside its own signal.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  // In order of arrival. The server lives for the whole run, so the tests clear this list to count
  // from a known point.
  QStringList paths;

 private:
  QHash<QTcpSocket*, QByteArray> buffer_;
};

// Gives an empty string when the file cannot be opened. Every "PORT" in the text is replaced, so a
// fixture may use that word only for the port. The bytes are decoded as UTF-8 here, before the
// view sees them.
QString fixture(const QString& name, quint16 port) {
  QFile file(QDir(qEnvironmentVariable("PIMO_SOURCE_DIR")).filePath("tests/fixtures/mail-html/" + name + ".html"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).replace(QLatin1String("PORT"), QString::number(port));
}

// What the loader gives for one content id. With hang set the other two fields are not used, and
// the answer ends only by an exception.
struct InlineAnswer {
  QByteArray data;
  QString mimeType;
  bool hang = false;
};

// The answer is taken by value because the coroutine can outlive the call that started it; a
// reference to the caller's temporary would dangle after the first suspension.
Task<MailInlineImage> answerInline(QObject* context, InlineAnswer answer) {
  if (answer.hang) {
    QtClock clock;
    CancellationToken token = co_await currentTaskToken();
    // Waits an hour unless the task is cancelled. Either way the next statement throws, so a
    // hanging answer does not produce an image.
    const bool slept = co_await clock.sleepFor(std::chrono::hours(1), token);
    (void)slept;
    throw std::runtime_error("stopped");
  }
  co_return MailInlineImage{answer.data, answer.mimeType};
}

// A view in a window of its own, shown as in a reading column.
struct Shown {
  // The scroll area takes ownership of the view in setWidget, so the plain pointer below is valid
  // as long as the window is and must not be deleted.
  std::unique_ptr<QScrollArea> window = std::make_unique<QScrollArea>();
  SafeMailHTMLView* view = new SafeMailHTMLView(QStringLiteral("message.m1.htmlBody"));
  QStringList loaderCalls;
  QStringList outcomes;
  QHash<QString, InlineAnswer> answers;
  // The callbacks set here hold this, so a Shown has to stay where it was built. Without a loader
  // none is set at all, which is a case of its own for cid: images.
  explicit Shown(bool withLoader = true) {
    window->setWidgetResizable(true);
    window->setWidget(view);
    window->resize(720, 600);
    if (withLoader)
      view->setInlineImageLoader([this](QString contentID) {
        // Each call is noted before it is answered, so a test can also see calls that do not
        // finish. An id with no prepared answer gets a few bytes of type image/gif.
        loaderCalls << contentID;
        return answerInline(view, answers.value(contentID, InlineAnswer{QByteArray("GIF89a"), "image/gif"}));
      });
    // Ids are cut to eight characters to keep the very long ones readable; "slow" ending as
    // stopped is noted as "slow=stopped".
    QObject::connect(view, &SafeMailHTMLView::inlineRequestEnded, view,
                     [this](const QString& id, const QString& outcome) { outcomes << id.left(8) + "=" + outcome; });
    window->show();
  }
  bool load(const QString& html, bool allowed, SafeMailHTMLPresentation presentation = SafeMailHTMLPresentation::embedded) {
    view->setContent(html, allowed, presentation);
    // Gives the event loop one turn, since setContent leaves the loading for later, and only then
    // polls for readiness. The result is false when 30 seconds were not enough.
    QTest::qWait(0);
    return waitUntil([this] { return view->isContentReady(); }, 30000);
  }
  // Makes the engine's asynchronous call look synchronous by running the event loop until the
  // callback has come. After ten seconds without one, the result is an invalid QVariant.
  QVariant evaluate(const QString& script) {
    QVariant result;
    bool done = false;
    // The application world shares the page's DOM but not its script variables, so the mail cannot
    // redefine what these probes call.
    view->webView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
      result = value;
      done = true;
    });
    waitUntil([&] { return done; }, 10000);
    return result;
  }
};

// A message body view over user defaults of its own, in a reading column.
struct ShownBody {
  // The temporary file only supplies a unique name; the defaults live beside it in a .conf file.
  // The window is declared last and so destroyed first, taking the body view with it while the
  // defaults still exist.
  QTemporaryFile file;
  std::unique_ptr<UserDefaults> defaults;
  QScrollArea window;
  MailHTMLBodyView* body = nullptr;
  ShownBody() {
    // On failure the defaults and the body stay null, so a test has to check the defaults before
    // it uses either.
    if (!file.open()) return;
    defaults = std::make_unique<UserDefaults>(file.fileName() + ".conf");
    body = new MailHTMLBodyView(*defaults);
    window.setWidget(body);
    window.setWidgetResizable(true);
    window.resize(760, 600);
    window.show();
  }
};

// Ann's message m1 in account acct.
MailHTMLBodyInputs messageInputs() {
  MailHTMLBodyInputs in;
  in.senderEmail = "ann@example.org";
  in.accountID = "acct";
  in.messageID = QString("m1");
  // The names of the parts start with this id, as in "message.m1.htmlBody.remoteContent" for the
  // bar and "message.m1.htmlBody.fullReader" for the reader. The html and any review reason are
  // left to the caller.
  in.accessibilityBaseID = "message.m1.htmlBody";
  return in;
}

}  // namespace

class SafeMailViewTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CountingServer> server_;
  // Addresses handed to either outside handler, web or mailto, in one list, so a test sees their
  // common order.
  QList<QUrl> opened_;

  Q_SLOT void initTestCase() {
    server_ = std::make_unique<CountingServer>();
    QVERIFY(server_->isListening());
    // Replaces the real openers for the whole run: a click in a test adds to the list and starts
    // no browser or mail program.
    setExternalURLOpener([this](const QUrl& url) { opened_ << url; });
    setMailtoURLHandler([this](const QUrl& url) { opened_ << url; });
  }
  Q_SLOT void init() {
    server_->paths.clear();
    opened_.clear();
    // A failed check returns at once and can leave an appearance set by an earlier test, so it is
    // reset here and not only at that test's end.
    Appearance::instance().override(std::nullopt);
  }

  Q_SLOT void hostileMailNeitherRunsNorLoads_data() {
    // Each name is also the name of a fixture file. A name without its file fails on the empty
    // text and is not passed over.
    QTest::addColumn<QString>("name");
    for (const char* name : {"remote-img", "srcset", "background-attr", "style-url", "import", "link-stylesheet",
                             "link-preload", "link-preload-image", "link-icon", "font-face", "iframe", "iframe-srcdoc", "object", "embed", "video-poster",
                             "input-image", "svg-image", "protocol-relative", "base-href", "form", "meta-refresh",
                             "a-ping", "script-src", "inline-script", "handlers", "links", "file-image", "charset",
                             "invalid-utf8"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  Q_SLOT void hostileMailNeitherRunsNorLoads() {
    QFETCH(QString, name);
    const QString html = fixture(name, server_->serverPort());
    QVERIFY2(!html.isEmpty(), qPrintable(name));
    // Each pass gets a new view and an empty request list, so what the allowed pass fetches cannot
    // be mistaken for a leak in the blocked one.
    for (bool allowed : {false, true}) {
      server_->paths.clear();
      Shown shown;
      QVERIFY2(shown.load(html, allowed), qPrintable(name + (allowed ? " allowed" : " blocked")));
      QTest::qWait(400);  // stragglers: a refresh, a preload, a ping
      // Blocked means no request at all, images included. The allowed pass sets a limit but does
      // not demand a request; that is left to allowedImagesArrive.
      if (!allowed) {
        QVERIFY2(server_->paths.isEmpty(), qPrintable(name + ": " + server_->paths.join(' ')));
      } else {
        // Only the mail's own images: no frame's, no poster, no preload.
        for (const QString& path : std::as_const(server_->paths))
          QVERIFY2(path.startsWith("/img/"), qPrintable(name + " allowed fetched " + path));
      }
      // Frames, plug-ins and media never render.
      QCOMPARE(shown.evaluate("window.frames.length + document.querySelectorAll("
                              "'iframe, frame, frameset, object, embed, video, audio, link').length")
                   .toInt(),
               0);
      // The page stays on its own document and nothing of it ran.
      QCOMPARE(shown.view->webView()->page()->url(), shown.view->documentURL());
      // A title of RAN is the sign that a script of the mail was executed. The line after it
      // checks that no address was passed outside without a click.
      QVERIFY(shown.evaluate("document.title") != QVariant("RAN"));
      QVERIFY(opened_.isEmpty());
    }
  }

  // The counterpart of the blocked checks: it shows that the server can be reached from a page and
  // does count, without which an empty list would prove little.
  Q_SLOT void allowedImagesArrive() {
    Shown shown;
    QVERIFY(shown.load(fixture("remote-img", server_->serverPort()), true));
    // The request may arrive after the view has reported itself ready, so it is waited for.
    QVERIFY(waitUntil([&] { return server_->paths.contains("/img/plain.gif"); }));
  }

  Q_SLOT void charsetDeclarationsKeepTheTextAsWritten() {
    for (const char* name : {"charset", "invalid-utf8"}) {
      Shown shown;
      QVERIFY(shown.load(fixture(name, server_->serverPort()), false));
      // The umlaut and the sharp s would come out garbled if a charset named in the mail were
      // applied to text that is already decoded.
      QVERIFY2(shown.evaluate("document.body.innerText").toString().contains(QString::fromUtf8("Grüße")), name);
    }
  }

  Q_SLOT void hugeDocumentsBecomeReady() {
    Shown shown;
    QString big = QStringLiteral("<p>Grüße</p>");
    // The document grows to about 6.3 million characters; reserving the room first avoids repeated
    // copying.
    big.reserve(6 * 1024 * 1024 + 100);
    while (big.size() < 6 * 1024 * 1024) big += QStringLiteral("<p>A long newsletter paragraph, line after line.</p>\n");
    QVERIFY(shown.load(big, false));
    QVERIFY(waitUntil([&] { return shown.view->isLongContent(); }, 30000));
    // The height reported for a long body stops at 1600, however tall the page is. The flag is
    // awaited first, since it can come after readiness.
    QCOMPARE(shown.view->contentHeight(), 1600.0);

    Shown nested;
    QString deep;
    // Each level takes 5 characters to open and 6 to close, so 11 for each of the 100000, with a
    // little room for the word in the middle.
    deep.reserve(100000 * 11 + 10);
    for (int i = 0; i < 100000; ++i) deep += QStringLiteral("<div>");
    deep += QStringLiteral("deep");
    for (int i = 0; i < 100000; ++i) deep += QStringLiteral("</div>");
    QVERIFY(nested.load(deep, false));
    // The document itself arrives, not only a first measurement of the page.
    QVERIFY(waitUntil([&] { return nested.evaluate("document.body.innerText").toString().trimmed() == "deep"; }, 30000));
    QVERIFY(server_->paths.isEmpty());
  }

  Q_SLOT void inlineImagesAreChecked() {
    Shown shown;
    // Two ids on either side of the limit: 1024 characters are accepted and 1025 are refused.
    const QString id1024(1024, 'a');
    const QString id1025(1025, 'b');
    // 10485760 bytes, or 10 x 1024 x 1024, are still served, and one byte more is refused.
    shown.answers.insert("max", {QByteArray(10'485'760, 'x'), "image/png"});
    shown.answers.insert("over", {QByteArray(10'485'761, 'x'), "image/png"});
    shown.answers.insert("empty", {QByteArray(), "image/png"});
    // The type is compared without regard to case. Its bytes begin like a GIF while the type says
    // PNG, and it is served all the same: the declared type decides, not the content.
    shown.answers.insert("upper", {QByteArray("GIF89a"), "IMAGE/PNG"});
    shown.answers.insert("octet", {QByteArray("GIF89a"), "application/octet-stream"});
    // The eight sources also vary the writing: no quotes, single and double quotes, and a scheme
    // in capitals. The last one skips cid: and names the inline scheme directly with a host that
    // is not this view's.
    const QString html = QStringLiteral(
                             "<img src=cid:max><img src=\"CID:over\"><img src='cid:empty'><img src=cid:upper>"
                             "<img src=cid:octet><img src=cid:%1><img src=cid:%2><img src=pimo-inline://other/x>")
                             .arg(id1024, id1025);
    QVERIFY(shown.load(html, false));
    QVERIFY(waitUntil([&] { return shown.outcomes.size() >= 8; }, 30000));
    // The images finish in no fixed order, so both lists are sorted before they are compared.
    shown.outcomes.sort();
    // 422 marks an image that was loaded and then refused for its size or type; 400 marks an
    // address refused beforehand. Those two are reported as a path with its slash, so the
    // 1025-character id shows as the slash and seven letters.
    QStringList expected{"max=served", "over=422", "empty=422", "upper=served", "octet=422",
                         id1024.left(8) + "=served", "/" + id1025.left(7) + "=400", "/x=400"};
    expected.sort();
    QCOMPARE(shown.outcomes, expected);
    // Refused addresses never reach the loader.
    QVERIFY(!shown.loaderCalls.contains(id1025));
    // Eight images less the two refused addresses leave six calls, so the oversized, empty and
    // wrongly typed ones did reach the loader.
    QCOMPARE(shown.loaderCalls.size(), 6);
    QCOMPARE(shown.view->inlineImageHandler()->runningCount(), 0);
  }

  Q_SLOT void aStoppedInlineLoadSendsNothing() {
    Shown shown;
    shown.answers.insert("slow", {QByteArray(), QString(), true});
    // The page becomes ready although its image is still outstanding, so a slow image does not
    // hold up the text.
    QVERIFY(shown.load("<p>x</p><img src=cid:slow>", false));
    QVERIFY(waitUntil([&] { return shown.loaderCalls.contains("slow"); }));
    QCOMPARE(shown.view->inlineImageHandler()->runningCount(), 1);
    shown.view->dismantle();
    // The count drops within dismantle itself, while the outcome is reported later and has to be
    // waited for.
    QCOMPARE(shown.view->inlineImageHandler()->runningCount(), 0);
    QVERIFY(waitUntil([&] { return shown.outcomes.contains("slow=stopped"); }));
  }

  Q_SLOT void viewsServeOnlyTheirOwnMessagesImages() {
    Shown first;
    Shown second;
    first.answers.insert("logo", {QByteArray("GIF89a-first"), "image/gif"});
    second.answers.insert("logo", {QByteArray("GIF89a-second"), "image/gif"});
    // Set directly and not through load(), so that both views have their request for the same
    // content id under way together.
    first.view->setContent("<img src=cid:logo>", false, SafeMailHTMLPresentation::embedded);
    second.view->setContent("<img src=cid:logo>", false, SafeMailHTMLPresentation::embedded);
    QVERIFY(waitUntil([&] { return first.outcomes.size() == 1 && second.outcomes.size() == 1; }, 30000));
    QCOMPARE(first.loaderCalls, QStringList{"logo"});
    QCOMPARE(second.loaderCalls, QStringList{"logo"});
    // A view without a loader blocks cid: images altogether.
    Shown none(false);
    QVERIFY(none.load("<img src=cid:logo><p>x</p>", false));
    // Nothing can be awaited when the point is that nothing happens, so the loader and handler get
    // a fixed time to stay silent.
    QTest::qWait(300);
    QVERIFY(none.outcomes.isEmpty());
  }

  // The engine keeps loaded pictures in memory by address: a reused view
  // showing a second message that names the same content id must show that
  // message's picture, asked of its loader, never the first one's.
  Q_SLOT void aReusedViewShowsEachMessagesOwnPicture() {
    // The pictures differ only in width, 3 or 5 pixels, so the width the page reports tells which
    // message's picture it shows.
    auto png = [](int width) {
      QImage image(width, 1, QImage::Format_RGB32);
      image.fill(Qt::red);
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      return bytes;
    };
    Shown shown;
    // Gives 0 while the image is missing or unfinished, which matches neither width, so it can be
    // polled during a reload.
    auto widthShown = [&] {
      return shown.evaluate("(function(){var i=document.getElementById('p');return i&&i.complete?i.naturalWidth:0;})()")
          .toInt();
    };
    shown.answers.insert("image001.png", {png(3), "image/png"});
    QVERIFY(shown.load("<p>first</p><img id=p src=cid:image001.png>", false));
    QVERIFY(waitUntil([&] { return widthShown() == 3; }, 30000));
    const QString firstHost = shown.view->inlineImageHost();
    shown.answers.insert("image001.png", {png(5), "image/png"});
    QVERIFY(shown.load("<p>second</p><img id=p src=cid:image001.png>", false));
    // The host in the inline address changes with the document. The same content id thus has a new
    // address, and the engine's stored copy of the old one does not match.
    QVERIFY(shown.view->inlineImageHost() != firstHost);
    QVERIFY(waitUntil([&] { return widthShown() == 5; }, 30000));
    // The second entry shows that the second picture was asked of the loader and not taken from
    // memory.
    QCOMPARE(shown.loaderCalls, (QStringList{"image001.png", "image001.png"}));
    // The page asked for the second document's own address.
    QVERIFY(shown.evaluate("document.getElementById('p').src").toString().startsWith(
        "pimo-inline://" + shown.view->inlineImageHost() + "/"));
  }

  Q_SLOT void linksLeaveOnlyOnAClick() {
    Shown shown;
    const QString html = QStringLiteral(
        "<p style='font-size:40px'><a id=site href='HTTPS://example.org/'>Open site</a></p>"
        "<p style='font-size:40px'><a id=blank target=_blank href='https://example.org/blank'>New window</a></p>"
        "<p style='font-size:40px'><a id=js href='javascript:void(0)'>Script</a></p>"
        "<p style='font-size:40px'><a id=mail href='mailto:ann@example.org'>Mail</a></p>");
    QVERIFY(shown.load(html, false));
    const QUrl document = shown.view->documentURL();
    // Finds the middle of the link in page coordinates and clicks there. They serve as widget
    // coordinates because the page is neither scrolled nor zoomed. It gives false when the element
    // or the target widget is missing.
    auto click = [&](const QString& id) {
      const QVariantList box = shown.evaluate(QStringLiteral(
          "(function(){var r=document.getElementById('%1').getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                                                 .arg(id)).toList();
      // The web view does not take mouse input itself; its focus proxy is the inner widget that
      // does.
      QWidget* target = shown.view->webView()->focusProxy();
      if (box.size() != 2 || !target) return false;
      QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
      return true;
    };
    QVERIFY(click("site"));
    QVERIFY(waitUntil([&] { return opened_.size() == 1; }));
    QCOMPARE(opened_.back(), QUrl("https://example.org/"));
    // A link for a new window goes through the same opener as a plain one, and no second view
    // appears.
    QVERIFY(click("blank"));
    QVERIFY(waitUntil([&] { return opened_.size() == 2; }));
    QCOMPARE(opened_.back(), QUrl("https://example.org/blank"));
    QVERIFY(click("mail"));
    QVERIFY(waitUntil([&] { return opened_.size() == 3; }));
    QCOMPARE(opened_.back(), QUrl("mailto:ann@example.org"));
    // The script link must do nothing: after a fixed wait there are still three addresses and the
    // page is on the document it started with.
    QVERIFY(click("js"));
    QTest::qWait(300);
    QCOMPARE(opened_.size(), 3);
    QCOMPARE(shown.view->webView()->page()->url(), document);
  }

  Q_SLOT void equalDocumentsDoNotReload() {
    Shown shown;
    QVERIFY(shown.load("<p>same</p>", false));
    const QUrl first = shown.view->documentURL();
    // With the same text, permission and presentation the document keeps its address. In the next
    // call only the permission differs, and that is enough for a new one, visible as soon as
    // setContent returns.
    shown.view->setContent("<p>same</p>", false, SafeMailHTMLPresentation::embedded);
    QCOMPARE(shown.view->documentURL(), first);
    shown.view->setContent("<p>same</p>", true, SafeMailHTMLPresentation::embedded);
    QVERIFY(shown.view->documentURL() != first);
    QCOMPARE(shown.view->accessibleValue(), QString("same"));
    QCOMPARE(shown.view->webView()->accessibleName(), QString("Message body"));
  }

  // The body's context menu opens without a loop of its own: the request
  // returns with it open, "Select All" selects, and the menu goes once closed.
  Q_SLOT void theContextMenuAnswersAtOnce() {
    Shown shown;
    QVERIFY(shown.load("<p>words to select</p>", false));
    bool held = false;
    // Keeps the test from hanging. If the menu ran a loop of its own, the signal below would not
    // return; the timer would then fire inside that loop, close the menu and record it in held.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&held] {
      held = true;
      if (QWidget* open = QApplication::activePopupWidget()) open->close();
    });
    guard.start(2000);
    Q_EMIT shown.view->webView()->customContextMenuRequested(QPoint(5, 5));
    guard.stop();
    QVERIFY(!held);
    // The guarded pointer turns null when the menu is deleted, which the last check waits for.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    QCOMPARE(entries, (QStringList{"Copy", "Select All"}));
    // Chooses the last entry by keyboard, as a user would, so its action and the closing of the
    // menu are both tested.
    menu->setActiveAction(menu->actions().last());
    QTest::keyClick(menu, Qt::Key_Return);
    QVERIFY(waitUntil([&] { return shown.view->webView()->page()->hasSelection(); }, 10000));
    QVERIFY(waitUntil([&] { return menu.isNull(); }));
  }

  Q_SLOT void theLatestContentIsTheOneLoaded() {
    Shown shown;
    QVERIFY(shown.load("<p>first</p>", false));
    // Set in one turn: the second document is never loaded, the third is.
    shown.view->setContent("<p>second</p>", false, SafeMailHTMLPresentation::embedded);
    // The second document already has an address of its own although it is not loaded; comparing
    // with it shows that the third did not inherit it.
    const QUrl second = shown.view->documentURL();
    QVERIFY(shown.load("<p>third</p>", false));
    QVERIFY(waitUntil([&] { return shown.view->webView()->page()->url() == shown.view->documentURL(); }, 30000));
    QVERIFY(shown.view->documentURL() != second);
    QVERIFY(waitUntil([&] { return shown.evaluate("document.body.innerText").toString() == "third"; }, 30000));
    QCOMPARE(shown.view->accessibleValue(), QString("third"));
    QVERIFY(shown.view->loadedDocument().contains("<p>third</p>"));
    // A view dismantled before its document is made loads nothing more.
    shown.view->setContent("<p>fourth</p>", false, SafeMailHTMLPresentation::embedded);
    // Called in the same turn as setContent, before the deferred load has begun. The page
    // therefore keeps the third text, and the view, now waiting for nothing, is not ready.
    shown.view->dismantle();
    QTest::qWait(400);
    QCOMPARE(shown.evaluate("document.body.innerText").toString(), QString("third"));
    QVERIFY(!shown.view->isContentReady());
  }

  Q_SLOT void theBodyViewFollowsSavedPermissions() {
    ShownBody shown;
    QVERIFY(shown.defaults);
    UserDefaults& defaults = *shown.defaults;
    MailHTMLBodyView* body = shown.body;
    MailHTMLBodyInputs in = messageInputs();
    in.html = fixture("remote-img", server_->serverPort());
    body->setInputs(in);
    // Asks for visibility relative to the body, which does not depend on the window having
    // appeared on screen yet.
    QVERIFY(body->privacyBar()->isVisibleTo(body));
    QVERIFY(!body->shouldLoadRemoteContent());
    QCOMPARE(body->privacyBar()->objectName(), QString("message.m1.htmlBody.remoteContent"));
    QVERIFY(waitUntil([&] { return body->htmlView()->isContentReady(); }, 30000));
    QVERIFY(!body->placeholder()->isVisible());
    QVERIFY(server_->paths.isEmpty());

    // A toggle is a choice for this visit only: it changes what is loaded at once, but the key
    // stays absent from the defaults.
    body->toggleImages();  // once: nothing stored
    QVERIFY(body->shouldLoadRemoteContent());
    QVERIFY(!defaults.contains(RemoteContentTrustStore::kImagePermissionsKey));
    QVERIFY(waitUntil([&] { return server_->paths.contains("/img/plain.gif"); }));
    body->toggleImages();
    QVERIFY(!body->shouldLoadRemoteContent());

    // "Always Load Images from": stored, and the choice of this visit gives way.
    body->trustSender();
    QVERIFY(body->shouldLoadRemoteContent());
    QVERIFY(body->privacyBarState().isSenderTrusted);
    QVERIFY(!body->remoteContentOverride());
    // A rule removed elsewhere (the settings) applies at once.
    RemoteContentTrustStore::removeSenderRules("ann@example.org", "acct", defaults);
    QVERIFY(!body->shouldLoadRemoteContent());
    RemoteContentTrustStore::allowSender("ann@example.org", "acct", defaults);
    QVERIFY(body->shouldLoadRemoteContent());
    // Junk pauses it.
    in.remoteContentReviewReason = QString("junk");
    body->setInputs(in);
    QVERIFY(!body->shouldLoadRemoteContent());
    QVERIFY(!body->privacyBarState().canTrustSender);
    // A body whose HTML loads nothing remote shows no bar.
    in.html = "<img src=cid:a1><p>Only inline</p>";
    body->setInputs(in);
    QVERIFY(!body->privacyBar()->isVisibleTo(body));
  }

  // In a reading column an upright wheel scrolls the column, not the page;
  // the full reader's page keeps its wheel, and so does a sideways one.
  Q_SLOT void theWheelScrollsTheEnclosingColumn() {
    struct Case {
      SafeMailHTMLPresentation presentation;
      QPoint angle;
      bool scrollsColumn;
    };
    // The third case moves both ways, 240 sideways against 120 down. The larger part decides, so
    // it counts as sideways and stays with the page.
    const Case cases[] = {{SafeMailHTMLPresentation::embedded, {0, -120}, true},
                          {SafeMailHTMLPresentation::reader, {0, -120}, false},
                          {SafeMailHTMLPresentation::embedded, {-240, -120}, false}};
    for (const Case& c : cases) {
      Shown shown;
      QVERIFY(shown.load("<div style='height:3000px'>A tall newsletter</div>", false, c.presentation));
      // Makes the view taller than the 600 pixel window; without that the column would have
      // nothing to scroll and the first case could not pass.
      shown.view->setMinimumHeight(1600);
      QVERIFY(waitUntil([&] { return shown.window->verticalScrollBar()->maximum() > 0; }));
      QWidget* page = shown.view->webView()->focusProxy();
      QVERIFY(page);
      const QPointF at(20, 20);
      QWheelEvent wheel(at, page->mapToGlobal(at), QPoint(), c.angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                        false);
      // The event is delivered before this call returns, so the column's movement can be checked
      // at once. In the other two cases a wait is needed to catch a late one.
      QCoreApplication::sendEvent(page, &wheel);
      if (!c.scrollsColumn) QTest::qWait(300);  // what the page gives back arrives later
      QCOMPARE(shown.window->verticalScrollBar()->value() > 0, c.scrollsColumn);
    }
  }

  // In the dark appearance a light mail sits on a white rounded card inset
  // by 12 px; a mail that declares dark support, and the light appearance,
  // have none. The body view's own painting is probed (its children, the
  // page included, left out).
  Q_SLOT void theDarkAppearanceCardsLightMail() {
    struct Case {
      ColorScheme scheme;
      const char* html;
      bool card;
    };
    const Case cases[] = {{ColorScheme::dark, "<p>Light mail</p>", true},
                          {ColorScheme::dark, "<meta name=color-scheme content='light dark'><p>Both</p>", false},
                          {ColorScheme::light, "<p>Light mail</p>", false}};
    for (const Case& c : cases) {
      // Set before the body view is built, so that it is created in the appearance under test.
      Appearance::instance().override(c.scheme);
      ShownBody shown;
      QVERIFY(shown.defaults);
      MailHTMLBodyInputs in = messageInputs();
      in.html = c.html;
      shown.body->setInputs(in);
      QVERIFY(waitUntil([&] { return shown.body->htmlView()->isContentReady(); }, 30000));
      QWidget* card = shown.body->htmlView()->parentWidget();
      QCOMPARE(card->layout()->contentsMargins().left(), c.card ? 12 : 0);
      // Magenta marks every pixel that the body leaves unpainted, so white can only come from the
      // body's own drawing. The empty render flags leave out its children and the window
      // background.
      QImage image(shown.body->size(), QImage::Format_ARGB32);
      image.fill(Qt::magenta);
      shown.body->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
      // Half-way down the left side and 6 pixels in, which lies within the 12 pixel inset and so
      // shows the card and not the page. The corner point, one pixel in, falls outside the
      // rounding.
      const QPoint inset = card->geometry().topLeft() + QPoint(6, card->height() / 2);
      const QPoint corner = card->geometry().topLeft() + QPoint(1, 1);
      QCOMPARE(image.pixelColor(inset) == QColor(Qt::white), c.card);
      // The corner is rounded off.
      QVERIFY(image.pixelColor(corner) != QColor(Qt::white));
    }
    Appearance::instance().override(std::nullopt);
  }

  Q_SLOT void aRendererThatDiesLeavesTheMessagesText() {
    QTemporaryFile file;
    QVERIFY(file.open());
    UserDefaults defaults(file.fileName() + ".conf");
    MailHTMLBodyView body(defaults);
    body.resize(760, 400);
    body.show();
    MailHTMLBodyInputs in;
    in.html = "<p>Hello <b>Ann</b></p>";
    in.accessibilityBaseID = "threadDetail.htmlBody";
    body.setInputs(in);
    // Sends the engine's signal by hand, so the fallback is tested without a real crash and before
    // the page needs to have loaded.
    Q_EMIT body.htmlView()->webView()->page()->renderProcessTerminated(
        QWebEnginePage::CrashedTerminationStatus, 11);
    QVERIFY(body.fallbackText()->isVisibleTo(&body));
    // The text is taken from the message's HTML without its tags, so it does not depend on the
    // page that has gone.
    QCOMPARE(body.fallbackText()->text(), QString("Hello Ann"));
    QVERIFY(!body.placeholder()->isVisibleTo(&body));
  }

  Q_SLOT void aLongBodyOpensTheFullReader() {
    ShownBody shown;
    QVERIFY(shown.defaults);
    MailHTMLBodyView* body = shown.body;
    MailHTMLBodyInputs in = messageInputs();
    // One remote image, so that there is something to permit, and 3000 paragraphs, so that the
    // page goes past the height limit and the button for the full message appears.
    in.html = fixture("remote-img", server_->serverPort()) +
              QStringLiteral("<p>A newsletter line.</p>").repeated(3000);
    body->setInputs(in);
    QVERIFY(waitUntil([&] { return body->htmlView()->isLongContent(); }, 30000));
    QCOMPARE(body->htmlView()->contentHeight(), 1600.0);
    auto* readFull = body->findChild<QAbstractButton*>("message.m1.htmlBody.readFullMessage");
    QVERIFY(readFull && readFull->isVisibleTo(body));
    readFull->click();
    FullMailHTMLReader* reader = body->fullReader();
    QVERIFY(reader);
    QCOMPARE(reader->size(), QSize(900, 720));
    // Blocks the window it belongs to and leaves the application's other windows usable.
    QCOMPARE(reader->windowModality(), Qt::WindowModal);
    QCOMPARE(reader->windowTitle(), QString("Full Message"));
    QCOMPARE(reader->objectName(), QString("message.m1.htmlBody.fullReader"));
    QCOMPARE(reader->htmlView()->presentation(), SafeMailHTMLPresentation::reader);
    QVERIFY(waitUntil([&] { return reader->htmlView()->isContentReady(); }, 30000));
    // Loading once in the reader's bar acts on the body view: both load.
    QVERIFY(!reader->htmlView()->allowsRemoteContent());
    // The reader's bar only sends a request. The body view holds the decision and passes it on to
    // its own page, the reader's page and the reader's bar before this line returns.
    Q_EMIT reader->privacyBar()->toggleImagesRequested();
    QVERIFY(body->shouldLoadRemoteContent());
    QVERIFY(reader->htmlView()->allowsRemoteContent());
    QVERIFY(reader->privacyBar()->state().imagesLoaded);
    // Escape closes it like "Done".
    QPointer<FullMailHTMLReader> watched(reader);
    QTest::keyClick(reader, Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return !watched; }));
    QVERIFY(!body->fullReader());
  }
};

PIMO_APP_TEST(SafeMailViewTest)
#include "safe_mail_view_test.moc"
