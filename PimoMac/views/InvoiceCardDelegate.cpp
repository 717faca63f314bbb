#include "PimoMac/views/InvoiceCardDelegate.h"

#include <QtCore/QAbstractItemModel>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/KeptPicture.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

namespace {

constexpr int kColumnGap = 8;    // between the header's entries, the badges
constexpr int kTextGap = 4;      // between a label and its value, issuer and buyer
constexpr int kRowGap = 8;       // between the card's rows
constexpr int kFactsDivider = 34;
constexpr int kChipGap = 6;
constexpr qreal kChipPadX = 6;
constexpr qreal kChipPadY = 3;
constexpr qreal kChipRadius = 5;
constexpr int kHeaderSpacing = 8;
// The most laid-out cards kept: some four hundred viewports full (about
// 2 KB a card; the texts cards share are shared), so cards scrolled back to
// are drawn as laid out; a longer scroll starts again past it.
constexpr int kLayoutLimit = 4096;
// The most texts every card shows alike kept (labels, categories, chips by
// width).
constexpr int kSharedLineLimit = 256;
// The most whole lines of repeated texts kept (sellers, buyers, dates).
constexpr int kRepeatedLineLimit = 2048;
// A line's width without a bound (the largest QTextLayout keeps).
constexpr qreal kUnboundedWidth = std::numeric_limits<int>::max() / 256;
// The middle of a frame drawn small: edges and middle are taken from it.
constexpr int kFrameMiddle = 4;

// What every card delegate draws alike, kept once for all of them (a grid
// made again meets its texts and badges laid out): the shared texts by font,
// width and mode, the badges by title within one look. GUI thread only.
// A text laid out whole on its lines, with its first line's advance.
struct WholeLine {
  InvoiceCardDelegate::Line line;
  qreal advance = 0;
  int lines = 0;
};

// What a picture drawn over a card's fill shows (drawOverFill): a text in
// its font and colour at its place from the picture's top left, over a
// chip's rounded frame when it has one, on the fill, the picture's size,
// pixel ratio and the painter's hints.
struct OverFillKey {
  QString text;
  quintptr font = 0;
  QRgb color = 0, fill = 0, chipFill = 0;
  qreal atX = 0, atY = 0;        // the text's top left
  qreal chipX = 0, chipY = 0;    // the chip frame's top left
  qreal chipWidth = 0, chipHeight = 0;  // none for a line without a chip
  int width = 0, height = 0;
  qreal dpr = 1;
  int hints = 0;
  bool operator==(const OverFillKey&) const = default;
};
size_t qHash(const OverFillKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.text, k.font, k.color, k.fill, k.chipFill, k.atX, k.atY, k.chipX, k.chipY, k.chipWidth,
                    k.chipHeight, k.width, k.height, k.dpr, k.hints);
}

struct SharedPaint {
  QHash<QString, InvoiceCardDelegate::Line> lines;
  QHash<QString, WholeLine> wholeLines;  // texts cards repeat, by font and text
  QHash<QString, QPixmap> badgePixmaps;
  QHash<QString, QSizeF> badgeSizes;
  qint64 badgeLook = 0;
  QHash<OverFillKey, QImage> overFill;  // pictures drawn over a card's fill (drawOverFill)
};
SharedPaint& shared() {
  static auto* paint = new SharedPaint();  // past the application's end: pixmaps outlive no QGuiApplication
  return *paint;
}

qreal lineHeight(const QFont& font) { return std::ceil(QFontMetricsF(font).height()); }

// The most pictures over a card's fill kept (labels, chips and format
// labels at their places within a pixel, per look).
constexpr int kOverFillLimit = 256;

// Draws what `paint` draws inside `area` (card coordinates) from a picture
// of it drawn once over the card's opaque fill and kept: each card again is
// one copy of the kept pixels instead of one blend per glyph. `key` names
// the text (its font, colour, text) and the chip drawn under it, if any;
// the places are filled in here, from the picture's top left. The picture
// is drawn at the same place within a pixel, on the same fill and device
// pixel ratio, so it gives the pixels `paint` gives, provided the area holds
// nothing but the fill when it is drawn. Where it could not give the same
// pixels (a fill that is not opaque, a painter that is not moved by whole
// pixels, a pixel ratio that is not whole, another composition) or where
// pixels are not what is drawn (a printer, a PDF: no raster engine), `paint`
// draws directly.
template <class Paint>
void drawOverFill(QPainter& p, OverFillKey key, QPointF textAt, const QRectF* chip, const QRectF& area,
                  const QColor& fill, Paint&& paint) {
  if (fill.alpha() != 255 || area.isEmpty() || !keptPicturesDrawExactly(p)) {
    paint(p);
    return;
  }
  const qreal dpr = p.device()->devicePixelRatioF();
  const QRect pixels = area.toAlignedRect();
  const QPointF origin(pixels.topLeft());
  key.atX = textAt.x() - origin.x();
  key.atY = textAt.y() - origin.y();
  if (chip) {
    key.chipX = chip->x() - origin.x();
    key.chipY = chip->y() - origin.y();
    key.chipWidth = chip->width();
    key.chipHeight = chip->height();
  }
  key.width = pixels.width();
  key.height = pixels.height();
  key.fill = fill.rgba();
  key.dpr = dpr;
  key.hints = int(p.renderHints());
  QHash<OverFillKey, QImage>& kept = shared().overFill;
  auto found = kept.constFind(key);
  if (found == kept.constEnd()) {
    if (kept.size() >= kOverFillLimit) kept.clear();
    // Opaque, as a window's backing store is: the glyphs are drawn in the
    // same antialiasing as on screen.
    QImage picture(pixels.size() * static_cast<int>(dpr), QImage::Format_RGB32);
    picture.setDevicePixelRatio(dpr);
    picture.fill(fill);
    {
      QPainter painter(&picture);
      painter.setRenderHints(p.renderHints());
      painter.translate(-origin);
      paint(painter);
    }
    found = kept.insert(std::move(key), std::move(picture));
  }
  p.drawImage(pixels.topLeft(), *found);
}

// The key of a line for drawOverFill.
OverFillKey lineKey(const InvoiceCardDelegate::Line& line, const QFont& font, const QColor& color) {
  OverFillKey key;
  key.text = line.shown;
  key.font = reinterpret_cast<quintptr>(&font);
  key.color = color.rgba();
  return key;
}

// A plain line of text laid out as QStaticText lays it out (lines with their
// leading, no width), its glyphs kept; *advance is the first line's advance
// (the width QFontMetricsF::elidedText measures), *lines the line count.
InvoiceCardDelegate::Line laidOutLine(QString shown, const QFont& font, QPointF at, qreal* advance = nullptr,
                                      int* lines = nullptr) {
  InvoiceCardDelegate::Line out;
  out.shown = std::move(shown);
  QTextLayout layout(out.shown, font);
  layout.setCacheEnabled(true);  // the glyphs kept are those shaped for the layout
  layout.beginLayout();
  qreal height = 0;
  int count = 0;
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
    row.setLeadingIncluded(true);
    row.setLineWidth(kUnboundedWidth);
    row.setPosition(QPointF(0, height));
    height += row.height();
    if (row.leading() < 0) height += std::ceil(row.leading());
    if (count++ == 0 && advance) *advance = row.horizontalAdvance();
  }
  layout.endLayout();
  if (lines) *lines = count;
  out.glyphs = layout.glyphRuns();
  out.width = layout.boundingRect().width();
  out.at = at;
  return out;
}

// A plain line of text as it is shown, its top left at `at`.
InvoiceCardDelegate::Line shownLine(QString shown, const QFont& font, QPointF at) {
  return laidOutLine(std::move(shown), font, at);
}

// The whole line of a text cards repeat (a seller's or buyer's name, a
// date), laid out once for every card.
const WholeLine& repeatedLine(const QString& text, const QFont& font) {
  // The fonts are the delegate's own constants: their addresses name them.
  const QString key = QString::number(reinterpret_cast<quintptr>(&font), 16) + QLatin1Char('|') + text;
  QHash<QString, WholeLine>& kept = shared().wholeLines;
  if (auto found = kept.constFind(key); found != kept.constEnd()) return *found;
  if (kept.size() >= kRepeatedLineLimit) kept.clear();
  WholeLine whole;
  whole.line = laidOutLine(text, font, {}, &whole.advance, &whole.lines);
  return *kept.insert(key, std::move(whole));
}

// A plain line of text shortened to width, its top left at `at`. A text of
// one line that fits is shaped once: its layout is the one drawn (kept for
// every card when the text is `repeated`).
InvoiceCardDelegate::Line line(const QString& text, const QFont& font, qreal width, Qt::TextElideMode mode,
                               QPointF at, bool repeated = false) {
  width = std::max<qreal>(0, width);
  // Texts with length variants are QFontMetricsF's to choose from.
  if (!text.contains(QChar(0x9c))) {
    if (repeated) {
      const WholeLine& whole = repeatedLine(text, font);
      if (whole.lines <= 1 && whole.advance <= width) {
        InvoiceCardDelegate::Line shown = whole.line;
        shown.at = at;
        return shown;
      }
    } else {
      qreal advance = 0;
      int lines = 0;
      InvoiceCardDelegate::Line whole = laidOutLine(text, font, at, &advance, &lines);
      if (lines <= 1 && advance <= width) return whole;
    }
  }
  return shownLine(QFontMetricsF(font).elidedText(text, mode, width), font, at);
}

qreal headerRowHeight() {
  return std::max<qreal>(InvoiceCardDelegate::kCheckboxSide,
                         lineHeight(InvoiceCardDelegate::issuerFont()) + kTextGap + lineHeight(PimoTypography::caption()));
}
qreal factsRowHeight() {
  return std::max<qreal>(kFactsDivider, 2 * lineHeight(InvoiceCardDelegate::factFont()) + kTextGap);
}
qreal sourceRowHeight() { return lineHeight(InvoiceCardDelegate::chipFont()) + 2 * kChipPadY; }
qreal badgeRowHeight() { return PimoStatusBadge::badgeSize(QStringLiteral("M"), true).height(); }

QFont font(qreal px, QFont::Weight weight) { return appFontOfSize(px, weight); }

// The band `width` wide inside a rounded rectangle's edge, filled: the
// pixels a pen of that width draws along the edge inset by half of it, at a
// fill's cost rather than the stroker's (the widest part of a card's paint).
void strokeRoundedRect(QPainter& p, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  QPainterPath band;
  band.setFillRule(Qt::OddEvenFill);
  band.addRoundedRect(rect, radius, radius);
  band.addRoundedRect(rect.adjusted(width, width, -width, -width), radius - width, radius - width);
  p.fillPath(band, color);
}

void paintWholeFrame(QPainter& p, const QRectF& rect, const InvoiceCardDelegate::FrameLook& look) {
  p.setPen(Qt::NoPen);
  p.setBrush(look.fill);
  p.drawRoundedRect(rect, InvoiceCardDelegate::kRadius, InvoiceCardDelegate::kRadius);
  strokeRoundedRect(p, rect, InvoiceCardDelegate::kRadius, look.band, look.bandWidth);
}

// The frame drawn at its smallest (the corners and a middle of
// kFrameMiddle px), and how deep its edges differ from its fill.
struct SmallFrame {
  QPixmap pixmap;
  int band = 0;  // px along each edge that are not the fill's (the corner's depth when the fill is not opaque)
};

// Kept per look and pixel ratio.
const SmallFrame& smallFrame(const InvoiceCardDelegate::FrameLook& look, int dpr) {
  static auto* frames = new QHash<QString, SmallFrame>();  // past the application's end, as shared()
  const QString key = QString::number(look.fill.rgba(), 16) + QLatin1Char('|') + QString::number(look.band.rgba(), 16) +
                      QLatin1Char('|') + QString::number(look.bandWidth) + QLatin1Char('|') + QString::number(dpr);
  if (auto found = frames->constFind(key); found != frames->constEnd()) return *found;
  if (frames->size() >= 32) frames->clear();
  const int c = static_cast<int>(InvoiceCardDelegate::kRadius);
  const int side = 2 * c + kFrameMiddle;
  SmallFrame frame;
  QImage image(side * dpr, side * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintWholeFrame(painter, QRectF(0, 0, side, side), look);
  }
  frame.band = c;
  if (look.fill.alpha() == 255) {
    // The depth of the first pixel of the fill's, from each edge in the middle.
    const QRgb fill = look.fill.rgba();
    const int middle = c * dpr;
    const int last = side * dpr - 1;
    int depth = 0;
    auto differs = [&](int x, int y) { return image.pixel(x, y) != fill; };
    while (depth < middle && (differs(middle, depth) || differs(middle, last - depth) || differs(depth, middle) ||
                              differs(last - depth, middle)))
      ++depth;
    frame.band = std::min(c, (depth + dpr - 1) / dpr);
  }
  frame.pixmap = QPixmap::fromImage(std::move(image));
  return *frames->insert(key, std::move(frame));
}

}  // namespace

void InvoiceCardDelegate::paintFrame(QPainter& p, const QRect& rect, const FrameLook& look, bool whole) {
  const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const int c = static_cast<int>(kRadius);
  // A rounded rectangle at whole pixels is the same all along its straight
  // edges: the corners of a small one, its edges stretched and its middle
  // give the pixels of a large one.
  if (whole || !keptPicturesDrawExactly(p) || rect.width() < 2 * c + kFrameMiddle ||
      rect.height() < 2 * c + kFrameMiddle) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintWholeFrame(p, QRectF(rect), look);
    p.restore();
    return;
  }
  const int d = static_cast<int>(ratio);
  const SmallFrame& frame = smallFrame(look, d);
  const QPixmap& small = frame.pixmap;
  const int b = frame.band;
  const int side = (2 * c + kFrameMiddle) * d;
  const int far = side - c * d;  // the far corners' first pixel in the small frame
  const int x = rect.left();
  const int y = rect.top();
  const int w = rect.width();
  const int h = rect.height();
  const bool antialiased = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawPixmap(QRect(x, y, c, c), small, QRect(0, 0, c * d, c * d));
  p.drawPixmap(QRect(x + w - c, y, c, c), small, QRect(far, 0, c * d, c * d));
  p.drawPixmap(QRect(x, y + h - c, c, c), small, QRect(0, far, c * d, c * d));
  p.drawPixmap(QRect(x + w - c, y + h - c, c, c), small, QRect(far, far, c * d, c * d));
  // The edges as deep as they differ from the fill, stretched along.
  if (b > 0) {
    p.drawPixmap(QRect(x + c, y, w - 2 * c, b), small, QRect(c * d, 0, d, b * d));
    p.drawPixmap(QRect(x + c, y + h - b, w - 2 * c, b), small, QRect(c * d, side - b * d, d, b * d));
    p.drawPixmap(QRect(x, y + c, b, h - 2 * c), small, QRect(0, c * d, b * d, d));
    p.drawPixmap(QRect(x + w - b, y + c, b, h - 2 * c), small, QRect(side - b * d, c * d, b * d, d));
  }
  // The fill between them, in three pieces that do not overlap.
  p.fillRect(QRect(x + c, y + b, w - 2 * c, h - 2 * b), look.fill);
  if (b < c) {
    p.fillRect(QRect(x + b, y + c, c - b, h - 2 * c), look.fill);
    p.fillRect(QRect(x + w - c, y + c, c - b, h - 2 * c), look.fill);
  }
  p.setRenderHint(QPainter::Antialiasing, antialiased);
}

InvoiceCardDelegate::InvoiceCardDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const QFont& InvoiceCardDelegate::issuerFont() {
  static const QFont f = font(15, QFont::DemiBold);
  return f;
}
const QFont& InvoiceCardDelegate::amountFont() {
  // Noto Sans draws its digits at one width: amounts line up from card to card.
  static const QFont f = font(14, QFont::DemiBold);
  return f;
}
const QFont& InvoiceCardDelegate::factFont() { return AppFont::regular12(); }
const QFont& InvoiceCardDelegate::chipFont() {
  static const QFont f = font(10, QFont::Normal);
  return f;
}
const QFont& InvoiceCardDelegate::sectionTitleFont() { return MacTypography::sectionTitle(); }
const QFont& InvoiceCardDelegate::sectionCountFont() { return MacTypography::listCaption(); }

int InvoiceCardDelegate::cardHeight() {
  static const int height = [] {
    const qreal h = kInset + headerRowHeight() + kRowGap + 1 + kRowGap + factsRowHeight() + kRowGap +
                    sourceRowHeight() + kRowGap + badgeRowHeight() + kInset;
    return std::max(kMinimumCardHeight, static_cast<int>(std::ceil(h)));
  }();
  return height;
}

int InvoiceCardDelegate::headerHeight() {
  static const int height = static_cast<int>(
      std::max(lineHeight(sectionTitleFont()), lineHeight(sectionCountFont())));
  return height;
}

QRect InvoiceCardDelegate::checkboxRect(const QRect& card) {
  return {card.left() + kInset, card.top() + kInset, kCheckboxSide, kCheckboxSide};
}

QSize InvoiceCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(InvoiceLibraryItemModel::IsHeaderRole).toBool()) return {option.rect.width(), headerHeight()};
  return {420, cardHeight()};
}

void InvoiceCardDelegate::watch(const QAbstractItemModel* model) const {
  if (watched_ == model) return;
  if (watched_) disconnect(watched_, nullptr, this, nullptr);
  layouts_.clear();
  watched_ = model;
  if (!model) return;
  auto clear = [this] { layouts_.clear(); };
  connect(model, &QAbstractItemModel::modelReset, this, clear);
  connect(model, &QAbstractItemModel::layoutChanged, this, clear);
  connect(model, &QAbstractItemModel::rowsInserted, this, clear);
  connect(model, &QAbstractItemModel::rowsRemoved, this, clear);
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
            // The selection and the open card are not in the texts.
            static const QList<int> stateRoles = {InvoiceLibraryItemModel::IsSelectedRole, Qt::CheckStateRole,
                                                  InvoiceLibraryItemModel::SelectionToolTipRole,
                                                  InvoiceLibraryItemModel::IsOpenRole};
            if (!roles.isEmpty() &&
                std::all_of(roles.begin(), roles.end(), [](int r) { return stateRoles.contains(r); }))
              return;
            const auto* rows = qobject_cast<const InvoiceLibraryItemModel*>(watched_.data());
            if (!rows || bottom.row() - top.row() > kLayoutLimit) {
              layouts_.clear();
              return;
            }
            for (int row = top.row(); row <= bottom.row(); ++row)
              if (const wire::InvoiceSummary* invoice = rows->invoiceAt(row)) layouts_.remove(invoice);
          });
}

const InvoiceCardDelegate::CardLayout& InvoiceCardDelegate::layoutFor(const QModelIndex& index, int width) const {
  watch(index.model());
  const auto* invoice = index.data(InvoiceLibraryItemModel::SummaryRole).value<const wire::InvoiceSummary*>();
  static const CardLayout none;
  if (!invoice) return none;
  if (auto found = layouts_.find(invoice); found != layouts_.end() && found->width == width) return *found;
  if (layouts_.size() >= kLayoutLimit) layouts_.clear();

  const InvoiceCardTexts texts = invoiceCardTexts(*invoice, QLocale());
  CardLayout layout;
  layout.width = width;
  const qreal left = kInset;
  const qreal right = width - kInset;
  const qreal top = kInset;

  // The header: checkbox, issuer over buyer, a space of at least 8, the amount.
  const qreal contentWidth = right - left;
  // The amount laid out gives its width: one that fits is shown whole, as
  // laid out, without a second measure to shorten it.
  qreal amountAdvance = 0;
  Line wholeAmount = laidOutLine(texts.amount, amountFont(), {}, &amountAdvance);
  const qreal amountWidth = std::min(amountAdvance, contentWidth / 2);
  layout.amount = amountAdvance <= amountWidth ? std::move(wholeAmount)
                                               : line(texts.amount, amountFont(), amountWidth, Qt::ElideRight, {});
  layout.amount.at = {right - layout.amount.width, top};
  const qreal textLeft = left + kCheckboxSide + kColumnGap;
  const qreal textWidth = right - amountWidth - kColumnGap - kColumnGap - textLeft;
  layout.issuer = line(texts.issuer, issuerFont(), textWidth, Qt::ElideRight, {textLeft, top}, true);
  layout.buyer = line(texts.buyer, PimoTypography::caption(), textWidth, Qt::ElideRight,
                      {textLeft, top + lineHeight(issuerFont()) + kTextGap}, true);

  // The divider, then the facts row: three equal columns between dividers
  // with 8 px on either side.
  layout.dividerY = top + headerRowHeight() + kRowGap;
  layout.factsTop = layout.dividerY + 1 + kRowGap;
  const qreal separation = kColumnGap + 1 + kColumnGap;
  const qreal columnWidth = std::max<qreal>(0, (contentWidth - 2 * separation) / 3);
  const QString labels[3] = {tr("Invoice Number"), tr("Category"), tr("Date")};
  const QString values[3] = {texts.number, texts.category, texts.date};
  const qreal factLine = lineHeight(factFont());
  layout.factLine = factLine;
  for (int c = 0; c < 3; ++c) {
    const qreal x = left + c * (columnWidth + separation);
    layout.labels[c] = sharedLine(labels[c], factFont(), columnWidth, Qt::ElideRight);
    layout.labels[c].at = {x, layout.factsTop};
    const QPointF valueAt(x, layout.factsTop + factLine + kTextGap);
    if (c == 1) {
      layout.values[c] = sharedLine(values[c], factFont(), columnWidth, Qt::ElideMiddle);
      layout.values[c].at = valueAt;
    } else {
      // Numbers are the invoice's own; dates recur from card to card.
      layout.values[c] = line(values[c], factFont(), columnWidth, Qt::ElideMiddle, valueAt, c == 2);
    }
    if (c < 2) layout.dividerX[c] = x + columnWidth + kColumnGap;
  }

  // The source row: chips from the left, format labels from the right.
  layout.sourceTop = layout.factsTop + factsRowHeight() + kRowGap;
  const qreal chipLine = lineHeight(chipFont());
  layout.chipLine = chipLine;
  qreal x = left;
  for (const QString& source : texts.sources) {
    Chip chip;
    chip.label = sharedLine(source, chipFont(), contentWidth, Qt::ElideRight);
    chip.label.at = {x + kChipPadX, layout.sourceTop + kChipPadY};
    chip.frame = QRectF(x, layout.sourceTop, chip.label.width + 2 * kChipPadX, chipLine + 2 * kChipPadY);
    x = chip.frame.right() + kChipGap;
    layout.sources.push_back(std::move(chip));
  }
  qreal end = right;
  for (auto format = texts.formats.crbegin(); format != texts.formats.crend(); ++format) {
    Chip label;
    label.label = sharedLine(*format, chipFont(), contentWidth, Qt::ElideRight);
    label.label.at = {end - label.label.width, layout.sourceTop + kChipPadY};
    end -= label.label.width + kChipGap;
    layout.formats.insert(layout.formats.begin(), std::move(label));
  }

  // The badges.
  layout.badgeTop = layout.sourceTop + sourceRowHeight() + kRowGap;
  auto addBadge = [&](const QString& title, const char* symbol, PimoStatusTone tone) {
    QHash<QString, QSizeF>& sizes = shared().badgeSizes;
    const QSizeF size = sizes.contains(title) ? sizes.value(title)
                                              : *sizes.insert(title, PimoStatusBadge::badgeSize(title, true));
    const qreal at = layout.badges.empty() ? left : layout.badges.back().frame.right() + kColumnGap;
    layout.badges.push_back({title, QString::fromLatin1(symbol), static_cast<int>(tone),
                             QRectF(at, layout.badgeTop, size.width(), size.height())});
  };
  if (texts.hasOriginal)
    addBadge(tr("Original Ready"), "checkmark.circle.fill", PimoStatusTone::success);
  else
    addBadge(tr("Missing Original"), "exclamationmark.triangle.fill", PimoStatusTone::warning);
  layout.needsReview = texts.needsReview;
  if (texts.needsReview) addBadge(tr("Needs Review"), "exclamationmark.circle.fill", PimoStatusTone::warning);
  return *layouts_.insert(invoice, std::move(layout));
}

const InvoiceCardDelegate::Line& InvoiceCardDelegate::sharedLine(const QString& text, const QFont& font, qreal width,
                                                                  Qt::TextElideMode mode) const {
  // The fonts are the delegate's own constants: their addresses name them.
  const QString key = QString::number(reinterpret_cast<quintptr>(&font), 16) + QLatin1Char('|') +
                      QString::number(qRound64(width * 64)) + QLatin1Char('|') + QString::number(int(mode)) +
                      QLatin1Char('|') + text;
  QHash<QString, Line>& lines = shared().lines;
  if (auto found = lines.constFind(key); found != lines.constEnd()) return *found;
  if (lines.size() >= kSharedLineLimit) lines.clear();
  return *lines.insert(key, line(text, font, width, mode, {}));
}

const QPixmap& InvoiceCardDelegate::badgePixmap(const Badge& badge, qreal dpr) const {
  const auto tone = static_cast<PimoStatusTone>(badge.tone);
  // A change of appearance, contrast or pixel ratio draws every badge anew.
  const QColor text = PimoStatusBadge::colors(PimoStatusTone::warning).text;
  const QColor outline = PimoStatusBadge::colors(PimoStatusTone::success).outline;
  const qint64 look = (qint64(text.rgba()) << 32) ^ qint64(outline.rgba()) ^ qint64(dpr * 1000);
  SharedPaint& kept = shared();
  if (look != kept.badgeLook || kept.badgePixmaps.size() >= 64) {
    kept.badgePixmaps.clear();
    kept.badgeLook = look;
  }
  const QString& key = badge.title;
  if (auto found = kept.badgePixmaps.constFind(key); found != kept.badgePixmaps.constEnd()) return *found;
  const QPixmap pixmap = clearPicture(badge.frame.size(), dpr, [&](QPainter& painter) {
    PimoStatusBadge::paintBadge(painter, QRectF(QPointF(0, 0), badge.frame.size()), badge.title, badge.symbol, tone);
  });
  return *kept.badgePixmaps.insert(key, pixmap);
}

InvoiceCardDelegate::HitArea InvoiceCardDelegate::hitArea(const QRect& rect, const QModelIndex& index,
                                                          const QPoint& point) const {
  if (!index.isValid() || !rect.contains(point)) return HitArea::none;
  if (index.data(InvoiceLibraryItemModel::IsHeaderRole).toBool()) return HitArea::header;
  if (checkboxRect(rect).contains(point)) return HitArea::checkbox;
  const CardLayout& layout = layoutFor(index, rect.width());
  if (layout.needsReview && layout.badges.size() > 1 &&
      layout.badges.back().frame.translated(rect.topLeft()).contains(QPointF(point)))
    return HitArea::reviewBadge;
  return HitArea::card;
}

void InvoiceCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!index.isValid()) return;
  if (index.data(InvoiceLibraryItemModel::IsHeaderRole).toBool())
    paintHeader(*painter, option, index);
  else
    paintCard(*painter, option, index);
}

void InvoiceCardDelegate::paintHeader(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect r = option.rect;
  const QString title = index.data(InvoiceLibraryItemModel::SectionTitleRole).toString();
  const QString count = index.data(InvoiceLibraryItemModel::SectionCountTextRole).toString();
  const QFontMetricsF titleMetrics(sectionTitleFont());
  const QFontMetricsF countMetrics(sectionCountFont());
  const qreal countWidth = countMetrics.horizontalAdvance(count);
  const QString shown = titleMetrics.elidedText(title, Qt::ElideRight,
                                                std::max<qreal>(0, r.width() - countWidth - kHeaderSpacing));
  // One first baseline for both texts.
  const qreal baseline = r.top() + std::max(titleMetrics.ascent(), countMetrics.ascent());
  p.save();
  p.setFont(sectionTitleFont());
  p.setPen(PimoPalette::primaryText().color());
  p.drawText(QPointF(r.left(), baseline), shown);
  p.setFont(sectionCountFont());
  p.setPen(PimoPalette::secondaryText().color());
  p.drawText(QPointF(r.left() + titleMetrics.horizontalAdvance(shown) + kHeaderSpacing, baseline), count);
  p.restore();
}

void InvoiceCardDelegate::paintCard(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect r = option.rect;
  const CardLayout& layout = layoutFor(index, r.width());
  const bool isOpen = index.data(InvoiceLibraryItemModel::IsOpenRole).toBool();
  const bool isSelected = index.data(InvoiceLibraryItemModel::IsSelectedRole).toBool();
  const QColor accent = PimoPalette::accent().color();
  const QColor primary = PimoPalette::primaryText().color();
  const QColor secondary = PimoPalette::secondaryText().color();
  const QColor muted = PimoPalette::tertiaryText().color();

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(r);
  paintFrame(p, r,
             {PimoPalette::cardBackground().color(),
              isOpen ? PimoPalette::accent().color(0.45) : PimoPalette::cardBorder().color(), isOpen ? 1.0 : 0.75});
  if (isOpen) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(card.left(), card.top() + 12, 3, card.height() - 24), 1.5, 1.5);
  }
  // The focus ring of the current card while the keyboard moves it, inside
  // the card's rectangle: the view repaints a card's rectangle when it stops
  // being current, and a ring drawn around it would stay on screen beside
  // the next card's.
  if (option.state.testFlag(QStyle::State_HasFocus) && option.state.testFlag(QStyle::State_KeyboardFocusChange))
    strokeRoundedRect(p, card, kRadius, PimoPalette::focusRing().color(), 2.0);

  p.translate(r.topLeft());
  const QRectF box(kInset, kInset, kCheckboxSide, kCheckboxSide);
  const qreal inset = (kCheckboxSide - kCheckboxSymbol) / 2.0;
  SymbolIcon::named(isSelected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"))
      .paint(p, box.adjusted(inset, inset, -inset, -inset), isSelected ? accent : muted);

  auto draw = [&](const Line& text, const QColor& color) {
    p.setPen(color);
    for (const QGlyphRun& run : text.glyphs) p.drawGlyphRun(text.at, run);
  };
  draw(layout.issuer, primary);
  draw(layout.buyer, secondary);
  draw(layout.amount, primary);

  const QColor separator = PimoPalette::separator().color();
  p.fillRect(QRectF(kInset, layout.dividerY, r.width() - 2 * kInset, 1), separator);
  for (const qreal x : layout.dividerX) p.fillRect(QRectF(x, layout.factsTop, 1, kFactsDivider), separator);
  // What every card draws alike (the labels, chips and format labels) is
  // drawn from pictures kept over the card's fill; the areas about them
  // (a few pixels each side) hold nothing else.
  const QColor fill = PimoPalette::cardBackground().color();
  auto drawLine = [&](const Line& text, const QFont& font, qreal height, const QColor& color) {
    const QRectF around(text.at.x() - 3, text.at.y() - 2, text.width + 6, height + 4);
    drawOverFill(p, lineKey(text, font, color), text.at, nullptr, around, fill, [&](QPainter& onto) {
      onto.setPen(color);
      for (const QGlyphRun& run : text.glyphs) onto.drawGlyphRun(text.at, run);
    });
  };
  for (int c = 0; c < 3; ++c) {
    drawLine(layout.labels[c], factFont(), layout.factLine, secondary);
    draw(layout.values[c], muted);
  }

  const QColor chipFill = PimoPalette::accent().color(0.08);
  QRectF chipsEnd;
  for (const Chip& chip : layout.sources) {
    const QRectF around = chip.frame.adjusted(-1, -1, 1, 1);
    OverFillKey key = lineKey(chip.label, chipFont(), accent);
    key.chipFill = chipFill.rgba();
    drawOverFill(p, std::move(key), chip.label.at, &chip.frame, around, fill, [&](QPainter& onto) {
      onto.setPen(Qt::NoPen);
      onto.setBrush(chipFill);
      onto.drawRoundedRect(chip.frame, kChipRadius, kChipRadius);
      onto.setPen(accent);
      for (const QGlyphRun& run : chip.label.glyphs) onto.drawGlyphRun(chip.label.at, run);
    });
    chipsEnd = chipsEnd.united(around);
  }
  for (const Chip& format : layout.formats) {
    const QRectF around(format.label.at.x() - 3, format.label.at.y() - 2, format.label.width + 6,
                        layout.chipLine + 4);
    // A label that would reach the chips is drawn as it is.
    if (around.intersects(chipsEnd))
      draw(format.label, secondary);
    else
      drawLine(format.label, chipFont(), layout.chipLine, secondary);
  }

  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  for (const Badge& badge : layout.badges) p.drawPixmap(badge.frame.topLeft(), badgePixmap(badge, dpr));
  p.restore();
}

}  // namespace pimo::ui

#include "moc_InvoiceCardDelegate.cpp"
