// The invoice model against the real core, through `pimo-inspect invoices`
// on a temporary storage root whose library is seeded with sqlite3: 450
// invoices of April 2025 in UTC+8, one at the first instant of April there
// (31 March 16:00 UTC) and one a millisecond earlier, read by a computer in
// New York.
#include <QtTest/QtTest>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

#include <set>
#include <string>

#include "harness/inspector_run.h"
#include "invoices/invoice_fixtures.h"

using pimo::test::InspectorRun;
using pimo::test::runInspector;
using pimo::test::invoices::msAt;
using ojson = nlohmann::ordered_json;

namespace {

bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(30000)) return false;
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) return false;
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

const char* const kSeed = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 449)
INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, currency,
                      amount_total_minor, status, system_flags, created_at_ms, updated_at_ms)
SELECT printf('inv-%03d', i), 'personal', 'manual', 'vat_cn', 1743440400000 + i * 5000000, 'Acme ' || (i % 7),
       'CNY', 100 + i, 'inbox', CASE WHEN i % 10 = 0 THEN 2 ELSE 0 END, 1, 1 FROM n;
INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, currency, amount_total_minor,
                      status, system_flags, created_at_ms, updated_at_ms)
VALUES ('first-of-april', 'personal', 'manual', 'vat_cn', 1743436800000, 'CNY', 1, 'inbox', 0, 1, 1),
       ('end-of-march', 'personal', 'manual', 'vat_cn', 1743436799999, 'CNY', 1, 'inbox', 0, 1, 1);
)";

// A storage root the core made and migrated, then seeded.
bool seedLibrary(const QString& dataHome) {
  const QString root = dataHome + "/io.tesmor.pimo";
  if (!QDir().mkpath(root)) return false;
  if (::chmod(QFile::encodeName(dataHome).constData(), 0700) != 0 ||
      ::chmod(QFile::encodeName(root).constData(), 0700) != 0)
    return false;
  const QString cli = qEnvironmentVariable("PIMO_CORE_CLI");
  if (cli.isEmpty() || !run(cli, {root, QStringLiteral("health")})) return false;
  return run(QStringLiteral("sqlite3"), {root + "/mail_cache.db"}, QByteArray(kSeed));
}

std::set<std::string> idSet(const ojson& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) out.insert(id.get<std::string>());
  return out;
}

}  // namespace

class InvoiceCoreTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  QString reference_ = QString::number(msAt("2025-04-15T12:00:00+08:00"));

  InspectorRun inspect(const QStringList& ops) {
    return runInspector("invoices", QStringList{"--trace", "--reference-date", reference_} + ops);
  }

  Q_SLOT void initTestCase() {
    QVERIFY(home_.isValid());
    QVERIFY(seedLibrary(home_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
    qputenv("TZ", "America/New_York");
  }

  Q_SLOT void aSeededLibraryIsPagedToItsEnd() {
    const InspectorRun r = inspect({"reload", "--", "dump", "loadState", "invoices", "hasMoreInvoices",
                                    "libraryTotals", "needsReviewCount", "--", "load-more", "--", "load-more",
                                    "--", "dump", "invoices", "hasMoreInvoices", "--", "select-all", "--", "dump",
                                    "selectedInvoiceIDs"});
    QVERIFY2(r.status == 0, r.ending().c_str());
    const auto lists = r.sent("invoices.list");
    QCOMPARE(lists.size(), std::size_t(3));
    JSON_EQ(lists[0]["params"], ojson::parse(R"({"pageSize":200,"issuedAfterMs":1743436800000,
      "issuedBeforeMs":1746028799999,"originalState":"all","query":"","sourceKind":"all","issuerKeys":[],
      "buyerKeys":[],"needsReviewOnly":false,"includeFacets":true})"));
    const ojson first = r.dump(0);
    JSON_EQ(first["loadState"], "loaded");
    QCOMPARE(first["invoices"].size(), std::size_t(200));
    JSON_EQ(first["hasMoreInvoices"], true);
    JSON_EQ(first["libraryTotals"]["totalCount"], 451);
    JSON_EQ(first["needsReviewCount"], 45);
    for (std::size_t page = 1; page < 3; ++page) {
      ojson params = lists[page]["params"];
      QVERIFY2(params.contains("cursor") && params["cursor"].is_string(), params.dump().c_str());
      JSON_EQ(params["includeFacets"], false);
      params.erase("cursor");
      params["includeFacets"] = true;
      JSON_EQ(params, lists[0]["params"]);
    }
    const ojson all = r.dump(1);
    QCOMPARE(all["invoices"].size(), std::size_t(451));
    const auto ids = idSet(all["invoices"]);
    QCOMPARE(ids.size(), std::size_t(451));
    QVERIFY(ids.contains("first-of-april"));
    QVERIFY(!ids.contains("end-of-march"));
    JSON_EQ(all["hasMoreInvoices"], false);
    QCOMPARE(r.dump(2)["selectedInvoiceIDs"].size(), std::size_t(451));
    // The library is whole: select-all had nothing more to ask.
    QCOMPARE(r.sent("invoices.list").size(), std::size_t(3));
  }

  Q_SLOT void typingSearchesOnceAndFiltersReachTheCore() {
    QStringList ops;
    for (const char* text : {"a", "ac", "acm", "acme", "  acme\n"}) ops << "search" << text << "--" << "wait" << "100" << "--";
    ops << "wait" << "500" << "--" << "dump" << "hasActiveFilters";
    QStringList parties{"set-parties", "issuer"};
    for (int i = 0; i < 101; ++i) parties << QStringLiteral("key-%1").arg(i);
    ops << "--" << parties << "--" << "dump" << "statusMessage" << "--" << "set-date" << "allTime" << "--"
        << "set-source" << "manual" << "--" << "set-account" << "acc-1" << "--" << "dump" << "selectedSource"
        << "--" << "reset-filters" << "--" << "wait" << "600" << "--" << "dump" << "hasActiveFilters";
    const InspectorRun r = inspect(ops);
    QVERIFY2(r.status == 0, r.ending().c_str());
    const auto lists = r.sent("invoices.list");
    // The search, all time, manual, the account, the reset and the reload
    // of its cleared search text.
    QCOMPARE(lists.size(), std::size_t(6));
    JSON_EQ(lists[5]["params"]["query"], "");
    JSON_EQ(lists[0]["params"]["query"], "acme");
    const auto searches = r.ops("search");
    const std::int64_t after = lists[0]["ms"].get<std::int64_t>() - searches.back()["ms"].get<std::int64_t>();
    QVERIFY2(after >= 200 && after <= 400, std::to_string(after).c_str());
    JSON_EQ(r.dump(0)["hasActiveFilters"], true);
    JSON_EQ(r.dump(1)["statusMessage"], "Select up to 100 parties.");
    QVERIFY(!lists[1]["params"].contains("issuedAfterMs") && !lists[1]["params"].contains("issuedBeforeMs"));
    JSON_EQ(lists[1]["params"]["issuerKeys"], ojson::array());
    JSON_EQ(lists[3]["params"]["accountId"], "acc-1");
    JSON_EQ(lists[3]["params"]["sourceKind"], "mail");
    JSON_EQ(r.dump(2)["selectedSource"], "mail");
    JSON_EQ(r.dump(3)["hasActiveFilters"], false);
  }

  Q_SLOT void aWrongCommandLineEndsWith64() {
    for (const QStringList& ops : {QStringList{"frobnicate"}, QStringList{"set-date", "thisMonth"},
                                   QStringList{"set-review", "maybe"}, QStringList{"dump", "noSuchValue"}}) {
      const InspectorRun r = runInspector("invoices", ops);
      QCOMPARE(r.status, 64);
    }
  }
};

PIMO_APP_TEST(InvoiceCoreTest)
#include "invoice_core_test.moc"
