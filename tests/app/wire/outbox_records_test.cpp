// The outbox records: what a send writes, the reply members optional at two
// levels, and the items of the outbox list.
#include <QtTest/QTest>

#include <string>

#include "PimoMac/wire/OutboxRecords.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;
using pimo::test::describe;

namespace {

// An item as the core writes it: every member, null where there is no value.
const std::string kItem =
    R"({"queueId":"sq_1700000000000_42_1","accountId":"a1","recipient":"bob@example.com","subject":"Hi",)"
    R"("status":"deliveryUnknown","idempotencyKey":null,"providerMessageId":null,"providerThreadId":null,)"
    R"("attemptCount":1,"lastError":null,"failureDomainCode":null,"createdAtMs":1,"updatedAtMs":2,)"
    R"("scheduledAtMs":null,"deliveryStage":"outcome_unknown","canRetry":false,"canCancel":false,)"
    R"("deliveryMayBeUnknown":true,"canReconcile":true,"unknownResolution":null,"replacementDraftId":null,)"
    R"("canCreateReplacementDraft":true})";
// What kItem becomes after one read and write. The eight null members are gone, while false flags
// such as canRetry remain, since false is a value.
const std::string kItemWritten =
    R"({"queueId":"sq_1700000000000_42_1","accountId":"a1","recipient":"bob@example.com","subject":"Hi",)"
    R"("status":"deliveryUnknown","attemptCount":1,"createdAtMs":1,"updatedAtMs":2,)"
    R"("deliveryStage":"outcome_unknown","canRetry":false,"canCancel":false,"deliveryMayBeUnknown":true,)"
    R"("canReconcile":true,"canCreateReplacementDraft":true})";

// Has neither provider id, so it doubles as the expected output whenever those ids are absent.
// eventHint stands last here, and the provider ids are written in front of it.
const std::string kEnqueued = R"({"queueId":"sq_1","status":"queued","accepted":true,"idempotencyKey":"compose_k",)"
                              R"("eventHint":"send.enqueued"})";

// Cuts off the closing brace, then adds a comma, the extra members and a new brace. extra must
// therefore hold at least one member and must not begin with a comma. The additions land after
// eventHint, which is not where the writer puts them, so input and output order differ on purpose
// in the rows that use this.
std::string enqueued(const std::string& extra) { return kEnqueued.substr(0, kEnqueued.size() - 1) + "," + extra + "}"; }

}  // namespace

class OutboxRecordsTest : public QObject {
  Q_OBJECT

 private:
  // to is required and is written as [] even when nobody is named. The optional lists depend on
  // whether a list is held, not on whether it has entries.
  Q_SLOT void aSendWritesItsListsOnlyWhenHeld() {
    QCOMPARE(wire::toText(wire::SendEnqueueRequest{.accountId = "a", .subject = "Hi", .body = "Text"}),
             std::string(R"({"accountId":"a","to":[],"subject":"Hi","body":"Text"})"));
    // cc is set to an empty list and so appears as "cc":[], where the request before it had no cc
    // at all. The single attachment refers to its content by blobSha256, and its unset
    // contentBase64 is left out.
    QCOMPARE(wire::toText(wire::SendEnqueueRequest{
                 .accountId = "a",
                 .threadId = "t1",
                 .fromIdentityId = "i1",
                 .to = {"b@x"},
                 .cc = std::vector<std::string>{},
                 .subject = "Re: Hi",
                 .body = "Text",
                 .bodyHtml = "<p>Text</p>",
                 .inReplyTo = "m1",
                 .idempotencyKey = "compose_0f8fad5b-d9cb-469f-a165-70867728950e",
                 .scheduledAtMs = 1700000000000,
                 .attachments = std::vector<wire::SendAttachment>{
                     {.filename = "a.pdf", .mimeType = "application/pdf", .sizeBytes = 3, .blobSha256 = "ab"}}}),
             std::string(R"({"accountId":"a","threadId":"t1","fromIdentityId":"i1","to":["b@x"],"cc":[],)"
                         R"("subject":"Re: Hi","body":"Text","bodyHtml":"<p>Text</p>","inReplyTo":"m1",)"
                         R"("idempotencyKey":"compose_0f8fad5b-d9cb-469f-a165-70867728950e",)"
                         R"("scheduledAtMs":1700000000000,"attachments":[{"filename":"a.pdf",)"
                         R"("mimeType":"application/pdf","sizeBytes":3,"blobSha256":"ab"}]})"));
    // Nothing is set, so nothing is written, but the text is still an object.
    QCOMPARE(wire::toText(wire::OutboxListRequest{}), std::string("{}"));
    QCOMPARE(wire::toText(wire::OutboxResolveUnknownRequest{.queueId = "q", .decision = "createReplacementDraft"}),
             std::string(R"({"queueId":"q","decision":"createReplacementDraft"})"));
  }

  // Three requests of one shape write one text.
  Q_SLOT void theQueueRequestsWriteAlike() {
    // The queue id is passed through whole, as text; one shared expected string makes a change to
    // any one of the three request types fail on its own line.
    const std::string expected = R"({"queueId":"sq_1700000000000_42_7"})";
    QCOMPARE(wire::toText(wire::OutboxCancelRequest{.queueId = "sq_1700000000000_42_7"}), expected);
    QCOMPARE(wire::toText(wire::OutboxRetryRequest{.queueId = "sq_1700000000000_42_7"}), expected);
    QCOMPARE(wire::toText(wire::OutboxReconcileRequest{.queueId = "sq_1700000000000_42_7"}), expected);
  }

  // Absent, null and a value are three states: null and a missing member both
  // read as absent; only a record built with the null writes one.
  Q_SLOT void providerIdsHaveThreeStates() {
    // The null in the input is not remembered: the member holds nothing afterwards, and writing
    // the record gives the base text without it. A null can therefore not survive a read followed
    // by a write.
    const auto read = decodeText<wire::SendEnqueueResponse>(enqueued(R"("providerMessageId":null)")).value();
    QVERIFY(!read.providerMessageId.has_value());
    QCOMPARE(wire::toText(read), kEnqueued);

    // Each state starts from its own copy of the same record, so the comparisons below differ in
    // the provider id and nothing else.
    auto absent = read;
    auto null = read;
    // Fills the outer level with an inner value that is itself empty. This is the state that
    // writes null; leaving the outer level empty would drop the member.
    null.providerMessageId = wire::Nullable<std::string>{};
    auto value = read;
    value.providerMessageId = wire::Nullable<std::string>{"m1"};
    QCOMPARE(wire::toText(null), std::string(R"({"queueId":"sq_1","status":"queued","accepted":true,)"
                                             R"("idempotencyKey":"compose_k","providerMessageId":null,)"
                                             R"("eventHint":"send.enqueued"})"));
    QCOMPARE(wire::toText(value), std::string(R"({"queueId":"sq_1","status":"queued","accepted":true,)"
                                              R"("idempotencyKey":"compose_k","providerMessageId":"m1",)"
                                              R"("eventHint":"send.enqueued"})"));
    // All three pairs are compared, because treating null as absent would make two different texts
    // come from records that count as equal.
    QVERIFY(!(absent == null));
    QVERIFY(!(null == value));
    QVERIFY(!(absent == value));
    auto otherNull = read;
    // emplace() without arguments creates the empty inner value in place, a second way to reach
    // the null state, and it must equal the one made by assignment.
    otherNull.providerMessageId.emplace();
    QVERIFY(null == otherNull);
    // The same null in the other provider id must not compare equal to the first, which would
    // happen if equality skipped either member.
    auto threadNull = read;
    threadNull.providerThreadId = wire::Nullable<std::string>{};
    QVERIFY(!(threadNull == null));
    QCOMPARE(wire::toText(threadNull), std::string(R"({"queueId":"sq_1","status":"queued","accepted":true,)"
                                                   R"("idempotencyKey":"compose_k","providerThreadId":null,)"
                                                   R"("eventHint":"send.enqueued"})"));
  }

  // Reading accepts null for optional members and writing leaves them out, so most rows here have
  // an output shorter than their input.
  Q_SLOT void recordsComeBackAsListed_data() {
    pimo::test::addRecodeColumns();
    QTest::newRow("an item with every null left out") << "OutboxItem" << QString::fromStdString(kItem)
                                                      << QString::fromStdString(kItemWritten);
    QTest::newRow("an empty outbox") << "OutboxListResponse" << R"({"items":[]})" << R"({"items":[]})";
    // The input gives the thread id before the message id, and both after eventHint. The output
    // reverses the pair and puts it ahead of eventHint, while the null scheduledAtMs is dropped.
    QTest::newRow("an accepted send with its provider ids")
        << "SendEnqueueResponse"
        << QString::fromStdString(enqueued(R"("providerThreadId":"t9","providerMessageId":"m9","scheduledAtMs":null)"))
        << R"({"queueId":"sq_1","status":"queued","accepted":true,"idempotencyKey":"compose_k",)"
           R"("providerMessageId":"m9","providerThreadId":"t9","eventHint":"send.enqueued"})";
    // The empty idempotencyKey stays and the null providerMessageId goes, so only null means "no
    // value" here.
    QTest::newRow("a cancel keeps an empty key")
        << "OutboxCancelResponse"
        << R"({"queueId":"q","status":"cancelled","accepted":true,"idempotencyKey":"","providerMessageId":null,)"
           R"("eventHint":"send.cancelled"})"
        << R"({"queueId":"q","status":"cancelled","accepted":true,"idempotencyKey":"","eventHint":"send.cancelled"})";
    // Finding nothing is still a full answer: found, exactMatchCount and canResend are written as
    // false, 0 and false, and just the two null ids fall away.
    QTest::newRow("a reconcile that found nothing")
        << "OutboxReconcileResponse"
        << R"({"queueId":"q","status":"deliveryUnknown","found":false,"providerMessageId":null,)"
           R"("providerThreadId":null,"exactMatchCount":0,"checkedAtMs":5,"canResend":false})"
        << R"({"queueId":"q","status":"deliveryUnknown","found":false,"exactMatchCount":0,"checkedAtMs":5,"canResend":false})";
    // The other form of an attachment: the content travels in the text, with neither sizeBytes nor
    // blobSha256. That this decodes shows that both are optional.
    QTest::newRow("an attachment inline") << "SendAttachment"
                                          << R"({"filename":"a.txt","mimeType":"text/plain","contentBase64":"aGk="})"
                                          << R"({"filename":"a.txt","mimeType":"text/plain","contentBase64":"aGk="})";
    QTest::newRow("an undo") << "OutboxUndoResponse"
                             << R"({"queueId":"q","status":"cancelled","draftId":"d","created":true,"sendIdempotencyKey":"k"})"
                             << R"({"queueId":"q","status":"cancelled","draftId":"d","created":true,"sendIdempotencyKey":"k"})";
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    // The removed piece includes its leading comma, and the member is the last one, so the text
    // remains valid JSON and fails for the missing member instead of a syntax error. The intact
    // first item does not save the list.
    QTest::newRow("one item without canCreateReplacementDraft fails the list")
        << "OutboxListResponse"
        << QString::fromStdString(R"({"items":[)" + kItem + "," +
                                  QString::fromStdString(kItem).remove(R"(,"canCreateReplacementDraft":true)").toStdString() +
                                  "]}")
        << "missing at \"items[1].canCreateReplacementDraft\"";
    // Null is accepted for a provider id, but another kind of value is not. The number is neither
    // turned into text nor read as absent.
    QTest::newRow("a thread id as a number") << "SendEnqueueResponse"
                                             << QString::fromStdString(enqueued(R"("providerThreadId":5)"))
                                             << "type at \"providerThreadId\"";
    QTest::newRow("a message id as a list") << "SendEnqueueResponse"
                                            << QString::fromStdString(enqueued(R"("providerMessageId":["m"])"))
                                            << "type at \"providerMessageId\"";
    // Written out in full because enqueued() would bring eventHint along.
    QTest::newRow("a send reply without its hint")
        << "SendEnqueueResponse" << R"({"queueId":"q","status":"queued","accepted":true,"idempotencyKey":"k"})"
        << "missing at \"eventHint\"";
    // Reading is as strict as writing is explicit: a missing to list is an error, not an empty
    // list.
    QTest::newRow("a send without its To list") << "SendEnqueueRequest"
                                                << R"({"accountId":"a","subject":"s","body":"b"})"
                                                << "missing at \"to\"";
    // mimeType is the required member that is absent; the size and the content may be left out, so
    // the path has to end there.
    QTest::newRow("an attachment without its type")
        << "SendEnqueueRequest"
        << R"({"accountId":"a","to":[],"subject":"s","body":"b","attachments":[{"filename":"a"}]})"
        << "missing at \"attachments[0].mimeType\"";
    // Digits in quotes are text and are not converted to a number.
    QTest::newRow("an attempt count as text")
        << "OutboxItem" << QString::fromStdString(kItem).replace(R"("attemptCount":1)", R"("attemptCount":"1")")
        << "type at \"attemptCount\"";
    QTest::newRow("a resolution without its time")
        << "OutboxResolveUnknownResponse"
        << R"({"queueId":"q","status":"deliveryUnknown","decision":"createReplacementDraft","draftId":"d","created":true})"
        << "missing at \"resolvedAtMs\"";
  }
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  // Changes one member at a time on fresh copies, so each comparison depends on a single
  // difference.
  Q_SLOT void itemsCompareEveryField() {
    const auto item = decodeText<wire::OutboxItem>(kItem).value();
    // These three were null in the text and must hold nothing after reading.
    QVERIFY(!item.idempotencyKey && !item.unknownResolution && !item.replacementDraftId);
    auto resolved = item;
    resolved.replacementDraftId = "d2";
    QVERIFY(!(item == resolved));
    auto keyed = item;
    // Assigning "" makes the key held but empty, which must differ from the item that has no key.
    keyed.idempotencyKey = "";
    QVERIFY(!(item == keyed));
  }
};

// As with the other tests, the moc include below belongs after the class and must match this
// file's name.
PIMO_APP_TEST(OutboxRecordsTest)
#include "outbox_records_test.moc"
