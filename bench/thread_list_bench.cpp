// The thread list's scrolling: a 390 x 800 list holding every thread of a
// 100,000-thread mailbox (PIMO_THREAD_LIST_BENCH_THREADS), scrolled page by
// page over the whole list, offscreen. The corpus is the one
// bench/mailbox_model_bench.cpp seeds into its storage root (three accounts,
// senders user0..user4999, "Subject of thread N", "The snippet of thread N
// for the list", a quarter unread), given to the mailbox model as its rows.
//
// Each run takes 200 viewport-high steps spread evenly from the top to the
// bottom and times each: the scroll bar moved, then the viewport repainted
// synchronously (the frame a person waits for).
//   Ours:     ThreadListView's own list with ThreadRowDelegate.
//   Floor 1:  the same QListView over the same item model with a delegate of
//             the same row height that draws nothing.
//   Floor 2:  the same, with a delegate that draws the row's four texts
//             (sender, date, subject, preview) with QFontMetrics::elidedText
//             and QPainter::drawText and nothing else: the least a row draws.
//   Peer:     Qt's QStandardItemModel of as many items with the default
//             delegate showing the same texts at the same row height.
// Target: ours at most 1.3 times floor 2, median and p99 (printed).
#include <benchmark/benchmark.h>

#include <QtCore/QDateTime>
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/MailboxModel.h"
#include "PimoMac/ThreadListView.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/models/ThreadListItemModel.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/ThreadRowDelegate.h"
#include "bench_stats.h"

using namespace pimo;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kSteps = 200;
constexpr const char* kAccounts[] = {"acct-0", "acct-1", "acct-2"};

int threadCount() {
  const char* n = std::getenv("PIMO_THREAD_LIST_BENCH_THREADS");
  const int v = n ? std::atoi(n) : 100'000;
  return v >= 100 ? v : 100'000;
}

// Nothing is asked of the core while the list scrolls; a command that is
// sent anyway fails.
class NoCore : public client::CoreTransport {
 public:
  ui::Task<QByteArray> send(std::string, QByteArray) override { co_return QByteArray(); }
};

ui::MailThreadSummaryList corpus() {
  ui::MailThreadSummaryList threads;
  const int n = threadCount();
  threads.reserve(n);
  for (int t = 0; t < n; ++t) {
    wire::MailThreadSummary s;
    s.accountId = kAccounts[t % 3];
    s.threadId = "t" + std::to_string(t);
    s.sender = "Sender";
    s.senderEmail = "user" + std::to_string(t % 5000) + "@host.example";
    s.subject = "Subject of thread " + std::to_string(t);
    s.snippet = "The snippet of thread " + std::to_string(t) + " for the list";
    s.timeLabel = "Mon";
    s.unread = t % 4 == 0;
    threads.push_back(std::move(s));
  }
  return threads;
}

struct Figures {
  std::vector<double> ours, empty, texts, peer;  // ms per step
};
Figures g_figures;

// The 200 steps over list: each one page further, spread over the whole
// range, each timed from the move to the repainted viewport.
std::vector<double> scrollThrough(QListView& list) {
  QScrollBar* bar = list.verticalScrollBar();
  std::vector<double> ms;
  ms.reserve(kSteps);
  const int range = bar->maximum();
  for (int i = 0; i < kSteps; ++i) {
    const int value = static_cast<int>(static_cast<long long>(range) * i / (kSteps - 1));
    const auto start = Steady::now();
    bar->setValue(value);
    list.viewport()->repaint();
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  return ms;
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.99))];
}

// The column over a model holding the corpus, every row revealed.
struct Column {
  ui::ManualClock clock;
  std::shared_ptr<NoCore> core = std::make_shared<NoCore>();
  client::CoreAPIClient client{core};
  std::unique_ptr<ui::MailboxModel> model;
  QTemporaryDir dir;
  std::unique_ptr<ui::UserDefaults> defaults;
  QProperty<ui::MailListCategory> category{ui::MailListCategory::all};
  QProperty<bool> searchShown{false};
  std::unique_ptr<ui::ThreadListView> view;

  Column() {
    model = std::make_unique<ui::MailboxModel>(ui::CoreMailRepository(client), std::nullopt, nullptr, clock);
    defaults = std::make_unique<ui::UserDefaults>(dir.filePath("defaults.conf"));
    std::vector<wire::MailAccount> accounts;
    for (const char* id : kAccounts) {
      wire::MailAccount account;
      account.accountId = id;
      account.provider = "custom";
      account.identity = std::string(id) + "@bench.test";
      account.authType = "auth_code";
      accounts.push_back(std::move(account));
    }
    model->setAccounts(std::move(accounts));
    model->setSelectedFolder(QStringLiteral("inbox"));
    model->setLoadState(ui::MailboxLoadState::loaded());
    model->setThreads(corpus());
    ui::ThreadListViewInputs in;
    in.mailbox = model.get();
    in.clock = &clock;
    in.category = QBindable<ui::MailListCategory>(&category);
    in.isSearchBarShown = QBindable<bool>(&searchShown);
    in.defaults = defaults.get();
    view = std::make_unique<ui::ThreadListView>(std::move(in));
    view->resize(390, 800);
    view->show();
    for (int i = 0; i < 8 && !view->rows()->hasRevealedAllRows(); ++i) {
      QApplication::processEvents();
      clock.advance(16ms);
      QApplication::processEvents();
    }
    QApplication::processEvents();
    if (view->rows()->shownThreadCount() != threadCount() || view->currentContent() != view->listView() ||
        view->listView()->verticalScrollBar()->maximum() <= 0) {
      std::fprintf(stderr, "the list does not show every thread\n");
      std::exit(1);
    }
  }
  int rowHeight() const {
    QStyleOptionViewItem option;
    return view->rowDelegate()->sizeHint(option, view->rows()->index(0)).height();
  }
};

Column& column() {
  static Column* c = new Column();
  return *c;
}

class EmptyDelegate : public QStyledItemDelegate {
 public:
  EmptyDelegate(ui::ThreadRowDelegate* rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return rows_->sizeHint(option, index);
  }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

 private:
  ui::ThreadRowDelegate* rows_;
};

class TextsDelegate : public EmptyDelegate {
 public:
  using EmptyDelegate::EmptyDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* rows = static_cast<const ui::ThreadListItemModel*>(index.model());
    const wire::MailThreadSummary* thread = rows->threadAt(index.row());
    if (!thread) return;
    const QFontMetrics metrics(option.font);
    const QRect r = option.rect.adjusted(16, 8, -16, -8);
    const int line = metrics.height() + 2;
    const QString date = QString::fromStdString(thread->timeLabel);
    const int dateWidth = metrics.horizontalAdvance(date);
    painter->setFont(option.font);
    painter->drawText(QPoint(r.right() - dateWidth, r.top() + metrics.ascent()), date);
    auto text = [&](const std::string& s, int y, int width) {
      painter->drawText(QPoint(r.left(), y), metrics.elidedText(QString::fromStdString(s), Qt::ElideRight, width));
    };
    text(thread->sender, r.top() + metrics.ascent(), r.width() - dateWidth - 8);
    text(thread->subject, r.top() + line + metrics.ascent(), r.width());
    text(thread->snippet, r.top() + 2 * line + metrics.ascent(), r.width());
  }
};

// A plain list over the column's item model with the given delegate.
std::vector<double> scrollBareList(QStyledItemDelegate* delegate) {
  Column& c = column();
  QListView list;
  list.setUniformItemSizes(false);
  list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list.setItemDelegate(delegate);
  list.setModel(c.view->rows());
  list.resize(390, 800);
  list.show();
  QApplication::processEvents();
  return scrollThrough(list);
}

void BM_Ours(benchmark::State& state) {
  Column& c = column();
  for (auto _ : state) {
    std::vector<double> ms = scrollThrough(*c.view->listView());
    g_figures.ours.insert(g_figures.ours.end(), ms.begin(), ms.end());
  }
}

void BM_FloorEmptyDelegate(benchmark::State& state) {
  for (auto _ : state) {
    EmptyDelegate delegate(column().view->rowDelegate(), nullptr);
    std::vector<double> ms = scrollBareList(&delegate);
    g_figures.empty.insert(g_figures.empty.end(), ms.begin(), ms.end());
  }
}

void BM_FloorTexts(benchmark::State& state) {
  for (auto _ : state) {
    TextsDelegate delegate(column().view->rowDelegate(), nullptr);
    std::vector<double> ms = scrollBareList(&delegate);
    g_figures.texts.insert(g_figures.texts.end(), ms.begin(), ms.end());
  }
}

void BM_PeerStandardItemModel(benchmark::State& state) {
  const int height = column().rowHeight();
  QStandardItemModel items;
  const ui::MailThreadSummaryList& threads = column().model->threads();
  items.setRowCount(static_cast<int>(threads.size()));
  for (int row = 0; row < static_cast<int>(threads.size()); ++row) {
    const auto& t = threads[row];
    auto* item = new QStandardItem(QString::fromStdString(t.sender + "  " + t.timeLabel + "\n" + t.subject + "\n" +
                                                          t.snippet));
    item->setSizeHint(QSize(390, height));
    items.setItem(row, item);
  }
  for (auto _ : state) {
    QListView list;
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setModel(&items);
    list.resize(390, 800);
    list.show();
    QApplication::processEvents();
    std::vector<double> ms = scrollThrough(list);
    g_figures.peer.insert(g_figures.peer.end(), ms.begin(), ms.end());
  }
}

void print(const char* name, const std::vector<double>& ms, const std::vector<double>& floor) {
  const double m = bench::median(ms), p = p99(ms);
  std::printf("  %-34s median %7.3f ms  p99 %7.3f ms", name, m, p);
  if (!floor.empty())
    std::printf("   (%.2fx / %.2fx floor 2)", m / std::max(bench::median(floor), 1e-9), p / std::max(p99(floor), 1e-9));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("thread_list/scroll/ours", BM_Ours);
  add("thread_list/scroll/floor1_empty_delegate", BM_FloorEmptyDelegate);
  add("thread_list/scroll/floor2_four_texts", BM_FloorTexts);
  add("thread_list/scroll/peer_standard_item_model", BM_PeerStandardItemModel);
  column();  // the corpus loaded before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nScrolling %d threads page by page (%d steps a run, 390 x 800, row %d px):\n", threadCount(), kSteps,
              column().rowHeight());
  print("ours (ThreadRowDelegate)", g_figures.ours, g_figures.texts);
  print("floor 1 (empty delegate)", g_figures.empty, {});
  print("floor 2 (four elided texts)", g_figures.texts, {});
  print("peer (QStandardItemModel)", g_figures.peer, g_figures.texts);
  std::printf("  target: ours <= 1.3x floor 2, median and p99\n");
  return 0;
}
