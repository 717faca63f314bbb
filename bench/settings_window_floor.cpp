// The floor of opening the Settings window on its Accounts pane
// (bench/settings_window_open.py): what any Qt program pays to show a
// 940 x 660 window holding a list of the given rows, each row painted by a
// delegate that draws only its two texts, the list at its full height in a
// scrolling page. An empty 1280 x 800 main window is shown and painted
// first, as `pimo`'s main window is when Settings opens; 2 s later the
// list's window is requested, and its list's first paint is logged as the
// time since that request ("rows-painted rows=N ms=T" on stdout). The
// program then ends.
//
//   settings_window_floor ROWS_FILE
//
// ROWS_FILE holds one row a line, its two texts separated by a tab.
#include <QtCore/QAbstractListModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyledItemDelegate>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Row = std::pair<QString, QString>;

class Rows : public QAbstractListModel {
 public:
  explicit Rows(std::vector<Row> rows, QObject* parent) : QAbstractListModel(parent), rows_(std::move(rows)) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return rows_[index.row()].first;
    if (role == Qt::UserRole) return rows_[index.row()].second;
    return {};
  }

 private:
  std::vector<Row> rows_;
};

// The row's two texts, one over the other; nothing else.
class TwoTexts : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect r = option.rect.adjusted(16, 8, -16, -8);
    painter->drawText(QRect(r.left(), r.top(), r.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->drawText(QRect(r.left(), r.top() + 22, r.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::UserRole).toString());
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {320, 58}; }
};

class PaintWatch : public QObject {
 public:
  explicit PaintWatch(std::function<void()> painted, QObject* parent)
      : QObject(parent), painted_(std::move(painted)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && painted_) {
      auto painted = std::move(painted_);
      painted_ = nullptr;
      painted();
    }
    return false;
  }

 private:
  std::function<void()> painted_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_window_floor ROWS_FILE\n");
    return 64;
  }
  QApplication app(argc, argv);
  std::vector<Row> rows;
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "settings_window_floor: cannot read %s\n", argv[1]);
    return 1;
  }
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> texts = line.split('\t');
    if (texts.size() == 2) rows.emplace_back(QString::fromUtf8(texts[0]), QString::fromUtf8(texts[1]));
  }

  QMainWindow main;
  main.resize(1280, 800);
  QElapsedTimer sinceRequest;
  QWidget* window = nullptr;
  auto open = [&] {
    sinceRequest.start();
    window = new QWidget();
    window->setWindowTitle(QStringLiteral("Settings"));
    window->resize(940, 660);
    auto* column = new QVBoxLayout(window);
    // The list at its full height in a scrolling page, as the pane's.
    auto* scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    auto* list = new QListView();
    list->setModel(new Rows(rows, list));
    list->setItemDelegate(new TwoTexts(list));
    list->setUniformItemSizes(true);
    const int count = static_cast<int>(rows.size());
    list->viewport()->installEventFilter(new PaintWatch(
        [count, &sinceRequest] {
          std::printf("rows-painted rows=%d ms=%lld\n", count, static_cast<long long>(sinceRequest.elapsed()));
          std::fflush(stdout);
          QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        },
        list));
    list->setFixedHeight(count * 58);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    column->addWidget(scroll);
    window->show();
  };
  main.installEventFilter(new PaintWatch([&] { QTimer::singleShot(2000, &main, open); }, &main));
  main.show();
  const int status = app.exec();
  delete window;
  return status;
}
