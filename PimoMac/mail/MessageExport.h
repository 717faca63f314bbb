// One message of the open thread leaves the reader: "Export as EML…" saves
// its raw source where the person chooses ("message-<id>.eml"; the mailbox
// writes it and reports "Exported raw message source (%@)."), and "Print…"
// prints its "From: ", "To: ", "Subject: " and "Date: " lines and its body.
//
//   presentEMLExport(window, mailbox, message);            // non-blocking panel
//   presentPrint(window, message, clock, inlineLoader);    // non-blocking dialog
//   auto document = makePrintDocument(message, now, images);
//
// The print document is hostile input laid out by QTextDocument: it loads no
// resource of its own (no http, https, file, qrc or any other address, no
// style sheet). Only data: images and the message's own inline images,
// fetched beforehand through the reader's loader, are answered. Remote
// images are never fetched for print, whatever the remote-content decision:
// printing never tells the sender the message was opened.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtGui/QTextDocument>

#include <memory>

#include "PimoMac/support/Task.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "PimoMac/wire/MailRecords.h"

class QWidget;

namespace pimo::ui {

class Clock;
class MailboxModel;

// "message-" + the message id unchanged + ".eml".
QString proposedEMLName(const QString& messageID);
// Opens the save panel (e-mail messages only); a chosen file starts the
// mailbox's export of the raw message; a cancel does nothing.
void presentEMLExport(QWidget* parent, MailboxModel& mailbox, const wire::MailMessage& message);

// The header lines of a printed message; "Date: " is empty below 1 ms.
QString printHeaderText(const wire::MailMessage& message, const QDateTime& now);

// A document that answers only the resources given to it.
class MailPrintDocument : public QTextDocument {
  Q_OBJECT
 public:
  // images: the inline images by content id.
  explicit MailPrintDocument(QHash<QString, QImage> images = {}, QObject* parent = nullptr);
  // What was asked of loadResource and refused, for tests.
  const QList<QUrl>& refused() const { return refused_; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  QHash<QString, QImage> images_;
  QList<QUrl> refused_;
};

// The header (12 px semibold) over the body: the HTML when it converts to
// some text, else the plain body, else the snippet (12 px regular).
std::unique_ptr<MailPrintDocument> makePrintDocument(const wire::MailMessage& message, const QDateTime& now,
                                                     QHash<QString, QImage> inlineImages = {});

// The content ids of the inline images an HTML body names.
QStringList inlineImageIDs(const QString& html);

// Fetches the inline images through the loader (when given), then opens the
// print dialog; the document prints when the person accepts it.
void presentPrint(QWidget* parent, const wire::MailMessage& message, Clock& clock, InlineImageLoader loader);

}  // namespace pimo::ui
