/*
 * Saves one message's raw source or prints the message, both through dialogs that open without
 * blocking the caller. For print, presentPrint() first collects the ids of the inline images the
 * HTML names, fetchAndPrint() loads them one after another, and makePrintDocument() lays out
 * header and body with that finished set. MailPrintDocument answers resource requests from memory
 * alone. Because the dialogs outlive these calls, the mailbox is held by a guarded pointer, and
 * printer and document by shared ones.
 */
#include "PimoMac/mail/MessageExport.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <QtGui/QTextCursor>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QFileDialog>

#include <exception>
#include <utility>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MailHTMLDocument.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"

namespace pimo::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The picture of a "data:image/...;base64," address, or a null image.
QImage dataImage(const QUrl& url) {
  // For data:image/png;base64,AAAA the text after the scheme splits at the first comma into
  // image/png;base64 and AAAA.
  const QString body = url.toString(QUrl::FullyEncoded).mid(5);  // after "data:"
  const qsizetype comma = body.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  const QString meta = body.left(comma).toLower();
  if (!meta.startsWith(QLatin1String("image/"))) return {};
  // Percent escapes come off first, since even a base64 payload may carry them (%2B for +);
  // without the base64 suffix the unescaped bytes are the picture itself.
  const QByteArray payload = QByteArray::fromPercentEncoding(body.mid(comma + 1).toLatin1());
  const QByteArray bytes = meta.endsWith(QLatin1String(";base64")) ? QByteArray::fromBase64(payload) : payload;
  return QImage::fromData(bytes);
}

}  // namespace

QString proposedEMLName(const QString& messageID) { return QStringLiteral("message-") + messageID + QStringLiteral(".eml"); }

void presentEMLExport(QWidget* parent, MailboxModel& mailbox, const wire::MailMessage& message) {
  const QString id = q(message.messageId);
  auto* panel = new QFileDialog(parent, pimo::ui::tr("Export as EML…"));
  panel->setObjectName(QStringLiteral("message.exportPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setMimeTypeFilters({QStringLiteral("message/rfc822")});
  panel->setDefaultSuffix(QStringLiteral("eml"));
  panel->selectFile(proposedEMLName(id));
  // The panel stays open after this function returns, so the mailbox may be gone by the time a
  // file is chosen; the pointer is then null and no export starts.
  QPointer<MailboxModel> model(&mailbox);
  // fileSelected, not urlSelected: Qt's own dialog never sends urlSelected.
  QObject::connect(panel, &QFileDialog::fileSelected, panel, [model, id](const QString& path) {
    if (model && !path.isEmpty()) (void)model->exportRawMessage(id, QUrl::fromLocalFile(path));  // runs detached
  });
  panel->open();
}

QString printHeaderText(const wire::MailMessage& message, const QDateTime& now) {
  QString date;
  if (message.internalTs >= 1)
    date = mailDateText(QDateTime::fromMSecsSinceEpoch(wire::messageTimeMs(message.internalTs), QTimeZone::utc()), now,
                        QTimeZone::systemTimeZone(), QLocale());
  return QStringLiteral("From: ") + q(message.sender) + QStringLiteral(" <") + q(message.senderEmail) +
         QStringLiteral(">\nTo: ") + q(message.recipientsTo) + QStringLiteral("\nSubject: ") + q(message.subject) +
         QStringLiteral("\nDate: ") + date + QStringLiteral("\n\n");
}

MailPrintDocument::MailPrintDocument(QHash<QString, QImage> images, QObject* parent)
    : QTextDocument(parent), images_(std::move(images)) {}

// The base class is not called, as its version would read local files; what is not answered here
// is noted in refused_ and gets an invalid QVariant. A data: address that does not decode and an
// inline id without a picture end there too.
QVariant MailPrintDocument::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) {
      if (QImage image = dataImage(name); !image.isNull()) return image;
    } else if (const auto id = inlineContentID(name); id && images_.contains(*id)) {
      return images_.value(*id);
    }
  }
  refused_.push_back(name);
  return {};
}

QStringList inlineImageIDs(const QString& html) {
  static const QRegularExpression address(QStringLiteral(R"(pimo-inline://[^\s"'()<>]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  QStringList ids;
  // makePrintDocument() rewrites the HTML the same way, so the ids found here are the ones its
  // layout will ask for. Two images naming the same id give one entry, and so one fetch.
  const QString rewritten = rewriteInlineReferences(html);
  for (auto it = address.globalMatch(rewritten); it.hasNext();)
    if (const auto id = inlineContentID(QUrl(it.next().captured(0))); id && !ids.contains(*id)) ids << *id;
  return ids;
}

std::unique_ptr<MailPrintDocument> makePrintDocument(const wire::MailMessage& message, const QDateTime& now,
                                                     QHash<QString, QImage> inlineImages) {
  const QFont body = appFontOfSize(12, QFont::Normal);
  auto document = std::make_unique<MailPrintDocument>(inlineImages);
  document->setDefaultFont(body);
  document->setTextWidth(560);
  QTextCursor cursor(document.get());
  QTextCharFormat header;
  header.setFont(appFontOfSize(12, QFont::DemiBold));
  cursor.insertText(printHeaderText(message, now), header);
  QTextCharFormat plain;
  plain.setFont(body);
  cursor.setCharFormat(plain);
  const QString html = q(message.bodyHtml);
  if (!html.trimmed().isEmpty()) {
    // The conversion counts when it yields text; the same refusals apply.
    MailPrintDocument scratch(inlineImages);
    // QTextDocument reads a <link> as a container to its end tag, so a mail's
    // unclosed style sheet link would swallow the whole body; style sheets
    // are refused anyway.
    static const QRegularExpression link(QStringLiteral(R"(<link\b[^>]*>)"), QRegularExpression::CaseInsensitiveOption);
    const QString rewritten = rewriteInlineReferences(QString(html).remove(link));
    // The real document already holds the header, so a separate one is needed to tell whether the
    // HTML gave any text. A body of empty paragraphs gives none and falls through to the plain
    // text or snippet.
    scratch.setHtml(rewritten);
    if (!scratch.toPlainText().trimmed().isEmpty()) {
      cursor.insertHtml(rewritten);
      return document;
    }
  }
  cursor.insertText(message.bodyText.empty() ? q(message.snippet) : q(message.bodyText), plain);
  return document;
}

namespace {

void openPrintDialog(QWidget* parent, std::shared_ptr<MailPrintDocument> document) {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  auto* dialog = new QPrintDialog(printer.get(), parent);
  dialog->setObjectName(QStringLiteral("message.printDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The slot owns printer and document, so both live as long as the dialog and go with it; the
  // dialog itself is given just a raw pointer to the printer.
  QObject::connect(dialog, &QDialog::accepted, dialog, [printer, document] { document->print(printer.get()); });
  dialog->open();
}

// Parameters are taken by value because the coroutine can run on after presentPrint() has
// returned, when references could dangle.
Task<void> fetchAndPrint(QPointer<QWidget> parent, wire::MailMessage message, QDateTime now, QStringList ids,
                         InlineImageLoader loader) {
  QHash<QString, QImage> images;
  for (const QString& id : ids) {
    try {
      const MailInlineImage image = co_await loader(id);
      if (!image.mimeType.startsWith(QLatin1String("image/"))) continue;
      if (QImage decoded = QImage::fromData(image.data); !decoded.isNull()) images.insert(id, decoded);
    } catch (...) {
      // A picture that cannot be had prints as nothing.
    }
  }
  // The window may have closed during the fetches; the message is then not printed and no dialog
  // opens.
  if (!parent) co_return;
  openPrintDialog(parent, std::shared_ptr<MailPrintDocument>(makePrintDocument(message, now, std::move(images))));
}

}  // namespace

void presentPrint(QWidget* parent, const wire::MailMessage& message, Clock& clock, InlineImageLoader loader) {
  // Read before the fetches, so slow pictures do not shift the time the date text is worked out
  // from.
  const QDateTime now = clock.wallNow();
  // Without a loader the list is empty and the dialog opens at once, with no inline pictures.
  const QStringList ids = loader ? inlineImageIDs(q(message.bodyHtml)) : QStringList();
  if (ids.isEmpty()) {
    openPrintDialog(parent, std::shared_ptr<MailPrintDocument>(makePrintDocument(message, now)));
    return;
  }
  (void)fetchAndPrint(QPointer<QWidget>(parent), message, now, ids, std::move(loader));  // runs detached
}

}  // namespace pimo::ui

#include "moc_MessageExport.cpp"
