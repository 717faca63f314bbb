// The records against the core's own replies (tests/fixtures/app-wire/,
// captured by capture_core_replies.py): every fixture's parameters are the
// application's encoding of its request record, key order included; every
// reply's data decodes as the response record and encodes back to the
// core's members (nulls may be left out); and the replies, changed one member
// at a time, fail exactly where the change is.
#include <QtTest/QTest>

#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/DraftRecords.h"
#include "PimoMac/wire/IdentityRecords.h"
#include "PimoMac/wire/MailChangeCommands.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using nlohmann::json;
using pimo::test::describe;

namespace {

// The reply's data with one change at a JSON pointer: a new value, or the
// member removed when `value` is empty.
json changed(const std::string& method, const std::string& pointer, const std::string& value) {
  // Going through text gives a plain json value that belongs to this call, so the change below
  // cannot reach the fixture as other tests read it. Its key order does not matter, because the
  // result is only decoded.
  json data = json::parse(pimo::test::wireFixture(method)["reply"]["data"].dump());
  const json::json_pointer at(pointer);
  // An empty value means removal, while the text "null" sets a JSON null, and the two are expected
  // to fail differently. For /accounts/0/oauth the parent pointer is /accounts/0 and back() is
  // oauth. Erasing by key needs an object as the parent, so a removal pointer must not end in an
  // array index.
  if (value.empty())
    data[at.parent_pointer()].erase(at.back());
  else
    data[at] = json::parse(value);
  return data;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the table for
// its namesake, which then runs once per row. The first pair covers whole fixtures, the two plain
// slots pin chosen values through the typed records, and the last pair looks at single changed
// members.
class GoldenTest : public QObject {
  Q_OBJECT

 private:
  // The rows come from the fixture folder, so a newly captured reply is tested without a change
  // here. stem() drops only the last extension, which keeps dotted names such as
  // mail.batchModify.refused whole for the lookup by name.
  Q_SLOT void fixturesAgreeWithTheRecords_data() {
    QTest::addColumn<QString>("file");
    const auto files = pimo::test::wireFixtureFiles();
    // An empty folder fails here instead of leaving a table with no rows.
    QVERIFY(!files.empty());
    for (const auto& file : files) QTest::newRow(file.stem().c_str()) << QString::fromStdString(file.stem().string());
  }
  Q_SLOT void fixturesAgreeWithTheRecords() {
    QFETCH(QString, file);
    const auto fixture = pimo::test::wireFixture(file.toStdString());
    // The fixture itself names its two records, so the test holds no mapping from methods to
    // types. A refused call still needs a valid response name, although its reply is then read as
    // an error body.
    const auto* request = wire::recordByName(fixture["request"].get<std::string>());
    const auto* response = wire::recordByName(fixture["response"].get<std::string>());
    // QVERIFY returns from the slot when it fails, so the pointers are not followed when a name is
    // missing from the registry.
    QVERIFY(request && response);

    // Parameters: the request record writes exactly what the core was sent.
    const std::string params = fixture["params"].dump();
    // The parameters are decoded and written again, then compared as text. A key in another place
    // or a null that the record leaves out is therefore a failure, which is stricter than the
    // check of the reply below.
    const auto encoded = wire::reencodeText(*request, params);
    // The message is chosen by the result because error() may be read only when there is no value.
    QVERIFY2(encoded, encoded ? "" : qPrintable(describe(encoded.error())));
    QCOMPARE(*encoded, params);

    // The reply: the data as the response record, or the refusal as an error
    // body.
    const json reply = json::parse(fixture["reply"].dump());
    // Only the JSON value true counts as success; a number 1 would compare unequal and send the
    // reply down the error branch.
    const bool ok = reply["ok"] == true;
    const json& value = ok ? reply["data"] : reply["error"];
    const auto* codec = ok ? response : wire::recordByName("CoreErrorBody");
    const auto again = codec->reencode(value);
    QVERIFY2(again, again ? "" : qPrintable(describe(again.error())));
    // Here both sides are JSON values, so key order plays no part. The helper returns none when
    // they agree and otherwise the text of the difference, which becomes the failure message.
    const auto disagreement = pimo::test::wireDisagreement(value, json::parse(again->dump()));
    QVERIFY2(!disagreement, disagreement.value_or("").c_str());
  }

  Q_SLOT void envelopesOfTheCoreDecode() {
    // This decodes the whole reply, envelope included, where the table test above takes out data
    // or error first. A successful envelope has data and no error.
    const auto threads = wire::decode<wire::CoreResponseEnvelope<wire::ListThreadsResponse>>(
        json::parse(pimo::test::wireFixture("mail.listThreads")["reply"].dump()));
    QVERIFY2(threads, threads ? "" : qPrintable(describe(threads.error())));
    QVERIFY(threads->ok && threads->data && !threads->error);
    QCOMPARE(threads->data->accountId, std::string("__all__"));
    QCOMPARE(threads->data->items.size(), std::size_t(3));

    // A refusal is still a well-formed envelope: decoding succeeds, ok is false, and the details
    // sit in error while data stays none. The chain below tests refused first, because the later
    // terms look inside it.
    const auto refused = wire::decode<wire::CoreResponseEnvelope<wire::MailBatchModifyResponse>>(
        json::parse(pimo::test::wireFixture("mail.batchModify.refused")["reply"].dump()));
    QVERIFY(refused && !refused->ok && !refused->data && refused->error);
    QCOMPARE(refused->error->providerCode.value(), std::string("IMAP_BATCH_SCOPE_REQUIRED"));
    QCOMPARE(refused->error->httpOrProtoCode.value(), std::int64_t(409));

    // This result is itself optional, so there are two questions: whether decoding worked
    // (resumed) and whether a result is there (*resumed). Both must hold before the double
    // dereference below.
    const auto resumed = wire::decode<wire::SyncResumeAfterSystemRecoveryResult>(
        json::parse(pimo::test::wireFixture("sync.resumeAfterSystemRecovery")["reply"]["data"].dump()));
    QVERIFY(resumed && *resumed);
    QCOMPARE((*resumed)->eventHint, std::string("sync.recoveryRequested"));
  }

  // An identity updated with only its id comes back cleared: the core took
  // the three nulls as "clear it".
  Q_SLOT void anIdentityUpdatedWithItsIdAloneReadsCleared() {
    const auto update = pimo::test::wireFixture("account.identities.update");
    // Four members are the identityId plus displayName, replyTo and signatureHtml, which the
    // update request writes as null when they are not set.
    QCOMPARE(update["params"].size(), std::size_t(4));
    const auto listed = wire::decode<wire::CoreResponseEnvelope<wire::AccountIdentitiesListResponse>>(
        json::parse(pimo::test::wireFixture("account.identities.list.cleared")["reply"].dump()));
    QVERIFY2(listed, listed ? "" : qPrintable(describe(listed.error())));
    QCOMPARE(listed->data->identities.size(), std::size_t(2));
    // The positions are those of the captured list: the primary identity first, the alias second.
    // The checks below depend on that order.
    const auto& primary = listed->data->identities[0];
    const auto& alias = listed->data->identities[1];
    QVERIFY(primary.isPrimary && !primary.isDefaultCompose && !primary.providerMeta);
    // The id ties the two fixtures together: the alias in the list has to be the identity that the
    // update named, or the cleared texts would prove nothing about that update.
    QCOMPARE(alias.identityId, update["params"]["identityId"].get<std::string>());
    QVERIFY(alias.isDefaultCompose);
    // Cleared means none. An empty string would be a value that is present, and would fail here.
    QVERIFY(!alias.displayName && !alias.replyTo && !alias.signatureHtml);
    // The counterpart to the cleared alias: a reply address that was stored is read back.
    // Comparing with an optional makes a missing address a plain failure, where value() would
    // throw.
    const auto created = wire::decode<wire::AccountIdentityCreateResponse>(
        json::parse(pimo::test::wireFixture("account.identities.create")["reply"]["data"].dump()));
    QVERIFY(created && created->identity.replyTo == std::optional<std::string>("r@pimo.test"));

    const auto draft = wire::decode<wire::DraftGetResponse>(
        json::parse(pimo::test::wireFixture("drafts.get")["reply"]["data"].dump()));
    QVERIFY(draft);
    QCOMPARE(draft->draft.recipientsCc, std::vector<std::string>{"grace@pimo.test"});
    QCOMPARE(draft->draft.localRevision, std::int64_t(2));
  }

  // The core's replies, one member changed: the change decides.
  Q_SLOT void changedRepliesFailWhereChanged_data() {
    // The method is also the fixture's name. The pointer starts at the reply's data, not at the
    // envelope, and the failure gives the same place in the decoder's notation: /accounts/0/oauth
    // becomes accounts[0].oauth.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("value");    // "" removes the member
    QTest::addColumn<QString>("failure");  // "" when the reply still decodes
    // Each counter gets a row of its own, so that one made optional by mistake shows up by name.
    // The empty value removes it, and the decoder must report it as missing rather than read it as
    // zero.
    for (const char* counter : {"pendingModifyCount", "conflictedModifyCount", "failedModifyCount", "pendingDraftCount",
                                "conflictedDraftCount", "failedDraftCount", "mailboxSyncFailureCount",
                                "pendingReceiveFailureCount", "blockedReceiveFailureCount"})
      QTest::addRow("health without %s", counter) << "account.health" << QStringLiteral("/accounts/0/%1").arg(counter)
                                                  << "" << QStringLiteral("missing at \"accounts[0].%1\"").arg(counter);
    QTest::newRow("health with a counter of 1.5") << "account.health" << "/accounts/0/pendingModifyCount" << "1.5"
                                                  << "type at \"accounts[0].pendingModifyCount\"";
    QTest::newRow("health without clean-up steps") << "account.health" << "/cleanup/pendingSteps" << ""
                                                   << "missing at \"cleanup.pendingSteps\"";
    QTest::newRow("health without storage bytes") << "account.health" << "/accounts/0/state/storageBytes" << ""
                                                  << "missing at \"accounts[0].state.storageBytes\"";
    QTest::newRow("an account without oauth") << "account.list" << "/accounts/0/oauth" << ""
                                              << "missing at \"accounts[0].oauth\"";
    // A required member that is null is reported as null, not as missing, so the two causes can be
    // told apart.
    QTest::newRow("a null identity") << "account.list" << "/accounts/0/identity" << "null"
                                     << "null at \"accounts[0].identity\"";
    QTest::newRow("a list without duplicate groups") << "account.list" << "/duplicateConflicts" << ""
                                                     << "missing at \"duplicateConflicts\"";
    // 4.0 is a whole number and is accepted for an integer member, while 1.5 in the rows around it
    // is a type failure.
    QTest::newRow("an account time written 4.0") << "account.list" << "/accounts/0/createdAtMs" << "4.0" << "";
    // Assigning through a pointer creates the member when the object lacks it. The decoder passes
    // over names it does not know, so a newer core may add members.
    QTest::newRow("an unknown member") << "account.list" << "/accounts/0/color" << "\"teal\"" << "";
    QTest::newRow("a refresh token present as text") << "account.list" << "/accounts/0/oauth/refreshTokenPresent"
                                                     << "\"false\"" << "type at \"accounts[0].oauth.refreshTokenPresent\"";
    QTest::newRow("a server without its port") << "account.add" << "/imap/port" << ""
                                               << "missing at \"imap.port\"";
    QTest::newRow("rows deleted as 1.5") << "account.rebuildCache" << "/deleted/mail_threads" << "1.5"
                                         << "type at \"deleted.mail_threads\"";
    QTest::newRow("rows deleted as digits") << "account.rebuildCache" << "/deleted/mail_threads" << "\"3\""
                                            << "type at \"deleted.mail_threads\"";
    // This is 2^63, one more than the largest signed 64-bit integer. The JSON parser can still
    // hold it as unsigned, so the record's own range check has to refuse it rather than let it
    // wrap to a negative count.
    QTest::newRow("rows deleted past the range") << "account.rebuildCache" << "/deleted/mail_threads"
                                                 << "9223372036854775808" << "type at \"deleted.mail_threads\"";
    QTest::newRow("a null profile") << "account.update" << "/profile" << "null" << "null at \"profile\"";
    // The same name has two forms: a message refuses a list for labelIds, while a thread row in
    // mail.listThreads refuses text.
    QTest::newRow("message label ids as a list") << "mail.getThread" << "/thread/messages/0/labelIds" << R"(["a","b"])"
                                                 << "type at \"thread.messages[0].labelIds\"";
    QTest::newRow("a message without its subject") << "mail.getThread" << "/thread/messages/0/subject" << ""
                                                   << "missing at \"thread.messages[0].subject\"";
    QTest::newRow("an attachment without its name") << "mail.getThread" << "/thread/attachments/0/filename" << ""
                                                    << "missing at \"thread.attachments[0].filename\"";
    QTest::newRow("a null thread") << "mail.getThread" << "/thread" << "null" << "null at \"thread\"";
    // Empty text is a value, so a required text member accepts it; only absence, null or another
    // type fails.
    QTest::newRow("an empty subject") << "mail.listThreads" << "/items/0/subject" << "\"\"" << "";
    QTest::newRow("thread labels as text") << "mail.listThreads" << "/items/1/labelIds" << "\"L1\""
                                           << "type at \"items[1].labelIds\"";
    QTest::newRow("a thread list without its folder") << "mail.listThreads" << "/folder" << ""
                                                      << "missing at \"folder\"";
    QTest::newRow("a folder counter as text") << "mail.listFolderStats" << "/items/2/unread" << "\"3\""
                                              << "type at \"items[2].unread\"";
    QTest::newRow("a batch without its errors") << "mail.batchModify" << "/errors" << "" << "missing at \"errors\"";
    QTest::newRow("a report without ok") << "mail.refresh" << "/reports/0/ok" << "" << "missing at \"reports[0].ok\"";
    QTest::newRow("an identity without isDefaultCompose") << "account.identities.list" << "/identities/0/isDefaultCompose"
                                                          << "" << "missing at \"identities[0].isDefaultCompose\"";
    // providerMeta is taken as free JSON, so nulls, mixed arrays and empty objects inside it pass.
    QTest::newRow("provider data of any form") << "account.identities.list" << "/identities/0/providerMeta"
                                               << R"({"k":[1,null,"x"],"n":{}})" << "";
    // sendStatus may be left out, as an older core does. The next row shows that an optional
    // member of the wrong type still fails.
    QTest::newRow("an identity without the derived members")
        << "account.identities.create" << "/identity/sendStatus" << "" << "";
    QTest::newRow("a send switch as text") << "account.identities.create" << "/identity/sendEnabled" << "\"yes\""
                                           << "type at \"identity.sendEnabled\"";
    QTest::newRow("an identity without its source") << "account.identities.update" << "/identity/source" << ""
                                                    << "missing at \"identity.source\"";
    QTest::newRow("discovery without truncated") << "account.identities.discover" << "/truncated" << ""
                                                 << "missing at \"truncated\"";
    QTest::newRow("null aliases") << "account.identities.tencentAdmin" << "/aliases" << "null" << "null at \"aliases\"";
    QTest::newRow("a draft without blind copies") << "drafts.list" << "/drafts/0/recipientsBcc" << ""
                                                  << "missing at \"drafts[0].recipientsBcc\"";
    // The value is a JSON string whose contents are not JSON. It decodes because attachmentsJson
    // is carried as text and is not parsed at this point.
    QTest::newRow("attachments text that is not JSON") << "drafts.get" << "/draft/attachmentsJson" << "\"{not json\""
                                                       << "";
    QTest::newRow("a revision of 1.5") << "drafts.get" << "/draft/localRevision" << "1.5"
                                       << "type at \"draft.localRevision\"";
    QTest::newRow("a save without its state") << "drafts.upsert" << "/syncState" << "" << "missing at \"syncState\"";
    QTest::newRow("an import of unknown size") << "drafts.importAttachment" << "/sizeBytes" << "null"
                                               << "null at \"sizeBytes\"";
    QTest::newRow("a resume without its hint") << "sync.resumeAfterSystemRecovery" << "/eventHint" << ""
                                               << "missing at \"eventHint\"";
  }
  Q_SLOT void changedRepliesFailWhereChanged() {
    QFETCH(QString, method);
    QFETCH(QString, pointer);
    QFETCH(QString, value);
    QFETCH(QString, failure);
    const auto fixture = pimo::test::wireFixture(method.toStdString());
    const auto* codec = wire::recordByName(fixture["response"].get<std::string>());
    const auto again = codec->reencode(changed(method.toStdString(), pointer.toStdString(), value.toStdString()));
    // Success becomes an empty string, so one comparison covers both directions: a change that
    // should fail but passes, and one that should pass but fails. The whole text is compared, so
    // the right kind of failure at the wrong place does not count.
    QCOMPARE(again ? QString() : describe(again.error()), failure);
  }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for Q_OBJECT
// to link.
PIMO_APP_TEST(GoldenTest)
#include "golden_test.moc"
