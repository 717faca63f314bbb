/*
 * Builds a fixed-size dialog for naming a label and keeps its controls in step with three inputs:
 * the field's text, the creating flag and the error message. A change to one of them ends in
 * refresh(), which works out all visible and enabled states anew. The sheet makes no label itself:
 * Return and the Create button go through submit() to onCreate_, while Cancel, Escape and closing
 * the window lead to onCancel_. While creating_ is set the user can neither submit nor cancel, so
 * the host has to clear the flag when its work ends.
 */
#include "PimoMac/mail/CreateGmailLabelSheet.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <algorithm>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/OnboardingButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// The rounded box around the name field: accent at 0.65 and 1.25 px while
// the field has the focus, the separator at 0.75 px otherwise.
class LabelFieldBox : public QWidget {
 public:
  // The field is only watched here. Adding it to the box's layout later makes it a child of this
  // box.
  LabelFieldBox(QLineEdit* field, QWidget* parent) : QWidget(parent), field_(field) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = field_->hasFocus();
    const qreal width = focused ? outlineWidth(1.25, 2.0) : outlineWidth(0.75, 1.25);
    // A pen is centred on its path, so half of the line would fall outside the widget and be
    // clipped. At a width of 1.25 the box is inset by 0.625 on each side and the whole line shows.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    // Filled before the outline is drawn, or the fill would cover the inner half of the line.
    painter.fillPath(path, PimoPalette::surface().color());
    painter.setPen(QPen(focused ? PimoPalette::accent().color(0.65) : PimoPalette::separator().color(), width));
    painter.drawPath(path);
  }

 private:
  QLineEdit* field_;
};

// A surface-coloured band.
class SurfaceBand : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), PimoPalette::surface().color()); }
};

// The layout moves the label into the row, so hiding the row hides symbol and text together. The
// symbol is aligned to the top to stay beside the first line when the text wraps.
QWidget* symbolLine(const char* symbol, const PimoColor& color, QLabel* text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new SymbolGlyph(QLatin1String(symbol), 11, color, 12, row), 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  return row;
}

}  // namespace

CreateGmailLabelSheet::CreateGmailLabelSheet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("mailbox.createLabelSheet"));
  setWindowTitle(pimo::ui::tr("New Gmail Label"));
  setAccessibleName(pimo::ui::tr("New Gmail Label"));
  // Blocks input to the parent window only; other windows of the application stay usable.
  setWindowModality(Qt::WindowModal);
  setFixedSize(520, 320);
  setAutoFillBackground(true);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, PimoPalette::surface().color());
  setPalette(surface);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  // Header.
  auto* header = new SurfaceBand(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(24, 16, 24, 16);
  headerRow->setSpacing(16);
  headerRow->addWidget(new SymbolTile({.side = 44,
                                       .radius = 12,
                                       .symbol = QStringLiteral("tag.fill"),
                                       .symbolPx = 18,
                                       .symbolColor = &PimoPalette::accent(),
                                       .fill = &PimoPalette::accent(),
                                       .fillOpacity = 0.09,
                                       .border = &PimoPalette::accent(),
                                       .borderOpacity = 0.18},
                                      header));
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(screenLabel(pimo::ui::tr("New Gmail Label"), PimoPalette::primaryText(),
                                appFontOfSize(19, QFont::DemiBold), header));
  titles->addWidget(screenLabel(pimo::ui::tr("Organize messages across Pimo and Gmail."), PimoPalette::tertiaryText(),
                                appFontOfSize(11, QFont::Normal), header));
  headerRow->addLayout(titles);
  headerRow->addStretch(1);
  // The stretch may shrink to nothing, so this fixed space keeps the badge off the titles when a
  // translation is long.
  headerRow->addSpacing(16);
  headerRow->addWidget(new PimoStatusBadge(QStringLiteral("Gmail"), QStringLiteral("envelope.fill"),
                                           PimoStatusTone::info, header));
  stack->addWidget(header);
  stack->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));

  // Form.
  auto* form = new QWidget(this);
  auto* formColumn = new QVBoxLayout(form);
  formColumn->setContentsMargins(24, 16, 24, 16);
  formColumn->setSpacing(12);
  auto* caption = screenLabel(pimo::ui::tr("Label Name"), PimoPalette::primaryText(),
                              appFontOfSize(14, QFont::DemiBold), form);
  formColumn->addWidget(caption);
  field_ = new QLineEdit(form);
  field_->setObjectName(QStringLiteral("mailbox.newLabelName"));
  field_->setAccessibleName(pimo::ui::tr("Label Name"));
  field_->setPlaceholderText(pimo::ui::tr("e.g. Receipts"));
  // The frame goes here and the background in the style sheet below, because LabelFieldBox paints
  // both around the field.
  field_->setFrame(false);
  field_->setFont(appFontOfSize(13, QFont::Normal));
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  // Lets eventFilter see the field's focus changes, on which the outline of the box depends.
  field_->installEventFilter(this);
  caption->setBuddy(field_);
  fieldBox_ = new LabelFieldBox(field_, form);
  fieldBox_->setFixedHeight(42);
  auto* boxRow = new QHBoxLayout(fieldBox_);
  boxRow->setContentsMargins(12, 0, 12, 0);
  boxRow->setSpacing(12);
  boxRow->addWidget(new SymbolGlyph(QStringLiteral("tag"), 13, PimoPalette::tertiaryText(), 14, fieldBox_));
  boxRow->addWidget(field_, 1);
  formColumn->addWidget(fieldBox_);

  hint_ = screenLabel(pimo::ui::tr("Available in Gmail and batch filing."), PimoPalette::tertiaryText(),
                      appFontOfSize(11, QFont::Normal), form);
  // The hint and the error take turns in the same place; refresh() shows exactly one of the two
  // rows.
  hintRow_ = symbolLine("arrow.triangle.2.circlepath", PimoPalette::tertiaryText(), hint_, form);
  formColumn->addWidget(hintRow_);
  errorText_ = new TokenLabel(QString(), PimoPalette::error().text, appFontOfSize(11, QFont::Normal), form);
  errorText_->setObjectName(QStringLiteral("mailbox.newLabelError"));
  errorText_->setWordWrap(true);
  // At most two lines of the message.
  errorText_->setMaximumHeight(2 * errorText_->fontMetrics().lineSpacing());
  errorText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  errorRow_ = symbolLine("exclamationmark.circle.fill", PimoPalette::error().text, errorText_, form);
  errorRow_->hide();
  formColumn->addWidget(errorRow_);
  formColumn->addStretch(1);
  stack->addWidget(form, 1);
  stack->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));

  // Footer.
  auto* footer = new SurfaceBand(this);
  footer->setFixedHeight(58);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(24, 0, 24, 0);
  footerRow->setSpacing(12);
  footerRow->addWidget(symbolLine("cloud.fill", PimoPalette::tertiaryText(),
                                  screenLabel(pimo::ui::tr("Changes sync to Gmail."), PimoPalette::tertiaryText(),
                                              appFontOfSize(11, QFont::Normal), footer),
                                  footer),
                       0, Qt::AlignVCenter);
  footerRow->addStretch(1);
  footerRow->addSpacing(16);
  cancel_ = new PimoSecondaryActionButton(QStringLiteral("Cancel"), footer);
  cancel_->setObjectName(QStringLiteral("mailbox.cancelCreateLabel"));
  footerRow->addWidget(cancel_);
  progress_ = new PimoOnboardingProgressIndicator(footer, &PimoPalette::accent());
  progress_->hide();
  footerRow->addWidget(progress_);
  create_ = new PimoPrimaryActionButton(QStringLiteral("Create Label"), footer);
  create_->setObjectName(QStringLiteral("mailbox.confirmCreateLabel"));
  // Wide enough for either label, so that the footer keeps still.
  create_->setText(pimo::ui::tr("Creating…"));
  // sizeHint follows the current text, so each title is set and measured in turn. The idle title
  // comes last and is the one the sheet opens with.
  const int busyWidth = create_->sizeHint().width();
  create_->setText(pimo::ui::tr("Create Label"));
  create_->setMinimumWidth(std::max(busyWidth, create_->sizeHint().width()));
  footerRow->addWidget(create_);
  stack->addWidget(footer);

  // The flag is tested here as well as through the button's enabled state, so a click signal
  // during creation has no effect.
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    if (!creating_ && onCancel_) onCancel_();
  });
  connect(create_, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
  // Typing has to update the Create button, which depends on the text.
  connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
  // Sets the opening state: Create disabled for the empty field, the hint shown, no progress. It
  // must come last, since refresh() uses the widgets made above.
  refresh();
}

// The text as typed: " Receipts " keeps its spaces, although canCreate() ignores them when it
// looks for content.
QString CreateGmailLabelSheet::name() const { return field_->text(); }

void CreateGmailLabelSheet::setName(const QString& name) {
  // Setting the same text again would move the cursor to the end and clear the undo history, which
  // would disturb typing if the host hands back the name it just read.
  if (field_->text() != name) field_->setText(name);
}

// Leaves the name and the error untouched, so an earlier error stays visible during a new attempt
// until the host clears it with setErrorMessage.
void CreateGmailLabelSheet::setCreating(bool creating) {
  creating_ = creating;
  refresh();
}

void CreateGmailLabelSheet::setErrorMessage(const std::optional<QString>& message) {
  error_ = message;
  refresh();
}

// A name of spaces only counts as empty. The creating flag blocks a second request while the first
// one runs.
bool CreateGmailLabelSheet::canCreate() const { return !field_->text().trimmed().isEmpty() && !creating_; }

// Return in the field arrives here even when the Create button is disabled, so the condition is
// tested again and not left to the button.
void CreateGmailLabelSheet::submit() {
  if (canCreate() && onCreate_) onCreate_();
}

// Derives everything from error_, creating_ and the field's text and changes none of these, so it
// may be called at any time and repeatedly.
void CreateGmailLabelSheet::refresh() {
  // An empty message counts as no error and brings the hint back, the same as nullopt.
  showsError_ = error_ && !error_->isEmpty();
  errorText_->setText(showsError_ ? *error_ : QString());
  errorText_->setAccessibleName(errorText_->text());
  errorRow_->setVisible(showsError_);
  hintRow_->setVisible(!showsError_);
  cancel_->setEnabled(!creating_);
  create_->setEnabled(canCreate());
  const QString title = creating_ ? pimo::ui::tr("Creating…") : pimo::ui::tr("Create Label");
  // Runs for each typed character, so the title and the layout are touched only when the title
  // really changes.
  if (create_->text() != title) {
    create_->setText(title);
    create_->setAccessibleName(title);
    create_->updateGeometry();
  }
  cancel_->setAccessibleName(pimo::ui::tr("Cancel"));
  progress_->setVisible(creating_);
}

void CreateGmailLabelSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Done at each showing. With this focus reason the line edit does not select its text, as it
  // would after Tab.
  field_->setFocus(Qt::OtherFocusReason);
}

void CreateGmailLabelSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The field reports its own Return (returnPressed) and passes the key on.
    if (!field_->hasFocus()) submit();
    // Return ends here, submitted or not. Passed on, it would reach QDialog, which clicks its
    // default button; and without the focus test above, Return in the field would submit twice.
    return;
  }
  QDialog::keyPressEvent(event);  // Escape: reject()
}

void CreateGmailLabelSheet::reject() {
  // Escape, the window's close: Cancel, except while creating. The host
  // ends the presentation.
  if (creating_) return;
  // With a handler set, QDialog::reject() is not called, so the dialog stays open until the host
  // closes it. Without one it closes itself.
  if (onCancel_)
    onCancel_();
  else
    QDialog::reject();
}

bool CreateGmailLabelSheet::eventFilter(QObject* watched, QEvent* event) {
  // A focus change repaints the field but not the box around it, so the box is asked to repaint.
  // The event is not consumed, and the field still handles it.
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) fieldBox_->update();
  return QDialog::eventFilter(watched, event);
}

}  // namespace pimo::ui

#include "moc_CreateGmailLabelSheet.cpp"
