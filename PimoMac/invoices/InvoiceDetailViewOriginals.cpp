// The "Original Files" card of the invoice drawer and what its controls do:
// the document rows with their preview and save buttons, "Save All
// Originals…", the missing-PDF notice, the status of an invoice without
// stored documents with its legacy or provider actions, and "Open Source
// Email".
#include <QtCore/QUrl>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <exception>
#include <string>

#include "PimoMac/invoices/InvoiceDetailTexts.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePreviewFiles.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {
namespace {

// Formats a colour for a style sheet with its alpha as a fraction, so an opaque colour with
// channels 10, 20, 30 becomes "rgba(10,20,30,1)". Going through the alpha is what lets translucent
// palette colours and the badge's faint fill survive the trip into CSS.
QString originalsCss(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// Plain text is forced because a label otherwise guesses the format: a file name such as
// "<b>a</b>.pdf" has to appear literally and not as bold markup.
QLabel* originalsLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPixmap originalsSymbolPixmap(const QString& symbol, const QColor& color, int size) {
  return SymbolIcon::named(symbol).icon(color).pixmap(size, size);
}

// An empty symbol name gives a label without a picture, which buildDocumentRow uses because
// fillDocumentRow sets the pixmap later. The fixed frame width, not the picture's size, sets the
// column: a 17 px symbol centred in 28 px keeps the texts of the rows aligned.
QLabel* originalsSymbol(const QString& symbol, const QColor& color, int size, int frameWidth) {
  auto* label = new QLabel();
  if (!symbol.isEmpty()) label->setPixmap(originalsSymbolPixmap(symbol, color, size));
  label->setFixedWidth(frameWidth);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A hairline in the separator colour.
QFrame* separatorLine() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("QFrame { border: none; background: %1; }")
                          .arg(originalsCss(PimoPalette::separator().color())));
  return line;
}

QProgressBar* fetchSpinner() {
  auto* spinner = new QProgressBar();
  spinner->setObjectName(QStringLiteral("invoices.fetchProgress"));
  // A minimum equal to the maximum puts the bar into its busy form, since a fetch has no known
  // length to measure against.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(36, 8);
  // Hidden explicitly, because a child that was never hidden would appear together with the card;
  // it now stays out of sight until something shows it.
  spinner->hide();
  return spinner;
}

QPushButton* originalsButton(const QString& title, const QString& symbol, const QString& identifier) {
  auto* button = new QPushButton(SymbolIcon::named(symbol).icon(PimoPalette::primaryText().color()), title);
  button->setObjectName(identifier);
  return button;
}

// Only the icon is drawn; the title still reaches assistive tools through the accessible name.
// Document rows pass an empty identifier here and get their object names from fillDocumentRow, as
// those depend on the document's id.
QToolButton* originalsIconButton(const QString& title, const QString& tooltip, const QString& symbol, const QString& identifier) {
  auto* button = new QToolButton();
  button->setObjectName(identifier);
  button->setAutoRaise(true);
  button->setIcon(SymbolIcon::named(symbol).icon(PimoPalette::secondaryText().color()));
  button->setText(title);
  button->setAccessibleName(title);
  button->setToolTip(tooltip);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  return button;
}

// The panel has no parent, so it is not destroyed along with the drawer. For that reason the
// callers hold the view in a QPointer inside their completions. AnyFile allows a name that does
// not exist yet, and without a filter the dialog does not restrict the listed types.
QFileDialog* originalSavePanel(const QString& proposedName, std::optional<QString> filter) {
  auto* panel = new QFileDialog(nullptr, pimo::ui::tr("Save Original"));
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  if (filter) panel->setNameFilter(*filter);
  panel->selectFile(proposedName);
  return panel;
}

QString originalSavedText(qint64 bytes) { return format(tr("Saved original document (%@)."), invoiceByteCountText(bytes)); }

}  // namespace

// Used both for the missing PDF and for an invoice whose original is still with the provider.
// Button and spinner are appended in the same call, so equal positions in the two lists belong to
// one row. The lists hold QPointers, which turn null once a discarded card deletes its widgets.
QWidget* InvoiceDetailView::buildFetchRow(const QString& title, const char* identifier, bool prominent) {
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* button = originalsButton(title, QStringLiteral("arrow.down.doc"), QLatin1String(identifier));
  button->setDefault(prominent);
  connect(button, &QPushButton::clicked, this, [this] { fetchOriginal(); });
  row->addWidget(button);
  QProgressBar* spinner = fetchSpinner();
  row->addWidget(spinner);
  row->addStretch(1);
  fetchButtons_.emplace_back(button);
  fetchSpinners_.emplace_back(spinner);
  return holder;
}

// Builds the card for one detail and appends its document rows and fetch controls to the member
// lists; nothing here empties those lists. Each condition that adds or drops a widget must also be
// reflected in originalsColumnForm, otherwise a card with the wrong controls would be kept and
// merely refilled for the next invoice.
QWidget* InvoiceDetailView::buildOriginalsCard(const wire::InvoiceDetail& detail) {
  auto* card = new QFrame();
  card->setObjectName(QStringLiteral("invoicesDetailCard"));
  card->setAccessibleName(pimo::ui::tr("Original Files"));
  card->setStyleSheet(QStringLiteral("QFrame#invoicesDetailCard { background: %1; border: 1px solid %2; "
                                     "border-radius: 12px; }")
                          .arg(originalsCss(PimoPalette::cardBackground().color()),
                               originalsCss(PimoPalette::cardBorder().color())));
  auto* body = new QVBoxLayout(card);
  body->setContentsMargins(14, 12, 14, 12);
  body->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  header->addWidget(originalsSymbol(QStringLiteral("doc.on.doc"), PimoPalette::secondaryText().color(), 14, 18));
  auto* heading = originalsLabel(pimo::ui::tr("Original Files"));
  heading->setFont(AppFont::semibold14());
  header->addWidget(heading, 1);
  body->addLayout(header);
  body->addWidget(separatorLine());

  if (!detail.documents.empty()) {
    const bool hasPDF = std::any_of(detail.documents.begin(), detail.documents.end(),
                                    [](const wire::InvoiceDocument& d) { return d.format == "pdf"; });
    // The notice needs both a remote original and no stored PDF: with only an "xml" document
    // stored it appears, with "xml" and "pdf" it does not. The format is compared exactly, in
    // lower case.
    if (detail.remoteOriginal && !hasPDF) {
      auto* notice = new QWidget();
      notice->setObjectName(QStringLiteral("invoices.missingPDF"));
      auto* row = new QHBoxLayout(notice);
      row->setContentsMargins(0, 0, 0, 0);
      row->addWidget(originalsSymbol(QStringLiteral("doc.badge.arrow.up"), PimoPalette::secondaryText().color(), 11, 14));
      auto* text = originalsLabel(pimo::ui::tr("PDF has not been saved locally yet."));
      text->setFont(PimoTypography::caption());
      text->setStyleSheet(QStringLiteral("color: %1;").arg(originalsCss(PimoPalette::secondaryText().color())));
      row->addWidget(text, 1);
      body->addWidget(notice);
      body->addWidget(buildFetchRow(pimo::ui::tr("Check Provider for PDF"), "invoices.fetchMissingPDF", true));
    }
    auto* saveAll = originalsButton(pimo::ui::tr("Save All Originals…"), QStringLiteral("archivebox"),
                                   QStringLiteral("invoices.saveAllOriginals"));
    connect(saveAll, &QPushButton::clicked, this, [this] { saveAllOriginals(); });
    body->addWidget(saveAll, 0, Qt::AlignLeft);
    // Dividers go between rows, not after the final one: ids a, b, c give lines after a and b. The
    // comparison is by id and not by index, and originalsColumnForm repeats the same test so that
    // both agree on the dividers.
    const std::string& last = detail.documents.back().documentId;
    for (std::size_t i = 0; i < detail.documents.size(); ++i) {
      const wire::InvoiceDocument& document = detail.documents[i];
      body->addWidget(buildDocumentRow(document, i));
      if (document.documentId != last) {
        QFrame* divider = separatorLine();
        divider->setObjectName(QStringLiteral("invoices.documentDivider"));
        body->addWidget(divider);
      }
    }
  } else {
    // Without stored documents the card shows a status instead of rows. Legacy adds preview and
    // save buttons, provider adds a fetch row, and any other state leaves the two texts without an
    // action.
    const InvoiceOriginalStatus status = invoiceOriginalStatus(detail);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    const bool legacy = status.state == InvoiceOriginalState::legacy;
    row->addWidget(originalsSymbol(legacy ? QStringLiteral("doc.richtext") : QStringLiteral("doc.questionmark"),
                               legacy ? PimoPalette::accent().color() : PimoPalette::warningText().color(), 24, 38));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = originalsLabel(status.title);
    title->setObjectName(QStringLiteral("invoices.originalStatusTitle"));
    title->setFont(appFontOfSize(13, QFont::Medium));
    title->setWordWrap(true);
    auto* subtitle = originalsLabel(status.subtitle);
    subtitle->setObjectName(QStringLiteral("invoices.originalStatusSubtitle"));
    subtitle->setFont(AppFont::regular12());
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(originalsCss(PimoPalette::secondaryText().color())));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    body->addLayout(row);
    if (legacy) {
      auto* actions = new QHBoxLayout();
      auto* preview = originalsButton(pimo::ui::tr("Preview Original"), QStringLiteral("eye"),
                                     QStringLiteral("invoices.previewOriginal.legacy"));
      auto* save = originalsButton(pimo::ui::tr("Save Original…"), QStringLiteral("square.and.arrow.down"),
                                  QStringLiteral("invoices.saveOriginal.legacy"));
      // The click does not wait for the preview; its result comes back through previewURL or
      // actionMessage.
      connect(preview, &QPushButton::clicked, this, [this] { Task<void> started = previewLegacyOriginal(); });
      connect(save, &QPushButton::clicked, this, [this] { saveLegacyOriginal(); });
      actions->addWidget(preview);
      actions->addWidget(save);
      actions->addStretch(1);
      body->addLayout(actions);
    } else if (status.state == InvoiceOriginalState::provider) {
      body->addWidget(buildFetchRow(pimo::ui::tr("Get Original from Provider"), "invoices.fetchRemoteOriginal", true));
    }
  }
  // The button needs the account and the thread together, since the callback takes both. It stands
  // outside the branches above, so it appears with or without stored documents.
  if (detail.sourceRef && detail.sourceRef->accountId && detail.sourceRef->threadId) {
    auto* open = originalsButton(pimo::ui::tr("Open Source Email"), QStringLiteral("envelope.open"),
                                QStringLiteral("invoices.openSourceMail"));
    connect(open, &QPushButton::clicked, this, [this] { openShownSourceEmail(); });
    body->addWidget(open, 0, Qt::AlignLeft);
  }
  return card;
}

// Two details with equal strings can share the same widgets. For instance, a previewable primary
// document followed by a last one that can only be saved gives the parts "documents",
// "preview+primary+divider" and "save", whatever their names and sizes are.
std::string InvoiceDetailView::originalsColumnForm(const wire::InvoiceDetail& detail) {
  // Texts joined with a unit separator; a row's own texts and ids are left
  // out, they are filled into its widgets.
  std::string form;
  // The separator follows each part, including empty ones, so that "ab" then "c" does not read the
  // same as "a" then "bc".
  const auto add = [&form](const std::string& part) {
    form += part;
    form += '\x1f';
  };
  if (!detail.documents.empty()) {
    const bool hasPDF = std::any_of(detail.documents.begin(), detail.documents.end(),
                                    [](const wire::InvoiceDocument& d) { return d.format == "pdf"; });
    add(detail.remoteOriginal && !hasPDF ? "missing-pdf" : "documents");
    const std::string& last = detail.documents.back().documentId;
    for (const wire::InvoiceDocument& document : detail.documents)
      add(std::string(isPreviewableFormat(document.format) ? "preview" : "save") + (document.isPrimary ? "+primary" : "") +
          (document.documentId != last ? "+divider" : ""));
  } else {
    const InvoiceOriginalStatus status = invoiceOriginalStatus(detail);
    add("status " + std::to_string(static_cast<int>(status.state)));
    // Title and subtitle count as form, unlike a document's texts: their labels are not kept in
    // any member, so a changed text can only be shown by building the card again.
    add(status.title.toStdString());
    add(status.subtitle.toStdString());
  }
  add(detail.sourceRef && detail.sourceRef->accountId && detail.sourceRef->threadId ? "source" : "no source");
  // A single source, or none, adds nothing here; from two on, the identity of each origin is part
  // of the form, so a different set of sources forces new widgets.
  if (detail.sources && detail.sources->size() > 1)
    for (const wire::InvoiceMailOrigin& origin : *detail.sources) {
      add(origin.accountId);
      add(origin.messageId);
      // The prefix keeps a missing thread apart from a present one: "thread " plus an id can never
      // equal "no thread".
      add(origin.threadId ? "thread " + *origin.threadId : "no thread");
    }
  // A detail without a recovery notice still adds an empty part, which keeps the parts after it
  // from being mistaken for the notice.
  add(originalRecoveryText(detail.originalHealth).value_or(QString()).toStdString());
  if (detail.sourceKinds)
    for (const std::string& kind : *detail.sourceKinds) add(kind);
  return form;
}

// Creates the row's widgets and leaves the varying texts to fillDocumentRow, so first use and
// reuse take the same path. The badge and the preview button are decided here once and for all; a
// document that differs in either needs a new row. The pointers kept in documentRows_ do not own
// the widgets, which belong to the holder.
QWidget* InvoiceDetailView::buildDocumentRow(const wire::InvoiceDocument& document, std::size_t position) {
  DocumentRow made;
  made.holder = new QWidget();
  auto* row = new QHBoxLayout(made.holder);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(12);
  made.symbol = originalsSymbol(QString(), QColor(), 17, 28);  // filled below
  row->addWidget(made.symbol);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  auto* nameRow = new QHBoxLayout();
  nameRow->setSpacing(6);
  made.name = originalsLabel(QString());
  made.name->setFont(appFontOfSize(13, QFont::Medium));
  nameRow->addWidget(made.name);
  if (document.isPrimary) {
    auto* badge = originalsLabel(pimo::ui::tr("Primary"));
    badge->setObjectName(QStringLiteral("invoices.primaryBadge"));
    badge->setFont(appFontOfSize(10, QFont::DemiBold));
    QColor fill = PimoPalette::accent().color();
    // The badge's background is the accent colour at a tenth of full opacity, so the text in the
    // same colour stays readable on it.
    fill.setAlphaF(0.10);
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 2px 6px; }")
                             .arg(originalsCss(PimoPalette::accent().color()), originalsCss(fill)));
    nameRow->addWidget(badge);
  }
  nameRow->addStretch(1);
  texts->addLayout(nameRow);
  made.size = originalsLabel(QString());
  made.size->setFont(AppFont::regular12());
  made.size->setStyleSheet(QStringLiteral("color: %1;").arg(originalsCss(PimoPalette::secondaryText().color())));
  texts->addWidget(made.size);
  row->addLayout(texts, 1);
  row->addSpacing(12);
  // The buttons act on the shown detail's document at this row.
  if (isPreviewableFormat(document.format)) {
    made.preview = originalsIconButton(pimo::ui::tr("Preview"), pimo::ui::tr("Preview Original"),
                                       QStringLiteral("eye"), QString());
    // Captures the position and not the document, because the row may be refilled for another
    // invoice. After such a change a click on row 1 reads documents[1] of the detail now shown.
    // The copy is moved into the task, so a later redraw cannot alter the document being
    // previewed.
    connect(made.preview, &QToolButton::clicked, this, [this, position] {
      if (std::optional<wire::InvoiceDocument> shown = shownDocument(position))
        Task<void> started = previewDocument(std::move(*shown));
    });
    row->addWidget(made.preview);
  }
  made.save = originalsIconButton(pimo::ui::tr("Save"), pimo::ui::tr("Save Original"),
                                  QStringLiteral("square.and.arrow.down"), QString());
  connect(made.save, &QToolButton::clicked, this, [this, position] {
    if (std::optional<wire::InvoiceDocument> shown = shownDocument(position)) saveDocument(std::move(*shown));
  });
  row->addWidget(made.save);
  fillDocumentRow(made, document);
  documentRows_.push_back(made);
  return made.holder;
}

// Writes whatever may differ between documents of the same form, including the object names, which
// carry the document's id. It adds and removes no widgets: isPrimary only picks the symbol's
// colour here, and the badge must already match.
void InvoiceDetailView::fillDocumentRow(const DocumentRow& row, const wire::InvoiceDocument& document) {
  const QString id = QString::fromStdString(document.documentId);
  const QString filename = QString::fromStdString(document.filename);
  row.holder->setObjectName(QStringLiteral("invoices.document.") + id);
  row.symbol->setPixmap(originalsSymbolPixmap(
      invoiceDocumentSymbol(document.format),
      document.isPrimary ? PimoPalette::accent().color() : PimoPalette::secondaryText().color(), 17));
  row.name->setObjectName(QStringLiteral("invoices.originalFile.") + id);
  row.name->setText(filename);
  row.name->setAccessibleName(filename);
  row.size->setObjectName(QStringLiteral("invoices.originalSize.") + id);
  row.size->setText(documentSizeLine(document));
  // The pointer is null for formats that cannot be previewed, while the save button exists in each
  // row.
  if (row.preview) row.preview->setObjectName(QStringLiteral("invoices.previewOriginal.") + id);
  row.save->setObjectName(QStringLiteral("invoices.saveOriginal.") + id);
}

// Returns a copy, so the caller's document outlives a change of the shown detail. With two
// documents, positions 0 and 1 give a value, while 2 gives none, as does a view with no detail.
std::optional<wire::InvoiceDocument> InvoiceDetailView::shownDocument(std::size_t position) const {
  if (!shownDetail_ || position >= shownDetail_->documents.size()) return std::nullopt;
  return shownDetail_->documents[position];
}

// Reads the source at the time of the click, since the button may have been built for an earlier
// invoice of the same form. The checks that decided on the button are repeated because the detail
// may have changed since.
void InvoiceDetailView::openShownSourceEmail() {
  if (!shownDetail_ || !openSourceEmail_) return;
  const std::optional<wire::InvoiceSourceRef>& source = shownDetail_->sourceRef;
  if (!source || !source->accountId || !source->threadId) return;
  openSourceEmail_(QString::fromStdString(*source->accountId), QString::fromStdString(*source->threadId));
}

// ---- actions ------------------------------------------------------------------------------

void InvoiceDetailView::fetchOriginal() {
  if (model_) Task<void> started = model_->fetchOriginal();
}

// The document is taken by value because the coroutine goes on after its caller's arguments are
// gone. A failure sets the message and leaves previewURL alone, so a file already being previewed
// stays there.
Task<void> InvoiceDetailView::previewDocument(wire::InvoiceDocument document) {
  if (!model_) co_return;
  // The ui:: qualifier is needed: inside the class the plain name would find this member function
  // instead of the free one.
  const InvoicePreviewOutcome outcome = co_await ui::previewDocument(model_->documentExporter(), std::move(document));
  if (outcome.file) {
    setPreviewURL(QUrl::fromLocalFile(*outcome.file));
    setActionMessage(std::nullopt);
  } else {
    setActionMessage(outcome.error);
  }
}

// Works from the model's current detail and not from a stored document, and does nothing when
// there is none. The outcome is handled as in previewDocument.
Task<void> InvoiceDetailView::previewLegacyOriginal() {
  if (!model_ || !model_->detail()) co_return;
  const InvoicePreviewOutcome outcome = co_await previewLegacy(*model_, *model_->detail());
  if (outcome.file) {
    setPreviewURL(QUrl::fromLocalFile(*outcome.file));
    setActionMessage(std::nullopt);
  } else {
    setActionMessage(outcome.error);
  }
}

// Only shows the panel; the export starts from the completion. The proposed name is derived from
// file name, format and MIME type together.
void InvoiceDetailView::saveDocument(wire::InvoiceDocument document) {
  const QString name = invoiceOriginalFileName(QString::fromStdString(document.filename),
                                               QString::fromStdString(document.format),
                                               QString::fromStdString(document.mimeType));
  QFileDialog* panel = originalSavePanel(name, std::nullopt);
  QPointer<InvoiceDetailView> self(this);
  // The document is captured by copy, so selecting another invoice while the panel is open does
  // not change what is saved. The panel is a plain pointer and is read first, so it must still
  // exist when the completion runs. A closed drawer, a cancelled panel or an empty selection ends
  // here without a message.
  auto completion = [self, panel, document](int result) {
    const QStringList chosen = panel->selectedFiles();
    if (!self || result != QDialog::Accepted || chosen.isEmpty()) return;
    Task<void> started = self->runDocumentSave(document, chosen.front());
  };
  presentInvoiceFilePanel(panel, completion);
}

Task<void> InvoiceDetailView::runDocumentSave(wire::InvoiceDocument document, QString destination) {
  if (!model_) co_return;
  // A shared pointer held in the coroutine keeps the exporter alive during the wait, independently
  // of the model that handed it out.
  const std::shared_ptr<AttachmentExporting> exporter = model_->documentExporter();
  try {
    const qint64 bytes =
        co_await exporter->exportBlob(QString::fromStdString(document.blobSha256), QUrl::fromLocalFile(destination), true);
    setActionMessage(originalSavedText(bytes));
  } catch (...) {
    // An exception from the export ends here and becomes text for the status line instead of
    // leaving the task. Success also reports only through the message; the file manager is not
    // opened for a single document.
    setActionMessage(invoiceErrorMessage(std::current_exception()));
  }
}

void InvoiceDetailView::saveLegacyOriginal() {
  if (!model_ || !model_->detail()) return;
  QFileDialog* panel = originalSavePanel(suggestedOriginalFileName(*model_->detail()), std::nullopt);
  QPointer<InvoiceDetailView> self(this);
  auto completion = [self, panel](int result) {
    const QStringList chosen = panel->selectedFiles();
    if (!self || result != QDialog::Accepted || chosen.isEmpty()) return;
    Task<void> started = self->runLegacySave(chosen.front());
  };
  presentInvoiceFilePanel(panel, completion);
}

// The file is revealed and the byte count reported only after the save has returned. If it throws,
// both are skipped and the error text takes their place.
Task<void> InvoiceDetailView::runLegacySave(QString destination) {
  if (!model_) co_return;
  try {
    const qint64 bytes = co_await model_->saveOriginal(destination);
    revealFiles({QUrl::fromLocalFile(destination)});
    setActionMessage(originalSavedText(bytes));
  } catch (...) {
    setActionMessage(invoiceErrorMessage(std::current_exception()));
  }
}

void InvoiceDetailView::saveAllOriginals() {
  if (!model_ || !model_->detail()) return;
  const wire::InvoiceDetail detail = *model_->detail();
  QFileDialog* panel = originalSavePanel(originalsPackageFileName(detail), pimo::ui::tr("ZIP Archive (*.zip)"));
  // Completes a name typed without an extension: "March" is saved as "March.zip".
  panel->setDefaultSuffix(QStringLiteral("zip"));
  QPointer<InvoiceDetailView> self(this);
  // The id is fixed when the panel opens, so the package holds this invoice's originals even if
  // another one is selected before the user confirms.
  const QString id = QString::fromStdString(detail.invoiceId);
  auto completion = [self, panel, id](int result) {
    const QStringList chosen = panel->selectedFiles();
    if (!self || result != QDialog::Accepted || chosen.isEmpty()) return;
    Task<void> started = self->runPackageSave(id, chosen.front());
  };
  presentInvoiceFilePanel(panel, completion);
}

// The model takes a list of invoices, so the single id is wrapped in one. An empty result means
// there is nothing to reveal, and in either case this method leaves actionMessage unchanged,
// unlike the other two saves.
Task<void> InvoiceDetailView::runPackageSave(QString invoiceID, QString destination) {
  if (!model_) co_return;
  std::vector<QString> ids{invoiceID};
  const std::optional<wire::InvoiceExportResponse> written =
      co_await model_->downloadOriginals(std::move(ids), destination);
  if (written) revealFiles({QUrl::fromLocalFile(destination)});
}

}  // namespace pimo::ui
