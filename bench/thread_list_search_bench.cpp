// Typing to hits in the thread list: the column of ThreadListView (390 x
// 800, offscreen) over the mailbox model and the real core, on the storage
// root of bench/app_core_root.h (the one bench/mailbox_model_bench.cpp
// uses) with one account (acct-0, searched in the store alone) and
// PIMO_SEARCH_BENCH_THREADS threads (default 100,000) with their full-text
// rows, read warm. The search bar is shown, the scope is the current
// mailbox (the inbox).
//
// Each run types a query into the model (startSearch) and times from the
// end of its typing pause (the model's search starting; the pause itself is
// the design's and not counted) to the first page of hits painted: the hit
// list holding rows, shown, and its viewport repainted.
//   Ours:    as above, for a word every thread holds ("thread": the first
//            50 of 60,000 inbox hits) and one only a few hold ("4242"); also
//            printed: when the hits reached the hit model and when the hit
//            list showed, from the same start.
//   Floor:   the same "search.query" request (the scoped query, the first
//            page of 50) through the same command client, decoded, then one
//            viewport of a bare QListView of the same size over that many
//            rows with a delegate of the hit row's height that draws
//            nothing. Ours and the floor take turns in one run.
//   Peer:    the sqlite3 shell (".timer on") running the core's two search
//            statements for that request (the page and the COUNT) on the
//            same file.
// Target: ours at most 1.3 times the floor (printed).
#include <benchmark/benchmark.h>

#include <QtCore/QAbstractListModel>
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadListSearchResults.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/mail/SearchResultItemModel.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "app_core_root.h"
#include "bench_stats.h"
#include "event_trace.h"
#include "core/search_local.h"
#include "core/search_query.h"
#include "sqlite_shell.h"

using namespace pimo;
using Steady = std::chrono::steady_clock;
using pimo::bench::finish;
using pimo::bench::median;
using pimo::bench::runUntil;
using pimo::bench::shellFigure;

namespace {

const char* const kQueries[] = {"thread", "4242"};
constexpr int kRuns = 15;
constexpr int kShellRuns = 100;

std::int64_t threadCount() {
  const char* n = std::getenv("PIMO_SEARCH_BENCH_THREADS");
  const std::int64_t v = n ? std::atoll(n) : 100'000;
  return v >= 100 ? v : 100'000;
}

struct Column {
  bench::AppCoreRoot* core = nullptr;
  ui::QtClock clock;
  std::unique_ptr<ui::MailboxModel> model;
  QTemporaryDir dir;
  std::unique_ptr<ui::UserDefaults> defaults;
  QProperty<ui::MailListCategory> category{ui::MailListCategory::all};
  QProperty<bool> searchShown{false};
  std::unique_ptr<ui::ThreadListView> view;

  Column() {
    core = bench::makeAppCoreRoot(
        {.name = "search", .accounts = {"acct-0"}, .provider = "microsoft", .threads = threadCount(), .fullText = true});
    model = std::make_unique<ui::MailboxModel>(ui::CoreMailRepository(*core->client),
                                               ui::CoreAccountRepository(*core->client), nullptr, clock);
    auto load = model->loadAccounts(false);
    runUntil([&] { return load.isFinished() && !model->supplementalLoadTask.isRunning(); });
    model->setSelectedFolder(QStringLiteral("inbox"));
    model->setSearchScope(ui::MailSearchScope::currentMailbox);
    defaults = std::make_unique<ui::UserDefaults>(dir.filePath("defaults.conf"));
    ui::ThreadListViewInputs in;
    in.mailbox = model.get();
    in.clock = &clock;
    in.category = QBindable<ui::MailListCategory>(&category);
    in.isSearchBarShown = QBindable<bool>(&searchShown);
    in.defaults = defaults.get();
    view = std::make_unique<ui::ThreadListView>(std::move(in));
    view->resize(390, 800);
    view->show();
    searchShown = true;
    QApplication::processEvents();
    if (model->accounts().size() != 1) {
      std::fprintf(stderr, "the core lists %zu accounts, not one\n", model->accounts().size());
      std::exit(1);
    }
  }
  QListView* hitList() const { return view->searchResults()->listView(); }
  ui::SearchResultItemModel* hits() const { return view->searchResults()->hits(); }

  // The query's first page as the model asks for it.
  wire::SearchQueryRequest request(const char* query) const {
    wire::SearchQueryRequest r;
    r.accountId = "acct-0";
    r.query = ui::searchQueryForScope(QString::fromUtf8(query), model->searchScope(), model->selectedFolder())
                  .toStdString();
    r.limit = 50;
    return r;
  }

  // The list back to no search, and the work a search leaves behind (the
  // first hit opened) ended.
  void clearSearch() {
    model->startSearch(QString());
    runUntil([&] { return !model->searchTask.isRunning() && hits()->rowCount() == 0; });
    QApplication::processEvents();
  }
};

Column& column() {
  static Column* c = new Column();
  return *c;
}

// Rows that hold nothing: the floor's list asks for no data.
class BareRows : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  void setRows(int rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }

 private:
  int rows_ = 0;
};

class EmptyRowDelegate : public QStyledItemDelegate {
 public:
  explicit EmptyRowDelegate(int height) : height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {390, height_}; }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

 private:
  int height_;
};

// The floor's list: as large as the hit list, rows as high as a hit row.
struct FloorList {
  EmptyRowDelegate delegate;
  BareRows rows;
  QListView list;
  FloorList(int rowHeight, QSize size) : delegate(rowHeight) {
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setItemDelegate(&delegate);
    list.setModel(&rows);
    list.resize(size);
    list.show();
    QApplication::processEvents();
  }
};

struct Figures {
  std::vector<double> ours, floor;
  std::vector<double> inModel, shown;  // ours' hits in the hit model, the hit list shown
  std::size_t hits = 0, floorHits = 0;
  int rowHeight = 0;
  std::string trace;  // PIMO_BENCH_TRACE: the GUI thread's events of the last run, from its start
};
std::map<std::string, Figures> g_figures;
std::map<std::string, std::vector<double>> g_peer;

using Ms = std::chrono::duration<double, std::milli>;

// One typed search, timed from the end of its typing pause to its first page
// painted; none when it did not show.
std::optional<double> oursOnce(Column& c, const char* query, Figures& f) {
  c.clearSearch();
  std::optional<Steady::time_point> started, inModel;
  int changes = 0;
  // startSearch gives the search a fresh tag at once, and the search
  // another one when it starts after the typing pause.
  auto onTag = QObject::connect(c.model.get(), &ui::MailboxModel::searchRequestIDChanged, [&] {
    if (++changes == 2) started = Steady::now();
  });
  auto onRows = QObject::connect(c.hits(), &QAbstractItemModel::rowsInserted, [&] {
    if (!inModel) inModel = Steady::now();
  });
  auto onReset = QObject::connect(c.hits(), &QAbstractItemModel::modelReset, [&] {
    if (!inModel && c.hits()->rowCount() > 0) inModel = Steady::now();
  });
  auto* tracer = static_cast<bench::TracingApplication*>(QCoreApplication::instance());
  const bool tracing = qEnvironmentVariableIsSet("PIMO_BENCH_TRACE");
  if (tracing) tracer->startTrace();
  const auto traceStart = Steady::now();
  c.model->startSearch(QString::fromUtf8(query));
  const auto typed = Steady::now();
  bool late = false;
  runUntil([&] {
    late = Steady::now() - typed > std::chrono::seconds(20);
    return late || (started && c.hits()->rowCount() > 0 && c.hitList()->isVisible());
  });
  const auto shown = Steady::now();
  c.hitList()->viewport()->repaint();
  const auto painted = Steady::now();
  if (tracing) {
    tracer->stopTrace();
    if (started) {
      const double from = Ms(*started - traceStart).count();
      f.trace.clear();
      char line[400];
      std::snprintf(line, sizeof line, "    (search started at %.3f ms, hits in the model at %.3f ms, shown at %.3f ms, "
                    "painted at %.3f ms)\n", from, inModel ? Ms(*inModel - traceStart).count() : -1.0,
                    Ms(shown - traceStart).count(), Ms(painted - traceStart).count());
      f.trace += line;
      for (const auto& e : tracer->trace()) {
        if (e.startMs + e.ms < from || e.ms < 0.02) continue;
        std::snprintf(line, sizeof line, "    at %8.3f ms  %6.3f ms  event %4d  %s\n", e.startMs, e.ms, e.type,
                      e.receiver.c_str());
        f.trace += line;
      }
    }
  }
  QObject::disconnect(onTag);
  QObject::disconnect(onRows);
  QObject::disconnect(onReset);
  if (late || !started) return std::nullopt;
  const double ms = Ms(painted - *started).count();
  f.ours.push_back(ms);
  if (inModel) f.inModel.push_back(Ms(*inModel - *started).count());
  f.shown.push_back(Ms(shown - *started).count());
  f.hits = static_cast<std::size_t>(c.hits()->rowCount());
  if (!f.rowHeight) {
    QStyleOptionViewItem option;
    f.rowHeight = c.hitList()->itemDelegate()->sizeHint(option, c.hits()->index(0, 0)).height();
  }
  runUntil([&] { return !c.model->searchTask.isRunning(); });
  return ms;
}

ui::Task<wire::SearchQueryResponse> floorRequest(const client::CoreAPIClient* client, wire::SearchQueryRequest request) {
  co_return co_await client->request<wire::SearchQueryResponse>("search.query", request);
}

void floorOnce(Column& c, FloorList& floor, const char* query, Figures& f) {
  floor.rows.setRows(0);
  QApplication::processEvents();
  const auto request = c.request(query);
  const auto start = Steady::now();
  auto page = finish(floorRequest(c.core->client.get(), request));
  floor.rows.setRows(static_cast<int>(page.items.size()));
  floor.list.viewport()->repaint();
  f.floor.push_back(Ms(Steady::now() - start).count());
  f.floorHits = page.items.size();
}

// Ours and the floor take turns, so a change in the machine's load falls on
// both; the iteration's time is ours.
void BM_TypingToHits(benchmark::State& state) {
  Column& c = column();
  const char* query = kQueries[state.range(0)];
  Figures& f = g_figures[query];
  std::unique_ptr<FloorList> floor;
  int turn = 0;
  for (auto _ : state) {
    const bool floorFirst = floor && turn++ % 2 == 1;
    if (floorFirst) floorOnce(c, *floor, query, f);
    const auto ms = oursOnce(c, query, f);
    if (!ms) {
      state.SkipWithError("the hit list did not show within 20 s");
      break;
    }
    if (!floor) floor = std::make_unique<FloorList>(f.rowHeight, c.hitList()->size());
    if (!floorFirst) floorOnce(c, *floor, query, f);
    state.SetIterationTime(*ms / 1000);
  }
  c.clearSearch();
  state.counters["floor_ms"] = median(f.floor);
}

// The core's two statements for the request, run by the shell.
void BM_PeerSqliteShell(benchmark::State& state) {
  Column& c = column();
  const char* query = kQueries[state.range(0)];
  const auto wireRequest = c.request(query);
  auto parsed = search::parse_request(
      nlohmann::json{{"accountId", wireRequest.accountId}, {"query", wireRequest.query}, {"limit", wireRequest.limit}});
  if (!parsed) {
    state.SkipWithError("the core refuses the request");
    return;
  }
  auto statements = search::local_search_statements(*parsed);
  if (!statements) {
    state.SkipWithError(statements.error().c_str());
    return;
  }
  // Page and COUNT bind their values in one numbering: the COUNT's after
  // the page's.
  std::vector<std::string> parameters;
  int n = 0;
  auto number = [&](const std::string& sql, const std::vector<mail::SqlValue>& values) {
    std::string out;
    std::size_t next = 0;
    for (char ch : sql) {
      if (ch != '?') {
        out += ch;
        continue;
      }
      const auto& v = values.at(next++);
      const std::string value = std::holds_alternative<std::string>(v)
                                    ? bench::shellTextParameter(std::get<std::string>(v))
                                    : std::to_string(std::get<std::int64_t>(v));
      parameters.push_back("?" + std::to_string(++n) + " " + value);
      out += "?" + std::to_string(n);
    }
    return out;
  };
  const std::vector<std::string> sql{number(statements->page_sql, statements->page_values),
                                     number(statements->count_sql, statements->count_values)};
  std::vector<double>& times = g_peer[query];
  for (auto _ : state) {
    times = bench::shellTimes(c.core->root / "mail_cache.db", parameters, sql, 3);
    if (!times.empty() && median(times) < 5)
      times = bench::shellTimes(c.core->root / "mail_cache.db", parameters, sql, kShellRuns);
    else if (!times.empty())
      times = bench::shellTimes(c.core->root / "mail_cache.db", parameters, sql, kRuns);
    if (times.empty()) {
      state.SkipWithError("the sqlite3 shell printed no timings");
      break;
    }
    state.SetIterationTime(median(times) / 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::TracingApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  for (int q = 0; q < 2; ++q) {
    const std::string name = std::string("/") + kQueries[q];
    auto add = [&](const std::string& what, void (*fn)(benchmark::State&), int iterations) {
      benchmark::RegisterBenchmark(("thread_list_search/" + what + name).c_str(), fn)
          ->Arg(q)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    };
    add("ours_and_floor", BM_TypingToHits, kRuns);
    add("peer_sqlite3_shell", BM_PeerSqliteShell, 1);
  }
  column();  // the root built and the accounts loaded before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nTyping to hits, %lld threads, one account, the inbox (medians of %d runs):\n",
              static_cast<long long>(threadCount()), kRuns);
  for (const char* query : kQueries) {
    const Figures& f = g_figures[query];
    const double ours = median(f.ours), floor = median(f.floor);
    std::printf("  \"%s\": ours %.2f ms (%zu hits), floor %.2f ms (%zu hits) (ratio %.2f, target <= 1.30), "
                "sqlite3 shell %.2f ms\n"
                "      ours, from the search's start: hits in the hit model at %.2f ms, the hit list shown at %.2f ms\n",
                query, ours, f.hits, floor, f.floorHits, floor > 0 ? ours / floor : 0.0, shellFigure(g_peer[query]),
                median(f.inModel), median(f.shown));
    if (!f.trace.empty()) std::printf("    the GUI thread's events of the last run (PIMO_BENCH_TRACE):\n%s", f.trace.c_str());
  }
  return 0;
}
