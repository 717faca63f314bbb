// The invoice model against the real core, through `pimo-inspect invoices`
// on a temporary storage root whose library is seeded with sqlite3: 450
// invoices of April 2025 in UTC+8, one at the first instant of April there
// (31 March 16:00 UTC) and one a millisecond earlier, read by a computer in
// New York; and two of early March, outside the April view, that are opened
// by id: one whose amount was not recognised (flag 0x20) and one to confirm
// and correct. The program's defaults live under the temporary root too. The
// import and originals cases come last: they add invoices of their own to
// that library.
#include <QtTest/QtTest>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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
       ('end-of-march', 'personal', 'manual', 'vat_cn', 1743436799999, 'CNY', 1, 'inbox', 0, 1, 1),
       ('amount-missing', 'personal', 'manual', 'vat_cn', 1741000000000, 'CNY', 0, 'inbox', 32, 1, 1),
       ('to-confirm', 'personal', 'manual', 'vat_cn', 1741000000000, 'CNY', 500, 'inbox', 2, 1, 1);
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

// What sqlite3 prints for one query of the library (a single value here).
QString libraryValue(const QString& dataHome, const QString& sql) {
  QProcess process;
  process.start(QStringLiteral("sqlite3"), {dataHome + "/io.tesmor.pimo/mail_cache.db", sql});
  if (!process.waitForFinished(60000)) return QStringLiteral("(sqlite3 did not finish)");
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The methods of the "sent" lines among lines [from, to) of a run.
ojson sentMethods(const InspectorRun& r, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  ojson methods = ojson::array();
  for (std::size_t i = from; i < std::min(to, r.lines.size()); ++i)
    if (r.lines[i].contains("sent")) methods.push_back(r.lines[i]["sent"]);
  return methods;
}

// Where the lines of the ops of this name stand.
std::vector<std::size_t> opLines(const InspectorRun& r, const std::string& name) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < r.lines.size(); ++i)
    if (r.lines[i].contains("op") && r.lines[i]["op"] == name) out.push_back(i);
  return out;
}

// A VAT e-invoice the core recognises, with its own number.
QByteArray vatXml(int number) {
  return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>2444%1</InvoiceNumber></Header>
  <IssueTime>2025-04-03T10:20:30</IssueTime>
  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <TotalTax-includedAmount>%2.00</TotalTax-includedAmount>
</EInvoice>)")
      .arg(number, 16, 10, QLatin1Char('0'))
      .arg(100 + number)
      .toUtf8();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A ZIP at `zip` of the files of `folder` named `names`, stored by those names.
bool writeZip(const QString& zip, const QString& folder, const QStringList& names) {
  const QString script = QStringLiteral(
      "import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name in sys.argv[3:]: z.write(os.path.join(sys.argv[2], name), name)\n");
  return run(QStringLiteral("python3"), QStringList{"-c", script, zip, folder} + names);
}

// The import rows as the inspector prints them, without the file's folder.
ojson row(const std::string& filePath, const std::string& filename, const ojson& invoiceId, const std::string& outcome,
          bool needsReview, const ojson& errorMessage, bool member) {
  return {{"filePath", filePath}, {"filename", filename}, {"invoiceId", invoiceId}, {"outcome", outcome},
          {"needsReview", needsReview}, {"errorMessage", errorMessage}, {"isArchiveMember", member}};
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

  QString configHome() const { return home_.path() + "/config"; }
  // The program's user defaults, as QSettings keeps them.
  QVariant storedDefault(const QString& key) const {
    return QSettings(configHome() + "/io.tesmor.pimo.conf", QSettings::IniFormat).value(key);
  }

  InspectorRun inspect(const QStringList& ops) {
    return runInspector("invoices", QStringList{"--trace", "--reference-date", reference_} + ops);
  }

  Q_SLOT void initTestCase() {
    QVERIFY(home_.isValid());
    QVERIFY(seedLibrary(home_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
    QVERIFY(QDir().mkpath(configHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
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

  // The workspace's first load: the archive settings, the first page with
  // its settings and the detail of the first visible invoice, then the last
  // scan run. Once the library has loaded, a second first load asks nothing.
  Q_SLOT void theFirstLoadRunsOnce() {
    const InspectorRun r = inspect({"first-load", "--", "dump", "loadState", "selectedInvoiceID", "--", "first-load"});
    QVERIFY2(r.status == 0, r.ending().c_str());
    const ojson loaded = r.dump(0);
    JSON_EQ(loaded["loadState"], "loaded");
    QVERIFY2(loaded["selectedInvoiceID"].is_string(), loaded.dump().c_str());
    const std::size_t firstEnd = r.indexOfOp("first-load");
    JSON_EQ(sentMethods(r, 0, firstEnd), ojson::array({"invoices.settings.get", "invoices.list",
                                                       "invoices.settings.get", "invoices.get",
                                                       "invoices.scanStatus"}));
    JSON_EQ(r.sent("invoices.get")[0]["params"]["invoiceId"], loaded["selectedInvoiceID"]);
    JSON_EQ(sentMethods(r, firstEnd), ojson::array());
    QCOMPARE(r.ops("first-load").size(), std::size_t(2));
  }

  // Confirming sends nothing for an invoice whose amount was not recognised
  // and marks another one reviewed in the library.
  Q_SLOT void confirmingMarksAnInvoiceReviewed() {
    struct Case {
      const char* id;
      std::int64_t flags;
      bool sent;
      ojson statusMessage;
      const char* storedStatus;
    };
    const Case cases[] = {
        {"amount-missing", 0x20, false, nullptr, "inbox"},
        {"to-confirm", 0x02, true, "Invoice information confirmed.", "reviewed"},
    };
    for (const Case& c : cases) {
      const InspectorRun r = inspect({"detail", c.id, "--", "dump", "detail", "--", "confirm"});
      QVERIFY2(r.status == 0, r.ending().c_str());
      // The detail it confirms (or not) is loaded.
      JSON_EQ(r.dump(0)["detail"]["invoiceId"], c.id);
      JSON_EQ(r.dump(0)["detail"]["systemFlags"], c.flags);
      const auto updates = r.sent("invoices.update");
      if (c.sent) {
        QCOMPARE(updates.size(), std::size_t(1));
        JSON_EQ(updates[0]["params"], (ojson{{"invoiceId", c.id}, {"patch", {{"status", "reviewed"}}}}));
      } else {
        JSON_EQ(sentMethods(r), ojson::array({"invoices.get"}));
      }
      JSON_EQ(r.result("confirm")["statusMessage"], c.statusMessage);
      const QString status = QStringLiteral("SELECT status FROM invoices WHERE invoice_id = '%1'").arg(c.id);
      QCOMPARE(libraryValue(home_.path(), status), QString(c.storedStatus));
    }
  }

  // A correction sends every editable field, the ones not given as null,
  // and no status; the library keeps the new amount.
  Q_SLOT void aCorrectionSendsTheWholePatch() {
    const InspectorRun r =
        inspect({"detail", "to-confirm", "--", "save-fields", R"({"currency":"CNY","amountTotalMinor":12345})"});
    QVERIFY2(r.status == 0, r.ending().c_str());
    const auto updates = r.sent("invoices.update");
    QCOMPARE(updates.size(), std::size_t(1));
    JSON_EQ(updates[0]["params"]["invoiceId"], "to-confirm");
    const ojson patch = updates[0]["params"]["patch"];
    QCOMPARE(patch.size(), std::size_t(13));
    QCOMPARE(std::count_if(patch.begin(), patch.end(), [](const ojson& value) { return value.is_null(); }),
             std::ptrdiff_t(11));
    QVERIFY(!patch.contains("status"));
    JSON_EQ(patch["currency"], "CNY");
    JSON_EQ(patch["amountTotalMinor"], 12345);
    const ojson saved = r.result("save-fields");
    JSON_EQ(saved["saved"], true);
    JSON_EQ(saved["statusMessage"], "Invoice information saved.");
    QCOMPARE(libraryValue(home_.path(), "SELECT amount_total_minor FROM invoices WHERE invoice_id = 'to-confirm'"),
             QStringLiteral("12345"));
  }

  // A chosen folder reaches the core and the program's defaults; one the
  // core refuses (a relative path) leaves the first in place; the next start
  // restores it at the first load, and stopping sends null and forgets it.
  Q_SLOT void theArchiveFolderIsKeptInTheDefaults() {
    QTemporaryDir archive;
    QVERIFY(archive.isValid());
    const QString folder = archive.path(), key = QStringLiteral("invoice.archiveBookmark");
    const InspectorRun chosen = inspect({"set-archive", folder, "--", "set-archive", "relative/archive", "--", "dump",
                                         "statusMessage", "archiveSettings", "archiveFolderURL"});
    QVERIFY2(chosen.status == 0, chosen.ending().c_str());
    const auto updates = chosen.sent("invoices.settings.update");
    QCOMPARE(updates.size(), std::size_t(2));
    JSON_EQ(updates[0]["params"], (ojson{{"patch", {{"archiveFolder", folder.toStdString()}}}}));
    JSON_EQ(updates[1]["params"], (ojson{{"patch", {{"archiveFolder", "relative/archive"}}}}));
    const ojson kept = chosen.dump(0);
    JSON_EQ(kept["statusMessage"],
            "The archive folder could not be used. Choose an available folder with write permission.");
    JSON_EQ(kept["archiveSettings"]["archiveFolder"], folder.toStdString());
    JSON_EQ(kept["archiveFolderURL"], folder.toStdString());
    QCOMPARE(storedDefault(key), QVariant(folder));

    const InspectorRun stopped = inspect({"first-load", "--", "dump", "archiveFolderURL", "--", "set-archive", "-",
                                          "--", "dump", "archiveFolderURL", "archiveSettings"});
    QVERIFY2(stopped.status == 0, stopped.ending().c_str());
    JSON_EQ(stopped.dump(0)["archiveFolderURL"], folder.toStdString());
    const auto stops = stopped.sent("invoices.settings.update");
    QCOMPARE(stops.size(), std::size_t(1));
    JSON_EQ(stops[0]["params"], ojson::parse(R"({"patch":{"archiveFolder":null}})"));
    JSON_EQ(stopped.dump(1)["archiveFolderURL"], nullptr);
    QVERIFY2(!stopped.dump(1)["archiveSettings"].contains("archiveFolder"), stopped.dump(1).dump().c_str());
    QVERIFY(!storedDefault(key).isValid());
  }

  // A range outside one day to five years is refused before anything is
  // sent; two days go to the core as given, in the computer's time zone,
  // for every account or for one. (With no account connected the core
  // refuses the run; the request is what counts here.)
  Q_SLOT void aScanSendsItsRangeAsGiven() {
    const std::int64_t start = msAt("2025-04-01T00:00:00+08:00");
    const std::int64_t twoDays = 2 * 86'400'000;
    struct Case {
      std::int64_t endMs;
      QStringList accounts;
      bool sent;
    };
    const Case cases[] = {
        {start + 86'399'000, {}, false},
        {start - twoDays, {}, false},
        {start + twoDays, {}, true},
        {start + twoDays, {"acc-1"}, true},
    };
    QStringList ops;
    for (const Case& c : cases)
      ops << "scan" << QString::number(start) << QString::number(c.endMs) << c.accounts << "--";
    ops.removeLast();
    const InspectorRun r = inspect(ops);
    QVERIFY2(r.status == 0, r.ending().c_str());
    const std::vector<std::size_t> ends = opLines(r, "scan");
    QCOMPARE(ends.size(), std::size_t(std::size(cases)));
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const Case& c = cases[i];
      ojson sent = ojson::array();
      for (std::size_t line = i == 0 ? 0 : ends[i - 1]; line < ends[i]; ++line)
        if (r.lines[line].contains("sent")) sent.push_back(r.lines[line]);
      const ojson message = r.result("scan", i)["statusMessage"];
      if (!c.sent) {
        QVERIFY2(sent.empty(), sent.dump().c_str());
        JSON_EQ(message, "Choose a mailbox range between one day and five years.");
        continue;
      }
      QCOMPARE(sent.size(), std::size_t(1));
      JSON_EQ(sent[0]["sent"], "invoices.scan");
      ojson params = sent[0]["params"];
      QVERIFY2(params["timeZone"].is_string() && !params["timeZone"].get<std::string>().empty(), params.dump().c_str());
      params.erase("timeZone");
      ojson expected = ojson::object();
      if (!c.accounts.isEmpty()) expected["accountIds"] = ojson::array({c.accounts[0].toStdString()});
      expected["receivedAfterMs"] = start;
      expected["receivedBeforeMs"] = c.endMs;
      JSON_EQ(params, expected);
    }
  }

  // Ten changes of the library within about 100 ms lead to one reload, 300 ms
  // after the last of them.
  Q_SLOT void invoiceEventsCoalesceIntoOneReload() {
    QStringList ops;
    for (int i = 0; i < 10; ++i) ops << "event" << "invoices.changed" << "--" << "wait" << "10" << "--";
    ops << "wait" << "1500";
    const InspectorRun r = inspect(ops);
    QVERIFY2(r.status == 0, r.ending().c_str());
    const auto lists = r.sent("invoices.list");
    QCOMPARE(lists.size(), std::size_t(1));
    const std::size_t listLine = r.indexOf(lists[0]);
    const std::vector<std::size_t> events = opLines(r, "event"), waits = opLines(r, "wait");
    QCOMPARE(events.size(), std::size_t(10));
    QVERIFY2(listLine > events.back() && listLine < waits.back(), r.text().c_str());
    // The delay runs from the last event: one timed from the first would
    // come some 200 ms after the last. No upper bound: a loaded machine may
    // run the timer late, which says nothing of the model.
    const std::int64_t after = lists[0]["ms"].get<std::int64_t>() - r.lines[events.back()]["ms"].get<std::int64_t>();
    QVERIFY2(after >= 250, std::to_string(after).c_str());
  }

  // A VAT XML, a ".pdf" that is no PDF, a file one byte over 20 MiB and a
  // ZIP of a further VAT XML and a PDF nothing can be read from (the core
  // keeps it as a placeholder that needs review); then the failed ones
  // again, and one file too many.
  Q_SLOT void importMakesARowPerFileOrMemberAndRetriesTheFailedOnes() {
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString folder = files.path();
    const QString xml = folder + "/invoice.xml", junk = folder + "/junk.pdf", big = folder + "/big.pdf",
                  zip = folder + "/bundle.zip";
    QVERIFY(writeFile(xml, vatXml(1)));
    QVERIFY(writeFile(junk, "This is a note, not a document.\n"));
    QVERIFY(writeFile(big, "%PDF-1.4\n"));
    QVERIFY(QFile::resize(big, 20'971'521));
    QDir(folder).mkdir("members");
    QVERIFY(writeFile(folder + "/members/member.xml", vatXml(2)));
    QVERIFY(writeFile(folder + "/members/scan.pdf", "%PDF-1.4\n%%EOF\n"));
    QVERIFY(writeZip(zip, folder + "/members", {"member.xml", "scan.pdf"}));
    QStringList tooMany{"import"};
    for (int i = 0; i < 129; ++i) tooMany << xml;

    const InspectorRun r = inspect(QStringList{"import", xml, junk, big, zip, "--", "dump", "importResults",
                                               "importSummary", "isImporting", "importProgress", "--",
                                               "retry-imports", "--", "dump", "importResults", "importSummary",
                                               "--"} +
                                   tooMany +
                                   QStringList{"--", "dump", "importResults", "statusMessage", "--",
                                               "clear-imports"});
    QVERIFY2(r.status == 0, r.ending().c_str());

    // The large file is refused before anything is sent, both times.
    const auto adds = r.sent("invoices.manualAdd");
    QCOMPARE(adds.size(), std::size_t(4));
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"invoice.xml", "application/xml"}, {"junk.pdf", "application/pdf"},
        {"bundle.zip", "application/zip"},  {"junk.pdf", "application/pdf"}};
    for (std::size_t i = 0; i < adds.size(); ++i) {
      const ojson& params = adds[i]["params"];
      JSON_EQ(params["filename"], sent[i].first);
      JSON_EQ(params["mime"], sent[i].second);
      QVERIFY2(!params.contains("onlyFilenames") && !params.contains("scopeId"), params.dump().c_str());
    }
    JSON_EQ(adds[0]["params"]["fileB64"], vatXml(1).toBase64().toStdString());
    // The retry's one request comes after the first import's last.
    QVERIFY(adds[3]["ms"].get<std::int64_t>() >= r.ops("dump")[0]["ms"].get<std::int64_t>());

    const ojson first = r.dump(0);
    const ojson rows = first["importResults"];
    QCOMPARE(rows.size(), std::size_t(5));
    const std::string invalid =
        "This file could not be imported. Choose a valid PDF, OFD, XML, image, or ZIP containing invoice originals.";
    const std::string tooLarge = "Invoice files must be 20 MB or smaller.";
    for (std::size_t i : {std::size_t(0), std::size_t(3), std::size_t(4)})
      QVERIFY2(rows[i]["invoiceId"].is_string(), rows[i].dump().c_str());
    JSON_EQ(rows[0], row(xml.toStdString(), "invoice.xml", rows[0]["invoiceId"], "inserted",
                         rows[0]["needsReview"].get<bool>(), nullptr, false));
    JSON_EQ(rows[1], row(junk.toStdString(), "junk.pdf", nullptr, "failed", false, invalid, false));
    JSON_EQ(rows[2], row(big.toStdString(), "big.pdf", nullptr, "failed", false, tooLarge, false));
    JSON_EQ(rows[3], row(zip.toStdString(), "member.xml", rows[3]["invoiceId"], "inserted",
                         rows[3]["needsReview"].get<bool>(), nullptr, true));
    JSON_EQ(rows[4], row(zip.toStdString(), "scan.pdf", rows[4]["invoiceId"], "inserted", true, nullptr, true));
    QCOMPARE(idSet(ojson::array({rows[0]["invoiceId"], rows[3]["invoiceId"], rows[4]["invoiceId"]})).size(),
             std::size_t(3));
    const std::string summary = first["importSummary"].get<std::string>();
    QVERIFY2(summary.starts_with("Added 3 · Originals added 0 · Existing 0 · Needs review ") &&
                 summary.ends_with(" · Failed 2"),
             summary.c_str());
    JSON_EQ(first["isImporting"], false);
    JSON_EQ(first["importProgress"], nullptr);

    // The good rows stay on top; the failed files follow in path order.
    const ojson retried = r.dump(1)["importResults"];
    JSON_EQ(retried, ojson::array({rows[0], rows[3], rows[4], rows[2], rows[1]}));
    JSON_EQ(r.dump(1)["importSummary"], summary);

    JSON_EQ(r.dump(2)["statusMessage"], "Select up to 128 files per import.");
    JSON_EQ(r.dump(2)["importResults"], retried);
    JSON_EQ(r.result("clear-imports")["importResults"], ojson::array());
  }

  // An imported invoice's one original (its XML): saved byte for byte, and
  // downloaded as a package; nothing to download without invoices.
  Q_SLOT void originalsAreSavedAndDownloaded() {
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString folder = files.path();
    const QString original = folder + "/original.xml";
    QVERIFY(writeFile(original, vatXml(3)));
    const InspectorRun imported = inspect({"import", original, "--", "dump", "importResults"});
    QVERIFY2(imported.status == 0, imported.ending().c_str());
    const ojson id = imported.dump(0)["importResults"][0]["invoiceId"];
    QVERIFY2(id.is_string(), imported.dump(0).dump().c_str());

    QDir(folder).mkdir("out");
    const QString package = folder + "/out/package.zip", saved = folder + "/out/saved.xml";
    const InspectorRun r = inspect({"download", package, "--", "detail", QString::fromStdString(id.get<std::string>()),
                                    "--", "save-original", saved, "--", "download", package,
                                    QString::fromStdString(id.get<std::string>())});
    QVERIFY2(r.status == 0, r.ending().c_str());
    JSON_EQ(r.result("download", 0)["statusMessage"], "There are no invoices to download.");
    JSON_EQ(r.result("download", 0)["export"], nullptr);
    const auto exports = r.sent("invoices.export");
    QCOMPARE(exports.size(), std::size_t(1));
    JSON_EQ(exports[0]["params"]["invoiceIds"], ojson::array({id}));
    JSON_EQ(exports[0]["params"]["destinationPath"], package.toStdString());

    QCOMPARE(r.result("save-original")["written"].get<qint64>(), qint64(vatXml(3).size()));
    QCOMPARE(readFile(saved), vatXml(3));

    const ojson downloaded = r.result("download", 1);
    JSON_EQ(downloaded["statusMessage"], "Downloaded 1 invoice with 1 original file.");
    JSON_EQ(downloaded["lastExportURL"], package.toStdString());
    QVERIFY(readFile(package).startsWith("PK\x03\x04"));
    const QStringList beside = QDir(folder + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(beside, (QStringList{"package.zip", "saved.xml"}));
  }

  Q_SLOT void aWrongCommandLineEndsWith64() {
    for (const QStringList& ops : {QStringList{"frobnicate"}, QStringList{"set-date", "thisMonth"},
                                   QStringList{"set-review", "maybe"}, QStringList{"dump", "noSuchValue"},
                                   QStringList{"save-original"}, QStringList{"retry-imports", "now"}}) {
      const InspectorRun r = runInspector("invoices", ops);
      QCOMPARE(r.status, 64);
    }
  }
};

PIMO_APP_TEST(InvoiceCoreTest)
#include "invoice_core_test.moc"
