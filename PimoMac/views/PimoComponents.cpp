/*
 * Paints small interface parts (labels, buttons, badges, avatars, notices, empty and loading
 * states) by hand with QPainter. Buttons and badges draw through paintRoundedShape and paintLabel,
 * and take their size from the same labelSize that paintLabel uses, so text is measured as it is
 * drawn. Colours are looked up while painting, so a change of appearance shows at the next
 * repaint. The state view measures itself first and then places its children from the result. A
 * process-wide accessibility factory at the end maps class names to interfaces; avatar and loading
 * state install it from their constructors.
 */
#include "PimoMac/views/PimoComponents.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <cmath>

#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MenuAccessibility.h"
#include "PimoMac/views/ScrollAreaAccessibility.h"
#include "PimoMac/views/PimoShapes.h"

namespace pimo::ui {

namespace {

constexpr int kButtonPadding = 12;
constexpr int kButtonMinHeight = 30;
constexpr qreal kButtonRadius = 10;
constexpr int kIconSpacing = 4;

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// Cuts at a grapheme boundary and not after one QChar, so a letter with a combining accent or an
// emoji made of a surrogate pair stays whole. Empty text has no boundary above 0 and comes back as
// it is.
QString firstCharacter(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return end > 0 ? text.left(end) : text;
}

QFont withWeight(QFont font, QFont::Weight weight) {
  font.setWeight(weight);
  return font;
}

// The size of one line of text with an optional symbol before it.
QSizeF labelSize(const QFont& font, const QString& text, bool hasSymbol) {
  const QFontMetricsF metrics(font);
  qreal width = metrics.horizontalAdvance(text);
  // The symbol takes a square with the font's pixel size as its side: a 12 px font adds 12 + 4 =
  // 16 to the width.
  if (hasSymbol) width += fontPixelSize(font) + kIconSpacing;
  return {width, metrics.height()};
}

// Centres symbol and text as one group. In an area 100 wide from 0, a label 60 wide with a 12 px
// font starts at x 20: the symbol covers 20 to 32 and the text begins at 36.
void paintLabel(QPainter& p, const QRectF& area, const QFont& font, const QString& text, const QString& symbol,
                const QColor& color) {
  const bool hasSymbol = !symbol.isEmpty();
  const QSizeF size = labelSize(font, text, hasSymbol);
  qreal x = area.center().x() - size.width() / 2;
  if (hasSymbol) {
    const qreal side = fontPixelSize(font);
    SymbolIcon::named(symbol).paint(p, QRectF(x, area.center().y() - side / 2, side, side), color);
    x += side + kIconSpacing;
  }
  p.setFont(font);
  p.setPen(color);
  p.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace

// Fills first and strokes the outline over the edge of the fill. The render hint, pen and brush
// set here stay on the painter, so a caller that needs its own back must save and restore around
// the call.
void paintRoundedShape(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                       std::optional<QColor> outline, qreal outlineWidth) {
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(rect, radius), fill);
  if (!outline || outlineWidth <= 0) return;
  // A pen is centred on its path, so the path moves in by half the width to keep the stroke inside
  // rect: width 1 insets by 0.5 and turns radius 10 into 9.5. The radius stops at 0 when the
  // stroke is wider than twice the radius.
  const qreal inset = outlineWidth / 2;
  QPen pen(*outline, outlineWidth);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max<qreal>(0, radius - inset)));
}

// The setting is read at each call, so a paint routine that asks here follows a change of contrast
// at its next repaint.
qreal outlineWidth(qreal standard, qreal increased) {
  return AccessibilitySettings::instance().increasedContrast() ? increased : standard;
}

// --- TokenLabel -------------------------------------------------------------

namespace {
// A label's text in the colour of its token in the appearance now.
void followToken(QLabel& label, const PimoColor& token) {
  const QColor color = token.color();
  // Setting a palette sends a change event and asks for a repaint, and this also runs inside
  // paintEvent, so a label that already has the colour is left alone. WindowText stands for both
  // roles in the test because the two are set together.
  if (label.palette().color(QPalette::WindowText) == color) return;
  QPalette p = label.palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  label.setPalette(p);
}
}  // namespace

// Keeps the address of the token and no copy, so the PimoColor passed in has to outlive the label,
// or be replaced through setToken before it goes.
TokenLabel::TokenLabel(const QString& text, const PimoColor& token, const QFont& font, QWidget* parent)
    : QLabel(text, parent), token_(&token) {
  setFont(font);
  setTextFormat(Qt::PlainText);
  // Coloured now, so that a first paint does not change the palette in the
  // middle of its pass.
  followToken(*this, token);
}

void TokenLabel::setToken(const PimoColor& token) {
  token_ = &token;
  followToken(*this, token);
}

void TokenLabel::paintEvent(QPaintEvent* event) {
  // The appearance may have changed since.
  followToken(*this, *token_);
  QLabel::paintEvent(event);
}

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

// Lets a layout shrink the label to the width of a lone ellipsis plus frame and margins, where
// QLabel would ask for more room for its text. The height is still QLabel's own.
QSize ElidingLabel::minimumSizeHint() const {
  const QMargins frame = contentsMargins();
  const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
  return {ellipsis + frame.left() + frame.right() + 2 * margin(), QLabel::minimumSizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QString whole = text();
  // A text exactly as wide as the room still counts as fitting and is left to QLabel; just a wider
  // one is shortened below.
  if (fontMetrics().horizontalAdvance(whole) <= room.width()) {
    QLabel::paintEvent(event);
    return;
  }
  // As QLabel draws a plain text, with the shorter text.
  QPainter painter(this);
  drawFrame(&painter);
  // The direction comes from the text and not from the widget's layout direction. It also mirrors
  // the alignment: a right-to-left text in a label aligned left is drawn at the right.
  const bool rightToLeft = whole.isRightToLeft();
  const int flags = int(QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, alignment())) |
                    (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
  style()->drawItemText(&painter, room, flags, palette(), isEnabled(),
                        fontMetrics().elidedText(whole, Qt::ElideRight, room.width()), foregroundRole());
}

// Holds the token by address, as TokenLabel does, so the same rule on its lifetime applies.
PimoRoundedFill::PimoRoundedFill(const PimoColor& token, qreal radius, QWidget* parent)
    : QWidget(parent), token_(&token), radius_(radius) {}

void PimoRoundedFill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(token_->color());
  painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// Tests isHidden, the widget's own flag, and not isVisible, which is also false while a parent is
// hidden. A child that is merely waiting for its parent to show is therefore not shown again, and
// repeated calls with the same value do nothing.
void setVisibleIfChanged(QWidget* w, bool visible) {
  if (w->isHidden() == visible) w->setVisible(visible);
}

// --- Action buttons ---------------------------------------------------------

PimoActionButton::PimoActionButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFont(withWeight(PimoTypography::caption(), QFont::DemiBold));
  // A layout may vary the width, but the height stays at the one from sizeHint.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Focus comes by Tab and by click alike, instead of by the policy that the style would choose
  // for a button.
  setFocusPolicy(Qt::StrongFocus);
}

// An empty name takes the symbol away. Gaining or losing one changes sizeHint, so the layout must
// be told; swapping one for another keeps the width, and then it is update that brings the new one
// to the screen.
void PimoActionButton::setSymbol(const QString& symbolName) {
  symbol_ = symbolName;
  updateGeometry();
  update();
}

// Rounds up so that fractional metrics do not cut the text. A label 50.3 wide and 15 high gives 51
// + 24 = 75 by 30, as the minimum height wins.
QSize PimoActionButton::sizeHint() const {
  const QSizeF label = labelSize(font(), text(), !symbol_.isEmpty());
  return {static_cast<int>(std::ceil(label.width())) + 2 * kButtonPadding,
          std::max(kButtonMinHeight, static_cast<int>(std::ceil(label.height())))};
}

QSize PimoActionButton::minimumSizeHint() const { return sizeHint(); }

// Draws over the shape that the subclass has painted just before. The padding trimmed here is the
// one sizeHint added, and textColor is the subclass's, so label and fill change together when the
// button is disabled.
void PimoActionButton::paintContent(QPainter& p) const {
  paintLabel(p, QRectF(rect()).adjusted(kButtonPadding, 0, -kButtonPadding, 0), font(), text(), symbol_,
             textColor());
}

PimoPrimaryActionButton::PimoPrimaryActionButton(const QString& text, QWidget* parent)
    : PimoActionButton(text, parent) {}

QColor PimoPrimaryActionButton::fillColor() const {
  if (!isEnabled()) return PimoPalette::subtleFill().color();  // pressing changes nothing
  return isDown() ? PimoPalette::inverseFill().color(0.82) : PimoPalette::inverseFill().color();
}

QColor PimoPrimaryActionButton::textColor() const {
  return isEnabled() ? PimoPalette::inverseText().color() : PimoPalette::tertiaryText().color();
}

void PimoPrimaryActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without an outline paintRoundedShape returns after the fill, so the contrast setting does not
  // alter this button.
  paintRoundedShape(p, rect(), kButtonRadius, fillColor(), std::nullopt, 0);
  paintContent(p);
}

PimoSecondaryActionButton::PimoSecondaryActionButton(const QString& text, QWidget* parent)
    : PimoActionButton(text, parent) {}

QColor PimoSecondaryActionButton::fillColor() const {
  if (!isEnabled()) return PimoPalette::subtleFill().color();
  return isDown() ? PimoPalette::surface().color(0.72) : PimoPalette::surface().color();
}

QColor PimoSecondaryActionButton::textColor() const {
  return isEnabled() ? PimoPalette::primaryText().color() : PimoPalette::tertiaryText().color();
}

// The qualified name is needed: inside the class the plain one finds this member, which takes no
// arguments, and hides the free function.
qreal PimoSecondaryActionButton::outlineWidth() { return pimo::ui::outlineWidth(0.75, 1.25); }

void PimoSecondaryActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintRoundedShape(p, rect(), kButtonRadius, fillColor(), PimoPalette::controlBorder().color(), outlineWidth());
  paintContent(p);
}

// --- Status badge -----------------------------------------------------------

PimoStatusBadge::PimoStatusBadge(const QString& titleKey, std::optional<QString> systemImage, PimoStatusTone tone,
                                 QWidget* parent)
    : QWidget(parent), text_(pimo::ui::tr(titleKey)), systemImage_(std::move(systemImage)), tone_(tone) {
  // The same font as badgeFont, so a badge widget and a badge drawn by paintBadge look alike.
  setFont(withWeight(PimoTypography::caption(), QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The text is painted by hand and sits in no label, so assistive technologies learn it from this
  // name.
  setAccessibleName(text_);
}

// The error tone breaks out to the return at the end, so a value outside the enum gets the error
// colours too and no path lacks a result. The lookups for notices and state views further down are
// built the same way.
PimoStatusBadge::Colors PimoStatusBadge::colors(PimoStatusTone tone) {
  switch (tone) {
    case PimoStatusTone::neutral:
      return {PimoPalette::secondaryText().color(), PimoPalette::subtleFill().color(),
              PimoPalette::separator().color()};
    case PimoStatusTone::info:
      return {PimoPalette::accent().color(), PimoPalette::accent().color(0.10), PimoPalette::accent().color(0.25)};
    case PimoStatusTone::success:
      // The success green at a quarter, not success.border.
      return {PimoPalette::success().text.color(), PimoPalette::success().background.color(),
              PimoPalette::success().foreground.color(0.25)};
    case PimoStatusTone::warning:
      return {PimoPalette::warning().text.color(), PimoPalette::warning().background.color(),
              PimoPalette::warning().border.color()};
    case PimoStatusTone::error:
      break;
  }
  return {PimoPalette::error().text.color(), PimoPalette::error().background.color(),
          PimoPalette::error().border.color()};
}

// Made at the first call and kept for the life of the program, so drawing many badges does not
// build a font each time. A caption font that changed later would not reach it.
const QFont& PimoStatusBadge::badgeFont() {
  static const QFont font = withWeight(PimoTypography::caption(), QFont::Medium);
  return font;
}

// The 16 is the 8 on each side that paintBadge trims before it draws the label, so the two must
// change together. A label 40.2 by 14.5 gives 41 + 16 = 57 by 22.
QSizeF PimoStatusBadge::badgeSize(const QString& shownText, bool hasSymbol) {
  const QSizeF label = labelSize(badgeFont(), shownText, hasSymbol);
  return {std::ceil(label.width()) + 16, std::max<qreal>(22, std::ceil(label.height()))};
}

// Works from its arguments and reads none of the widget's fields, so it can draw a badge of
// another text and tone into a given painter. The caller supplies the rectangle, for which
// badgeSize gives the fitting size.
void PimoStatusBadge::paintBadge(QPainter& p, const QRectF& r, const QString& shownText, const QString& systemImage,
                                 PimoStatusTone tone) {
  const Colors c = colors(tone);
  // Half the height as radius makes the ends full half circles: 11 for a badge 22 high.
  paintRoundedShape(p, r, r.height() / 2, c.fill, c.outline, outlineWidth(0.5, 1.0));
  paintLabel(p, r.adjusted(8, 0, -8, 0), badgeFont(), shownText, systemImage, c.text);
}

QSize PimoStatusBadge::sizeHint() const {
  const QSizeF label = labelSize(font(), text_, systemImage_.has_value());
  return {static_cast<int>(std::ceil(label.width())) + 16, std::max(22, static_cast<int>(std::ceil(label.height())))};
}

void PimoStatusBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Colors c = colors(tone_);
  const QRectF r = rect();
  paintRoundedShape(p, r, r.height() / 2, c.fill, c.outline, outlineWidth(0.5, 1.0));
  paintLabel(p, r.adjusted(8, 0, -8, 0), font(), text_, systemImage_.value_or(QString()), c.text);
}

// --- Avatar -----------------------------------------------------------------

PimoAvatar::PimoAvatar(const QString& name, std::optional<QString> address, PimoAvatarRole role, qreal size,
                       QWidget* parent)
    : QWidget(parent),
      initials_(initials(name)),
      role_(role),
      size_(size),
      // The address, when given (empty too), chooses the colour; else the name.
      hue_(personHue(address ? *address : name)) {
  ensureComponentAccessibility();
  // Rounds up so that the widget holds the whole shape: a size of 27.5 gives a widget of 28 px,
  // while size_ keeps 27.5 for painting.
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  setFont(initialsFont(size));
}

// An address gives the first characters of its two sides, other text those of its first and last
// word: "blue@mail" becomes "BM", "red green blue" becomes "RB" and "red" becomes "R".
QString PimoAvatar::initials(const QString& text) {
  const QString trimmed = text.trimmed();
  const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
  QString result;
  // Both sides of the @ need at least one character. Otherwise the word split below takes over and
  // drops the @, so "@mail" gives "M" and "blue@" gives "B".
  if (at >= 0 && at > 0 && at + 1 < trimmed.size()) {
    result = firstCharacter(trimmed.left(at)) + firstCharacter(trimmed.mid(at + 1));
  } else {
    QStringList words;
    QString word;
    // Going by QChar does not break surrogate pairs: neither half matches a separator, so both are
    // appended in order.
    for (const QChar c : trimmed) {
      if (c.isSpace() || c == QLatin1Char('@') || c == QLatin1Char('.')) {
        // Neighbouring separators, as in "a. b", leave word empty between them; the test keeps
        // such empty entries out of the list.
        if (!word.isEmpty()) words.append(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.isEmpty()) words.append(word);
    // Empty, blank or separator-only text such as ".." ends here, before first() would be called
    // on an empty list.
    if (words.isEmpty()) return QStringLiteral("@");
    result = words.size() == 1 ? firstCharacter(words.first())
                               : firstCharacter(words.first()) + firstCharacter(words.last());
  }
  // QString::toUpper is locale-independent (a Turkish locale still gives "I").
  return result.toUpper();
}

// This is 32-bit FNV-1a over the UTF-8 bytes. Unlike qHash, whose seed can differ between runs, it
// gives a key the same value in each run, so a person keeps the same colour. The multiplication is
// meant to wrap, which is well defined for an unsigned type.
quint32 PimoAvatar::identityHash(const QString& key) {
  quint32 hash = 2166136261u;
  for (const char byte : key.toUtf8()) {
    // char may be signed, and then a byte such as 0xC3 would be sign-extended and flip the upper
    // bits of the hash as well; the cast prevents that.
    hash ^= static_cast<quint8>(byte);
    hash *= 16777619u;
  }
  return hash;
}

// Gives 0 to 3, the hues that colors() tells apart. The remainder is taken while the value is
// unsigned, so it cannot be negative. The key counts as written: a difference in case or spacing
// can change the hue.
int PimoAvatar::personHue(const QString& key) { return static_cast<int>(identityHash(key) % 4); }

// The hue matters for the person role alone; the other two return before it is looked at. Hue 3,
// and a number outside the range, gets the error pair from the default branch.
PimoAvatar::Colors PimoAvatar::colors(PimoAvatarRole role, int hue) {
  switch (role) {
    case PimoAvatarRole::organization:
      return {PimoPalette::secondaryText().color(), PimoPalette::subtleFill().color(),
              PimoPalette::separator().color()};
    case PimoAvatarRole::emphasized:
      return {PimoPalette::inverseText().color(), PimoPalette::inverseFill().color(),
              PimoPalette::inverseFill().color(0.25)};
    case PimoAvatarRole::person:
      break;
  }
  const QColor outline = PimoPalette::separator().color();
  switch (hue) {
    case 0:
      return {PimoPalette::accent().color(), PimoPalette::accent().color(0.12), outline};
    case 1:
      return {PimoPalette::success().foreground.color(), PimoPalette::success().background.color(), outline};
    case 2:
      return {PimoPalette::warning().foreground.color(), PimoPalette::warning().background.color(), outline};
    default:
      return {PimoPalette::error().foreground.color(), PimoPalette::error().background.color(), outline};
  }
}

// The initials take 0.38 of the side but no less than 11: size 40 gives 15.2, while size 24 would
// give 9.12 and gets 11.
QFont PimoAvatar::initialsFont(qreal size) { return appFontOfSize(std::max(size * 0.38, 11.0), QFont::DemiBold); }

// The constructor has fixed the size, so the current size serves as the hint.
QSize PimoAvatar::sizeHint() const { return size(); }

void PimoAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintAvatar(p, QPointF(0, 0), initials_, role_, hue_, size_);
}

// Takes all it needs as arguments, so it can draw at any origin in a painter that others use too;
// the widget's paintEvent calls it at 0, 0. The save and restore pair hands that painter back with
// its pen, brush, font and hints as they were.
void paintAvatar(QPainter& p, QPointF origin, const QString& initials, PimoAvatarRole role, int hue, qreal size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const PimoAvatar::Colors c = PimoAvatar::colors(role, hue);
  const QRectF r(origin, QSizeF(size, size));
  const qreal width = outlineWidth(0.5, 1.0);
  const qreal inset = width / 2;
  // A person gets a circle, the other roles a rounded square with a corner of 0.28 of the side,
  // 11.2 at size 40. The circle repeats the inset stroke of paintRoundedShape, which draws rounded
  // rectangles alone.
  if (role == PimoAvatarRole::person) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.fill);
    p.drawEllipse(r);
    p.setPen(QPen(c.outline, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(inset, inset, -inset, -inset));
  } else {
    paintRoundedShape(p, r, size * 0.28, c.fill, c.outline, width);
  }
  p.setFont(PimoAvatar::initialsFont(size));
  p.setPen(c.initials);
  p.drawText(r, Qt::AlignCenter, initials);
  p.restore();
}

// --- Notice -----------------------------------------------------------------

namespace {

// The tone symbol of a notice: 16 px semibold in a frame 20 px wide.
class NoticeSymbol : public QWidget {
 public:
  NoticeSymbol(PimoNoticeTone tone, QWidget* parent) : QWidget(parent), tone_(tone) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    SymbolIcon::named(PimoNotice::symbolName(tone_)).paint(p, QRectF(1, 1, 18, 18), PimoNotice::colors(tone_).icon);
  }

 private:
  PimoNoticeTone tone_;
};

}  // namespace

// Builds a row of symbol, title above message, and an optional button. These are child widgets
// that paint themselves; paintEvent draws just the card behind them.
PimoNotice::PimoNotice(const QString& titleKey, const QString& message, PimoNoticeTone tone,
                       std::optional<QString> actionTitleKey, std::function<void()> action, QWidget* parent)
    : QWidget(parent), tone_(tone) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new NoticeSymbol(tone, this), 0, Qt::AlignTop);
  // Created without a parent, because addLayout below hands it over to the row.
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  title_ = new TokenLabel(pimo::ui::tr(titleKey), PimoPalette::primaryText(), PimoTypography::bodySemibold(), this);
  auto* body = new TokenLabel(message, PimoPalette::secondaryText(), PimoTypography::body(), this);
  body->setWordWrap(true);
  // The label is kept in no member here, so this name is the handle by which findChild can reach
  // it.
  body->setObjectName(QStringLiteral("message"));
  texts->addWidget(title_);
  texts->addWidget(body);
  row->addLayout(texts, 1);
  row->addSpacing(12);
  // Title and callable are both required; if either is missing, no button is made.
  if (actionTitleKey && action) {
    button_ = new QPushButton(pimo::ui::tr(*actionTitleKey), this);
    QFont small = button_->font();
    // This is 11 px written in points at 96 dots per inch: 8.25 pt.
    small.setPointSizeF(11 * 72.0 / 96.0);
    button_->setFont(small);
    // With this as the context object the connection ends when the notice is destroyed. The
    // callable was tested above, before the move takes it out of action.
    connect(button_, &QPushButton::clicked, this, std::move(action));
    row->addWidget(button_, 0, Qt::AlignTop);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString PimoNotice::title() const { return title_->text(); }

QString PimoNotice::symbolName(PimoNoticeTone tone) {
  switch (tone) {
    case PimoNoticeTone::info:
      return QStringLiteral("info.circle.fill");
    case PimoNoticeTone::success:
      return QStringLiteral("checkmark.circle.fill");
    case PimoNoticeTone::warning:
      return QStringLiteral("exclamationmark.triangle.fill");
    case PimoNoticeTone::error:
      break;
  }
  return QStringLiteral("xmark.octagon.fill");
}

PimoNotice::Colors PimoNotice::colors(PimoNoticeTone tone) {
  switch (tone) {
    case PimoNoticeTone::info:
      return {PimoPalette::accent().color(), PimoPalette::accent().color(0.07), PimoPalette::accent().color(0.18)};
    case PimoNoticeTone::success:
      return {PimoPalette::success().foreground.color(), PimoPalette::success().background.color(),
              PimoPalette::success().border.color()};
    case PimoNoticeTone::warning:
      return {PimoPalette::warning().foreground.color(), PimoPalette::warning().background.color(),
              PimoPalette::warning().border.color()};
    case PimoNoticeTone::error:
      break;
  }
  return {PimoPalette::error().foreground.color(), PimoPalette::error().background.color(),
          PimoPalette::error().border.color()};
}

void PimoNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Colors c = colors(tone_);
  paintRoundedShape(p, rect(), 12, c.fill, c.outline, outlineWidth(0.75, 1.25));
}

// --- State view -------------------------------------------------------------

namespace {
// These values are used by both measure() and place(). If the two disagreed, the height reported
// to a layout would no longer match the space the children take.
constexpr int kStatePadding = 24;
constexpr int kStateSpacing = 12;
constexpr int kTileSide = 44;
constexpr int kStateTextMaxWidth = 300;
}  // namespace

// Installs no layout: measure() works out the sizes and place() sets the geometry at each resize.
// The children are built from content_, since the parameter has already been moved from.
PimoStateView::PimoStateView(Content content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {
  title_ = new TokenLabel(content_.title, PimoPalette::primaryText(), PimoTypography::bodySemibold(), this);
  title_->setWordWrap(true);
  title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_ = new TokenLabel(content_.message, PimoPalette::secondaryText(), PimoTypography::caption(), this);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Hiding an empty message is also what makes measure() leave out its height and the gap of 4
  // above it.
  message_->setVisible(!content_.message.isEmpty());
  if (content_.isMessageSelectable)
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (content_.actionTitle && content_.action) {
    button_ = new PimoPrimaryActionButton(pimo::ui::tr(*content_.actionTitle), this);
    if (content_.actionSystemImage) button_->setSymbol(*content_.actionSystemImage);
    if (content_.actionAccessibilityIdentifier) button_->setObjectName(*content_.actionAccessibilityIdentifier);
    button_->setEnabled(!content_.isActionDisabled);
    // The connection stores a copy of the action, so content_ keeps its own.
    connect(button_, &QAbstractButton::clicked, this, content_.action);
  }
  // The view takes the room its parent can give, and place() centres the block within it.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

PimoStateView::Colors PimoStateView::colors(PimoStateTone tone) {
  switch (tone) {
    case PimoStateTone::neutral:
      return {PimoPalette::tertiaryText().color(), PimoPalette::surface().color(), PimoPalette::separator().color()};
    case PimoStateTone::info:
      return {PimoPalette::accent().color(), PimoPalette::accent().color(0.08), PimoPalette::accent().color(0.18)};
    case PimoStateTone::warning:
      return {PimoPalette::warning().foreground.color(), PimoPalette::warning().background.color(),
              PimoPalette::warning().border.color()};
    case PimoStateTone::error:
      break;
  }
  return {PimoPalette::error().foreground.color(), PimoPalette::error().background.color(),
          PimoPalette::error().border.color()};
}

// Works out the sizes for a given width without moving anything, so sizeHint, heightForWidth and
// place() agree. At width 200, 152 is available after the padding: a text 180 wide is held to 152
// and wraps, while one 90 wide keeps 90.
PimoStateView::Geometry PimoStateView::measure(int width) const {
  const auto natural = [](const QLabel* label) {
    // isVisibleTo ignores whether the view itself is on screen, so the measure is already right
    // before the first show.
    if (!label->isVisibleTo(label->parentWidget()) || label->text().isEmpty()) return 0;
    return static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text()))) + 1;
  };
  Geometry g{};
  // A view narrower than its 48 of padding would give a negative width; 1 is the least that
  // heightForWidth is asked about.
  const int available = std::max(1, width - 2 * kStatePadding);
  g.textWidth = std::min({kStateTextMaxWidth, available, std::max({natural(title_), natural(message_), 1})});
  g.titleHeight = title_->text().isEmpty() ? 0 : title_->heightForWidth(g.textWidth);
  g.messageHeight = message_->isVisibleTo(this) ? message_->heightForWidth(g.textWidth) : 0;
  if (button_) g.button = button_->sizeHint();
  // A title 18 high, a message of 16 and a button of 30 give 44 + 12 + 18 + (4 + 16) + (12 + 30) =
  // 136. The padding is not included; callers add it.
  g.height = kTileSide + kStateSpacing + g.titleHeight + (g.messageHeight > 0 ? 4 + g.messageHeight : 0) +
             (button_ ? kStateSpacing + g.button.height() : 0);
  return g;
}

// Measures at 300 + 48 = 348, where the text may reach its full 300, and then narrows the hint to
// the widest of tile, text and button.
QSize PimoStateView::sizeHint() const {
  const Geometry g = measure(kStateTextMaxWidth + 2 * kStatePadding);
  return {std::max({kTileSide, g.textWidth, g.button.width()}) + 2 * kStatePadding, g.height + 2 * kStatePadding};
}

int PimoStateView::heightForWidth(int width) const { return measure(width).height + 2 * kStatePadding; }

void PimoStateView::resizeEvent(QResizeEvent*) { place(); }

void PimoStateView::place() {
  const Geometry g = measure(width());
  const QRect area = rect().adjusted(kStatePadding, kStatePadding, -kStatePadding, -kStatePadding);
  // Centres the block vertically. When it is taller than the area, the offset stays 0, so the tile
  // remains at the top padding and the overflow goes to the bottom.
  int y = area.top() + std::max(0, (area.height() - g.height) / 2);
  const auto centred = [&](int w) { return area.left() + (area.width() - w) / 2; };
  // The tile is not a widget; its rectangle is stored for paintEvent to draw.
  tile_ = QRect(centred(kTileSide), y, kTileSide, kTileSide);
  y += kTileSide + kStateSpacing;
  title_->setGeometry(centred(g.textWidth), y, g.textWidth, g.titleHeight);
  y += g.titleHeight;
  if (g.messageHeight > 0) {
    y += 4;
    message_->setGeometry(centred(g.textWidth), y, g.textWidth, g.messageHeight);
    y += g.messageHeight;
  }
  if (button_) {
    y += kStateSpacing;
    // A button wider than the padded area is narrowed to it, so it does not reach into the
    // padding.
    const int w = std::min(g.button.width(), area.width());
    button_->setGeometry(centred(w), y, w, g.button.height());
  }
}

void PimoStateView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Colors c = colors(content_.tone);
  // Uses the tile_ that place() stored. Qt delivers the first resize event before the first paint,
  // so it is set by now.
  paintRoundedShape(p, tile_, 12, c.fill, c.outline, outlineWidth(0.75, 1.25));
  // The symbol at 17 px semibold.
  const QRectF symbol(tile_.center().x() - 10 + 0.5, tile_.center().y() - 10 + 0.5, 20, 20);
  SymbolIcon::named(content_.systemImage).paint(p, symbol, c.icon);
}

// --- Loading state ----------------------------------------------------------

namespace {
constexpr int kSpinnerSide = 16;
constexpr int kSpokes = 12;
}  // namespace

PimoLoadingState::PimoLoadingState(const QString& titleKey, QWidget* parent)
    : QWidget(parent), text_(pimo::ui::tr(titleKey)), timer_(new QTimer(this)) {
  ensureComponentAccessibility();
  setFont(PimoTypography::caption());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(text_);
  // Twelve steps of 80 ms make one turn in 960 ms. The timer is left stopped here; showEvent
  // starts it.
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kSpokes;
    // Just the square of the spinner is repainted at each step, as the text does not move.
    update(spinnerRect());
  });
}

QSize PimoLoadingState::sizeHint() const {
  const QFontMetrics metrics(font());
  return {std::max(kSpinnerSide, metrics.horizontalAdvance(text_)), kSpinnerSide + 12 + metrics.height()};
}

// Centres the block of spinner, gap and text that sizeHint measures. With text 15 high the block
// is 16 + 12 + 15 = 43, so in a widget 143 high the spinner starts at 50.
QRect PimoLoadingState::spinnerRect() const {
  const QSize hint = sizeHint();
  const int top = (height() - hint.height()) / 2;
  return {(width() - kSpinnerSide) / 2, top, kSpinnerSide, kSpinnerSide};
}

QRect PimoLoadingState::textRect() const {
  const QFontMetrics metrics(font());
  const QRect spinner = spinnerRect();
  const int w = metrics.horizontalAdvance(text_);
  // QRect::bottom() is top + height - 1, hence the 1: a spinner from 50 has its bottom at 65, and
  // the text starts at 78.
  return {(width() - w) / 2, spinner.bottom() + 1 + 12, w, metrics.height()};
}

void PimoLoadingState::showEvent(QShowEvent*) {
  // Reduced motion: the indicator stands still.
  if (!AccessibilitySettings::instance().reducedMotion()) timer_->start();
}

// A hidden indicator needs no timer events. frame_ is kept, so the next show goes on from the same
// step.
void PimoLoadingState::hideEvent(QHideEvent*) { timer_->stop(); }

void PimoLoadingState::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF spinner = spinnerRect();
  const QPointF centre = spinner.center();
  const QColor base = PimoPalette::tertiaryText().color();
  for (int i = 0; i < kSpokes; ++i) {
    QColor spoke = base;
    // Adding kSpokes first keeps the left side of % from going negative, which would give a
    // negative age: with frame_ 11, spoke 0 has (0 - 11 + 12) % 12 = 1.
    const int age = (i - frame_ + kSpokes) % kSpokes;  // 0: the brightest
    // The opacity falls in even steps from 1.0 at age 0 to 0.25 at age 11, so the faintest spoke
    // can still be seen.
    spoke.setAlphaF(1.0 - 0.75 * age / (kSpokes - 1));
    p.save();
    p.translate(centre);
    // Positive angles turn clockwise on screen, so the minus sets spoke i at i * 30 degrees the
    // other way from the top: spoke 3 points left. Each spoke rotates from a saved state, so the
    // angles do not add up.
    p.rotate(-360.0 * i / kSpokes);
    p.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -kSpinnerSide * 0.25), QPointF(0, -kSpinnerSide * 0.46));
    p.restore();
  }
  p.setFont(font());
  p.setPen(PimoPalette::secondaryText().color());
  p.drawText(textRect(), Qt::AlignCenter, text_);
}

// --- Accessibility ----------------------------------------------------------

namespace {

// Decorative: no name, no role, not shown to assistive technologies.
class HiddenAccessible : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
  QString text(QAccessible::Text) const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    s.focusable = false;
    return s;
  }
  // Reporting no children keeps widgets nested inside a hidden one out of the tree too.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
};

// The spinner and its text as one busy element named by the text.
class LoadingAccessible : public QAccessibleWidget {
 public:
  explicit LoadingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ProgressBar) {}
  QString text(QAccessible::Text t) const override {
    // The cast relies on componentAccessible, which creates this interface under the
    // PimoLoadingState key alone. The name is read from the widget at each query.
    if (t == QAccessible::Name) return static_cast<PimoLoadingState*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.busy = true;
    return s;
  }
};

// Qt asks with the object's class name and, as long as it gets no interface, with the names of its
// base classes, so nullptr means that this factory has nothing to offer for the key. The keys are
// meta-object names with their namespace: renaming a class means changing its string here too, or
// it silently falls back to Qt's default.
QAccessibleInterface* componentAccessible(const QString& key, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Factories are asked about any QObject, not just widgets.
  if (!widget) return nullptr;
  if (key == QLatin1String("pimo::ui::PimoAvatar") || key == QLatin1String("pimo::ui::PimoBrandMark") ||
      key == QLatin1String("pimo::ui::MacSidebarSurface") || key == QLatin1String("pimo::ui::SettingsAnchorRing") ||
      key == QLatin1String("pimo::ui::SymbolGlyph"))
    return new HiddenAccessible(widget);
  // The workspace's empty columns before they are ready.
  if (key == QLatin1String("pimo::ui::ColumnPanel") && widget->property("pimoPlaceholder").toBool())
    return new HiddenAccessible(widget);
  if (key == QLatin1String("pimo::ui::PimoLoadingState")) return new LoadingAccessible(widget);
  // A top-level window that no class of its own describes (the single scene
  // windows are plain widgets) is a window named by its title; Qt's default
  // for a plain widget is an unnamed filler.
  if (key == QLatin1String("QWidget") && widget->windowType() == Qt::Window)
    return new QAccessibleWidget(widget, QAccessible::Window);
  return nullptr;
}

}  // namespace

// Widget constructors can call this freely: the initialiser of the static runs once per process,
// at the first call, and later calls find it done. Without the static, each new widget would
// install the factories again.
void ensureComponentAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&componentAccessible);
    ensureMenuAccessibility();
    ensureScrollAreaAccessibility();
    return true;
  }();
  (void)installed;
}

}  // namespace pimo::ui

#include "moc_PimoComponents.cpp"
