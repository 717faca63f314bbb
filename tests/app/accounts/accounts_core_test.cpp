// Account setup against real peers: the system resolver asking dnsmasq on
// loopback (and a server that never answers), and the repository adding a
// Dovecot account through the real core, with the keyring peer.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <unistd.h>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/accounts/MxResolver.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/peers.h"

using namespace pimo::ui;
using pimo::test::mailbox::finish;
using json = nlohmann::json;

// Both test slots share one set of peers and one data directory. Qt Test runs the slots in
// declaration order and skips them if initTestCase fails, so they can use peers_ without checking
// it.
class AccountsCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ac1-accounts-XXXXXX"};

  QByteArray dnsServer(const char* port) const {
    return QByteArray("127.0.0.1:") + QByteArray::number(peers_->description()["dns"][port].get<int>());
  }

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    pimo::test::Peers::Options options;
    options.google = false;
    options.dns = true;
    auto started = pimo::test::Peers::start(options);
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    // The environment is set before a slot creates a service. The process id in the namespace
    // gives two runs at the same time different names.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.accounts") + QByteArray::number(::getpid()));
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  Q_SLOT void mxHostsFromTheSystemResolver() {
    qputenv("PIMO_TEST_DNS_SERVER", dnsServer("port"));
    SystemMxResolver resolver;
    struct Case {
      const char* domain;
      QStringList hosts;
    };
    // QCOMPARE checks the order of the hosts as well as their names. An unknown domain must give
    // an empty list, not a failure.
    const Case cases[] = {
        {"both.test", {"aspmx.l.google.com", "mxbiz1.qq.com"}},
        {"tencent.test", {"mxbiz1.qq.com", "mxbiz2.qq.com"}},
        {"pimo.test", {"mx.pimo.test"}},
        {"nobody.test", {}},
    };
    for (const Case& c : cases) QCOMPARE(finish(resolver.mxHosts(c.domain)), c.hosts);
    auto logged = peers_->command({{"cmd", "dns_queries"}, {"domain", "both.test"}});
    QVERIFY(logged.has_value());
    // The loop asked for both.test once, so one logged query shows that the question was not
    // repeated.
    QCOMPARE((*logged)["queries"].size(), std::size_t(1));

    // A server that reads and never answers: none, within the bound.
    qputenv("PIMO_TEST_DNS_SERVER", dnsServer("silent_port"));
    QElapsedTimer timer;
    timer.start();
    // The resolver object is the one used above with the other server. An empty list here
    // therefore also shows that the changed variable takes effect without a new resolver.
    QCOMPARE(finish(resolver.mxHosts("both.test")), QStringList());
    // The bound is strict and in milliseconds: 1599 passes and 1600 fails, with the measured time
    // as the message.
    QVERIFY2(timer.elapsed() < 1600, qPrintable(QString::number(timer.elapsed())));
    qunsetenv("PIMO_TEST_DNS_SERVER");
  }

  Q_SLOT void addingADovecotAccount() {
    const QString root = data_.path() + "/io.tesmor.pimo";
    auto service = pimo::client::PimoCoreService::create(root);
    const pimo::client::CoreAPIClient client(service);
    CoreAccountRepository repository(client);
    const auto user = peers_->add_user("setup" + std::to_string(::getpid()));
    const CustomMailServerSettings servers{"127.0.0.1", peers_->imap_tls_port(), MailServerSecurity::ssl,
                                           "127.0.0.1", peers_->smtp_tls_port(), MailServerSecurity::ssl};

    // A wrong password: the core's error, and nothing stored.
    QString failure, detail;
    // The address and servers are the same as in the second attempt, so the password is the one
    // difference between refusal and success.
    auto wrong = repository.addCustomAccount(QString::fromStdString(user.email), "not-" + QString::fromStdString(user.password),
                                             servers);
    // Waits without taking the result, so that the exception comes out of takeResult inside the
    // try block below.
    QVERIFY(pimo::test::waitUntil([&] { return wrong.isFinished(); }, 60000));
    // If nothing is thrown, both strings stay empty and the contains checks fail, so an accepted
    // wrong password cannot pass.
    try {
      wrong.takeResult();
    } catch (const pimo::wire::CoreAPIError& e) {
      failure = e.description();
      detail = e.diagnostic();
    }
    // The person reads the refused sign-in; the server's words go to the log.
    QVERIFY2(failure.contains("sign-in") && !failure.contains("rejected login"), qPrintable(failure));
    QVERIFY2(detail.contains("rejected login"), qPrintable(detail));
    // The later count of one account depends on this list being empty first.
    QVERIFY(finish(pimo::client::commands::accountList(client, {}), 60000).accounts.empty());

    // The right one: the account is there.
    const auto added = finish(repository.addCustomAccount(QString::fromStdString(user.email),
                                                          QString::fromStdString(user.password), servers),
                              60000);
    QCOMPARE(added.identity, user.email);
    const auto list = finish(pimo::client::commands::accountList(client, {}), 60000);
    QCOMPARE(list.accounts.size(), std::size_t(1));
    QCOMPARE(list.accounts[0].accountId, added.accountId);
    // Termination has two steps, and each runs to its end before the next starts and before the
    // service goes out of scope.
    finish(service->prepareForTermination());
    finish(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(AccountsCoreTest)
#include "accounts_core_test.moc"
