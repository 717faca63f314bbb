// The thread, message, label and folder records and the records of the
// mailbox reading and changing commands.
#include <QtTest/QTest>

#include <string>

#include "PimoMac/wire/MailChangeCommands.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;
using pimo::test::describe;

namespace {

// Holds two different label ids, and the tests below rely on both: swapping them must give an
// unequal record, and replacing "L2" with null must break index 1 alone. Keep "L2" unique in this
// text, because QString::replace changes each match it finds.
constexpr const char* kSummary = R"({"accountId":"a1","threadId":"t1","sender":"Ada","senderEmail":"ada@example.com",)"
                                 R"("subject":"Notes","snippet":"","timeLabel":"09:15","unread":true,"starred":false,)"
                                 R"("hasAttachment":false,"labelIds":["L1","L2"],"isNewsletter":false})";

// A message as the core writes it for a body it holds.
constexpr const char* kMessage =
    R"({"messageId":"m1","sender":"Ada","senderEmail":"ada@example.com","recipientsTo":"me@example.com",)"
    R"("recipientsCc":"","subject":"Notes","bodyText":"Hi","bodyHtml":"","bodyState":"available",)"
    R"("bodyFailureCode":null,"bodyFailureRetryable":null,"remoteContentReviewReason":null,"snippet":"Hi",)"
    R"("gmailMessageId":"","rfcMessageId":"<n@x>","inReplyTo":"","referenceIds":"","labelIds":"INBOX,UNREAD",)"
    R"("unread":true,"starred":false,"hasAttachment":false,"internalTs":1700000000000,"listUnsubscribe":"",)"
    R"("listId":"","isNewsletter":false})";

// Joins the pieces as plain text, so messages must be a complete JSON array and extra, when given,
// must begin with its own comma. For example, "[]" with ,"toList":[] ends the thread in
// "messages":[],"toList":[]}.
std::string detail(const std::string& messages, const std::string& extra = "") {
  return R"({"threadId":"t1","subject":"Notes","sender":"Ada","senderEmail":"ada@example.com",)"
         R"("participantLabel":"Ada · to me","timeLabel":"09:15","body":"Hi","attachments":[],"messages":)" +
         messages + extra + "}";
}

}  // namespace

// Qt Test finds the tests through the Q_SLOT marks on private methods. A slot whose name ends in
// _data fills a table for the slot of the same name without that ending, which then runs once per
// row, so the two names must change together.
class MailRecordsTest : public QObject {
  Q_OBJECT

 private:
  // accountId differs from the other optional members: without a value it is written as null,
  // while cursor and filter are left out. Reading is more lenient and takes a missing accountId as
  // the same state.
  Q_SLOT void listThreadsRequestsAlwaysNameTheAccount() {
    wire::ListThreadsRequest all{.folder = "inbox", .limit = 20};
    QCOMPARE(wire::toText(all), std::string(R"({"accountId":null,"folder":"inbox","limit":20})"));
    wire::ListThreadsRequest one{.accountId = "a", .folder = "inbox", .limit = 20, .cursor = "c", .filter = "unread"};
    QCOMPARE(wire::toText(one),
             std::string(R"({"accountId":"a","folder":"inbox","limit":20,"cursor":"c","filter":"unread"})"));
    // The input has no accountId, yet the record equals one built without it, and writing it again
    // puts the null back. The text therefore changes on the round trip while the record does not.
    const auto read = decodeText<wire::ListThreadsRequest>(R"({"folder":"inbox","limit":20})");
    QVERIFY(read && *read == all);
    QCOMPARE(wire::toText(*read), wire::toText(all));
    // accountId is given as null here, so the missing limit is the one thing that can fail, and
    // the description has to name it.
    const auto noLimit = decodeText<wire::ListThreadsRequest>(R"({"accountId":null,"folder":"inbox"})");
    QVERIFY(!noLimit);
    QCOMPARE(describe(noLimit.error()), QStringLiteral("missing at \"limit\""));
  }

  // Members left at their defaults still reach the text when they are required: false for the two
  // flags and [] for threadIds. An unset labelId is dropped instead, and a request without members
  // becomes {} rather than null.
  Q_SLOT void changeRequestsWriteEveryRequiredMember() {
    QCOMPARE(wire::toText(wire::MailRefreshRequest{.accountId = "a"}),
             std::string(R"({"accountId":"a","bootstrap":false,"inboxOnly":false})"));
    QCOMPARE(wire::toText(wire::MailBatchModifyRequest{.accountId = "a", .action = "archive"}),
             std::string(R"({"accountId":"a","threadIds":[],"action":"archive"})"));
    QCOMPARE(wire::toText(wire::MailBatchModifyRequest{
                 .accountId = "a", .threadIds = {"t1", "t2"}, .action = "applyLabel", .labelId = "L1"}),
             std::string(R"({"accountId":"a","threadIds":["t1","t2"],"action":"applyLabel","labelId":"L1"})"));
    QCOMPARE(wire::toText(wire::SyncResumeAfterSystemRecoveryRequest{}), std::string("{}"));
  }

  // Each row gives a record name, the input text and the text expected after decoding and writing
  // it again. Where the two texts differ, the difference is the rule under test: nulls dropped, or
  // members put into the record's own order.
  Q_SLOT void recordsComeBackAsListed_data() {
    pimo::test::addRecodeColumns();
    // The three null members vanish on writing, but the empty strings such as bodyHtml and listId
    // stay, because an empty string is a value. labelIds is one comma-separated string in a
    // message, unlike the list in a thread summary.
    QTest::newRow("a message with no body failure")
        << "MailMessage" << kMessage
        << R"({"messageId":"m1","sender":"Ada","senderEmail":"ada@example.com","recipientsTo":"me@example.com",)"
           R"("recipientsCc":"","subject":"Notes","bodyText":"Hi","bodyHtml":"","bodyState":"available","snippet":"Hi",)"
           R"("gmailMessageId":"","rfcMessageId":"<n@x>","inReplyTo":"","referenceIds":"","labelIds":"INBOX,UNREAD",)"
           R"("unread":true,"starred":false,"hasAttachment":false,"internalTs":1700000000000,"listUnsubscribe":"",)"
           R"("listId":"","isNewsletter":false})";
    QTest::newRow("a thread without recipients or messages")
        << "MailThreadDetail" << QString::fromStdString(detail("[]")) << QString::fromStdString(detail("[]"));
    // Empty and null part ways here: toList was held and is written as [], while the null ccList
    // reads as absent and disappears.
    QTest::newRow("an empty recipient list stays")
        << "MailThreadDetail" << QString::fromStdString(detail("[]", R"(,"toList":[],"ccList":null)"))
        << QString::fromStdString(detail("[]", R"(,"toList":[])"));
    // The input starts with total, but the output starts with folder. Members are written in the
    // order the record fixes, whatever order they came in.
    QTest::newRow("a folder counter without its optionals")
        << "MailFolderStat" << R"({"total":3,"unread":1,"folder":"inbox","historyComplete":null})"
        << R"({"folder":"inbox","unread":1,"total":3})";
    QTest::newRow("an attachment with only its name") << "MailAttachment" << R"({"filename":"a.pdf"})"
                                                      << R"({"filename":"a.pdf"})";
    QTest::newRow("an address without a name") << "MailAddress" << R"({"email":"a@x"})" << R"({"email":"a@x"})";
    // Account ids are plain text to the decoder, so the combined list's special id passes through
    // unchanged. The null nextCursor is dropped.
    QTest::newRow("the combined thread list, minimal")
        << "ListThreadsResponse" << R"({"accountId":"__all__","folder":"inbox","items":[],"nextCursor":null})"
        << R"({"accountId":"__all__","folder":"inbox","items":[]})";
    QTest::newRow("labels without fetch errors") << "MailListLabelsResponse" << R"({"labels":[],"debugFetchErrors":null})"
                                                 << R"({"labels":[]})";
    // Together with the row above this fixes that debugFetchErrors keeps "no list" apart from "a
    // list with nothing in it".
    QTest::newRow("labels with an empty error list")
        << "MailListLabelsResponse" << R"({"labels":[],"debugFetchErrors":[]})" << R"({"labels":[],"debugFetchErrors":[]})";
    // 4294967296 is 2^32, so a 32-bit sizeBytes could not hold it; cut to its low 32 bits it would
    // come back as 0.
    QTest::newRow("an attachment past 2^31 bytes")
        << "GetAttachmentResponse"
        << "{\"url\":\"roziruvi://ab?type=application%2Fpdf&name=a.pdf\",\"sha256\":\"ab\",\"filename\":\"a.pdf\","
           R"("mimeType":"application/pdf","sizeBytes":4294967296})"
        << "{\"url\":\"roziruvi://ab?type=application%2Fpdf&name=a.pdf\",\"sha256\":\"ab\",\"filename\":\"a.pdf\","
           R"("mimeType":"application/pdf","sizeBytes":4294967296})";
    // Neither messageId nor starred is in this reply, and neither may appear in the output. The
    // next row shows the same record type with both present.
    QTest::newRow("an archive reply")
        << "MailMutationResponse"
        << R"({"status":"archived","threadId":"t1","remoteOk":false,"pendingCount":1,"conflictedCount":0,"failedCount":0})"
        << R"({"status":"archived","threadId":"t1","remoteOk":false,"pendingCount":1,"conflictedCount":0,"failedCount":0})";
    // messageId is present but empty, and must not be treated like a missing one on the way out.
    QTest::newRow("a star toggled")
        << "MailMutationResponse"
        << R"({"status":"updated","threadId":"t1","messageId":"","starred":true,"remoteOk":true,"pendingCount":0,)"
           R"("conflictedCount":0,"failedCount":0})"
        << R"({"status":"updated","threadId":"t1","messageId":"","starred":true,"remoteOk":true,"pendingCount":0,)"
           R"("conflictedCount":0,"failedCount":0})";
    QTest::newRow("a failed refresh report")
        << "MailRefreshReport"
        << R"({"accountId":"a1","ok":false,"error":"timed out","recoveryCode":"serverTimeout","retryable":true,"warning":null})"
        << R"({"accountId":"a1","ok":false,"error":"timed out","recoveryCode":"serverTimeout","retryable":true})";
    QTest::newRow("a refresh with no failed account") << "MailRefreshResponse" << R"({"reports":[],"debugErrors":null})"
                                                      << R"({"reports":[]})";
    // ok being false is ordinary data. The decode itself succeeds, and the failure reaches the
    // caller through error and retryable.
    QTest::newRow("a failed page of older mail")
        << "MailLoadMoreResponse"
        << R"({"accountId":"a1","folder":"inbox","ok":false,"hasMore":true,"error":"offline","retryable":true})"
        << R"({"accountId":"a1","folder":"inbox","ok":false,"hasMore":true,"error":"offline","retryable":true})";
    // The input is in alphabetical order and the output in record order, starting with modified.
    // The empty lists and zero counts are written all the same.
    QTest::newRow("a batch that changed nothing")
        << "MailBatchModifyResponse"
        << R"({"errors":[],"failed":0,"failedThreadIds":[],"modified":0,"succeededThreadIds":[]})"
        << R"({"modified":0,"failed":0,"succeededThreadIds":[],"failedThreadIds":[],"errors":[]})";
    // status is not checked against a fixed set of words, so an unfamiliar one survives the round
    // trip instead of failing the decode.
    QTest::newRow("a deleted label with another status") << "MailDeleteLabelResponse"
                                                         << R"({"status":"gone","labelId":"L1"})"
                                                         << R"({"status":"gone","labelId":"L1"})";
    // 8589934593 is 2^33 + 1. Narrowed to 32 bits it would turn into 1, a believable count, so
    // this row catches a loss that would be easy to overlook.
    QTest::newRow("trash counts past 2^32")
        << "MailEmptyTrashResponse"
        << R"({"accountId":"a1","remoteDeleted":4294967296,"localMessagesDeleted":8589934593,"localThreadsDeleted":5})"
        << R"({"accountId":"a1","remoteDeleted":4294967296,"localMessagesDeleted":8589934593,"localThreadsDeleted":5})";
    // A number with a zero fraction is accepted for an integer member and loses its fraction when
    // written: 4.0 becomes 4.
    QTest::newRow("a thread request, written 4.0")
        << "GetThreadRequest" << R"({"accountId":"a","threadId":"t","messageOffset":4.0})"
        << R"({"accountId":"a","threadId":"t","messageOffset":4})";
    // This request has no members to look for, so the kind of JSON value does not matter: object,
    // array, null and number all decode and write {}. addRow puts the input into the row name, for
    // example "resume from null", which keeps the rows apart in a report.
    for (const char* input : {"{}", "[]", "null", "5"})
      QTest::addRow("resume from %s", input) << "SyncResumeAfterSystemRecoveryRequest" << input << "{}";
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  // The columns are the same as above, but the third now holds the expected error: its kind
  // (missing, null or type) and the path to the member, with list indexes counted from zero.
  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    QTest::newRow("message label ids as a list")
        << "MailMessage" << QString::fromUtf8(kMessage).replace("\"INBOX,UNREAD\"", "[\"INBOX\",\"UNREAD\"]")
        << "type at \"labelIds\"";
    // The subject is removed from the second message before detail() wraps it, so the thread's own
    // subject stays in place. The first message is complete, which makes the expected index 1, and
    // that one bad message fails the whole reply.
    QTest::newRow("one message without its subject fails the thread")
        << "GetThreadResponse"
        << QString::fromStdString(R"({"thread":)" +
                                  detail(std::string("[") + kMessage + "," +
                                         QString::fromUtf8(kMessage).remove("\"subject\":\"Notes\",").toStdString() + "]") +
                                  "}")
        << "missing at \"thread.messages[1].subject\"";
    // A null in a required member is reported as "null", not "missing", so the two causes can be
    // told apart.
    QTest::newRow("a null thread") << "GetThreadResponse" << R"({"thread":null})" << "null at \"thread\"";
    QTest::newRow("an address without its address") << "MailAddress" << R"({"name":"Ada"})" << "missing at \"email\"";
    QTest::newRow("a thread list without its folder")
        << "ListThreadsResponse" << R"({"accountId":"a1","items":[]})" << "missing at \"folder\"";
    // List elements are checked one by one. The path names both lists it went through: the first
    // item, then its second label.
    QTest::newRow("a summary with a null label")
        << "ListThreadsResponse"
        << QStringLiteral(R"({"accountId":"a1","folder":"inbox","items":[%1]})")
               .arg(QString::fromUtf8(kSummary).replace("\"L2\"", "null"))
        << "null at \"items[0].labelIds[1]\"";
    QTest::newRow("an attachment reply without its reference")
        << "GetAttachmentResponse" << R"({"sha256":"ab","filename":"a","mimeType":"x","sizeBytes":1})"
        << "missing at \"url\"";
    // The other members are there, so errors alone is at fault. An empty list has to be sent as
    // [], as in the batch row that succeeds above.
    QTest::newRow("a batch reply without its errors")
        << "MailBatchModifyResponse" << R"({"modified":0,"failed":0,"succeededThreadIds":[],"failedThreadIds":[]})"
        << "missing at \"errors\"";
    QTest::newRow("a refresh report without ok") << "MailRefreshResponse" << R"({"reports":[{"accountId":"a1"}]})"
                                                 << "missing at \"reports[0].ok\"";
    QTest::newRow("a thread list request without its limit")
        << "ListThreadsRequest" << R"({"folder":"inbox"})" << "missing at \"limit\"";
  }
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  // Equality must notice differences that are easy to lose: list order, and a missing value
  // against a zero one.
  Q_SLOT void recordsCompareEveryField() {
    const auto summary = decodeText<wire::MailThreadSummary>(kSummary).value();
    auto reordered = summary;
    std::swap(reordered.labelIds[0], reordered.labelIds[1]);
    QVERIFY(!(summary == reordered));

    // An absent messageOffset and an offset of 0 are different requests, so the member must not
    // fall back to 0 when it is missing.
    const auto absent = decodeText<wire::GetThreadRequest>(R"({"accountId":"a","threadId":"t"})").value();
    const auto zero = decodeText<wire::GetThreadRequest>(R"({"accountId":"a","threadId":"t","messageOffset":0})").value();
    QVERIFY(!(absent == zero));

    const auto markRead = decodeText<wire::MailMutationResponse>(
                              R"({"status":"updated","threadId":"t1","messageId":"","unread":false,"remoteOk":true,)"
                              R"("pendingCount":0,"conflictedCount":0,"failedCount":0})")
                              .value();
    // The empty messageId was in the text, so the optional holds "". The starred check that
    // follows is about presence: starred was not sent, and a held false would fail it.
    QVERIFY(markRead.messageId == std::optional<std::string>(""));
    QVERIFY(!markRead.starred);

    // With no members to compare, a request read from an unrelated array equals a fresh one.
    QVERIFY(wire::SyncResumeAfterSystemRecoveryRequest{} ==
            decodeText<wire::SyncResumeAfterSystemRecoveryRequest>(R"([1,2])").value());
  }

  Q_SLOT void theResumeReplyIsOptional() {
    using Result = wire::SyncResumeAfterSystemRecoveryResult;
    // The result type is itself optional, so a JSON null decodes without error to an empty result.
    // Here value() unwraps the decode, and the negation tests the result inside it.
    QVERIFY(!wire::decode<Result>(nlohmann::json(nullptr)).value());
    const auto result = decodeText<Result>(R"({"enabledAccountCount":2,"workerSignalCount":1,"eventHint":"sync.recoveryRequested"})");
    // Two checks are needed in this order: first that decoding worked, then that it produced a
    // record. Only then may the field be read through both levels.
    QVERIFY(result && *result);
    QCOMPARE((*result)->enabledAccountCount, std::int64_t(2));
  }
};

// The class with Q_OBJECT lives in this source file, so the moc output has to be included after
// it; its name follows the file name and must change if the file is renamed.
PIMO_APP_TEST(MailRecordsTest)
#include "mail_records_test.moc"
