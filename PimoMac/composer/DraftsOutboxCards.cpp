/*
 * Draws and lays out the widgets that draft and outbox cards are put together from, and makes
 * those cards on demand inside a scroll area. Tints are kept as pointers to colour objects and
 * resolved while painting, so those objects have to outlive the widgets. Where a widget has both a
 * size hint and a paint handler that places text, the two add up the same widths from the same
 * constants and must be changed together. In the column, setCards() stores a factory, and fill()
 * calls it for the next index whenever scrolling, resizing, showing or the first paint asks for
 * more cards.
 */
#include "PimoMac/composer/DraftsOutboxCards.h"

#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/PressHold.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

constexpr qreal kHairline = 0.75;
constexpr int kSymbolGap = 4;

QFont badgeFont() { return appFontOfSize(10, QFont::DemiBold); }

}  // namespace

// ---- CapsuleLabel ------------------------------------------------------------------

CapsuleLabel::CapsuleLabel(const QString& text, const QString& symbol, const PimoColor& tint, int padding,
                           int minimumHeight, QWidget* parent)
    : QLabel(text, parent), symbol_(symbol), tint_(&tint), padding_(padding), minimumHeight_(minimumHeight) {
  setTextFormat(Qt::PlainText);
  setFont(badgeFont());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
}

// Keeps the address of the tint, as the constructor does, so a temporary passed here would leave a
// dangling pointer. The size does not depend on the tint, which is why a repaint is enough and the
// layout is not told.
void CapsuleLabel::setTint(const PimoColor& tint) {
  tint_ = &tint;
  update();
}

// Adds up what paintEvent() draws: padding, an optional square symbol as high as the font's line,
// its gap, the text, padding. A text 41.3 wide with padding 8 gives 57.3, so 58; with a symbol and
// a line height of 12 it is 73.3, so 74. Rounding is upwards because a truncated width would cut
// the last letter.
QSize CapsuleLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal width = metrics.horizontalAdvance(text()) + 2 * padding_;
  if (!symbol_.isEmpty()) width += metrics.height() + kSymbolGap;
  return {static_cast<int>(std::ceil(width)), std::max(minimumHeight_, static_cast<int>(std::ceil(metrics.height())))};
}

void CapsuleLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area = rect();
  p.setPen(Qt::NoPen);
  p.setBrush(tint_->color(0.08));
  // A radius of half the height turns the rectangle's ends into half circles at whatever height
  // the layout gives.
  p.drawRoundedRect(area, area.height() / 2, area.height() / 2);
  const QColor ink = tint_->color();
  const QFontMetricsF metrics(font());
  qreal x = padding_;
  if (!symbol_.isEmpty()) {
    const qreal side = metrics.height();
    SymbolIcon::named(symbol_).paint(p, QRectF(x, (area.height() - side) / 2, side, side), ink);
    x += side + kSymbolGap;
  }
  p.setFont(font());
  p.setPen(ink);
  // One pixel more than the room left between the paddings, so that rounding does not clip the
  // last letter.
  p.drawText(QRectF(x, 0, area.width() - x - padding_ + 1, area.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- Symbol tiles ------------------------------------------------------------------

QWidget* makeSymbolTile(const QString& symbol, const PimoColor& tint, int side, int radius, int symbolPx,
                        TileStyle style, QWidget* parent) {
  // The look carries pointers to colours, so the tint given here must live as long as the tile.
  // The bare style sets neither a fill nor a border.
  SymbolTile::Look look;
  look.side = side;
  look.radius = radius;
  look.symbol = symbol;
  look.symbolPx = symbolPx;
  look.symbolColor = &tint;
  if (style == TileStyle::tinted) {
    look.fill = &tint;
    look.fillOpacity = 0.08;
  } else if (style == TileStyle::surface) {
    look.fill = &PimoPalette::surface();
    look.border = &PimoPalette::separator();
  }
  auto* tile = new SymbolTile(look, parent);
  tile->setFixedSize(side, side);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  return tile;
}

// ---- CardSurface -------------------------------------------------------------------

CardSurface::CardSurface(QWidget* parent) : QWidget(parent) {}

void CardSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintRoundedShape(p, rect(), 12, PimoPalette::surface().color(), PimoPalette::separator().color(), kHairline);
}

// ---- TintedBox ---------------------------------------------------------------------

TintedBox::TintedBox(const QString& text, const QString& symbol, const PimoToneColors& tone, bool selectable,
                     QWidget* parent)
    : QWidget(parent), tone_(&tone) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(6);
  if (!symbol.isEmpty())
    row->addWidget(makeSymbolTile(symbol, tone.text, 14, 0, 12, TileStyle::bare, this), 0, Qt::AlignTop);
  label_ = new QLabel(text, this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setFont(PimoTypography::caption());
  // A QLabel draws its text in its palette's WindowText colour. palette() returns a copy to work
  // on, so the change counts once it is set back on the label.
  QPalette colours = label_->palette();
  colours.setColor(QPalette::WindowText, tone.text.color());
  label_->setPalette(colours);
  if (selectable) label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  row->addWidget(label_, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The label draws its own text, so a tone whose colour has changed since is passed on to it here,
// when the box repaints. The comparison is needed: setPalette() asks for another paint of the
// label and of the box behind it, and an unconditional call would repaint without end.
void TintedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintRoundedShape(p, rect(), 10, tone_->background.color(), std::nullopt, 0);
  QPalette colours = label_->palette();
  if (colours.color(QPalette::WindowText) != tone_->text.color()) {
    colours.setColor(QPalette::WindowText, tone_->text.color());
    label_->setPalette(colours);
  }
}

// ---- PlainCardButton ---------------------------------------------------------------

PlainCardButton::PlainCardButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setCursor(Qt::PointingHandCursor);
}

// findChildren() goes through the whole tree below the button but finds just the widgets that
// exist at this moment. A label added afterwards would take the mouse itself, and that part of the
// card would not react to a click.
void PlainCardButton::letClicksThrough() {
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Both hints come from the layout. Until one is set they are 0 by 0, so an empty button claims no
// room.
QSize PlainCardButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(0, 0); }
QSize PlainCardButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

// The ring has a transparent fill, so the card surface behind the button shows through; the
// contents are child widgets and are painted on top of it.
void PlainCardButton::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter p(this);
  paintRoundedShape(p, rect(), 8, Qt::transparent, PimoPalette::focusRing().color(), 1.5);
}

// ---- SectionSwitchButton -----------------------------------------------------------

namespace {
// These sizes are read by both sizeHint() and paintEvent(); the symbol's side of 12 is written out
// in each of them and has to be kept equal by hand.
constexpr int kSwitchPadding = 12;
constexpr int kSwitchGap = 8;
constexpr int kSwitchHeight = 34;
constexpr int kCountPadding = 6;
constexpr int kCountHeight = 18;

QFont switchFont() { return PimoTypography::bodySemibold(); }
QString countText(long long count) { return QString::number(count); }
}  // namespace

namespace {

// A section of the switcher for a screen reader: a button named by its
// title, whose value is the count its badge shows, pressed as a click does.
class SectionSwitchAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SectionSwitchAccessible(SectionSwitchButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  // The cast needs no check because the factory below creates this object just for a widget that
  // passed qobject_cast.
  SectionSwitchButton* button() const { return static_cast<SectionSwitchButton*>(widget()); }

  // Without this answer a screen reader would not find the value methods. The cast matters as
  // well: the value interface is the second base class, so its address differs from that of the
  // object, and a void pointer cannot correct that later.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The button's text stands in when its accessible name is empty; roles of text other than name
  // and value go to the base class.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && button()->accessibleName().isEmpty()) return button()->text();
    if (t == QAccessible::Value) return QString::number(button()->count());
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    if (!button()->isEnabled()) return {};
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  // The enabled state is tested again because a reader may act on a list of actions it fetched
  // before the button was disabled. click() emits the same clicked() signal as the mouse does.
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  QVariant currentValue() const override { return button()->count(); }
  void setCurrentValue(const QVariant&) override {}  // read-only
  // A count has no natural upper limit, so the range ends where its type does. The three limits
  // are long long like the current value, so a reader compares equal types.
  QVariant maximumValue() const override { return std::numeric_limits<long long>::max(); }
  QVariant minimumValue() const override { return 0LL; }
  QVariant minimumStepSize() const override { return 1LL; }
};

// Qt offers the factory the names of an object's class and its base classes in turn, and null lets
// it go on looking. The string must equal the class name with its namespaces, so renaming either
// means changing it here too.
QAccessibleInterface* sectionSwitchAccessible(const QString& key, QObject* object) {
  if (key != QLatin1String("pimo::ui::SectionSwitchButton")) return nullptr;
  auto* button = qobject_cast<SectionSwitchButton*>(object);
  return button ? new SectionSwitchAccessible(button) : nullptr;
}

}  // namespace

SectionSwitchButton::SectionSwitchButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  // A static local is initialised once, so the factory is installed with the first button and not
  // again with later ones. installFactory() returns nothing; the comma expression supplies the
  // value for the bool.
  static const bool accessibleInstalled = (QAccessible::installFactory(&sectionSwitchAccessible), true);
  (void)accessibleInstalled;
  setText(title);
  setAccessibleName(title);
  setFont(switchFont());
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// An unchanged count returns early, so screen readers hear of real changes alone. The new value is
// stored before the event goes out, because a reader may answer it by asking for count(). The
// layout is told since a longer number can widen the badge.
void SectionSwitchButton::setCount(long long count) {
  if (count_ == count) return;
  count_ = count;
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent changed(this, count);
    QAccessible::updateAccessibility(&changed);
  }
  updateGeometry();
  update();
}

// Both looks take the same room, so a repaint will do. The description is what tells a screen
// reader the state that sighted users see from the background.
void SectionSwitchButton::setSelected(bool selected) {
  selected_ = selected;
  setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
  update();
}

// With a title 40 wide and a digit 6 wide, a count of 7 gives 24 + 12 + 8 + 40 + 8 + max(18, 6 +
// 12) = 110. A count of 12 makes the badge 24 wide and the button 116.
QSize SectionSwitchButton::sizeHint() const {
  const QFontMetricsF title(font());
  const QFontMetricsF count(badgeFont());
  const qreal width = 2 * kSwitchPadding + 12 + kSwitchGap + title.horizontalAdvance(text()) + kSwitchGap +
                      std::max<qreal>(kCountHeight, count.horizontalAdvance(countText(count_)) + 2 * kCountPadding);
  return {static_cast<int>(std::ceil(width)), kSwitchHeight};
}

void SectionSwitchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) paintRoundedShape(p, rect(), 10, PimoPalette::surface().color(), PimoPalette::separator().color(), kHairline);
  // Drawn after the selected surface, whose fill would otherwise cover the ring.
  if (hasFocus()) paintRoundedShape(p, rect(), 10, Qt::transparent, PimoPalette::focusRing().color(), 1.5);
  const QColor ink = (selected_ ? PimoPalette::primaryText() : PimoPalette::secondaryText()).color();
  qreal x = kSwitchPadding;
  const qreal mid = height() / 2.0;
  SymbolIcon::named(symbol_).paint(p, QRectF(x, mid - 6, 12, 12), ink);
  x += 12 + kSwitchGap;
  p.setFont(font());
  p.setPen(ink);
  const qreal titleWidth = QFontMetricsF(font()).horizontalAdvance(text());
  p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  x += titleWidth + kSwitchGap;
  const QFont small = badgeFont();
  const QString number = countText(count_);
  // The lower limit equals the badge's height, so a short number sits in a circle and a longer one
  // in a capsule.
  const qreal capsuleWidth = std::max<qreal>(kCountHeight, QFontMetricsF(small).horizontalAdvance(number) + 2 * kCountPadding);
  const QRectF capsule(x, mid - kCountHeight / 2.0, capsuleWidth, kCountHeight);
  p.setPen(Qt::NoPen);
  p.setBrush(PimoPalette::subtleFill().color());
  p.drawRoundedRect(capsule, kCountHeight / 2.0, kCountHeight / 2.0);
  p.setFont(small);
  p.setPen((selected_ ? PimoPalette::secondaryText() : PimoPalette::tertiaryText()).color());
  p.drawText(capsule, Qt::AlignCenter, number);
}

// ---- LazyCardColumn ----------------------------------------------------------------

LazyCardColumn::LazyCardColumn(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar is hidden but still holds the scroll position and range, which fill() reads and whose
  // changes start it.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  column_ = new QWidget();
  column_->setObjectName(QStringLiteral("draftsOutbox.cards"));
  layout_ = new QVBoxLayout(column_);
  layout_->setContentsMargins(24, 24, 24, 24);
  layout_->setSpacing(12);
  // The stretch stays behind the last card and takes up spare height, so a short list keeps its
  // cards at the top at their own height.
  layout_->addStretch(1);
  setWidget(column_);
  // The filter is how the view learns of the column's first paint, which happens in the column and
  // not in the scroll area.
  column_->installEventFilter(this);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
}

void LazyCardColumn::setCards(int count, Factory factory) {
  // A press on a card's button lands before the cards are replaced.
  applyUnlessPressed(this, [this, count, factory = std::move(factory)]() mutable {
    // Making as many cards as before keeps the column tall enough for the current scroll position.
    // After 30 made cards, a new list of 40 gets at least 30 at once, while a list of 5 stops at
    // 5.
    const int before = built_;
    for (QWidget* card : cards_) delete card;
    cards_.clear();
    built_ = 0;
    count_ = count;
    factory_ = std::move(factory);
    fill(before);
  });
}

// Null also means a card that has not been made yet, so an index below count() is no guarantee of
// a widget.
QWidget* LazyCardColumn::card(int index) const {
  return index >= 0 && index < static_cast<int>(cards_.size()) ? cards_[index] : nullptr;
}

// Makes cards from the top down until atLeast are made and their bottom edge lies past the wanted
// one. With cards 100 high, a viewport of 600 and the scroll bar at 0, the edge is 24 + 112 per
// card: before the first paint 6 cards (696) pass 600, afterwards 11 cards (1256) pass 1200.
void LazyCardColumn::fill(int atLeast) {
  if (!factory_) return;
  // The height of the viewport, twice: what shows and one screen ahead;
  // once only while a first paint is still to come (in a window that is
  // not shown no paint comes to wait for).
  const int viewportHeight = std::max(viewport()->height(), 200);
  const int screens = painted_ || !window()->isVisible() ? 2 : 1;
  const int wanted = verticalScrollBar()->value() + screens * viewportHeight;
  // A card's height at the column's width (its wrapped lines), where that
  // width is known.
  const QMargins margins = layout_->contentsMargins();
  const int width = viewport()->width() - margins.left() - margins.right();
  auto heightOf = [width](QWidget* card) {
    return width > 0 && card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
  };
  bool added = false;
  int bottom = margins.top();
  // Heights are measured anew in each call, since a resize changes the width and with it how the
  // lines wrap.
  for (QWidget* card : cards_) bottom += heightOf(card) + layout_->spacing();
  while (built_ < count_) {
    if (built_ >= atLeast && bottom > wanted) break;
    QWidget* card = factory_(built_, column_);
    // Inserting at built_ puts the card ahead of the trailing stretch and keeps its place in the
    // layout, its place in cards_ and its list index the same.
    layout_->insertWidget(built_, card);
    cards_.push_back(card);
    bottom += heightOf(card) + layout_->spacing();
    ++built_;
    added = true;
  }
  if (added) {
    // Taller for the new cards, at the viewport's width: the cards keep the
    // width they were painted at (their size hint is narrower).
    const int columnWidth = std::max(viewport()->width(), column_->minimumSizeHint().width());
    const int height = column_->hasHeightForWidth() ? column_->heightForWidth(columnWidth) : column_->sizeHint().height();
    // Short lists still fill the viewport. The card list and counter are complete before this
    // resize, so a fill() that the scroll bar starts from within it finds them consistent.
    column_->resize(columnWidth, std::max(height, viewport()->height()));
  }
}

void LazyCardColumn::resizeEvent(QResizeEvent* event) {
  // The base class goes first so that fill() measures the viewport at its new size.
  QScrollArea::resizeEvent(event);
  fill();
}

void LazyCardColumn::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  fill();
}

bool LazyCardColumn::eventFilter(QObject* watched, QEvent* event) {
  // The column's first paint: the screen ahead is made in the next turn,
  // below what shows, so nothing on screen moves.
  if (watched == column_ && event->type() == QEvent::Paint && !painted_) {
    // setCards() does not clear this, so a later list in the same column is made two screens deep
    // straight away.
    painted_ = true;
    QMetaObject::invokeMethod(this, [this] { fill(); }, Qt::QueuedConnection);
  }
  // QScrollArea filters its own widget's events to keep the scroll range right, so events must be
  // passed on to it.
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace pimo::ui

#include "moc_DraftsOutboxCards.cpp"
