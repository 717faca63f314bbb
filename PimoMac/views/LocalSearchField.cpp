/*
 * Draws a rounded search box around a line edit and keeps that edit in step with a bindable
 * string. Typing writes to the bindable, and changes to the bindable come back through showText,
 * which also shows or hides the clear button. Sizes and colours come from metrics, which is asked
 * again on each paint; colours already handed to child widgets are renewed in changeEvent.
 */
#include "PimoMac/views/LocalSearchField.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

}  // namespace

// Colours are resolved at the moment of the call, so a stored result would go stale when the
// scheme changes. Compact and prominent leave out the last three fields and take the defaults: 14
// px symbols, spacing 6 and no symbol colour of their own.
LocalSearchField::Metrics LocalSearchField::metrics(Appearance appearance) {
  if (appearance == Appearance::compact)
    // The quaternary fill: the text colour at a faint opacity over whatever
    // lies beneath.
    return {26, 8, 7, PimoPalette::primaryText().color(0.05), PimoPalette::separator().color(),
            pimo::ui::outlineWidth(0.5, 1.0)};
  if (appearance == Appearance::sidebar)
    return {32, 10, 10, PimoPalette::canvas().color(), PimoPalette::cardBorder().color(), 1.0, 13, 8,
            &PimoPalette::tertiaryText()};
  return {34, 10, 10, PimoPalette::surface().color(), PimoPalette::controlBorder().color(), pimo::ui::outlineWidth(0.75, 1.25)};
}

LocalSearchField::LocalSearchField(const QString& title, QBindable<QString> text, const QString& accessibilityIdentifier,
                                   std::function<void()> onSubmit, Appearance appearance, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), onSubmit_(std::move(onSubmit)), appearance_(appearance) {
  const Metrics look = metrics(appearance);
  setFixedHeight(look.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(look.padding, 0, look.padding, 0);
  row->setSpacing(look.spacing);
  row->addWidget(new SymbolGlyph(QStringLiteral("magnifyingglass"), look.symbolPx,
                                 look.symbolColor ? *look.symbolColor : PimoPalette::secondaryText(), look.symbolPx,
                                 this),
                 0, Qt::AlignVCenter);

  edit_ = new QLineEdit(this);
  edit_->setObjectName(accessibilityIdentifier);
  edit_->setFrame(false);
  edit_->setPlaceholderText(title);
  edit_->setAccessibleName(title);
  // Needs edit_ and appearance_ to be set already.
  fillBehindText();
  row->addWidget(edit_, 1, Qt::AlignVCenter);

  clear_ = new QToolButton(this);
  clear_->setObjectName(accessibilityIdentifier + QStringLiteral(".clear"));
  clear_->setAutoRaise(true);
  clear_->setCursor(Qt::ArrowCursor);
  // Tab reaches the button, but a click on it leaves the focus in the text field.
  clear_->setFocusPolicy(Qt::TabFocus);
  tintClearButton();
  clear_->setIconSize(QSize(look.symbolPx, look.symbolPx));
  clear_->setAccessibleName(pimo::ui::tr("Clear Search"));
  clear_->setToolTip(pimo::ui::tr("Clear Search"));
  row->addWidget(clear_, 0, Qt::AlignVCenter);

  // textEdited reports the user's edits only, not setText, so a value shown by showText isn't
  // written back to the bindable.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    text_.setValue(typed);
    clear_->setVisible(!typed.isEmpty());
  });
  connect(edit_, &QLineEdit::returnPressed, this, [this] {
    if (onSubmit_) onSubmit_();
  });
  connect(clear_, &QToolButton::clicked, this, &LocalSearchField::clear);
  QBindable<QString> bound = text_;
  // The reading lambda holds its own copy of the bindable, which still refers to the caller's
  // property.
  bindView(this, [bound] { return bound.value(); }, [this](const QString& value) { showText(value); });
}

void LocalSearchField::clear() {
  text_.setValue(QString());
  // Shown directly as well, so the line edit is empty on return without relying on the binding.
  showText(QString());
}

void LocalSearchField::showText(const QString& text) {
  // Setting equal text would still move the cursor to the end, so typing in the middle of a word
  // would lose its place when the value comes back.
  if (edit_->text() != text) edit_->setText(text);
  clear_->setVisible(!text.isEmpty());
}

void LocalSearchField::fillBehindText() {
  // Over an opaque fill the text field paints that fill itself (it lies
  // inside the box's straight edges), so that a keystroke repaints the text
  // alone, not the box and every transparent widget under it. Over a
  // translucent fill it stays transparent.
  const QColor fill = metrics(appearance_).fill;
  // The compact fill, at opacity 0.05, takes the transparent branch; a fill with alpha 255 is
  // painted by the line edit.
  const bool opaque = fill.alpha() == 255;
  QPalette look = edit_->palette();
  look.setColor(QPalette::Base, opaque ? fill : QColor(Qt::transparent));  // a line edit's background
  edit_->setPalette(look);
  edit_->setAutoFillBackground(opaque);
}

void LocalSearchField::tintClearButton() {
  const int px = metrics(appearance_).symbolPx;
  // The colour goes into the icon when it is made, so a new palette needs a new icon.
  clear_->setIcon(SymbolIcon::named(QStringLiteral("xmark.circle.fill")).icon(PimoPalette::tertiaryText().color(), px));
}

void LocalSearchField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The box needs no work here, as paintEvent reads its colours afresh. Setting the line edit's
  // palette sends the change event to that child, not to this widget, so this doesn't call itself
  // again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    tintClearButton();
    fillBehindText();
  }
}

void LocalSearchField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Metrics look = metrics(appearance_);
  paintRoundedShape(p, QRectF(rect()), look.radius, look.fill, look.outline, look.outlineWidth);
}

}  // namespace pimo::ui

#include "moc_LocalSearchField.cpp"
