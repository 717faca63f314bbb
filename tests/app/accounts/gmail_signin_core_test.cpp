// The Gmail sign-in against the real core and the Google fake: the
// listener, xdg-open (which starts the scripted browser named by BROWSER),
// the fake's consent page, the redirect back and the core's code exchange
// with the verifier it kept.
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <unistd.h>

#include "PimoMac/accounts/GmailSignIn.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/peers.h"

using namespace pimo::ui;
using pimo::test::mailbox::finish;
using json = nlohmann::json;

class GmailSignInCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ac2-signin-XXXXXX"};

  QList<json> browserLog() const {
    QList<json> entries;
    QFile file(data_.filePath("browser.log"));
    if (!file.open(QIODevice::ReadOnly)) return entries;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) entries.append(json::parse(line.toStdString()));
    return entries;
  }

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    pimo::test::Peers::Options options;
    options.imap = false;
    options.smtp = false;
    auto started = pimo::test::Peers::start(options);
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    // xdg-open with no display and a private configuration: it goes
    // straight to BROWSER, never to a browser of the person's desktop.
    qputenv("XDG_CONFIG_HOME", data_.filePath("config").toUtf8());
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.signin") + QByteArray::number(::getpid()));
    qputenv("PIMO_TEST_GOOGLE_ORIGIN", QByteArray::fromStdString(peers_->google_origin()));
    qputenv("PIMO_GMAIL_CLIENT_ID", QByteArray::fromStdString(peers_->google_client_id()));
    const QByteArray browser = qgetenv("PIMO_SOURCE_DIR") + "/tests/app/harness/scripted_browser.py";
    qputenv("BROWSER", browser);
    qputenv("DEFAULT_BROWSER", browser);
    qputenv("PIMO_TEST_BROWSER_LOG", data_.filePath("browser.log").toUtf8());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  Q_SLOT void signInThroughTheBrowser() {
    auto service = pimo::client::PimoCoreService::create(data_.path() + "/io.tesmor.pimo");
    const pimo::client::CoreAPIClient client(service);
    QtClock clock;
    // What the program's QDesktopServices does on a desktop (the offscreen
    // platform of the tests opens nothing).
    auto authenticator = std::make_shared<NativeWebAuthenticator>(clock, [](const QUrl& url) {
      return QProcess::startDetached("xdg-open", {url.toString(QUrl::FullyEncoded)});
    });
    int accepted = 0;
    auto onAccepted = [&accepted] { ++accepted; };
    const auto added = finish(authorizeGmailAccount("alice@gmail.test", std::nullopt, CoreAccountRepository(client),
                                                    authenticator, "http://127.0.0.1/callback", onAccepted),
                              60000);
    QCOMPARE(added.identity, std::string("alice@gmail.test"));
    QCOMPARE(accepted, 1);
    QVERIFY(!authenticator->isRunning());
    const auto list = finish(pimo::client::commands::accountList(client, {}), 60000);
    QCOMPARE(list.accounts.size(), std::size_t(1));
    QCOMPARE(list.accounts[0].identity, std::string("alice@gmail.test"));

    // The browser went to the consent page, then to the listener, which
    // answered with the completion page.
    const QList<json> steps = browserLog();
    QVERIFY2(steps.size() >= 3, json(std::vector<json>(steps.begin(), steps.end())).dump().c_str());
    const json& back = steps.last();
    QCOMPARE(back["step"], json("loopback"));
    QCOMPARE(back["status"], json(200));
    QVERIFY(back["text"].get<std::string>().find(
                "Google sign-in is complete. You can close this tab and return to Pimo.") != std::string::npos);
    const QUrl loopback(QString::fromStdString(back["url"]));

    // One consent request with the listener's address, one code exchange
    // whose verifier matches the challenge.
    QString challenge, redirect;
    int consents = 0, exchanges = 0;
    for (const auto& request : peers_->google_requests()) {
      if (request.path == "/o/oauth2/v2/auth") {
        ++consents;
        const QUrlQuery query(QString::fromStdString(request.query));
        challenge = query.queryItemValue("code_challenge", QUrl::FullyDecoded);
        redirect = query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
      }
      if (request.path == "/token" && request.body.find("grant_type=authorization_code") != std::string::npos) {
        ++exchanges;
        const QUrlQuery form(QString::fromStdString(request.body));
        const QByteArray verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded).toUtf8();
        const QByteArray computed = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QCOMPARE(QString::fromLatin1(computed), challenge);
        QCOMPARE(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirect);
      }
    }
    QCOMPARE(consents, 1);
    QCOMPARE(exchanges, 1);
    QCOMPARE(redirect, QString("http://127.0.0.1:%1/callback").arg(loopback.port()));
    finish(service->prepareForTermination());
    finish(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(GmailSignInCoreTest)
#include "gmail_signin_core_test.moc"
