// The result list of the Settings sidebar's search: a small list model of
// the matching entries with the keyboard highlight, the delegate that
// paints one result and the list that shows them.
//
//   results->setItems(SettingsSearchItem::results(query));
//   results->setHighlighted(0);
//   connect(list, &SettingsSearchResultList::resultOpened, window, [](int row) { ... });
//
// A result: its title (13 px semibold) over its pane's title (11 px, the
// secondary colour), 6 px on every side, at least 40 px high; the
// highlighted one on the selected-row colour in a radius-6 rectangle; no
// hover effect; the texts, shortened to their width, are laid out once and
// kept; on a raster device moved by whole pixels both are blended from a
// kept picture of the row's texts (the same pixels, but for the blend's
// rounding). Each row is one accessible item named by its title and
// described by its pane's title, its identifier
// "settings.search.result.<id>" in IdentifierRole; a click, Return or
// Enter opens it. The search field, the keys and opening a result belong
// to PimoSettingsView (PimoSettingsSearch.cpp). GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtGui/QPixmap>
#include <QtGui/QStaticText>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <array>
#include <cstddef>
#include <vector>

#include "PimoMac/settings/SettingsNavigation.h"

namespace pimo::ui {

class SettingsSearchResultsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { IdentifierRole = Qt::UserRole + 1, PaneTitleRole, HighlightedRole };

  explicit SettingsSearchResultsModel(QObject* parent = nullptr);
  void setItems(std::vector<SettingsSearchItem> items);
  const std::vector<SettingsSearchItem>& items() const { return items_; }
  // The row drawn highlighted (none when it is outside the rows).
  void setHighlighted(int row);
  int highlighted() const { return highlighted_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<SettingsSearchItem> items_;
  std::vector<QString> paneTitles_;  // looked up with the items
  int highlighted_ = 0;
};

class SettingsSearchResultDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  enum class TextRole { title, paneTitle };
  struct ShownKey {
    TextRole role;
    qreal width;
    QString text;
    bool operator==(const ShownKey& other) const {
      return role == other.role && width == other.width && text == other.text;
    }
    friend size_t qHash(const ShownKey& key, size_t seed = 0) {
      return qHashMulti(seed, static_cast<int>(key.role), key.width, key.text);
    }
  };
  struct Highlight {
    QSize size;
    QRgb color = 0;
    qreal ratio = 0;
    QPixmap picture;
  };
  // A row's two texts as drawn at a size, in their colours.
  struct RowKey {
    QString title, paneTitle;
    QSize size;
    qreal ratio;
    QRgb titleColor, paneTitleColor;
    bool operator==(const RowKey&) const = default;
    friend size_t qHash(const RowKey& key, size_t seed = 0) {
      return qHashMulti(seed, key.title, key.paneTitle, key.size.width(), key.size.height(), key.ratio,
                        key.titleColor, key.paneTitleColor);
    }
  };
  static constexpr int kShownTextLimit = 128;
  static constexpr int kKeptRowLimit = 64;
  // The highlighted row's rounded fill, from a kept picture.
  void paintHighlight(QPainter& p, const QRect& rect) const;
  // The title over the pane's title, laid out in `rect`.
  void drawTexts(QPainter& p, const QRectF& rect, const QString& title, const QString& paneTitle) const;
  // The kept picture of a row's texts, or none where drawing it could
  // differ from drawing the texts.
  const QPixmap* keptTexts(const QPainter& p, const QRect& rect, const QString& title,
                           const QString& paneTitle) const;
  // A text as drawn in its font, shortened to the width (kept).
  const QStaticText& shownText(const QString& text, TextRole role, qreal width) const;

  mutable QHash<ShownKey, QStaticText> shown_;
  mutable QHash<RowKey, QPixmap> rows_;
  // With and without the scroll bar the rows have two widths.
  mutable std::array<Highlight, 2> highlights_;
  mutable std::size_t nextHighlight_ = 0;
};

class SettingsSearchResultList : public QListView {
  Q_OBJECT
 public:
  explicit SettingsSearchResultList(SettingsSearchResultsModel* results, QWidget* parent = nullptr);
  Q_SIGNAL void resultOpened(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace pimo::ui
