/*
 * Lays out a sheet as header, content column and footer, and routes its input to two callbacks
 * held by the frame. Button clicks and the Return, Enter and Escape keys all end in confirm() or
 * reject(), so the enabled check and the empty-callback checks sit in one place. Neither method
 * changes the dialog's own state; hiding it is left to the callbacks' owner. The field box follows
 * the focus of a field it is given, and the two free functions build the parts that go inside a
 * sheet.
 */
#include "PimoMac/views/ComposerSheetFrame.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// A band on the window background colour.
class BackgroundBand : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    // A plain QWidget subclass paints no background of its own, so the band fills itself. The
    // colour is asked for on each paint and not kept.
    QPainter(this).fillRect(rect(), PimoPalette::windowBackground().color());
  }
};

}  // namespace

ComposerSheetFieldBox::ComposerSheetFieldBox(QWidget* field, QWidget* parent) : QWidget(parent), field_(field) {
  setFixedHeight(42);
  // The field paints itself, not the box around it, so the box has to watch the field's events to
  // learn when its outline must change. The field must outlive the box's use of this pointer.
  field_->installEventFilter(this);
}

bool ComposerSheetFieldBox::eventFilter(QObject* watched, QEvent* event) {
  // update() only schedules the repaint, and paintEvent() reads hasFocus() afresh when it runs.
  // The event is not consumed: the base class returns false, so the field still gets its focus
  // change and shows its cursor.
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void ComposerSheetFieldBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool focused = field_->hasFocus();
  const qreal width = focused ? outlineWidth(1.25, 2.0) : outlineWidth(0.75, 1.25);
  QPainterPath path;
  // A pen is centred on its path, so the path is inset by half the pen's width to keep the stroke
  // inside the widget. With a width of 2.0 the inset is 1.0 and the stroke covers 0 to 2.0 from
  // the edge; without it the outer half would be clipped.
  path.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 10, 10);
  painter.fillPath(path, PimoPalette::windowBackground().color());
  painter.setPen(QPen(focused ? PimoPalette::accent().color(0.65) : PimoPalette::separator().color(), width));
  painter.drawPath(path);
}

QLineEdit* composerSheetField(const QString& text, const QString& objectName, const QString& accessibleName,
                              const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(objectName);
  field->setAccessibleName(accessibleName);
  field->setPlaceholderText(placeholder);
  field->setFrame(false);
  field->setFont(AppFont::regular13());
  // Together with the missing frame this lets the fill painted by the surrounding
  // ComposerSheetFieldBox show through.
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  return field;
}

QWidget* composerSheetCaption(const QString& symbol, const QString& text, const PimoColor& color, QWidget* parent,
                              bool wraps) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // Top alignment keeps the symbol beside the first line when the text wraps over several.
  layout->addWidget(new SymbolGlyph(symbol, 11, color, 12, row), 0, Qt::AlignTop);
  QLabel* label = wraps ? wrappingLabel(text, color, AppFont::regular11(), false, row)
                        : screenLabel(text, color, AppFont::regular11(), row);
  layout->addWidget(label, 1);
  row->setAccessibleName(text);
  return row;
}

ComposerSheetFrame::ComposerSheetFrame(const Parameters& p, QWidget* parent) : QDialog(parent) {
  setWindowTitle(pimo::ui::tr(p.title));
  setAccessibleName(pimo::ui::tr(p.title));
  setWindowModality(Qt::WindowModal);
  setFixedSize(p.size);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new BackgroundBand(this);
  header->setObjectName(QStringLiteral("composer.sheetHeader"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(24, 16, 24, 16);
  headerRow->setSpacing(16);
  headerRow->addWidget(new SymbolTile({.side = 44,
                                       .radius = 12,
                                       .symbol = p.headerSymbol,
                                       .symbolPx = 18,
                                       .symbolColor = &PimoPalette::accent(),
                                       .fill = &PimoPalette::accent(),
                                       .fillOpacity = 0.09,
                                       .border = &PimoPalette::accent(),
                                       .borderOpacity = 0.18},
                                      header));
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(
      screenLabel(pimo::ui::tr(p.title), PimoPalette::primaryText(), appFontOfSize(19, QFont::DemiBold), header));
  titles->addWidget(screenLabel(pimo::ui::tr(p.subtitle), PimoPalette::tertiaryText(), AppFont::regular11(), header));
  headerRow->addLayout(titles);
  headerRow->addStretch(1);
  // The stretch before it can shrink to nothing when the title is long; this fixed spacing still
  // keeps the badge apart from the text.
  headerRow->addSpacing(16);
  headerRow->addWidget(new PimoStatusBadge(QString::fromUtf8(p.badgeTitle), p.badgeSymbol, PimoStatusTone::info, header));
  stack->addWidget(header);
  stack->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));

  auto* column = new BackgroundBand(this);
  content_ = new QVBoxLayout(column);
  content_->setContentsMargins(24, 16, 24, 16);
  content_->setSpacing(16);
  content_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The column alone has a stretch factor, so it takes the height that the header, the two
  // dividers and the 58 px footer leave of the fixed dialog size.
  stack->addWidget(column, 1);
  stack->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));

  auto* footer = new BackgroundBand(this);
  footer->setFixedHeight(58);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(24, 0, 24, 0);
  footerRow->setSpacing(12);
  footerRow->addWidget(composerSheetCaption(p.captionSymbol, pimo::ui::tr(p.caption), PimoPalette::tertiaryText(), footer,
                                            false),
                       0, Qt::AlignVCenter);
  footerRow->addStretch(1);
  footerRow->addSpacing(16);
  cancel_ = new PimoSecondaryActionButton(pimo::ui::tr("Cancel"), footer);
  cancel_->setObjectName(QStringLiteral("composer.cancelSheet"));
  cancel_->setAccessibleName(pimo::ui::tr("Cancel"));
  footerRow->addWidget(cancel_);
  confirm_ = new PimoPrimaryActionButton(pimo::ui::tr(p.confirmTitle), footer);
  confirm_->setObjectName(p.confirmIdentifier);
  confirm_->setAccessibleName(pimo::ui::tr(p.confirmTitle));
  footerRow->addWidget(confirm_);
  stack->addWidget(footer);

  // The callbacks are looked up at click time, inside reject() and confirm(), so the host may set
  // or replace them after construction.
  connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
  connect(confirm_, &QAbstractButton::clicked, this, [this] { confirm(); });
}

void ComposerSheetFrame::setConfirmEnabled(bool enabled) { confirm_->setEnabled(enabled); }

bool ComposerSheetFrame::isConfirmEnabled() const { return confirm_->isEnabled(); }

void ComposerSheetFrame::confirm() {
  // The key path comes here without passing through the button, so the enabled state is checked
  // again. isEnabled() is also false while a parent of the button is disabled. Calling an empty
  // std::function would throw, hence the second test.
  if (confirm_->isEnabled() && onConfirm_) onConfirm_();
}

// QDialog::reject() is left out on purpose of the contract: it would hide the dialog and emit
// rejected() and finished(). QDialog's close handling calls this override too, and ignores the
// close if the dialog is still visible afterwards.
void ComposerSheetFrame::reject() {
  if (onCancel_) onCancel_();
}

void ComposerSheetFrame::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Handled here so that QDialog does not look for a default button to click. The key is used
      // up even when confirming is disabled.
      confirm();
      return;
    case Qt::Key_Escape: reject(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void ComposerSheetFrame::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), PimoPalette::windowBackground().color());
}

}  // namespace pimo::ui

#include "moc_ComposerSheetFrame.cpp"
