/*
 * Builds a dialog with a title row above a preview pane, then fills both from one URL. The
 * constructor only lays out widgets and connects the buttons; showFile picks the pane's mode from
 * the file's suffix. The stored URL links the two: showFile writes it, and the external-open
 * button reads it at click time, so the button follows a replaced file.
 */
#include "PimoMac/views/InvoicePreviewWindow.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/FilePreviewPane.h"

namespace pimo::ui {

InvoicePreviewWindow::InvoicePreviewWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("invoicePreview.window"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(620, 520);
  resize(760, 640);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(12);
  auto* titleRow = new QHBoxLayout();
  title_ = new QLabel();
  title_->setObjectName(QStringLiteral("invoicePreview.title"));
  // A file name may contain characters that look like markup; plain text shows them as they are.
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(appFontOfSize(14, QFont::DemiBold));
  title_->setWordWrap(true);
  auto* openExternal = new QPushButton(pimo::ui::tr("Open in Default App"));
  openExternal->setObjectName(QStringLiteral("invoicePreview.openExternal"));
  auto* done = new QPushButton(pimo::ui::tr("Done"));
  done->setObjectName(QStringLiteral("invoicePreview.done"));
  done->setDefault(true);
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(openExternal);
  titleRow->addWidget(done);
  stack->addLayout(titleRow);
  auto* rule = new QFrame();
  rule->setFrameShape(QFrame::HLine);
  stack->addWidget(rule);
  pane_ = new FilePreviewPane(QStringLiteral("invoicePreview"));
  stack->addWidget(pane_, 1);
  // Escape is the dialog's own reject.
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  connect(openExternal, &QPushButton::clicked, this, [this] {
    // Does nothing before the first file is set or when the URL isn't a local one.
    if (file_.isLocalFile()) openWithDefaultApplication(file_);
  });
}

void InvoicePreviewWindow::showFile(const QUrl& file) {
  // Compares URLs, not contents: the same URL again leaves the pane as it is.
  if (file == file_) return;
  file_ = file;
  const QString path = file.toLocalFile();
  const QString name = QFileInfo(path).fileName();
  title_->setText(name);
  setWindowTitle(name);
  setAccessibleName(name);
  // Only the part after the last dot counts, in lower case: "scan.v2.PDF" gives "pdf". A URL that
  // isn't local has an empty path and so no suffix, and ends in the failure text.
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("pdf")) {
    pane_->showPDF(path, pimo::ui::tr("This PDF could not be shown."));
  } else if (suffix == QLatin1String("xml")) {
    pane_->showPlainText(path, pimo::ui::tr("This file could not be shown."));
  } else if (suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ||
             suffix == QLatin1String("gif") || suffix == QLatin1String("webp")) {
    pane_->showPicture(path, pimo::ui::tr("This picture could not be shown."));
  } else {
    pane_->showFailure(pimo::ui::tr("This file cannot be previewed in Pimo. Open it in its default app."));
  }
}

}  // namespace pimo::ui

#include "moc_InvoicePreviewWindow.cpp"
