// The painter of the invoice library's rows (InvoiceLibraryItemModel): a
// month section's header and an invoice card, one QStyledItemDelegate, never
// a widget per invoice.
//
//   auto* cards = new InvoiceCardDelegate(grid);
//   grid->setItemDelegate(cards);
//   cards->hitArea(cardRect, index, point);       // checkbox, review badge or the card
//
// A card, in its cell (all cards are one height, cardHeight()): 14 px of
// inset, a rounded rectangle of radius 12 in the card colour; the header
// (the 30 x 30 checkbox, the issuer in 15 px semibold over the buyer in
// caption type, the amount in 14 px semibold on the right), a divider, the
// facts row ("Invoice Number", "Category", "Date", values shortened in the
// middle), the source chips and format labels, and the badges ("Original
// Ready" or "Missing Original", "Needs Review") in PimoStatusBadge's look.
// An open card has the accent border and a leading bar. A header: the title
// in 15 px semibold and the count in 12 px beside it on one baseline.
//
// Texts from mail are drawn as plain text, shortened to their place: markup
// in a seller's name is shown as the characters it is. The laid-out texts
// of a card are kept per invoice and width, dropped when the model changes
// the row's texts (not its selection or open state) and all of them on a
// reset, an insert or a removal. Each text is shaped once and its glyphs
// drawn as laid out; the whole lines of texts cards repeat (sellers, buyers,
// dates) are kept for every card; what every card draws alike over its fill
// (the facts row's labels, the source chips, the format labels) is drawn
// from pictures of it kept, which give the same pixels. GUI thread only.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QList>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QGlyphRun>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyledItemDelegate>

#include <array>
#include <vector>

#include "PimoMac/wire/InvoiceRecords.h"

class QAbstractItemModel;

namespace pimo::ui {

class InvoiceCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kInset = 14;
  static constexpr qreal kRadius = 12;
  static constexpr int kCheckboxSide = 30;
  static constexpr int kCheckboxSymbol = 16;
  static constexpr int kMinimumCardHeight = 162;

  enum class HitArea { none, header, checkbox, reviewBadge, card };

  // A line of text as drawn: shortened to its place, at its place in the
  // card, shaped once (its glyphs are drawn as they were laid out).
  struct Line {
    QString shown;
    QList<QGlyphRun> glyphs;  // from the line's top left
    QPointF at;               // top left, from the card's top left
    qreal width = 0;
  };
  struct Chip {
    Line label;
    QRectF frame;  // empty for a format label
  };
  struct Badge {
    QString title;
    QString symbol;
    int tone = 0;  // PimoStatusTone
    QRectF frame;
  };
  // The laid-out texts of one card at one width.
  struct CardLayout {
    int width = -1;
    Line issuer, buyer, amount;
    std::array<Line, 3> labels, values;
    std::array<qreal, 2> dividerX{};  // the facts row's vertical dividers
    qreal factsTop = 0, dividerY = 0, sourceTop = 0, badgeTop = 0;
    qreal factLine = 0, chipLine = 0;  // the heights of a fact's line and a chip's
    std::vector<Chip> sources, formats;
    std::vector<Badge> badges;  // the original badge, then the review badge when it needs review
    bool needsReview = false;
  };

  // A card's rounded fill and the band along its edge.
  struct FrameLook {
    QColor fill, band;
    qreal bandWidth = 1;
  };

  explicit InvoiceCardDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Every card's height and a header's.
  static int cardHeight();
  static int headerHeight();
  static const QFont& issuerFont();
  static const QFont& amountFont();
  static const QFont& factFont();
  static const QFont& chipFont();
  static const QFont& sectionTitleFont();
  static const QFont& sectionCountFont();

  // Paints a card's frame in its rectangle: from nine pieces of one frame
  // drawn small and kept (corners as drawn, edges stretched, the middle
  // filled), or, with `whole` or where pieces cannot give the same pixels
  // (a pixel ratio that is not whole, a transformed painter), drawn whole.
  static void paintFrame(QPainter& painter, const QRect& rect, const FrameLook& look, bool whole = false);

  // The checkbox of a card in its rectangle.
  static QRect checkboxRect(const QRect& card);
  // What a point of a row's rectangle falls on.
  HitArea hitArea(const QRect& rect, const QModelIndex& index, const QPoint& point) const;

  // The card's layout at a width (kept).
  const CardLayout& layoutFor(const QModelIndex& index, int width) const;
  int cachedLayoutCount() const { return static_cast<int>(layouts_.size()); }

 private:
  void watch(const QAbstractItemModel* model) const;
  void paintHeader(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void paintCard(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

  // Texts every card shows alike (the labels, categories, chips, format
  // labels) laid out once per width; badges drawn once per look; both kept
  // for every delegate of the program.
  const Line& sharedLine(const QString& text, const QFont& font, qreal width, Qt::TextElideMode mode) const;
  const QPixmap& badgePixmap(const Badge& badge, qreal dpr) const;

  mutable QHash<const wire::InvoiceSummary*, CardLayout> layouts_;
  mutable QPointer<const QAbstractItemModel> watched_;
};

}  // namespace pimo::ui
