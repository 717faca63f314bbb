// Attachments, raw source, inline images, identities and the trash of the
// mailbox model against the real core (a custom IMAP account at the test
// peers' Dovecot, one seeded message with three attachments and an inline
// image), with the real exporter over pimo_export_blob, and the same ops
// through `pimo-inspect mailbox`, those that address an attachment by its
// index in the focused thread included.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "support/peers.h"

using namespace pimo::ui;
using nlohmann::ordered_json;
using pimo::test::InspectorRun;
using pimo::test::runMailboxInspector;

namespace attachmentscoretest {

// Runs the event loop in slices of at most 20 ms, because work that reports back to this thread
// finishes only while its events are processed. The condition is tested before the clock, so one
// that already holds succeeds even with a limit of 0.
bool settleUntil(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// For tasks that are expected to succeed: a timeout and a thrown error both end the whole process
// through qFatal, which does not return, so the catch branch needs no value. A step that expects a
// failure has to use settleUntil and takeResult instead, as the inline image check does.
template <class T>
T awaited(Task<T> task, int ms = 120000) {
  if (!settleUntil([&] { return task.isFinished(); }, ms)) qFatal("a task against the core did not finish");
  try {
    return task.takeResult();
  } catch (...) {
    qFatal("a task against the core failed: %s", qPrintable(errorDescription(std::current_exception())));
  }
}

// A missing or unreadable file gives the same empty array as an empty one, so compare the result
// with content that is not empty.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, so a symbolic link would report its own mode and not that of its target. A missing
// entry gives -1, which cannot equal a permission value.
int fileMode(const QString& path) {
  struct stat entry {};
  return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 ? int(entry.st_mode & 0777) : -1;
}

// Hidden and system entries are listed as well, so that a leftover dot file or a dangling link
// breaks the comparisons. The list is sorted by name, which puts "invoice (2).pdf" before
// "invoice.pdf", since a space sorts before a dot.
QStringList folderEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A 16-byte heading and 3000 letters make 3016 bytes. Encoded, that is 4024 base64 characters, or
// 53 lines of a mail body, so the largest attachment spans many lines. The array is built on the
// first call and shared afterwards.
const QByteArray& reportBytes() {
  static const QByteArray bytes = [] {
    QByteArray b("%PDF-1.4 report ");
    // The letters cycle through the alphabet, so a truncated copy or one with swapped pieces does
    // not compare equal by accident.
    for (int i = 0; i < 3000; ++i) b.append(char('a' + i % 26));
    return b;
  }();
  return bytes;
}
// The two invoices travel under one file name but differ in text and length, which lets the tests
// tell which of them ended up under which name.
const QByteArray kInvoiceOne("%PDF-1.4 first invoice");
const QByteArray kInvoiceTwo("%PDF-1.4 second invoice, longer");
const QByteArray kPixel = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// MIME limits an encoded line to 76 characters. mid() shortens the last piece by itself, each line
// ends in CRLF, and empty input gives an empty body.
std::string base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  std::string out;
  for (qsizetype i = 0; i < encoded.size(); i += 76) out += encoded.mid(i, 76).toStdString() + "\r\n";
  return out;
}

// Writes the opening boundary but no closing one: the part ends at whatever boundary follows. The
// CRLF at the end of base64Lines is what puts that next boundary at the start of a line. The name
// goes in unescaped, so it must not hold quotes.
std::string attachedPart(const std::string& name, const QByteArray& bytes) {
  return "--outer\r\nContent-Type: application/pdf; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(bytes);
}

// The outer multipart/mixed holds a multipart/related part, with the HTML and the image it refers
// to by Content-ID, followed by three attached PDFs. The image is inline, so the thread is
// expected to list three attachments and not four. The order of the attachedPart calls is the
// order behind the indexes 0, 1 and 2 used by the tests.
std::string seededMessage(const std::string& to) {
  // The date lies 600 seconds in the past, so the message is recent but not ahead of the clock.
  return "From: Ada Lovelace <ada@example.com>\r\nTo: " + to +
         "\r\nSubject: M4 report\r\nDate: " +
         QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::RFC2822Date).toStdString() +
         "\r\nMessage-ID: <m4-report@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: multipart/related; boundary=\"inner\"\r\n\r\n"
         "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<p>The report <img src=\"cid:pixel@pimo.test\"></p>\r\n"
         "--inner\r\nContent-Type: image/png\r\nContent-ID: <pixel@pimo.test>\r\n"
         "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64Lines(kPixel) + "--inner--\r\n" + attachedPart("report.pdf", reportBytes()) +
         attachedPart("invoice.pdf", kInvoiceOne) + attachedPart("invoice.pdf", kInvoiceTwo) + "--outer--\r\n";
}

}  // namespace attachmentscoretest

using namespace attachmentscoretest;

// initTestCase adds the account and fetches its mail once; both tests then work on that stored
// data. A test that opens the core in this process has to let go of it before it runs the
// inspector.
class MailboxAttachmentsCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  // Becomes XDG_DATA_HOME; the core's root folder lies below it.
  QTemporaryDir data_{"/tmp/m4-attachments-core-XXXXXX"};
  // Becomes XDG_RUNTIME_DIR. Previews and scratch folders are expected in its "pimo" subfolder,
  // which the tests search for leftovers.
  QTemporaryDir runtime_{"/tmp/m4-attachments-run-XXXXXX"};
  pimo::test::PeerUser user_;
  QString root_;
  std::string accountID_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    pimo::test::Peers::Options options;
    // The account under test is a custom IMAP one, so no Google peer is asked for.
    options.google = false;
    auto started = pimo::test::Peers::start(options);
    // error() is read only when there is no value to take.
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    // The process id keeps the user names of parallel runs apart; the keychain namespace below
    // uses it for the same reason.
    user_ = peers_->add_user("m4att" + std::to_string(::getpid()));
    bool appended = false;
    // Tries up to ten times and pauses a second after an attempt that threw. The loop ends at the
    // first success, because the tests count on exactly one message in the inbox.
    for (int attempt = 0; attempt < 10 && !appended; ++attempt) {
      try {
        const nlohmann::json request = {{"cmd", "imap_append"}, {"user", user_.name}, {"folder", "INBOX"},
                                        {"message", seededMessage(user_.email)}, {"flags", nlohmann::json::array()}};
        appended = peers_->command(request).has_value();
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    QVERIFY(appended);
    // These variables have to be set before the service is created and before the inspector runs,
    // so that both sides work on the temporary folders and not on the user's own data.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.m4att") + QByteArray::number(::getpid()));
    // The inspector is not given this path among its arguments, so the folder has to agree with
    // the one that follows from XDG_DATA_HOME.
    root_ = data_.path() + "/io.tesmor.pimo";
    auto service = pimo::client::PimoCoreService::create(root_);
    auto added = ordered_json::parse(
        awaited(service->send("account.add", QByteArray::fromStdString(peers_->custom_account(user_).dump()))).toStdString());
    QVERIFY2(added["ok"] == true, added.dump().c_str());
    accountID_ = added["data"]["accountId"];
    // Asks for a first fetch that is not limited to the inbox. It is awaited, so the seeded
    // message is stored before any test lists threads.
    const ordered_json refresh = {{"accountId", accountID_}, {"bootstrap", true}, {"inboxOnly", false}};
    auto refreshed =
        ordered_json::parse(awaited(service->send("mail.refresh", QByteArray::fromStdString(refresh.dump()))).toStdString());
    QVERIFY2(refreshed["ok"] == true, refreshed.dump().c_str());
    // Prepare comes before release, and both are awaited, so the data folder is free when the
    // first test opens it again.
    awaited(service->prepareForTermination());
    awaited(service->releaseAfterTermination());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Goes through the operations twice: first on a model in this process, then through the
  // inspector, with the service shut down in between. The later half reuses the thread details and
  // paths gathered in the first.
  Q_SLOT void attachmentsOverTheCore() {
    auto service = pimo::client::PimoCoreService::create(root_);
    QtClock clock;
    pimo::client::CoreAPIClient client(service);
    // The exporter is built without a bridge argument, which selects the real one over
    // pimo_export_blob.
    MailboxModel model{CoreMailRepository(client), CoreAccountRepository(client),
                       std::make_shared<CoreAttachmentExporter>(), clock};
    awaited(model.loadAccounts(false));
    QCOMPARE(model.threads().size(), std::size_t(1));
    const QString account = QString::fromStdString(accountID_);
    // The selection matters to what follows: status texts are reported for the selected thread,
    // and calls such as loadRawSource and loadInlineImage take no account of their own.
    model.setSelectedThreadAccountID(account);
    model.setSelectedThreadID(QString::fromStdString(model.threads()[0].threadId));
    // The thread is requested straight from the client, which gives the attachment records to hand
    // to the model without depending on the model's own detail loading.
    const pimo::wire::GetThreadRequest request{accountID_, model.threads()[0].threadId, std::nullopt, std::nullopt};
    const auto detail = awaited(client.request<pimo::wire::GetThreadResponse>("mail.getThread", request)).thread;
    QCOMPARE(detail.attachments.size(), std::size_t(3));
    QCOMPARE(detail.messages.size(), std::size_t(1));
    const QString messageID = QString::fromStdString(detail.messages[0].messageId);
    const auto& report = detail.attachments[0];
    QCOMPARE(report.filename, std::string("report.pdf"));

    // One attachment to a chosen file, byte for byte, nothing else left.
    QTemporaryDir chosen("/tmp/m4-attachments-chosen-XXXXXX");
    const QString target = chosen.path() + "/report.pdf";
    awaited(model.saveAttachment(report, QUrl::fromLocalFile(target)));
    QVERIFY2(QFile::exists(target), qPrintable(model.attachmentStatusMessage().value_or("")));
    QCOMPARE(fileBytes(target), reportBytes());
    // Only the start is compared, since the formatted size follows the bracket.
    QVERIFY2(model.attachmentStatusMessage().value_or("").startsWith("Saved report.pdf ("),
             qPrintable(model.attachmentStatusMessage().value_or("")));
    QCOMPARE(model.lastSavedAttachmentURL(), QUrl::fromLocalFile(target));
    QCOMPARE(folderEntries(chosen.path()), QStringList{"report.pdf"});

    // All of them: the second invoice.pdf gets its own name.
    QTemporaryDir all("/tmp/m4-attachments-all-XXXXXX");
    // The batch carries its own account and thread, so it knows what it belongs to even if the
    // selection moves.
    auto batch = std::make_shared<AttachmentSaveBatch>(detail.attachments, account, model.selectedThreadID(),
                                                       QUrl::fromLocalFile(all.path()));
    model.setAttachmentBatch(batch);
    awaited(model.saveAllAttachments(batch, false));
    QCOMPARE(model.attachmentStatusMessage(), QString("3 saved, 0 failed."));
    QCOMPARE(folderEntries(all.path()), (QStringList{"invoice (2).pdf", "invoice.pdf", "report.pdf"}));
    // Names are given out in attachment order: the first invoice keeps the plain name and the
    // second gets the number.
    QCOMPARE(fileBytes(all.path() + "/invoice.pdf"), kInvoiceOne);
    QCOMPARE(fileBytes(all.path() + "/invoice (2).pdf"), kInvoiceTwo);

    // The raw source, exported and loaded.
    const QString raw = chosen.path() + "/m4.eml";
    awaited(model.exportRawMessage(messageID, QUrl::fromLocalFile(raw)));
    QVERIFY2(fileBytes(raw).contains("Subject: M4 report"),
             qPrintable(model.attachmentStatusMessage().value_or("(no message)")));
    QVERIFY(model.attachmentStatusMessage().value_or("").startsWith("Exported raw message source ("));
    awaited(model.loadRawSource(messageID));
    QVERIFY(model.rawSourceText().value_or("").contains("Subject: M4 report"));
    QCOMPARE(model.rawSourceMessageID(), messageID);
    const QString privateRoot = runtime_.path() + "/pimo";
    // Loading the source needs a file for a moment; its "pimo-raw-" folder must be gone once the
    // text is in the model.
    QVERIFY(folderEntries(privateRoot).filter("pimo-raw-").isEmpty());

    // The preview copy, owner-only.
    const QString preview = awaited(model.attachmentPreviewFile(report, account)).toLocalFile();
    QVERIFY(preview.startsWith(privateRoot + "/PimoAttachmentPreviews/"));
    // The leading 1 is the position prefix that sanitizedAttachmentFilename puts before a name at
    // index 0.
    QCOMPARE(QFileInfo(preview).fileName(), QString("1-report.pdf"));
    // lstat is asked about the folder and the file separately, as an open folder would still
    // reveal the names of the files in it.
    QCOMPARE(fileMode(QFileInfo(preview).absolutePath()), 0700);
    QCOMPARE(fileMode(preview), 0600);
    QCOMPARE(fileBytes(preview), reportBytes());

    // The core serves inline images of Gmail accounts only: the failure
    // comes back as thrown, nothing staged.
    auto inlineImage = model.loadInlineImage(messageID, "pixel@pimo.test");
    // Waits without awaited, which would end the process on the error that is expected here.
    QVERIFY(settleUntil([&] { return inlineImage.isFinished(); }, 60000));
    QVERIFY_THROWS_EXCEPTION(pimo::wire::CoreAPIError, inlineImage.takeResult());
    // An absent folder lists as empty too, so this holds whether or not the folder was created
    // before the failure.
    QVERIFY(folderEntries(privateRoot + "/PimoInlineMailImages").isEmpty());

    // The real bridge refuses an unknown blob; no scratch folder remains.
    CoreAttachmentExporter exporter;
    // Replacing is allowed here, so the refusal cannot come from the overwrite rule.
    auto refused = exporter.exportBlob(QString(64, '0'), QUrl::fromLocalFile(chosen.path() + "/none.bin"), true);
    QVERIFY(settleUntil([&] { return refused.isFinished(); }, 60000));
    QVERIFY_THROWS_EXCEPTION(AttachmentExportError, refused.takeResult());
    QVERIFY(!QFile::exists(chosen.path() + "/none.bin"));
    QVERIFY(folderEntries(chosen.path()).filter(".pimo-export-").isEmpty());

    // The account's own address, and its trash.
    QCOMPARE(awaited(model.loadSendingIdentities(account)),
             std::optional<QStringList>(QStringList{QString::fromStdString(user_.email).toLower()}));
    const bool emptied = awaited(model.emptyTrash(account));
    QVERIFY2(emptied, model.trashActionMessage().value_or("(no message)").toUtf8().constData());
    QVERIFY(model.trashActionMessage().value_or("").startsWith("Trash emptied. "));

    // The same through the driver, once this process let go of the core.
    awaited(service->prepareForTermination());
    awaited(service->releaseAfterTermination());
    // The plan holds five operations separated by "--", and each prints one result line, hence the
    // count of five below.
    const InspectorRun first = runMailboxInspector({"load", "false", "--", "load-raw", messageID, "--", "dump",
                                             "rawSourceMessageID", "--", "sending-identities", account, "--",
                                             "empty-trash", account});
    QVERIFY2(first.status == 0, first.ending().c_str());
    QCOMPARE(first.lines.size(), std::size_t(5));
    QCOMPARE(first.result("dump")["rawSourceMessageID"].get<std::string>(), messageID.toStdString());
    // The JSON texts are compared, which covers the number and order of the entries along with
    // their values.
    QCOMPARE(first.result("sending-identities").dump(),
             ordered_json::array({QString::fromStdString(user_.email).toLower().toStdString()}).dump());
    QCOMPARE(first.result("empty-trash").dump(), std::string("true"));

    // The ops that address the focused thread's attachments by their index.
    QTemporaryDir driven("/tmp/m4-attachments-driven-XXXXXX");
    const QString saved = driven.path() + "/saved";
    const QString everything = driven.path() + "/all";
    QVERIFY(QDir().mkpath(saved) && QDir().mkpath(everything));
    // select-thread takes one key made of account and thread, not two arguments.
    const QString key = mailThreadKey(account, QString::fromStdString(detail.threadId));
    // dump and save-attachment occur more than once in this plan. The checks pick an occurrence by
    // a number from zero, so dump(1) is the second dump and result("save-attachment", 1) the
    // second save. Adding an operation in the middle shifts those numbers.
    const InspectorRun run = runMailboxInspector(
        {"load", "false", "--", "select-thread", key, "--", "save-attachment", "0", saved + "/report.pdf", "--",
         "dump", "attachmentStatusMessage", "lastSavedAttachmentURL", "--", "preview-file", "0", "--",
         "open-attachment", "0", "--", "save-all", everything, "--", "dump", "attachmentBatch",
         "attachmentStatusMessage", "--", "forward-attachments", account, "--", "dump", "threadActionMessage", "--",
         "save-attachment", "3", saved + "/none.pdf"});
    // The status is 0 although the last operation names a missing index: such an error is an
    // operation's result, not a failed run.
    QVERIFY2(run.status == 0, run.ending().c_str());
    QVERIFY2(run.result("select-thread").is_null(), run.text().c_str());

    QVERIFY2(run.result("save-attachment").is_null(), run.text().c_str());
    QCOMPARE(fileBytes(saved + "/report.pdf"), reportBytes());
    const ordered_json afterSave = run.result("dump");
    QVERIFY2(afterSave["attachmentStatusMessage"].get<std::string>().starts_with("Saved report.pdf ("),
             run.text().c_str());
    QCOMPARE(afterSave["lastSavedAttachmentURL"].get<std::string>(),
             QUrl::fromLocalFile(saved + "/report.pdf").toString().toStdString());

    const QString previewed = QString::fromStdString(run.result("preview-file").get<std::string>());
    // The inspector writes below the same private root, as it works with the same XDG_RUNTIME_DIR.
    QVERIFY2(previewed.startsWith(privateRoot + "/PimoAttachmentPreviews/"), qPrintable(previewed));
    QCOMPARE(QFileInfo(previewed).fileName(), QString("1-report.pdf"));
    QCOMPARE(fileBytes(previewed), reportBytes());
    // The opener is handed the same copy, before the op ends.
    const std::size_t opened = run.indexOfKey("opened");
    // This check also bounds the index: it returns from the test on failure, so lines[opened] is
    // read only for a line that exists.
    QVERIFY2(opened < run.indexOfOp("open-attachment") && opened > run.indexOfOp("preview-file"), run.text().c_str());
    QCOMPARE(run.lines[opened]["opened"].get<std::string>(), previewed.toStdString());
    QVERIFY(run.result("open-attachment").is_null());

    QVERIFY(run.result("save-all").is_null());
    const ordered_json afterAll = run.dump(1);
    QCOMPARE(afterAll["attachmentStatusMessage"].get<std::string>(), std::string("3 saved, 0 failed."));
    // Refers into afterAll, which therefore has to stay a named object for as long as dumped is
    // used.
    const ordered_json& dumped = afterAll["attachmentBatch"];
    QCOMPARE(dumped["isRunning"].get<bool>(), false);
    QCOMPARE(dumped["cancelRequested"].get<bool>(), false);
    QCOMPARE(dumped["items"].size(), std::size_t(3));
    // Listed in batch order, which is the order in the message. The folder listing after the loop
    // is in name order and so begins with the second invoice.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"report.pdf", reportBytes()}, {"invoice.pdf", kInvoiceOne}, {"invoice (2).pdf", kInvoiceTwo}};
    for (std::size_t i = 0; i < files.size(); ++i) {
      const ordered_json& item = dumped["items"][i];
      QCOMPARE(item["state"].get<std::string>(), std::string("saved"));
      // A message belongs to a failed item; a saved one carries its URL instead.
      QVERIFY(item["message"].is_null());
      const QString path = everything + "/" + files[i].first;
      QCOMPARE(item["url"].get<std::string>(), QUrl::fromLocalFile(path).toString().toStdString());
      QCOMPARE(fileBytes(path), files[i].second);
    }
    QCOMPARE(folderEntries(everything), (QStringList{"invoice (2).pdf", "invoice.pdf", "report.pdf"}));

    // The forward hands over a copy of each, and its folder goes afterwards.
    QVERIFY(run.result("forward-attachments").is_null());
    const std::size_t attached = run.indexOfKey("attached");
    QVERIFY2(attached < run.indexOfOp("forward-attachments"), run.text().c_str());
    // The copies are numbered by position, so the two invoices can share a folder without the
    // "(2)" that saving gives them.
    QCOMPARE(run.lines[attached]["attached"].dump(),
             ordered_json::array({"1-report.pdf", "2-invoice.pdf", "3-invoice.pdf"}).dump());
    // A forward that fails leaves its reason in this message, so null means that all copies were
    // handed over.
    QVERIFY2(run.dump(2)["threadActionMessage"].is_null(), run.text().c_str());
    QVERIFY(folderEntries(privateRoot).filter("pimo-forward-").isEmpty());

    // An index past the thread's attachments names none.
    QCOMPARE(run.result("save-attachment", 1).dump(),
             ordered_json({{"error", "no attachment of the focused thread has this index"}}).dump());
    QVERIFY(!QFile::exists(saved + "/none.pdf"));
    QCOMPARE(folderEntries(saved), QStringList{"report.pdf"});
  }

  // The attachment preview's model with the mailbox's preview loader, through
  // pimo-inspect: each attachment is fetched once, a second look comes from
  // the file already written, and an index past the end fetches nothing.
  Q_SLOT void previewModelOverTheCore() {
    // Needs no service in this process. The inbox still holds its one thread, as emptying the
    // trash in the test before does not touch it.
    const InspectorRun listed = runMailboxInspector({"load", "false", "--", "dump", "threads"});
    QVERIFY2(listed.status == 0, listed.ending().c_str());
    QVERIFY2(listed.result("dump")["threads"].size() == 1, listed.text().c_str());
    const QString threadKey = mailThreadKey(
        QString::fromStdString(accountID_),
        QString::fromStdString(listed.result("dump")["threads"][0]["threadId"].get<std::string>()));
    const InspectorRun run = runMailboxInspector({"load", "false", "--", "select-thread", threadKey, "--",
                                                  "preview-attachments", "0,1,0", "--", "preview-attachments", "3"});
    QVERIFY2(run.status == 0, run.ending().c_str());
    const ordered_json there = run.result("preview-attachments");
    // The sequence 0, 1, 0 fetches the first and the second attachment; the return to 0 finds its
    // file, so the count stays at 2 and the selection ends at 0.
    QCOMPARE(there["loaderCalls"].get<int>(), 2);
    QCOMPARE(there["selectedIndex"].get<int>(), 0);
    QVERIFY2(there["error"].is_null() && there["isLoading"] == false, run.text().c_str());
    const QString file = QString::fromStdString(there["url"].get<std::string>());
    QVERIFY2(file.startsWith(runtime_.path() + "/pimo/PimoAttachmentPreviews/"), qPrintable(file));
    QCOMPARE(fileBytes(file), reportBytes());

    const ordered_json past = run.result("preview-attachments", 1);
    // The count is kept for each operation, so it starts again at zero here. The index 3 stays
    // selected as given, with neither a file nor an error nor a pending load.
    QCOMPARE(past["loaderCalls"].get<int>(), 0);
    QCOMPARE(past["selectedIndex"].get<int>(), 3);
    QVERIFY2(past["url"].is_null() && past["error"].is_null() && past["isLoading"] == false, run.text().c_str());
  }
};

// The moc output has to be included after this, because a class with Q_OBJECT that is declared in
// a .cpp file has no header through which its meta-object code could be built.
PIMO_APP_TEST(MailboxAttachmentsCoreTest)
#include "mailbox_attachments_core_test.moc"
