// The composer centre and its composers over the real core through
// `pimo-inspect composer`, with a custom IMAP/SMTP account at the test
// peers holding one seeded message, "Weekly report": the autosave's timing
// and what the core then stores, mailto links, a reply, attachments, the save
// before quitting, and a quoted display name from the save to the SMTP peer.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;
using pimo::test::InspectorRun;

namespace composercoretest {

// Equality of two ordered_json objects also depends on the order of their keys, so an expected
// object must list its keys in the order the inspector prints them; the mailto test below expects
// "bccText" before "subject" although its command names them the other way round. The preprocessor
// splits arguments at commas inside braces but not inside parentheses, so a braced value has to be
// wrapped as ordered_json({...}). A failed check returns from the calling function, as QVERIFY2
// does.
#define CORE_JSON_EQ(actual, expected)                                                            \
  do {                                                                                            \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);                          \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

// A whole scenario goes into one inspector run, its steps separated by "--" in a single argument
// list. The tests then pick results out of that run by kind and by position counted from zero, so
// adding a "dump" or "attach" step in the middle shifts the indexes of the later ones.
InspectorRun composer(const QStringList& args) { return pimo::test::runInspector("composer", QStringList{"--trace"} + args); }

}  // namespace composercoretest

using namespace composercoretest;

// QtTest runs the private slots as tests, in the order they are declared, with initTestCase first
// and cleanupTestCase last; core and threadKey are not slots and so are plain helpers. The tests
// share one account, one mailbox and one storage root, and drafts saved by one stay there for the
// next. Checks therefore look for a subject or a draft id and do not count the stored drafts.
class ComposerCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  // The X's are replaced with random characters, and the directory is removed when this member is
  // destroyed. cleanupTestCase has stopped the peers by then.
  QTemporaryDir data_{QDir::tempPath() + "/cp1-composer-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;
  // Empty until initTestCase sets it, so core() is of use only after that.
  QString root_;

  // One command to the core on the storage root, in this process.
  ordered_json core(const char* method, const ordered_json& params) {
    // The answer is the whole envelope: "ok" beside "data". The tests call this after an inspector
    // run has ended, so it reads what that run left in storage rather than anything a live
    // composer still holds.
    return pimo::test::mailbox::runCoreCommand(root_, method, params);
  }

  // Joins account id and thread id with the unit separator 0x1f, the form the "reply" and
  // "reply-all" commands are given. The first row with the subject wins, so the subjects of the
  // seeded messages must differ.
  QString threadKey(const char* subject = "Weekly report") {
    const InspectorRun run = pimo::test::runMailboxInspector({"load", "false", "--", "dump", "threads"});
    const ordered_json threads = run.dump(0)["threads"];
    for (const auto& row : threads)
      if (row["subject"] == subject)
        return QString::fromStdString(row["accountId"].get<std::string>() + "\x1f" + row["threadId"].get<std::string>());
    // An unknown subject, or a thread not yet synced, gives an empty key; callers check for that
    // before they pass it on.
    return {};
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    // The process id in the name keeps two test processes running at the same time from using the
    // same mailbox name.
    user_ = peers_->add_user("cp1" + std::to_string(::getpid()));
    pimo::test::mailbox::appendToInbox(*peers_, user_, pimo::test::mailbox::weeklyReport(user_.email),
                                       QDateTime::currentSecsSinceEpoch() - 600);
    // A display name with a comma, quoted as RFC 5322 asks, among the
    // recipients; older than the weekly report, which stays the newest.
    const std::string date = QDateTime::currentDateTimeUtc().addSecs(-900).toString(Qt::RFC2822Date).toStdString();
    pimo::test::mailbox::appendToInbox(
        *peers_, user_,
        "From: Ada Lovelace <ada@pimo.test>\r\nTo: " + user_.email +
            ", \"Doe, Jane\" <jane@pimo.test>\r\nCc: \"Roe, Ann\" <ann@pimo.test>\r\nSubject: Team lunch\r\nDate: " + date +
            "\r\nMessage-ID: <team-lunch@pimo.test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nFriday at noon?\r\n",
        QDateTime::currentSecsSinceEpoch() - 900);
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.composer");
    root_ = data_.path() + "/io.tesmor.pimo";
    // Both messages are in the inbox before the account is added, so its first sync can bring them
    // in. The reply tests look their threads up once and do not wait for mail to arrive.
    accountID_ = pimo::test::mailbox::addSyncedAccount(*peers_, user_, root_);
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Edits 3 s apart: nothing saved 3 s after the last, one save by 5.6 s,
  // and the core lists the draft.
  Q_SLOT void autosaveReachesTheCore() {
    const QString account = QString::fromStdString(accountID_);
    // Each edit has to restart the autosave delay. With "a", "b" and "c" typed at 0, 3 and 6 s, a
    // delay counted from the first edit would end at about 5 s and save "ab"; the test wants a
    // single save holding "abc". The two waits put the dumps at about 3 and 5.6 s after the last
    // edit, one on either side of the save.
    const InspectorRun run = composer({"new", account, "--", "set", "to", "ann@pimo.test", "--", "set", "subject",
                                       "CP1 autosave", "--", "type", "body", "abc", "3000", "--", "wait", "3000",
                                       "--", "dump", "isDirty", "--", "wait", "2600", "--", "dump", "state",
                                       "isDirty", "localRevision", "statusMessage", "draftId"});
    QCOMPARE(run.status, 0);
    const auto typed = run.ops("type");
    QCOMPARE(typed.size(), std::size_t(1));
    const std::int64_t lastEdit = typed[0]["ms"];
    const auto saves = run.sent("drafts.upsert");
    QCOMPARE(saves.size(), std::size_t(1));
    // Position in the trace, not the clock, proves that the save came after the first dump, the
    // one that still shows a dirty composer.
    QVERIFY2(run.indexOf(saves[0]) > run.indexOf(run.ops("dump")[0]), run.text().c_str());
    // The delay is 5 s; 100 ms of slack allows for timers and trace stamps that do not fall on the
    // exact millisecond.
    QVERIFY(saves[0]["ms"].get<std::int64_t>() >= lastEdit + 4900);
    // Nothing was stored for this draft before, so the save builds on revision 0 and the composer
    // holds revision 1 afterwards.
    CORE_JSON_EQ(saves[0]["params"]["baseRevision"], ordered_json(0));
    CORE_JSON_EQ(saves[0]["params"]["bodyText"], ordered_json("abc"));
    CORE_JSON_EQ(run.dump(0)["isDirty"], ordered_json(true));
    const ordered_json after = run.dump(1);
    CORE_JSON_EQ(after["state"], ordered_json({{"case", "editing"}}));
    CORE_JSON_EQ(after["isDirty"], ordered_json(false));
    CORE_JSON_EQ(after["localRevision"], ordered_json(1));
    // Saved and queued; or already synced, when the core's "mail.draftsChanged"
    // made the centre reload and the idle composer took the listed state.
    const ordered_json status = after["statusMessage"];
    QVERIFY2(status == ordered_json("Draft saved. Syncing with your mail provider…") ||
                 status == ordered_json("Draft saved to your mail provider."),
             status.dump().c_str());

    const ordered_json listed = core("drafts.list", {{"accountId", accountID_}});
    QVERIFY2(listed["ok"] == true, listed.dump().c_str());
    bool found = false;
    for (const auto& draft : listed["data"]["drafts"])
      if (draft["draftId"] == after["draftId"] && draft["subject"] == "CP1 autosave") found = true;
    QVERIFY2(found, listed.dump().c_str());
  }

  Q_SLOT void mailtoLinksAndAReply() {
    const QString account = QString::fromStdString(accountID_);
    const QString key = threadKey();
    QVERIFY(!key.isEmpty());
    // Three composers are opened in one run, and each dump shows the one opened last. The first
    // link also carries an "attach" parameter, which must be ignored: a link may fill in text but
    // not pick files from the disk.
    const InspectorRun run = composer(
        {"mailto",
         "mailto:a@pimo.test,b@pimo.test?cc=c@pimo.test&subject=Hi%20there&body=Line%0Aone&attach=/etc/passwd", account,
         "--", "dump", "toText", "ccText", "subject", "body", "attachments", "--", "mailto",
         "mailto:x@pimo.test?subject=Evil%0D%0ABcc:%20z@pimo.test", account, "--", "dump", "subject", "bccText", "--",
         "reply", key, "--", "dump", "subject", "body", "inReplyToRFCMessageId", "windowTitle", "--",
         "load-identities"});
    QCOMPARE(run.status, 0);
    CORE_JSON_EQ(run.dump(0), ordered_json({{"toText", "a@pimo.test, b@pimo.test"},
                                    {"ccText", "c@pimo.test"},
                                    {"subject", "Hi there"},
                                    {"body", "Line\none"},
                                    {"attachments", ordered_json::array()}}));
    // CR and LF each become one space, hence the two spaces after "Evil". The rest of the line
    // stays part of the subject and does not become a Bcc recipient.
    CORE_JSON_EQ(run.dump(1), ordered_json({{"bccText", ""}, {"subject", "Evil  Bcc: z@pimo.test"}}));
    const ordered_json reply = run.dump(2);
    CORE_JSON_EQ(reply["subject"], ordered_json("Re: Weekly report"));
    // The empty line of the original is quoted as well, as "> " with its trailing space. Only the
    // beginning is compared, so whatever follows the third line does not matter.
    QVERIFY2(reply["body"].get<std::string>().starts_with("\n\n> Line one\n> \n> Line three"), reply.dump().c_str());
    CORE_JSON_EQ(reply["inReplyToRFCMessageId"], ordered_json("<weekly-report@pimo.test>"));
    CORE_JSON_EQ(reply["windowTitle"], ordered_json("Reply"));
    const ordered_json identity = run.result("load-identities");
    CORE_JSON_EQ(identity["identitySelectionMessage"], ordered_json("Using the address that received this message."));
    const ordered_json identities = core("account.identities.list", {{"accountId", accountID_}});
    std::string primaryID;
    for (const auto& i : identities["data"]["identities"])
      if (i["email"] == user_.email) primaryID = i["identityId"];
    CORE_JSON_EQ(identity["fromIdentityId"], ordered_json(primaryID));
  }

  // Reply all to a mail whose recipients carry quoted names with commas:
  // each is one recipient, the account's own address left out.
  Q_SLOT void replyAllKeepsQuotedNamesWhole() {
    const QString key = threadKey("Team lunch");
    QVERIFY(!key.isEmpty());
    const InspectorRun run = composer({"reply-all", key, "--", "dump", "toText", "ccText"});
    QCOMPARE(run.status, 0);
    // The sender goes to To. The original To and Cc go to Cc without the account's own address:
    // user, "Doe, Jane" and "Roe, Ann" leave jane and ann. Splitting at every comma would break
    // each quoted name into two pieces.
    CORE_JSON_EQ(run.dump(0), ordered_json({{"toText", "ada@pimo.test"}, {"ccText", "jane@pimo.test, ann@pimo.test"}}));
  }

  Q_SLOT void attachments() {
    QTemporaryDir files;
    const QString big = files.filePath("big.bin"), notes = files.filePath("notes.txt");
    {
      QFile file(big);
      // 25 × 1024 × 1024 is 26214400, so this file is one byte over the limit.
      QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(26214401));
      QFile small(notes);
      // The enclosing block ends before the inspector starts, so the QFile destructors have
      // flushed and closed both files. Without it the 14 bytes could still sit in a buffer while
      // the other process reads the file.
      QVERIFY(small.open(QIODevice::WriteOnly) && small.write("meeting notes\n") == 14);
    }
    const InspectorRun run = composer({"new", QString::fromStdString(accountID_), "--", "attach", big, "--", "attach",
                                       files.path(), "--", "attach", notes});
    QCOMPARE(run.status, 0);
    CORE_JSON_EQ(run.result("attach", 0)["statusMessage"], ordered_json("Attachments must total less than 25 MB."));
    const std::string folder = run.result("attach", 1)["statusMessage"];
    // The text after the prefix comes from the failure itself and may differ between systems, so
    // only the prefix is fixed.
    QVERIFY2(folder.starts_with("Could not attach the dropped file: "), folder.c_str());
    const ordered_json attached = run.result("attach", 2)["attachments"];
    QCOMPARE(attached.size(), std::size_t(1));
    CORE_JSON_EQ(attached[0]["filename"], ordered_json("notes.txt"));
    CORE_JSON_EQ(attached[0]["mimeType"], ordered_json("text/plain"));
    CORE_JSON_EQ(attached[0]["sizeBytes"], ordered_json(14));
    // A SHA-256 is 32 bytes, which makes 64 hexadecimal digits.
    QCOMPARE(attached[0]["blobSha256"].get<std::string>().size(), std::size_t(64));
    // The oversized file and the folder are turned down before an import is sent, so only the text
    // file reaches the core.
    QCOMPARE(run.sent("drafts.importAttachment").size(), std::size_t(1));
  }

  Q_SLOT void saveBeforeQuitting() {
    // No wait stands between the edit and "center-save-all", and the centre reports unsaved work
    // right before it, so the stored draft comes from that command and not from the autosave.
    const InspectorRun run = composer({"new", QString::fromStdString(accountID_), "--", "set", "subject",
                                       "CP1 quit", "--", "center-has-unsaved", "--", "center-save-all", "--", "dump",
                                       "draftId", "isDirty"});
    QCOMPARE(run.status, 0);
    CORE_JSON_EQ(run.result("center-has-unsaved"), ordered_json(true));
    CORE_JSON_EQ(run.result("center-save-all"), ordered_json(true));
    CORE_JSON_EQ(run.dump(0)["isDirty"], ordered_json(false));
    const ordered_json got = core("drafts.get", {{"draftId", run.dump(0)["draftId"]}});
    CORE_JSON_EQ(got["data"]["draft"]["subject"], ordered_json("CP1 quit"));
  }

  // A display name with a comma stays one recipient from the save through
  // "drafts.get" to the SMTP peer.
  Q_SLOT void quotedDisplayNameArrivesWhole() {
    const InspectorRun run = composer({"new", QString::fromStdString(accountID_), "--", "set", "to",
                                       "\"Doe, Jane\" <jane@pimo.test>; bob@pimo.test", "--", "set", "subject",
                                       "CP1 quoted", "--", "save", "--", "dump", "draftId"});
    QCOMPARE(run.status, 0);
    const ordered_json got = core("drafts.get", {{"draftId", run.dump(0)["draftId"]}});
    QVERIFY2(got["ok"] == true, run.result("save").dump().c_str());
    const ordered_json draft = got["data"]["draft"];
    // The semicolon separates the two recipients while the comma inside the quotes does not. A
    // braced list of plain strings becomes a JSON array; only a list of key and value pairs
    // becomes an object.
    CORE_JSON_EQ(draft["recipientsTo"], ordered_json({"\"Doe, Jane\" <jane@pimo.test>", "bob@pimo.test"}));
    // The draft's own idempotency key is used when the record has one, and the fixed key only when
    // the field is absent.
    const ordered_json sent = core("send.enqueue", {{"accountId", accountID_},
                                            {"to", draft["recipientsTo"]},
                                            {"subject", "CP1 quoted"},
                                            {"body", "hello"},
                                            {"idempotencyKey", draft.value("sendIdempotencyKey", "compose_cp1")}});
    QVERIFY2(sent["ok"] == true, sent.dump().c_str());
    // The outbox delivers while a core runs.
    auto service = pimo::client::PimoCoreService::create(root_);
    // Declared outside the polling lambda so that the messages of the last successful poll are
    // still there for the checks after it.
    std::vector<pimo::test::CapturedMessage> messages;
    std::string peerError;
    const bool delivered = QTest::qWaitFor(
        [&] {
          try {
            messages = peers_->smtp_messages();
          } catch (const std::exception& e) {
            // An error from the peer does not end the wait: the text is kept for the failure
            // message and the next poll asks again.
            peerError = e.what();
          }
          for (const auto& m : messages)
            if (m.data.find("CP1 quoted") != std::string::npos) return true;
          // Spaces the polls out. It blocks this thread's event loop for its 200 ms, while
          // qWaitFor runs the loop between two polls.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return false;
        },
        90000);
    // The service is shut down before the delivery is checked, because a failing QVERIFY2 returns
    // at once and would skip these two steps. Preparing comes first, releasing second.
    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
    QVERIFY2(delivered, peerError.c_str());
    for (const auto& m : messages) {
      if (m.data.find("CP1 quoted") == std::string::npos) continue;
      // Two recipients, the quoted one whole (the message writer puts bare
      // addresses in To).
      std::vector<std::string> recipients = m.rcpt_tos;
      // The order of the envelope recipients is not part of the check, so they are sorted; the To
      // header below is compared in the order the user typed.
      std::sort(recipients.begin(), recipients.end());
      QVERIFY2((recipients == std::vector<std::string>{"bob@pimo.test", "jane@pimo.test"}), m.data.c_str());
      QVERIFY2(m.data.find("To: jane@pimo.test, bob@pimo.test\r\n") != std::string::npos, m.data.c_str());
    }
  }
};

// The class with Q_OBJECT lives in a .cpp file, so the generated .moc has to be included after it;
// otherwise its meta-object code would be missing at link time.
PIMO_APP_TEST(ComposerCoreTest)
#include "composer_core_test.moc"
