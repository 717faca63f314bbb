// Every shared component in every state, laid out on one canvas, for people
// to look at and for tests to measure: each item is a named child widget.
// Used by the inspection tool and the view tests; the program's own windows
// never show it.
//
// Items: palette.<token> (24×24 swatches, tone colours as
// palette.success.background ...), button.primary|secondary.enabled|pressed|
// disabled, badge.<tone>, avatar.name.<i>, avatar.address.<key>,
// avatar.organization, avatar.emphasized, notice.<tone>,
// localSearch.compact|prominent (empty) and localSearch.compact|prominent.text,
// state, loading, brandMark; the reading pane's reader.noSelection|batch|
// unavailable|search|loading, and a conversation from fixtures: reader.header
// and reader.card.collapsed|expanded|metadataOnly|downloading; the summary
// cards summary.result.staleRefreshing|collapsed, summary.loading and
// summary.recovery.setupNoDownloads|setupDownloads|tryAgain (their text: the
// card's texts and control names in layout order, joined by " | ").
#pragma once

#include <QtCore/QList>
#include <QtCore/QProperty>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

namespace pimo::ui {

class ComponentsGallery : public QWidget {
  Q_OBJECT
 public:
  struct Item {
    QString name;
    QRect rect;    // in the gallery (and its rendered image)
    QString text;  // what the item draws as text: initials, titles; "" for none
  };

  explicit ComponentsGallery(QWidget* parent = nullptr);
  ~ComponentsGallery() override;
  QList<Item> items() const;
  // The names of the person avatars, in order (avatar.name.0 ...).
  static QStringList avatarNames();
  // The gallery drawn in the current appearance.
  QImage render();
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void add(QWidget* widget, const QString& name, const QString& text, QPoint at, QSize size);
  QList<Item> items_;
  QSize size_;
  std::vector<std::unique_ptr<QProperty<QString>>> searchTexts_;  // the search fields' texts
};

}  // namespace pimo::ui
