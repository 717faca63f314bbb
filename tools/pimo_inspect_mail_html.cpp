// pimo-inspect mail-html: one message's HTML in the reader's own widgets
// (MailHTMLBodyView, or the full reader) over the real user defaults, with
// what the view did printed as JSON lines. See tools/pimo_inspect.cpp.
#include "tools/pimo_inspect_mail_html.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>

#include <cstdio>
#include <stdexcept>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/RemoteContentTrustStore.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/FullMailHTMLReader.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/MailLinkOpener.h"
#include "PimoMac/views/MailWebEngine.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::inspect {

namespace {

using namespace pimo::ui;

// Compact JSON escapes line breaks inside strings, so an object fills exactly one line. The flush
// lets a program on the other end of a pipe follow the events as they happen.
void printLine(const QJsonObject& object) {
  const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  std::fflush(stdout);
}

// Only the text after the last dot counts, in either case: "logo.PNG" is image/png, while
// "image001.png@01D" has the suffix "png@01d" and falls through to application/octet-stream.
QString mimeTypeForFile(const QString& name) {
  const QString suffix = QFileInfo(name).suffix().toLower();
  if (suffix == QLatin1String("png")) return QStringLiteral("image/png");
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (suffix == QLatin1String("gif")) return QStringLiteral("image/gif");
  if (suffix == QLatin1String("webp")) return QStringLiteral("image/webp");
  if (suffix == QLatin1String("svg")) return QStringLiteral("image/svg+xml");
  return QStringLiteral("application/octet-stream");
}

// Both texts are taken by value, so the coroutine keeps its own copies after the caller's lambda
// has returned. A refused name and an unreadable file end in the same exception.
Task<MailInlineImage> loadFromDirectory(QString directory, QString contentID) {
  // A content id names a file of the folder, never a path out of it.
  if (contentID.contains('/') || contentID == QLatin1String("..")) throw std::runtime_error("no such image");
  QFile file(QDir(directory).filePath(contentID));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no such image");
  co_return MailInlineImage{file.readAll(), mimeTypeForFile(contentID)};
}

// Moves i onto the value, so the loop's own step continues behind it: with "--width" at 3 and
// "600" at 4, i becomes 4 and the next option is read at 5. At the end of the list i stays. A
// value that begins with dashes is taken as a value.
std::optional<QString> textOption(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) return std::nullopt;
  return QString::fromStdString(args[++i]);
}

}  // namespace

std::optional<MailHTMLOptions> parseMailHTML(const std::vector<std::string>& args, std::string& error) {
  MailHTMLOptions options;
  // Arguments 0 and 1 are the program and the mode, 2 is the file, and options begin at 3.
  if (args.size() < 3) {
    error = "mail-html needs a FILE";
    return std::nullopt;
  }
  options.file = QString::fromStdString(args[2]);
  for (std::size_t i = 3; i < args.size(); ++i) {
    // Bound to the element and not looked up through i again, so messages still name the option
    // after `need` has moved i to its value.
    const std::string& a = args[i];
    // Stores the value and answers true, or sets `error` and answers false, upon which the caller
    // must return at once.
    auto need = [&](QString& into) {
      auto value = textOption(args, i);
      if (!value) error = a + " needs a value";
      else into = *value;
      return bool(value);
    };
    // Holds the value of options whose field is not a plain QString. That way messageID and
    // reviewReason stay unset, rather than empty, when they are not given.
    QString value;
    // A repeated option replaces the earlier one. --trust-sender and --allow-message share one
    // field, so the later of the two is the one carried out.
    if (a == "--allow-remote") options.allowRemote = true;
    else if (a == "--window") options.window = true;
    else if (a == "--trust-sender") options.action = MailHTMLOptions::Action::trustSender;
    else if (a == "--allow-message") options.action = MailHTMLOptions::Action::allowMessage;
    else if (a == "--sender") { if (!need(options.sender)) return std::nullopt; }
    else if (a == "--account") { if (!need(options.account)) return std::nullopt; }
    else if (a == "--message-id") { if (!need(value)) return std::nullopt; options.messageID = value; }
    else if (a == "--subject") { if (!need(options.subject)) return std::nullopt; }
    else if (a == "--review-reason") { if (!need(value)) return std::nullopt; options.reviewReason = value; }
    else if (a == "--inline-dir") { if (!need(options.inlineDirectory)) return std::nullopt; }
    else if (a == "--presentation") {
      if (!need(value)) return std::nullopt;
      if (value != "embedded" && value != "reader") { error = "--presentation is embedded or reader"; return std::nullopt; }
      options.reader = value == "reader";
    } else if (a == "--appearance") {
      if (!need(value)) return std::nullopt;
      if (value != "light" && value != "dark") { error = "--appearance is light or dark"; return std::nullopt; }
      options.dark = value == "dark";
    } else if (a == "--width" || a == "--wait-ms") {
      if (!need(value)) return std::nullopt;
      bool ok = false;
      // The whole text must be a number: "600px" is refused, and so is -1 by the test below, while
      // 0 passes.
      const int number = value.toInt(&ok);
      if (!ok || number < 0) { error = a + " needs a number"; return std::nullopt; }
      (a == "--width" ? options.width : options.waitMs) = number;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  return options;
}

int runMailHTML(int argc, char** argv, const MailHTMLOptions& options) {
  // Must come before QApplication, since Qt WebEngine takes custom URL schemes only until the
  // application object exists.
  registerMailURLSchemes();
  // The platform plugin is chosen while QApplication is constructed, so this has to precede it. A
  // platform set in the environment is kept, and with --window nothing is forced.
  if (!options.window && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("pimo-inspect"));
  Appearance::instance().override(options.dark ? ColorScheme::dark : ColorScheme::light);
  followAppearanceInWindows(app);

  QFile file(options.file);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "pimo-inspect: cannot read %s\n", qPrintable(options.file));
    return 1;
  }
  // Read as UTF-8 whatever charset the HTML declares; bytes that do not fit become U+FFFD.
  const QString html = QString::fromUtf8(file.readAll());

  // One handler serves web and mailto links, so following either prints a line in place of
  // starting another program.
  auto opened = [](const QUrl& url) { printLine({{QStringLiteral("opened"), url.toString()}}); };
  setExternalURLOpener(opened);
  setMailtoURLHandler(opened);

  UserDefaults& defaults = UserDefaults::standard();
  MailHTMLBodyInputs inputs;
  inputs.html = html;
  inputs.senderEmail = options.sender;
  inputs.accountID = options.account;
  inputs.messageID = options.messageID;
  inputs.subject = options.subject;
  inputs.remoteContentReviewReason = options.reviewReason;
  // With the message id "m1" the base is "message.m1.htmlBody".
  inputs.accessibilityBaseID = options.messageID ? QStringLiteral("message.%1.htmlBody").arg(*options.messageID)
                                                 : QStringLiteral("threadDetail.htmlBody");
  if (!options.inlineDirectory.isEmpty()) {
    const QString directory = options.inlineDirectory;
    inputs.inlineImageLoader = [directory](QString contentID) { return loadFromDirectory(directory, contentID); };
  }
  const RemoteImageContext context{inputs.accountID, inputs.senderEmail, inputs.messageID,
                                   inputs.remoteContentReviewReason};
  // The decision is stored before the view gets its inputs, so it is already there when the view
  // first judges them. It goes into the standard defaults and is not taken back at the end.
  if (options.action == MailHTMLOptions::Action::trustSender)
    RemoteContentTrustStore::allowSender(options.sender, options.account, defaults);
  else if (options.action == MailHTMLOptions::Action::allowMessage)
    RemoteContentTrustStore::allowMessage(context, options.subject, defaults);

  QScrollArea window;
  window.setObjectName(QStringLiteral("inspect.mailHTML"));
  window.setWindowTitle(QStringLiteral("pimo-inspect mail-html"));
  window.setWidgetResizable(true);
  // setWidget hands the view to the scroll area, which deletes it, so it is not deleted here.
  auto* body = new MailHTMLBodyView(defaults);
  window.setWidget(body);
  window.resize(options.width + 24, 760);
  // The inputs go first, because shouldLoadRemoteContent judges them. toggleImages flips the
  // state, so it is called only while images are not being loaded; for a sender already allowed it
  // would switch them off.
  body->setInputs(inputs);
  // "Load Images Once" before anything shows.
  if (options.allowRemote && !body->shouldLoadRemoteContent()) body->toggleImages();

  SafeMailHTMLView* view = body->htmlView();
  QJsonObject lastBar;
  // Prints only changes, as remoteContentChanged may come without one in the bar. lastBar starts
  // as an empty object, which no real bar equals, so the first call prints.
  auto printBar = [&] {
    const QJsonObject bar{{QStringLiteral("shown"), body->showsPrivacyBar()},
                          {QStringLiteral("status"), body->privacyBar()->statusText()}};
    if (bar == lastBar) return;
    lastBar = bar;
    printLine({{QStringLiteral("bar"), bar}});
  };
  auto printInline = [](const QString& contentID, const QString& outcome) {
    printLine({{QStringLiteral("inline"),
                QJsonObject{{QStringLiteral("cid"), contentID}, {QStringLiteral("outcome"), outcome}}}});
  };
  QObject::connect(body, &MailHTMLBodyView::remoteContentChanged, body, printBar);
  QObject::connect(view, &SafeMailHTMLView::inlineRequestEnded, view, printInline);
  // The state the bar starts with is printed by hand, since signals sent before the connection
  // above are missed.
  printBar();
  window.show();

  // With the reader open, readiness, height and the renderer's end are taken from its view and no
  // longer from the embedded one; inline image outcomes are printed for both.
  SafeMailHTMLView* watched = view;
  if (options.reader) {
    body->openFullReader();
    watched = body->fullReader()->htmlView();
    QObject::connect(watched, &SafeMailHTMLView::inlineRequestEnded, watched, printInline);
  }
  bool reported = false;
  auto report = [&] {
    // The notifier runs on each change of readiness, also back to false, and only the first time
    // it is true may print and start the timer.
    if (reported || !watched->isContentReady()) return;
    reported = true;
    printLine({{QStringLiteral("ready"), true},
               {QStringLiteral("contentHeight"), watched->contentHeight()},
               {QStringLiteral("isLongContent"), watched->isLongContent()}});
    printLine({{QStringLiteral("accessibleValue"), watched->accessibleValue()}});
    // The delay leaves time for late heights and inline images to be printed; with --window the
    // program stays until the window is closed.
    if (!options.window) QTimer::singleShot(options.waitMs, &app, &QCoreApplication::quit);
  };
  // A notifier watches only as long as its object lives, so both are kept in locals that last
  // through exec.
  QPropertyNotifier readyWatch = watched->bindableIsContentReady().addNotifier(report);
  // Heights keep arriving after readiness; the last one is what a person sees.
  QPropertyNotifier heightWatch = watched->bindableContentHeight().addNotifier([&] {
    // Heights measured before the "ready" line are not printed, so that line comes first.
    if (reported) printLine({{QStringLiteral("contentHeight"), watched->contentHeight()},
                             {QStringLiteral("isLongContent"), watched->isLongContent()}});
  });
  // Only reported: the event loop goes on, and without a first readiness the quit timer is not
  // started.
  QObject::connect(watched, &SafeMailHTMLView::renderProcessEnded, watched, [] {
    printLine({{QStringLiteral("renderer"), QStringLiteral("ended")}});
  });
  return app.exec();
}

}  // namespace pimo::inspect
