// The painter of the mail list's rows: one QStyledItemDelegate over a flat
// list model, never a widget per row.
//
//   auto* rows = new ThreadRowDelegate(clock, list);
//   rows->setAppearance({.density = MailListDensity::compact, .previewLines = 2});
//   list->setItemDelegate(rows);
//
// A thread row (ThreadListItemModel's rows): the avatar or the unread dot,
// sender, account label and date; subject, paperclip and star; 0 to 2 preview
// lines; on the selection background with its leading capsule, in the
// inactive-window colours while the window is not active. The footer row is
// left to its index widget. A search-result row is drawn by
// paintSearchResultRow for the search list. Texts are plain: nothing in a
// snippet can load a resource.
//
// The texts of a row (name, subject, preview, date) are cached by its key;
// a row's entry goes when the model changes it, and the whole cache when the
// minute (the day before's date texts count minutes and hours), the time
// zone, the locale or the appearance changes. GUI thread only.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtWidgets/QStyledItemDelegate>

#include <optional>

#include "PimoMac/mail/MailListAppearance.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/MailRecords.h"
#include "PimoMac/wire/SearchRecords.h"

class QAbstractItemModel;

namespace pimo::ui {

class Clock;

// The inputs of one drawn row.
struct MailRowPaintState {
  bool isSelected = false;
  bool isWindowActive = true;
  MailListAppearance appearance;
};

// The plain texts of a thread row, as drawn.
struct ThreadRowTexts {
  QString name;
  QString subject;
  QString preview;
  QString date;
  QString avatarSeed;
  QString initials;
  // The preview as drawn, wrapped and cut on its first paint at a width and
  // line count, and laid out again only when either changes.
  mutable int previewWidth = -1;
  mutable int previewLineCount = -1;
  mutable QStringList previewLines;
  // The first two lines as fitted to a width and the row's flags.
  mutable int fitKey = -1;
  mutable int dateWidth = 0;
  mutable int nameWidth = 0;
  mutable int subjectWidth = 0;
  mutable QString nameShown;
  mutable QString subjectShown;
  // The account label as the model gave it on the first paint (the model
  // changes every row when the accounts or the scope change).
  mutable bool isAccountNameKnown = false;
  mutable std::optional<QString> accountName;
};

class ThreadRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ThreadRowDelegate(Clock& clock, QObject* parent = nullptr);

  void setAppearance(const MailListAppearance& appearance);
  const MailListAppearance& appearance() const { return appearance_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // A thread row's height for an appearance (at least 44).
  static int threadRowHeight(const MailListAppearance& appearance);
  static int searchRowHeight(const MailListAppearance& appearance, bool showsAccount);
  static QFont rowFont(int pixelSize, bool semibold);

  // The pieces, for the search list and the tests.
  static void paintSelectionBackground(QPainter& painter, const QRect& rect, const MailRowPaintState& state);
  static void paintThreadRow(QPainter& painter, const QRect& rect, const wire::MailThreadSummary& thread,
                             const ThreadRowTexts& texts, const std::optional<QString>& accountName,
                             const MailRowPaintState& state);
  static void paintSearchResultRow(QPainter& painter, const QRect& rect, const wire::MailSearchResult& hit,
                                   const QString& dateText, const std::optional<QString>& accountName,
                                   const MailRowPaintState& state);
  // The account name in caption-2 type, tertiary colour, at most 150 wide.
  static void paintAccountScopeBadge(QPainter& painter, const QPoint& topLeft, const QString& accountName);

  // The texts of a row now (cached).
  const ThreadRowTexts& textsFor(const QString& key, const wire::MailThreadSummary& thread) const;
  int cachedRowCount() const { return static_cast<int>(texts_.size()); }

  // One paint of a list's rows: the cache's minute, time zone and locale are
  // checked once at its start rather than for every row.
  class PaintPass {
   public:
    explicit PaintPass(const ThreadRowDelegate* rows) : rows_(rows) {
      if (!rows_) return;
      rows_->dropStaleCache();
      ++rows_->paintPasses_;
    }
    ~PaintPass() {
      if (rows_) --rows_->paintPasses_;
    }
    PaintPass(const PaintPass&) = delete;
    PaintPass& operator=(const PaintPass&) = delete;

   private:
    const ThreadRowDelegate* rows_;
  };

 private:
  void watch(const QAbstractItemModel* model) const;
  void dropStaleCache() const;

  Clock* clock_;
  MailListAppearance appearance_;
  mutable int rowHeight_ = 0;  // of a thread row in appearance_
  mutable QHash<QString, ThreadRowTexts> texts_;
  mutable qint64 cacheMinute_ = -1;  // the day before's date texts hold for the minute
  mutable QByteArray cacheZone_;
  mutable QString cacheLocale_;
  mutable QPointer<const QAbstractItemModel> watched_;
  mutable int paintPasses_ = 0;
};

}  // namespace pimo::ui
