// The invoice model over a scripted transport and a manual clock: the first
// page's request, the date periods whatever the computer's zone, stale
// replies, the search reload, paging, selection, the local counts and the
// filter operations.
#include <QtTest/QtTest>

#include <string>
#include <vector>

#include "support/ScriptedTransport.h"
#include "harness/inspector_run.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
using pimo::test::ScriptedTransport;

namespace {

// POSIX TZ strings count westward, so the signs look reversed: "EST5" is UTC-5, "CST-8" is UTC+8
// and "<+14>-14" is UTC+14. The three put the computer behind, level with and ahead of the UTC+8
// calendar that the periods must follow.
const char* const kZones[] = {"EST5", "CST-8", "<+14>-14"};

// The full request of an unchanged model whose date is in mid-April 2025. The upper bound is the
// last millisecond of 30 April, not the first of May. It has no "accountId", so a whole-object
// comparison against it also proves that key absent unless a row adds it.
json baseRequest() {
  return {{"pageSize", 200},
          {"issuedAfterMs", msAt("2025-04-01T00:00:00.000+08:00")},
          {"issuedBeforeMs", msAt("2025-04-30T23:59:59.999+08:00")},
          {"originalState", "all"},
          {"query", ""},
          {"sourceKind", "all"},
          {"issuerKeys", json::array()},
          {"buyerKeys", json::array()},
          {"needsReviewOnly", false},
          {"includeFacets", true}};
}

// Keys are decoded as UTF-8, so escaped bytes in a test become real characters. A QSet has no
// order of its own: any order seen in a request was made by the model.
QSet<QString> keySet(std::initializer_list<const char*> keys) {
  QSet<QString> out;
  for (const char* key : keys) out.insert(QString::fromUtf8(key));
  return out;
}

}  // namespace

// Qt Test runs each private slot as one test. Every test builds its own rig, and the inner blocks
// of a test scope theirs, so scripted replies, request indexes and the clock start afresh for each
// case and the tests need no order among themselves.
class InvoiceModelTest : public QObject {
  Q_OBJECT

 private:
  // Each row changes one filter and compares the whole first request, so a change that leaks into
  // another key fails as surely as one that is not sent.
  Q_SLOT void firstPageRequestCarriesEveryFilter() {
    // 200 characters of "e" with a combining acute: 128 of them are 256 units.
    QString accented;
    // Each step adds one visible character made of two UTF-16 units, giving 400 units in all. A
    // cut at 128 units would leave just 64 visible characters; the expected left(256) keeps 128
    // and splits no accent from its letter.
    for (int i = 0; i < 200; ++i) accented += QStringLiteral("e\u0301");
    struct Row {
      const char* what;
      std::function<void(InvoiceModel&)> change;
      // Must be a JSON object, since update() throws on anything else; a row with nothing to
      // change therefore passes json::object().
      json changes;        // merged over the base request
      // Left out, this is a JSON null, over which the erase loop makes no pass.
      json removed = {};   // keys that must be absent
    };
    const std::vector<Row> rows = {
        {"a new model: this month in UTC+8", [](InvoiceModel&) {}, json::object()},
        {"the query is trimmed of spaces and line breaks",
         [](InvoiceModel& m) { m.storeSearchText(QStringLiteral("  acme\n")); }, {{"query", "acme"}}},
        {"white space alone sends an empty query", [](InvoiceModel& m) { m.storeSearchText(QStringLiteral(" \t\n ")); },
         {{"query", ""}}},
        {"the query is cut at 128 characters as a person sees them",
         [&](InvoiceModel& m) { m.storeSearchText(accented); }, {{"query", accented.left(256).toStdString()}}},
        {"party keys are sent in code-point order",
         [](InvoiceModel& m) {
           // The keys go in unsorted; the last one is U+00C9, which sorts after both ASCII
           // letters, so the request has a, b, then U+00C9.
           m.storeSelectedIssuerKeys(keySet({"b", "\xC3\x89", "a"}));
           // This pair tells code-point order from UTF-16 order. U+1F600 is stored as surrogates
           // starting with 0xD83D, so comparing QStrings by unit would put it before U+FFFD; by
           // code point U+FFFD comes first, as the row expects.
           m.storeSelectedBuyerKeys(keySet({"\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}));
         },
         {{"issuerKeys", {"a", "b", "\xC3\x89"}}, {"buyerKeys", {"\xEF\xBF\xBD", "\xF0\x9F\x98\x80"}}}},
        {"an account", [](InvoiceModel& m) { m.storeSelectedAccountID(QStringLiteral("acc-1")); },
         {{"accountId", "acc-1"}}},
        {"the ready originals", [](InvoiceModel& m) { m.storeOriginalFilter(InvoiceOriginalFilter::ready); },
         {{"originalState", "ready"}}},
        {"the missing originals",
         [](InvoiceModel& m) { m.storeOriginalFilter(InvoiceOriginalFilter::missingOriginal); },
         {{"originalState", "missing"}}},
        {"the manual source", [](InvoiceModel& m) { m.storeSelectedSource(InvoiceSourceFilter::manual); },
         {{"sourceKind", "manual"}}},
        {"needs review only", [](InvoiceModel& m) { m.storeNeedsReviewOnly(true); }, {{"needsReviewOnly", true}}},
        {"all time sends neither bound", [](InvoiceModel& m) { m.storeDateFilter(InvoiceDateFilter::allTime); },
         json::object(), {"issuedAfterMs", "issuedBeforeMs"}},
    };
    for (const Row& row : rows) {
      // A new rig per row makes request 0 the row's own and keeps the filter of one row out of the
      // next.
      InvoiceRig rig;
      row.change(*rig.model);
      finish(rig.model->reload());
      json expected = baseRequest();
      // update() replaces whole top-level values, so an array such as "issuerKeys" is exchanged
      // rather than merged. Keys are erased afterwards, because a bound sent as null would not
      // equal a bound left out.
      expected.update(row.changes);
      for (const auto& key : row.removed) expected.erase(key.get<std::string>());
      QVERIFY2(rig.params("invoices.list", 0) == expected,
               (std::string(row.what) + ": " + rig.params("invoices.list", 0).dump()).c_str());
    }
  }

  // Runs every reference date under every zone. The rows also pin the calendar rules: the month
  // before 31 March ends on 28 February, three months means the current month and the two before
  // it (29 February 2024 gives 1 December 2023), the current year runs to 31 December rather than
  // to the reference, and custom without a range is the reference's own day.
  Q_SLOT void datePeriodsAreThoseOfUtcPlusEightInEveryZone() {
    struct Row {
      // Written with its own offset, so the instant is the same in every zone; only the calendar
      // day seen by the computer differs.
      const char* reference;
      InvoiceDateFilter filter;
      const char* lower;  // nullptr: no period
      const char* upper;
    };
    // The references sit near a day's edge, so a computer zone would move them.
    const Row rows[] = {
        {"2025-03-31T00:30:00+08:00", InvoiceDateFilter::currentMonth, "2025-03-01T00:00:00.000+08:00",
         "2025-03-31T23:59:59.999+08:00"},
        {"2025-03-31T00:30:00+08:00", InvoiceDateFilter::lastMonth, "2025-02-01T00:00:00.000+08:00",
         "2025-02-28T23:59:59.999+08:00"},
        {"2025-03-31T00:30:00+08:00", InvoiceDateFilter::lastThreeMonths, "2025-01-01T00:00:00.000+08:00",
         "2025-03-31T23:59:59.999+08:00"},
        {"2025-03-31T00:30:00+08:00", InvoiceDateFilter::currentYear, "2025-01-01T00:00:00.000+08:00",
         "2025-12-31T23:59:59.999+08:00"},
        {"2025-03-31T00:30:00+08:00", InvoiceDateFilter::allTime, nullptr, nullptr},
        {"2025-03-31T00:30:00+08:00", InvoiceDateFilter::custom, "2025-03-31T00:00:00.000+08:00",
         "2025-03-31T23:59:59.999+08:00"},
        {"2025-05-15T12:00:00+08:00", InvoiceDateFilter::currentMonth, "2025-05-01T00:00:00.000+08:00",
         "2025-05-31T23:59:59.999+08:00"},
        {"2025-05-15T12:00:00+08:00", InvoiceDateFilter::lastMonth, "2025-04-01T00:00:00.000+08:00",
         "2025-04-30T23:59:59.999+08:00"},
        {"2025-05-15T12:00:00+08:00", InvoiceDateFilter::lastThreeMonths, "2025-03-01T00:00:00.000+08:00",
         "2025-05-31T23:59:59.999+08:00"},
        {"2025-05-15T12:00:00+08:00", InvoiceDateFilter::custom, "2025-05-15T00:00:00.000+08:00",
         "2025-05-15T23:59:59.999+08:00"},
        {"2024-02-29T23:30:00+08:00", InvoiceDateFilter::currentMonth, "2024-02-01T00:00:00.000+08:00",
         "2024-02-29T23:59:59.999+08:00"},
        {"2024-02-29T23:30:00+08:00", InvoiceDateFilter::lastMonth, "2024-01-01T00:00:00.000+08:00",
         "2024-01-31T23:59:59.999+08:00"},
        {"2024-02-29T23:30:00+08:00", InvoiceDateFilter::lastThreeMonths, "2023-12-01T00:00:00.000+08:00",
         "2024-02-29T23:59:59.999+08:00"},
        {"2024-02-29T23:30:00+08:00", InvoiceDateFilter::currentYear, "2024-01-01T00:00:00.000+08:00",
         "2024-12-31T23:59:59.999+08:00"},
        {"2024-02-29T23:30:00+08:00", InvoiceDateFilter::custom, "2024-02-29T00:00:00.000+08:00",
         "2024-02-29T23:59:59.999+08:00"},
    };
    for (const char* zone : kZones) {
      // The rig is built inside the scope, so the model is both created and asked under this zone.
      // For example, 2024-02-29T23:30+08:00 is already 05:30 on 1 March in UTC+14, and
      // 2025-03-31T00:30+08:00 is still 30 March in UTC-5; using local dates would give the wrong
      // month or day.
      ZoneScope scope(zone);
      for (const Row& row : rows) {
        InvoiceRig rig(msAt(row.reference));
        const auto period = rig.model->dateInterval(row.filter);
        const std::string what = std::string(zone) + " " + row.reference + " " + row.filter.rawValue().toStdString();
        // A row without bounds must yield no period at all. Leaving here also keeps the null
        // strings away from msAt and the empty optional from being dereferenced below.
        if (!row.lower) {
          QVERIFY2(!period, what.c_str());
          continue;
        }
        QVERIFY2(period, what.c_str());
        // Both ends are compared to the millisecond, so an upper bound given as the next midnight
        // fails.
        QVERIFY2(period->lowerMs == msAt(row.lower) && period->upperMs == msAt(row.upper), what.c_str());
      }
    }
    // Without a reference date the period is the clock's present.
    InvoiceRig rig(std::nullopt);
    // The clock is moved after the rig exists, so the period must be worked out when it is asked
    // for, not when the model is made. The new time is midnight of 1 June in UTC+8, which is still
    // 31 May in UTC.
    rig.clock.suspendFor(std::chrono::milliseconds(msAt("2025-06-01T00:00:00+08:00") - kMidApril));
    QCOMPARE(rig.model->dateInterval(InvoiceDateFilter::currentMonth)->lowerMs, msAt("2025-06-01T00:00:00+08:00"));
  }

  // Reloads may overlap, and the order of their replies must not matter: only the latest reload
  // may change the list or the load state, whether the older one ends in success or in failure.
  Q_SLOT void onlyTheNewestFirstPageIsApplied() {
    {
      // Two reloads answered in reverse order: the older reply is dropped.
      InvoiceRig rig;
      // Scripted replies are handed out in the order they are queued. The gate belongs to the
      // first one, which stays in flight while the second request is sent and answered.
      auto late = rig.makeGate();
      rig.reply("invoices.list", listPage({"old"}), late);
      rig.reply("invoices.list", listPage({"new"}));
      auto first = rig.model->reload();
      // Requests leave from the coding pool: the first is on its way first.
      QVERIFY(rig.sentCount("invoices.list", 1));
      // Starting this before the first request had left could give it the gated "old" reply, and
      // the finish below would then wait for a gate that is opened only afterwards.
      auto second = rig.model->reload();
      finish(std::move(second));
      late->open();
      finish(std::move(first));
      QCOMPARE(rig.invoiceIDs(), QStringList{"new"});
      QVERIFY(std::holds_alternative<invoice_load_state::Loaded>(rig.model->loadState()));
      // Two reloads leave generation 2 although just one reply was applied.
      QCOMPARE(rig.model->listGeneration(), std::int64_t(2));
    }
    {
      // The older one fails after the newer succeeded: the good list stays
      // and the state stays loaded.
      InvoiceRig rig;
      // Here the late reply is an error. Without the check for a newer reload it would turn a
      // loaded list into a failed one.
      auto late = rig.makeGate();
      rig.failList(coreError("INTERNAL", std::nullopt, "old request failed"), late);
      rig.reply("invoices.list", listPage({"new"}));
      auto first = rig.model->reload();
      QVERIFY(rig.sentCount("invoices.list", 1));
      finish(rig.model->reload());
      late->open();
      finish(std::move(first));
      QCOMPARE(rig.invoiceIDs(), QStringList{"new"});
      QVERIFY(std::holds_alternative<invoice_load_state::Loaded>(rig.model->loadState()));
    }
    {
      // A current failure: failed with the error's description; the list,
      // cursor and facets keep their values; an empty list shows loading first.
      InvoiceRig rig;
      QVERIFY(std::holds_alternative<invoice_load_state::Idle>(rig.model->loadState()));
      auto gate = rig.makeGate();
      // The page carries a cursor and an issuer facet as well as a row, so that the failure
      // further down has all three to preserve.
      rig.reply("invoices.list", listPage({"a"}, "c1", {{"issuers", {{{"key", "k"}, {"count", 1}}}}}), gate);
      auto task = rig.model->reload();
      // Checked while the gate is still shut, as the loading state would be gone once the reply
      // was applied.
      QVERIFY(std::holds_alternative<invoice_load_state::Loading>(rig.model->loadState()));
      gate->open();
      finish(std::move(task));
      auto second = rig.makeGate();
      rig.failList(coreError("INTERNAL", std::nullopt, "disk is gone"), second);
      auto failing = rig.model->reload();
      // A reload over a listed page never shows loading.
      QVERIFY(std::holds_alternative<invoice_load_state::Loaded>(rig.model->loadState()));
      second->open();
      finish(std::move(failing));
      QCOMPARE(rig.model->loadState(), InvoiceLoadState(invoice_load_state::Failed{pimo::test::kCoreFailureText}));
      QCOMPARE(rig.invoiceIDs(), QStringList{"a"});
      // Still true because cursor "c1" survived the failed reload, so paging can go on from the
      // list that is shown.
      QVERIFY(rig.model->hasMoreInvoices());
      QCOMPARE(rig.model->issuerOptions().size(), std::size_t(1));
    }
  }

  // Every changed text restarts the 250 ms wait. The manual clock lets the test stand 1 ms before
  // the deadline and then exactly on it.
  Q_SLOT void searchReloadsOnce250msAfterTheLastWrite() {
    {
      InvoiceRig rig;
      rig.reply("invoices.list", listPage({}));
      const char* typed[] = {"a", "ac", "acm", "acme", "  acme\n"};
      for (const char* text : typed) {
        rig.model->setSearchText(QString::fromUtf8(text));
        // Five writes 100 ms apart: by the end of the loop 500 ms have passed since the first but
        // only 100 ms since the last. A wait counted from the first write would already have sent
        // a request.
        rig.clock.advance(100ms);
        drainEvents();
      }
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      // 100 + 149 = 249 ms since the last write, one short of the wait; the next 1 ms completes
      // it.
      rig.clock.advance(149ms);
      drainEvents();
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      rig.clock.advance(1ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
      QCOMPARE(rig.params("invoices.list", 0)["query"], json("acme"));
      // The same text again schedules nothing.
      rig.model->setSearchText(QStringLiteral("  acme\n"));
      rig.clock.advance(1000ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
    }
    {
      // While an import runs, typing reloads nothing.
      InvoiceRig rig;
      // The import flag holds back the reload but not the text, which is stored and can be read
      // back below.
      rig.model->storeIsImporting(true);
      rig.model->setSearchText(QStringLiteral("acme"));
      rig.clock.advance(1000ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      QCOMPARE(rig.model->searchText(), QStringLiteral("acme"));
    }
    {
      // Resetting with a text: one reload at once, another 250 ms later.
      InvoiceRig rig;
      rig.model->storeSearchText(QStringLiteral("acme"));
      // The reset clears the text, and that write starts the search wait just as typing does.
      // Hence the second request at 250 ms, on top of the one the reset itself makes.
      finish(rig.model->resetFilters());
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
      rig.clock.advance(250ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(2));
      QVERIFY(!rig.model->hasActiveFilters());
    }
  }

  // Follows one list through three pages. The first page fixes the filters that later pages
  // repeat; later pages may only add rows and move the cursor.
  Q_SLOT void furtherPagesAppendNewIdsAndEndOnARepeatedCursor() {
    InvoiceRig rig;
    rig.reply("invoices.list", listPage({"a", "b"}, "c1", {{"totals", {{"totalCount", 5}, {"originalReadyCount", 0},
                                                                        {"needsReviewCount", 0},
                                                                        {"amountMissingCount", 0},
                                                                        {"amounts", json::array()}}}}));
    finish(rig.model->reload());
    // A filter changed since: the further page repeats the first page's.
    rig.model->storeNeedsReviewOnly(true);
    int told = 0;
    connect(rig.model.get(), &InvoiceModel::invoicesChanged, [&] { ++told; });
    // Ids already loaded are dropped, a repeat inside the reply is kept.
    rig.reply("invoices.list", listPage({"b", "c", "c"}, "c2"));
    // "b" is dropped because it was listed before the reply came. Both "c" rows stay, since the
    // reply is checked against the earlier list and not against itself.
    finish(rig.model->loadMoreInvoices());
    QCOMPARE(rig.invoiceIDs(), (QStringList{"a", "b", "c", "c"}));
    // Request 1 must equal request 0 but for the cursor and the facets. "needsReviewOnly"
    // therefore stays false although the model now holds true; mixing filters would append rows
    // from a different result.
    json further = rig.params("invoices.list", 0);
    further["cursor"] = "c1";
    further["includeFacets"] = false;
    QCOMPARE(rig.params("invoices.list", 1), further);
    QCOMPARE(told, 1);
    // Nothing new still tells; a cursor equal to the one sent ends paging.
    rig.reply("invoices.list", listPage({"a"}, "c2"));
    // This request sends "c2" and gets "c2" back. Were the cursor kept, the same page would be
    // asked for again without end, so the model clears it.
    finish(rig.model->loadMoreInvoices());
    QCOMPARE(told, 2);
    QCOMPARE(rig.invoiceIDs().size(), qsizetype(4));
    QVERIFY(!rig.model->hasMoreInvoices());
    QCOMPARE(rig.model->nextPageCursor(), std::optional<std::string>());
    QCOMPARE(*rig.model->sharedVisibleInvoices(), *rig.model->sharedInvoices());
    // Further pages leave the totals alone.
    QCOMPARE(rig.model->libraryTotals()->totalCount, std::int64_t(5));
    // With no cursor there is nothing to ask.
    finish(rig.model->loadMoreInvoices());
    // One first page and two further ones; the last call sent nothing.
    QCOMPARE(rig.count("invoices.list"), std::size_t(3));
  }

  Q_SLOT void furtherPagesDropOnlyIdsOfTheListShownAndLeaveAHeldListAlone() {
    InvoiceRig rig;
    rig.reply("invoices.list", listPage({"a"}, "c1"));
    finish(rig.model->reload());
    // A new first page forgets the ids of the list it replaces.
    rig.reply("invoices.list", listPage({"b"}, "c1"));
    finish(rig.model->reload());
    // Keeps hold of the list value across the append, as a reader of the model might. The append
    // must produce a new list rather than grow this one.
    const SharedValue<InvoiceSummaryList> held = rig.model->sharedInvoices();
    rig.reply("invoices.list", listPage({"a", "b"}, "c2"));
    // "a" belonged to the replaced list and is therefore new here, while "b" is listed and
    // dropped: the result is b, a. Ids remembered across reloads would lose "a".
    finish(rig.model->loadMoreInvoices());
    QCOMPARE(rig.invoiceIDs(), (QStringList{"b", "a"}));
    // The list read before the append is still the one page.
    QCOMPARE(held->size(), std::size_t(1));
    QCOMPARE(held->front().invoiceId, std::string("b"));
    // The visible list and the full list must still be one shared value after an append, not two
    // equal copies.
    QVERIFY(rig.model->sharedVisibleInvoices().sharesWith(rig.model->sharedInvoices()));
  }

  Q_SLOT void furtherPageFailuresAndStaleRepliesChangeNoList() {
    {
      // A failure: the notice, the same cursor, and select-all selects nothing.
      InvoiceRig rig;
      rig.reply("invoices.list", listPage({"a"}, "c1"));
      finish(rig.model->reload());
      // A selection made beforehand shows that the failed select-all leaves it as it was.
      finish(rig.model->setSelectedInvoiceIDs({"a"}));
      rig.failList(coreError("REMOTE", "INVOICE_RATE_LIMITED"));
      // Select-all first loads the remaining pages. When one fails it must stop, because selecting
      // the rows loaded so far would pass for the whole list.
      finish(rig.model->selectAllInvoices());
      QCOMPARE(rig.model->statusMessage(),
               std::optional<QString>("The invoice provider is busy. Pimo will automatically retry later."));
      // The cursor is kept so that the same page can be asked for again.
      QCOMPARE(rig.model->nextPageCursor(), std::optional<std::string>("c1"));
      QVERIFY(!rig.model->isLoadingMore());
      QCOMPARE(rig.model->selectedInvoiceIDs(), QSet<QString>{"a"});
    }
    {
      // A further page that arrives after a reload started is dropped.
      InvoiceRig rig;
      rig.reply("invoices.list", listPage({"a"}, "c1"));
      finish(rig.model->reload());
      auto gate = rig.makeGate();
      rig.reply("invoices.list", listPage({"stale"}, "c9"), gate);
      auto more = rig.model->loadMoreInvoices();
      QVERIFY(rig.model->isLoadingMore());
      // The further page must have left before "fresh" is queued and the reload starts, so that
      // the gated "stale" reply goes to it and not to the reload.
      QVERIFY(rig.sentCount("invoices.list", 2));
      rig.reply("invoices.list", listPage({"fresh"}));
      finish(rig.model->reload());
      gate->open();
      finish(std::move(more));
      QCOMPARE(rig.invoiceIDs(), QStringList{"fresh"});
      QVERIFY(!rig.model->isLoadingMore());
      // "fresh" came without a cursor. The dropped page's "c9" must not be taken over, or the next
      // page would continue the wrong list.
      QVERIFY(!rig.model->hasMoreInvoices());
    }
    {
      // Select all pages to the end, then selects every visible invoice.
      InvoiceRig rig;
      rig.reply("invoices.list", listPage({"a"}, "c1"));
      finish(rig.model->reload());
      rig.reply("invoices.list", listPage({"b"}, "c2"));
      // A page without a cursor ends the paging loop of select-all.
      rig.reply("invoices.list", listPage({"c"}));
      finish(rig.model->selectAllInvoices());
      QCOMPARE(rig.model->selectedInvoiceIDs(), (QSet<QString>{"a", "b", "c"}));
      QCOMPARE(rig.model->selectedVisibleInvoices().size(), std::size_t(3));
    }
  }

  // The selected ids are always a subset of the visible list, whichever way they are written and
  // whenever the list is replaced.
  Q_SLOT void selectionStaysWithinTheVisibleInvoices() {
    InvoiceRig rig;
    rig.reply("invoices.list", listPage({"a", "b", "c"}));
    finish(rig.model->reload());
    finish(rig.model->toggleInvoiceSelection("b"));
    finish(rig.model->toggleInvoiceSelection("zzz"));  // not listed: never added
    QCOMPARE(rig.model->selectedInvoiceIDs(), QSet<QString>{"b"});
    finish(rig.model->setSelectedInvoiceIDs({"a", "c", "gone"}));
    QCOMPARE(rig.model->selectedInvoiceIDs(), (QSet<QString>{"a", "c"}));
    QCOMPARE(rig.model->selectedVisibleInvoices()[0].invoiceId, std::string("a"));
    // Another list in another order: the selection is read in its order.
    rig.reply("invoices.list", listPage({"c", "x", "a"}));
    // The ids stay selected across a reload that still lists them, and "x" is not selected merely
    // by being new. The set is unordered, so the order c, a read below can only come from the
    // list.
    finish(rig.model->reload());
    QCOMPARE(rig.model->selectedInvoiceIDs(), (QSet<QString>{"a", "c"}));
    const InvoiceSummaryList reordered = rig.model->selectedVisibleInvoices();
    QCOMPARE(reordered.size(), std::size_t(2));
    QCOMPARE(reordered[0].invoiceId, std::string("c"));
    QCOMPARE(reordered[1].invoiceId, std::string("a"));
    finish(rig.model->toggleInvoiceSelection("a"));
    QCOMPARE(rig.model->selectedInvoiceIDs(), QSet<QString>{"c"});
    // A first page without c narrows the selection, and always tells.
    rig.model->storeSelectedInvoiceID(QStringLiteral("a"));
    int told = 0;
    connect(rig.model.get(), &InvoiceModel::selectedInvoiceIDsChanged, [&] { ++told; });
    rig.reply("invoices.list", listPage({"a", "b"}));
    finish(rig.model->reload());
    QVERIFY(rig.model->selectedInvoiceIDs().isEmpty());
    QCOMPARE(told, 1);
    rig.reply("invoices.list", listPage({"a", "b"}));
    // The set is empty before and after this reload, yet the signal comes again; a listener must
    // not take it as proof of a change.
    finish(rig.model->reload());
    QCOMPARE(told, 2);
  }

  Q_SLOT void countsPreferTheCoreTotalsAndCountLocallyWithout() {
    // Local figures for these rows: three carry 0x02 or 0x20 ("both" counts once, and 0x08 does
    // not count), and two are created with the final true. Rows with 0x20 stay out of the sums, so
    // CNY is 1000 + 500 = 1500 without the 700, and USD is 250 without the 900.
    json rows = json::array({summary("plain", 0, 1000, "CNY", true), summary("review", 0x02, 500, "CNY"),
                             summary("missing", 0x20, 700, "CNY", true), summary("both", 0x22, 900, "USD"),
                             summary("usd", 0x08, 250, "USD")});
    {
      InvoiceRig rig;
      rig.reply("invoices.list", {{"invoices", rows}});
      finish(rig.model->reload());
      QCOMPARE(rig.model->needsReviewCount(), std::int64_t(3));
      QCOMPARE(rig.model->readyOriginalCount(), std::int64_t(2));
      QCOMPARE(rig.model->currencyTotals(), (InvoiceCurrencyTotals{{"CNY", 1500}, {"USD", 250}}));
    }
    {
      InvoiceRig rig;
      // The same rows with totals that differ from each local figure (7 against 3, 40 against 2,
      // 123456 against 1500), so a count taken from the loaded rows cannot pass for the core's.
      rig.reply("invoices.list",
                {{"invoices", rows},
                 {"totals",
                  {{"totalCount", 900},
                   {"originalReadyCount", 40},
                   {"needsReviewCount", 7},
                   {"amountMissingCount", 1},
                   {"amounts", {{{"currency", "CNY"}, {"amountTotalMinor", 123456}}}}}}});
      finish(rig.model->reload());
      QCOMPARE(rig.model->needsReviewCount(), std::int64_t(7));
      QCOMPARE(rig.model->readyOriginalCount(), std::int64_t(40));
      QCOMPARE(rig.model->currencyTotals(), (InvoiceCurrencyTotals{{"CNY", 123456}}));
    }
  }

  Q_SLOT void filterOperationsReloadOnlyOnAChange() {
    {
      // More than 100 parties: the notice, no request; exactly 100 reload.
      InvoiceRig rig;
      QSet<QString> keys;
      for (int i = 0; i < 101; ++i) keys.insert(QStringLiteral("k%1").arg(i));
      // The set is refused as a whole: it is neither stored nor cut down to 100 keys.
      finish(rig.model->setPartyFilter(keys, InvoicePartyRole::issuer));
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("Select up to 100 parties."));
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      QVERIFY(rig.model->selectedIssuerKeys().isEmpty());
      keys.remove(QStringLiteral("k0"));
      finish(rig.model->setPartyFilter(keys, InvoicePartyRole::buyer));
      QCOMPARE(rig.params("invoices.list", 0)["buyerKeys"].size(), std::size_t(100));
      QVERIFY(rig.model->selectedIssuerKeys().isEmpty());
    }
    {
      // An account implies mail; the same account again does nothing; any
      // source clears the account.
      InvoiceRig rig;
      finish(rig.model->setSourceFilter(InvoiceSourceFilter::manual));
      // Request 0 carried the manual source and this is request 1. The source has to move to mail
      // along with the account, or the two filters would contradict each other.
      finish(rig.model->setAccountFilter(QStringLiteral("acc-1")));
      QCOMPARE(rig.model->selectedSource(), InvoiceSourceFilter(InvoiceSourceFilter::mail));
      QCOMPARE(rig.params("invoices.list", 1)["sourceKind"], json("mail"));
      finish(rig.model->setAccountFilter(QStringLiteral("acc-1")));
      QCOMPARE(rig.count("invoices.list"), std::size_t(2));
      // The source is already mail, yet this is a change because it drops the account; comparing
      // the source alone would skip the reload.
      finish(rig.model->setSourceFilter(InvoiceSourceFilter::mail));
      QCOMPARE(rig.model->selectedAccountID(), std::optional<QString>());
      QCOMPARE(rig.count("invoices.list"), std::size_t(3));
      QVERIFY(!rig.params("invoices.list", 2).contains("accountId"));
      // Both values are already in force, so the count stays at 3.
      finish(rig.model->setOriginalFilter(InvoiceOriginalFilter::all));
      finish(rig.model->setNeedsReviewOnly(false));
      QCOMPARE(rig.count("invoices.list"), std::size_t(3));
    }
    {
      // The period: the same one again does nothing; a custom range widens
      // to whole days and survives another period; custom without a range is
      // today.
      InvoiceRig rig;
      finish(rig.model->setDateFilter(InvoiceDateFilter::currentMonth));
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      // The ends are given in reverse: 5 May 18:20, then 3 May 09:10. The model has to order them
      // as well as widen them, giving 3 May 00:00 to 5 May 23:59:59.999.
      const InvoiceDateRange typed{msAt("2025-05-05T18:20:00+08:00"), msAt("2025-05-03T09:10:00+08:00")};
      const InvoiceDateRange days{msAt("2025-05-03T00:00:00.000+08:00"), msAt("2025-05-05T23:59:59.999+08:00")};
      finish(rig.model->setDateFilter(InvoiceDateFilter::custom, typed));
      QCOMPARE(rig.model->customDateRange(), std::optional<InvoiceDateRange>(days));
      QCOMPARE(rig.params("invoices.list", 0)["issuedAfterMs"], json(days.lowerMs));
      QCOMPARE(rig.params("invoices.list", 0)["issuedBeforeMs"], json(days.upperMs));
      // The typed range differs from the stored one until it is ordered and widened, so the
      // comparison has to come after that step to find nothing changed.
      finish(rig.model->setDateFilter(InvoiceDateFilter::custom, typed));
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
      finish(rig.model->setDateFilter(InvoiceDateFilter::lastMonth, typed));
      QCOMPARE(rig.model->customDateRange(), std::optional<InvoiceDateRange>(days));
      // Asking for custom without a range discards the remembered one. The request, the third
      // after custom and last month, starts on 15 April, the day of this rig.
      finish(rig.model->setDateFilter(InvoiceDateFilter::custom));
      QCOMPARE(rig.model->customDateRange(), std::optional<InvoiceDateRange>());
      QCOMPARE(rig.params("invoices.list", 2)["issuedAfterMs"], json(msAt("2025-04-15T00:00:00+08:00")));
      QCOMPARE(rig.count("invoices.list"), std::size_t(3));
    }
    {
      // Active filters: a new model has "This Month"; reset clears them; a
      // text of spaces counts; the library hidden by filters.
      InvoiceRig rig;
      QVERIFY(rig.model->hasActiveFilters());
      // An empty page whose facet still counts three invoices: the library has content even though
      // the list shows none.
      rig.reply("invoices.list", listPage({}, std::nullopt, {{"issuers", {{{"key", "k"}, {"count", 3}}}}}));
      finish(rig.model->resetFilters());
      QVERIFY(!rig.model->hasActiveFilters());
      QVERIFY(!rig.model->filtersHideAllInvoices());
      QVERIFY(!rig.params("invoices.list", 0).contains("issuedAfterMs"));
      // Spaces are trimmed out of the query that is sent, but the filter test looks at the raw
      // text. With the list still empty, that is enough to report the invoices as hidden by
      // filters.
      rig.model->storeSearchText(QStringLiteral("   "));
      QVERIFY(rig.model->hasActiveFilters());
      QVERIFY(rig.model->filtersHideAllInvoices());
    }
  }

  // Import results and progress signal on every write, even an equal one, so a listener sees each
  // step of an import. The status message stands for the usual rule, where an equal write is
  // silent.
  Q_SLOT void importWritesAlwaysTell() {
    InvoiceRig rig;
    int results = 0, progress = 0;
    connect(rig.model.get(), &InvoiceModel::importResultsChanged, [&] { ++results; });
    connect(rig.model.get(), &InvoiceModel::importProgressChanged, [&] { ++progress; });
    rig.model->assignImportResults({});
    rig.model->assignImportResults({});
    rig.model->assignImportProgress(std::pair<std::int64_t, std::int64_t>{1, 2});
    rig.model->assignImportProgress(std::pair<std::int64_t, std::int64_t>{1, 2});
    QCOMPARE(results, 2);
    QCOMPARE(progress, 2);
    // Any other equal write stays silent.
    int status = 0;
    connect(rig.model.get(), &InvoiceModel::statusMessageChanged, [&] { ++status; });
    rig.model->storeStatusMessage(QStringLiteral("x"));
    rig.model->storeStatusMessage(QStringLiteral("x"));
    QCOMPARE(status, 1);
  }
};

PIMO_APP_TEST(InvoiceModelTest)
#include "invoice_model_test.moc"
