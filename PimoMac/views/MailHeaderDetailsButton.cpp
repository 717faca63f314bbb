/*
 * Draws a small header button and builds the popup it toggles. A click goes through setPresented,
 * which makes a new popup from the current details each time it opens and drops it on closing, so
 * no popup is reused. popup_ is the only record of the open state, and the popup keeps its own
 * copy of the details. The popup's raw source button runs a wrapper that closes the popup first
 * and then calls the action set on the button.
 */
#include "PimoMac/views/MailHeaderDetailsButton.h"

#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <utility>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

constexpr int kPopupWidth = 380;

// Empty only when there is no summary; a summary that is an empty string still gives the "To:"
// prefix. sizeHint and paintEvent both use this text, so the measured and the drawn label agree.
QString labelText(const std::optional<QString>& summary) {
  return summary ? pimo::ui::tr("To:") + QLatin1Char(' ') + *summary : QString();
}

}  // namespace

MailHeaderDetailsButton::MailHeaderDetailsButton(const QString& accessibilityID, std::optional<QString> summary,
                                                 QWidget* parent)
    : QAbstractButton(parent), accessibilityID_(accessibilityID), summary_(std::move(summary)) {
  setObjectName(accessibilityID);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(pimo::ui::tr("Show Message Details"));
  setAccessibleName(pimo::ui::tr("Show Message Details"));
  setAccessibleDescription(summary_.value_or(QString()));
  setFont(appFontOfSize(12, QFont::Normal));
  connect(this, &QAbstractButton::clicked, this, [this] { setPresented(!isPresented()); });
}

// The popup is a child widget too, but deleting it here ends it while this object's members still
// exist. Deleting null is harmless when none is open.
MailHeaderDetailsButton::~MailHeaderDetailsButton() { delete popup_.data(); }

// Only a changed id closes the popup. With the same id an open popup stays up and goes on showing
// the copy it was made with; the new details appear at the next opening.
void MailHeaderDetailsButton::setDetails(const MailHeaderDetails& details) {
  const bool moved = details.id != details_.id;
  details_ = details;
  if (moved) setPresented(false);
  updateGeometry();
  update();
}

void MailHeaderDetailsButton::setPresented(bool presented) {
  // Past this check, presented == false means popup_ is not null, and presented == true means
  // there is no popup yet, so a second one is never stacked on the first.
  if (presented == isPresented()) return;
  if (!presented) {
    // The deletion is deferred to the event loop, which matters when the close comes from a click
    // on the popup's own raw source button. Clearing popup_ at once makes isPresented() false
    // without waiting for that deletion.
    popup_->close();
    popup_->deleteLater();
    popup_ = nullptr;
    return;
  }
  QPointer<MailHeaderDetailsButton> self(this);
  std::function<void()> raw;
  // Whether the popup offers raw source is settled here, at opening, by leaving raw empty or not.
  // The action itself is looked up at the click, so one replaced in the meantime is the one that
  // runs.
  if (openRawSource_)
    raw = [self] {
      if (!self) return;
      self->setPresented(false);
      if (self->openRawSource_) self->openRawSource_();
    };
  popup_ = new MailHeaderDetailsPopup(details_, accessibilityID_ + QStringLiteral(".popover"), std::move(raw), this);
  popup_->setWindowFlags(Qt::Popup);
  popup_->setAttribute(Qt::WA_DeleteOnClose);
  popup_->adjustSize();
  // Places the popup's top left corner 4 pixels below the button's lower left corner, in screen
  // coordinates because a popup is a window of its own.
  popup_->move(mapToGlobal(QPoint(0, height() + 4)));
  popup_->show();
}

QSize MailHeaderDetailsButton::sizeHint() const {
  if (!summary_) return QSize(28, 28);
  const QFontMetrics metrics(font());
  // The 15 extra pixels leave room for the chevron: a 100 pixel label gives a width of 115, of
  // which paintEvent keeps 102 for text. A 500 pixel label is capped at 420 and elided to 407.
  return QSize(std::min(metrics.horizontalAdvance(labelText(summary_)) + 5 + 10, 420), std::max(metrics.height(), 16));
}

void MailHeaderDetailsButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = PimoPalette::secondaryText().color();
  if (!summary_) {
    SymbolIcon::named(QStringLiteral("info.circle")).paint(painter, QRectF(7, 7, 14, 14), colour);
    return;
  }
  painter.setPen(colour);
  // The 13 pixels kept free on the right hold the 8 pixel chevron, which starts 9 pixels from the
  // edge, and a 4 pixel gap before it. Change these together with sizeHint.
  const QRect textRect = rect().adjusted(0, 0, -13, 0);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(labelText(summary_), Qt::ElideRight, textRect.width()));
  SymbolIcon::named(QStringLiteral("chevron.down"))
      .paint(painter, QRectF(width() - 9, height() / 2.0 - 4, 8, 8), colour);
}

// ---- the popup ---------------------------------------------------------------------------

MailHeaderDetailsPopup::MailHeaderDetailsPopup(const MailHeaderDetails& details, const QString& accessibilityID,
                                               std::function<void()> openRawSource, QWidget* parent)
    : QWidget(parent), details_(details), base_(accessibilityID) {
  setObjectName(accessibilityID);
  setAccessibleName(pimo::ui::tr("Message Details"));
  setFixedWidth(kPopupWidth);
  setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(16);

  auto* header = new QHBoxLayout();
  header->addWidget(new TokenLabel(pimo::ui::tr("Message Details"), PimoPalette::primaryText(),
                                   appFontOfSize(13, QFont::DemiBold)));
  header->addStretch(1);
  copy_ = new QPushButton(pimo::ui::tr("Copy Details"));
  copy_->setObjectName(base_ + QStringLiteral(".copy"));
  copy_->setFlat(true);
  copy_->setIcon(SymbolIcon::named(QStringLiteral("doc.on.doc")).icon(PimoPalette::accent().color()));
  connect(copy_, &QPushButton::clicked, this, &MailHeaderDetailsPopup::copyDetails);
  header->addWidget(copy_);
  stack->addLayout(header);

  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* fields = new QWidget();
  auto* list = new QVBoxLayout(fields);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(16);
  for (const auto& field : details_.fields) {
    auto* block = new QVBoxLayout();
    block->setSpacing(4);
    block->addWidget(new TokenLabel(label(field.id), PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal)));
    QFont font = appFontOfSize(13, QFont::Normal);
    // The message ID is set in a fixed-width font; the other fields share the normal one.
    if (field.id == MailHeaderDetails::FieldID::messageID) {
      font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPixelSize(12);
    }
    auto* value = new TokenLabel(field.value, PimoPalette::primaryText(), font);
    value->setTextFormat(Qt::PlainText);  // header texts come from the mail
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // value() finds the label by this name, so both must build it the same way from base_ and the
    // raw value.
    value->setObjectName(base_ + QLatin1Char('.') + rawValue(field.id));
    block->addWidget(value);
    list->addLayout(block);
  }
  scroll->setWidget(fields);
  fields->adjustSize();
  scroll->setMaximumHeight(360);
  // The list is as tall as its content up to 360 pixels and scrolls beyond that: content of 200
  // gets a minimum of 200, content of 900 gets exactly 360.
  scroll->setMinimumHeight(std::min(360, fields->sizeHint().height()));
  stack->addWidget(scroll);

  // An exact time gets the time zone note; without one, the raw source hint appears only if that
  // button is offered too. With neither, the separator line is left out as well.
  std::optional<QString> note;
  if (details_.hasExactTime)
    note = pimo::ui::tr("Mailbox time in your local time zone. It may differ from the sender's Date header.");
  else if (openRawSource)
    note = pimo::ui::tr("Exact time is unavailable in this cache. The original Date header may be available in Raw Source.");
  if (note) {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    stack->addWidget(line);
    auto* text = new TokenLabel(*note, PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal));
    text->setWordWrap(true);
    stack->addWidget(text);
  }
  if (openRawSource) {
    rawSource_ = new QPushButton(pimo::ui::tr("View Raw Source"));
    rawSource_->setObjectName(base_ + QStringLiteral(".rawSource"));
    rawSource_->setFlat(true);
    rawSource_->setIcon(SymbolIcon::named(QStringLiteral("doc.text.magnifyingglass")).icon(PimoPalette::accent().color()));
    // The move empties openRawSource, so the tests of it above have to come first.
    connect(rawSource_, &QPushButton::clicked, this, std::move(openRawSource));
    stack->addWidget(rawSource_, 0, Qt::AlignLeft);
  }
}

QLabel* MailHeaderDetailsPopup::value(MailHeaderDetails::FieldID id) const {
  return findChild<QLabel*>(base_ + QLatin1Char('.') + rawValue(id));
}

void MailHeaderDetailsPopup::copyDetails() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Success is judged by reading the text back, not assumed. Clearing first keeps an older
  // identical text from passing as this copy. The button says "Copied" only on a match and
  // otherwise keeps its usual label and icon.
  clipboard->clear();
  clipboard->setText(details_.copyText());
  didCopy_ = clipboard->text() == details_.copyText();
  copy_->setText(didCopy_ ? pimo::ui::tr("Copied") : pimo::ui::tr("Copy Details"));
  copy_->setIcon(SymbolIcon::named(didCopy_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"))
                     .icon(PimoPalette::accent().color()));
}

}  // namespace pimo::ui

#include "moc_MailHeaderDetailsButton.cpp"
