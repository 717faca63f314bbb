/*
 * Paints the rows of a mail list: thread rows through paint(), search hits through
 * paintSearchResultRow(). For a thread row, paint() finds the summary in the model, takes the
 * row's prepared texts from a cache kept by selection key, and passes both to paintThreadRow(),
 * which adds the fitted, elided lines to the same cache entry. Entries go when the model reports a
 * change, when the appearance changes, or when the minute, time zone or locale does. The height
 * functions add up the same insets, line heights and gaps that the painters step through, so the
 * two must be changed together.
 */
#include "PimoMac/views/ThreadRowDelegate.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <algorithm>

#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/mail/ThreadListTexts.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The floor for both thread and search rows, whatever the density and fonts add up to.
constexpr int kMinimumHeight = 44;
constexpr int kHorizontalInset = 10;
constexpr int kLineSpacing = 3;
constexpr int kMarkerSpacing = 12;
// Side of the unread dot, and also the width kept free for it in rows without avatars, so text
// does not shift when a thread is read.
constexpr int kDot = 7;

int verticalInset(const MailListAppearance& appearance) {
  return appearance.density == MailListDensity::compact ? 5 : 8;
}
int avatarDiameter(const MailListAppearance& appearance) {
  return appearance.density == MailListDensity::compact ? 24 : 32;
}

const QFont& font(int pixelSize, bool semibold) {
  // Made once per size and weight: a row asks for them on every paint.
  static QHash<int, QFont> fonts;
  // The lowest bit holds the weight and the rest the size, so keys cannot collide: 13 semibold is
  // 27, 13 regular is 26.
  const int key = pixelSize * 2 + (semibold ? 1 : 0);
  auto found = fonts.find(key);
  if (found == fonts.end()) found = fonts.insert(key, ThreadRowDelegate::rowFont(pixelSize, semibold));
  return *found;
}

QColor rowBackground(const MailRowPaintState& state) {
  if (!state.isSelected) return PimoPalette::listBackground().color();
  return (state.isWindowActive ? PimoPalette::activeSelectionFill() : PimoPalette::selectedFill()).color();
}

QColor muted() { return PimoPalette::tertiaryText().color(); }

// Text drawn on a baseline, cut with "…" to width.
void drawLine(QPainter& painter, const QFont& f, const QColor& color, qreal x, qreal baseline, const QString& text,
              int width) {
  // The room can come out negative, as it does for an account label after a long sender name; then
  // nothing is drawn.
  if (width <= 0) return;
  painter.setFont(f);
  painter.setPen(color);
  // A text as wide as the room is drawn whole: the eliding compares the
  // text's unrounded width with the room, so it would cut a text the
  // rounded width of which it was given.
  const QFontMetrics metrics(f);
  painter.drawText(QPointF(x, baseline),
                   metrics.horizontalAdvance(text) <= width ? text : metrics.elidedText(text, Qt::ElideRight, width));
}

// A text as drawLine draws it in width: whole when it fits, else cut with "…".
QString fittedLine(const QFontMetrics& metrics, const QString& text, int width) {
  if (width <= 0) return {};
  return metrics.horizontalAdvance(text) <= width ? text : metrics.elidedText(text, Qt::ElideRight, width);
}

// A text fitted before (fittedLine) drawn on a baseline; nothing without room.
void drawFitted(QPainter& painter, const QFont& f, const QColor& color, qreal x, qreal baseline, const QString& shown,
                int width) {
  if (width <= 0) return;
  painter.setFont(f);
  painter.setPen(color);
  painter.drawText(QPointF(x, baseline), shown);
}

// Up to lines lines of text wrapped to width, the last one cut with "…".
QStringList previewLines(const QString& text, const QFont& f, int width, int lines) {
  const QFontMetrics metrics(f);
  // A single line needs no wrapping, so the text layout is skipped.
  if (lines == 1) return {metrics.elidedText(text, Qt::ElideRight, width)};
  QStringList shown;
  QTextLayout layout(text, f);
  QTextOption option;
  // Breaks inside a word when it is wider than the line, so a long unbroken word still stays
  // within width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    // The text ran out before the allowed number of lines, so the list is shorter than lines.
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const bool last = i == lines - 1;
    // The last line is given everything from its start to the end of the text, not just what
    // wrapped onto it; otherwise it would always fit and no "…" would show that more follows.
    // Earlier lines lose the space left at the wrap.
    shown << (last ? metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width)
                   : text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return shown;
}

void drawPreview(QPainter& painter, const QString& text, qreal x, qreal top, int width, int lines,
                 const ThreadRowTexts* cache = nullptr) {
  if (lines <= 0 || width <= 0 || text.isEmpty()) return;
  const QFont& f = font(12, false);
  const QFontMetrics metrics(f);
  painter.setFont(f);
  painter.setPen(PimoPalette::secondaryText().color());
  QStringList made;
  const QStringList* shown = &made;
  if (cache) {
    // The check covers width and line count but not the text. A cache entry therefore has to be
    // replaced, not edited, when its preview changes, which is what removing it from texts_ brings
    // about.
    if (cache->previewWidth != width || cache->previewLineCount != lines) {
      cache->previewLines = previewLines(text, f, width, lines);
      cache->previewWidth = width;
      cache->previewLineCount = lines;
    }
    shown = &cache->previewLines;
  } else {
    made = previewLines(text, f, width, lines);
  }
  qreal y = top;
  for (const QString& line : *shown) {
    painter.drawText(QPointF(x, y + metrics.ascent()), line);
    // The extra pixel per line is counted in threadRowHeight() and searchRowHeight() as well.
    y += metrics.height() + 1;
  }
}

void paintSymbol(QPainter& painter, const char* name, const QRectF& rect, const QColor& color) {
  SymbolIcon::named(QLatin1String(name)).paint(painter, rect, color);
}

void paintAvatar(QPainter& painter, const QRectF& rect, const QString& initials, const QString& seed) {
  // The seed alone picks the hue, so the same seed gives the same colours whatever initials are
  // shown.
  const PimoAvatar::Colors colors = PimoAvatar::colors(PimoAvatarRole::person, PimoAvatar::personHue(seed));
  painter.setPen(QPen(colors.outline, 1));
  painter.setBrush(colors.fill);
  // Half a pixel in on each side keeps the 1 px outline inside rect.
  painter.drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  // One font per diameter: a row asks for it on every paint.
  static QHash<int, QFont> fonts;
  const int diameter = qRound(rect.width());
  auto found = fonts.find(diameter);
  if (found == fonts.end()) found = fonts.insert(diameter, PimoAvatar::initialsFont(rect.width()));
  painter.setFont(*found);
  painter.setPen(colors.initials);
  painter.drawText(rect, Qt::AlignCenter, initials);
}

void paintCapsule(QPainter& painter, const QRect& rect, qreal leading, const MailRowPaintState& state) {
  if (!state.isSelected) return;
  // A bar 3 px wide, 7 px short of the row at top and bottom: a row 60 high gets one of 46. With
  // the leading of 8 that both painters pass, it lies on the left edge of the selection fill.
  const QRectF capsule(rect.left() + leading, rect.top() + 7, 3, rect.height() - 14);
  painter.setPen(Qt::NoPen);
  painter.setBrush(state.isWindowActive ? PimoPalette::accent().color() : muted());
  painter.drawRoundedRect(capsule, 1.5, 1.5);
}

}  // namespace

QFont ThreadRowDelegate::rowFont(int pixelSize, bool semibold) {
  QFont f;
  f.setPixelSize(pixelSize);
  f.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
  return f;
}

// The clock is kept by address, so it must outlive the delegate.
ThreadRowDelegate::ThreadRowDelegate(Clock& clock, QObject* parent) : QStyledItemDelegate(parent), clock_(&clock) {}

void ThreadRowDelegate::setAppearance(const MailListAppearance& appearance) {
  // The height test lets the first call through even when the appearance equals the default, since
  // nothing has been measured yet.
  if (appearance_ == appearance && rowHeight_ > 0) return;
  appearance_ = appearance;
  // The list asks every row's size when it lays itself out: the height is
  // measured once per appearance, not once per row.
  rowHeight_ = threadRowHeight(appearance_);
  texts_.clear();
}

// Two semibold lines with a gap, then a gap and the preview lines if there are any. With 15 px
// lines, compact density and no preview this is 10 + 30 + 3 = 43, raised to 44. Semibold is
// measured for read threads too, so reading a thread does not change its height.
int ThreadRowDelegate::threadRowHeight(const MailListAppearance& appearance) {
  const int line = QFontMetrics(font(13, true)).height();
  int height = 2 * verticalInset(appearance) + 2 * line + kLineSpacing;
  const int lines = std::clamp(appearance.previewLines, 0, 2);
  if (lines > 0) height += kLineSpacing + lines * (QFontMetrics(font(12, false)).height() + 1);
  return std::max(height, kMinimumHeight);
}

// Follows the steps of paintSearchResultRow(), whose gaps are 4 rather than 3. With 16 px lines, a
// 13 px account line, an inset of 8 and no preview, the sum is 16 + 32 + 4 + 17 = 69. showsAccount
// has to agree with whether an account name is passed when painting.
int ThreadRowDelegate::searchRowHeight(const MailListAppearance& appearance, bool showsAccount) {
  const int line = QFontMetrics(font(13, false)).height();
  int height = 2 * verticalInset(appearance) + 2 * line + 4;
  if (showsAccount) height += QFontMetrics(font(11, false)).height() + 4;
  const int lines = std::clamp(appearance.previewLines, 0, 2);
  if (lines > 0) height += 4 + lines * (QFontMetrics(font(12, false)).height() + 1);
  return std::max(height, kMinimumHeight);
}

QSize ThreadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Every row of the thread list is laid out at one height, the footer's
  // too (the list draws the footer at its own).
  if (rowHeight_ <= 0) rowHeight_ = threadRowHeight(appearance_);
  // The index plays no part, and the width is simply the one the view offered.
  return {option.rect.width(), rowHeight_};
}

void ThreadRowDelegate::paintSelectionBackground(QPainter& painter, const QRect& rect, const MailRowPaintState& state) {
  // The whole rectangle is filled first because the rounded selection leaves a margin and corners
  // uncovered. In a row of 300 by 60 the selection is 284 by 54.
  painter.fillRect(rect, PimoPalette::listBackground().color());
  if (!state.isSelected) return;
  // Render hint, pen and brush stay changed on return; the row painters call this between save()
  // and restore().
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(rowBackground(state));
  painter.drawRoundedRect(QRectF(rect).adjusted(8, 3, -8, -3), 9, 9);
}

void ThreadRowDelegate::paintThreadRow(QPainter& painter, const QRect& rect, const wire::MailThreadSummary& thread,
                                       const ThreadRowTexts& texts, const std::optional<QString>& accountName,
                                       const MailRowPaintState& state) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  paintSelectionBackground(painter, rect, state);
  const MailListAppearance& look = state.appearance;
  const int top = rect.top() + verticalInset(look);
  const int x = rect.left() + kHorizontalInset;
  const QColor dotFill = thread.unread ? (state.isWindowActive ? PimoPalette::accent().color() : muted())
                                       : QColor(Qt::transparent);
  int leading = kDot;
  if (look.showsAvatars) {
    const int d = avatarDiameter(look);
    paintAvatar(painter, QRectF(x, top + 2, d, d), texts.initials, texts.avatarSeed);
    leading = d;
    if (thread.unread) {
      const QRectF dot(x - 2, top, kDot, kDot);
      painter.setBrush(dotFill);
      // The ring takes the row's own background, selected or not, so the dot looks cut out of the
      // avatar it overlaps.
      painter.setPen(QPen(rowBackground(state), 1.5));
      painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    }
  } else if (thread.unread) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotFill);
    painter.drawEllipse(QRectF(x, top + 6, kDot, kDot));
  }

  // Text starts after the avatar or the dot column. In a row 300 wide at x = 0 with 32 px avatars,
  // textX is 10 + 32 + 12 = 54, right is 299 - 10 = 289 and width is 235.
  const int textX = x + leading + kMarkerSpacing;
  const int right = rect.right() - kHorizontalInset;
  const int width = right - textX;
  const QFont& sender = font(13, thread.unread);
  const QFontMetrics senderMetrics(sender);
  const QFont& small = font(12, false);
  const QFontMetrics smallMetrics(small);
  const qreal baseline = top + senderMetrics.ascent();
  const int symbol = 13;
  // The lines as fitted to this width and these flags, measured once for
  // the row rather than on every paint.
  const int fitKey = width * 8 + (thread.unread ? 1 : 0) + (thread.starred ? 2 : 0) + (thread.hasAttachment ? 4 : 0);
  // The key is the width times 8 plus one bit per flag: 235, unread, with an attachment, gives
  // 1880 + 1 + 4 = 1885. Unread belongs in it because semibold text is wider, star and paperclip
  // because they shorten the subject. The texts themselves are not in it; new texts come in a new
  // entry.
  if (texts.fitKey != fitKey) {
    texts.fitKey = fitKey;
    texts.dateWidth = smallMetrics.horizontalAdvance(texts.date);
    // The date keeps its full width and the name takes what is left after a gap of 8: with 235 in
    // all and a date of 40, at most 187.
    texts.nameWidth = std::min(senderMetrics.horizontalAdvance(texts.name), width - texts.dateWidth - 8);
    texts.nameShown = fittedLine(senderMetrics, texts.name, texts.nameWidth);
    // Each symbol shown costs 13 + 5 = 18, and 4 more are kept as a gap: with star and paperclip a
    // width of 235 leaves 195.
    const int subjectRoom =
        width - (thread.starred ? symbol + 5 : 0) - (thread.hasAttachment ? symbol + 5 : 0) - 4;
    texts.subjectWidth = subjectRoom;
    texts.subjectShown = fittedLine(senderMetrics, texts.subject, subjectRoom);
  }
  // First line: sender, account, date on one baseline.
  const int dateWidth = texts.dateWidth;
  drawFitted(painter, small, PimoPalette::secondaryText().color(), right - dateWidth, baseline, texts.date, dateWidth);
  int nameRoom = width - dateWidth - 8;
  const int nameWidth = texts.nameWidth;
  drawFitted(painter, sender, PimoPalette::primaryText().color(), textX, baseline, texts.nameShown, nameWidth);
  if (accountName) {
    // The account label yields before the other elements of the line.
    const QFont& accountFont = font(10, false);
    // The label gets at most 88, and less beside a long name: with a nameRoom of 187, a name of
    // 100 leaves 81, and one of 187 leaves -6, so no label is drawn.
    const int room = std::min(88, nameRoom - nameWidth - 6);
    drawLine(painter, accountFont, muted(), textX + nameWidth + 6, baseline, *accountName, room);
  }
  // Second line: subject, paperclip, star.
  const int secondTop = top + senderMetrics.height() + kLineSpacing;
  // Runs leftwards from the right edge, so a paperclip moves into the star's place when there is
  // no star. With right at 289 the star starts at 276 and the paperclip at 258, clear of a subject
  // that ends by 249.
  int symbols = right;
  const qreal symbolTop = secondTop + (senderMetrics.height() - symbol) / 2.0;
  if (thread.starred) {
    symbols -= symbol;
    paintSymbol(painter, "star.fill", QRectF(symbols, symbolTop, symbol, symbol), PimoPalette::star().color());
    symbols -= 5;
  }
  if (thread.hasAttachment) {
    symbols -= symbol;
    paintSymbol(painter, "paperclip", QRectF(symbols, symbolTop, symbol, symbol), muted());
    symbols -= 5;
  }
  drawFitted(painter, sender, PimoPalette::primaryText().color(), textX, secondTop + senderMetrics.ascent(),
             texts.subjectShown, texts.subjectWidth);
  // Preview.
  const int lines = std::clamp(look.previewLines, 0, 2);
  // Passing texts as the cache means the preview is wrapped again only when the width or the
  // number of lines changes.
  drawPreview(painter, texts.preview, textX, secondTop + senderMetrics.height() + kLineSpacing, width, lines, &texts);
  paintCapsule(painter, rect, 8, state);
  painter.restore();
}

void ThreadRowDelegate::paintAccountScopeBadge(QPainter& painter, const QPoint& topLeft, const QString& accountName) {
  const QFont& f = font(11, false);
  // topLeft is the top of the line, so the ascent is added to reach the baseline. The name is cut
  // at 150 px however wide the row is.
  drawLine(painter, f, PimoPalette::tertiaryText().color(), topLeft.x(), topLeft.y() + QFontMetrics(f).ascent(),
           accountName, 150);
}

// Lays out a hit from top to bottom, with y moving on by each line's height plus 4. Unlike a
// thread row it has no cache: texts are converted, measured and elided on every paint.
void ThreadRowDelegate::paintSearchResultRow(QPainter& painter, const QRect& rect, const wire::MailSearchResult& hit,
                                             const QString& dateText, const std::optional<QString>& accountName,
                                             const MailRowPaintState& state) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  paintSelectionBackground(painter, rect, state);
  const MailListAppearance& look = state.appearance;
  const int top = rect.top() + verticalInset(look);
  // The insets and spacing of a thread row, so a hit lines up with the rows
  // of the list it stands in for.
  int x = rect.left() + kHorizontalInset;
  const QString from = QString::fromStdString(hit.from);
  if (look.showsAvatars) {
    const int d = avatarDiameter(look);
    paintAvatar(painter, QRectF(x, top + 2, d, d), PimoAvatar::initials(from), from);
    x += d + kMarkerSpacing;
  } else {
    // Hits have no unread dot, but its column stays empty so that the text lines up with thread
    // rows.
    x += kDot + kMarkerSpacing;
  }
  const int right = rect.right() - kHorizontalInset;
  const int width = right - x;
  const QFont& regular = font(13, false);
  const QFontMetrics metrics(regular);
  const QFont& small = font(12, false);
  const int dateWidth = QFontMetrics(small).horizontalAdvance(dateText);
  qreal y = top;
  drawLine(painter, small, PimoPalette::secondaryText().color(), right - dateWidth, y + metrics.ascent(), dateText,
           dateWidth);
  drawLine(painter, regular, PimoPalette::primaryText().color(), x, y + metrics.ascent(), from, width - dateWidth - 8);
  y += metrics.height() + 4;
  // Without an account the subject moves up into this line's place, matching the height measured
  // with showsAccount false.
  if (accountName) {
    paintAccountScopeBadge(painter, QPoint(x, static_cast<int>(y)), *accountName);
    y += QFontMetrics(font(11, false)).height() + 4;
  }
  drawLine(painter, regular, PimoPalette::primaryText().color(), x, y + metrics.ascent(),
           mailRowSubjectText(QString::fromStdString(hit.subject)), width);
  y += metrics.height() + 4;
  drawPreview(painter, mailRowPreviewText(QString::fromStdString(hit.snippet), QString::fromStdString(hit.subject)), x, y, width,
              std::clamp(look.previewLines, 0, 2));
  paintCapsule(painter, rect, 8, state);
  painter.restore();
}

void ThreadRowDelegate::dropStaleCache() const {
  const QDateTime now = clock_->wallNow().toLocalTime();
  const QByteArray zone = QTimeZone::systemTimeZoneId();
  const QString locale = QLocale().name();
  // Date texts are made from the current time, so entries last only within one clock minute:
  // seconds 60 to 119 share minute 1, and 120 starts minute 2. The zone and locale are compared as
  // well because either can change within a minute.
  const qint64 minute = now.toSecsSinceEpoch() / 60;
  if (minute != cacheMinute_ || zone != cacheZone_ || locale != cacheLocale_) {
    texts_.clear();
    cacheMinute_ = minute;
    cacheZone_ = zone;
    cacheLocale_ = locale;
  }
}

void ThreadRowDelegate::watch(const QAbstractItemModel* model) const {
  // Called on every paint, so the usual case returns at once; connecting again each time would
  // pile up duplicate handlers.
  if (watched_ == model) return;
  if (watched_) disconnect(watched_, nullptr, this, nullptr);
  watched_ = model;
  texts_.clear();
  if (!model) return;
  // Painting is const, but the handlers must be able to change the cache, hence the cast.
  auto* self = const_cast<ThreadRowDelegate*>(this);
  connect(model, &QAbstractItemModel::dataChanged, self,
          [self](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
            // Selection is not part of the cached texts, so moving it keeps them. An empty role
            // list means in Qt that anything may have changed, and it falls through to the removal
            // below.
            if (roles.size() == 1 && roles.front() == ThreadListItemModel::IsSelectedRole) return;
            for (int row = first.row(); row <= last.row(); ++row)
              self->texts_.remove(first.siblingAtRow(row).data(ThreadListItemModel::SelectionKeyRole).toString());
          });
  connect(model, &QAbstractItemModel::modelReset, self, [self] { self->texts_.clear(); });
  // Clears everything because the removed rows can no longer be asked for their keys. Insertions
  // need no handler, since entries are found by key and not by row number.
  connect(model, &QAbstractItemModel::rowsRemoved, self, [self] { self->texts_.clear(); });
}

const ThreadRowTexts& ThreadRowDelegate::textsFor(const QString& key, const wire::MailThreadSummary& thread) const {
  // With paintPasses_ above zero the check for a new minute, zone or locale is left out, so
  // entries are then used as they stand.
  if (paintPasses_ == 0) dropStaleCache();
  auto found = texts_.find(key);
  if (found != texts_.end()) return *found;
  ThreadRowTexts texts;
  texts.name = threadRowDisplayName(thread);
  texts.subject = mailRowSubjectText(QString::fromStdString(thread.subject));
  texts.preview = mailRowPreviewText(QString::fromStdString(thread.snippet), QString::fromStdString(thread.subject));
  texts.date = mailRowDateText(QString::fromStdString(thread.timeLabel), clock_->wallNow());
  texts.avatarSeed = threadRowAvatarSeed(thread);
  texts.initials = PimoAvatar::initials(texts.name);
  // The reference points into texts_, so it must not be kept past a removal or a clear; paint()
  // uses it at once.
  return *texts_.insert(key, std::move(texts));
}

void ThreadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The index must come directly from a ThreadListItemModel: through a proxy model the cast fails
  // and nothing is painted.
  const auto* rows = qobject_cast<const ThreadListItemModel*>(index.model());
  if (!rows) return;
  watch(rows);
  const wire::MailThreadSummary* thread = rows->threadAt(index.row());
  // A row without a thread gets only the list background.
  if (!thread) {
    painter->fillRect(option.rect, PimoPalette::listBackground().color());
    return;
  }
  const QString key = rows->keyAt(index.row());
  MailRowPaintState state;
  state.isSelected = option.state.testFlag(QStyle::State_Selected);
  state.isWindowActive = option.state.testFlag(QStyle::State_Active);
  state.appearance = appearance_;
  const ThreadRowTexts& texts = textsFor(key, *thread);
  // The model is asked once per cache entry, and the flag records that even when the answer is no
  // name. An invalid value becomes nullopt, which leaves the label out. A later change to the name
  // arrives through dataChanged, which drops the entry and the flag with it.
  if (!texts.isAccountNameKnown) {
    const QVariant account = index.data(ThreadListItemModel::AccountNameRole);
    texts.accountName = account.isValid() ? std::optional(account.toString()) : std::nullopt;
    texts.isAccountNameKnown = true;
  }
  paintThreadRow(*painter, option.rect, *thread, texts, texts.accountName, state);
}

}  // namespace pimo::ui

#include "moc_ThreadRowDelegate.cpp"
