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
//
// The page fetch at the list's end, with 1,000, 10,000 and 100,000 threads
// held: from fetchMore to the new rows painted (the model's keyset page of
// "mail.listThreads" through the client, appended, revealed, the viewport
// repainted). Floor: the same "mail.listThreads" with the same cursor
// through the same client, decoded, plus floor 1's paint of one viewport.
// The GUI thread's CPU time of the append at 100,000 held is printed beside
// the one at 1,000 (an O(n) step would show there).
//
// Selecting a thread: a click on a row to the row drawn selected and the
// model's thread detail applied. Floor: the same "mail.getThread" reply
// decoded plus floor 1's repaint of the visible rows. Target for both: at
// most 1.3 times the floor.
#include <benchmark/benchmark.h>

#include <QtCore/QDateTime>
#include <QtGui/QMouseEvent>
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/ThreadRowDelegate.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/WireCoding.h"
#include "bench_stats.h"
#include "event_trace.h"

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

// The core as the list meets it: "mail.listThreads" answers one keyset
// page of older threads, "mail.getThread" the asked thread with three
// messages; anything else fails (nothing else is asked while timing).
QByteArray okReply(const std::string& data) {
  return QByteArray::fromStdString(R"({"ok":true,"data":)" + data + R"(,"error":null})");
}

QByteArray olderPage() {
  wire::ListThreadsResponse page;
  page.accountId = "__all__";
  page.folder = "inbox";
  for (int i = 0; i < ui::MailboxModel::kPageSize; ++i) {
    wire::MailThreadSummary s;
    s.accountId = "acct-0";
    s.threadId = "older" + std::to_string(i);
    s.sender = "Sender";
    s.senderEmail = "older" + std::to_string(i) + "@host.example";
    s.subject = "Subject of older thread " + std::to_string(i);
    s.snippet = "The snippet of older thread " + std::to_string(i) + " for the list";
    s.timeLabel = "Mon";
    page.items.push_back(std::move(s));
  }
  page.nextCursor = "older-end";
  page.hasMore = true;
  return okReply(wire::toText(page));
}

QByteArray threadReply(const QByteArray& params) {
  const auto asked = nlohmann::json::parse(params.constBegin(), params.constEnd(), nullptr, false);
  const std::string id = asked.is_object() && asked.contains("threadId") ? asked["threadId"].get<std::string>() : "";
  nlohmann::json messages = nlohmann::json::array();
  for (int m = 0; m < 3; ++m)
    messages.push_back({{"messageId", id + "-m" + std::to_string(m)}, {"sender", "Sender"},
                        {"senderEmail", "user@host.example"}, {"recipientsTo", "me@bench.test"}, {"recipientsCc", ""},
                        {"subject", "Subject"}, {"bodyText", "The body of message " + std::to_string(m)},
                        {"bodyHtml", ""}, {"bodyState", "available"}, {"snippet", ""}, {"gmailMessageId", ""},
                        {"rfcMessageId", ""}, {"inReplyTo", ""}, {"referenceIds", ""}, {"labelIds", "INBOX"},
                        {"unread", false}, {"starred", false}, {"hasAttachment", false},
                        {"internalTs", 1714567890000 + m}, {"listUnsubscribe", ""}, {"listId", ""},
                        {"isNewsletter", false}});
  nlohmann::json thread = {{"threadId", id},          {"subject", "Subject"}, {"sender", "Sender"},
                           {"senderEmail", "user@host.example"}, {"participantLabel", "Sender"},
                           {"timeLabel", "Mon"},      {"body", ""},           {"attachments", nlohmann::json::array()},
                           {"messages", std::move(messages)}};
  return okReply(nlohmann::json{{"thread", std::move(thread)}}.dump());
}

class BenchCore : public client::CoreTransport {
 public:
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    if (method == "mail.listThreads") co_return page_;
    if (method == "mail.getThread") co_return threadReply(params);
    co_return QByteArray();
  }

 private:
  QByteArray page_ = olderPage();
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
  std::map<std::string, std::string> traces;  // PIMO_BENCH_TRACE: the GUI thread's events of a last run
  std::vector<double> ours, empty, texts, peer;  // ms per step
  std::map<int, std::vector<double>> fetchOurs, fetchFloor, fetchCpu;  // by threads held
  std::vector<double> selectOurs, selectFloor;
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
  std::shared_ptr<BenchCore> core = std::make_shared<BenchCore>();
  client::CoreAPIClient client{core};
  std::unique_ptr<ui::MailboxModel> model;
  QTemporaryDir dir;
  std::unique_ptr<ui::UserDefaults> defaults;
  QProperty<ui::MailListCategory> category{ui::MailListCategory::all};
  QProperty<bool> searchShown{false};
  std::unique_ptr<ui::ThreadListView> view;
  ui::MailThreadSummaryList all = corpus();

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
    model->setThreads(all);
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

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs the event loop, a frame of the manual clock at a time, until done.
template <class Done>
void pump(ui::ManualClock& clock, Done done) {
  const auto limit = Steady::now() + 60s;
  while (!done()) {
    if (Steady::now() > limit) {
      std::fprintf(stderr, "the list never got there\n");
      std::exit(1);
    }
    QApplication::processEvents();
    if (done()) break;
    clock.advance(16ms);
  }
}

// PIMO_BENCH_TRACE: the events the GUI thread delivered during a run.
bool tracing() { return qEnvironmentVariableIsSet("PIMO_BENCH_TRACE"); }
void startTrace() {
  if (tracing()) static_cast<bench::TracingApplication*>(QCoreApplication::instance())->startTrace();
}
void keepTrace(const std::string& name) {
  if (!tracing()) return;
  auto* tracer = static_cast<bench::TracingApplication*>(QCoreApplication::instance());
  tracer->stopTrace();
  std::string out;
  char line[400];
  for (const auto& e : tracer->trace()) {
    if (e.ms < 0.02) continue;
    std::snprintf(line, sizeof line, "    at %8.3f ms  %6.3f ms  event %4d  %s\n", e.startMs, e.ms, e.type,
                  e.receiver.c_str());
    out += line;
  }
  g_figures.traces[name] = out;
}

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

// Floor 1's list (the empty delegate) over the column's rows, for the
// floors' one viewport of paint. It shows only while a floor runs: shown,
// it would lay itself out and paint again on ours' changes of the rows,
// inside ours' times.
QListView& bareList() {
  static EmptyDelegate* delegate = new EmptyDelegate(column().view->rowDelegate(), nullptr);
  static QListView* list = [] {
    auto* l = new QListView();
    l->setUniformItemSizes(true);
    l->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    l->setItemDelegate(delegate);
    l->setModel(column().view->rows());
    l->resize(390, 800);
    return l;
  }();
  return *list;
}

// Shows floor 1's list for a floor's runs, laid out before they start.
struct BareListShown {
  QListView& list = bareList();
  BareListShown() {
    list.show();
    QApplication::processEvents();
  }
  ~BareListShown() { list.hide(); }
};

// The list holding the first `held` threads, every row shown, at its end;
// the next page is there to fetch.
void holdThreads(Column& c, int held) {
  pump(c.clock, [&] { return !c.model->isLoadingMoreThreads(); });
  c.model->setHasMoreThreads(false);
  c.model->setThreads(ui::MailThreadSummaryList(c.all.begin(), c.all.begin() + held));
  pump(c.clock, [&] { return c.view->rows()->shownThreadCount() == held; });
  c.view->listView()->scrollToBottom();
  QApplication::processEvents();
  c.model->setNextThreadCursor(QStringLiteral("keyset-%1").arg(held));
  c.model->setHasMoreThreads(true);
}

void BM_PageFetch(benchmark::State& state) {
  Column& c = column();
  const int held = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    holdThreads(c, held);
    state.ResumeTiming();
    const int target = held + ui::MailboxModel::kPageSize;
    const double cpu = threadCpuMs();
    startTrace();
    const auto start = Steady::now();
    c.view->rows()->fetchMore(QModelIndex());
    pump(c.clock, [&] { return c.view->rows()->shownThreadCount() == target; });
    c.view->listView()->viewport()->repaint();
    keepTrace("page fetch at " + std::to_string(held));
    g_figures.fetchOurs[held].push_back(msSince(start));
    g_figures.fetchCpu[held].push_back(threadCpuMs() - cpu);
  }
}

void BM_PageFetchFloor(benchmark::State& state) {
  Column& c = column();
  const int held = static_cast<int>(state.range(0));
  BareListShown shown;
  QListView& list = shown.list;
  for (auto _ : state) {
    wire::ListThreadsRequest request;
    request.folder = "inbox";
    request.limit = ui::MailboxModel::kPageSize;
    request.cursor = "keyset-" + std::to_string(held);
    const auto start = Steady::now();
    ui::Task<wire::ListThreadsResponse> page =
        c.client.request<wire::ListThreadsResponse>("mail.listThreads", request);
    pump(c.clock, [&] { return page.isFinished(); });
    list.viewport()->repaint();
    g_figures.fetchFloor[held].push_back(msSince(start));
  }
}

// A read thread in view, another each time.
int visibleReadRow(Column& c, int turn) {
  QListView* list = c.view->listView();
  const int top = list->indexAt(QPoint(10, 10)).row();
  for (int row = top + 1 + turn % 6;; ++row)
    if (const auto* thread = c.view->rows()->threadAt(row); thread && !thread->unread) return row;
}

void BM_Select(benchmark::State& state) {
  Column& c = column();
  pump(c.clock, [&] { return !c.model->isLoadingMoreThreads(); });
  c.model->setHasMoreThreads(false);
  c.model->setThreads(c.all);
  pump(c.clock, [&] { return c.view->rows()->shownThreadCount() == static_cast<int>(c.all.size()); });
  QListView* list = c.view->listView();
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  int turn = 0;
  for (auto _ : state) {
    const int row = visibleReadRow(c, turn++);
    const std::string id = c.view->rows()->threadAt(row)->threadId;
    const QPoint at = list->visualRect(c.view->rows()->index(row)).center();
    startTrace();
    const auto start = Steady::now();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
    pump(c.clock, [&] {
      const auto& detail = c.model->threadDetail();
      return detail && detail->threadId == id && list->selectionModel()->isRowSelected(row, QModelIndex());
    });
    list->viewport()->repaint();
    g_figures.selectOurs.push_back(msSince(start));
    keepTrace("select");
  }
}

void BM_SelectFloor(benchmark::State& state) {
  Column& c = column();
  BareListShown shown;
  QListView& list = shown.list;
  int turn = 0;
  for (auto _ : state) {
    wire::GetThreadRequest request;
    request.accountId = "acct-1";
    request.threadId = "t" + std::to_string(1 + 4 * (turn++ % 1000));
    const auto start = Steady::now();
    ui::Task<wire::GetThreadResponse> reply = c.client.request<wire::GetThreadResponse>("mail.getThread", request);
    pump(c.clock, [&] { return reply.isFinished(); });
    list.viewport()->repaint();
    g_figures.selectFloor.push_back(msSince(start));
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
  bench::TracingApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("thread_list/scroll/ours", BM_Ours);
  add("thread_list/scroll/floor1_empty_delegate", BM_FloorEmptyDelegate);
  add("thread_list/scroll/floor2_four_texts", BM_FloorTexts);
  add("thread_list/scroll/peer_standard_item_model", BM_PeerStandardItemModel);
  for (const int held : {1000, 10000, 100000}) {
    if (held > threadCount()) continue;
    benchmark::RegisterBenchmark("thread_list/page_fetch/ours", BM_PageFetch)
        ->Arg(held)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("thread_list/page_fetch/floor", BM_PageFetchFloor)
        ->Arg(held)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("thread_list/select/ours", BM_Select)
      ->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("thread_list/select/floor", BM_SelectFloor)
      ->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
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
  std::printf("\nThe next page at the list's end (from fetchMore to the new rows painted, median of 20):\n");
  for (const auto& [held, ms] : g_figures.fetchOurs) {
    const double ours = bench::median(ms), floor = bench::median(g_figures.fetchFloor[held]);
    std::printf("  %6d held: ours %7.3f ms  floor %7.3f ms  (%.2fx)  GUI CPU of the append %7.3f ms\n", held, ours,
                floor, ours / std::max(floor, 1e-9), bench::median(g_figures.fetchCpu[held]));
  }
  std::printf("  target: ours <= 1.3x floor; the GUI CPU at 100000 held near the one at 1000\n");
  const double select = bench::median(g_figures.selectOurs), selectFloor = bench::median(g_figures.selectFloor);
  std::printf("\nSelecting a thread (click to the row drawn selected and the detail applied, median of 30):\n");
  std::printf("  ours %7.3f ms  p99 %7.3f ms  floor %7.3f ms  (%.2fx)\n  target: ours <= 1.3x floor\n", select,
              p99(g_figures.selectOurs), selectFloor, select / std::max(selectFloor, 1e-9));
  for (const auto& [name, trace] : g_figures.traces)
    std::printf("\nThe GUI thread's events of the last %s (PIMO_BENCH_TRACE):\n%s", name.c_str(), trace.c_str());
  return 0;
}
