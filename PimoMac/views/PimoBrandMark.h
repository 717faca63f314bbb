// The application's mark: a bold, slanted P with rounded corners, filled in
// primaryText (dark in light appearance, light in dark), in the largest
// square that fits the widget. Decorative: hidden from assistive technologies.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

namespace pimo::ui {

// The closed outline of the P in the largest square centred in rect: the
// outer outline, then the counter in the opposite direction (fill with the
// winding rule). An empty rect collapses it to the rect's centre.
QPainterPath pimoMarkPath(const QRectF& rect);

class PimoBrandMark : public QWidget {
  Q_OBJECT
 public:
  explicit PimoBrandMark(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {64, 64}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pimo::ui
