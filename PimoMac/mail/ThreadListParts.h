// What the thread list column's sources share (ThreadListView.cpp, and
// ThreadListBanners.cpp with the banners and the outbox refresh): the rows
// and labels its header, banners and footer are made of.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "PimoMac/views/PimoPalette.h"

class QLabel;
class QLayout;

namespace pimo::ui::thread_list {

// The colour as a style sheet's rgba().
QString cssColor(const QColor& color);
// Empties layout: its items and inner layouts go, their widgets later.
void clearLayout(QLayout* layout);
// A symbol of px by px, in one colour.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int px = 14);

// A row on one palette colour (a banner's or the footer's surface).
class FilledRow : public QWidget {
 public:
  explicit FilledRow(const PimoColor* fill, qreal opacity = 1.0, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), opacity_(opacity) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!fill_) return;
    QPainter painter(this);
    painter.fillRect(rect(), fill_->color(opacity_));
  }

 private:
  const PimoColor* fill_;
  qreal opacity_;
};

}  // namespace pimo::ui::thread_list
