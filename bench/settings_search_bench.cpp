// Typing into the Settings window's sidebar search: "synchronization", one
// character at a time, in the window at its ideal size (940 × 660,
// offscreen, 96 DPI). One keystroke of ours is the window's search text
// changing (SettingsSearchItem::results over the catalogue built afresh,
// the result list's update, the swap of the pane rows for the results on
// the first one), the events that follow, and a paint of the result list.
// The floor, in the same run: the 15 case-insensitive containment tests per
// token over the same catalogue texts (made once), then the same visible
// rows in a list of the same size whose delegate draws only their two
// texts, updated and painted the same way. Each case reports the mean and
// median keystroke and the longest GUI-thread stall while typing; a frame
// is 16 ms. A third case types into both in turn, query by query, and
// reports both and their ratio from the same stretch of time. No Debian
// program searches these settings, so no peer figure.
//
//   settings_search_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QtCore/QAbstractListModel>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "PimoMac/settings/PimoSettingsSearch.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "bench_stats.h"
#include "offscreen_app.h"
#include "typed_query.h"

using namespace pimo;

namespace {

const QString kQuery = QStringLiteral("synchronization");

QApplication& application() { return bench::offscreenApplication("settings_search_bench"); }

void report(benchmark::State& state, const std::vector<double>& keys, qint64 stall, int rows) {
  state.counters["key_mean_ms"] = bench::mean(keys);
  state.counters["key_p50_ms"] = bench::median(keys);
  state.counters["key_p95_ms"] = bench::percentile(keys, 0.95);
  state.counters["stall_ms"] = static_cast<double>(stall);
  state.counters["last_rows"] = rows;
}

// Types the query over and over from an empty one (reset, untimed), and
// reports every keystroke.
template <typename Reset, typename Key>
void typeEachIteration(benchmark::State& state, Reset&& reset, Key&& keystroke, const std::function<int()>& rows) {
  std::vector<double> keys;
  qint64 stall = 0;
  for (auto _ : state) {
    reset();
    QCoreApplication::processEvents();
    const bench::TypedQuery typed = bench::typeQuery(kQuery, keystroke);
    keys.insert(keys.end(), typed.keys.begin(), typed.keys.end());
    stall = std::max(stall, typed.stall);
  }
  report(state, keys, stall, rows());
}

void paint(QWidget* viewport, QImage& frame) {
  frame.fill(Qt::transparent);
  QPainter painter(&frame);
  viewport->render(&painter);
}

// The Settings window at its ideal size over user defaults of its own,
// shown, its result list laid out once.
struct SettingsWindow {
  QTemporaryDir dir;
  ui::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.conf"))};
  ui::ManualClock clock;
  ui::SettingsNavigationModel navigation;
  std::unique_ptr<ui::PimoSettingsView> view;
  SettingsWindow() {
    application();
    ui::PimoSettingsServices services;
    services.navigation = &navigation;
    services.general.defaults = &defaults;
    services.general.clock = &clock;
    view = std::make_unique<ui::PimoSettingsView>(std::move(services));
    view->resize(940, 660);
    view->show();
    view->setSearchText(QStringLiteral("s"));
    QCoreApplication::processEvents();
  }
};

// Our keystroke: the window's search text, the events that follow, a
// paint of the result list.
struct OursTyping {
  SettingsWindow window;
  QListView* list = window.view->searchResultsList();
  QImage frame{list->viewport()->size(), QImage::Format_ARGB32_Premultiplied};
  void reset() { window.view->setSearchText(QString()); }
  void keystroke(const QString& query) {
    window.view->setSearchText(query);
    QCoreApplication::processEvents();  // layout of the swap and of the rows
    paint(list->viewport(), frame);
  }
  int rows() const { return list->model()->rowCount(); }
};

void BM_Ours_SearchKeystroke(benchmark::State& state) {
  OursTyping ours;
  typeEachIteration(
      state, [&] { ours.reset(); }, [&](const QString& query) { ours.keystroke(query); },
      [&] { return ours.rows(); });
}

// The floor's rows: two texts each.
class TwoTextRows : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(std::vector<std::pair<QString, QString>> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return row.first;
    if (role == Qt::UserRole) return row.second;
    return {};
  }

 private:
  std::vector<std::pair<QString, QString>> rows_;
};

class TwoTexts : public QStyledItemDelegate {
 public:
  explicit TwoTexts(QSize row, QObject* parent) : QStyledItemDelegate(parent), row_(row) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect r = option.rect.adjusted(6, 6, -6, -6);
    painter->drawText(QRect(r.left(), r.top(), r.width(), r.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->drawText(QRect(r.left(), r.top() + r.height() / 2, r.width(), r.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::UserRole).toString());
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return row_; }

 private:
  QSize row_;
};

// The floor's keystroke: the containment tests over the same texts, the
// same visible rows in a list of the size of ours, painted the same way.
struct FloorTyping {
  // The same texts: "<title> <pane title> <keywords>", with the row's two.
  struct Entry {
    QString searched, title, pane;
  };
  std::vector<Entry> entries;
  QWidget window;
  TwoTextRows rows;
  QListView list{&window};
  QImage frame;
  FloorTyping() {
    application();
    for (const ui::SettingsSearchItem& item : ui::SettingsSearchItem::catalog())
      entries.push_back({item.title + QLatin1Char(' ') + item.pane.title() + QLatin1Char(' ') + item.keywords,
                         item.title, item.pane.title()});
    // A list of the size of ours, with rows of its height.
    QSize listSize, rowSize;
    {
      const SettingsWindow ours;
      QListView* theirs = ours.view->searchResultsList();
      listSize = theirs->size();
      rowSize = theirs->visualRect(theirs->model()->index(0, 0)).size();
    }
    window.resize(940, 660);
    list.setModel(&rows);
    list.setItemDelegate(new TwoTexts(rowSize, &list));
    list.setFrameShape(QFrame::NoFrame);
    list.setUniformItemSizes(true);
    list.setGeometry(QRect(QPoint(12, 52), listSize));
    window.show();
    QCoreApplication::processEvents();
    frame = QImage(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  }
  void reset() { rows.setRows({}); }
  void keystroke(const QString& query) {
    std::vector<std::pair<QString, QString>> found;
    const QStringList tokens = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const Entry& entry : entries) {
      bool all = true;
      for (const QString& token : tokens) all = all && entry.searched.contains(token, Qt::CaseInsensitive);
      if (all) found.emplace_back(entry.title, entry.pane);
    }
    rows.setRows(std::move(found));
    QCoreApplication::processEvents();
    paint(list.viewport(), frame);
  }
};

void BM_Floor_ContainsAndTwoTextRows(benchmark::State& state) {
  FloorTyping floor;
  typeEachIteration(
      state, [&] { floor.reset(); }, [&](const QString& query) { floor.keystroke(query); },
      [&] { return floor.rows.rowCount(); });
}

// Both in one run, query by query, the first of each pair taking turns:
// the two see the same machine (its clock, the load beside it) instead of
// one after the other, and the ratio is of those keystrokes.
void BM_OursAndFloor_Alternating(benchmark::State& state) {
  OursTyping ours;
  FloorTyping floor;
  std::vector<double> oursKeys, floorKeys;
  // One query typed into `typing` from an empty field, its keystrokes kept.
  auto typeInto = [](auto& typing, std::vector<double>& keys) {
    typing.reset();
    QCoreApplication::processEvents();
    const bench::TypedQuery typed = bench::typeQuery(kQuery, [&](const QString& q) { typing.keystroke(q); });
    keys.insert(keys.end(), typed.keys.begin(), typed.keys.end());
  };
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) typeInto(ours, oursKeys);
    typeInto(floor, floorKeys);
    if (!oursFirst) typeInto(ours, oursKeys);
    oursFirst = !oursFirst;
  }
  const double oursMean = bench::mean(oursKeys), floorMean = bench::mean(floorKeys);
  const double oursMedian = bench::median(oursKeys), floorMedian = bench::median(floorKeys);
  state.counters["ours_mean_ms"] = oursMean;
  state.counters["ours_p50_ms"] = oursMedian;
  state.counters["floor_mean_ms"] = floorMean;
  state.counters["floor_p50_ms"] = floorMedian;
  state.counters["ratio_mean"] = floorMean > 0 ? oursMean / floorMean : 0;
  state.counters["ratio_p50"] = floorMedian > 0 ? oursMedian / floorMedian : 0;
}

}  // namespace

BENCHMARK(BM_Ours_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Floor_ContainsAndTwoTextRows)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_OursAndFloor_Alternating)->Unit(benchmark::kMillisecond)->Iterations(200);
