// The Gmail sign-in: the client configuration and its export, the loopback
// listener spoken to through a raw socket, and the whole routine over a
// scripted transport with a real listener and a scripted browser opener.
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include "PimoMac/accounts/GmailSignIn.h"
#include "PimoMac/client/GmailOAuthClientConfiguration.h"
#include "PimoMac/support/ManualClock.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::client::GmailOAuthClientConfiguration;
using pimo::test::ScriptedTransport;
using pimo::test::waitUntil;
using json = nlohmann::json;
using ErrorCase = NativeWebAuthenticationError::Case;

namespace {

// The listener's page is compared with this text byte for byte, so a change of wording there has
// to be made here too.
const QString completePage = "Google sign-in is complete. You can close this tab and return to Pimo.";

// Runs a task to its end and gives its failure's text (empty on success).
template <typename T>
QString failureOf(Task<T>& task) {
  // A task that does not end gives a text that matches no expected failure, so the caller's
  // comparison fails and shows why.
  if (!waitUntil([&] { return task.isFinished(); })) return "<still running>";
  try {
    task.takeResult();
    // This is a null QString, which compares equal to the empty failure text that the successful
    // rows expect.
    return {};
  } catch (const NativeWebAuthenticationError& e) {
    // Handled before the general case so that the text compared is description(), not what().
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

// The function must return a server and so cannot use QVERIFY, which returns nothing. A listener
// that does not start ends the whole program through qFatal.
std::shared_ptr<OAuthLoopbackServer> startServer(Clock& clock, QString path = "/callback") {
  auto task = OAuthLoopbackServer::start(path, clock);
  if (!waitUntil([&] { return task.isFinished(); })) qFatal("the listener did not start");
  return task.takeResult();
}

// One exchange with the listener as a browser would have it: the request in
// one or more writes, then everything until the listener closes.
struct Exchange {
  QByteArray raw;
  // With no line end in the answer, indexOf gives -1 and left returns nothing. A failed connection
  // therefore never matches an expected status.
  QByteArray statusLine() const { return raw.left(raw.indexOf("\r\n")); }
  // The 4 keeps the blank line in the head, so head and body together are the raw bytes. For "A:
  // b\r\n\r\nhi" the separator is at 4, the head is 8 bytes and the body is "hi".
  QByteArray head() const { return raw.left(raw.indexOf("\r\n\r\n") + 4); }
  QByteArray body() const { return raw.mid(raw.indexOf("\r\n\r\n") + 4); }
};

// A client driven by socket signals, so it makes progress only while events are processed. Its
// handlers capture this, so the object has to stay at one address for as long as the socket can
// emit.
class RawClient {
 public:
  explicit RawClient(quint16 port) {
    // An answer may arrive in several pieces, so each one is appended.
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
    // This only starts the connection. Callers either wait in connected() or leave their bytes
    // with writeOnceConnected().
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }
  bool connected() { return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000); }
  void write(const QByteArray& bytes) {
    socket.write(bytes);
    // Hands the bytes to the system now, so that a request split over two writes is not simply
    // gathered in Qt's buffer.
    socket.flush();
  }
  // For a client that cannot wait here (inside the browser opener).
  void writeOnceConnected(QByteArray bytes) {
    // The bytes are captured by value because the signal comes after the caller has returned and
    // its temporary string is gone.
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [this, bytes] { write(bytes); });
  }
  // The end of the answer is the listener closing the connection, not a length. After 8000 ms
  // without a close, whatever has arrived is returned and left to the caller's comparison.
  Exchange closedAnswer() {
    waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 8000);
    // Collects what is still buffered in the socket when it closes.
    received += socket.readAll();
    return {received};
  }
  QTcpSocket socket;
  QByteArray received;
};

// Sends the pieces with a pause between them and reads until the listener closes. If the
// connection fails, the Exchange is empty, so its status line is empty too.
Exchange exchange(quint16 port, const QList<QByteArray>& writes, int gapMs = 0) {
  RawClient client(port);
  if (!client.connected()) return {};
  for (qsizetype i = 0; i < writes.size(); ++i) {
    // The condition is never true, so this is a plain pause of gapMs during which events still
    // run. There is none before the first piece.
    if (i > 0) waitUntil([] { return false; }, gapMs);
    client.write(writes[i]);
  }
  return client.closedAnswer();
}

// The port may close slightly after the result is delivered, so new probes are made for up to 5000
// ms. Only an explicit refusal counts; a timeout or another error leads to another try.
bool refusesConnections(quint16 port) {
  return waitUntil(
      [&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        bool refused = false;
        QObject::connect(&probe, &QTcpSocket::errorOccurred, &probe,
                         [&](QAbstractSocket::SocketError e) { refused = e == QAbstractSocket::ConnectionRefusedError; });
        // A probe that connects ends this wait early with refused still false, and the outer wait
        // tries again.
        waitUntil([&] { return refused || probe.state() == QAbstractSocket::ConnectedState; }, 2000);
        return refused;
      },
      5000);
}

// ---- the routine's rig ------------------------------------------------------------------------

json oauthStarted(const std::string& state) {
  // The redirectUri in this reply differs on purpose from the address the listener really has.
  // That lets signInRoutine see which of the two account.add carries. The state appears both in
  // authUrl and on its own, as the routine is handed both.
  return {{"provider", "gmail"},
          {"identity", "alice@gmail.test"},
          {"authUrl", "https://accounts.google.test/o/oauth2/v2/auth?client_id=c&state=" + state},
          {"state", state},
          {"redirectUri", "http://127.0.0.1:40999/x"},
          {"expiresInMs", 600000},
          {"eventHint", "account.oauthStarted"}};
}

json added() {
  return {{"accountId", "acc-9"}, {"provider", "gmail"}, {"identity", "alice@gmail.test"}, {"authType", "oauth2"},
          {"eventHint", "account.added"}};
}

// The browser: records each page it is asked to open and, when the test
// scripts a query, goes to the loopback address with it, as Google's
// redirect would.
struct SignInRig {
  ManualClock clock;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  bool opens = true;
  // Unset means that the browser opens the page and does nothing more, so the sign-in keeps
  // waiting. An empty value is different: the browser does come back, with a bare "?" and no
  // parameters.
  std::optional<QByteArray> redirectQuery;
  QList<QUrl> opened;
  std::vector<std::unique_ptr<RawClient>> browsers;
  // The initialiser uses clock and captures this, so clock must stay declared above it and the rig
  // must not be moved.
  std::shared_ptr<NativeWebAuthenticator> authenticator = std::make_shared<NativeWebAuthenticator>(
      clock, [this](const QUrl& url) { return open(url); });

  bool open(const QUrl& url) {
    // Recorded before the refusal below, so opened also counts pages that the browser declined.
    opened.append(url);
    if (!opens) return false;
    if (redirectQuery) {
      // The scripted authUrl carries no redirect address, so the listener's port and path are
      // taken from the account.oauthStart request that was just sent.
      const QUrl loopback(QString::fromStdString(lastStart()["redirectUri"].get<std::string>()));
      auto browser = std::make_unique<RawClient>(loopback.port());
      browser->writeOnceConnected("GET " + loopback.path().toUtf8() + "?" + *redirectQuery +
                                  " HTTP/1.1\r\nHost: x\r\n\r\n");
      // The connection completes after this function returns. Destroying the client here would
      // close its socket before the request was written, so the rig keeps it.
      browsers.push_back(std::move(browser));
    }
    return true;
  }
  // Later matches overwrite earlier ones, so this is the newest request. With no match the result
  // is a null json.
  json lastStart() const {
    json found;
    for (const auto& s : transport->sent())
      if (s.method == "account.oauthStart") found = json::parse(s.params.toStdString());
    return found;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& s : transport->sent()) n += s.method == method;
    return n;
  }
  json lastAdd() const {
    json found;
    for (const auto& s : transport->sent())
      if (s.method == "account.add") found = json::parse(s.params.toStdString());
    return found;
  }
  // The counter is held by pointer until the task ends, so it must outlive the task; null means
  // that nobody counts. Each call wraps the same transport in a new repository and shares one
  // authenticator, which is what lets two sign-ins collide.
  Task<pimo::wire::AccountAddResponse> signIn(QString redirectURI, std::optional<QString> accountID = std::nullopt,
                                              int* accepted = nullptr) {
    auto onAccepted = [accepted] {
      if (accepted) ++*accepted;
    };
    return authorizeGmailAccount("alice@gmail.test", std::move(accountID),
                                 CoreAccountRepository(pimo::client::CoreAPIClient(transport)), authenticator,
                                 std::move(redirectURI), onAccepted);
  }
};

}  // namespace

// The signInRoutine rows share routineRig_, so a row sees the requests that earlier rows left in
// its transport. The other slots create their own clock, listener or rig and do not depend on one
// another.
class GmailSignInTest : public QObject {
  Q_OBJECT
  std::unique_ptr<SignInRig> routineRig_;
  // The rig exists only if a signInRoutine row ran; resetting an empty pointer does nothing.
  Q_SLOT void cleanupTestCase() { routineRig_.reset(); }

  Q_SLOT void configurationAndExport_data() {
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QVariantMap>("exported");
    QTest::addColumn<QString>("redirect");
    QTest::newRow("no keys") << QByteArray("{}")
                             << QVariantMap{{"PIMO_GMAIL_REDIRECT_URI", "http://127.0.0.1/callback"}}
                             << "http://127.0.0.1/callback";
    // The JSON escape becomes a real line feed, so " id\n" has to come out as "id".
    QTest::newRow("id trimmed") << QByteArray("{\"gmailClientId\": \" id\\n\", \"gmailClientSecret\": \"s\"}")
                                << QVariantMap{{"PIMO_GMAIL_CLIENT_ID", "id"},
                                               {"PIMO_GMAIL_CLIENT_SECRET", "s"},
                                               {"PIMO_GMAIL_REDIRECT_URI", "http://127.0.0.1/callback"}}
                                << "http://127.0.0.1/callback";
    // The id is trimmed to nothing and is not exported, while the redirect keeps its surrounding
    // spaces.
    QTest::newRow("blank id") << QByteArray("{\"gmailClientId\": \"  \\t\", \"gmailRedirectUri\": \" http://x/ \"}")
                              << QVariantMap{{"PIMO_GMAIL_REDIRECT_URI", " http://x/ "}} << " http://x/ ";
    // A key that is present but empty does not fall back to the default address, and an empty
    // value is not exported.
    QTest::newRow("empty redirect") << QByteArray("{\"gmailRedirectUri\": \"\"}") << QVariantMap{} << "";
    // Values that are not strings count as missing: 8080 gives the default redirect, and the
    // secret 3 is left out.
    QTest::newRow("number as redirect") << QByteArray("{\"gmailRedirectUri\": 8080, \"gmailClientSecret\": 3}")
                                        << QVariantMap{{"PIMO_GMAIL_REDIRECT_URI", "http://127.0.0.1/callback"}}
                                        << "http://127.0.0.1/callback";
  }
  Q_SLOT void configurationAndExport() {
    QFETCH(QByteArray, info);
    QFETCH(QVariantMap, exported);
    QFETCH(QString, redirect);
    QTemporaryDir bundle;
    QFile file(bundle.filePath("bundle.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(info);
    file.close();
    qputenv("PIMO_APP_BUNDLE_DIR", bundle.path().toUtf8());
    const auto configuration = GmailOAuthClientConfiguration::fromMainBundle();
    // The configuration has been read by now. Clearing the variable keeps later slots from looking
    // in a directory that is removed when this row ends.
    qunsetenv("PIMO_APP_BUNDLE_DIR");
    QCOMPARE(configuration.redirectURI(), redirect);
    // Collected into a map so that the rows compare names and values, not the order of the export.
    QVariantMap variables;
    for (const auto& [name, value] : configuration.environmentVariables()) variables[name] = value;
    QCOMPARE(variables, exported);

    // An inherited value of a name the bundle leaves empty survives the export.
    for (const char* name : {"PIMO_GMAIL_CLIENT_ID", "PIMO_GMAIL_CLIENT_SECRET", "PIMO_GMAIL_REDIRECT_URI"})
      qputenv(name, "inherited");
    configuration.exportToProcessEnvironment();
    for (const char* name : {"PIMO_GMAIL_CLIENT_ID", "PIMO_GMAIL_CLIENT_SECRET", "PIMO_GMAIL_REDIRECT_URI"}) {
      // For "id trimmed" the client id becomes "id". For "no keys" it stays "inherited", while the
      // redirect is still replaced by the default.
      QCOMPARE(qEnvironmentVariable(name), exported.value(name, "inherited").toString());
      qunsetenv(name);
    }
  }

  Q_SLOT void blankValuesStayPresent() {
    // A blank id becomes an empty string that is still set, unlike the secret, which was never
    // given. Neither of them, nor the empty redirect, yields a variable.
    const GmailOAuthClientConfiguration blank(QString(" \n"), std::nullopt, "");
    QCOMPARE(blank.clientID(), std::optional<QString>(""));
    QCOMPARE(blank.clientSecret(), std::nullopt);
    QVERIFY(blank.environmentVariables().empty());
  }

  // Each request as a raw client sends it: the answer's status and page,
  // and whether it ended the wait (the others leave the listener waiting
  // for a good callback, which then ends it).
  Q_SLOT void loopbackAnswers_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("completes");
    const QByteArray tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("callback") << QList<QByteArray>{"GET /callback?state=S&code=C" + tail} << QByteArray("200 OK")
                              << completePage << true;
    QTest::newRow("bare line feeds") << QList<QByteArray>{"GET /callback?state=S&code=C HTTP/1.1\nHost: x\n\n"}
                                     << QByteArray("200 OK") << completePage << true;
    // The first piece ends inside the path. Judged alone, "/callb" would be an unknown page, so
    // the listener has to wait for the rest of the line.
    QTest::newRow("request line in two writes")
        << QList<QByteArray>{"GET /callb", "ack?state=S&code=C" + tail} << QByteArray("200 OK") << completePage
        << true;
    QTest::newRow("post") << QList<QByteArray>{"POST /callback?state=S&code=C" + tail}
                          << QByteArray("405 Method Not Allowed") << "Method not allowed." << false;
    // The method is compared with its case: "get" is answered like any other unsupported method.
    QTest::newRow("lower-case get") << QList<QByteArray>{"get /callback?state=S&code=C" + tail}
                                    << QByteArray("405 Method Not Allowed") << "Method not allowed." << false;
    // With no path at all the answer is still 405, not 400 or 404.
    QTest::newRow("method alone") << QList<QByteArray>{"GET\r\n\r\n"} << QByteArray("405 Method Not Allowed")
                                  << "Method not allowed." << false;
    QTest::newRow("favicon") << QList<QByteArray>{"GET /favicon.ico" + tail} << QByteArray("404 Not Found")
                             << "Not found." << false;
    // The full comparison of the body in loopbackAnswers is what shows that the script text is not
    // in the page.
    QTest::newRow("markup in the path is not echoed")
        << QList<QByteArray>{"GET /<script>alert(1)</script>?state=S" + tail} << QByteArray("404 Not Found")
        << "Not found." << false;
    // An empty request line is a bad request, unlike a line with a method and nothing else.
    QTest::newRow("empty") << QList<QByteArray>{"\r\n"} << QByteArray("400 Bad Request") << "Invalid request."
                           << false;
    // The bytes FF and FE cannot occur in UTF-8, so the request is refused as malformed before its
    // path is looked up.
    QTest::newRow("not utf-8") << QList<QByteArray>{"GET /callback\xff\xfe" + tail} << QByteArray("400 Bad Request")
                               << "Invalid request." << false;
  }
  Q_SLOT void loopbackAnswers() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QByteArray, status);
    QFETCH(QString, message);
    QFETCH(bool, completes);
    // This clock is never advanced, so the listener's time limit cannot end the wait in any row.
    ManualClock clock;
    auto server = startServer(clock);
    QVERIFY(server->redirectURI().startsWith("http://127.0.0.1:"));
    QCOMPARE(server->redirectURI(), QString("http://127.0.0.1:%1/callback").arg(server->port()));
    auto wait = server->waitForCallback();

    // The 50 ms pause matters only to the row with two writes.
    const Exchange answer = exchange(server->port(), writes, 50);
    QCOMPARE(answer.statusLine(), "HTTP/1.1 " + status);
    const QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pimo</title></head>\n"
                            "<body style=\"font:15px system-ui,sans-serif;padding:48px;text-align:center\">\n"
                            "<h2>Pimo</h2><p>" +
                            message.toUtf8() + "</p></body></html>";
    // The head is compared whole, so the order of the headers counts too. Content-Length is the
    // number of bytes in the UTF-8 body.
    QCOMPARE(answer.head(), "HTTP/1.1 " + status +
                                "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                QByteArray::number(body.size()) +
                                "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
    QCOMPARE(answer.body(), body);

    if (!completes) {
      // Gives a wait that was wrongly ended the chance to show it before the check below.
      pimo::test::drainEvents();
      QVERIFY(!wait.isFinished());
      QCOMPARE(exchange(server->port(), {"GET /callback?state=S&code=C HTTP/1.1\r\n\r\n"}).statusLine(),
               QByteArray("HTTP/1.1 200 OK"));
    }
    QVERIFY(waitUntil([&] { return wait.isFinished(); }));
    const QUrl callback = wait.takeResult();
    QCOMPARE(callback.path(), QString("/callback"));
    // Holds for both kinds of row: one that completes sends this query itself, and the others are
    // followed by a good callback with the same query.
    QCOMPARE(callback.query(QUrl::FullyEncoded), QString("state=S&code=C"));
    QVERIFY(refusesConnections(server->port()));
  }

  // A connection opened before the callback still gets its page, but the
  // first result stands; a path without its slash is served with one.
  Q_SLOT void firstCallbackStands() {
    ManualClock clock;
    // The path is given without its slash to show that the listener adds one.
    auto server = startServer(clock, "done");
    QCOMPARE(server->callbackPath(), QString("/done"));
    auto wait = server->waitForCallback();
    // Connects but sends nothing yet, so this connection is already open when the other one
    // delivers the result.
    RawClient early(server->port());
    QVERIFY(early.connected());
    waitUntil([] { return false; }, 300);  // the listener takes it in
    QCOMPARE(exchange(server->port(), {"GET /done?state=FIRST HTTP/1.1\r\n\r\n"}).statusLine(),
             QByteArray("HTTP/1.1 200 OK"));
    // Sent after the wait has its result. The listener no longer needs this callback but still
    // owes the open connection a page.
    early.write("GET /done?state=SECOND HTTP/1.1\r\n\r\n");
    const Exchange late = early.closedAnswer();
    QCOMPARE(late.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(late.body().contains(completePage.toUtf8()));
    QVERIFY(waitUntil([&] { return wait.isFinished(); }));
    QCOMPARE(wait.takeResult().query(), QString("state=FIRST"));
  }

  // The time limit on the clock, a result before the wait, and the waiting
  // task's cancellation.
  Q_SLOT void waitEndings() {
    ManualClock clock;
    {
      auto server = startServer(clock);
      auto wait = server->waitForCallback();
      // The limit is 180 seconds: at 179 the wait must still run, and the one second added below
      // reaches it exactly.
      clock.advance(std::chrono::seconds(179));
      pimo::test::drainEvents();
      QVERIFY(!wait.isFinished());
      clock.advance(std::chrono::seconds(1));
      QCOMPARE(failureOf(wait), QString("Google authorization timed out. Please try again."));
      QVERIFY(refusesConnections(server->port()));
    }
    {
      auto server = startServer(clock);
      // The result arrives before anyone waits for it, so the server has to keep it for the later
      // waitForCallback.
      server->finish(QUrl("http://127.0.0.1/callback?code=early"));
      auto wait = server->waitForCallback();
      QVERIFY(waitUntil([&] { return wait.isFinished(); }, 1000));
      QCOMPARE(wait.takeResult().query(), QString("code=early"));
      clock.advance(std::chrono::seconds(180));
    }
    {
      auto server = startServer(clock);
      auto wait = server->waitForCallback();
      // Cancels the waiting task itself, not the server or an authenticator, and must still end
      // with the sign-in's own message.
      wait.cancel();
      QCOMPARE(failureOf(wait), QString("Google authorization was cancelled."));
    }
    // No time limit is left behind.
    clock.advance(std::chrono::seconds(1));
    // The three blocks share one clock, so a sleep left by any of them would be counted here.
    QCOMPARE(clock.pendingSleeps(), std::size_t(0));
  }

  // The routine, row by row on one authenticator: after each failure the
  // next sign-in starts normally.
  Q_SLOT void signInRoutine_data() {
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("accountID");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("failure");
    const QString notLocal = "The Gmail OAuth callback must use a local 127.0.0.1 address.";
    const QString invalid = "Google returned an invalid OAuth state or no authorization code.";
    // The scheme must be http even when the address is local.
    QTest::newRow("https") << "https://127.0.0.1/cb" << "" << true << QByteArray() << notLocal;
    QTest::newRow("network address") << "http://192.168.1.2/cb" << "" << true << QByteArray() << notLocal;
    QTest::newRow("empty") << "" << "" << true << QByteArray() << notLocal;
    // Scheme case does not matter and localhost is accepted, but port 9999 is not used. The code
    // 4%2F0Ab must reach the core decoded, as 4/0Ab.
    QTest::newRow("added") << "HTTP://localhost:9999/x" << "" << true << QByteArray("state=S1&code=4%2F0Ab")
                           << "";
    // The error wins even though the state and the code would both be accepted.
    QTest::newRow("error first") << "http://127.0.0.1/callback" << "" << true
                                 << QByteArray("state=S1&code=C&error=access_denied")
                                 << "Google authorization failed: access_denied";
    QTest::newRow("empty code") << "http://127.0.0.1/callback" << "" << true << QByteArray("state=S1&code=")
                                << invalid;
    QTest::newRow("another state") << "http://127.0.0.1/callback" << "" << true << QByteArray("state=S2&code=C")
                                   << invalid;
    QTest::newRow("no query") << "http://127.0.0.1/callback" << "" << true << QByteArray("") << invalid;
    // The redirect has no path, so /callback is used. The parameters come in the other order, and
    // the account id goes along with the start request.
    QTest::newRow("re-authorised") << "http://127.0.0.1" << "acc-1" << true << QByteArray("code=C&state=S1")
                                   << "";
    QTest::newRow("browser refuses") << "http://127.0.0.1/callback" << "" << false << QByteArray()
                                     << "The system browser could not open the Google authorization page.";
  }
  Q_SLOT void signInRoutine() {
    QFETCH(QString, redirect);
    QFETCH(QString, accountID);
    QFETCH(bool, opens);
    QFETCH(QByteArray, query);
    QFETCH(QString, failure);
    if (!routineRig_) routineRig_ = std::make_unique<SignInRig>();  // one authenticator for every row
    SignInRig* rig = routineRig_.get();
    // The shared transport keeps the requests of earlier rows, so the checks below compare
    // differences, not totals.
    const std::size_t startsBefore = rig->count("account.oauthStart");
    const std::size_t addsBefore = rig->count("account.add");
    // Both replies are queued even for rows that fail early. Each row queues the same pair, so a
    // reply left over makes no difference to the next row.
    rig->transport->queueReply("account.oauthStart", ScriptedTransport::okReply(oauthStarted("S1")));
    rig->transport->queueReply("account.add", ScriptedTransport::okReply(added()));
    rig->opens = opens;
    // A null array leaves the browser idle, while QByteArray("") is empty but not null and sends a
    // callback without parameters.
    rig->redirectQuery = query.isNull() ? std::nullopt : std::optional(query);
    int accepted = 0;
    auto task =
        rig->signIn(redirect, accountID.isEmpty() ? std::nullopt : std::optional(accountID), &accepted);
    QCOMPARE(failureOf(task), failure);
    QVERIFY(!rig->authenticator->isRunning());

    // Rows with this failure are expected to stop before the core is asked, so they have no start
    // request or listener to check.
    const bool local = failure != "The Gmail OAuth callback must use a local 127.0.0.1 address.";
    QCOMPARE(rig->count("account.oauthStart"), startsBefore + (local ? 1 : 0));
    // A failed row must not reach account.add, whichever step it failed at.
    QCOMPARE(rig->count("account.add"), addsBefore + (failure.isEmpty() ? 1 : 0));
    QCOMPARE(accepted, failure.isEmpty() ? 1 : 0);
    if (local) {
      const json start = rig->lastStart();
      const QUrl loopback(QString::fromStdString(start["redirectUri"]));
      QCOMPARE(loopback.scheme(), QString("http"));
      QCOMPARE(loopback.host(), QString("127.0.0.1"));
      // QUrl gives -1 when an address has no port. The port must be the listener's own, not the
      // 9999 that one row asks for.
      QVERIFY(loopback.port() > 0 && loopback.port() != 9999);
      const QString path = QUrl(redirect).path().isEmpty() ? "/callback" : QUrl(redirect).path();
      QCOMPARE(loopback.toString(), QString("http://127.0.0.1:%1%2").arg(loopback.port()).arg(path));
      QCOMPARE(start.contains("accountId"), !accountID.isEmpty());
      if (!accountID.isEmpty()) QCOMPARE(start["accountId"], json(accountID.toStdString()));
      QCOMPARE(rig->opened.last(), QUrl("https://accounts.google.test/o/oauth2/v2/auth?client_id=c&state=S1"));
      // However it ended, the listener is gone.
      QVERIFY(refusesConnections(loopback.port()));
    }
    if (failure.isEmpty()) {
      const json add = rig->lastAdd();
      QCOMPARE(add["provider"], json("gmail"));
      QCOMPARE(add["oauthState"], json("S1"));
      QCOMPARE(add["authCode"], json(query.contains("4%2F0Ab") ? "4/0Ab" : "C"));
      QCOMPARE(add["redirectUri"], json("http://127.0.0.1:40999/x"));
      // A field may be missing or null; either way the request carries no value for it.
      for (const char* absent : {"identity", "password", "codeVerifier", "accountId"})
        QVERIFY2(!add.contains(absent) || add[absent].is_null(), absent);
    }
  }

  // A second sign-in while one waits is refused and leaves it waiting; a
  // cancel ends the waiting one and closes its port.
  Q_SLOT void oneSignInAtATime() {
    // No redirect query is set, so the browser stays idle and the test decides when each sign-in
    // gets its callback.
    SignInRig rig;
    // Two start replies serve three sign-ins: the refused one is expected to stop before asking
    // the core, which leaves S2 for the third.
    for (const char* state : {"S1", "S2"})
      rig.transport->queueReply("account.oauthStart", ScriptedTransport::okReply(oauthStarted(state)));
    rig.transport->queueReply("account.add", ScriptedTransport::okReply(added()));
    auto first = rig.signIn("http://127.0.0.1/callback");
    // The page is opened after the start request, so from here on lastStart() has the first
    // listener's address.
    QVERIFY(waitUntil([&] { return rig.opened.size() == 1; }));
    auto second = rig.signIn("http://127.0.0.1/callback");
    QCOMPARE(failureOf(second), QString("An authorization session is already running."));
    QVERIFY(!first.isFinished());
    // Still the first sign-in's address, provided the refused one sent no start request of its
    // own. The exchange below reaches the waiting listener through it.
    const QUrl loopback(QString::fromStdString(rig.lastStart()["redirectUri"]));
    QCOMPARE(exchange(loopback.port(), {"GET /callback?state=S1&code=C HTTP/1.1\r\n\r\n"}).statusLine(),
             QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(failureOf(first), QString());

    // Starting again on the same authenticator shows that a completed sign-in frees it.
    auto third = rig.signIn("http://127.0.0.1/callback");
    QVERIFY(waitUntil([&] { return rig.opened.size() == 2; }));
    // Read before the cancel, so that the port can be probed once the listener is gone.
    const QUrl waiting(QString::fromStdString(rig.lastStart()["redirectUri"]));
    rig.authenticator->cancel();
    QCOMPARE(failureOf(third), QString("Google authorization was cancelled."));
    QVERIFY(refusesConnections(waiting.port()));
    // The single request belongs to the first sign-in; neither the refused nor the cancelled one
    // adds an account.
    QCOMPARE(rig.count("account.add"), std::size_t(1));
  }
};

PIMO_APP_TEST(GmailSignInTest)
#include "gmail_signin_test.moc"
