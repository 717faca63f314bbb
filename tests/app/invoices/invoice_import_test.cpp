// The import of local invoice files over a scripted transport: the guards
// and the file limit, the size checks before and after the read, the MIME
// type sent, progress, the rows from a reply (file and archive members) and
// from failures, retries of the failed rows, the filter reset at the end and
// the summary.
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>
#include <string>
#include <vector>

#include "harness/app_harness.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using pimo::test::ScriptedTransport;

namespace {

// These texts are compared whole with a row's errorMessage. The first belongs to the provider code
// INVALID_INPUT, the next two to files that fail before anything is sent, and the last to a member
// that an otherwise successful reply reports as failed.
const QString kInvalidFile = QStringLiteral(
    "This file could not be imported. Choose a valid PDF, OFD, XML, image, or ZIP containing invoice originals.");
const QString kTooLarge = QStringLiteral("Invoice files must be 20 MB or smaller.");
const QString kUnreadable = QStringLiteral("This file could not be read.");
const QString kMemberFailed = QStringLiteral("This original could not be imported. Retry the file or check its format.");

// A reply of "invoices.manualAdd" for one file.
json added(const char* outcome, std::optional<std::string> id, std::int64_t confidence = 9000, json extra = {}) {
  // The default confidence of 9000 lies above 7500, the value from which rows are expected without
  // a review mark, so a test gets that mark only by asking for it.
  json reply = {{"outcome", outcome}, {"providerKind", "vat"}, {"confidenceBp", confidence}};
  if (id) reply["invoiceId"] = *id;
  // The default extra is a null json, not an empty object, and update() throws on null. Given keys
  // replace those above, and this is how a test adds "results" or "needsReview".
  if (extra.is_object()) reply.update(extra);
  return reply;
}

// Unlike added(), this sends needsReview each time, so a member's expected mark comes from its own
// entry and not from the confidence of the whole reply.
json member(const char* filename, const char* outcome, std::optional<std::string> id, bool review = false) {
  json m = {{"filename", filename}, {"outcome", outcome}, {"needsReview", review}};
  if (id) m["invoiceId"] = *id;
  return m;
}

// Files in a private folder.
struct Files {
  // The folder and its files go when this object does. Rows hold only paths and a retry reads the
  // file again, so keep this object alive as long as the rig uses them.
  QTemporaryDir dir;
  QString make(const QString& name, qint64 size = 16) const {
    const QString path = dir.filePath(name);
    QFile file(path);
    // resize() fills the file with zero bytes, so a made file has the wanted size but no valid
    // document content. The QFile closes on return, before the import opens the path.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) qFatal("cannot make %s", qPrintable(path));
    return path;
  }
};

// The domain code is the same for each failure, so a difference in the row's text can come only
// from the provider code.
void failWith(InvoiceRig& rig, const char* provider) {
  rig.transport->queueReply("invoices.manualAdd", ScriptedTransport::errorReply(coreError("BAD_REQUEST", provider)));
}

QStringList filenames(const InvoiceImportResultList& rows) {
  QStringList out;
  for (const auto& row : rows) out.append(row.filename);
  return out;
}

}  // namespace

// QtTest finds the tests through the metaobject and runs each private slot as one test; a function
// without Q_SLOT would compile but not run.
class InvoiceImportTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void fileCountAndRunningGuards() {
    Files files;
    {
      // Nothing given, or too many: no row changes and nothing is sent.
      InvoiceRig rig;
      // A finished row from earlier, there to show that a refused import leaves the old results in
      // place instead of clearing them first.
      InvoiceImportResult kept;
      kept.outcome = "inserted";
      rig.model->assignImportResults({kept});
      finish(rig.model->importDocuments({}));
      // An empty selection ends silently, whereas too many files set a message.
      QCOMPARE(rig.model->statusMessage(), std::nullopt);
      QStringList many;
      // One path more than the limit of 128. The files are never created, so if the import went on
      // to check them, they would show up as failed rows and break the row count below.
      for (int i = 0; i < 129; ++i) many.append(files.dir.filePath(QStringLiteral("f%1.pdf").arg(i)));
      finish(rig.model->importDocuments(many));
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("Select up to 128 files per import."));
      QCOMPARE(rig.model->importResults().size(), std::size_t(1));
      QCOMPARE(rig.count("invoices.manualAdd"), std::size_t(0));
      // While an import runs both entries and the banner's dismissal do nothing.
      rig.model->storeIsImporting(true);
      // Clears the message about the file limit, which would otherwise still be set and make the
      // later check for no message fail.
      rig.model->storeStatusMessage(std::nullopt);
      // This file exists and is small, so only the running flag can keep it from being sent.
      finish(rig.model->importDocuments({files.make("a.pdf")}));
      finish(rig.model->retryFailedImports());
      rig.model->clearImportResults();
      QCOMPARE(rig.model->importResults().size(), std::size_t(1));
      QCOMPARE(rig.model->statusMessage(), std::nullopt);
      QCOMPARE(rig.count("invoices.manualAdd"), std::size_t(0));
      // With the flag lowered the same dismissal empties the rows, which shows that the flag alone
      // held it back.
      rig.model->storeIsImporting(false);
      rig.model->clearImportResults();
      QVERIFY(rig.model->importResults().empty());
    }
    {
      // 128 files are all sent, one after the other, in the order given.
      InvoiceRig rig;
      QStringList paths;
      for (int i = 0; i < 128; ++i) {
        // The number is padded to three digits, giving n000.xml to n127.xml, so the request at
        // index 127 must carry the last name.
        paths.append(files.make(QStringLiteral("n%1.xml").arg(i, 3, 10, QChar('0'))));
        // Each file takes one reply. An outcome without an invoice id also keeps the run from
        // reloading the list, so no list reply has to be queued.
        rig.reply("invoices.manualAdd", added("failed", std::nullopt));
      }
      finish(rig.model->importDocuments(paths));
      QCOMPARE(rig.count("invoices.manualAdd"), std::size_t(128));
      QCOMPARE(rig.params("invoices.manualAdd", 127)["filename"], json("n127.xml"));
      QCOMPARE(rig.model->importResults().size(), std::size_t(128));
      // No row has an invoice: no filter reset.
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
    }
  }

  // The four bad files come before the good one, so the last row proves that a failure does not
  // stop the files after it.
  Q_SLOT void sizeAndReadChecksFailTheirRowOnly() {
    Files files;
    // 20 MB is counted as 20 × 1024 × 1024 = 20,971,520 bytes. That size is still accepted, and
    // one byte more is refused.
    const QString limit = files.make("limit.pdf", 20'971'520);
    const QString over = files.make("over.pdf", 20'971'521);
    const QString fifo = files.dir.filePath("pipe.pdf");
    // Opening a pipe for reading normally blocks until a writer appears. An import that opened it
    // like a plain file would hang here instead of failing the row.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = files.dir.filePath("gone.pdf");
    const QString folder = files.dir.filePath("folder.pdf");
    // The folder exists and has a PDF name, so neither an existence check nor the extension is
    // enough to reject it.
    QVERIFY(QDir().mkdir(folder));
    InvoiceRig rig;
    // One reply is enough, because the other four files must fail without a request.
    rig.reply("invoices.manualAdd", added("inserted", "i-limit"));
    finish(rig.model->importDocuments({over, fifo, missing, folder, limit}));
    // Only the file at the limit reaches the core, whole.
    QCOMPARE(rig.count("invoices.manualAdd"), std::size_t(1));
    const json sent = rig.params("invoices.manualAdd", 0);
    // Base64 turns each started group of 3 bytes into 4 characters: 20,971,520 bytes make
    // 6,990,507 groups, hence 27,962,028 characters. A shorter string would mean a cut read.
    QCOMPARE(sent["fileB64"].get<std::string>().size(), std::size_t(27'962'028));
    const auto rows = rig.model->importResults();
    // Rows follow the order given, whether or not the file was sent. This check also fixes the row
    // count at five, which keeps messages[i] in range below.
    QCOMPARE(filenames(rows), QStringList({"over.pdf", "pipe.pdf", "gone.pdf", "folder.pdf", "limit.pdf"}));
    const std::vector<std::optional<QString>> messages = {kTooLarge, kUnreadable, kUnreadable, kUnreadable,
                                                          std::nullopt};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      QCOMPARE(rows[i].errorMessage, messages[i]);
      // The expected outcome follows from the message: a row with a text has failed, and the one
      // without was inserted.
      QCOMPARE(rows[i].outcome, QString(messages[i] ? "failed" : "inserted"));
      QVERIFY(!rows[i].isArchiveMember);
    }
  }

  // The type follows the extension in any letter case. The contents cannot decide it, since b.Jpeg
  // is just three zero bytes and still goes out as image/jpeg. Names with an unlisted extension or
  // none, HEIC included, fall back to application/octet-stream.
  Q_SLOT void requestCarriesTypeNameAndNoScope() {
    Files files;
    const std::vector<std::pair<QString, std::string>> rows = {
        {"a.PDF", "application/pdf"},          {"b.Jpeg", "image/jpeg"},
        {"c.ZIP", "application/zip"},          {"d.ofd", "application/ofd"},
        {"e.heic", "application/octet-stream"}, {"f.txt", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    InvoiceRig rig;
    QStringList paths;
    for (const auto& [name, type] : rows) {
      paths.append(files.make(name, 3));
      rig.reply("invoices.manualAdd", added("duplicate", "i-" + name.toStdString()));
    }
    // Replaces the zero bytes of a.PDF with known ones. The close() flushes them to disk, without
    // which the import could read an empty file.
    QFile content(paths.front());
    QVERIFY(content.open(QIODevice::WriteOnly));
    content.write("%PD");
    content.close();
    finish(rig.model->importDocuments(paths));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const json sent = rig.params("invoices.manualAdd", i);
      QCOMPARE(sent["mime"], json(rows[i].second));
      QCOMPARE(sent["filename"], json(rows[i].first.toStdString()));
      QVERIFY(!sent.contains("scopeId"));
      // This key is for retries of single archive members; a first import takes the whole file.
      QVERIFY(!sent.contains("onlyFilenames"));
    }
    // The three bytes of "%PD" (25 50 44 in hex) encode to exactly four characters, so there is no
    // padding.
    QCOMPARE(rig.params("invoices.manualAdd", 0)["fileB64"], json("JVBE"));
  }

  Q_SLOT void progressStepsThroughTheFilesThenGoes() {
    Files files;
    InvoiceRig rig;
    std::vector<InvoiceImportProgress> seen;
    std::vector<bool> importing;
    // The slot runs inside the signal, so it records isImporting as it stood at the moment of each
    // progress change, not after the import ended.
    QObject::connect(rig.model.get(), &InvoiceModel::importProgressChanged, rig.model.get(), [&] {
      seen.push_back(rig.model->importProgress());
      importing.push_back(rig.model->isImporting());
    });
    for (int i = 0; i < 3; ++i) rig.reply("invoices.manualAdd", added("inserted", "i" + std::to_string(i)));
    // A search text must be set beforehand, or the empty query sent below would not show that the
    // import reset it.
    rig.model->storeSearchText(QStringLiteral("acme"));
    rig.reply("invoices.list", listPage({}));
    rig.reply("invoices.settings.get", {{"settings", json::object()}});
    finish(rig.model->importDocuments({files.make("1.pdf"), files.make("2.pdf"), files.make("3.pdf")}));
    using P = std::pair<std::int64_t, std::int64_t>;
    // The first number counts the files already done, so it starts at 0 and {3, 3} is never
    // announced: after the last file the progress goes straight to none.
    QCOMPARE(seen, (std::vector<InvoiceImportProgress>{P{0, 3}, P{1, 3}, P{2, 3}, std::nullopt}));
    // The flag must be raised before the first progress and lowered before the progress is
    // removed; the other order would give false at the start or true at the end.
    QCOMPARE(importing, (std::vector<bool>{true, true, true, false}));
    // Rows with invoices: the filters are reset (the search too) and the list reloads.
    QCOMPARE(rig.count("invoices.list"), std::size_t(1));
    QCOMPARE(rig.params("invoices.list", 0)["query"], json(""));
    QCOMPARE(rig.model->searchText(), QString());
    QVERIFY(!rig.model->isImporting());
  }

  Q_SLOT void rowsFromRepliesAndFailures() {
    Files files;
    // One case: queue scripts the reply, and the four lists hold the expected rows, matched by
    // index and therefore of equal length. The members flag holds for all rows of the case.
    struct Row {
      const char* what;
      std::function<void(InvoiceRig&)> queue;
      QStringList names;
      QStringList outcomes;
      std::vector<bool> review;
      std::vector<std::optional<QString>> messages;
      bool members;
    };
    // The two confidence cases sit on either side of the review limit: 7499 marks the row for
    // review and 7500 does not.
    const std::vector<Row> rows = {
        {"archive members",
         [](InvoiceRig& rig) {
           // Member entries replace the row for the file. x.xml is marked for review by its own
           // entry although the reply's confidence is 9000, and the failed w.pdf gets the general
           // member text because its entry carries no error.
           rig.reply("invoices.manualAdd",
                     added("inserted", "z1", 9000,
                           {{"results", json::array({member("x.xml", "inserted", "z1", true),
                                                     member("y.pdf", "duplicate", "z2"),
                                                     member("w.pdf", "failed", std::nullopt)})}}));
         },
         {"x.xml", "y.pdf", "w.pdf"},
         {"inserted", "duplicate", "failed"},
         {true, false, false},
         {std::nullopt, std::nullopt, kMemberFailed},
         true},
        {"empty results: one row for the file",
         [](InvoiceRig& rig) {
           // An empty array counts like no list at all; otherwise the import would finish without
           // showing a row for the file.
           rig.reply("invoices.manualAdd", added("inserted", "z1", 9000, {{"results", json::array()}}));
         },
         {"pack.zip"}, {"inserted"}, {false}, {std::nullopt}, false},
        {"confidence 7499", [](InvoiceRig& rig) { rig.reply("invoices.manualAdd", added("inserted", "z1", 7499)); },
         {"pack.zip"}, {"inserted"}, {true}, {std::nullopt}, false},
        {"confidence 7500", [](InvoiceRig& rig) { rig.reply("invoices.manualAdd", added("inserted", "z1", 7500)); },
         {"pack.zip"}, {"inserted"}, {false}, {std::nullopt}, false},
        {"the core's needsReview false wins",
         [](InvoiceRig& rig) {
           // A confidence of 100 would call for a review by itself, so the row stays unmarked only
           // if the explicit false is taken first.
           rig.reply("invoices.manualAdd", added("supplemented", "z1", 100, {{"needsReview", false}}));
         },
         {"pack.zip"}, {"supplemented"}, {false}, {std::nullopt}, false},
        {"INVALID_INPUT", [](InvoiceRig& rig) { failWith(rig, "INVALID_INPUT"); },
         {"pack.zip"}, {"failed"}, {false}, {kInvalidFile}, false},
        {"another code: the library's text",
         [](InvoiceRig& rig) { failWith(rig, "INVOICE_RATE_LIMITED"); },
         {"pack.zip"}, {"failed"}, {false},
         {QStringLiteral("The invoice provider is busy. Pimo will automatically retry later.")}, false},
    };
    const QString zip = files.make("pack.zip");
    for (const Row& row : rows) {
      // A new rig for each case keeps replies and rows of one from reaching the next. The archive
      // can be shared, since importing only reads it.
      InvoiceRig rig;
      row.queue(rig);
      finish(rig.model->importDocuments({zip}));
      const auto results = rig.model->importResults();
      // Checked first because it also settles the number of rows, on which the indexes below
      // depend. The case's name is printed on failure.
      QVERIFY2(filenames(results) == row.names, row.what);
      for (std::size_t i = 0; i < results.size(); ++i) {
        QVERIFY2(results[i].outcome == row.outcomes[static_cast<qsizetype>(i)], row.what);
        QVERIFY2(results[i].needsReview == row.review[i], row.what);
        QVERIFY2(results[i].errorMessage == row.messages[i], row.what);
        QVERIFY2(results[i].isArchiveMember == row.members, row.what);
        // A member keeps the path of its archive, not one of its own, because a retry has to read
        // and send that archive again.
        QVERIFY2(results[i].filePath == zip, row.what);
      }
    }
  }

  Q_SLOT void retryTakesOnlyTheFailedOnes() {
    Files files;
    // The import order b, a, c differs from the order of the paths, so the requests of the retry
    // show which of the two it follows.
    const QString b = files.make("b.zip");
    const QString a = files.make("a.pdf");
    const QString c = files.make("c.zip");
    InvoiceRig rig;
    // b: one member failed; a: the whole file failed; c: a member and the file.
    rig.reply("invoices.manualAdd",
              added("inserted", "b1", 9000,
                    {{"results", json::array({member("b1.xml", "inserted", "b1"), member("b2.pdf", "failed", {}),
                                              member("b3.pdf", "failed", {})})}}));
    // Replies are used up in the order queued, so this one must stand between those for b.zip and
    // c.zip to reach a.pdf.
    failWith(rig, "INVALID_INPUT");
    rig.reply("invoices.manualAdd",
              added("inserted", "c1", 9000, {{"results", json::array({member("c1.pdf", "failed", {})})}}));
    finish(rig.model->importDocuments({b, a, c}));
    // c's whole file fails on a later import: its rows are a member and the file.
    InvoiceImportResultList rows = rig.model->importResults();
    // Added by hand because one import of c.zip yields either member rows or a row for the file,
    // not both as needed here.
    InvoiceImportResult whole;
    whole.filePath = c;
    whole.filename = "c.zip";
    whole.outcome = "failed";
    rows.push_back(whole);
    rig.model->assignImportResults(rows);

    // Five rows have failed (b2, b3, a, c1 and c.zip itself), but they belong to three files and a
    // retry sends one request per file.
    for (int i = 0; i < 3; ++i) rig.reply("invoices.manualAdd", added("inserted", "r" + std::to_string(i)));
    finish(rig.model->retryFailedImports());
    QCOMPARE(rig.count("invoices.manualAdd"), std::size_t(6));
    // Indexes 0 to 2 are the requests of the first import. The retried files follow in path order:
    // a, b, c.
    const json first = rig.params("invoices.manualAdd", 3);
    const json second = rig.params("invoices.manualAdd", 4);
    const json third = rig.params("invoices.manualAdd", 5);
    QCOMPARE(first["filename"], json("a.pdf"));
    QVERIFY(!first.contains("onlyFilenames"));
    QCOMPARE(second["filename"], json("b.zip"));
    // Only the failed members are named; b1.xml was already inserted and is left out.
    QCOMPARE(second["onlyFilenames"], json({"b2.pdf", "b3.pdf"}));
    QCOMPARE(third["filename"], json("c.zip"));
    // The failure of the whole file outweighs that of its member: naming only c1.pdf would leave
    // out the rest of the archive.
    QVERIFY(!third.contains("onlyFilenames"));
    // The kept row first, then the retried files' rows.
    QCOMPARE(filenames(rig.model->importResults()), QStringList({"b1.xml", "a.pdf", "b.zip", "c.zip"}));
    // Nothing failed any more: another retry sends nothing.
    finish(rig.model->retryFailedImports());
    QCOMPARE(rig.count("invoices.manualAdd"), std::size_t(6));

    // A failed file whose member request fails again gives a row per member.
    InvoiceRig again;
    InvoiceImportResult m1;
    m1.filePath = b;
    m1.filename = "m1.pdf";
    m1.outcome = "failed";
    m1.isArchiveMember = true;
    InvoiceImportResult m2 = m1;
    // The copy above also took over the id of m1, and two rows must not share one.
    m2.id = QUuid::createUuid();
    m2.filename = "m2.pdf";
    again.model->assignImportResults({m1, m2});
    // Both members lie in the same archive, so a single request covers them and its one failure
    // has to be spread over two rows.
    failWith(again, "INVALID_INPUT");
    finish(again.model->retryFailedImports());
    const auto result = again.model->importResults();
    QCOMPARE(filenames(result), QStringList({"m1.pdf", "m2.pdf"}));
    for (const auto& row : result) {
      QVERIFY(row.isArchiveMember);
      QCOMPARE(row.errorMessage, std::optional<QString>(kInvalidFile));
      // The rows are built anew and not updated in place, so an id remembered from before the
      // retry no longer finds its row.
      QVERIFY(row.id != m1.id && row.id != m2.id);
    }
  }

  Q_SLOT void summaryCountsDistinctInvoices() {
    InvoiceRig rig;
    // With no rows the summary still lists all five counts as zeros.
    QCOMPARE(rig.model->importSummary(),
             QStringLiteral("Added 0 · Originals added 0 · Existing 0 · Needs review 0 · Failed 0"));
    auto row = [](const char* outcome, std::optional<QString> id, bool review = false) {
      InvoiceImportResult r;
      r.outcome = outcome;
      r.invoiceId = std::move(id);
      r.needsReview = review;
      return r;
    };
    // Added is 2: a counts once despite two rows, b once, and the inserted row without an id not
    // at all. Needs review is 2, for a and c, as the marked failed row has no invoice. Failed is 2
    // because failures are counted by row, having no id to tell them apart.
    rig.model->assignImportResults({row("inserted", "a", true), row("inserted", "a", true), row("inserted", "b"),
                                    row("inserted", std::nullopt), row("supplemented", "c", true),
                                    row("duplicate", "d"), row("duplicate", "d"), row("failed", std::nullopt),
                                    row("failed", std::nullopt, true), row("other", "e")});
    QCOMPARE(rig.model->importSummary(),
             QStringLiteral("Added 2 · Originals added 1 · Existing 2 · Needs review 2 · Failed 2"));
  }
};

// The class is declared in a source file, so the moc output must be included below it; without
// that include the metaobject code is not compiled in and linking fails.
PIMO_APP_TEST(InvoiceImportTest)
#include "invoice_import_test.moc"
