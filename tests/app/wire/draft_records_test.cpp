// The draft records: the stored draft with its three recipient lists and its
// attachments as untouched text, and the requests and replies of the draft
// commands.
#include <QtTest/QTest>

#include <string>

#include "PimoMac/wire/DraftRecords.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;

namespace {

// A draft as the core writes one never sent to the provider.
const std::string kDraft =
    R"({"draftId":"d1","accountId":"a1","fromIdentityId":null,"sendIdempotencyKey":"compose_k",)"
    R"("sourceUnknownQueueId":null,"inReplyToThreadId":null,"inReplyToMessageId":null,"inReplyToRFCMessageId":null,)"
    R"("recipientsTo":["b@x"],"recipientsCc":[],"recipientsBcc":[],"subject":"Hi","bodyText":"Text",)"
    R"("bodyHtml":"","attachmentsJson":"[]","createdAtMs":1,"updatedAtMs":2,"localRevision":1,)"
    R"("providerAccountId":null,"providerDraftId":null,"providerMessageId":null,"remoteContentHash":null,)"
    R"("lastSyncedLocalRevision":null,"rfcMessageId":"<d1@pimo>","syncState":"local_only","deletedAtMs":null,)"
    R"("lastProviderCheckedAtMs":null,"conflictGroupId":null,"conflictRole":null,"conflictKind":null})";
const std::string kDraftWritten =
    R"({"draftId":"d1","accountId":"a1","sendIdempotencyKey":"compose_k","recipientsTo":["b@x"],)"
    R"("recipientsCc":[],"recipientsBcc":[],"subject":"Hi","bodyText":"Text","bodyHtml":"",)"
    R"("attachmentsJson":"[]","createdAtMs":1,"updatedAtMs":2,"localRevision":1,"rfcMessageId":"<d1@pimo>",)"
    R"("syncState":"local_only"})";

// Attachments text that is not JSON (an ordinary literal: an open brace in a
// raw one misleads moc).
const QString kBrokenAttachments = QStringLiteral("\"attachmentsJson\":\"{not json\"");
// Attachments text with its own spacing and member order.
const QString kSpacedAttachments =
    QStringLiteral("\"attachmentsJson\":\"[ {\\\"mimeType\\\":\\\"a/b\\\", \\\"filename\\\":\\\"x\\\"} ]\"");

QString draftWith(const QString& from, const QString& to) { return QString::fromStdString(kDraft).replace(from, to); }

}  // namespace

class DraftRecordsTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void requestsWriteWhatTheCoreReads() {
    QCOMPARE(wire::toText(wire::DraftListRequest{}), std::string("{}"));
    QCOMPARE(wire::toText(wire::DraftListRequest{.accountId = "a1"}), std::string(R"({"accountId":"a1"})"));
    // A draft never saved: no base revision, every list written.
    QCOMPARE(wire::toText(wire::DraftUpsertRequest{.draftId = "d1", .subject = "Hi"}),
             std::string(R"({"draftId":"d1","to":[],"cc":[],"bcc":[],"subject":"Hi","bodyText":"","bodyHtml":"",)"
                         R"("attachments":[]})"));
    QCOMPARE(wire::toText(wire::DraftUpsertRequest{
                 .draftId = "d1",
                 .baseRevision = 0,
                 .accountId = "a1",
                 .inReplyToRFCMessageId = "<m@x>",
                 .to = {"b@x"},
                 .bodyText = "Text",
                 .attachments = {{.filename = "a.pdf", .mimeType = "application/pdf", .blobSha256 = "ab"}}}),
             std::string(R"({"draftId":"d1","baseRevision":0,"accountId":"a1","inReplyToRFCMessageId":"<m@x>",)"
                         R"("to":["b@x"],"cc":[],"bcc":[],"subject":"","bodyText":"Text","bodyHtml":"",)"
                         R"("attachments":[{"filename":"a.pdf","mimeType":"application/pdf","blobSha256":"ab"}]})"));
    QCOMPARE(wire::toText(wire::DraftResolveConflictRequest{
                 .draftId = "d1", .conflictGroupId = "g", .resolution = "keepLocal"}),
             std::string(R"({"draftId":"d1","conflictGroupId":"g","resolution":"keepLocal"})"));
    QCOMPARE(wire::toText(wire::DraftImportAttachmentRequest{
                 .sourcePath = "/tmp/a b.pdf", .filename = "a b.pdf", .mimeType = "application/pdf"}),
             std::string(R"({"sourcePath":"/tmp/a b.pdf","filename":"a b.pdf","mimeType":"application/pdf"})"));
  }

  Q_SLOT void recordsComeBackAsListed_data() {
    pimo::test::addRecodeColumns();
    QTest::newRow("a local draft with its nulls left out")
        << "ComposerDraft" << QString::fromStdString(kDraft) << QString::fromStdString(kDraftWritten);
    QTest::newRow("attachments that are not JSON stay as written")
        << "ComposerDraft" << draftWith(R"("attachmentsJson":"[]")", kBrokenAttachments)
        << QString::fromStdString(kDraftWritten).replace(R"("attachmentsJson":"[]")", kBrokenAttachments);
    QTest::newRow("attachments JSON is not rewritten")
        << "ComposerDraft" << draftWith(R"("attachmentsJson":"[]")", kSpacedAttachments)
        << QString::fromStdString(kDraftWritten).replace(R"("attachmentsJson":"[]")", kSpacedAttachments);
    QTest::newRow("a conflicted copy")
        << "ComposerDraft"
        << draftWith(R"("conflictGroupId":null,"conflictRole":null,"conflictKind":null)",
                     R"("conflictGroupId":"g1","conflictRole":"remote","conflictKind":"remote_deleted")")
        << QString::fromStdString(kDraftWritten)
               .replace("}", R"(,"conflictGroupId":"g1","conflictRole":"remote","conflictKind":"remote_deleted"})");
    QTest::newRow("no drafts") << "DraftListResponse" << R"({"drafts":[]})" << R"({"drafts":[]})";
    QTest::newRow("a resolution that removed nothing")
        << "DraftResolveConflictResponse"
        << R"({"draftId":"d1","removedDraftId":null,"resolution":"keepLocal","localRevision":3,"syncState":"queued"})"
        << R"({"draftId":"d1","resolution":"keepLocal","localRevision":3,"syncState":"queued"})";
    QTest::newRow("an imported attachment")
        << "DraftImportAttachmentResponse"
        << R"({"filename":"a.pdf","mimeType":"application/pdf","sizeBytes":5000000000,"blobSha256":"ab"})"
        << R"({"filename":"a.pdf","mimeType":"application/pdf","sizeBytes":5000000000,"blobSha256":"ab"})";
    QTest::newRow("a save") << "DraftUpsertResponse"
                            << R"({"syncState":"queued","localRevision":2,"updatedAtMs":9,"draftId":"d1"})"
                            << R"({"draftId":"d1","updatedAtMs":9,"localRevision":2,"syncState":"queued"})";
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    QTest::newRow("a draft without its blind copies")
        << "ComposerDraft" << draftWith(R"("recipientsBcc":[],)", "") << "missing at \"recipientsBcc\"";
    QTest::newRow("and the list that carries it")
        << "DraftListResponse"
        << QStringLiteral(R"({"drafts":[%1,%2]})").arg(QString::fromStdString(kDraft), draftWith(R"("recipientsBcc":[],)", ""))
        << "missing at \"drafts[1].recipientsBcc\"";
    QTest::newRow("attachments as a parsed list")
        << "ComposerDraft" << draftWith(R"("attachmentsJson":"[]")", R"("attachmentsJson":[])")
        << "type at \"attachmentsJson\"";
    QTest::newRow("a null recipient") << "ComposerDraft" << draftWith(R"(["b@x"])", R"(["b@x",null])")
                                      << "null at \"recipientsTo[1]\"";
    QTest::newRow("a get without its draft") << "DraftGetResponse" << "{}" << "missing at \"draft\"";
    QTest::newRow("a save without its state") << "DraftUpsertResponse"
                                              << R"({"draftId":"d1","updatedAtMs":9,"localRevision":2})"
                                              << "missing at \"syncState\"";
    QTest::newRow("a deletion without its flag") << "DraftDeleteResponse" << R"({"draftId":"d1"})"
                                                 << "missing at \"deleted\"";
    QTest::newRow("a save with a fractional base")
        << "DraftUpsertRequest"
        << R"({"draftId":"d","baseRevision":1.5,"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","bodyHtml":"","attachments":[]})"
        << "type at \"baseRevision\"";
  }
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  // The core writes the answered message's Message-ID as
  // "inReplyToRfcMessageId"; the record takes either spelling and writes the
  // upsert request's.
  Q_SLOT void theRepliedMessageIdSurvivesEitherSpelling_data() {
    pimo::test::addRecodeColumns();
    const QString written = QString::fromStdString(kDraftWritten)
                                .replace(R"("recipientsTo")", R"("inReplyToRFCMessageId":"<m@x>","recipientsTo")");
    QTest::newRow("the core's spelling")
        << "ComposerDraft" << draftWith(R"("inReplyToRFCMessageId":null)", R"("inReplyToRfcMessageId":"<m@x>")")
        << written;
    QTest::newRow("the request's spelling")
        << "ComposerDraft" << draftWith(R"("inReplyToRFCMessageId":null)", R"("inReplyToRFCMessageId":"<m@x>")")
        << written;
    QTest::newRow("both: the request's wins")
        << "ComposerDraft"
        << draftWith(R"("inReplyToRFCMessageId":null)",
                     R"("inReplyToRFCMessageId":"<m@x>","inReplyToRfcMessageId":"<other@x>")")
        << written;
    QTest::newRow("the request's spelling null, the core's set")
        << "ComposerDraft"
        << draftWith(R"("inReplyToRFCMessageId":null)", R"("inReplyToRFCMessageId":null,"inReplyToRfcMessageId":"<m@x>")")
        << written;
    QTest::newRow("the core's spelling, null") << "ComposerDraft"
                                               << draftWith(R"("inReplyToRFCMessageId":null)", R"("inReplyToRfcMessageId":null)")
                                               << QString::fromStdString(kDraftWritten);
    QTest::newRow("the core's spelling, a number")
        << "ComposerDraft" << draftWith(R"("inReplyToRFCMessageId":null)", R"("inReplyToRfcMessageId":5)")
        << "type at \"inReplyToRfcMessageId\"";
  }
  Q_SLOT void theRepliedMessageIdSurvivesEitherSpelling() { pimo::test::checkRecoded(); }

  Q_SLOT void draftsCompareEveryField() {
    const auto draft = decodeText<wire::ComposerDraft>(kDraft).value();
    auto checked = draft;
    checked.lastProviderCheckedAtMs = 7;
    QVERIFY(!(draft == checked));
    auto swapped = draft;
    swapped.recipientsTo = {};
    swapped.recipientsCc = {"b@x"};
    QVERIFY(!(draft == swapped));
  }
};

PIMO_APP_TEST(DraftRecordsTest)
#include "draft_records_test.moc"
