// The account repository's operations, the supported providers and their
// discovery by domain and MX hosts, as tables over a scripted transport and
// a scripted resolver.
#include <QtTest/QtTest>

#include <atomic>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/accounts/MailProviderDiscovery.h"
#include "PimoMac/accounts/MxResolver.h"
#include "PimoMac/accounts/SupportedMailProvider.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::finish;
using json = nlohmann::json;

namespace {

// Answers fixed hosts and counts its calls.
class ScriptedResolver : public MxHostResolving {
 public:
  explicit ScriptedResolver(QStringList hosts) : hosts_(std::move(hosts)) {}
  // The domain is noted exactly as it arrives, so a test can see what the caller trimmed or
  // lowercased before asking.
  Task<QStringList> mxHosts(QString domain) const override {
    asked_.push_back(domain);
    co_return hosts_;
  }
  QStringList asked() const { return asked_; }

 private:
  QStringList hosts_;
  // Mutable because mxHosts is const in the interface and still has to record each question.
  mutable QStringList asked_;
};

// Turns an expected AccountRepositoryError into its text, and a normal return into "none". Any
// other exception passes through and fails the calling test.
QString failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const AccountRepositoryError& e) {
    return e.description();
  }
  return QStringLiteral("none");
}

// The index counts requests of all methods in sending order, not per method. An index past the end
// throws from at() instead of reading stray memory.
json paramsOf(const ScriptedTransport& transport, std::size_t index) {
  return json::parse(transport.sent().at(index).params.toStdString());
}

// A DNS answer to one MX question for "a.test" with the given records' data.
QByteArray mxAnswer(const std::vector<QByteArray>& rdatas, quint16 type = 15) {
  // The header is 12 bytes: id, flags, one question, the record count, then two zero counts. The
  // record count fills only the low byte, so this helper takes at most 255 records. Its length
  // matters because the records below point back to offset 12.
  QByteArray m = QByteArray::fromHex("123481800001") + char(0) + char(rdatas.size()) + QByteArray::fromHex("00000000");
  // Each label is its length and its bytes: 01 "a", 04 "test", then 00 for the end; 000f is type
  // MX and 0001 class IN.
  m += QByteArray::fromHex("0161047465737400000f0001");  // a.test MX IN
  for (const QByteArray& rdata : rdatas) {
    // c00c is a compression pointer to offset 12, the name in the question. The given type goes in
    // high byte first, followed by class IN and a lifetime of 0xe10 = 3600 seconds. The question
    // stays MX whatever type the record has.
    m += QByteArray::fromHex("c00c") + char(type >> 8) + char(type & 0xff) + QByteArray::fromHex("000100000e10");
    // The data length is also high byte first: 13 bytes of data give 00 0d.
    m += char(rdata.size() >> 8);
    m += char(rdata.size() & 0xff);
    m += rdata;
  }
  return m;
}

}  // namespace

// The slots share no state, as the class has no fields; each builds its own transport or resolver,
// so they can run alone or in another order.
class ProvidersTest : public QObject {
  Q_OBJECT

  Q_SLOT void providersAndSecurity() {
    QCOMPARE(allSupportedMailProviders.size(), std::size_t(9));
    QStringList raws;
    for (auto p : allSupportedMailProviders) raws << rawValue(p);
    // The comparison is element by element, so it fixes the order of the list as well as the raw
    // strings.
    QCOMPARE(raws, QStringList({"gmail", "netease163", "qq", "mail139", "mail189", "aliyun", "icloud",
                                "tencentEnterprise", "custom"}));
    struct Case {
      const char* raw;
      std::optional<SupportedMailProvider> provider;
    };
    // The raw lookup is exact: other letter case or a leading space finds nothing.
    const Case cases[] = {{"tencentEnterprise", SupportedMailProvider::tencentEnterprise},
                          {"tencententerprise", std::nullopt},
                          {"Gmail", std::nullopt},
                          {" qq", std::nullopt},
                          {"microsoft", std::nullopt},
                          {"custom", SupportedMailProvider::custom}};
    for (const Case& c : cases) QCOMPARE(supportedMailProvider(c.raw), c.provider);
    // The hash is that of the raw string under the same seed, so the seed has to be passed
    // through.
    QCOMPARE(qHash(SupportedMailProvider::qq, 7), qHash(QStringLiteral("qq"), 7));

    struct Unsupported {
      const char* id;
      bool unsupported;
    };
    // Unlike the raw lookup above, this check ignores surrounding white space and letter case. It
    // also counts "tencentEnterprise" as unsupported although the raw lookup knows it, so the two
    // can't stand in for each other.
    const Unsupported ids[] = {{" GMAIL\n", false}, {"CUSTOM", false}, {"microsoft", true},
                               {"tencentEnterprise", true}, {"", true}, {"icloud", false}};
    for (const Unsupported& c : ids) QCOMPARE(isUnsupportedProviderID(c.id), c.unsupported);

    QCOMPARE(mailServerSecurity("starttls"), std::optional(MailServerSecurity::starttls));
    QCOMPARE(mailServerSecurity("STARTTLS"), std::nullopt);
    QCOMPARE(mailServerSecurity("tls"), std::nullopt);
    QCOMPARE(qHash(MailServerSecurity::ssl, 3), qHash(QStringLiteral("ssl"), 3));
    CustomMailServerSettings a{"imap.a.test", 993, MailServerSecurity::ssl, "smtp.a.test", 465, MailServerSecurity::ssl};
    CustomMailServerSettings b = a;
    QVERIFY(a == b);
    // One differing field is enough to make two settings unequal; here it is the last one.
    b.smtpSecurity = MailServerSecurity::starttls;
    QVERIFY(!(a == b));
  }

  Q_SLOT void addressesAndTheDomainTable() {
    struct Case {
      const char* address;
      std::optional<SupportedMailProvider> known;
      bool plausible;  // of the trimmed address
    };
    // The two answers are independent: "@gmail.com" has a known domain but no local part, and the
    // corporate addresses are plausible without being known. The table matches whole domains, so
    // "exmail.qq.com" doesn't count as "qq.com".
    const Case cases[] = {
        {"  Ann@QQ.com  ", SupportedMailProvider::qq, true},
        {"bo@foxmail.com", SupportedMailProvider::qq, true},
        {"x@googlemail.com", SupportedMailProvider::gmail, true},
        {"x@yeah.net", SupportedMailProvider::netease163, true},
        {"x@189.cn", SupportedMailProvider::mail189, true},
        {"x@mac.com", SupportedMailProvider::icloud, true},
        {"@gmail.com", SupportedMailProvider::gmail, false},
        {"a@b@qq.com", std::nullopt, false},
        {"a@b", std::nullopt, false},
        {"a@.b.com", std::nullopt, false},
        {"a@b.com.", std::nullopt, false},
        {"a b@c.com", std::nullopt, false},
        {"ann@corp.example.net", std::nullopt, true},
        {"ann@exmail.qq.com", std::nullopt, true},
    };
    for (const Case& c : cases) {
      // The lookup gets the address untrimmed and must cope with the spaces itself; the
      // plausibility check is given a trimmed one.
      QCOMPARE(knownMailProvider(c.address), c.known);
      QCOMPARE(isPlausibleEmailAddress(QString(c.address).trimmed()), c.plausible);
    }
  }

  Q_SLOT void providersFromMXHosts() {
    const auto tencent = DiscoveredMailProvider{SupportedMailProvider::tencentEnterprise,
                                                tencentEnterpriseServerSettings()};
    // Gmail is found without server settings, while the Tencent result carries its own.
    const auto google = DiscoveredMailProvider{SupportedMailProvider::gmail, std::nullopt};
    struct Case {
      QStringList hosts;
      std::optional<DiscoveredMailProvider> found;
    };
    // Tencent wins over Google even when its host comes second. Letter case and a final dot don't
    // matter. Hosts are matched by how they end, so "google.com" at the front of another domain
    // finds nothing, and "exmail.qq.com" needs a label before it.
    const Case cases[] = {
        {{"aspmx.l.google.com", "mxbiz2.qq.com"}, tencent},
        {{"MXBIZ1.QQ.COM."}, tencent},
        {{"mx1.corp.exmail.qq.com"}, tencent},
        {{"exmail.qq.com"}, std::nullopt},
        {{"mx.corp.test", "ALT1.ASPMX.L.GOOGLE.COM."}, google},
        {{"google.com.evil.test"}, std::nullopt},
        {{"mx.pimo.test"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) QCOMPARE(discoveredProvider(c.hosts), c.found);
    const CustomMailServerSettings servers = tencentEnterpriseServerSettings();
    QCOMPARE(servers, (CustomMailServerSettings{"imap.exmail.qq.com", 993, MailServerSecurity::ssl,
                                                 "smtp.exmail.qq.com", 465, MailServerSecurity::ssl}));
  }

  Q_SLOT void discoveryAsksTheResolverOnlyForRealDomains() {
    // This resolver would give a Tencent host for any domain, so an empty result below can only
    // mean that discovery stopped before using an answer.
    auto resolver = std::make_shared<ScriptedResolver>(QStringList{"mxbiz1.qq.com"});
    NativeMailProviderDiscovery discovery(resolver);
    QCOMPARE(finish(discovery.discoverProvider("a@b")), std::nullopt);
    // The address is well formed, but .example is a reserved top-level domain, so no lookup is
    // spent on it.
    QCOMPARE(finish(discovery.discoverProvider("a@x.example")), std::nullopt);
    QCOMPARE(finish(discovery.discoverProvider("@@")), std::nullopt);
    QVERIFY(resolver->asked().isEmpty());
    const auto found = finish(discovery.discoverProvider(" Ann@Corp.Test "));
    QVERIFY(found && found->provider == SupportedMailProvider::tencentEnterprise);
    // One question in all, with the domain trimmed and in lower case.
    QCOMPARE(resolver->asked(), QStringList{"corp.test"});
  }

  Q_SLOT void answersOfTheResolverLibrary() {
    // Preference 10, "mx.a.test"; preference 20, a pointer to the question's
    // "a.test"; a record too short; an A record; a name running off the end.
    const QByteArray plain = QByteArray::fromHex("000a") + QByteArray::fromHex("026d780161047465737400");
    // Preference 0x0014 = 20, then the pointer to offset 12, which reads as "a.test".
    const QByteArray pointer = QByteArray::fromHex("0014c00c");
    const QByteArray shortData = QByteArray::fromHex("000a");
    // The label claims 5 bytes, but only the 3 of "abc" follow.
    const QByteArray truncated = QByteArray::fromHex("000a05616263");
    // The hosts come out in ascending preference, which here is also their order in the answer.
    QCOMPARE(SystemMxResolver::mxHostsOfAnswer(mxAnswer({plain, pointer})), QStringList({"mx.a.test", "a.test"}));
    // A record without a name is skipped, and reading goes on with the next one.
    QCOMPARE(SystemMxResolver::mxHostsOfAnswer(mxAnswer({shortData, plain})), QStringList({"mx.a.test"}));
    QCOMPARE(SystemMxResolver::mxHostsOfAnswer(mxAnswer({plain}, 1)), QStringList());
    QCOMPARE(SystemMxResolver::mxHostsOfAnswer(mxAnswer({truncated})), QStringList());
    // Two bytes can't hold the 12-byte header; the result is an empty list, not an exception.
    QCOMPARE(SystemMxResolver::mxHostsOfAnswer(QByteArray("\x12\x34", 2)), QStringList());

    using Server = std::optional<std::pair<QString, quint16>>;
    QCOMPARE(SystemMxResolver::loopbackServer("127.0.0.1:5353"), Server(std::make_pair(QString("127.0.0.1"), 5353)));
    QCOMPARE(SystemMxResolver::loopbackServer("127.0.0.2:53"), Server(std::make_pair(QString("127.0.0.2"), 53)));
    // Only an IPv4 literal in 127.x with a port from 1 to 65535 is taken. The host name, the IPv6
    // loopback, a missing port, 0 and 70000 are all refused.
    for (const char* refused : {"10.0.0.1:53", "8.8.8.8:53", "localhost:53", "[::1]:53", "127.0.0.1", "127.0.0.1:0",
                                "127.0.0.1:70000", ""})
      QCOMPARE(SystemMxResolver::loopbackServer(refused), Server());
  }

  Q_SLOT void refreshFailureChecks() {
    auto check = [](json reply) {
      return failureOf([&] { initialSyncFailureError(decoded<pimo::wire::MailRefreshResponse>(reply)); });
    };
    const json two = {{"reports", json::array({{{"accountId", "A"}, {"ok", false}, {"error", "IMAP down"}},
                                               {{"accountId", "B"}, {"ok", false}}})}};
    // A report with its own error shows that text, one without gets a sentence naming its account,
    // and the texts are joined by line breaks.
    QCOMPARE(check(two), QString("IMAP down\nInitial mailbox sync failed for B."));
    json one = two;
    // When debugErrors is there, its texts replace those of the reports.
    one["debugErrors"] = json::array({"only this"});
    QCOMPARE(check(one), QString("only this"));
    json none = two;
    // An empty debugErrors still counts as present, so nothing is thrown although both reports say
    // ok is false.
    none["debugErrors"] = json::array();
    QCOMPARE(check(none), QString("none"));
    QCOMPARE(check(json{{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}), QString("none"));
  }

  Q_SLOT void compoundOperations() {
    auto transport = std::make_shared<ScriptedTransport>();
    CoreAccountRepository repository{pimo::client::CoreAPIClient(transport)};
    const json added = {{"accountId", "acc-1"}, {"provider", "custom"}, {"identity", "ann@pimo.test"},
                        {"authType", "password"}, {"eventHint", "account.added"}};
    // Both additions get the same reply, as only the parameters they send are compared.
    transport->queueReply("account.add", ScriptedTransport::okReply(added));
    transport->queueReply("account.add", ScriptedTransport::okReply(added));
    finish(repository.addCustomAccount("ann@pimo.test", " pass word ",
                                       {"imap.pimo.test", 143, MailServerSecurity::starttls, "smtp.pimo.test", 587,
                                        MailServerSecurity::starttls}));
    // The password keeps its outer spaces, and the ports travel as numbers.
    QCOMPARE(paramsOf(*transport, 0),
             json::parse(R"({"provider":"custom","identity":"ann@pimo.test","password":" pass word ",
                             "imapHost":"imap.pimo.test","imapPort":143,"imapSecurity":"starttls",
                             "smtpHost":"smtp.pimo.test","smtpPort":587,"smtpSecurity":"starttls"})"));
    finish(repository.addGmailAccount("C", "S", "http://127.0.0.1:5000/callback"));
    // Index 1 holds this request only because the custom addition sent a single one, with no
    // refresh behind it.
    QCOMPARE(paramsOf(*transport, 1),
             (json{{"provider", "gmail"}, {"authCode", "C"}, {"oauthState", "S"}, {"redirectUri", "http://127.0.0.1:5000/callback"}}));

    // The retry, its refresh over every folder, and the check with its own fallback.
    const json counts = {{"accountId", "A"}, {"resetCount", 2}, {"pendingCount", 0}, {"blockedCount", 0}};
    transport->queueReply("mail.retryReceiveFailures", ScriptedTransport::okReply(counts));
    transport->queueReply("mail.refresh",
                          ScriptedTransport::okReply({{"reports", json::array({{{"accountId", "A"}, {"ok", false}}})}}));
    QString failure;
    auto failed = repository.retryReceiveFailures("A");
    // The task is awaited here and its result taken inside the try, because takeResult rethrows
    // what the operation threw. If nothing is thrown, failure stays empty and the comparison
    // fails.
    QVERIFY(pimo::test::waitUntil([&] { return failed.isFinished(); }));
    try {
      failed.takeResult();
    } catch (const AccountRepositoryError& e) {
      failure = e.description();
    }
    QCOMPARE(failure, QString("Message recovery did not complete for A."));
    // Requests 0 and 1 were the additions and 2 the retry, so 3 is the refresh.
    QCOMPARE(paramsOf(*transport, 3), json::parse(R"({"accountId":"A","bootstrap":false,"inboxOnly":false})"));
    transport->queueReply("mail.retryReceiveFailures", ScriptedTransport::okReply(counts));
    transport->queueReply("mail.refresh",
                          ScriptedTransport::okReply({{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}));
    // The returned counts are those of the retry reply; the refresh only decides whether they are
    // returned or an error is thrown.
    QCOMPARE(finish(repository.retryReceiveFailures("A")).resetCount, 2);
  }
};

PIMO_APP_TEST(ProvidersTest)
#include "providers_test.moc"
