// The invoice library's list of shared pages: positions, iteration and
// equality across page boundaries and empty pages, and an append that shares
// the old pages and leaves the old list as it was.
#include <QtTest/QtTest>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "PimoMac/invoices/InvoiceSummaryList.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
namespace wire = pimo::wire;

namespace {

using Ids = std::vector<std::string>;

std::vector<wire::InvoiceSummary> rows(const Ids& ids) {
  std::vector<wire::InvoiceSummary> out;
  for (const std::string& id : ids) {
    wire::InvoiceSummary invoice;
    invoice.invoiceId = id;
    out.push_back(std::move(invoice));
  }
  return out;
}

// A list made of these pages, the first one the list is built from.
InvoiceSummaryList paged(const std::vector<Ids>& pages) {
  InvoiceSummaryList list;
  for (const Ids& page : pages) list = list.appending(rows(page));
  return list;
}

Ids forwardIds(const InvoiceSummaryList& list) {
  Ids out;
  for (const wire::InvoiceSummary& invoice : list) out.push_back(invoice.invoiceId);
  return out;
}

static_assert(std::random_access_iterator<InvoiceSummaryList::const_iterator>);

}  // namespace

class InvoiceSummaryListTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void everyReadAgreesAcrossPages() {
    struct Row {
      const char* name;
      std::vector<Ids> pages;
      Ids ids;
    };
    const std::vector<Row> table = {
        {"no page", {}, {}},
        {"an empty page", {{}}, {}},
        {"one row", {{"a"}}, {"a"}},
        {"empty pages between and around",
         {{}, {"a", "b"}, {}, {"c"}, {}, {"d", "e", "f"}, {}},
         {"a", "b", "c", "d", "e", "f"}},
        {"single rows", {{"a"}, {"b"}, {"c"}}, {"a", "b", "c"}},
    };
    for (const Row& row : table) {
      const InvoiceSummaryList list = paged(row.pages);
      const QByteArray name = row.name;
      QVERIFY2(list.size() == row.ids.size(), name);
      QVERIFY2(list.empty() == row.ids.empty(), name);
      QVERIFY2(list.begin() + static_cast<std::ptrdiff_t>(row.ids.size()) == list.end(), name);
      QVERIFY2(forwardIds(list) == row.ids, name);
      Ids backwards;
      for (auto it = list.end(); it != list.begin();) backwards.push_back((--it)->invoiceId);
      QVERIFY2(Ids(backwards.rbegin(), backwards.rend()) == row.ids, name);
      for (std::size_t i = 0; i < row.ids.size(); ++i) {
        const auto at = static_cast<std::ptrdiff_t>(i);
        QVERIFY2(list[i].invoiceId == row.ids[i], name);
        QVERIFY2(list.begin()[at].invoiceId == row.ids[i], name);
        QVERIFY2((list.end() - (static_cast<std::ptrdiff_t>(row.ids.size()) - at))->invoiceId == row.ids[i], name);
        // Stepping on from a jump crosses the later page boundaries.
        Ids rest;
        for (auto it = list.begin() + at; it != list.end(); ++it) rest.push_back(it->invoiceId);
        QVERIFY2(rest == Ids(row.ids.begin() + at, row.ids.end()), name);
      }
      if (!list.empty()) {
        QVERIFY2(list.front().invoiceId == row.ids.front(), name);
        QVERIFY2(list.back().invoiceId == row.ids.back(), name);
      }
      // The same rows in one page, or in other pages, make an equal list.
      QVERIFY2(list == InvoiceSummaryList(rows(row.ids)), name);
      QVERIFY2(list == paged({row.ids, {}}), name);
      Ids longer = row.ids;
      longer.push_back("z");
      QVERIFY2(!(list == InvoiceSummaryList(rows(longer))), name);
    }
  }

  Q_SLOT void equalityComparesEveryRow() {
    const InvoiceSummaryList list = paged({{"a", "b"}, {"c"}});
    const std::vector<wire::InvoiceSummary> abc = rows({"a", "b", "c"});
    QVERIFY(list == (InvoiceSummaryList{abc[0], abc[1], abc[2]}));
    QVERIFY(!(list == paged({{"a"}, {"b", "x"}})));
    QVERIFY(!(list == paged({{"a", "b"}})));
    // A field other than the id counts too.
    std::vector<wire::InvoiceSummary> changed = abc;
    changed[2].amountTotalMinor = 1;
    QVERIFY(!(list == InvoiceSummaryList(changed)));
  }

  Q_SLOT void anAppendSharesThePagesAndLeavesTheOldList() {
    const InvoiceSummaryList first = paged({{"a", "b"}});
    const InvoiceSummaryList second = first.appending(rows({"c"}));
    QCOMPARE(forwardIds(first), (Ids{"a", "b"}));
    QCOMPARE(forwardIds(second), (Ids{"a", "b", "c"}));
    // The rows are the old list's, not copies.
    QCOMPARE(&second[1], &first[1]);
    // No rows: an equal list on the same pages.
    const InvoiceSummaryList same = second.appending({});
    QVERIFY(same == second);
    QCOMPARE(&same[2], &second[2]);
  }
};

PIMO_APP_TEST(InvoiceSummaryListTest)
#include "invoice_summary_list_test.moc"
