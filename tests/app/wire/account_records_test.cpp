// The account records and the records of the account commands: what they
// read, what they write back, and what fails them.
#include <QtTest/QTest>

#include <string>

#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;
using pimo::test::describe;

namespace {

constexpr const char* kOAuth = R"({"refreshTokenPresent":true})";
// No optional member is present here, so a test that sets one compares it with an absent value.
// `noOAuth` below also relies on `oauth` being followed by a comma.
const std::string kAccount = std::string(R"({"accountId":"a1","provider":"gmail","identity":"ada@example.com",)") +
                             R"("authType":"oauth2","oauth":)" + kOAuth + R"(,"createdAtMs":1,"updatedAtMs":2})";
constexpr const char* kProfile = R"({"syncWindowDays":30,"isDefaultSender":true,"syncEnabled":true,)"
                                 R"("showInAllInboxes":true,"sortOrder":0})";
constexpr const char* kState = R"({"inboxUnread":1,"inboxTotal":2,"storageBytes":3})";
// Each name does two jobs: it is written into the complete health record, and it is left out once
// in a failing row. A counter added here gets both.
constexpr const char* kCounters[] = {"pendingModifyCount",         "conflictedModifyCount",     "failedModifyCount",
                                     "pendingDraftCount",          "conflictedDraftCount",      "failedDraftCount",
                                     "mailboxSyncFailureCount",    "pendingReceiveFailureCount", "blockedReceiveFailureCount"};

// With null the record is complete. With a name, that counter alone is left out:
// `health("failedDraftCount")` holds the other eight, each 0. A name that is not in `kCounters`
// would leave the record complete.
std::string health(const char* without = nullptr) {
  std::string out = std::string(R"({"accountId":"a1","refreshTokenPresent":false,"state":)") + kState +
                    R"(,"profile":)" + kProfile;
  // The fixed members come first, so each counter can bring its own leading comma and leaving one
  // out never breaks the JSON.
  for (const char* counter : kCounters)
    if (without == nullptr || std::string(counter) != without) out += std::string(",\"") + counter + "\":0";
  return out + "}";
}

}  // namespace

// QtTest pairs slots by name: `recordsFail_data` fills the table, then `recordsFail` runs once for
// each row. Renaming one of a pair without the other separates the rows from their check.
class AccountRecordsTest : public QObject {
  Q_OBJECT

 private:
  // Decoded and encoded again: absent and null optionals are left out,
  // everything else comes back in the listed order.
  Q_SLOT void recordsComeBackAsListed_data() {
    // Each row streams three texts: the record's name, the JSON to decode, and the expected
    // result.
    pimo::test::addRecodeColumns();
    // Four optionals arrive as null and all four are gone from the output, while the `false`
    // inside `oauth` is a value and stays.
    QTest::newRow("account with its optionals null")
        << "MailAccount"
        << R"({"accountId":"a1","provider":"custom","identity":"i@x","authType":"auth_code","displayName":null,)"
           R"("avatarUrl":null,"emailVerified":null,"supportsTencentAdminAliases":null,"oauth":{"refreshTokenPresent":false},)"
           R"("createdAtMs":1,"updatedAtMs":2})"
        << R"({"accountId":"a1","provider":"custom","identity":"i@x","authType":"auth_code",)"
           R"("oauth":{"refreshTokenPresent":false},"createdAtMs":1,"updatedAtMs":2})";
    QTest::newRow("token status with one member") << "MailAccountOAuth" << kOAuth << kOAuth;
    QTest::newRow("sync state without a retry")
        << "AccountSyncState" << R"({"nextRetryAtMs":null,"inboxUnread":1,"inboxTotal":2,"storageBytes":3})" << kState;
    // An empty list is written back as `[]`, not dropped like a null optional. The distinction
    // matters because a reply without `pendingSteps` fails in the table below.
    QTest::newRow("clean-up with no steps")
        << "AccountCleanupStatus" << R"({"available":true,"pendingTaskCount":0,"failedTaskCount":0,"pendingSteps":[]})"
        << R"({"available":true,"pendingTaskCount":0,"failedTaskCount":0,"pendingSteps":[]})";
    // The input lists its members in exactly the reverse order, so the row passes only if the
    // output order comes from the record and not from the input.
    QTest::newRow("unreadable ledger")
        << "AccountCleanupRetryStatus"
        << R"({"lastErrorCode":"ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE","pendingSteps":[],"failedTaskCount":0,)"
           R"("pendingTaskCount":0,"available":false})"
        << R"({"available":false,"pendingTaskCount":0,"failedTaskCount":0,"pendingSteps":[],)"
           R"("lastErrorCode":"ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE"})";
    QTest::newRow("a duplicate group without accounts")
        << "DuplicateAccountConflict" << R"({"provider":"qq","identity":"i@qq.com","activeAccountId":"x","accounts":[]})"
        << R"({"provider":"qq","identity":"i@qq.com","activeAccountId":"x","accounts":[]})";
    // This reply carries `oauth` and no servers, and the preset IMAP reply below carries servers
    // and no `oauth`. One record must accept both, so none of the three may become required.
    QTest::newRow("Gmail add") << "AccountAddResponse"
                               << R"({"accountId":"a1","provider":"gmail","identity":"i@gmail.com","displayName":null,)"
                                  R"("avatarUrl":null,"emailVerified":null,"authType":"oauth2","eventHint":"account.added",)"
                                  R"("oauth":{"refreshTokenPresent":true,"expiresIn":3599,"scope":"mail"}})"
                               << R"({"accountId":"a1","provider":"gmail","identity":"i@gmail.com","authType":"oauth2",)"
                                  R"("oauth":{"refreshTokenPresent":true,"expiresIn":3599,"scope":"mail"},)"
                                  R"("eventHint":"account.added"})";
    // `emailVerified` comes after `authType` in the input and before it in the output; its value
    // `true` is kept where the null of the Gmail row is dropped.
    QTest::newRow("preset IMAP add")
        << "AccountAddResponse"
        << R"({"accountId":"a2","provider":"qq","identity":"i@qq.com","authType":"auth_code","emailVerified":true,)"
           R"("imap":{"host":"imap.qq.com","port":993},"smtp":{"host":"smtp.qq.com","port":465},"eventHint":"account.added"})"
        << R"({"accountId":"a2","provider":"qq","identity":"i@qq.com","emailVerified":true,"authType":"auth_code",)"
           R"("imap":{"host":"imap.qq.com","port":993},"smtp":{"host":"smtp.qq.com","port":465},"eventHint":"account.added"})";
    // Members that were not given stay out of the request; they are not written as null or as
    // defaults.
    QTest::newRow("update with only the account") << "AccountUpdateRequest" << R"({"accountId":"a1"})"
                                                  << R"({"accountId":"a1"})";
    // Inside `profile` a null is kept, unlike the null optionals of the rows above. `accentColor`
    // with null and `accentColor` left out are therefore different replies, and dropping nulls
    // here would merge them.
    QTest::newRow("a null profile member stays")
        << "AccountUpdateResponse" << R"({"accountId":"a1","profile":{"accentColor":null,"sortOrder":2}})"
        << R"({"accountId":"a1","profile":{"accentColor":null,"sortOrder":2}})";
    QTest::newRow("an empty profile") << "AccountUpdateResponse" << R"({"accountId":"a1","profile":{}})"
                                      << R"({"accountId":"a1","profile":{}})";
    QTest::newRow("removal without a purge")
        << "AccountRemoveResponse"
        << R"({"accountId":"a1","removed":true,"purged":false,"purgeSummary":{},"keychainCleanupWarnings":[],)"
           R"("cleanupPending":false,"cleanupAttemptCount":1,"cleanupPendingSteps":[],"cleanupRetryScheduled":false,)"
           R"("eventHint":"account.removed"})"
        << R"({"accountId":"a1","removed":true,"purged":false,"purgeSummary":{},"keychainCleanupWarnings":[],)"
           R"("cleanupPending":false,"cleanupAttemptCount":1,"cleanupPendingSteps":[],"cleanupRetryScheduled":false,)"
           R"("eventHint":"account.removed"})";
    QTest::newRow("every account's health") << "AccountHealthRequest" << "{}" << "{}";
    QTest::newRow("an int written 4.0") << "AccountSetDefaultResponse"
                                        << R"({"accountId":"","defaultSender":true,"total":4.0})"
                                        << R"({"accountId":"","defaultSender":true})";
    // These two records have no members to read, so any JSON value is accepted, even a list, null
    // or a number, and the output is `{}`. Two records with five inputs make ten rows, each named
    // after its pair.
    for (const char* record : {"AccountListRequest", "AccountRetryCleanupRequest"}) {
      for (const char* input : {"{}", "[]", "null", "5", R"({"accountId":"a1"})"})
        QTest::addRow("%s from %s", record, input) << record << input << "{}";
    }
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    // A missing counter is never read as 0.
    for (const char* counter : kCounters)
      QTest::addRow("health without %s", counter) << "AccountHealth" << QString::fromStdString(health(counter))
                                                  << QStringLiteral("missing at \"%1\"").arg(QLatin1String(counter));
    std::string noOAuth = kAccount;
    // Cuts the key (8 characters), its value (28) and the comma after it (1), 37 in all, which
    // leaves valid JSON with only `oauth` gone. The search text has the closing quote and the
    // colon, so it cannot stop at the value `"oauth2"`.
    noOAuth.replace(noOAuth.find(R"("oauth":)"), std::strlen(R"("oauth":)") + std::strlen(kOAuth) + 1, "");
    QTest::newRow("account without oauth") << "MailAccount" << QString::fromStdString(noOAuth) << "missing at \"oauth\"";
    // The fault lies in the outermost value, so the path is empty. The object inside the list is a
    // valid account and must not be unwrapped.
    QTest::newRow("account given as a list") << "MailAccount" << "[" + QString::fromStdString(kAccount) + "]"
                                             << "notObject at \"\"";
    // Null in a required member is reported as `null`, a different kind from `missing`, so the two
    // causes can be told apart.
    QTest::newRow("a null identity") << "MailAccount"
                                     << QString::fromStdString(kAccount).replace("\"ada@example.com\"", "null")
                                     << "null at \"identity\"";
    QTest::newRow("sync state without storage") << "AccountSyncState" << R"({"inboxUnread":1,"inboxTotal":2})"
                                                << "missing at \"storageBytes\"";
    // The account inside is complete, which leaves the clean-up object as the only fault. Its path
    // joins the outer and inner member with a dot.
    QTest::newRow("health reply without clean-up steps")
        << "AccountHealthResponse"
        << QString::fromStdString(R"({"accounts":[)" + health() +
                                  R"(],"cleanup":{"available":true,"pendingTaskCount":0,"failedTaskCount":0}})")
        << "missing at \"cleanup.pendingSteps\"";
    QTest::newRow("list without duplicate groups")
        << "AccountListResponse" << QString::fromStdString(R"({"accounts":[)" + kAccount + R"(],"total":1})")
        << "missing at \"duplicateConflicts\"";
    // `smtp` is absent altogether and is not reported, but an `imap` that is present must be
    // complete. An optional object does not make its own members optional.
    QTest::newRow("a server without its port") << "AccountAddResponse"
                                               << R"({"accountId":"a","provider":"qq","identity":"i","authType":"auth_code",)"
                                                  R"("imap":{"host":"h"},"eventHint":"account.added"})"
                                               << "missing at \"imap.port\"";
    // `profile` itself may not be null, though its members may, as the row with a null
    // `accentColor` shows.
    QTest::newRow("a null profile") << "AccountUpdateResponse" << R"({"accountId":"a1","profile":null})"
                                    << "null at \"profile\"";
    // An empty `purgeSummary` is accepted in the table above; leaving it out is not, even when
    // nothing was purged.
    QTest::newRow("removal without its purge summary")
        << "AccountRemoveResponse"
        << R"({"accountId":"a1","removed":true,"purged":false,"keychainCleanupWarnings":[],"cleanupPending":false,)"
           R"("cleanupAttemptCount":1,"cleanupPendingSteps":[],"cleanupRetryScheduled":false,"eventHint":"account.removed"})"
        << "missing at \"purgeSummary\"";
    // A fraction, a number in quotes, and 9223372036854775808, which is one more than a signed
    // 64-bit integer can hold. All three are reported as `type`, so a value out of range is
    // refused rather than wrapped or rounded. The path ends in the key inside `deleted`.
    for (const char* value : {"1.5", "\"3\"", "9223372036854775808"})
      QTest::addRow("rows deleted given as %s", value)
          << "AccountRebuildCacheResponse"
          << QStringLiteral(R"({"accountId":"a1","status":"rebuilding","deleted":{"mail_threads":%1}})").arg(value)
          << "type at \"deleted.mail_threads\"";
  }
  // The same check serves both tables, so the third column holds either JSON or a failure written
  // as its kind and path.
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  Q_SLOT void accountsCompareEveryField() {
    const auto account = decodeText<wire::MailAccount>(kAccount).value();
    auto verified = account;
    verified.emailVerified = false;
    QVERIFY(!(account == verified));  // false is not absent
    // A scope that was not sent reads as none, not as an empty string.
    QVERIFY(decodeText<wire::MailAccountOAuth>(kOAuth)->scope == std::nullopt);

    const auto first = decodeText<wire::AccountHealth>(health()).value();
    auto second = first;
    // The changed field is one level down, 1 against the 0 in `kProfile`, so the comparison has to
    // reach into the nested record.
    second.profile.sortOrder = 1;
    QVERIFY(!(first == second));
  }

  Q_SLOT void bothCleanUpStatusesReadTheSameObject() {
    // Written in the records' own member order and without spaces, because the same text is
    // compared character for character with both outputs below.
    const char* json = R"({"available":true,"pendingTaskCount":2,"failedTaskCount":1,)"
                       R"("pendingSteps":["refreshToken","mailData"],"lastErrorCode":"KEYRING_LOCKED"})";
    const auto status = decodeText<wire::AccountCleanupStatus>(json).value();
    const auto retry = decodeText<wire::AccountCleanupRetryStatus>(json).value();
    // The two statuses are different types, so they are compared through the base they share; the
    // texts below then cover each type as a whole.
    QCOMPARE(static_cast<const wire::CleanupStatusFields&>(status), static_cast<const wire::CleanupStatusFields&>(retry));
    QCOMPARE(wire::toText(status), std::string(json));
    QCOMPARE(wire::toText(retry), std::string(json));
  }

  Q_SLOT void addRequestsWriteTheirShape() {
    // Fields not named in the initialiser must not appear in the text at all, neither as null nor
    // as 0 or an empty string. The three requests here share one type and differ only in which
    // fields are set.
    wire::AccountAddRequest preset{.provider = "qq", .identity = "i@qq.com", .password = "authorisation-code"};
    QCOMPARE(wire::toText(preset), std::string(R"({"provider":"qq","identity":"i@qq.com","password":"authorisation-code"})"));
    wire::AccountAddRequest custom{.provider = "custom",
                                   .identity = "i@example.com",
                                   .password = "secret",
                                   .imapHost = "imap.example.com",
                                   .imapPort = 993,
                                   .imapSecurity = "ssl",
                                   .smtpHost = "smtp.example.com",
                                   .smtpPort = 587,
                                   .smtpSecurity = "starttls"};
    QCOMPARE(wire::toText(custom),
             std::string(R"({"provider":"custom","identity":"i@example.com","password":"secret",)"
                         R"("imapHost":"imap.example.com","imapPort":993,"imapSecurity":"ssl",)"
                         R"("smtpHost":"smtp.example.com","smtpPort":587,"smtpSecurity":"starttls"})"));
    // Neither `identity` nor `password` is set or written here, so the record cannot require them,
    // although the other two shapes carry both.
    wire::AccountAddRequest gmail{.provider = "gmail", .authCode = "code", .oauthState = "state",
                                  .redirectUri = "http://127.0.0.1:8765/callback"};
    QCOMPARE(wire::toText(gmail), std::string(R"({"provider":"gmail","authCode":"code","oauthState":"state",)"
                                              "\"redirectUri\":\"http://127.0.0.1:8765/callback\"}"));
  }

  Q_SLOT void aFailureNeverCarriesTheValue() {
    // Parameters carry passwords: a failure names the member, not its value.
    const auto text = wire::reencodeText(*wire::recordByName("AccountAddRequest"),
                                         R"({"provider":"qq","password":["hunter2-secret"]})");
    QVERIFY(!text);
    // The error may be read only after the check above has shown that decoding failed.
    const std::string reported = wire::errorText(text.error());
    // The whole report is compared, not searched for the secret, so any added detail, such as a
    // piece of the rejected list, fails the test.
    QCOMPARE(reported, std::string(R"({"error":{"kind":"type","path":"password"}})"));
  }
};

PIMO_APP_TEST(AccountRecordsTest)
#include "account_records_test.moc"
