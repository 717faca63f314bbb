/*
 * Builds a modal dialog around one message's source text and keeps that text for the copy action.
 * The constructor lays out header, id row, text box and footer, wires the two buttons and sets the
 * copy button's first state. Both button clicks and the Return key lead either to copySource(),
 * which records whether the clipboard took the text, or to accept(). Accepting and rejecting both
 * end in done(), which runs the owner's callback at most once before the dialog closes.
 */
#include "PimoMac/mail/RawSourceSheet.h"

#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The symbol and the caption of a footer or id label.
QWidget* captionWithSymbol(const QString& text, const QString& symbol) {
  // The row has no parent here. Adding it to a layout that belongs to a widget hands over
  // ownership, so a caller has to place the result in one.
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* icon = new QLabel();
  icon->setPixmap(SymbolIcon::named(symbol).icon(PimoPalette::tertiaryText().color(), 12).pixmap(12, 12));
  // The symbol is decoration beside its caption, so it gets no accessible name of its own.
  icon->setAccessibleName(QString());
  layout->addWidget(icon);
  layout->addWidget(new TokenLabel(text, PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal)));
  return row;
}

QWidget* divider() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  return line;
}

}  // namespace

// Trimming serves the display only: " <a@b> " is shown as "<a@b>", and an id of nothing but spaces
// becomes the "Unavailable" text.
QString RawSourceSheet::displayedMessageID(const QString& messageID) {
  const QString trimmed = messageID.trimmed();
  return trimmed.isEmpty() ? pimo::ui::tr("Unavailable") : trimmed;
}

// Counts encoded bytes and not QString's UTF-16 units, so "é" adds 2. SI units step by 1000 with
// one decimal: 1500 bytes read as "1.5 kB" in an English locale.
QString RawSourceSheet::sizeText(const QString& rawSource) {
  return QLocale().formattedDataSize(rawSource.toUtf8().size(), 1, QLocale::DataSizeSIFormat);
}

// The body must read rawSource_ and onDone_, since the parameters have been moved from by the time
// it runs. messageID isn't kept; it only feeds the id label and the box's object name.
RawSourceSheet::RawSourceSheet(QString rawSource, QString messageID, std::function<void()> onDone, QWidget* parent)
    : QDialog(parent), rawSource_(std::move(rawSource)), onDone_(std::move(onDone)) {
  setObjectName(QStringLiteral("message.rawSourceSheet"));
  setWindowTitle(pimo::ui::tr("Raw Message Source"));
  setAccessibleName(pimo::ui::tr("Raw Message Source"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(840, 620);
  QPalette p = palette();
  p.setColor(QPalette::Window, PimoPalette::surface().color());
  setPalette(p);
  // Without this the widget wouldn't be sure to paint the Window colour set in the palette above.
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget();
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(24, 16, 24, 16);
  headerRow->setSpacing(16);
  auto* tile = new QLabel();
  tile->setFixedSize(44, 44);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(
      SymbolIcon::named(QStringLiteral("doc.text.magnifyingglass")).icon(PimoPalette::accent().color(), 22).pixmap(22, 22));
  headerRow->addWidget(tile);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  auto* title = new TokenLabel(pimo::ui::tr("Raw Message Source"), PimoPalette::primaryText(),
                               appFontOfSize(19, QFont::DemiBold));
  titles->addWidget(title);
  titles->addWidget(new TokenLabel(pimo::ui::tr("Original headers and MIME content."), PimoPalette::tertiaryText(),
                                   appFontOfSize(11, QFont::Normal)));
  headerRow->addLayout(titles);
  headerRow->addStretch(1);
  headerRow->addWidget(new PimoStatusBadge("Read Only", QStringLiteral("lock.fill"), PimoStatusTone::neutral));
  column->addWidget(header);
  column->addWidget(divider());

  auto* area = new QVBoxLayout();
  area->setContentsMargins(24, 16, 24, 16);
  area->setSpacing(12);
  auto* idRow = new QHBoxLayout();
  idRow->setSpacing(12);
  idRow->addWidget(captionWithSymbol(pimo::ui::tr("Message-ID"), QStringLiteral("number")));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  mono.setWeight(QFont::Medium);
  auto* id = new TokenLabel(displayedMessageID(messageID), PimoPalette::secondaryText(), mono);
  id->setObjectName(QStringLiteral("message.rawSource.messageID"));
  id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A label takes no focus by default. Strong focus lets Tab reach the id, which keyboard
  // selection needs.
  id->setFocusPolicy(Qt::StrongFocus);
  id->setMinimumWidth(40);
  // The Ignored policy drops the label's width hint, so a very long id can't push the size label
  // out of the fixed-width dialog. The stretch of 1 below then gives it whatever room is left,
  // down to 40 pixels.
  id->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  idRow->addWidget(id, 1);
  idRow->addSpacing(16);
  size_ = new TokenLabel(sizeText(rawSource_), PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Medium));
  size_->setObjectName(QStringLiteral("message.rawSource.size"));
  idRow->addWidget(size_);
  area->addLayout(idRow);

  box_ = new QPlainTextEdit();
  // Uses the id exactly as passed, untrimmed, so this name can differ from the text in the id
  // label. Code that looks the box up has to build the name from the same raw id.
  box_->setObjectName(QStringLiteral("message.") + messageID + QStringLiteral(".rawSource"));
  box_->setAccessibleName(pimo::ui::tr("Raw Message Source"));
  box_->setReadOnly(true);
  box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box_->setLineWrapMode(QPlainTextEdit::NoWrap);
  box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont source = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  source.setPixelSize(12);
  box_->setFont(source);
  box_->document()->setDocumentMargin(16);
  box_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 0.75px solid %1; border-radius: 12px; background: %2; }")
                          .arg(PimoPalette::separator().color().name(QColor::HexArgb),
                               PimoPalette::readerBackground().color().name(QColor::HexArgb)));
  // Plain text on purpose: HTML parts of the message stay visible as markup and are not rendered.
  box_->setPlainText(rawSource_);
  area->addWidget(box_, 1);
  column->addLayout(area, 1);
  column->addWidget(divider());

  auto* footer = new QWidget();
  footer->setFixedHeight(58);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(24, 0, 24, 0);
  footerRow->setSpacing(12);
  footerRow->addWidget(captionWithSymbol(pimo::ui::tr("May contain private routing data."), QStringLiteral("eye.slash.fill")));
  footerRow->addStretch(1);
  auto* copy = new PimoSecondaryActionButton(pimo::ui::tr("Copy Source"));
  copy->setObjectName(QStringLiteral("message.rawSource.copy"));
  copy->setFocusPolicy(Qt::StrongFocus);
  // applyCopyButton() works through copy_, and the key handler compares against done_, so both
  // members have to be set before either method runs.
  copy_ = copy;
  footerRow->addWidget(copy);
  auto* doneButton = new PimoPrimaryActionButton(pimo::ui::tr("Done"));
  doneButton->setObjectName(QStringLiteral("message.rawSource.done"));
  doneButton->setFocusPolicy(Qt::StrongFocus);
  done_ = doneButton;
  footerRow->addWidget(doneButton);
  column->addWidget(footer);

  connect(copy, &QAbstractButton::clicked, this, [this] { copySource(); });
  connect(doneButton, &QAbstractButton::clicked, this, &QDialog::accept);
  // Gives the button its symbol and its enabled state, which the construction above leaves unset.
  applyCopyButton();
  // Starting on "Done" means that Return closes the sheet at once, without a Tab press first.
  doneButton->setFocus();
}

void RawSourceSheet::keyPressEvent(QKeyEvent* event) {
  // Return is "Done" wherever the focus is but on another button (QDialog
  // gives the default action to QPushButtons only); Escape rejects, which
  // ends the same way.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    // With the focus on "Copy Source", Return clicks that button and the sheet stays open. With it
    // in the text box, on the id label or nowhere, the cast gives null and the sheet is accepted.
    auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
    if (focused && focused != done_)
      focused->click();
    else
      accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool RawSourceSheet::copySource() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(rawSource_);
  // setText() reports no result, so success is judged by reading the clipboard back. If another
  // text comes back, didCopy_ turns false, even after an earlier copy that worked.
  didCopy_ = clipboard->text() == rawSource_;
  applyCopyButton();
  return didCopy_;
}

// The one place that turns didCopy_ into caption, accessible name and symbol; call it after each
// change of that flag.
void RawSourceSheet::applyCopyButton() {
  copy_->setText(didCopy_ ? pimo::ui::tr("Copied") : pimo::ui::tr("Copy Source"));
  copy_->setAccessibleName(copy_->text());
  // The static_cast is unchecked. It holds only while copy_ points to a button derived from
  // PimoActionButton.
  static_cast<PimoActionButton*>(copy_)->setSymbol(didCopy_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
  // There is nothing to copy from an empty source, so the button is disabled then.
  copy_->setEnabled(!rawSource_.isEmpty());
  copy_->updateGeometry();
}

// QDialog routes accept(), reject() and closing the window through here, which makes it the single
// spot for the callback.
void RawSourceSheet::done(int result) {
  if (!finished_) {
    // Set before the callback, so that a callback which closes the sheet again can't run itself a
    // second time.
    finished_ = true;
    if (onDone_) onDone_();
  }
  QDialog::done(result);
}

}  // namespace pimo::ui

#include "moc_RawSourceSheet.cpp"
