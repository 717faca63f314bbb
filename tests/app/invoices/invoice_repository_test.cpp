// The invoice repository's requests as the core receives them, the parts of
// the replies it gives back, and the staging folder of a package export.
#include <QtTest/QtTest>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

#include "PimoMac/invoices/InvoiceRepository.h"
#include "harness/inspector_run.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using pimo::test::mailbox::ScriptedCalls;
using pimo::test::invoices::finish;
using pimo::test::invoices::json;

namespace {

// Only the path varies; the other figures are fixed. The success case of the export test reads the
// count of 2 back out of the decoded reply.
json exportReply(const std::string& path) {
  return {{"exportId", "e-1"}, {"path", path}, {"count", 2}, {"excludedNeedsReview", 0}, {"originalFileCount", 2},
          {"missingOriginalCount", 0}};
}

// The staging folder's name starts with a dot, so a listing without QDir::Hidden would miss it and
// a leftover folder would look like an empty one. NoDotAndDotDot keeps "." and ".." out, so an
// empty folder gives an empty list.
QStringList hiddenEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Passes when the finished task rethrows from takeResult. Any exception type counts, and its
// message is not looked at. The checks sit in a helper, so a failed one returns from here and not
// from the test that called it.
template <class T>
void expectThrows(Task<T> task) {
  // If the wait gives up, QVERIFY returns before takeResult is reached.
  QVERIFY(pimo::test::waitUntil([&] { return task.isFinished(); }));
  bool threw = false;
  try {
    (void)task.takeResult();
  } catch (...) {
    threw = true;
  }
  QVERIFY(threw);
}

}  // namespace

// Each test queues replies on a ScriptedCalls, builds a repository on its transport, runs the
// tasks through finish or expectThrows, and then reads back what was sent, by method name and call
// index. The index counts calls of that one method, so the order of calls within a method matters
// to the checks.
class InvoiceRepositoryTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void requestsAreWrittenAsTheCoreReadsThem() {
    ScriptedCalls calls;
    CoreInvoiceRepository repository{pimo::client::CoreAPIClient(calls.transport)};
    // The replies are queued before any request goes out, and two for one method are used in
    // order: the first update of the settings gets "/a", the second the empty object.
    calls.reply("invoices.settings.get", {{"settings", json::object()}});
    calls.reply("invoices.settings.update", {{"settings", {{"archiveFolder", "/a"}}}});
    calls.reply("invoices.settings.update", {{"settings", json::object()}});
    // A null invoice and a reply without the key are both scripted, because both must reach the
    // caller as an empty optional.
    calls.reply("invoices.update", {{"invoice", nullptr}});
    calls.reply("invoices.update", json::object());
    calls.reply("invoices.get", json::object());
    calls.reply("invoices.scanStatus", {{"runId", "r"}, {"status", "running"}, {"phase", "processing"},
                                        {"receivedAfterMs", 0}, {"receivedBeforeMs", 1}, {"totalShards", 1},
                                        {"completedShards", 0}, {"examined", 0}, {"candidates", 0},
                                        {"processed", 0}, {"recognized", 0}, {"failed", 0},
                                        {"failedShardCount", 0}, {"failedMessageCount", 0},
                                        {"failedCandidateMessages", json::array()}});
    // One reply serves both additions. The second result is dropped, since only its request is of
    // interest.
    const json added = {{"outcome", "inserted"}, {"providerKind", "vat_cn"}, {"confidenceBp", 9000}};
    calls.reply("invoices.manualAdd", added);
    calls.reply("invoices.manualAdd", added);

    // An empty settings object decodes to the same value as a default-built one, so missing keys
    // are no error.
    QCOMPARE(finish(repository.settings()), wire::InvoiceArchiveSettings{});
    QCOMPARE(finish(repository.updateSettings(QStringLiteral("/a"))).archiveFolder, std::optional<std::string>("/a"));
    (void)finish(repository.updateSettings(std::nullopt));
    // Two fields are set and the rest left empty, so that the request shows what becomes of an
    // empty field.
    InvoiceEditableFields fields;
    fields.currency = "CNY";
    fields.amountTotalMinor = 1234;
    QCOMPARE(finish(repository.updateFields("inv-1", fields)), std::optional<wire::InvoiceDetail>());
    QCOMPARE(finish(repository.updateStatus("inv-1", "reviewed")), std::optional<wire::InvoiceDetail>());
    QCOMPARE(finish(repository.invoice("inv-1")), std::optional<wire::InvoiceDetail>());
    QCOMPARE(finish(repository.scanStatus(std::nullopt)).status, std::string("running"));
    // The length is given because the bytes are binary: nine characters of header and line feed
    // plus 0xff make 10. The last byte is not valid UTF-8, so the content would be damaged if it
    // were handled as text before the Base64 step.
    QCOMPARE(finish(repository.manualAdd(QByteArray("%PDF-1.7\n\xff", 10), "application/pdf", "a.pdf", std::nullopt))
                 .confidenceBp,
             std::int64_t(9000));
    (void)finish(repository.manualAdd(QByteArray("PK"), "application/zip", "b.zip", QStringList{}));

    JSON_EQ(calls.params("invoices.settings.get", 0), json::object());
    JSON_EQ(calls.params("invoices.settings.update", 0), (json{{"patch", {{"archiveFolder", "/a"}}}}));
    // Here an empty optional travels as an explicit null. The key must not be dropped, or the
    // patch would be empty and no longer mention the folder.
    JSON_EQ(calls.params("invoices.settings.update", 1), (json{{"patch", {{"archiveFolder", nullptr}}}}));
    // Thirteen keys: the two required ones and eleven nulls; no status.
    JSON_EQ(calls.params("invoices.update", 0),
            (json{{"invoiceId", "inv-1"},
                  {"patch",
                   {{"currency", "CNY"}, {"amountTotalMinor", 1234}, {"amountTaxMinor", nullptr},
                    {"amountExclTaxMinor", nullptr}, {"taxRateBp", nullptr}, {"issuedAtMs", nullptr},
                    {"issuer", nullptr}, {"issuerTaxId", nullptr}, {"buyer", nullptr}, {"buyerTaxId", nullptr},
                    {"invoiceNumber", nullptr}, {"invoiceCode", nullptr}, {"checkCode", nullptr}}}}));
    QCOMPARE(calls.params("invoices.update", 0)["patch"].size(), std::size_t(13));
    // A status change sends its one key alone, without the nulls that a field edit sends for its
    // empty fields.
    JSON_EQ(calls.params("invoices.update", 1), (json{{"invoiceId", "inv-1"}, {"patch", {{"status", "reviewed"}}}}));
    JSON_EQ(calls.params("invoices.get", 0), (json{{"invoiceId", "inv-1"}}));
    // Without a run id the key is left out altogether, unlike the null in the settings patch.
    JSON_EQ(calls.params("invoices.scanStatus", 0), json::object());
    JSON_EQ(calls.params("invoices.manualAdd", 0),
            (json{{"fileB64", "JVBERi0xLjcK/w=="}, {"mime", "application/pdf"}, {"filename", "a.pdf"}}));
    // An empty list is not the same as no list: the first addition, given std::nullopt, has no
    // "onlyFilenames" key, while this one sends an empty array.
    JSON_EQ(calls.params("invoices.manualAdd", 1),
            (json{{"fileB64", "UEs="}, {"mime", "application/zip"}, {"filename", "b.zip"},
                  {"onlyFilenames", json::array()}}));
  }

  // Checks the patch builder directly, without a repository. With every field set, a null in the
  // encoded patch means that a value was lost on the way, and the failure message names its key.
  Q_SLOT void aFullPatchCarriesEveryValue() {
    InvoiceEditableFields fields{.currency = "USD", .amountTotalMinor = 5, .amountTaxMinor = 1,
                                 .amountExclTaxMinor = 4, .taxRateBp = 1300, .issuedAtMs = 1700000000000,
                                 .issuer = "Seller", .issuerTaxId = "91", .buyer = "Buyer", .buyerTaxId = "92",
                                 .invoiceNumber = "N", .invoiceCode = "C", .checkCode = "K"};
    const json patch = wire::encode(invoiceFieldsPatch(fields));
    QCOMPARE(patch.size(), std::size_t(13));
    QVERIFY(!patch.contains("status"));
    for (const auto& [key, value] : patch.items()) QVERIFY2(!value.is_null(), key.c_str());
    QVERIFY(fields == fields);
    // The copy differs in one field only, set on one side and empty on the other, which is enough
    // to make the two unequal.
    InvoiceEditableFields other = fields;
    other.checkCode = std::nullopt;
    QVERIFY(!(other == fields));
  }

  Q_SLOT void packageExportsLeaveNoStagingFolder() {
    QTemporaryDir where;
    const QString destination = where.filePath("Pimo-Invoices.zip");
    {
      // Success: the file path as destination, a private staging folder
      // beside it while the core works, gone afterwards.
      ScriptedCalls calls;
      CoreInvoiceRepository repository{pimo::client::CoreAPIClient(calls.transport)};
      calls.reply("invoices.export", exportReply(destination.toStdString()));
      const auto reply = finish(repository.exportPackage(std::nullopt, {"b", "a"}, destination));
      QCOMPARE(reply.count, std::int64_t(2));
      const json sent = calls.params("invoices.export", 0);
      QVERIFY(!sent.contains("scopeId"));
      QCOMPARE(sent["template"], json("reimbursement_zip"));
      QCOMPARE(sent["includeNeedsReview"], json(true));
      // The ids are given as "b", "a" so that sorting them on the way would show.
      QCOMPARE(sent["invoiceIds"], (json{"b", "a"}));
      QCOMPARE(sent["destinationPath"], json(destination.toStdString()));
      // The folder is already gone by now, so its path can only be had from the recorded request.
      // Only the beginning of the name is compared.
      const QString staging = QString::fromStdString(sent["stagingDirectory"].get<std::string>());
      QVERIFY2(staging.startsWith(where.path() + "/.pimo-export-stage-"), qPrintable(staging));
      // The scripted core writes no package, so after the call the destination's folder must be
      // completely empty.
      QCOMPARE(hiddenEntries(where.path()), QStringList());
    }
    {
      // The core fails: the error reaches the caller, the folder still goes.
      ScriptedCalls calls;
      CoreInvoiceRepository repository{pimo::client::CoreAPIClient(calls.transport)};
      calls.transport->queueReply("invoices.export",
                                  pimo::test::ScriptedTransport::errorReply({{"domainCode", "EXPORT"}}));
      expectThrows(repository.exportPackage(QStringLiteral("personal"), {"a"}, destination));
      QCOMPARE(calls.params("invoices.export", 0)["scopeId"], json("personal"));
      QCOMPARE(hiddenEntries(where.path()), QStringList());
    }
    {
      // No folder can be made there: nothing is sent.
      ScriptedCalls calls;
      CoreInvoiceRepository repository{pimo::client::CoreAPIClient(calls.transport)};
      // The parent "missing" does not exist, so the staging folder cannot be created beside the
      // package. The count of 0 shows that this error comes before the request.
      expectThrows(repository.exportPackage(std::nullopt, {"a"}, where.filePath("missing/Pimo.zip")));
      QCOMPARE(calls.count("invoices.export"), std::size_t(0));
    }
    // The staging folder is the user's alone.
    const QString staging = makeExportStagingFolder(destination);
    // The keyword struct is needed, because the function stat hides the type of the same name.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(staging).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    // A file inside makes the folder non-empty, so the removal has to take the contents along.
    QFile inner(staging + "/inner");
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.close();
    removeItem(staging);
    QVERIFY(!QFileInfo::exists(staging));
    removeItem(staging);  // already gone: nothing to report
    removeItem(where.filePath("never-there"));
  }
};

// Q_OBJECT stands in a .cpp file here, so the generated .moc has to be included below, after the
// class it refers to.
PIMO_APP_TEST(InvoiceRepositoryTest)
#include "invoice_repository_test.moc"
