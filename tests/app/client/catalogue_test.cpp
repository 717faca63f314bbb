// The command table: its methods, record pairs and paths.
#include <QtTest/QTest>

#include <set>
#include <string>
#include <utility>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"

using namespace pimo;
using namespace pimo::client;

// Holds the command table to fixed counts and to the rules between its rows. One test walks all
// rows, collecting methods and record pairs into sets so that duplicates collapse and the set
// sizes can be compared with the constants at the end. The other looks at rows that share a
// request record or a method.
class CatalogueTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void theTableHoldsEveryCommandOnce() {
    const auto rows = commandCatalogue();
    std::set<std::string_view> methods;
    std::set<std::pair<std::string_view, std::string_view>> pairs;
    std::set<std::pair<std::string_view, std::string_view>> methodRequests;
    std::set<std::string_view> registered;
    for (const auto& row : rows) {
      methods.insert(row.method);
      pairs.insert({row.request, row.response});
      // Method and request together identify a row. The method alone would not do, since
      // invoices.update appears with two requests.
      QVERIFY2(methodRequests.insert({row.method, row.request}).second, row.method.data());
      if (row.path == CommandPath::registered) registered.insert(row.method);
      QVERIFY2(wire::recordByName(row.request) != nullptr, row.request.data());
      QVERIFY2(wire::recordByName(row.response) != nullptr, row.response.data());
      // Requires text on both sides of the first dot: for "mail.trash" the dot is at 4 of 10
      // characters, so 4 > 0 and 5 < 10 hold.
      const auto dot = row.method.find('.');
      QVERIFY2(dot != std::string_view::npos && dot > 0 && dot + 1 < row.method.size(), row.method.data());
    }
    QCOMPARE(rows.size(), std::size_t(kRows));
    QCOMPARE(methods.size(), std::size_t(kMethods));
    QCOMPARE(pairs.size(), std::size_t(kPairs));
    QCOMPARE(registered, (std::set<std::string_view>{"mail.getThread", "search.query", "search.indexBodyRange"}));
  }

  Q_SLOT void theSharedPairs() {
    std::set<std::string_view> mutations;
    for (const auto& row : commandCatalogue())
      if (row.request == "MailThreadMutationRequest") mutations.insert(row.method);
    std::set<std::string_view> actions;
    for (auto action : {commands::ThreadAction::markRead, commands::ThreadAction::markUnread,
                        commands::ThreadAction::toggleStar, commands::ThreadAction::moveToInbox,
                        commands::ThreadAction::archive, commands::ThreadAction::trash, commands::ThreadAction::spam})
      actions.insert(commands::threadActionMethod(action));
    // Seven distinct names first, so that two actions mapped to one method cannot hide in the set
    // comparison below.
    QCOMPARE(actions.size(), std::size_t(7));
    QCOMPARE(mutations, actions);
    QCOMPARE(commands::mailGetInlineImage.method, std::string_view("mail.getInlineImage"));
    // One method, two request records, one response.
    std::set<std::string_view> updates;
    for (const auto& row : commandCatalogue())
      if (row.method == "invoices.update") {
        updates.insert(row.request);
        QCOMPARE(row.response, std::string_view("InvoicesGetResponse"));
      }
    QCOMPARE(updates, (std::set<std::string_view>{"InvoiceUpdateRequest", "InvoiceFieldsUpdateRequest"}));
  }

 private:
  // One more row than methods, because of the two invoices.update rows. A new command means
  // changing these counts by hand.
  static constexpr int kRows = 71;
  static constexpr int kMethods = 70;
  static constexpr int kPairs = 63;
};

PIMO_APP_TEST(CatalogueTest)
#include "catalogue_test.moc"
