// The invoice drawer over the invoice model (scripted transport, manual
// clock): the correction draft's reading and checks, the drawer's texts,
// states, banner and layout, the originals card, the preview copies, the
// workspace's Quick Look, the correction sheet and the package save.
#include <QtTest/QtTest>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <memory>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceDetailTexts.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceEditDraft.h"
#include "PimoMac/invoices/InvoiceEditSheet.h"
#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/invoices/InvoicePreviewFiles.h"
#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/views/FilePreviewPane.h"
#include "PimoMac/views/InvoicePreviewWindow.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/wire/WireCoding.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using pimo::test::drainEvents;
using pimo::test::ScriptedTransport;

namespace {

// The pattern is anchored at the start alone and ends with the hyphen after the UUID: 32
// upper-case hex digits and 4 inner hyphens make 36 characters, the last hyphen 37. The tests
// below therefore read the readable part of a copy's name with mid(37); a change of the prefix
// must change both.
const QRegularExpression kUUID(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-"));

// The hash is made from the id, so a test can tell which document an export asked for: "d2" is
// exported as "sha-d2". The MIME type is real for a PDF alone; other formats get "x/y", so what
// the tests see for them has to come from the format key.
json document(const std::string& id, const std::string& name, const std::string& format, bool primary = false,
              std::int64_t size = 84'000) {
  return {{"documentId", id}, {"filename", name},     {"mimeType", format == "pdf" ? "application/pdf" : "x/y"},
          {"sizeBytes", size}, {"blobSha256", "sha-" + id}, {"format", format}, {"isPrimary", primary}};
}

// A reply of "invoices.get" with these keys over the plain record.
json detailWith(const std::string& id, json extra) {
  // An extra written as {} arrives here as JSON null, not as an empty object, and update() throws
  // on null; the is_object() test lets such callers have the plain record. The merge is shallow: a
  // nested value such as sourceRef replaces the old one whole.
  json reply = detailReply(id);
  if (extra.is_object()) reply["invoice"].update(extra);
  return reply;
}

// The reply is const, so the lookup of "invoice" cannot create the key: it has to be there
// already.
pimo::wire::InvoiceDetail decodedDetail(const json& reply) {
  return pimo::wire::decode<pimo::wire::InvoiceDetail>(reply["invoice"]).value();
}

// The drawer offscreen over a scripted model with one invoice shown.
struct Drawer {
  // The order of the members matters: the view is declared after the rig and so is destroyed
  // first, while the model it points to still lives.
  InvoiceRig rig;
  std::unique_ptr<InvoiceDetailView> view;
  std::vector<std::pair<QString, QString>> opened;
  // The openSourceEmail callback keeps this pointer, so a Drawer has to stay at the address where
  // it was built. The default width of 900 lies above the 780 at which the drawer changes to its
  // split layout.
  explicit Drawer(int width = 900) {
    view = std::make_unique<InvoiceDetailView>(InvoiceDetailInputs{
        .model = rig.model.get(),
        .openSourceEmail = [this](const QString& a, const QString& t) { opened.emplace_back(a, t); }});
    view->resize(width, 500);
    view->show();
    drainEvents();
  }
  // The reply has to be queued before the selection asks for it. After the model has finished, the
  // events are drained so that the view has caught up before a test looks at it. Callers pass the
  // id that the reply was built with; the default fits detailWith("a", ...).
  void show(const json& reply, const std::string& id = "a") {
    rig.reply("invoices.get", reply);
    finish(rig.model->selectInvoice(QString::fromStdString(id)));
    drainEvents();
  }
  // Null means that no descendant has this object name and type. Tests use !find(...) to say that
  // a widget was not built at all, which is stronger than !shown(...).
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return view->findChild<T*>(name);
  }
  // isVisibleTo() asks whether the widget would show if the drawer did, so the answer does not
  // depend on the state of the window around the drawer. A widget that does not exist counts as
  // not shown.
  bool shown(const QString& name) const {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(view.get());
  }
  // A missing label and a label without text both give an empty string, so a comparison with an
  // empty text would not prove that the label exists.
  QString text(const QString& name) const {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QString();
  }
};

// The pictures go to the folder named by the environment variable, or to the system's temporary
// folder when it is unset. mkpath() also succeeds when the folder is already there, so this can be
// called for each picture.
QString artifacts() {
  const QString folder = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath()) + QStringLiteral("/invoices");
  QDir().mkpath(folder);
  return folder;
}

// Looks for a visible file dialog first among the top-level widgets, then among the children of
// those widgets, where a dialog that is not a window of its own would be. Null means none is up
// yet, so the caller polls this after the click.
QFileDialog* shownPanel() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* panel = qobject_cast<QFileDialog*>(window); panel && panel->isVisible()) return panel;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* panel = window->findChild<QFileDialog*>(); panel && panel->isVisible()) return panel;
  return nullptr;
}

}  // namespace

// Qt Test runs the private slots as tests, with initTestCase first. The temporary folder is a
// member because the preview copies of several tests go there: it has to outlive them and is
// removed with the test object.
class InvoiceDetailTest : public QObject {
  Q_OBJECT
  QTemporaryDir runtime_;

 private:
  Q_SLOT void initTestCase() {
    // The private temporary root of the copies: a folder of this test.
    QVERIFY(runtime_.isValid());
    // A runtime directory is expected to belong to its user alone, so group and others lose their
    // rights before the path is published in the environment.
    QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Has to be set before the first preview copy is made; previewCopiesAreNewOwnerOnlyFiles
    // expects its files under this path.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
  }

  // Amounts are held as whole minor units, and the number of fraction digits depends on the
  // currency. These rows fix the reading in that form, the writing back to text, and the two other
  // parsers of the draft, for the tax rate and the issue date.
  Q_SLOT void draftReadsAmountsExactly() {
    struct Case {
      const char* what;
      const char* currency;
      const char* text;
      // No value means the text is refused, which is different from an amount of zero.
      std::optional<std::int64_t> minor;
    };
    // Commas, blanks and yen signs are dropped, then the digits are scaled: "1,234.5" in CNY
    // becomes 1234.5 and so 123450. JPY and TWD take no fraction, an unknown code takes two
    // digits, and the code's case does not matter ("jpy"). Surplus digits are refused, not
    // rounded. The last rows sit at the 64-bit limit: in CNY the text ending in 58.08 would need
    // 9223372036854775808 units, one too many.
    const Case cases[] = {
        {"grouping removed", "CNY", "1,234.50", 123450},
        {"fullwidth yen sign", "CNY", "\xEF\xBF\xA5" "1,234.5", 123450},
        {"yen sign", "CNY", "\xC2\xA5" "8", 800},
        {"three fraction digits", "CNY", "12.345", std::nullopt},
        {"a fraction in yen", "JPY", "1500.5", std::nullopt},
        {"whole yen", "jpy", "1500", 1500},
        {"negative", "CNY", "-12.50", -1250},
        {"whole dollars of Taiwan", "TWD", "100", 100},
        {"cents of Taiwan", "TWD", "100.5", std::nullopt},
        {"an unnamed code", "XYZ", "1.5", 150},
        {"no number", "CNY", "12abc", std::nullopt},
        {"two points", "CNY", "1.2.3", std::nullopt},
        {"empty after cleaning", "CNY", " , ", std::nullopt},
        {"largest", "JPY", "9223372036854775807", 9223372036854775807LL},
        {"past the largest", "JPY", "9223372036854775808", std::nullopt},
        {"past the largest in cents", "CNY", "92233720368547758.08", std::nullopt},
    };
    for (const Case& c : cases)
      QVERIFY2(parseMinorUnits(QString::fromUtf8(c.text), QLatin1String(c.currency)) == c.minor, c.what);
    // Writing drops trailing zeros of the fraction but keeps a zero before the point: 12340
    // becomes "123.4" and 5 becomes "0.05".
    QCOMPARE(minorUnitsText(12345, QStringLiteral("CNY")), QStringLiteral("123.45"));
    QCOMPARE(minorUnitsText(12340, QStringLiteral("CNY")), QStringLiteral("123.4"));
    QCOMPARE(minorUnitsText(5, QStringLiteral("CNY")), QStringLiteral("0.05"));
    QCOMPARE(minorUnitsText(-1250, QStringLiteral("CNY")), QStringLiteral("-12.5"));
    QCOMPARE(minorUnitsText(1500, QStringLiteral("jpy")), QStringLiteral("1500"));
    QCOMPARE(minorUnitsText(100, QStringLiteral("TWD")), QStringLiteral("100"));
    // The smallest 64-bit value has no positive counterpart, so a writer that negates first and
    // then splits off the cents would overflow here.
    QCOMPARE(minorUnitsText(std::numeric_limits<std::int64_t>::min(), QStringLiteral("CNY")),
             QStringLiteral("-92233720368547758.08"));
    // A rate is kept in hundredths of a percent, so "6.5" becomes 650 and "100" becomes 10000, the
    // upper end. The percent sign may stand on either side. "6.555" is finer than the unit, and a
    // comma is refused here, unlike in an amount.
    const std::pair<const char*, std::optional<std::int64_t>> rates[] = {
        {"13%", 1300}, {"%6.5", 650}, {"100", 10000}, {"0", 0}, {"100.01", std::nullopt},
        {"-1", std::nullopt}, {"6.555", std::nullopt}, {"1,3", std::nullopt}};
    for (const auto& [text, bp] : rates) QVERIFY2(parseTaxRateBasisPoints(QLatin1String(text)) == bp, text);
    // The expected value is 16:00 UTC on 4 March 2024, which is midnight of 5 March at UTC+8; the
    // date is not read as a day in UTC. Blanks around the text are ignored.
    QCOMPARE(issueDateMilliseconds(QStringLiteral(" 2024-03-05 ")), std::optional<std::int64_t>(1709568000000));
    // The text has the right shape but the day does not exist; it has to be refused and not rolled
    // over to 1 March.
    QCOMPARE(issueDateMilliseconds(QStringLiteral("2024-02-30")), std::nullopt);
  }

  // The draft reports one message at a time, so the order of its checks decides what the user
  // reads first. The rows cover the single checks and that order; the rest covers the conversion
  // of a valid draft and the filling of a draft from a stored invoice.
  Q_SLOT void draftChecksInOrder() {
    // The smallest valid draft: a currency and a total, with the other fields blank. Each row
    // changes this, so a message comes from the row's own change.
    const auto base = [] {
      InvoiceEditDraft d;
      d.currency = QStringLiteral("CNY");
      d.totalAmount = QStringLiteral("10");
      return d;
    };
    struct Case {
      const char* what;
      std::function<void(InvoiceEditDraft&)> change;
      const char* message;  // none: valid
    };
    // Rows with several bad fields show which check comes first: the currency before the total,
    // the tax amount before the date and the rate. With amountMissing set, a blank or zero total
    // is refused with its own sentence, while a zero total is valid otherwise. The Cyrillic row
    // has three letters, so counting letters is not enough.
    const Case cases[] = {
        {"valid", [](InvoiceEditDraft&) {}, nullptr},
        {"two letters", [](InvoiceEditDraft& d) { d.currency = "ab"; }, "Enter a three-letter currency code."},
        {"four letters", [](InvoiceEditDraft& d) { d.currency = "abcd"; }, "Enter a three-letter currency code."},
        {"a digit", [](InvoiceEditDraft& d) { d.currency = "a1c"; }, "Enter a three-letter currency code."},
        {"Cyrillic letters", [](InvoiceEditDraft& d) { d.currency = QString::fromUtf8("абв"); },
         "Enter a three-letter currency code."},
        {"currency before the total",
         [](InvoiceEditDraft& d) {
           d.currency = "ab";
           d.totalAmount = "x";
         },
         "Enter a three-letter currency code."},
        {"blank total", [](InvoiceEditDraft& d) { d.totalAmount = " "; }, "Enter a valid total amount."},
        {"blank missing total",
         [](InvoiceEditDraft& d) {
           d.amountMissing = true;
           d.totalAmount = "";
         },
         "Enter the total amount shown on the original invoice."},
        {"zero missing total",
         [](InvoiceEditDraft& d) {
           d.amountMissing = true;
           d.totalAmount = "0";
         },
         "Enter the total amount shown on the original invoice."},
        {"zero total", [](InvoiceEditDraft& d) { d.totalAmount = "0"; }, nullptr},
        {"three decimals", [](InvoiceEditDraft& d) { d.totalAmount = "12.345"; }, "Enter a valid total amount."},
        {"tax before the date",
         [](InvoiceEditDraft& d) {
           d.taxAmount = "x";
           d.issueDate = "2024/03/05";
           d.taxRate = "200";
         },
         "Enter a valid tax amount or leave it blank."},
        {"amount before tax", [](InvoiceEditDraft& d) { d.amountBeforeTax = "1.234"; },
         "Enter a valid amount before tax or leave it blank."},
        {"impossible day", [](InvoiceEditDraft& d) { d.issueDate = "2024-02-30"; }, "Use YYYY-MM-DD for the issue date."},
        {"rate past 100", [](InvoiceEditDraft& d) { d.taxRate = "100.01"; }, "Enter a tax rate between 0 and 100%."},
    };
    for (const Case& c : cases) {
      // A fresh draft for each row, so that no change carries over to the next one.
      InvoiceEditDraft d = base();
      c.change(d);
      const std::optional<QString> message = d.validationMessage();
      QVERIFY2(message == (c.message ? std::optional<QString>(QString::fromUtf8(c.message)) : std::nullopt), c.what);
      // The two methods have to agree: fields are handed out exactly when there is no message. A
      // caller may therefore test either of them.
      QVERIFY2(d.editableFields().has_value() == !c.message, c.what);
    }
    // The fields of a valid draft.
    InvoiceEditDraft d = base();
    // Written as a user might type it, with blanks, a yen sign, grouping and a percent sign, to
    // show that editableFields() cleans what the checks let through.
    d.currency = QStringLiteral(" cny ");
    d.totalAmount = QString::fromUtf8("\xEF\xBF\xA5" "1,234.5");
    d.taxRate = QStringLiteral("13%");
    d.issueDate = QStringLiteral(" 2024-03-05 ");
    d.issuer = QStringLiteral("  Acme  ");
    d.buyer = QStringLiteral("   ");
    const InvoiceEditableFields fields = d.editableFields().value();
    QCOMPARE(fields.currency, QStringLiteral("CNY"));
    QCOMPARE(fields.amountTotalMinor, 123450);
    QCOMPARE(fields.taxRateBp, std::optional<std::int64_t>(1300));
    QCOMPARE(fields.issuedAtMs, std::optional<std::int64_t>(1709568000000));
    QCOMPARE(fields.issuer, std::optional<QString>("Acme"));
    // A name made of blanks becomes no value, not an empty string, just as the untouched tax
    // amount below becomes no value and not zero.
    QCOMPARE(fields.buyer, std::nullopt);
    QCOMPARE(fields.amountTaxMinor, std::nullopt);
    // Filled from a detail: the total as text, or empty while it is missing.
    const json stored = detailWith("a", {{"amountTotalMinor", 12345}, {"taxRateBp", 650},
                                         {"issuedAtMs", 1709568000000}, {"amountTaxMinor", 1200}});
    const InvoiceEditDraft filled(decodedDetail(stored));
    QCOMPARE(filled.totalAmount, QStringLiteral("123.45"));
    QCOMPARE(filled.taxAmount, QStringLiteral("12"));
    QCOMPARE(filled.taxRate, QStringLiteral("6.5"));
    QCOMPARE(filled.issueDate, QStringLiteral("2024-03-05"));
    json missingReply = stored;
    // The stored amount is still 12345 in this copy, so the empty total comes from flag 32 and not
    // from a zero. The draft is then invalid until a total is typed.
    missingReply["invoice"]["systemFlags"] = 32;
    const InvoiceEditDraft missing(decodedDetail(missingReply));
    QCOMPARE(missing.totalAmount, QString());
    QCOMPARE(missing.validationMessage(), std::optional<QString>("Enter the total amount shown on the original invoice."));
  }

  // Covers the free functions behind the drawer's texts: the symbol and previewability of a
  // format, sizes, the choice of the primary document, the file names proposed for saving, and the
  // state of the original.
  Q_SLOT void detailTextsAndSuggestedNames() {
    struct Symbol {
      const char* format;
      const char* symbol;
      bool previewable;
    };
    // Formats are matched in lower case exactly: "PDF" falls to the general symbol and cannot be
    // previewed, the same as an unknown "zip". An OFD has a symbol of its own but no preview.
    for (const Symbol& s : {Symbol{"pdf", "doc.richtext.fill", true}, Symbol{"ofd", "doc.text.fill", false},
                            Symbol{"xml", "chevron.left.forwardslash.chevron.right", true},
                            Symbol{"image", "photo.fill", true}, Symbol{"PDF", "doc.fill", false},
                            Symbol{"zip", "doc.fill", false}}) {
      QCOMPARE(invoiceDocumentSymbol(s.format), QLatin1String(s.symbol));
      QCOMPARE(isPreviewableFormat(s.format), s.previewable);
    }
    // Sizes count in thousands, not in 1024s: 84000 bytes are 84 KB. A fraction shows when there
    // is one, so 5200000 gives "5.2 MB" and 5000000 gives "5 MB", and a single byte takes the
    // singular.
    QCOMPARE(invoiceByteCountText(84'000), QStringLiteral("84 KB"));
    QCOMPARE(invoiceByteCountText(5'200'000), QStringLiteral("5.2 MB"));
    QCOMPARE(invoiceByteCountText(5'000'000), QStringLiteral("5 MB"));
    QCOMPARE(invoiceByteCountText(1), QStringLiteral("1 byte"));
    QCOMPARE(invoiceByteCountText(512), QStringLiteral("512 bytes"));
    // The primary document stands second in the list, so that taking the first one would fail the
    // checks below.
    const auto docs = decodedDetail(detailWith("a", {{"documents", json::array({document("d1", "first.pdf", "pdf"),
                                                                                 document("d2", "second.pdf", "pdf",
                                                                                          true)})}}));
    QCOMPARE(primaryDocument(docs.documents)->documentId, "d2");
    QCOMPARE(documentSizeLine(docs.documents[0]), QStringLiteral("PDF · 84 KB"));
    QCOMPARE(suggestedOriginalFileName(docs), QStringLiteral("second.pdf"));
    QCOMPARE(originalsPackageFileName(docs), QStringLiteral("Invoice-a.zip"));
    struct Name {
      const char* what;
      json extra;
      const char* name;
    };
    // The rows go down the order of choice when there are no documents: the name of the source
    // file, then the invoice number with the extension of the provider's kind, then the invoice id
    // with ".pdf". The first row has no number, the last has neither.
    const Name names[] = {
        {"source file of an OFD provider",
         {{"providerKind", "vat_cn_ofd"}, {"sourceRef", {{"kind", "manual"}, {"fileUri", "file:///tmp/in/x.ofd"}}}},
         "x.ofd"},
        {"number and kind", {{"providerKind", "vat_cn_ofd"}, {"invoiceNumber", "2024 001"}}, "2024 001.ofd"},
        {"the id without a number", {}, "a.pdf"},
    };
    for (const Name& n : names) QVERIFY2(suggestedOriginalFileName(decodedDetail(detailWith("a", n.extra))) == n.name, n.what);
    QVERIFY(!primaryDocument({}));
    const auto status = [](json extra) { return invoiceOriginalStatus(decodedDetail(detailWith("a", extra))); };
    // Both a stored file and a provider are given here, and the stored file wins. Without either,
    // the state is notDownloaded.
    QCOMPARE(status({{"blobSha256", "s"}, {"remoteOriginal", {{"provider", "P"}, {"host", "h"}}}}).state,
             InvoiceOriginalState::legacy);
    QCOMPARE(status({{"remoteOriginal", {{"provider", "Nuonuo"}, {"host", "nnfp.example"}}}}).subtitle,
             QStringLiteral("Pimo securely retrieves originals from Nuonuo (nnfp.example). You can retry now."));
    QCOMPARE(status({}).state, InvoiceOriginalState::notDownloaded);
  }

  // Uses the rig's recording exporter, which keeps the requests it gets: the tests read the path
  // that was chosen and the hash that was asked for, not the contents of a file.
  Q_SLOT void previewCopiesAreNewOwnerOnlyFiles() {
    InvoiceRig rig;
    // A document named a/b:c.pdf: cut at the slash, the colon a hyphen.
    const auto doc = pimo::wire::decode<pimo::wire::InvoiceDocument>(document("doc-1", "a/b:c.pdf", "pdf")).value();
    const InvoicePreviewOutcome first = finish(previewDocument(rig.exporter, doc));
    const InvoicePreviewOutcome second = finish(previewDocument(rig.exporter, doc));
    QVERIFY(first.file && second.file);
    // The same document twice gives two paths, because each copy gets a new UUID. A copy that is
    // open in one window is not overwritten by the next preview.
    QVERIFY(*first.file != *second.file);
    const QFileInfo file(*first.file);
    QVERIFY2(kUUID.match(file.fileName()).hasMatch(), qPrintable(file.fileName()));
    // After the 37 characters of the UUID come the document's id, a hyphen and the cleaned name:
    // "a/b:c.pdf" loses "a/" and turns ":" into "-", which leaves "b-c.pdf".
    QCOMPARE(file.fileName().mid(37), QStringLiteral("doc-1-b-c.pdf"));
    QCOMPARE(file.absolutePath(), QDir(runtime_.path()).filePath(QStringLiteral("pimo/PimoInvoicePreview")));
    // The mask 0x0077 holds Qt's permission bits for the group and for others; none of them may be
    // set on the folder.
    QCOMPARE(QFileInfo(file.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(rig.exporter->exports.back().sha256, QStringLiteral("sha-doc-1"));
    QVERIFY(rig.exporter->exports.back().replaceExisting);
    // The invoice's own original, named after its number and kind.
    rig.reply("invoices.get", detailWith("inv-9", {{"providerKind", "vat_cn_ofd"}, {"invoiceNumber", "2024 001"},
                                                   {"blobSha256", "own"}}));
    // previewLegacy() is handed the model's current detail, which is dereferenced below, so the
    // selection has to finish first.
    finish(rig.model->selectInvoice("inv-9"));
    const InvoicePreviewOutcome legacy = finish(previewLegacy(*rig.model, *rig.model->detail()));
    // The name has the same build as that of a document, with the invoice's id in front. The rest
    // is the name suggestedOriginalFileName() gives for such an invoice.
    QCOMPARE(QFileInfo(*legacy.file).fileName().mid(37), QStringLiteral("inv-9-2024 001.ofd"));
    QCOMPARE(rig.exporter->exports.back().sha256, QStringLiteral("own"));
    // Without a stored original: the model's sentence.
    rig.reply("invoices.get", detailWith("inv-8", {}));
    finish(rig.model->selectInvoice("inv-8"));
    const InvoicePreviewOutcome none = finish(previewLegacy(*rig.model, *rig.model->detail()));
    // An outcome carries either a file or an error sentence; here there is nothing to export, so
    // the sentence stands alone.
    QCOMPARE(none.file, std::nullopt);
    QCOMPARE(none.error, std::optional<QString>("This invoice does not have a local source document."));
    // Quick Look takes the primary document, then names it alone.
    rig.reply("invoices.get", detailWith("inv-7", {{"documents", json::array({document("d1", "one.pdf", "pdf"),
                                                                               document("d2", "two.pdf", "pdf", true)})}}));
    // Quick Look gets an id, not a loaded detail: it uses up the queued "invoices.get" reply
    // itself, which is why nothing is selected before the call.
    const auto quick = finish(quickLookInvoice(*rig.model, rig.exporter, QStringLiteral("inv-7")));
    QVERIFY(quick && quick->file);
    QCOMPARE(QFileInfo(*quick->file).fileName().mid(37), QStringLiteral("two.pdf"));
    QCOMPARE(rig.exporter->exports.back().sha256, QStringLiteral("sha-d2"));
    // A detail that does not load: nothing at all.
    rig.transport->queueReply("invoices.get", ScriptedTransport::errorReply(coreError("NOT_FOUND")));
    // The outer optional is empty, which differs from an outcome that holds an error: with no
    // detail there is neither a file nor a sentence to show.
    QCOMPARE(finish(quickLookInvoice(*rig.model, rig.exporter, QStringLiteral("gone"))), std::nullopt);
  }

  // Previews through the exporter's own staging and rename, of originals
  // whose names are long in any script, with a mail document's id (185
  // bytes): each opens from a file whose name the file system takes (at
  // most 255 bytes), the UUID and the extension whole, the id cut before
  // the original's own name.
  Q_SLOT void previewsOpenWhateverTheNamesLength() {
    // The contents matter only as bytes to read back; the XML rows use them too, since no viewer
    // opens these files.
    const QByteArray bytes("%PDF-1.4 preview");
    // The core's export as the bridge answers it: the bytes at the path.
    auto exporter = std::make_shared<CoreAttachmentExporter>([bytes](const std::string&, const std::string& path) {
      // Stands in for the core: it writes the file at the path it is given and answers with JSON
      // text. A name that the file system refuses makes open() fail, and the reply then says so,
      // which is how a name that is too long would show up here.
      QFile file(QString::fromStdString(path));
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return std::string(R"({"ok":false})");
      return R"({"ok":true,"data":{"bytesWritten":)" + std::to_string(bytes.size()) + "}}";
    });
    // The readable part is 105 characters, so 80 sevens fill it up to 185. It must not grow past
    // 185: the unsigned subtraction would wrap round to a huge count.
    const std::string id = [] {
      std::string made = "doc:inv-1741000000000-5f3a9c1e:acc-imap-1741000000000-0a1b2c3d:msg-1741000000000-INBOX-"
                         "1700000000-42:att-";
      made += std::string(185 - made.size(), '7');
      return made;
    }();
    QCOMPARE(id.size(), std::size_t(185));
    // Nine characters repeated 23 times are 207, cut to 200. Each takes three bytes in UTF-8, so
    // the name alone is 600 bytes, far over the limit, although 200 characters would seem to fit.
    const QString chinese = QString(QStringLiteral("增值税电子普通发票")).repeated(23).left(200);
    struct Row {
      const char* what;
      QString filename;
      const char* format;
      QString ending;  // the file name's end
    };
    // Without an extension in the name, the ending comes from the format. The last row fits whole:
    // 37 bytes for the UUID, 185 for the id, 1 for the hyphen and 10 for the short name make 233.
    // There the id is kept complete, with its colons turned into hyphens.
    const Row rows[] = {
        {"200 Chinese characters, a PDF", chinese + ".pdf", "pdf", QStringLiteral(".pdf")},
        {"200 Chinese characters, an XML", chinese + ".xml", "xml", QStringLiteral(".xml")},
        {"200 Chinese characters without an extension", chinese, "pdf", QStringLiteral(".pdf")},
        {"200 ASCII letters", QString(200, QLatin1Char('a')) + ".pdf", "pdf", QStringLiteral(".pdf")},
        {"a short name keeps the id", QStringLiteral("发票.pdf"), "pdf", QString::fromStdString(id).replace(':', '-') + "-发票.pdf"},
    };
    for (const Row& row : rows) {
      const auto doc = pimo::wire::decode<pimo::wire::InvoiceDocument>(
                           document(id, row.filename.toStdString(), row.format))
                           .value();
      const InvoicePreviewOutcome shown = finish(previewDocument(exporter, doc));
      QVERIFY2(shown.file, qPrintable(QStringLiteral("%1: %2").arg(row.what, shown.error.value_or("?"))));
      const QFileInfo file(*shown.file);
      // The limit counts bytes, so the name is measured in UTF-8 and not by the length of the
      // QString.
      QVERIFY2(file.fileName().toUtf8().size() <= 255, row.what);
      QVERIFY2(kUUID.match(file.fileName()).hasMatch(), row.what);
      QVERIFY2(file.fileName().endsWith(row.ending), qPrintable(file.fileName()));
      QFile copy(*shown.file);
      // Reading the copy back proves that the export reached its final path, not just that a name
      // was chosen.
      QVERIFY(copy.open(QIODevice::ReadOnly));
      QCOMPARE(copy.readAll(), bytes);
    }
    // The 200 characters fill what the UUID leaves: no room for the id.
    const auto doc =
        pimo::wire::decode<pimo::wire::InvoiceDocument>(document(id, (chinese + ".pdf").toStdString(), "pdf")).value();
    // Of 255 bytes the UUID takes 37 and ".pdf" 4, which leaves 214, or 71 of these three-byte
    // characters. The original's name is cut to fit, and its text follows the UUID at once.
    const QString name = QFileInfo(*finish(previewDocument(exporter, doc)).file).fileName();
    QVERIFY2(name.mid(37).startsWith(QStringLiteral("增值税电子普通发票")), qPrintable(name));
    // The workspace's Quick Look names the primary document alone, within
    // the same limit.
    InvoiceRig rig;
    // The rig supplies the detail while the copy goes through the writing exporter from above, so
    // the name has to be one the file system accepts.
    rig.reply("invoices.get", detailWith("inv-7", {{"documents", json::array({document(id, (chinese + ".xml").toStdString(),
                                                                                        "xml", true)})}}));
    const auto quick = finish(quickLookInvoice(*rig.model, exporter, QStringLiteral("inv-7")));
    // The message looks into quick only when it holds a value, because QVERIFY2 builds its text
    // from the same expression that may have failed.
    QVERIFY2(quick && quick->file, quick ? qPrintable(quick->error.value_or("?")) : "no detail");
    QVERIFY(QFileInfo(*quick->file).fileName().toUtf8().size() <= 255);
    QVERIFY(QFileInfo(*quick->file).fileName().endsWith(QStringLiteral(".xml")));
  }

  // Walks one drawer through its states. The steps build on each other: the second invoice stays
  // loaded while the loading and error states are laid over it.
  Q_SLOT void drawerStatesAndLayout() {
    Drawer d(900);
    // Nothing is selected yet, so the drawer has no content and no Edit button.
    QCOMPARE(d.view->content(), InvoiceDetailView::Content::none);
    QVERIFY(!d.shown(QStringLiteral("invoices.edit")));
    d.show(detailWith("a", {{"issuer", "Seller Co"}, {"buyer", ""}}));
    QCOMPARE(d.view->content(), InvoiceDetailView::Content::detail);
    QVERIFY(d.shown(QStringLiteral("invoices.edit")));
    // Not in the loaded list: no party, no amount.
    QVERIFY(!d.shown(QStringLiteral("invoices.detailHeaderParty")));
    QCOMPARE(d.text(QStringLiteral("invoices.information.0")), QStringLiteral("—"));  // an empty buyer
    // The rows are named by position: 0 holds the buyer and 1 the issuer. A value that is missing
    // or empty shows as a dash, so a row is not left blank.
    QCOMPARE(d.text(QStringLiteral("invoices.information.1")), QStringLiteral("Seller Co"));
    QCOMPARE(d.text(QStringLiteral("invoices.information.3")), QStringLiteral("—"));
    QVERIFY(d.view->isSplitLayout());
    // 780 is the smallest width that splits the layout. Both sides of the edge are tried, and the
    // layout has to change back on the same drawer.
    d.view->resize(779, 500);
    drainEvents();
    QVERIFY(!d.view->isSplitLayout());
    d.view->resize(780, 500);
    drainEvents();
    QVERIFY(d.view->isSplitLayout());
    // Another invoice: the one card shows its values.
    d.show(detailWith("b", {{"issuer", "Other Co"}, {"buyer", "Buyer Co"}}), "b");
    // Counting is needed because find() returns the first match: a card left over from invoice "a"
    // would otherwise hide behind the right one, or answer in its place.
    QCOMPARE(d.view->findChildren<QLabel*>(QStringLiteral("invoices.information.1")).size(), 1);
    QCOMPARE(d.text(QStringLiteral("invoices.information.0")), QStringLiteral("Buyer Co"));
    QCOMPARE(d.text(QStringLiteral("invoices.information.1")), QStringLiteral("Other Co"));
    // Loading wins over an error, an error over a detail.
    d.rig.model->storeDetailErrorMessage(QStringLiteral("The invoice could not be loaded."));
    // The store calls set the model's state directly, with no request. Error, loading and the
    // detail of "b" are now present at once, which is what makes the order of precedence visible.
    d.rig.model->storeIsLoadingDetail(true);
    drainEvents();
    // Makes sure that setting the loading state did not clear the error; otherwise the next check
    // would say nothing about which of the two wins.
    QVERIFY(d.rig.model->isLoadingDetail());
    QVERIFY(d.rig.model->detailErrorMessage());
    QCOMPARE(d.view->content(), InvoiceDetailView::Content::loading);
    d.rig.model->storeIsLoadingDetail(false);
    drainEvents();
    QCOMPARE(d.view->content(), InvoiceDetailView::Content::error);
    // The resize button's title follows isExpanded.
    auto* resize = d.find<QToolButton>(QStringLiteral("invoices.detailResize"));
    QCOMPARE(resize->accessibleName(), QStringLiteral("Expand Invoice Drawer"));
    d.view->setIsExpanded(true);
    drainEvents();
    // The title appears both as the accessible name and as the tool tip; the first check reads
    // one, this one the other.
    QCOMPARE(resize->toolTip(), QStringLiteral("Restore Invoice Drawer"));
  }

  // The banner depends on the invoice's system flags, which are a bit set. Whether it can be
  // confirmed depends on them as well.
  Q_SLOT void reviewBannerFollowsTheFlags() {
    struct Case {
      std::int64_t flags;
      bool banner;
      bool confirmable;
    };
    // Flag 2 can be confirmed with the button, and 16 shows no banner. Flag 32 is the missing
    // total, which has to be typed, so confirming is off. It also wins in combination: 34 is 32
    // plus 2 and stays unconfirmable.
    for (const Case& c : {Case{0, false, false}, Case{2, true, true}, Case{16, false, false}, Case{32, true, false},
                          Case{34, true, false}}) {
      Drawer d;
      d.show(detailWith("a", {{"systemFlags", c.flags}}));
      QCOMPARE(d.shown(QStringLiteral("invoices.reviewExplanation")), c.banner);
      // Without a banner there is no button to ask, and the next line dereferences what it finds.
      if (!c.banner) continue;
      QCOMPARE(d.find<QPushButton>(QStringLiteral("invoices.confirmInformation"))->isEnabled(), c.confirmable);
      QCOMPARE(d.text(QStringLiteral("invoices.reviewReason")), invoiceReviewHint(c.flags));
    }
    // While an update runs: progress, Edit and Confirm off.
    Drawer d;
    d.show(detailWith("a", {{"systemFlags", 2}}));
    // The update is only marked as running in the model. Confirm was enabled for flag 2, so its
    // being off now comes from the update.
    d.rig.model->storeIsUpdating(true);
    drainEvents();
    QVERIFY(d.shown(QStringLiteral("invoices.detailProgress")));
    QVERIFY(!d.find<QPushButton>(QStringLiteral("invoices.edit"))->isEnabled());
    QVERIFY(!d.find<QPushButton>(QStringLiteral("invoices.confirmInformation"))->isEnabled());
    // Resizing does not touch the invoice, so it stays available while an update runs.
    QVERIFY(d.find<QToolButton>(QStringLiteral("invoices.detailResize"))->isEnabled());
  }

  // Four separate drawers, one for each mix of documents, stored original and provider; each block
  // destroys its drawer before the next one is built.
  Q_SLOT void originalsCardByDocuments() {
    const json remote = {{"provider", "Nuonuo"}, {"host", "nnfp.example"}};
    {
      Drawer d;
      // No PDF is among the documents although a provider is known, which is the case in which the
      // card offers to fetch the missing one.
      d.show(detailWith("a", {{"remoteOriginal", remote},
                              {"documents", json::array({document("o1", "a.ofd", "ofd", true),
                                                         document("x1", "a.xml", "xml")})},
                              {"sourceRef", {{"kind", "email.attachment"}, {"accountId", "acc"}, {"threadId", "t1"}}}}));
      // An OFD can be saved, not previewed; without a PDF the provider is offered.
      QVERIFY(!d.find(QStringLiteral("invoices.previewOriginal.o1")));
      QVERIFY(d.shown(QStringLiteral("invoices.saveOriginal.o1")));
      QVERIFY(d.shown(QStringLiteral("invoices.previewOriginal.x1")));
      QVERIFY(d.shown(QStringLiteral("invoices.missingPDF")));
      QVERIFY(d.shown(QStringLiteral("invoices.fetchMissingPDF")));
      // Dividers stand between rows, so two documents have one, and the single document in the
      // next block has none. The badge belongs to the primary document alone.
      QCOMPARE(d.view->findChildren<QWidget*>(QStringLiteral("invoices.documentDivider")).size(), 1);
      QCOMPARE(d.view->findChildren<QWidget*>(QStringLiteral("invoices.primaryBadge")).size(), 1);
      d.rig.model->storeIsFetchingOriginal(true);
      drainEvents();
      QVERIFY(!d.find(QStringLiteral("invoices.fetchMissingPDF"))->isEnabled());
      // Both "Open Source Email" buttons open the thread.
      const auto opens = d.view->findChildren<QPushButton*>(QStringLiteral("invoices.openSourceMail"));
      // The button appears in two places under the same object name, so find() would return just
      // one of them.
      QCOMPARE(opens.size(), 2);
      opens.front()->click();
      QCOMPARE(d.opened, (std::vector<std::pair<QString, QString>>{{"acc", "t1"}}));
    }
    {
      Drawer d;
      d.show(detailWith("a", {{"remoteOriginal", remote}, {"documents", json::array({document("p1", "a.pdf", "pdf")})}}));
      // One PDF is enough to drop the offer, even though this one is not marked as primary.
      QVERIFY(!d.find(QStringLiteral("invoices.missingPDF")));
      QVERIFY(d.shown(QStringLiteral("invoices.previewOriginal.p1")));
      QVERIFY(d.view->findChildren<QWidget*>(QStringLiteral("invoices.documentDivider")).isEmpty());
      QCOMPARE(d.text(QStringLiteral("invoices.originalSize.p1")), QStringLiteral("PDF · 84 KB"));
    }
    {
      // A legacy original takes precedence over the provider.
      Drawer d;
      // With no documents, the card falls back to the invoice's own stored file, whose buttons end
      // in "legacy" in place of a document id.
      d.show(detailWith("a", {{"remoteOriginal", remote}, {"blobSha256", "own"}}));
      QVERIFY(d.shown(QStringLiteral("invoices.previewOriginal.legacy")));
      QVERIFY(d.shown(QStringLiteral("invoices.saveOriginal.legacy")));
      QVERIFY(!d.find(QStringLiteral("invoices.fetchRemoteOriginal")));
      QCOMPARE(d.text(QStringLiteral("invoices.originalStatusTitle")),
               QStringLiteral("Original invoice file is stored locally"));
    }
    {
      Drawer d;
      d.show(detailWith("a", {{"remoteOriginal", remote}}));
      QVERIFY(d.shown(QStringLiteral("invoices.fetchRemoteOriginal")));
      // No reply is queued for the fetch: the test ends once the request has been sent.
      d.find<QPushButton>(QStringLiteral("invoices.fetchRemoteOriginal"))->click();
      QVERIFY(d.rig.sentCount("invoices.fetchOriginal", 1));
    }
  }

  // Switching between invoices with the same arrangement of rows reuses the widgets, and a
  // different arrangement rebuilds them. Reuse is the risky path, since names, texts and click
  // handlers all have to move to the new invoice.
  Q_SLOT void originalsRowsFollowAnotherInvoice() {
    // Keeps the account the same and varies the thread, so the thread id tells which invoice a
    // click belongs to.
    const auto withSource = [](const char* thread, json documents) {
      return json{{"documents", std::move(documents)},
                  {"sourceRef", {{"kind", "email.attachment"}, {"accountId", "acc"}, {"threadId", thread}}}};
    };
    Drawer d;
    d.show(detailWith("a", withSource("t1", json::array({document("p1", "scan.pdf", "pdf", true),
                                                         document("x1", "a.xml", "xml")}))));
    // A QPointer becomes null when its widget is destroyed. It can therefore show both that the
    // row is kept for "b" and that it is gone for "c", where a plain pointer would dangle.
    QPointer<QWidget> row = d.find(QStringLiteral("invoices.document.p1"));
    QVERIFY(row);
    // The same form: the rows are kept and name the other invoice's documents.
    d.show(detailWith("b", withSource("t2", json::array({document("q1", "other.pdf", "pdf", true),
                                                         document("y1", "b.xml", "xml")}))),
           "b");
    // The same widget under a new object name: the row for p1 was renamed to q1, not replaced.
    QCOMPARE(d.find(QStringLiteral("invoices.document.q1")), row.data());
    QVERIFY(!d.find(QStringLiteral("invoices.document.p1")));
    QCOMPARE(d.text(QStringLiteral("invoices.originalFile.q1")), QStringLiteral("other.pdf"));
    QCOMPARE(d.find(QStringLiteral("invoices.originalFile.y1"))->accessibleName(), QStringLiteral("b.xml"));
    QCOMPARE(d.view->findChildren<QWidget*>(QStringLiteral("invoices.primaryBadge")).size(), 1);
    // Their actions are the shown invoice's.
    d.view->findChildren<QPushButton*>(QStringLiteral("invoices.openSourceMail")).front()->click();
    // A handler still bound to the first invoice would report "t1" here.
    QCOMPARE(d.opened, (std::vector<std::pair<QString, QString>>{{"acc", "t2"}}));
    d.find<QToolButton>(QStringLiteral("invoices.previewOriginal.q1"))->click();
    // The copy is made asynchronously, so the window is not there yet when click() returns.
    QVERIFY(pimo::test::waitUntil([&] { return d.view->previewWindow() != nullptr; }));
    // The title is the name of the copy, which carries the document id and file name; a row that
    // still held the first document would end in "-p1-scan.pdf".
    QVERIFY(d.view->previewWindow()->windowTitle().endsWith(QStringLiteral("-q1-other.pdf")));
    d.view->previewWindow()->reject();
    // The preview is waited out before the next invoice is shown, so that its closing does not mix
    // with the rebuilding below.
    QVERIFY(pimo::test::waitUntil([&] { return !d.view->previewURL(); }));
    // Another form (an OFD, no preview): the column is made again.
    d.show(detailWith("c", withSource("t3", json::array({document("o1", "c.ofd", "ofd", true)}))), "c");
    // The old rows were destroyed with the column, which the QPointer reports.
    QVERIFY(!row);
    QVERIFY(d.shown(QStringLiteral("invoices.saveOriginal.o1")));
    QVERIFY(!d.find(QStringLiteral("invoices.previewOriginal.o1")));
    QVERIFY(!d.find(QStringLiteral("invoices.document.q1")));
  }

  Q_SLOT void documentPreviewOpensTheWindowAndStatusPrefersTheAction() {
    Drawer d;
    d.show(detailWith("a", {{"documents", json::array({document("p1", "scan.pdf", "pdf", true)})}}));
    // With no action message set, the status line shows the model's message.
    d.rig.model->storeStatusMessage(QStringLiteral("Model says"));
    drainEvents();
    QCOMPARE(d.text(QStringLiteral("invoices.detailStatus")), QStringLiteral("Model says"));
    d.find<QToolButton>(QStringLiteral("invoices.previewOriginal.p1"))->click();
    // The address of the copy and the window are waited for separately, because the window may
    // appear after the address is set.
    QVERIFY(pimo::test::waitUntil([&] { return d.view->previewURL().has_value(); }));
    QVERIFY(pimo::test::waitUntil([&] { return d.view->previewWindow() != nullptr; }));
    auto* window = qobject_cast<InvoicePreviewWindow*>(d.view->previewWindow());
    QVERIFY(window);
    QVERIFY(window->windowTitle().endsWith(QStringLiteral("-p1-scan.pdf")));
    // The recording exporter writes nothing: the failure text, never a crash.
    QCOMPARE(window->pane()->shownKind(), FilePreviewPane::Kind::failed);
    // Closing the window has to clear the address as well; it is the state that says a preview is
    // open.
    window->reject();
    QVERIFY(pimo::test::waitUntil([&] { return !d.view->previewURL(); }));
    d.view->setActionMessage(QStringLiteral("Saved original document (84 KB)."));
    drainEvents();
    // The model's message is still set, so this shows that the drawer's own action message takes
    // precedence over it.
    QCOMPARE(d.text(QStringLiteral("invoices.detailStatus")), QStringLiteral("Saved original document (84 KB)."));
  }

  // Drives the preview window directly with files on disk, reusing one window for three files;
  // each call to showFile() has to replace the kind shown before.
  Q_SLOT void previewWindowShowsXMLAsPlainText() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("e.xml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The document declares an external entity and uses it. The pane must show the source as it
    // stands: if the XML were parsed, "&e;" would be replaced or lost.
    file.write("<!DOCTYPE x [<!ENTITY e SYSTEM \"http://example.invalid/\">]><x>&e;</x>");
    // Closing flushes the text to disk, so the window does not read a file that is still empty.
    file.close();
    InvoicePreviewWindow window;
    window.showFile(QUrl::fromLocalFile(path));
    QCOMPARE(window.pane()->shownKind(), FilePreviewPane::Kind::text);
    QVERIFY(window.pane()->textView()->toPlainText().contains(QStringLiteral("&e;")));
    // A picture that does not decode, and a format it does not show.
    const QString broken = folder.filePath(QStringLiteral("b.png"));
    QFile png(broken);
    QVERIFY(png.open(QIODevice::WriteOnly));
    // The file starts like a PNG but has no image data. The hex escape ends before "P", which is
    // not a hex digit, so the first byte is 0x89.
    png.write("\x89PNG not really");
    png.close();
    window.showFile(QUrl::fromLocalFile(broken));
    QCOMPARE(window.pane()->shownKind(), FilePreviewPane::Kind::failed);
    // This file is not created at all; the window still takes its title from the name and shows
    // the failure.
    window.showFile(QUrl::fromLocalFile(folder.filePath(QStringLiteral("c.ofd"))));
    QCOMPARE(window.pane()->shownKind(), FilePreviewPane::Kind::failed);
    QCOMPARE(window.windowTitle(), QStringLiteral("c.ofd"));
  }

  // Follows one sheet from a missing total, through a refused save, to an accepted one.
  Q_SLOT void editSheetClosesOnlyOnATrueSave() {
    Drawer d;
    // Flag 32 makes the draft start with an empty total, so the sheet opens with a message and
    // with Save off.
    d.show(detailWith("a", {{"systemFlags", 32}, {"amountTotalMinor", 0}}));
    d.find<QPushButton>(QStringLiteral("invoices.edit"))->click();
    // The sheet opens after the click has returned, so it is polled for.
    QVERIFY(pimo::test::waitUntil([&] { return d.view->editSheet() != nullptr; }));
    InvoiceEditSheet* sheet = d.view->editSheet();
    QCOMPARE(sheet->size(), QSize(700, 700));
    QCOMPARE(sheet->shownMessage(), std::optional<QString>("Enter the total amount shown on the original invoice."));
    QVERIFY(!sheet->saveButton()->isEnabled());
    QLineEdit* total = sheet->field(QStringLiteral("Total"));
    QCOMPARE(total->accessibleName(), QStringLiteral("Total"));
    QCOMPARE(total->placeholderText(), QStringLiteral("0.00"));
    // Typed key by key as a user would, so that the change signals of the field run and the draft
    // is checked again.
    QTest::keyClicks(total, QStringLiteral("123.45"));
    drainEvents();
    QCOMPARE(sheet->shownMessage(), std::nullopt);
    QVERIFY(sheet->saveButton()->isEnabled());
    // The core refuses: the sheet stays with what was typed.
    d.rig.transport->queueReply("invoices.update", ScriptedTransport::errorReply(coreError("VALIDATION")));
    // The key goes to the sheet, not to the button, to prove that Return saves. The refusing reply
    // was queued before it.
    QTest::keyClick(sheet, Qt::Key_Return);
    QVERIFY(d.rig.sentCount("invoices.update", 1));
    // The patch carries minor units and not the typed text: "123.45" is sent as 12345.
    QCOMPARE(d.rig.params("invoices.update", 0)["patch"]["amountTotalMinor"], 12345);
    // The sheet would still be open while the request runs, so the check that it stayed open means
    // something only after the update has ended.
    QVERIFY(pimo::test::waitUntil([&] { return !d.rig.model->isUpdating(); }));
    drainEvents();
    QVERIFY(d.view->editSheet());
    QCOMPARE(total->text(), QStringLiteral("123.45"));
    // Accepted: it closes.
    d.rig.reply("invoices.update", detailWith("a", {{"amountTotalMinor", 12345}}));
    // Queued with the update's reply before save() starts, so a request for the list after the
    // update finds its answer.
    d.rig.reply("invoices.list", listPage({"a"}));
    sheet->save();
    QVERIFY(pimo::test::waitUntil([&] { return !d.view->editSheet(); }));
    QVERIFY(!d.view->isEditing());
  }

  // Runs the save twice on the same drawer, first refused and then accepted, to show that the file
  // manager is asked to reveal the package only after a successful export.
  Q_SLOT void saveAllProposesThePackageAndRevealsOnlyWhenWritten() {
    std::vector<std::vector<QUrl>> revealed;
    // The revealer is shared by the whole process and here refers to a local vector, so the end of
    // the test puts the empty one back.
    setFileRevealer([&](const std::vector<QUrl>& files) { revealed.push_back(files); });
    QWidget host;
    host.setObjectName(QStringLiteral("Pimo.MainWindow"));
    host.show();
    Drawer d;
    d.view->setParent(&host);
    // Changing a widget's parent hides it, so the view has to be shown again inside the host.
    d.view->show();
    d.show(detailWith("inv-ix", {{"documents", json::array({document("p1", "a.pdf", "pdf")})}}), "inv-ix");
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("Invoice-inv-ix.zip"));
    // The failure comes first: the list of revealed files is then still empty, and a wrong reveal
    // would be seen at once.
    for (const bool written : {false, true}) {
      d.find<QPushButton>(QStringLiteral("invoices.saveAllOriginals"))->click();
      QFileDialog* panel = nullptr;
      QVERIFY(pimo::test::waitUntil([&] { return (panel = shownPanel()) != nullptr; }));
      // The panel proposes "Invoice-" and the invoice id, the name originalsPackageFileName()
      // builds.
      QCOMPARE(QFileInfo(panel->selectedFiles().value(0)).fileName(), QStringLiteral("Invoice-inv-ix.zip"));
      if (written)
        d.rig.reply("invoices.export", {{"exportId", "e"}, {"path", target.toStdString()}, {"count", 1},
                                        {"excludedNeedsReview", 0}, {"originalFileCount", 1},
                                        {"missingOriginalCount", 0}});
      else
        d.rig.transport->queueReply("invoices.export", ScriptedTransport::errorReply(coreError("DB")));
      panel->selectFile(target);
      static_cast<QDialog*>(panel)->accept();  // QFileDialog makes accept() protected
      // The count runs on over both rounds, so the second round expects two requests.
      QVERIFY(d.rig.sentCount("invoices.export", written ? 2 : 1));
      // Waits for the export to end; a check made earlier would find nothing revealed in either
      // round.
      QVERIFY(pimo::test::waitUntil([&] { return !d.rig.model->isExporting(); }));
      drainEvents();
      QCOMPARE(revealed.size(), std::size_t(written ? 1 : 0));
    }
    QCOMPARE(revealed.front(), std::vector<QUrl>{QUrl::fromLocalFile(target)});
    // A parent widget deletes its children, but this view is owned by the Drawer's unique_ptr, so
    // it leaves the host before both go away.
    d.view->setParent(nullptr);
    setFileRevealer({});
  }

  // The drawer, the preview and the sheet as a person sees them (kept in
  // the artifacts for a look).
  Q_SLOT void picturesOfTheDrawerThePreviewAndTheSheet() {
    Drawer d(1100);
    // The drawer's header takes the party and the amount from the loaded list, not from the
    // detail. The same id therefore gets a row here, with values that match the detail below.
    json page = listPage({"inv-ix3-p"});
    page["invoices"][0].update({{"buyer", "Example Buyer Ltd"}, {"amountTotalMinor", 128800}, {"systemFlags", 2}});
    d.rig.reply("invoices.list", page);
    d.rig.reply("invoices.settings.get", {{"settings", json::object()}});
    // Both replies are queued before the reload, and the reload finishes before the invoice is
    // shown, so the header finds its row.
    finish(d.rig.model->reload());
    d.show(detailWith("inv-ix3-p",
                      {{"systemFlags", 2}, {"amountTotalMinor", 128800}, {"issuer", "Shanghai Example Trading"},
                       {"buyer", "Example Buyer Ltd"}, {"invoiceNumber", "24440000000000000001"},
                       {"issuedAtMs", 1709568000000}, {"sourceKinds", json::array({"mail"})},
                       {"sourceRef", {{"kind", "email.attachment"}, {"accountId", "acc"}, {"threadId", "t1"}}},
                       {"documents", json::array({document("ix3-first", "ix3-first.pdf", "pdf", false, 84'000),
                                                  document("ix3-second", "ix3-second.pdf", "pdf", true, 91'500),
                                                  document("ix3-ofd", "ix3.ofd", "ofd", false, 40'200)})}}),
           "inv-ix3-p");
    d.view->resize(1100, 560);
    drainEvents();
    QVERIFY(d.view->isSplitLayout());
    // save() returns false when the picture cannot be written, so an unusable artifacts folder
    // fails the test.
    QVERIFY(pimo::test::drawWidget(*d.view).save(artifacts() + QStringLiteral("/detail-drawer.png")));
    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("ix3-second.pdf"));
    {
      // The block ends the painter first and the writer after it, which completes the PDF; the
      // window must not open the file before that.
      QPdfWriter writer(pdf);
      QPainter painter(&writer);
      painter.setFont(QFont(QStringLiteral("Noto Sans"), 28));
      painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
                       QStringLiteral("Invoice 24440000000000000001"));
    }
    InvoicePreviewWindow window;
    window.showFile(QUrl::fromLocalFile(pdf));
    window.show();
    drainEvents();
    QCOMPARE(window.pane()->shownKind(), FilePreviewPane::Kind::pdf);
    QTest::qWait(1000);  // Qt PDF renders its pages on a thread of its own
    QVERIFY(pimo::test::drawWidget(window).save(artifacts() + QStringLiteral("/detail-preview.png")));
    window.hide();
    json missing = detailWith("inv-ix3-m", {{"systemFlags", 32}, {"amountTotalMinor", 0}});
    // The sheet is built directly on the model and a draft, without a drawer, and starts with the
    // notice for a missing total.
    InvoiceEditSheet sheet(*d.rig.model, InvoiceEditDraft(decodedDetail(missing)));
    sheet.show();
    drainEvents();
    // The notice shows whole without scrolling.
    auto* notice = sheet.findChild<QWidget*>(QStringLiteral("invoices.editNotice"));
    QVERIFY(notice && notice->isVisible());
    // visibleRegion() leaves out what a scroll area or a parent clips, so equality with the full
    // rectangle means that no part of the notice is cut off.
    QCOMPARE(notice->visibleRegion(), QRegion(notice->rect()));
    QVERIFY(pimo::test::drawWidget(sheet).save(artifacts() + QStringLiteral("/detail-edit-sheet.png")));
  }

  // The overload that takes the workspace view returns at once and leaves its result in the view,
  // as a preview address or an error message; the test polls for both.
  Q_SLOT void workspaceQuickLookShowsTheFileOrTheAlert() {
    InvoiceRig rig;
    InvoiceAssistantView view(InvoiceAssistantInputs{.model = rig.model.get()});
    view.resize(1000, 700);
    view.show();
    drainEvents();
    rig.reply("invoices.get", detailWith("a", {{"documents", json::array({document("p1", "a.pdf", "pdf", true)})}}));
    quickLookInvoice(view, QStringLiteral("a"));
    QVERIFY(pimo::test::waitUntil([&] { return view.previewWindow() != nullptr; }));
    // Quick Look leaves out the document id, so "-a.pdf" is the last hyphen of the UUID followed
    // by the original's name.
    QVERIFY(view.previewURL()->toLocalFile().endsWith(QStringLiteral("-a.pdf")));
    QVERIFY(qobject_cast<InvoicePreviewWindow*>(view.previewWindow()));
    view.previewWindow()->reject();
    // The first preview has to be closed and cleared before the second Quick Look, so that what
    // follows belongs to invoice "b".
    QVERIFY(pimo::test::waitUntil([&] { return !view.previewURL(); }));
    // Without any original: "Preview Unavailable" with the model's sentence.
    rig.reply("invoices.get", detailWith("b", {}));
    quickLookInvoice(view, QStringLiteral("b"));
    QVERIFY(pimo::test::waitUntil([&] { return view.previewErrorMessage().has_value(); }));
    QCOMPARE(*view.previewErrorMessage(), QStringLiteral("This invoice does not have a local source document."));
  }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated meta-object code has to be
// included at the end, after the full definition.
PIMO_APP_TEST(InvoiceDetailTest)
#include "invoice_detail_test.moc"
