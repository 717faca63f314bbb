// The add-account model: detection while the address is typed, the form's
// rules, and the three roads of submit() over a scripted transport, a
// scripted discovery and a scripted browser sign-in.
#include <QtTest/QtTest>

#include <deque>
#include <stdexcept>

#include "PimoMac/accounts/AccountSetupModel.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using pimo::test::waitUntil;
using pimo::test::mailbox::finish;
using pimo::test::mailbox::settle;
using json = nlohmann::json;
using Case = ProviderDetectionState::Case;

namespace {

// Answers each discovery when the test says so, in order.
class ScriptedDiscovery : public MailProviderDiscovering {
 public:
  // Notes the address, queues an open completion and suspends on it, so a lookup stays in flight
  // until the test calls answer(). Both happen before the first suspension, which lets a test read
  // `asked` without running the event loop.
  Task<std::optional<DiscoveredMailProvider>> discoverProvider(QString email) const override {
    asked.push_back(email);
    auto answer = std::make_shared<Completion<std::optional<DiscoveredMailProvider>>>();
    pending.push_back(answer);
    co_return co_await answer->wait();
  }
  // Completes the oldest open lookup, whether or not the model still wants its result. At least
  // one must be pending, as front() on an empty deque is undefined. The entry is popped before it
  // is completed, so a lookup started by the completion finds the queue already advanced.
  void answer(std::optional<DiscoveredMailProvider> found) {
    auto next = pending.front();
    pending.pop_front();
    next->complete(found);
  }
  // Grows with each lookup and never shrinks, so its size counts all lookups of a test, answered
  // or not. It is mutable, like `pending`, because discoverProvider() is const.
  mutable QStringList asked;
  mutable std::deque<std::shared_ptr<Completion<std::optional<DiscoveredMailProvider>>>> pending;
};

// The browser: answers the redirect it is given, or waits until cancelled.
class ScriptedBrowser : public WebAuthenticating {
 public:
  // The returned address carries port 40123, while the one passed in by the rig has no port. The
  // Gmail test can therefore tell which of the two was sent on to the core.
  Task<QUrl> prepareLoopback(QString redirectURI) override {
    prepared = redirectURI;
    co_return QUrl("http://127.0.0.1:40123/callback");
  }
  // Each sign-in gets a completion of its own. The test ends it through redirect() with an address
  // or through cancel() with nullopt.
  Task<QUrl> authorize(QUrl url) override {
    opened = url;
    waiting = std::make_shared<Completion<std::optional<QUrl>>>();
    // The local copy keeps this completion alive while the coroutine is suspended, even if a later
    // sign-in replaces `waiting`.
    auto wait = waiting;
    const std::optional<QUrl> redirect = co_await wait->wait();
    if (!redirect) throw std::runtime_error("The sign-in was cancelled.");
    co_return *redirect;
  }
  // May be called with no sign-in open, as after a reset(): the call is counted and nothing else
  // happens. The isDone() check keeps a sign-in that was already redirected from being completed a
  // second time.
  void cancel() override {
    ++cancels;
    if (waiting && !waiting->isDone()) waiting->complete(std::nullopt);
  }
  // Needs an open sign-in: authorize() must have run and its completion must not be done, which
  // the tests wait for first.
  void redirect(const QString& url) { waiting->complete(QUrl(url)); }
  QString prepared;
  QUrl opened;
  int cancels = 0;
  // Stays set after a sign-in has ended. From the second sign-in on, a null check alone would
  // match the old one, so isDone() has to be looked at too.
  std::shared_ptr<Completion<std::optional<QUrl>>> waiting;
};

// The core's reply to account.add. Only the provider varies; the identity is the same for each
// road, and "acc-9" is the id that the refresh afterwards must carry.
json added(const std::string& provider) {
  return {{"accountId", "acc-9"}, {"provider", provider}, {"identity", "ann@qq.com"}, {"authType", "password"},
          {"eventHint", "account.added"}};
}

json okRefresh() { return {{"reports", json::array({{{"accountId", "acc-9"}, {"ok", true}}})}}; }

// One model with its scripted surroundings, built afresh by each test. The account callback
// captures `this`, so a rig has to stay where it was made; the unique_ptr member already rules out
// copies.
struct Rig {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<ScriptedDiscovery> discovery = std::make_shared<ScriptedDiscovery>();
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  int accountsAdded = 0;
  std::unique_ptr<AccountSetupModel> model;
  Rig() {
    // The rig keeps its own shared pointers to what it hands over, so a test can script and
    // inspect the very objects the model is using.
    model = std::make_unique<AccountSetupModel>(AccountSetupDependencies{
        .repository = CoreAccountRepository(pimo::client::CoreAPIClient(transport)),
        .discovery = discovery,
        .authenticator = browser,
        .gmailRedirectURI = "http://127.0.0.1/callback",
        .onAccountAdded = [this]() -> Task<void> {
          ++accountsAdded;
          co_return;
        }});
  }
  // Lookups nobody answered end with none, so no task is left waiting.
  ~Rig() {
    while (!discovery->pending.empty()) discovery->answer(std::nullopt);
    // The destructor's body runs before the members go, so the tasks resumed here still find the
    // model and the transport alive. The loop above also ends lookups the model has dropped, since
    // dropping one does not take it off the script's queue.
    settle();
  }
  // Parameters of the request number n, from zero, among those with this method. The && lets n
  // count down on matching requests only: with n = 1 the first match lowers it to 0 and the second
  // is returned. With no such request the result is a JSON null, which differs from any object it
  // is compared with.
  json sent(const std::string& method, std::size_t n = 0) const {
    for (const auto& s : transport->sent())
      if (s.method == method && n-- == 0) return json::parse(s.params.toStdString());
    return nullptr;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& s : transport->sent()) n += s.method == method;
    return n;
  }
};

// What a lookup finds for a company domain hosted by Tencent: the provider together with its
// server settings.
const DiscoveredMailProvider tencent{SupportedMailProvider::tencentEnterprise, tencentEnterpriseServerSettings()};

}  // namespace

// QtTest runs each private slot as a test of its own. None of them shares a rig with another, so
// they do not depend on their order.
class SetupModelTest : public QObject {
  Q_OBJECT

  Q_SLOT void detectionWhileTyping() {
    Rig rig;
    auto& m = *rig.model;
    // A domain from the table is settled inside setIdentity(): provider and state are right
    // without an event loop turn, and no lookup is started.
    m.setIdentity("ann@qq.com");
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::qq));
    QCOMPARE(m.providerDetectionState(), (ProviderDetectionState{Case::detected, SupportedMailProvider::qq}));
    QVERIFY(rig.discovery->asked.isEmpty());
    m.setCredential("code");
    m.setIdentity("bob@foxmail.com");  // the same provider: the credential stays
    QCOMPARE(m.credential(), QString("code"));
    // From QQ to 163 the provider changes, so the code typed for the old one is emptied.
    m.setIdentity("bob@163.com");
    QCOMPARE(m.credential(), QString());
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::netease163));

    // An empty local part: the table knows the domain, the address is not plausible.
    m.setIdentity("@gmail.com");
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::gmail));
    QCOMPARE(m.providerDetectionState().which, Case::none);
    // A known provider is not enough to submit. Gmail needs no credential, so here it is the
    // address alone that stands in the way.
    QVERIFY(!m.canSubmit());

    // Another domain: provider and credential cleared, discovery runs.
    m.setCredential("x");
    // The checks below come without a settle(), so the clearing, the checking state and the start
    // of the lookup all have to happen within this call.
    m.setIdentity("ann@corp.test");
    QCOMPARE(m.provider(), std::nullopt);
    QCOMPARE(m.credential(), QString());
    QVERIFY(m.isDiscoveringProvider());
    QCOMPARE(m.providerDetectionState().which, Case::checking);
    QCOMPARE(rig.discovery->asked, QStringList{"ann@corp.test"});
    rig.discovery->answer(tencent);
    // Completing the lookup does not promise that the model has taken the result yet; the loop has
    // to run before its state is read.
    settle();
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::tencentEnterprise));
    QCOMPARE(m.providerDetectionState(),
             (ProviderDetectionState{Case::detected, SupportedMailProvider::tencentEnterprise}));
    // The servers come from the lookup; no host was typed in this test.
    QCOMPARE(m.customServerSettings(), std::optional(tencentEnterpriseServerSettings()));

    // Nothing found: not recognised.
    m.setIdentity("ann@other.test");
    rig.discovery->answer(std::nullopt);
    settle();
    QCOMPARE(m.provider(), std::nullopt);
    QCOMPARE(m.providerDetectionState().which, Case::notRecognized);

    // The same address again cancels the lookup and starts another; the
    // late answer of the first is dropped.
    m.setIdentity("ann@late.test");
    m.setIdentity("ann@late.test");
    // corp.test, other.test and late.test twice make four. An equal address is not skipped, it
    // restarts the lookup.
    QCOMPARE(rig.discovery->asked.size(), 4);
    // Answers go out in order, so this one belongs to the first, replaced lookup. It carries a
    // provider on purpose: were it taken, provider() would be set and the checking state would
    // end.
    rig.discovery->answer(tencent);
    settle();
    QCOMPARE(m.provider(), std::nullopt);
    QVERIFY(m.isDiscoveringProvider());
    // Now the second lookup is answered, and it is this answer that ends the checking state.
    rig.discovery->answer(std::nullopt);
    settle();
    QVERIFY(!m.isDiscoveringProvider());
    QCOMPARE(m.providerDetectionState().which, Case::notRecognized);
  }

  Q_SLOT void manualSetup() {
    Rig rig;
    auto& m = *rig.model;
    m.setIdentity("ann@corp.test");
    // The lookup has to be answered before the manual choice, because the servers it found are
    // what the form is filled with below.
    rig.discovery->answer(tencent);
    settle();
    m.setCredential("secret");
    // Going from the detected provider to custom is a change of provider, so the credential is
    // emptied, while the discovered servers are copied into the fields.
    m.configureManually();
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::custom));
    QVERIFY(m.isManualProviderSelection());
    QCOMPARE(m.credential(), QString());
    QCOMPARE(m.imapHost(), QString("imap.exmail.qq.com"));
    QCOMPARE(m.imapPort(), QString("993"));
    QCOMPARE(m.smtpHost(), QString("smtp.exmail.qq.com"));
    QCOMPARE(m.smtpPort(), QString("465"));

    // A later answer after the manual choice is dropped.
    m.setIdentity("ann@corp2.test");
    // While the manual choice holds, a domain outside the table starts no lookup and leaves the
    // provider at custom.
    QVERIFY(!m.isDiscoveringProvider());
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::custom));
    // A table domain ends the manual choice.
    m.setIdentity("ann@qq.com");
    QVERIFY(!m.isManualProviderSelection());
    QCOMPARE(m.provider(), std::optional(SupportedMailProvider::qq));

    // Back to automatic for another domain: detection runs again.
    m.configureManually();
    // The manual choice is still in force here, so this address starts nothing by itself. The
    // lookup checked below comes from useAutomaticSetup().
    m.setIdentity("ann@corp.test");
    m.useAutomaticSetup();
    QVERIFY(!m.isManualProviderSelection());
    QVERIFY(m.isDiscoveringProvider());

    // A kept tencentEnterprise without a matching discovery uses the fields.
    m.reset();
    // Builds the state by hand: the manual flag keeps setIdentity() from clearing the provider or
    // asking for a lookup, so no discovered servers exist for this address.
    m.setProvider(SupportedMailProvider::tencentEnterprise);
    m.setIsManualProviderSelection(true);
    m.setIdentity("ann@corp3.test");
    // Without a lookup result the typed fields count, and reset() has left both hosts empty, so
    // there are no settings to give.
    QCOMPARE(m.customServerSettings(), std::nullopt);
    // The blanks around the host are trimmed in the settings: " imap.corp.test " becomes
    // "imap.corp.test". Ports and security are not touched, so the defaults 993 and 465 with SSL
    // complete the result.
    m.setImapHost(" imap.corp.test ");
    m.setSmtpHost("smtp.corp.test");
    QCOMPARE(m.customServerSettings(),
             (std::optional<CustomMailServerSettings>(CustomMailServerSettings{
                 "imap.corp.test", 993, MailServerSecurity::ssl, "smtp.corp.test", 465, MailServerSecurity::ssl})));
  }

  Q_SLOT void portsAndHosts() {
    Rig rig;
    auto& m = *rig.model;
    // A port follows the security only while it shows the default of the mode being left: 993
    // turns into 143 and back, and 465 turns into 587.
    m.updateIMAPSecurity(MailServerSecurity::starttls);
    QCOMPARE(m.imapPort(), QString("143"));
    m.updateIMAPSecurity(MailServerSecurity::ssl);
    QCOMPARE(m.imapPort(), QString("993"));
    m.updateSMTPSecurity(MailServerSecurity::starttls);
    QCOMPARE(m.smtpPort(), QString("587"));
    // 1993 is no default, so it counts as the user's own port and outlives the switch.
    m.setImapPort("1993");
    m.updateIMAPSecurity(MailServerSecurity::starttls);
    QCOMPARE(m.imapPort(), QString("1993"));
    m.setSmtpPort(" 587 ");  // not exactly the default: left as typed
    m.updateSMTPSecurity(MailServerSecurity::ssl);
    QCOMPARE(m.smtpPort(), QString(" 587 "));

    struct Port {
      const char* text;
      std::optional<std::int64_t> value;
    };
    // Blanks at the ends and a leading plus are accepted, blanks inside are not. Both ends of the
    // range are tried from each side: 1 and 65535 pass, 0 and 65536 do not.
    const Port ports[] = {{" 993 ", 993}, {"+993", 993}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt},
                          {"65536", std::nullopt}, {"99a", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt},
                          {"9 93", std::nullopt}};
    for (const Port& p : ports) QCOMPARE(AccountSetupModel::validPort(p.text), p.value);
    struct Host {
      const char* text;
      bool plausible;
    };
    // A host needs a dot inside the name, not at either end. Outer blanks are trimmed, so the
    // first one passes, while a blank within the name is refused.
    const Host hosts[] = {{" imap.a.test ", true}, {"localhost", false}, {".a.test", false},
                          {"a.test.", false}, {"im ap.a.test", false}, {"", false}};
    for (const Host& h : hosts) QCOMPARE(AccountSetupModel::isPlausibleHostName(h.text), h.plausible);
  }

  Q_SLOT void whenTheFormCanBeSubmitted() {
    Rig rig;
    auto& m = *rig.model;
    QVERIFY(!m.canSubmit());
    m.setIdentity("ann@gmail.com");
    QVERIFY(m.canSubmit());  // Gmail needs no credential
    m.setIdentity("ann@qq.com");
    QVERIFY(!m.canSubmit());
    // A credential made of blanks alone counts as empty.
    m.setCredential("   ");
    QVERIFY(!m.canSubmit());
    m.setCredential("code");
    QVERIFY(m.canSubmit());
    // The form stays complete through both loops, so the phase alone decides: the three running
    // phases block a submit, while failed, succeeded and idle allow it.
    for (auto phase : {AccountSetupPhase::authorizing(), AccountSetupPhase::verifying(), AccountSetupPhase::syncing()}) {
      m.setPhase(phase);
      QVERIFY(!m.canSubmit());
    }
    for (auto phase : {AccountSetupPhase::failed("x"), AccountSetupPhase::succeeded(), AccountSetupPhase::idle()}) {
      m.setPhase(phase);
      QVERIFY(m.canSubmit());
    }
    m.configureManually();  // custom: the servers are needed too
    // The switch from QQ to custom has emptied the credential, so it is set again. That leaves the
    // missing hosts as the one reason for the next refusal.
    m.setCredential("pw");
    QVERIFY(!m.canSubmit());
    m.setImapHost("imap.qq.test");
    m.setSmtpHost("smtp.qq.test");
    QVERIFY(m.canSubmit());
    // An invalid port is enough to block the form, although the hosts and the credential are all
    // in place.
    m.setSmtpPort("0");
    QVERIFY(!m.canSubmit());

    // reset() brings back every initial value.
    m.reset();
    QCOMPARE(m.provider(), std::nullopt);
    QCOMPARE(m.identity(), QString());
    QCOMPARE(m.credential(), QString());
    QCOMPARE(m.imapPort(), QString("993"));
    QCOMPARE(m.smtpPort(), QString("465"));
    QCOMPARE(m.smtpHost(), QString());
    QCOMPARE(m.phase(), AccountSetupPhase::idle());
    QVERIFY(!m.isManualProviderSelection());
    // reset() also cancels the browser, even with no sign-in open. The check asks for at least one
    // cancel and does not fix how many there are.
    QVERIFY(rig.browser->cancels >= 1);
  }

  Q_SLOT void theCredentialRoad() {
    Rig rig;
    auto& m = *rig.model;
    // The blanks show how the two fields differ: the address is trimmed for the request, while the
    // credential goes out with its trailing blank, since a blank may be part of a password.
    m.setIdentity("  ann@qq.com ");
    m.setCredential("secret ");
    rig.transport->queueReply("account.add", ScriptedTransport::okReply(added("qq")));
    rig.transport->queueReply("mail.refresh", ScriptedTransport::okReply(okRefresh()));
    // submit() runs up to its first wait at once, so the phase is read before the loop turns. The
    // task is kept in `run`, so the second submit can be tried while this one is still open.
    auto run = m.submit();
    QCOMPARE(m.phase(), AccountSetupPhase::verifying());
    QVERIFY(!finish(m.submit()));  // busy: a second submit changes nothing
    QVERIFY(finish(std::move(run)));
    QCOMPARE(rig.sent("account.add"),
             json::parse(R"({"provider":"qq","identity":"ann@qq.com","password":"secret "})"));
    // The refresh gets a wait of its own, so the test does not rely on its having been sent by the
    // time submit() ends.
    QVERIFY(waitUntil([&] { return rig.count("mail.refresh") == 1; }));
    QCOMPARE(rig.sent("mail.refresh"), json::parse(R"({"accountId":"acc-9","bootstrap":true,"inboxOnly":true})"));
    QCOMPARE(m.phase(), AccountSetupPhase::succeeded());
    // After success the secret is dropped, whereas the address stays just as it was typed, blanks
    // included.
    QCOMPARE(m.credential(), QString());
    QCOMPARE(m.identity(), QString("  ann@qq.com "));
    QCOMPARE(rig.accountsAdded, 1);
  }

  Q_SLOT void theServerRoads() {
    // Tencent enterprise mail reaches the core as "custom" with its servers.
    Rig rig;
    auto& m = *rig.model;
    m.setIdentity("ann@corp.test");
    rig.discovery->answer(tencent);
    settle();
    m.setCredential("pw");
    rig.transport->queueReply("account.add", ScriptedTransport::okReply(added("custom")));
    // The first refresh fails: the add still succeeded.
    rig.transport->queueReply("mail.refresh", ScriptedTransport::errorReply({{"domainCode", "SYNC"}}));
    QVERIFY(finish(m.submit()));
    // Parsed JSON is compared, so the order of the keys does not matter, but types do: the ports
    // must be numbers, not strings.
    QCOMPARE(rig.sent("account.add"),
             json::parse(R"({"provider":"custom","identity":"ann@corp.test","password":"pw",
                             "imapHost":"imap.exmail.qq.com","imapPort":993,"imapSecurity":"ssl",
                             "smtpHost":"smtp.exmail.qq.com","smtpPort":465,"smtpSecurity":"ssl"})"));
    QCOMPARE(m.phase(), AccountSetupPhase::succeeded());
    QCOMPARE(m.credential(), QString());

    // A rejected login: failed with a sentence for the user (never the
    // core's code or the server's words), the fields kept.
    Rig custom;
    auto& c = *custom.model;
    c.setIdentity("bob@pimo.test");
    // Nothing was found for this domain, so the manual form has no servers to start from and both
    // hosts are entered by hand.
    custom.discovery->answer(std::nullopt);
    settle();
    c.configureManually();
    c.setImapHost("127.0.0.1.nip.test");
    c.setSmtpHost("smtp.pimo.test");
    // Moves the untouched outgoing port from 465 to 587, which the request is checked for below.
    c.updateSMTPSecurity(MailServerSecurity::starttls);
    c.setCredential("wrong");
    custom.transport->queueReply(
        "account.add",
        ScriptedTransport::errorReply({{"domainCode", "AUTH_PROVIDER_DENIED"},
                                       {"providerCode", "IMAP_AUTH_DENIED"},
                                       {"debugMessage", "IMAP server 127.0.0.1:1 rejected login. Original: LOGIN "
                                                        "rejected: code: Some(AUTHENTICATIONFAILED)"}}));
    QVERIFY(!finish(c.submit()));
    QCOMPARE(c.phase(), AccountSetupPhase::failed(
                            "The mail server didn’t accept this email address and password. Check them, and that IMAP "
                            "is turned on for the account; some providers need an app password or authorization code "
                            "instead of the account password."));
    // The rejected password stays in its field, so the user can correct it and submit again.
    QCOMPARE(c.credential(), QString("wrong"));
    QCOMPARE(custom.sent("account.add")["smtpPort"], json(587));
    QCOMPARE(custom.sent("account.add")["smtpSecurity"], json("starttls"));
    // A rejected add ends the run: no refresh is sent and the callback is not called.
    QCOMPARE(custom.count("mail.refresh"), std::size_t(0));
    QCOMPARE(custom.accountsAdded, 0);
  }

  // Each setup failure of the core reads as what to check, naming the
  // server as entered where the form asks for it; codes, server lines and
  // the core's own sentences stay out of it.
  Q_SLOT void setupFailuresSayWhatToCheck() {
    // One failure and the sentence it must turn into. `custom` tells whether the servers were
    // typed by hand, which decides if the sentence can name host and port.
    struct Row {
      const char* providerCode;  // "": none
      bool custom;
      const char* message;
    };
    const Row rows[] = {
        {"IMAP_CONNECTION_REFUSED", true,
         "The incoming mail server imap.pimo.test:1143 refused the connection. Check its name and port."},
        {"IMAP_CONNECTION_REFUSED", false, "The incoming mail server refused the connection. Check its name and port."},
        {"SMTP_CONNECTION_REFUSED", true,
         "The outgoing mail server smtp.pimo.test:2525 refused the connection. Check its name and port."},
        {"IMAP_NETWORK_ERROR", true,
         "Pimo can’t reach the incoming mail server imap.pimo.test:1143. Check its name and port, and your internet "
         "connection."},
        {"SMTP_NETWORK_ERROR", true,
         "Pimo can’t open a secure connection to the outgoing mail server smtp.pimo.test:2525. Check its name, port "
         "and security."},
        {"SMTP_AUTH_DENIED", false,
         "The outgoing mail server didn’t accept this email address and password. Check them; some providers need an "
         "app password or authorization code for sending."},
        {"IMAP_DISABLED", false,
         "IMAP is turned off for this account. Turn it on in your mail provider’s settings and try again."},
        {"SMTP_PREFLIGHT_TRANSIENT", false, "The outgoing mail server is temporarily unavailable. Try again later."},
        {"SOMETHING_NEW", false, "Pimo couldn’t add this account. Check its settings and try again."},
        {"", false, "Pimo couldn’t add this account. Check its settings and try again."},
    };
    // A fresh rig for each row, so no phase, field or queued reply carries over from the one
    // before.
    for (const Row& row : rows) {
      Rig rig;
      auto& m = *rig.model;
      if (row.custom) {
        m.setIdentity("bob@pimo.test");
        rig.discovery->answer(std::nullopt);
        settle();
        m.configureManually();
        // The blanks must be gone from the sentence too, which reads "imap.pimo.test:1143".
        m.setImapHost(" imap.pimo.test ");
        m.setImapPort("1143");
        m.setSmtpHost("smtp.pimo.test");
        m.setSmtpPort("2525");
      } else {
        // With QQ the form asks for no server, so the same refusal has to read without a host and
        // port.
        m.setIdentity("ann@qq.com");
        settle();
      }
      m.setCredential("pw");
      // Domain code and debug text are the same in each row, so a difference between two sentences
      // can come only from the provider code or from the typed servers.
      json body = {{"domainCode", "NETWORK_TIMEOUT"}, {"debugMessage", "Cannot reach 127.0.0.1:52081 — code: Some(x)"}};
      // For the empty string the first character is the terminator, and the key is then left out
      // altogether instead of being sent empty.
      if (*row.providerCode) body["providerCode"] = row.providerCode;
      rig.transport->queueReply("account.add", ScriptedTransport::errorReply(body));
      QVERIFY2(!finish(m.submit()), row.providerCode);
      // The expected sentences hold typographic apostrophes, so their bytes are read as UTF-8.
      QCOMPARE(m.phase(), AccountSetupPhase::failed(QString::fromUtf8(row.message)));
    }
  }

  Q_SLOT void theGmailRoad() {
    // Raw strings with "//" trip moc's scanner: the address is a plain string.
    const std::string loopback = "http://127.0.0.1:40123/callback";
    Rig rig;
    auto& m = *rig.model;
    m.setIdentity("ann@gmail.com");
    // The reply that opens a sign-in. Its state "S1" is what a later redirect has to bring back to
    // be accepted.
    const json started = {{"provider", "gmail"}, {"identity", "ann@gmail.com"},
                          {"authUrl", "https://accounts.google.test/o/oauth2/v2/auth?x=1"}, {"state", "S1"},
                          {"redirectUri", "http://127.0.0.1:40123/callback"}, {"expiresInMs", 600000},
                          {"eventHint", "account.oauthStarted"}};
    rig.transport->queueReply("account.oauthStart", ScriptedTransport::okReply(started));
    rig.transport->queueReply("account.add", ScriptedTransport::okReply(added("gmail")));
    rig.transport->queueReply("mail.refresh", ScriptedTransport::okReply(okRefresh()));
    auto run = m.submit();
    QCOMPARE(m.phase(), AccountSetupPhase::authorizing());
    // Once `waiting` is set, the run has passed the loopback and the core's reply and is held in
    // the browser. Only then are the earlier steps certain to have been recorded.
    QVERIFY(waitUntil([&] { return rig.browser->waiting != nullptr; }));
    QCOMPARE(rig.browser->prepared, QString("http://127.0.0.1/callback"));
    QCOMPARE(rig.sent("account.oauthStart"),
             (json{{"provider", "gmail"}, {"identity", "ann@gmail.com"}, {"redirectUri", loopback}}));
    // Cancelling completes the browser's wait with nullopt, so authorize() throws inside the run.
    // That exception must not turn the idle phase into a failure, which is why the phase is read
    // again after the run has ended.
    m.cancel();  // the browser is waiting: the run ends in idle, without a message
    QCOMPARE(m.phase(), AccountSetupPhase::idle());
    QVERIFY(!finish(std::move(run)));
    QCOMPARE(m.phase(), AccountSetupPhase::idle());
    QCOMPARE(rig.count("account.add"), std::size_t(0));

    // A redirect with the issued state and a code: verifying, then added.
    rig.transport->queueReply("account.oauthStart", ScriptedTransport::okReply(started));
    // Only the start reply was queued anew. The replies for account.add and mail.refresh are left
    // from the cancelled run, which never got as far as using them.
    auto again = m.submit();
    // The completion of the cancelled sign-in is still in `waiting`, so the test waits for one
    // that is not done.
    QVERIFY(waitUntil([&] { return rig.browser->waiting && !rig.browser->waiting->isDone(); }));
    rig.browser->redirect("http://127.0.0.1:40123/callback?state=S1&code=C1");
    QVERIFY(finish(std::move(again)));
    // The code comes from the redirect and the address from the loopback; neither a password nor
    // the identity is sent here.
    QCOMPARE(rig.sent("account.add"),
             (json{{"provider", "gmail"}, {"authCode", "C1"}, {"oauthState", "S1"}, {"redirectUri", loopback}}));
    QCOMPARE(m.phase(), AccountSetupPhase::succeeded());

    // Google's refusals and a wrong state: failed with the sign-in's texts.
    struct Refusal {
      const char* redirect;
      const char* message;
    };
    // The first row has a valid state and code as well as an error, so the error has to win. In
    // the second only the state differs, S2 for S1, and in the third only the code is empty.
    const Refusal refusals[] = {
        {"http://127.0.0.1:40123/callback?state=S1&code=C1&error=access_denied",
         "Google authorization failed: access_denied"},
        {"http://127.0.0.1:40123/callback?state=S2&code=C1",
         "Google returned an invalid OAuth state or no authorization code."},
        {"http://127.0.0.1:40123/callback?state=S1&code=",
         "Google returned an invalid OAuth state or no authorization code."},
    };
    for (const Refusal& r : refusals) {
      // No reply for account.add is queued here, as each of these attempts must end before that
      // request.
      rig.transport->queueReply("account.oauthStart", ScriptedTransport::okReply(started));
      auto attempt = m.submit();
      QVERIFY(waitUntil([&] { return rig.browser->waiting && !rig.browser->waiting->isDone(); }));
      rig.browser->redirect(r.redirect);
      QVERIFY(!finish(std::move(attempt)));
      QCOMPARE(m.phase(), AccountSetupPhase::failed(r.message));
    }
    // The one add is that of the successful sign-in above; the refused redirects have sent none.
    QCOMPARE(rig.count("account.add"), std::size_t(1));
  }
};

PIMO_APP_TEST(SetupModelTest)
#include "setup_model_test.moc"
