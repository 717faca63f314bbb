// The invoice library's records: list rows with their filters and totals,
// the detail of one invoice, the scan, and the records the invoice model
// sends (status and field updates, the archive folder, imports, exports).
#include <QtTest/QTest>

#include <string>

#include "PimoMac/wire/InvoiceCommands.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;

namespace {

// The members stand in the order in which the record writes them, with no spaces, because the
// tables use this text both as input and as expected output. hasOriginalDocument has to stay last:
// one row below removes it together with the comma before it.
const std::string kSummary = R"({"invoiceId":"v1","scopeId":"personal","providerKind":"didi","status":"inbox",)"
                             R"("currency":"CNY","amountTotalMinor":12345,"systemFlags":0,"hasOriginalDocument":true})";
// Some rows edit this text by search. Replacing "pdf" with its quotes touches only the format,
// since the file name and the MIME type have other characters before pdf. isPrimary comes last so
// that it can be cut with its leading comma.
const std::string kDocument = R"({"documentId":"doc1","filename":"a.pdf","mimeType":"application/pdf",)"
                              R"("sizeBytes":10,"blobSha256":"ab","format":"pdf","isPrimary":true})";
// The two empty lists are required members, and the failure rows replace or remove them by their
// exact text. Changing the spelling here would make those edits find nothing.
const std::string kDetail = R"({"invoiceId":"v1","scopeId":"personal","providerKind":"didi","status":"inbox",)"
                            R"("currency":"CNY","amountTotalMinor":12345,"systemFlags":2,"documents":[],"lineItems":[]})";
// The empty list at the end is cut out in one failure row and filled with an incomplete message in
// another.
const std::string kStatus = R"({"runId":"r1","status":"running","phase":"processing","receivedAfterMs":0,)"
                            R"("receivedBeforeMs":1,"totalShards":2,"completedShards":1,"examined":10,"candidates":3,)"
                            R"("processed":2,"recognized":1,"failed":1,"failedShardCount":0,"failedMessageCount":1,)"
                            R"("failedCandidateMessages":[]})";

// The closing brace is replaced by a comma, the extra members and a new brace. The extra must not
// be empty, since a comma before the brace is not valid JSON, and the caller gives it without
// braces.
std::string summaryWith(const std::string& extra) { return kSummary.substr(0, kSummary.size() - 1) + "," + extra + "}"; }
std::string detailWith(const std::string& extra) { return kDetail.substr(0, kDetail.size() - 1) + "," + extra + "}"; }

}  // namespace

// The request tests compare exact text, so they fix names, order and the treatment of nulls at
// once. The two tables send records through decoding and writing by name, and the remaining slots
// check the review flags and equality on decoded summaries.
class InvoiceRecordsTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void aListRequestWritesOnlyWhatIsSet() {
    // With nothing set there is no filter to send, and the request is an empty object, not a row
    // of nulls.
    QCOMPARE(wire::toText(wire::InvoicesListRequest{}), std::string("{}"));
    // False is a set value here and is written; it is not the same as leaving the filter out.
    QCOMPARE(wire::toText(wire::InvoicesListRequest{.needsReviewOnly = false}),
             std::string(R"({"needsReviewOnly":false})"));
    // An empty list of keys is sent as [], so callers that mean no filter must leave the field
    // none.
    QCOMPARE(wire::toText(wire::InvoicesListRequest{.issuerKeys = std::vector<std::string>{}}),
             std::string(R"({"issuerKeys":[]})"));
    // All filters together fix the order of the members on the wire, whichever of them are set.
    QCOMPARE(wire::toText(wire::InvoicesListRequest{.scopeId = "personal",
                                                    .pageSize = 50,
                                                    .cursor = "c",
                                                    .accountId = "a1",
                                                    .issuedAfterMs = 1,
                                                    .issuedBeforeMs = 2,
                                                    .originalState = "missing",
                                                    .query = "didi",
                                                    .sourceKind = "mail",
                                                    .issuerKeys = std::vector<std::string>{"k1"},
                                                    .buyerKeys = std::vector<std::string>{"k2", "k3"},
                                                    .needsReviewOnly = true,
                                                    .includeFacets = true}),
             std::string(R"({"scopeId":"personal","pageSize":50,"cursor":"c","accountId":"a1","issuedAfterMs":1,)"
                         R"("issuedBeforeMs":2,"originalState":"missing","query":"didi","sourceKind":"mail",)"
                         R"("issuerKeys":["k1"],"buyerKeys":["k2","k3"],"needsReviewOnly":true,"includeFacets":true})"));
    QCOMPARE(wire::toText(wire::InvoicesScanStatusRequest{}), std::string("{}"));
    QCOMPARE(wire::toText(wire::InvoicesScanRequest{.accountIds = std::vector<std::string>{"a1"},
                                                    .timeZone = "Asia/Shanghai"}),
             std::string(R"({"accountIds":["a1"],"timeZone":"Asia/Shanghai"})"));
  }

  // The invoice model's requests: a cleared field reaches the core as null,
  // and so does an archive folder turned off.
  Q_SLOT void theModelsRequestsWriteTheirNulls() {
    // This patch carries the status alone and writes no nulls, so a change of status cannot clear
    // other fields. The fields update below has a different patch with the opposite habit.
    QCOMPARE(wire::toText(wire::InvoiceUpdateRequest{.invoiceId = "v1", .patch = {.status = "reviewed"}}),
             std::string(R"({"invoiceId":"v1","patch":{"status":"reviewed"}})"));
    // The form sends its full state: the optional fields that are not set go out as null and are
    // cleared. The status is the exception and is left out when it is not set. A caller that wants
    // to keep a value has to fill it in.
    QCOMPARE(wire::toText(wire::InvoiceFieldsUpdateRequest{
                 .invoiceId = "v1", .patch = {.currency = "CNY", .amountTotalMinor = 100, .issuer = "Didi"}}),
             std::string(R"({"invoiceId":"v1","patch":{"currency":"CNY","amountTotalMinor":100,"amountTaxMinor":null,)"
                         R"("amountExclTaxMinor":null,"taxRateBp":null,"issuedAtMs":null,"issuer":"Didi",)"
                         R"("issuerTaxId":null,"buyer":null,"buyerTaxId":null,"invoiceNumber":null,"invoiceCode":null,)"
                         R"("checkCode":null}})"));
    // amountTotalMinor is a plain number and not an optional, so a patch that does not set it
    // writes a total of 0, not null. Set it from the current invoice whenever another field is
    // changed.
    QCOMPARE(wire::toText(wire::InvoiceFieldsPatch{.status = "reviewed", .currency = "USD", .taxRateBp = 600}),
             std::string(R"({"status":"reviewed","currency":"USD","amountTotalMinor":0,"amountTaxMinor":null,)"
                         R"("amountExclTaxMinor":null,"taxRateBp":600,"issuedAtMs":null,"issuer":null,)"
                         R"("issuerTaxId":null,"buyer":null,"buyerTaxId":null,"invoiceNumber":null,"invoiceCode":null,)"
                         R"("checkCode":null})"));
    // The default record already means archiving off: the patch is present and its folder is an
    // explicit null.
    QCOMPARE(wire::toText(wire::InvoiceArchiveUpdate{}), std::string(R"({"patch":{"archiveFolder":null}})"));
    QCOMPARE(wire::toText(wire::InvoiceArchiveUpdate{.patch = {.archiveFolder = "/home/a/Invoices"}}),
             std::string(R"({"patch":{"archiveFolder":"/home/a/Invoices"}})"));
    QCOMPARE(wire::toText(wire::InvoiceManualAddRequest{
                 .fileB64 = "JVBERg==", .mime = "application/pdf", .filename = "a.pdf"}),
             std::string(R"({"fileB64":"JVBERg==","mime":"application/pdf","filename":"a.pdf"})"));
    // template is a C++ keyword, hence the underscore in the field, which does not appear on the
    // wire. The invoice ids keep the caller's order, v2 before v1.
    QCOMPARE(wire::toText(wire::InvoiceExportRequest{.template_ = "reimbursement_zip",
                                                     .includeNeedsReview = true,
                                                     .invoiceIds = {"v2", "v1"},
                                                     .destinationPath = "/home/a/Out",
                                                     .stagingDirectory = "/home/a/.stage"}),
             std::string(R"({"template":"reimbursement_zip","includeNeedsReview":true,"invoiceIds":["v2","v1"],)"
                         R"("destinationPath":"/home/a/Out","stagingDirectory":"/home/a/.stage"})"));
  }

  Q_SLOT void reviewReadsTwoBits_data() {
    // needsReview is true when bit 2 or bit 32 is set, and totalNotRecognised when bit 32 is set.
    // So a missing total also calls for a review, but fields to check do not imply a missing
    // total.
    QTest::addColumn<qint64>("flags");
    QTest::addColumn<bool>("needsReview");
    QTest::addColumn<bool>("totalNotRecognised");
    QTest::newRow("none") << qint64(0) << false << false;
    QTest::newRow("fields to check") << qint64(2) << true << false;
    QTest::newRow("the core's own bit alone") << qint64(4) << false << false;
    QTest::newRow("no total") << qint64(32) << true << true;
    // 36 is 32 + 4: the answer comes from the 32, and the 4 changes nothing. Comparing the whole
    // number with 32 would fail this row, so the bit has to be masked.
    QTest::newRow("no total, with the core's bit") << qint64(36) << true << true;
    QTest::newRow("both") << qint64(34) << true << true;
    // The complement of 34 has all bits set except 2 and 32. As a signed 64-bit number it is -35,
    // so the row also needs a negative value to decode.
    QTest::newRow("every other bit") << qint64(~std::int64_t(34)) << false << false;
  }
  Q_SLOT void reviewReadsTwoBits() {
    QFETCH(qint64, flags);
    QFETCH(bool, needsReview);
    QFETCH(bool, totalNotRecognised);
    // The flag is put into the JSON text, so the number goes through the decoder before the two
    // methods read it. The replacement needs "systemFlags":0 to stand in kSummary exactly like
    // that; otherwise all rows would test 0.
    const auto summary =
        decodeText<wire::InvoiceSummary>(QString::fromStdString(kSummary)
                                             .replace(R"("systemFlags":0)", QStringLiteral("\"systemFlags\":%1").arg(flags))
                                             .toStdString())
            .value();
    QCOMPARE(summary.needsReview(), needsReview);
    QCOMPARE(summary.totalNotRecognised(), totalNotRecognised);
  }

  Q_SLOT void recordsComeBackAsListed_data() {
    pimo::test::addRecodeColumns();
    QTest::newRow("a row with only its required members") << "InvoiceSummary" << QString::fromStdString(kSummary)
                                                          << QString::fromStdString(kSummary);
    // The empty invoices list is kept because it is required. The cursor, the two facets and the
    // totals are optional, and their nulls are dropped.
    QTest::newRow("a list reply without facets")
        << "InvoicesListResponse" << R"({"invoices":[],"nextCursor":null,"issuers":null,"buyers":null,"totals":null})"
        << R"({"invoices":[]})";
    QTest::newRow("a party with no name or tax id")
        << "InvoicePartyOption" << R"({"key":"k1","name":null,"taxId":null,"count":3})" << R"({"key":"k1","count":3})";
    // Zero counts and an empty amounts list are written out in full, since these members are
    // required and zero is not treated as none.
    QTest::newRow("totals with no amounts")
        << "InvoiceListTotals"
        << R"({"totalCount":0,"originalReadyCount":0,"needsReviewCount":0,"amountMissingCount":0,"amounts":[]})"
        << R"({"totalCount":0,"originalReadyCount":0,"needsReviewCount":0,"amountMissingCount":0,"amounts":[]})";
    QTest::newRow("a detail with no documents or lines") << "InvoiceDetail" << QString::fromStdString(kDetail)
                                                         << QString::fromStdString(kDetail);
    // Most of a source's members may be null and then vanish; the kind and the message id are the
    // ones with values here.
    QTest::newRow("a source known by kind and message")
        << "InvoiceSourceRef"
        << R"({"kind":"email.body","accountId":null,"messageId":"m1","threadId":null,"attachmentId":null,"fileUri":null,"url":null})"
        << R"({"kind":"email.body","messageId":"m1"})";
    // The format is kept as text, so one the application does not know passes through unchanged
    // instead of failing the document.
    QTest::newRow("a document of an unknown format")
        << "InvoiceDocument" << QString::fromStdString(kDocument).replace(R"("pdf")", R"("djvu")")
        << QString::fromStdString(kDocument).replace(R"("pdf")", R"("djvu")");
    // The status is open text as well: an unknown one does not fail the row, and it is written
    // back as it came.
    QTest::newRow("an unknown status is kept") << "InvoiceSummary"
                                               << QString::fromStdString(kSummary).replace("inbox", "lost")
                                               << QString::fromStdString(kSummary).replace("inbox", "lost");
    // A null invoice is a valid answer and equals an absent one, so both are written as an empty
    // object. Code that reads this response has to check for none.
    QTest::newRow("a null invoice") << "InvoicesGetResponse" << R"({"invoice":null})" << "{}";
    QTest::newRow("no invoice") << "InvoicesGetResponse" << "{}" << "{}";
    // The input lists the invoice's members roughly backwards, and the output has them in the
    // record's order. The null threadId and deletedAtMs are dropped. The entry in sources has no
    // kind and is accepted, although a sourceRef without one fails in the table below.
    QTest::newRow("a detail in full")
        << "InvoicesGetResponse"
        << QString::fromStdString(
               R"({"invoice":{"sourceKinds":["mail"],"sources":[{"accountId":"a1","messageId":"m1","threadId":null}],)"
               R"("originalHealth":{"state":"complete","pendingCount":0,"blockedCount":0},)"
               R"("linkedVoid":{"counterpartInvoiceId":"v0","amountMinor":5,"reason":"extractor_detected",)"
               R"("voidedAtMs":9},"lineItems":[{"lineNo":1,"name":"Ride","quantityMilli":1000,"amountMinor":12345}],)"
               R"("documents":[)" +
               kDocument +
               R"(],"remoteOriginal":{"provider":"nuonuo","host":"inv.example.com"},"sourceRef":{"kind":"manual"},)"
               R"("tags":["taxi"],"systemFlags":2,"amountTaxMinor":600,"amountTotalMinor":12345,"currency":"CNY",)"
               R"("status":"inbox","providerKind":"didi","scopeId":"personal","invoiceId":"v1","deletedAtMs":null}})")
        << QString::fromStdString(
               R"({"invoice":{"invoiceId":"v1","scopeId":"personal","providerKind":"didi","status":"inbox",)"
               R"("currency":"CNY","amountTotalMinor":12345,"amountTaxMinor":600,"systemFlags":2,"tags":["taxi"],)"
               R"("sourceRef":{"kind":"manual"},"remoteOriginal":{"provider":"nuonuo","host":"inv.example.com"},)"
               R"("documents":[)" +
               kDocument +
               R"(],"lineItems":[{"lineNo":1,"name":"Ride","quantityMilli":1000,"amountMinor":12345}],)"
               R"("linkedVoid":{"counterpartInvoiceId":"v0","amountMinor":5,"reason":"extractor_detected",)"
               R"("voidedAtMs":9},"originalHealth":{"state":"complete","pendingCount":0,"blockedCount":0},)"
               R"("sources":[{"accountId":"a1","messageId":"m1"}],"sourceKinds":["mail"]}})");
    QTest::newRow("a scan with no failed messages") << "InvoicesScanStatusResponse" << QString::fromStdString(kStatus)
                                                    << QString::fromStdString(kStatus);
    // The thread, the sender and the subject may be unknown. The account, the message id and the
    // failure class remain, enough to name the message and say why it failed.
    QTest::newRow("a failed message no longer stored")
        << "InvoicesFailedCandidateMessage"
        << R"({"accountId":"a1","messageId":"m1","threadId":null,"sender":null,"subject":null,"failureClass":"CANDIDATE_PROCESSING_FAILED"})"
        << R"({"accountId":"a1","messageId":"m1","failureClass":"CANDIDATE_PROCESSING_FAILED"})";
    // The settings object is required and stays, even though both of its members are none and
    // nothing is left inside it.
    QTest::newRow("archiving off") << "InvoiceArchiveResponse"
                                   << R"({"settings":{"archiveFolder":null,"archivePendingCount":null}})"
                                   << R"({"settings":{}})";
    // The import as a whole can fail and still be a valid reply. The null invoiceId is dropped,
    // the empty invoiceIds list is kept and moves to the front, and the reason for the file stands
    // in its own result.
    QTest::newRow("an archive import")
        << "InvoiceManualAddResponse"
        << R"({"invoiceId":null,"outcome":"failed","providerKind":"invoice_document","confidenceBp":0,"needsReview":false,)"
           R"("invoiceIds":[],"results":[{"filename":"a.jpg","outcome":"failed","errorCode":"INVALID_INPUT"}]})"
        << R"({"invoiceIds":[],"outcome":"failed","providerKind":"invoice_document","confidenceBp":0,"needsReview":false,)"
           R"("results":[{"filename":"a.jpg","outcome":"failed","errorCode":"INVALID_INPUT"}]})";
    QTest::newRow("an export") << "InvoiceExportResponse"
                               << R"({"exportId":"e","path":"/o/p.zip","count":2,"excludedNeedsReview":0,)"
                                  R"("originalFileCount":2,"missingOriginalCount":0})"
                               << R"({"exportId":"e","path":"/o/p.zip","count":2,"excludedNeedsReview":0,)"
                                  R"("originalFileCount":2,"missingOriginalCount":0})";
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    // amounts must be there even when there is nothing to sum: an empty list passes above, and an
    // absent one fails.
    QTest::newRow("totals without amounts")
        << "InvoiceListTotals" << R"({"totalCount":0,"originalReadyCount":0,"needsReviewCount":0,"amountMissingCount":0})"
        << "missing at \"amounts\"";
    // The totals may be absent or null as a whole, but once present they follow their own rules. A
    // null amounts therefore fails the entire list reply, and the path names the inner member.
    QTest::newRow("and the list reply that carries them")
        << "InvoicesListResponse"
        << R"({"invoices":[],"totals":{"totalCount":0,"originalReadyCount":0,"needsReviewCount":0,"amountMissingCount":0,"amounts":null}})"
        << "null at \"totals.amounts\"";
    // The second copy of the summary loses its last member with the comma before it. One bad row
    // fails the reply rather than being skipped, and the index 1 tells which it was.
    QTest::newRow("one row without its original flag fails the list")
        << "InvoicesListResponse"
        << QString::fromStdString(R"({"invoices":[)" + kSummary + "," +
                                  QString::fromStdString(kSummary).remove(R"(,"hasOriginalDocument":true)").toStdString() +
                                  "]}")
        << "missing at \"invoices[1].hasOriginalDocument\"";
    // invoice itself is optional, but an invoice that is present has to be complete. The comma
    // after documents is removed with it, because lineItems follows.
    QTest::newRow("a detail without documents")
        << "InvoicesGetResponse"
        << QString::fromStdString(R"({"invoice":)" + QString::fromStdString(kDetail).remove(R"("documents":[],)").toStdString() + "}")
        << "missing at \"invoice.documents\"";
    // A null list is not read as an empty one for a required member.
    QTest::newRow("a detail with null lines") << "InvoiceDetail"
                                              << QString::fromStdString(kDetail).replace(R"("lineItems":[])", R"("lineItems":null)")
                                              << "null at \"lineItems\"";
    // The empty list in kDetail is filled with a complete document and one without its flag, so
    // the failure has to point to index 1 and not to the first document.
    QTest::newRow("a document without isPrimary")
        << "InvoiceDetail"
        << QString::fromStdString(kDetail).replace(
               R"("documents":[])", QString::fromStdString(R"("documents":[)" + kDocument + "," +
                                                           QString::fromStdString(kDocument)
                                                               .remove(R"(,"isPrimary":true)")
                                                               .toStdString() +
                                                           "]"))
        << "missing at \"documents[1].isPrimary\"";
    // sourceRef may be left out, but when it is there its kind has to have a value; having a
    // message id does not make up for it.
    QTest::newRow("a source without its kind")
        << "InvoiceDetail" << QString::fromStdString(detailWith(R"("sourceRef":{"kind":null,"messageId":"m"})"))
        << "null at \"sourceRef.kind\"";
    // Amounts are whole numbers of the minor unit. 123.45 is refused as a type failure, so an
    // amount in major units is neither rounded nor cut to 123.
    QTest::newRow("an amount with a fraction")
        << "InvoiceSummary" << QString::fromStdString(kSummary).replace("12345", "123.45")
        << "type at \"amountTotalMinor\"";
    QTest::newRow("a status without its failed messages")
        << "InvoicesScanStatusResponse" << QString::fromStdString(kStatus).remove(R"(,"failedCandidateMessages":[])")
        << "missing at \"failedCandidateMessages\"";
    // Two members are given and the class is not. threadId, sender and subject are absent too, but
    // they are optional, so failureClass is the one reported.
    QTest::newRow("a failed message without its class")
        << "InvoicesScanStatusResponse"
        << QString::fromStdString(kStatus).replace(R"("failedCandidateMessages":[])",
                                                   R"("failedCandidateMessages":[{"accountId":"a1","messageId":"m1"}])")
        << "missing at \"failedCandidateMessages[0].failureClass\"";
    // Absent settings fail, while the empty settings object in the table above is read as
    // archiving turned off.
    QTest::newRow("archive settings missing") << "InvoiceArchiveResponse" << "{}" << "missing at \"settings\"";
    QTest::newRow("an import without its outcome")
        << "InvoiceManualAddResponse" << R"({"providerKind":"x","confidenceBp":0})" << "missing at \"outcome\"";
  }
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsCompareEveryField() {
    // The same two kinds in another order make different summaries: the list is compared element
    // by element, not as a set.
    const auto mailThenManual = decodeText<wire::InvoiceSummary>(summaryWith(R"("sourceKinds":["mail","manual"])")).value();
    const auto manualThenMail = decodeText<wire::InvoiceSummary>(summaryWith(R"("sourceKinds":["manual","mail"])")).value();
    QVERIFY(!(mailThenManual == manualThenMail));
    // No sourceKinds member and an empty list are also different, so equality keeps apart what the
    // wire keeps apart.
    const auto none = decodeText<wire::InvoiceSummary>(kSummary).value();
    const auto empty = decodeText<wire::InvoiceSummary>(summaryWith(R"("sourceKinds":[])")).value();
    QVERIFY(!(none == empty));
    auto flagged = none;
    // 64 is neither of the two review bits, so needsReview() gives the same answer for both
    // summaries. They must still compare unequal, because equality looks at the stored flags and
    // not at what is derived from them.
    flagged.systemFlags = 64;
    QVERIFY(!(none == flagged));
  }
};

PIMO_APP_TEST(InvoiceRecordsTest)
#include "invoice_records_test.moc"
