// The sending identities and the records of the identity commands: what they
// read, what they write, and what fails them.
#include <QtTest/QTest>

#include <string>

#include "PimoMac/wire/IdentityRecords.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;
using pimo::test::describe;

namespace {

// An identity as an older core writes it: none of the four derived members.
const std::string kBare = R"({"identityId":"i1","accountId":"a1","email":"ada@example.com","isPrimary":false,)"
                          R"("isDefaultCompose":false,"source":"manual","createdAtMs":1,"updatedAtMs":2})";

// kBare with more members.
std::string identity(const std::string& extra) {
  // The closing brace is cut off and the extra members are put in before a new one, so extra holds
  // bare members without braces or a leading comma. An empty extra returns kBare unchanged, since
  // a comma before the brace would not be valid JSON. The added members come after updatedAtMs,
  // which is often not where the record writes them.
  return extra.empty() ? kBare : kBare.substr(0, kBare.size() - 1) + "," + extra + "}";
}

}  // namespace

// Three kinds of check share this class: exact text for the requests the application writes,
// tables that decode and write again by record name, and equality between decoded replies. The
// text checks also fix the member order.
class IdentityRecordsTest : public QObject {
  Q_OBJECT

 private:
  // The editor's update: the three texts always go out, a none as null (the
  // core clears the stored value); the kind and the switch only when set.
  Q_SLOT void anUpdateWritesTheThreeTextsAlways() {
    // The fields not named in the initializer are none. Three of them still appear as null, while
    // addressKind and sendEnabled are left out.
    QCOMPARE(wire::toText(wire::AccountIdentityUpdateRequest{.identityId = "i"}),
             std::string(R"({"identityId":"i","displayName":null,"replyTo":null,"signatureHtml":null})"));
    // A switch set to false is a set value and goes out; only a switch that is none stays
    // unwritten.
    QCOMPARE(wire::toText(wire::AccountIdentityUpdateRequest{.identityId = "i", .sendEnabled = false}),
             std::string(R"({"identityId":"i","displayName":null,"replyTo":null,"signatureHtml":null,)"
                         R"("sendEnabled":false})"));
    // An empty replyTo is written as "" and not as null, so empty text and a cleared text stay
    // distinct on the wire.
    QCOMPARE(wire::toText(wire::AccountIdentityUpdateRequest{.identityId = "i",
                                                             .displayName = "Ada",
                                                             .replyTo = "",
                                                             .signatureHtml = "<p>A</p>",
                                                             .addressKind = "group",
                                                             .sendEnabled = true}),
             std::string(R"({"identityId":"i","displayName":"Ada","replyTo":"","signatureHtml":"<p>A</p>",)"
                         R"("addressKind":"group","sendEnabled":true})"));

    // Read back by the common rule: absent and null are both none.
    for (const char* text : {R"({"identityId":"i"})",
                             R"({"identityId":"i","displayName":null,"replyTo":null,"signatureHtml":null,)"
                             R"("addressKind":null,"sendEnabled":null})"}) {
      // Reading and writing are deliberately not symmetric: a text with only the id decodes to the
      // same record as one full of nulls, and both write the three nulls again. Anything that
      // decodes an update and passes it on thus turns absent texts into cleared ones.
      const auto read = decodeText<wire::AccountIdentityUpdateRequest>(text);
      QVERIFY(read);
      QVERIFY(*read == wire::AccountIdentityUpdateRequest{.identityId = "i"});
      QCOMPARE(wire::toText(*read),
               std::string(R"({"identityId":"i","displayName":null,"replyTo":null,"signatureHtml":null})"));
    }
  }

  Q_SLOT void otherRequestsWriteNoNulls() {
    // On creation there is nothing to clear, so a none is left out here, even for the three texts
    // that an update writes as null.
    QCOMPARE(wire::toText(wire::AccountIdentityCreateRequest{.accountId = "a", .email = "e@x"}),
             std::string(R"({"accountId":"a","email":"e@x"})"));
    // Empty text and false are set values and are written, as in the update.
    QCOMPARE(wire::toText(wire::AccountIdentityCreateRequest{.accountId = "a",
                                                             .email = "e@x",
                                                             .displayName = "E",
                                                             .replyTo = "r@x",
                                                             .signatureHtml = "",
                                                             .addressKind = "sharedMailbox",
                                                             .sendEnabled = false}),
             std::string(R"({"accountId":"a","email":"e@x","displayName":"E","replyTo":"r@x","signatureHtml":"",)"
                         R"("addressKind":"sharedMailbox","sendEnabled":false})"));
    QCOMPARE(wire::toText(wire::AccountIdentityTencentAdminRequest{.accountId = "a", .action = "status"}),
             std::string(R"({"accountId":"a","action":"status"})"));
    // An empty list differs from no list: with emails set to an empty vector the key is written as
    // [], while the status request above has no emails key.
    QCOMPARE(wire::toText(wire::AccountIdentityTencentAdminRequest{
                 .accountId = "a", .action = "import", .emails = std::vector<std::string>{}}),
             std::string(R"({"accountId":"a","action":"import","emails":[]})"));
    QCOMPARE(wire::toText(wire::AccountIdentityVerifyRequest{.identityId = "i", .action = "sendTest"}),
             std::string(R"({"identityId":"i","action":"sendTest"})"));
  }

  Q_SLOT void recordsComeBackAsListed_data() {
    // The columns are the record's name, the input text and the expected result. The result is the
    // rewritten text in this table and the failure text in recordsFail, and checkRecoded serves
    // both.
    pimo::test::addRecodeColumns();
    // The text must come back unchanged, which shows that the missing derived members are not
    // filled in with defaults on writing.
    QTest::newRow("an identity of an older core") << "MailIdentity" << QString::fromStdString(kBare)
                                                  << QString::fromStdString(kBare);
    // Both nulls are read as none and disappear, so the output is exactly kBare.
    QTest::newRow("null provider data is none")
        << "MailIdentity" << QString::fromStdString(identity(R"("providerMeta":null,"replyTo":null)"))
        << QString::fromStdString(kBare);
    // An empty object is provider data and survives. It also moves: added at the end of the input,
    // it is written between source and createdAtMs, where the record has it.
    QTest::newRow("empty provider data stays")
        << "MailIdentity" << QString::fromStdString(identity(R"("providerMeta":{})"))
        << QString::fromStdString(
               R"({"identityId":"i1","accountId":"a1","email":"ada@example.com","isPrimary":false,)"
               R"("isDefaultCompose":false,"source":"manual","providerMeta":{},"createdAtMs":1,"updatedAtMs":2})");
    // Leaving out nulls applies to the record's own members, not to what is inside providerMeta:
    // "at" and the null in "ids" are kept. The keys inside come out sorted, n before verify, while
    // the array keeps its order.
    QTest::newRow("provider data with nulls inside")
        << "MailIdentity"
        << QString::fromStdString(identity(R"("providerMeta":{"verify":{"at":null,"ids":[1,null,"x"]},"n":2.5})"))
        << QString::fromStdString(
               R"({"identityId":"i1","accountId":"a1","email":"ada@example.com","isPrimary":false,)"
               R"("isDefaultCompose":false,"source":"manual","providerMeta":{"n":2.5,"verify":{"at":null,)"
               R"("ids":[1,null,"x"]}},"createdAtMs":1,"updatedAtMs":2})");
    // The extra members arrive in reverse. On writing, displayName goes between email and
    // isPrimary, and the four derived members follow updatedAtMs in the record's order.
    QTest::newRow("a current core's identity, members out of order")
        << "MailIdentity"
        << QString::fromStdString(identity(R"("excludeFromReplyAll":true,"sendStatus":"deliveryVerified",)"
                                           R"("sendEnabled":true,"addressKind":"personalAlias","displayName":"Ada")"))
        << QString::fromStdString(
               R"({"identityId":"i1","accountId":"a1","email":"ada@example.com","displayName":"Ada","isPrimary":false,)"
               R"("isDefaultCompose":false,"source":"manual","createdAtMs":1,"updatedAtMs":2,)"
               R"("addressKind":"personalAlias","sendEnabled":true,"sendStatus":"deliveryVerified",)"
               R"("excludeFromReplyAll":true})");
    QTest::newRow("no candidates found") << "AccountIdentityDiscoverResponse"
                                         << R"({"candidates":[],"scannedMessageCount":0,"truncated":false})"
                                         << R"({"candidates":[],"scannedMessageCount":0,"truncated":false})";
    // The time in milliseconds does not fit in 32 bits, so this row also needs lastSeenAtMs to be
    // read and written at 64 bits.
    QTest::newRow("a candidate seen twice")
        << "IdentityCandidate"
        << R"({"email":"me@x","evidence":["recipient","sent"],"messageCount":2,"lastSeenAtMs":1700000000000})"
        << R"({"email":"me@x","evidence":["recipient","sent"],"messageCount":2,"lastSeenAtMs":1700000000000})";
    // The null queueId is accepted as none and is not written back.
    QTest::newRow("verification without a queued test") << "AccountIdentityVerifyResponse"
                                                        << R"({"identityId":"i1","status":"unverified","queueId":null})"
                                                        << R"({"identityId":"i1","status":"unverified"})";
    QTest::newRow("an enterprise without aliases")
        << "AccountIdentityTencentAdminResponse"
        << R"({"supported":false,"configured":false,"aliases":[],"importedCount":0})"
        << R"({"supported":false,"configured":false,"aliases":[],"importedCount":0})";
    // The nested report is reordered too: skipped comes first in the input and last in the output.
    QTest::newRow("a synchronisation report")
        << "AccountIdentitySyncGmailSendAsResponse"
        << R"({"accountId":"a1","report":{"skipped":4,"removed":3,"updated":2,"added":1}})"
        << R"({"accountId":"a1","report":{"added":1,"updated":2,"removed":3,"skipped":4}})";
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    // The comma is removed with the member, so the input stays valid JSON and the failure is about
    // the member and not the syntax.
    QTest::newRow("an identity without isDefaultCompose")
        << "MailIdentity" << QString::fromStdString(kBare).remove(R"("isDefaultCompose":false,)")
        << "missing at \"isDefaultCompose\"";
    // The first identity is good and the second has a null source. The list fails as a whole, and
    // the index in the path says which element did it.
    QTest::newRow("one bad identity fails the list")
        << "AccountIdentitiesListResponse"
        << QString::fromStdString(R"({"identities":[)" + kBare + "," +
                                  QString::fromStdString(kBare).replace("\"source\":\"manual\"", "\"source\":null")
                                      .toStdString() +
                                  "]}")
        << "null at \"identities[1].source\"";
    // sendEnabled may be absent or null, but when it is present it must be a boolean; the text
    // "true" is not converted.
    QTest::newRow("send switch as text") << "MailIdentity" << QString::fromStdString(identity(R"("sendEnabled":"true")"))
                                         << "type at \"sendEnabled\"";
    QTest::newRow("discovery without truncated") << "AccountIdentityDiscoverResponse"
                                                 << R"({"candidates":[],"scannedMessageCount":0})"
                                                 << "missing at \"truncated\"";
    QTest::newRow("a candidate without evidence")
        << "AccountIdentityDiscoverResponse"
        << R"({"candidates":[{"email":"me@x","messageCount":1,"lastSeenAtMs":1}],"scannedMessageCount":1,"truncated":false})"
        << "missing at \"candidates[0].evidence\"";
    QTest::newRow("an alias without its flag")
        << "AccountIdentityTencentAdminResponse"
        << R"({"supported":true,"configured":true,"aliases":[{"email":"x@corp"}],"importedCount":0})"
        << "missing at \"aliases[0].alreadyAdded\"";
    QTest::newRow("a removal without ok") << "AccountIdentityRemoveResponse" << R"({"identityId":"i1"})"
                                          << "missing at \"ok\"";
    QTest::newRow("a null identity") << "AccountIdentityCreateResponse" << R"({"identity":null})"
                                     << "null at \"identity\"";
    // identityId is the one member an update cannot do without; the texts, the kind and the switch
    // may all be absent.
    QTest::newRow("an update without its identity") << "AccountIdentityUpdateRequest" << R"({"displayName":"A"})"
                                                    << "missing at \"identityId\"";
    // The report is decoded on its own here, so the path starts at its member and has no report
    // prefix.
    QTest::newRow("a report count as 1.5")
        << "AccountIdentitySyncReport" << R"({"added":1.5,"updated":0,"removed":0,"skipped":0})"
        << "type at \"added\"";
  }
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  // The default-compose replies compare their identities whole, the
  // provider data as JSON values.
  Q_SLOT void identitiesCompareEveryField() {
    using Reply = wire::AccountIdentitySetDefaultComposeResponse;
    // value() takes it for granted that the reply decodes, so extra has to be valid for
    // MailIdentity; a broken one stops the test before the comparison.
    const auto reply = [](const std::string& extra) {
      return decodeText<Reply>(R"({"identity":)" + identity(extra) + "}").value();
    };
    // Keys in another order are equal, and so are 1 and 1.0, because the JSON library compares
    // integers and floating-point numbers by value.
    QVERIFY(reply(R"("providerMeta":{"a":1,"b":[true]})") == reply(R"("providerMeta":{"b":[true],"a":1.0})"));
    // Arrays compare in order, unlike the keys of an object.
    QVERIFY(!(reply(R"("providerMeta":{"b":[1,2]})") == reply(R"("providerMeta":{"b":[2,1]})")));
    // An empty object is data, while null decodes to none, so the two replies differ.
    QVERIFY(!(reply(R"("providerMeta":{})") == reply(R"("providerMeta":null)")));
    // A null member inside the provider data still counts as a member and is not treated as
    // absent.
    QVERIFY(!(reply(R"("providerMeta":{"a":null})") == reply(R"("providerMeta":{})")));
    // A number and a boolean are different JSON types, so 1 does not equal true.
    QVERIFY(!(reply(R"("providerMeta":1)") == reply(R"("providerMeta":true)")));
    // Both sides start from the same kBare identity, with updatedAtMs at 2. Changing that one
    // field to 3 must be enough to make the replies differ.
    auto later = reply("");
    later.identity.updatedAtMs = 3;
    QVERIFY(!(later == reply("")));
    // A switch explicitly off is not the same as one the core did not report.
    QVERIFY(!(reply(R"("sendEnabled":false)") == reply("")));
  }
};

PIMO_APP_TEST(IdentityRecordsTest)
#include "identity_records_test.moc"
