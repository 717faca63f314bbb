// The attachment exporter, the attachment and raw source operations, saving
// all attachments, labels, trash, sender identities and forwarded
// attachments of the mailbox model, over a scripted transport and an
// exporter whose bridge writes the blobs of a table.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/AttachmentSink.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "tools/inspect/MailboxInspector.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;

namespace attachmentstest {

using pimo::test::waitUntil;

// takeResult rethrows what the task ended with, which failureOf relies on to read the error text.
// Only a task that does not finish in time ends the process.
template <class T>
T finished(Task<T> task) {
  if (!waitUntil([&] { return task.isFinished(); })) qFatal("a task did not finish");
  return task.takeResult();
}

// The error text a task ended with ("" when it did not fail).
template <class T>
QString failureOf(Task<T> task) {
  // The result itself is dropped. A task that succeeds falls through to the empty string below, so
  // comparing with a text fails for it.
  try {
    finished(std::move(task));
  } catch (...) {
    return errorDescription(std::current_exception());
  }
  return {};
}

// A file that cannot be opened reads as empty, so a comparison with real content also proves that
// the file exists.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write ends the process, because later checks would otherwise blame the code under test
// for a broken fixture. The file is closed on return, so a caller may rename it at once.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("a fixture file was not written");
}

// Includes hidden entries, as the exporter's and the bridge's scratch names begin with a dot and
// would go unnoticed in a plain listing.
QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Reports the entry itself and does not follow a link; -1 stands for an entry that cannot be
// examined.
int modeOf(const QString& path) {
  struct stat entry {};
  if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) return -1;
  return int(entry.st_mode & 0777);
}

// A bridge that writes the blobs of its table, as pimo_export_blob does:
// into a ".pimo-export-….tmp" beside the path, then renamed onto it.
struct BlobTable {
  // Lets a test fill the table on one thread while an export reads it on another.
  std::mutex mutex;
  std::map<std::string, QByteArray> blobs;
  void put(const std::string& sha, QByteArray bytes) {
    std::lock_guard lock(mutex);
    blobs[sha] = std::move(bytes);
  }
  // The returned function keeps a pointer to this table, so the table has to outlive every
  // exporter built from it.
  CoreAttachmentExporter::BridgeExport bridge() {
    return [this](const std::string& sha, const std::string& path) -> std::string {
      QByteArray bytes;
      {
        // The lock covers the lookup and the copy of the bytes, not the file work after it.
        std::lock_guard lock(mutex);
        auto found = blobs.find(sha);
        // Nothing is written for an unknown digest. Tests use names such as "missing" or "unknown"
        // to get this failure, and they compare its message word for word with what the model
        // shows.
        if (found == blobs.end())
          return R"({"ok":false,"error":{"message":"the local source file failed its integrity check"}})";
        bytes = found->second;
      }
      const QString target = QString::fromStdString(path);
      // The temporary file lies in the target's own folder, since rename works only within one
      // file system. If it were left behind, entriesOf would show it.
      const QString temporary = QFileInfo(target).absolutePath() + "/.pimo-export-bridge.tmp";
      writeFile(temporary, bytes);
      // rename replaces an existing target without asking, so a refusal to overwrite has to come
      // from the exporter and not from this bridge.
      if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        return R"({"ok":false,"error":{"message":"commit exported attachment: rename"}})";
      // Reports the real length, which the exporter holds against the file it finds; the "size
      // differs" row of exporterReplies shows a mismatch.
      return json{{"ok", true}, {"data", {{"bytesWritten", bytes.size()}}}}.dump();
    };
  }
};

// The size defaults to 0 whatever the blob's length. Saves succeed all the same and show the true
// size, so the displayed number comes from the export and not from this reply.
json attachmentReply(const std::string& sha, const std::string& filename, std::int64_t size = 0) {
  return {{"url", "blob:" + sha}, {"sha256", sha}, {"filename", filename}, {"mimeType", "application/pdf"},
          {"sizeBytes", size}};
}

// Either id may be left out, which gives the record without enough metadata that saving refuses
// and forwarding skips.
pimo::wire::MailAttachment attachment(std::optional<std::string> id, std::optional<std::string> message,
                                      std::string filename) {
  pimo::wire::MailAttachment a;
  a.attachmentId = std::move(id);
  a.messageId = std::move(message);
  a.filename = std::move(filename);
  return a;
}

// The provider is the field that matters to the label tests; the rest is what the record needs in
// order to decode.
json accountRecord(const std::string& id, const std::string& provider) {
  return {{"accountId", id}, {"provider", provider}, {"identity", id + "@pimo.test"}, {"authType", "password"},
          {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0}, {"updatedAtMs", 0}};
}

// The type separates "user" labels from "system" ones, which the model leaves out of its lists.
json label(const std::string& account, const std::string& id, const std::string& name, const std::string& type = "user") {
  return {{"accountId", account}, {"id", id}, {"name", name}, {"color", ""}, {"type", type}};
}

// An absent kind or exclusion flag is left out of the object and not written as null.
// loadSendingIdentities treats an absent flag differently from false, so tests need to be able to
// express both.
json identity(const std::string& email, bool primary, std::optional<std::string> kind, std::optional<bool> exclude) {
  json i = {{"identityId", email}, {"accountId", "A"}, {"email", email}, {"isPrimary", primary},
            {"isDefaultCompose", false}, {"source", "manual"}, {"createdAtMs", 0}, {"updatedAtMs", 0}};
  if (kind) i["addressKind"] = *kind;
  if (exclude) i["excludeFromReplyAll"] = *exclude;
  return i;
}

// Builds records through the wire decoder, so a fixture that no longer fits the format stops the
// run and does not slip through with default values.
template <class T>
T decodedRecord(const json& value) {
  auto record = pimo::wire::decode<T>(value);
  if (!record) qFatal("a test record does not decode");
  return *record;
}

// The private temporary root and a destination folder of one test.
struct Folders {
  // Creating this object redirects the private temporary root for the whole process, and
  // destroying it restores the variable. Two of them must therefore be nested, not interleaved.
  QTemporaryDir runtime{"/tmp/m4-attachments-runtime-XXXXXX"};
  QTemporaryDir destination{"/tmp/m4-attachments-dest-XXXXXX"};
  // Read by a member initializer, which runs before the constructor body puts the new value in
  // place.
  QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
  Folders() { qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8()); }
  ~Folders() { qputenv("XDG_RUNTIME_DIR", previous); }
  // Gives the expected path only; the folder is created when the model or the exporter first needs
  // it.
  QString root() const { return runtime.path() + "/pimo"; }
  QString dest(const QString& name) const { return destination.path() + "/" + name; }
};

// The member order matters. Folders comes first, so the environment is set before the model
// exists, and the model comes last, so it is destroyed before the clock it was given and the blob
// table its exporter points to.
struct AttachmentRig {
  Folders folders;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  BlobTable blobs;
  ManualClock clock;
  std::unique_ptr<MailboxModel> model;

  AttachmentRig() {
    pimo::client::CoreAPIClient client(transport);
    auto exporter = std::make_shared<CoreAttachmentExporter>(blobs.bridge());
    // There is no account repository here; tests that need accounts put them in with setAccounts.
    model = std::make_unique<MailboxModel>(CoreMailRepository(client), std::nullopt, exporter, clock);
    // Account "A" and thread "T" are the starting selection. Tests move the thread to "U" to see
    // what an operation still reports after a switch.
    model->setSelectedThreadAccountID(QString("A"));
    model->setSelectedThreadID(QString("T"));
  }
  // Replies to one method are used in the order they were queued, so a test queues them in the
  // order of its calls. With a gate the reply is held until the gate opens, which keeps an
  // operation in progress while the test looks at it.
  void reply(const std::string& method, const json& data, std::shared_ptr<pimo::test::ScriptedGate> gate = {}) {
    transport->queueReply(method, ScriptedTransport::okReply(data), std::move(gate));
  }
  // Answers with a provider error, for tests in which the request itself fails and not the export
  // after it.
  void fail(const std::string& method, const std::string& message) {
    transport->queueReply(method, ScriptedTransport::errorReply({{"domainCode", "PROVIDER"}, {"debugMessage", message}}));
  }
  // Counts requests sent, whatever their answer was. An unchanged count proves that a call
  // returned without reaching the core.
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& s : transport->sent())
      if (s.method == method) ++n;
    return n;
  }
};

// A composer's sink that keeps the names it was handed.
class RecordingSink : public AttachmentSink {
 public:
  // Unset means that the sink was not called at all, while an empty list means that it was called
  // with no files. forwardAttachments produces both cases.
  std::optional<std::vector<QString>> names;
  // Existence is recorded during the call, because the forward's folder is removed afterwards and
  // a later check would find nothing.
  std::vector<QString> existed;
  Task<void> attachFiles(std::vector<QUrl> files) override {
    // Starts a fresh list and marks the sink as called, even when there are no files to go
    // through.
    names.emplace();
    for (const auto& file : files) {
      names->push_back(file.fileName());
      if (QFile::exists(file.toLocalFile())) existed.push_back(file.fileName());
    }
    co_return;
  }
};

}  // namespace attachmentstest

using namespace attachmentstest;

// Apart from the fixed plan and batch in the last test, each test builds its own folders and rig,
// so no queued reply or blob passes from one to the next.
class MailboxAttachmentsTest : public QObject {
  Q_OBJECT

  Q_SLOT void exporterReplies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("error");
    // Two groups of texts are told apart: a well-formed answer without a usable result gives
    // "could not be saved" or the core's own message, while an answer of the wrong shape gives
    // "invalid response".
    QTest::newRow("zero bytes") << R"({"ok":true,"data":{"bytesWritten":0}})" << "The attachment could not be saved.";
    QTest::newRow("core message") << R"({"ok":false,"error":{"message":"the local source file failed its integrity check"}})"
                                  << "the local source file failed its integrity check";
    QTest::newRow("no message") << R"({"ok":false})" << "The attachment could not be saved.";
    QTest::newRow("ok without data") << R"({"ok":true,"data":null})" << "The attachment could not be saved.";
    QTest::newRow("not json") << "<html>" << "The local attachment exporter returned an invalid response.";
    QTest::newRow("ok missing") << R"({"data":{"bytesWritten":3}})"
                                << "The local attachment exporter returned an invalid response.";
    // The text "3" equals the length actually written but is not converted: a count has to be a
    // JSON number.
    QTest::newRow("count a text") << R"({"ok":true,"data":{"bytesWritten":"3"}})"
                                  << "The local attachment exporter returned an invalid response.";
    QTest::newRow("message not a text") << R"({"ok":false,"error":{"message":7}})"
                                        << "The local attachment exporter returned an invalid response.";
    // Three bytes are on disk and five are claimed, so the claim is checked against the file.
    QTest::newRow("size differs") << R"({"ok":true,"data":{"bytesWritten":5}})" << "The attachment could not be saved.";
  }
  // The bridge writes "abc" for every reply; the envelope decides.
  Q_SLOT void exporterReplies() {
    QFETCH(QString, reply);
    QFETCH(QString, error);
    QTemporaryDir dir("/tmp/m4-attachments-exp-XXXXXX");
    const std::string text = reply.toStdString();
    // The text is captured by value, so the bridge does not depend on when or on which thread it
    // is called.
    CoreAttachmentExporter exporter([text](const std::string&, const std::string& path) {
      writeFile(QString::fromStdString(path), "abc");
      return text;
    });
    const QString target = dir.path() + "/out.bin";
    QCOMPARE(failureOf(exporter.exportBlob("sha", QUrl::fromLocalFile(target), true)), error);
    // The bridge did write a file each time, yet neither the target nor a scratch entry remains,
    // so a rejected export cleans up whatever it was given to write to.
    QVERIFY(entriesOf(dir.path()).isEmpty());
  }

  // Uses one blob against an existing target, a fresh one and a missing folder. The allow flag
  // decides only the first case.
  Q_SLOT void exporterReplacesOnlyWhenAllowed() {
    QTemporaryDir dir("/tmp/m4-attachments-exp-XXXXXX");
    BlobTable blobs;
    blobs.put("new", "new content");
    CoreAttachmentExporter exporter(blobs.bridge());
    const QString target = dir.path() + "/report.pdf";
    writeFile(target, "old");
    // The bridge alone would have replaced the file through its rename, so this refusal is the
    // exporter's doing, and the old content must survive it.
    QCOMPARE(failureOf(exporter.exportBlob("new", QUrl::fromLocalFile(target), false)),
             QString("The attachment could not be saved."));
    QCOMPARE(readAll(target), QByteArray("old"));
    QCOMPARE(entriesOf(dir.path()), QStringList{"report.pdf"});
    // The result is the number of bytes written: "new content" has 11.
    QCOMPARE(finished(exporter.exportBlob("new", QUrl::fromLocalFile(target), true)), qint64(11));
    QCOMPARE(readAll(target), QByteArray("new content"));
    const QString fresh = dir.path() + "/fresh.pdf";
    // Forbidding a replacement does not stand in the way of a target that does not exist yet.
    QCOMPARE(finished(exporter.exportBlob("new", QUrl::fromLocalFile(fresh), false)), qint64(11));
    QCOMPARE(readAll(fresh), QByteArray("new content"));
    QCOMPARE(entriesOf(dir.path()), (QStringList{"fresh.pdf", "report.pdf"}));
    // No folder to write into.
    QCOMPARE(failureOf(exporter.exportBlob("new", QUrl::fromLocalFile(dir.path() + "/gone/x"), true)),
             QString("The attachment could not be saved."));
  }

  // The process ends while an export is under way, as a quit during a save
  // may: the folder keeps nothing of it.
  Q_SLOT void anEndDuringAnExportLeavesNothing() {
    // Created before the fork, so that parent and child mean the same folder. The child writes
    // into it and the parent inspects it after the child has ended.
    QTemporaryDir dir("/tmp/m4-attachments-exp-XXXXXX");
    const QString target = dir.path() + "/large.bin";
    // A real process has to end here, so the export runs in a child and the test process survives
    // to look at the result.
    const pid_t child = ::fork();
    if (child == 0) {
      // Part of the file written, then the bridge never returns.
      static std::atomic<bool> writing{false};
      // The target is captured by value because the thread is detached and may run longer than
      // this scope.
      std::thread([target] {
        CoreAttachmentExporter::BridgeExport stalls = [](const std::string&, const std::string& path) -> std::string {
          writeFile(QString::fromStdString(path), "the first part");
          // Set only after the write, so the child does not leave before there is partial content
          // to clean up.
          writing = true;
          // pause returns after a handled signal, so the loop is what keeps the bridge from ever
          // coming back.
          for (;;) ::pause();
        };
        (void)CoreAttachmentExporter::exportNow(stalls, "sha", target, false);
      }).detach();
      while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // exit runs static destructors and registered handlers but does not unwind the stalled
      // thread's stack. The cleanup cannot rely on destructors in that thread, and _exit here
      // would skip the handlers as well.
      std::exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    // Reaps the child and waits for its end; before that the folder may still be changing.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A death by signal is told apart from a regular exit, so a crash in the cleanup cannot pass
    // as a clean folder.
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    QCOMPARE(entriesOf(dir.path()), QStringList{});
  }

  Q_SLOT void privateRootRefusesUnsafeFolders() {
    // Also restores XDG_RUNTIME_DIR at the end, which the steps below first redirect and then
    // remove.
    Folders folders;
    // The call creates the folder as well as naming it, so its mode can be checked on the next
    // line.
    QCOMPARE(privateTemporaryRoot(), folders.root());
    QCOMPARE(modeOf(folders.root()), 0700);
    QCOMPARE(modeOf(privateTemporaryFolder("PimoInlineMailImages")), 0700);
    // A symbolic link in place of the root is refused.
    QTemporaryDir other("/tmp/m4-attachments-other-XXXXXX");
    QTemporaryDir runtime("/tmp/m4-attachments-runtime-XXXXXX");
    // The link leads to an existing folder of the same user and is refused nevertheless: being a
    // link is enough.
    QVERIFY(QFile::link(other.path(), runtime.path() + "/pimo"));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QVERIFY_THROWS_EXCEPTION(AttachmentExportError, privateTemporaryRoot());
    // Without XDG_RUNTIME_DIR: the cache folder.
    qunsetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", other.path().toUtf8());
    // The fallback has a folder for the application and a "tmp" below it, and is created with the
    // same owner-only mode as the runtime folder.
    QCOMPARE(privateTemporaryRoot(), other.path() + "/io.tesmor.pimo/tmp");
    QCOMPARE(modeOf(other.path() + "/io.tesmor.pimo/tmp"), 0700);
    qputenv("XDG_CACHE_HOME", cache);
  }

  Q_SLOT void naming() {
    // Index 2 becomes the prefix "3-", and both separators turn into dashes.
    QCOMPARE(sanitizedAttachmentFilename("a/b:c.txt", 2), QString("3-a-b-c.txt"));
    // A blank name has nothing to prefix and becomes "attachment-" plus the position.
    QCOMPARE(sanitizedAttachmentFilename("  ", 0), QString("attachment-1"));
    // A lone slash is not blank. It is turned into a dash first and then prefixed, which gives
    // "1-" followed by "-".
    QCOMPARE(sanitizedAttachmentFilename("/", 0), QString("1--"));
    QCOMPARE(sanitizedAttachmentFilename("report.pdf", 0), QString("1-report.pdf"));
    QTemporaryDir dir("/tmp/m4-attachments-names-XXXXXX");
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    // uniqueDestination follows other rules than the function above: there is no position prefix,
    // separators become underscores, and a number is added only when the name is taken.
    const auto nameOf = [&](const QString& name) { return AttachmentSaveBatch::uniqueDestination(folder, name).fileName(); };
    QCOMPARE(nameOf("report.pdf"), QString("report.pdf"));
    writeFile(dir.path() + "/report.pdf", "x");
    // The number goes before the suffix, so the file keeps its type.
    QCOMPARE(nameOf("report.pdf"), QString("report (2).pdf"));
    writeFile(dir.path() + "/invoice.pdf", "x");
    writeFile(dir.path() + "/invoice (2).pdf", "x");
    // Both the plain name and "(2)" are taken, so the search goes on to 3.
    QCOMPARE(nameOf("invoice.pdf"), QString("invoice (3).pdf"));
    writeFile(dir.path() + "/README", "x");
    // Without a suffix the number goes at the end.
    QCOMPARE(nameOf("README"), QString("README (2)"));
    // Dots alone would point at the folder itself or its parent, so they are replaced by a neutral
    // name; the next line shows that surrounding blanks do not hide them.
    QCOMPARE(nameOf(".."), QString("attachment"));
    QCOMPARE(nameOf(" . "), QString("attachment"));
    QCOMPARE(nameOf("a:b/c.txt"), QString("a_b_c.txt"));
    // A dangling link takes its name too.
    QVERIFY(QFile::link(dir.path() + "/nowhere", dir.path() + "/link.txt"));
    // QFile::exists follows links and says no for a dangling one, so a check based on it alone
    // would hand out this name and the save would meet the link.
    QCOMPARE(nameOf("link.txt"), QString("link (2).txt"));
  }

  // One rig goes through five situations in turn: missing metadata, a second save while one runs,
  // a normal end, a thread switch and a failed export. Request counts and the last saved URL carry
  // over from one to the next.
  Q_SLOT void saveAttachmentReportsForTheSelection() {
    AttachmentRig rig;
    auto& m = *rig.model;
    rig.blobs.put("s1", QByteArray(1234, 'r'));
    const QString target = rig.folders.dest("chosen.pdf");

    // Missing ids: the metadata text, nothing sent, no busy marker.
    finished(m.saveAttachment(attachment(std::nullopt, "m1", "x.pdf"), QUrl::fromLocalFile(target)));
    QCOMPARE(m.attachmentStatusMessage(), QString("This attachment does not have enough provider metadata to download."));
    // The refusal comes before the busy marker is set, so nothing is left to clear.
    QVERIFY(!m.savingAttachmentID());
    QCOMPARE(rig.count("mail.getAttachment"), std::size_t(0));

    // A save while another runs does nothing.
    auto gate = rig.transport->makeGate();
    // The held reply keeps the first save in progress for as long as the test needs.
    rig.reply("mail.getAttachment", attachmentReply("s1", "report.pdf"), gate);
    auto first = m.saveAttachment(attachment("a1", "m1", "record-name.pdf"), QUrl::fromLocalFile(target));
    // Set before the call returns, without waiting for the reply. This is what turns away the
    // calls below.
    QCOMPARE(m.savingAttachmentID(), QString("a1"));
    // Starting a save clears the previous text, here the one about missing metadata.
    QVERIFY(!m.attachmentStatusMessage());
    // Waits until the first request is out, so that a count of 1 further down can be put down to
    // the first save alone.
    QVERIFY(waitUntil([&] { return rig.count("mail.getAttachment") == 1; }));
    finished(m.saveAttachment(attachment("a2", "m1", "y.pdf"), QUrl::fromLocalFile(rig.folders.dest("y.pdf"))));
    // Loading the raw source is turned away by the same marker, although it concerns a message and
    // not an attachment.
    finished(m.loadRawSource("m1"));
    QCOMPARE(rig.count("mail.getAttachment"), std::size_t(1));
    QCOMPARE(rig.count("mail.exportRaw"), std::size_t(0));
    gate->open();
    finished(std::move(first));
    QCOMPARE(readAll(target), QByteArray(1234, 'r'));
    // The name is the one in the reply, not the record's "record-name.pdf". The 1234 bytes
    // exported give "1.2 kB", while the reply had claimed 0.
    QCOMPARE(m.attachmentStatusMessage(), QString("Saved report.pdf (1.2 kB)."));
    QCOMPARE(m.lastSavedAttachmentURL(), QUrl::fromLocalFile(target));
    QVERIFY(!m.savingAttachmentID());

    // A thread switch during the save: the file is written, the texts stay.
    auto switchGate = rig.transport->makeGate();
    rig.reply("mail.getAttachment", attachmentReply("s1", "other.pdf"), switchGate);
    const QString second = rig.folders.dest("second.pdf");
    auto running = m.saveAttachment(attachment("a1", "m1", "x.pdf"), QUrl::fromLocalFile(second));
    m.setSelectedThreadID(QString("U"));
    // Stands for whatever the newly chosen thread shows. The save that ends later must not write
    // over it.
    m.setAttachmentStatusMessage(QString("the other thread's text"));
    switchGate->open();
    finished(std::move(running));
    QCOMPARE(readAll(second), QByteArray(1234, 'r'));
    QCOMPARE(m.attachmentStatusMessage(), QString("the other thread's text"));
    // Still the first file: the last saved URL belongs to the selection, just like the text.
    QCOMPARE(m.lastSavedAttachmentURL(), QUrl::fromLocalFile(target));
    // The marker is cleared even though the results were withheld; otherwise no further save could
    // start.
    QVERIFY(!m.savingAttachmentID());

    m.setSelectedThreadID(QString("T"));
    // A failed export shows the exporter's text while the selection holds.
    rig.reply("mail.getAttachment", attachmentReply("unknown", "bad.pdf"));
    finished(m.saveAttachment(attachment("a1", "m1", "x.pdf"), QUrl::fromLocalFile(rig.folders.dest("bad.pdf"))));
    QCOMPARE(m.attachmentStatusMessage(), QString("the local source file failed its integrity check"));
    // A failed export leaves no partial file under the chosen name.
    QVERIFY(!QFile::exists(rig.folders.dest("bad.pdf")));
  }

  Q_SLOT void openAndPreview() {
    AttachmentRig rig;
    auto& m = *rig.model;
    std::vector<QUrl> opened;
    // The opener is set for the whole process and refers to a local list, so it is taken away
    // again at the end of the test.
    setAttachmentOpener([&](const QUrl& file) { opened.push_back(file); });
    rig.blobs.put("s1", "pdf bytes");
    rig.reply("mail.getAttachment", attachmentReply("s1", "report.pdf"));
    finished(m.openAttachment(attachment("a1", "m1", "report.pdf")));
    QCOMPARE(m.attachmentStatusMessage(), QString("Attachment opened."));
    // Checked before the first element is used below.
    QCOMPARE(opened.size(), std::size_t(1));
    const QString path = opened[0].toLocalFile();
    QCOMPARE(QFileInfo(path).fileName(), QString("1-report.pdf"));
    QVERIFY(path.startsWith(rig.folders.root() + "/PimoAttachmentPreviews/"));
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(readAll(path), QByteArray("pdf bytes"));

    // The same content lands on the same path; another digest elsewhere.
    rig.reply("mail.getAttachment", attachmentReply("s1", "report.pdf"));
    // Asks for the path without opening anything. The same record and digest lead back to the file
    // that openAttachment wrote.
    QCOMPARE(finished(m.attachmentPreviewFile(attachment("a1", "m1", "report.pdf"), "A")).toLocalFile(), path);
    rig.blobs.put("s2", "changed");
    // The reply's name is blank, so the preview takes the record's name, "named.pdf".
    rig.reply("mail.getAttachment", attachmentReply("s2", ""));
    const QString otherPath =
        finished(m.attachmentPreviewFile(attachment("a1", "m1", "named.pdf"), "A")).toLocalFile();
    QVERIFY(otherPath != path);
    QCOMPARE(QFileInfo(otherPath).fileName(), QString("1-named.pdf"));

    // A failed open shows its error after a switch; a success after a
    // switch opens nothing.
    rig.reply("mail.getAttachment", attachmentReply("missing", "r.pdf"));
    rig.reply("mail.getAttachment", attachmentReply("s1", "r.pdf"));
    // The thread is switched after the start and before the task is waited for, so the outcome
    // arrives under another selection.
    auto failing = m.openAttachment(attachment("a1", "m1", "report.pdf"));
    m.setSelectedThreadID(QString("U"));
    finished(std::move(failing));
    // Unlike the save, a failed open is reported under the new selection too.
    QCOMPARE(m.attachmentStatusMessage(), QString("the local source file failed its integrity check"));
    m.setSelectedThreadID(QString("T"));
    auto late = m.openAttachment(attachment("a1", "m1", "report.pdf"));
    m.setSelectedThreadID(QString("U"));
    finished(std::move(late));
    // Still the one file from the start: the late success was not handed to the opener.
    QCOMPARE(opened.size(), std::size_t(1));
    // The earlier error is gone as well, and no "Attachment opened." took its place.
    QVERIFY(!m.attachmentStatusMessage());
    // Must run before opened goes out of scope, since the opener writes to it.
    setAttachmentOpener({});
  }

  Q_SLOT void inlineImages_data() {
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("replySize");
    QTest::addColumn<bool>("accepted");
    // The type is compared without regard to case but returned as it came, which the test checks
    // on the accepted image.
    QTest::newRow("upper-case type") << "IMAGE/PNG" << qint64(10) << qint64(10) << true;
    QTest::newRow("not an image") << "application/octet-stream" << qint64(10) << qint64(10) << false;
    // The limit is 10 × 1024 × 1024 = 10485760 bytes and is itself allowed; the next row has one
    // more and is refused.
    QTest::newRow("largest") << "image/png" << qint64(10'485'760) << qint64(10'485'760) << true;
    QTest::newRow("one byte more") << "image/png" << qint64(10'485'761) << qint64(10'485'761) << false;
    // Ten bytes are exported while the reply announces eleven, so the two sizes have to agree.
    QTest::newRow("size differs") << "image/png" << qint64(10) << qint64(11) << false;
  }
  Q_SLOT void inlineImages() {
    QFETCH(QString, mimeType);
    QFETCH(qint64, size);
    QFETCH(qint64, replySize);
    QFETCH(bool, accepted);
    AttachmentRig rig;
    auto& m = *rig.model;
    // Real content of the full size, so the limit is tried on actual files and not only on
    // announced numbers.
    const QByteArray bytes(size, 'p');
    rig.blobs.put("img", bytes);
    rig.reply("mail.getInlineImage", {{"sha256", "img"}, {"mimeType", mimeType.toStdString()}, {"sizeBytes", replySize}});
    auto task = m.loadInlineImage("m1", "cid1");
    if (accepted) {
      const MailInlineImage image = finished(std::move(task));
      QCOMPARE(image.data, bytes);
      QCOMPARE(image.mimeType, mimeType);
    } else {
      // Wrong type, excessive size and a size mismatch share one text.
      QCOMPARE(failureOf(std::move(task)), QString("The inline message image could not be verified."));
    }
    // Holds after success and failure alike, since the bytes are returned in memory and the staged
    // file has served its purpose.
    QCOMPARE(entriesOf(rig.folders.root() + "/PimoInlineMailImages"), QStringList());
    // The account comes from the selection, as the call names only message and image. The thread
    // is not part of the request.
    QCOMPARE(rig.transport->sent()[0].params, QByteArray(R"({"accountId":"A","messageId":"m1","cid":"cid1"})"));
  }

  Q_SLOT void rawSource() {
    AttachmentRig rig;
    auto& m = *rig.model;
    const json rawReply = {{"sha256", "raw"}, {"filename", "m1.eml"}, {"mimeType", "message/rfc822"}, {"sizeBytes", 0}};
    // Contains a valid two-byte character and a lone 0xff, which is not valid UTF-8. With the line
    // end that makes 22 bytes, the number shown after the export below.
    rig.blobs.put("raw", QByteArray("Subject: caf\xc3\xa9 \xff end\r\n"));
    rig.reply("mail.exportRaw", rawReply);
    finished(m.loadRawSource("m1"));
    // The valid pair decodes to one character and the stray byte to the replacement character, so
    // a message in another encoding still loads.
    QCOMPARE(m.rawSourceText(), QString::fromUtf8("Subject: caf\u00e9 \ufffd end\r\n"));
    QCOMPARE(m.rawSourceMessageID(), QString("m1"));
    QVERIFY(!m.attachmentStatusMessage());
    // The whole private root is empty, so the staging folder went along with the file in it.
    QCOMPARE(entriesOf(rig.folders.root()), QStringList());

    // A failed load keeps the previous text.
    rig.reply("mail.exportRaw", {{"sha256", "missing"}, {"filename", "m2.eml"}, {"mimeType", "x"}, {"sizeBytes", 0}});
    finished(m.loadRawSource("m2"));
    // Text and id change together, so after a failure both still describe the first message.
    QCOMPARE(m.rawSourceMessageID(), QString("m1"));
    QCOMPARE(m.attachmentStatusMessage(), QString("the local source file failed its integrity check"));
    QCOMPARE(entriesOf(rig.folders.root()), QStringList());

    // The export to a chosen file.
    rig.reply("mail.exportRaw", rawReply);
    const QString target = rig.folders.dest("m1.eml");
    finished(m.exportRawMessage("m1", QUrl::fromLocalFile(target)));
    QCOMPARE(m.attachmentStatusMessage(), QString("Exported raw message source (22 bytes)."));
    QVERIFY(readAll(target).startsWith("Subject: "));
    QVERIFY(!m.savingAttachmentID());

    // No selected account: nothing at all.
    m.setSelectedThreadAccountID(std::nullopt);
    m.setAttachmentStatusMessage(QString("kept"));
    finished(m.loadRawSource("m1"));
    finished(m.exportRawMessage("m1", QUrl::fromLocalFile(target)));
    // Two loads and one export made three requests. The two calls without an account added none
    // and left the text alone.
    QCOMPARE(rig.count("mail.exportRaw"), std::size_t(3));
    QCOMPARE(m.attachmentStatusMessage(), QString("kept"));
  }

  Q_SLOT void saveAllStopsAndRetries() {
    AttachmentRig rig;
    auto& m = *rig.model;
    std::vector<pimo::wire::MailAttachment> five;
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(i);
      five.push_back(attachment("a" + n, "m1", "f" + n + ".txt"));
      rig.blobs.put("s" + n, QByteArray::fromStdString("content " + n));
    }
    // The batch is made for account A and thread T, which is also the selection, so its summary
    // will be shown.
    auto batch = std::make_shared<AttachmentSaveBatch>(five, "A", QString("T"),
                                                       QUrl::fromLocalFile(rig.folders.destination.path()));
    m.setAttachmentBatch(batch);
    auto third = rig.transport->makeGate();
    // Only three replies are queued: after the stop no fourth request may go out.
    rig.reply("mail.getAttachment", attachmentReply("s1", "f1.txt"));
    rig.reply("mail.getAttachment", attachmentReply("s2", "f2.txt"));
    rig.reply("mail.getAttachment", attachmentReply("s3", "f3.txt"), third);
    auto run = m.saveAllAttachments(batch, false);
    // Files are fetched one after the other, so a third request means that the first two are done
    // and the third waits at its gate.
    QVERIFY(waitUntil([&] { return rig.count("mail.getAttachment") == 3; }));
    // A marker of its own stands for the whole run in the place where a single save puts its
    // attachment's id, so it blocks single saves too.
    QCOMPARE(m.savingAttachmentID(), QString("__all__"));
    QVERIFY(batch->isRunning());
    // A single save and a retry do nothing meanwhile.
    finished(m.retryFailedAttachmentSaves());
    finished(m.saveAttachment(five[0], QUrl::fromLocalFile(rig.folders.dest("single.txt"))));
    // Cancelled while the third reply is still held back. Opening the gate first would leave it to
    // chance whether that file is still written.
    batch->setCancelRequested(true);
    third->open();
    finished(std::move(run));
    const auto items = batch->items();
    QVERIFY(items[0].state.is(AttachmentSaveState::Case::saved));
    QVERIFY(items[1].state.is(AttachmentSaveState::Case::saved));
    // The file under way and those not yet begun get different texts. The reply for the third
    // arrived intact, but its file is not written.
    QCOMPARE(items[2].state, AttachmentSaveState::failed("Saving was cancelled."));
    QCOMPARE(items[3].state, AttachmentSaveState::failed("Saving stopped before this file."));
    QCOMPARE(items[4].state, AttachmentSaveState::failed("Saving stopped before this file."));
    QCOMPARE(m.attachmentStatusMessage(), QString("2 saved, 3 failed."));
    QCOMPARE(entriesOf(rig.folders.destination.path()), (QStringList{"f1.txt", "f2.txt"}));
    QVERIFY(!batch->isRunning());
    QVERIFY(!m.savingAttachmentID());

    // The retry attempts only the three, in order.
    rig.reply("mail.getAttachment", attachmentReply("s3", "f3.txt"));
    // The fourth reply carries a name that the first file already uses, so the retry has to find a
    // free one.
    rig.reply("mail.getAttachment", attachmentReply("s4", "f1.txt"));
    rig.reply("mail.getAttachment", attachmentReply("s5", "f5.txt"));
    finished(m.retryFailedAttachmentSaves());
    // Three requests from the first run and three from the retry: saved items are not fetched
    // again.
    QCOMPARE(rig.count("mail.getAttachment"), std::size_t(6));
    QCOMPARE(batch->items()[0].state, AttachmentSaveState::saved(QUrl::fromLocalFile(rig.folders.dest("f1.txt"))));
    // The fourth item is saved as "f1 (2).txt", and the content checks below show that the first
    // file was not overwritten.
    QCOMPARE(batch->items()[3].state, AttachmentSaveState::saved(QUrl::fromLocalFile(rig.folders.dest("f1 (2).txt"))));
    QCOMPARE(readAll(rig.folders.dest("f1 (2).txt")), QByteArray("content 4"));
    QCOMPARE(readAll(rig.folders.dest("f1.txt")), QByteArray("content 1"));
    // The summary counts the whole batch, the two files of the first run included, and not just
    // the retried three.
    QCOMPARE(m.attachmentStatusMessage(), QString("5 saved, 0 failed."));
    QCOMPARE(batch->savedFileURLs().size(), std::size_t(5));
  }

  Q_SLOT void saveAllEdges() {
    AttachmentRig rig;
    auto& m = *rig.model;
    auto empty = std::make_shared<AttachmentSaveBatch>(std::vector<pimo::wire::MailAttachment>{}, "A", QString("T"),
                                                       QUrl::fromLocalFile(rig.folders.destination.path()));
    // An empty batch completes with a summary and leaves no marker behind.
    finished(m.saveAllAttachments(empty, false));
    QCOMPARE(m.attachmentStatusMessage(), QString("0 saved, 0 failed."));
    QVERIFY(!m.savingAttachmentID());

    rig.blobs.put("s2", "two");
    auto batch = std::make_shared<AttachmentSaveBatch>(
        std::vector{attachment("a1", std::nullopt, "one.txt"), attachment("a2", "m1", "two.txt")}, "A", QString("T"),
        QUrl::fromLocalFile(rig.folders.destination.path()));
    // One reply is enough, as the item without a message id fails before anything is sent.
    rig.reply("mail.getAttachment", attachmentReply("s2", "two.txt"));
    // The selection moved: the run completes, the summary is withheld.
    m.setSelectedThreadID(QString("U"));
    finished(m.saveAllAttachments(batch, false));
    QCOMPARE(batch->items()[0].state,
             AttachmentSaveState::failed("This attachment does not have enough provider metadata to download."));
    // The failure of the first item does not keep the second from being saved.
    QVERIFY(batch->items()[1].state.is(AttachmentSaveState::Case::saved));
    QCOMPARE(batch->failedCount(), qint64(1));
    // The text is still that of the empty batch; "1 saved, 1 failed." would have belonged to
    // thread T.
    QCOMPARE(m.attachmentStatusMessage(), QString("0 saved, 0 failed."));
    // A running batch is not run twice.
    batch->setIsRunning(true);
    finished(m.saveAllAttachments(batch, true));
    QCOMPARE(rig.count("mail.getAttachment"), std::size_t(1));
  }

  Q_SLOT void labels() {
    AttachmentRig rig;
    auto& m = *rig.model;
    m.setAccounts({decodedRecord<pimo::wire::MailAccount>(accountRecord("G", "Gmail")),
                   decodedRecord<pimo::wire::MailAccount>(accountRecord("I", "custom")),
                   decodedRecord<pimo::wire::MailAccount>(accountRecord("H", "gmail"))});
    rig.reply("mail.listLabels", {{"labels", json::array({label("G", "L2", "beta"), label("G", "INBOX", "Inbox", "system"),
                                                          label("G", "L1", "Alpha")})}});
    rig.fail("mail.listLabels", "offline");
    finished(m.loadMissingLabels());
    QCOMPARE(rig.count("mail.listLabels"), std::size_t(2));
    // The account that failed has no entry at all, which is what lets the next call ask for it
    // again.
    QCOMPARE(m.labelsByAccount().size(), std::size_t(1));
    // Three labels came in and the system one was dropped.
    QCOMPARE(m.labelsByAccount().at("G").size(), std::size_t(2));
    // A loaded list keeps the order of the reply; sorting happens when a label is created.
    QCOMPARE(m.labelsByAccount().at("G")[0].id, std::string("L2"));
    // G is known; H failed and is asked again, and its empty list stays.
    rig.reply("mail.listLabels", {{"labels", json::array()}});
    finished(m.loadMissingLabels());
    QCOMPARE(rig.transport->sent().back().params, QByteArray(R"({"accountId":"H"})"));
    QVERIFY(m.labelsByAccount().at("H").empty());
    finished(m.loadMissingLabels());
    // The empty list for H counts as loaded, so the third call sends nothing.
    QCOMPARE(rig.count("mail.listLabels"), std::size_t(3));

    // A blank name sends nothing; a created id replaces the old label and
    // the list ends sorted case-insensitively.
    QVERIFY(!finished(m.createLabel("  \n", "G")));
    // A name of blanks and a line break is empty after trimming and does not reach the core.
    QCOMPARE(rig.count("mail.createLabel"), std::size_t(0));
    // The id L2 already belongs to "beta", so the new record has to take its place and not appear
    // beside it.
    rig.reply("mail.createLabel", {{"accountId", "G"}, {"id", "L2"}, {"name", "Zulu"}, {"color", "#fff"}});
    QVERIFY(finished(m.createLabel(" Zulu ", "G")));
    // The blanks around the name are removed before it is sent.
    QCOMPARE(rig.transport->sent().back().params, QByteArray(R"({"accountId":"G","name":"Zulu"})"));
    rig.reply("mail.createLabel", {{"accountId", "G"}, {"id", "L3"}, {"name", "bravo"}, {"color", ""}});
    QVERIFY(finished(m.createLabel("bravo", "G")));
    QStringList names;
    // Kept in a local, so the loop does not depend on whether the accessor returns a temporary.
    const auto labelsOfG = m.labelsByAccount().at("G");
    for (const auto& l : labelsOfG) names << QString::fromStdString(l.name);
    // A case-sensitive sort would have put "Zulu" before "bravo".
    QCOMPARE(names, (QStringList{"Alpha", "bravo", "Zulu"}));
    QCOMPARE(m.labelActionMessage(), QString("Label created."));
    QVERIFY(!m.isManagingLabels());

    // Deleting the shown label's folder goes back to the inbox and reloads.
    m.setSelectedAccountID(QString("G"));
    // A label's folder is named "label:" plus its id, which is how the deletion recognises that
    // the shown folder is going away.
    m.setSelectedFolder("label:L3");
    rig.reply("mail.deleteLabel", {{"status", "deleted"}, {"labelId", "L3"}});
    // The return to the inbox reloads its threads and the folder counts, so both need a reply.
    rig.reply("mail.listThreads", {{"accountId", "G"}, {"folder", "inbox"}, {"items", json::array()}});
    rig.reply("mail.listFolderStats", {{"accountId", "G"}, {"items", json::array()}});
    QVERIFY(finished(m.deleteLabel("L3", "G")));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    QCOMPARE(m.labelsByAccount().at("G").size(), std::size_t(2));
    QCOMPARE(m.labelActionMessage(), QString("Label deleted."));
    rig.fail("mail.deleteLabel", "nope");
    QVERIFY(!finished(m.deleteLabel("L1", "G")));
    QVERIFY(m.labelActionMessage() != QString("Label deleted."));
    // A refused deletion leaves the list as it was, with L1 still in it.
    QCOMPARE(m.labelsByAccount().at("G").size(), std::size_t(2));
  }

  Q_SLOT void trashAndIdentities() {
    AttachmentRig rig;
    auto& m = *rig.model;
    m.setAccounts({decodedRecord<pimo::wire::MailAccount>(accountRecord("A", "custom"))});
    // Holds the reply back so that the marker and the refusal of a second call can be seen.
    auto gate = rig.transport->makeGate();
    rig.reply("mail.emptyTrash", {{"accountId", "A"}, {"remoteDeleted", 4}, {"localMessagesDeleted", 4},
                                  {"localThreadsDeleted", 2}}, gate);
    // Emptying the trash is followed by a reload of the list, here across all accounts, as none is
    // selected.
    rig.reply("mail.listThreads", {{"accountId", "__all__"}, {"folder", "inbox"}, {"items", json::array()}});
    rig.reply("mail.listFolderStats", {{"accountId", "A"}, {"items", json::array()}});
    auto running = m.emptyTrash("A");
    QCOMPARE(m.emptyingTrashAccountID(), QString("A"));
    // Another account is turned away too: one emptying runs at a time, and the call reports false
    // without sending anything.
    QVERIFY(!finished(m.emptyTrash("B")));
    gate->open();
    QVERIFY(finished(std::move(running)));
    // The number is that of the messages, 4, and not that of the 2 local threads.
    QCOMPARE(m.trashActionMessage(), QString("Trash emptied. 4 provider messages permanently deleted."));
    QVERIFY(!m.emptyingTrashAccountID());
    QCOMPARE(rig.count("mail.emptyTrash"), std::size_t(1));
    QVERIFY(!m.threadDetail());

    const QString refusal =
        "Sender identities could not be loaded. Reply All was not opened to avoid addressing one of your aliases.";
    rig.reply("account.identities.list", {{"identities", json::array({identity("a@x", true, std::nullopt, false),
                                                                      identity("b@x", false, "personal", false)})}});
    // Both identities carry an explicit false, so none remains. An empty result is treated like a
    // failed request, because replying to all without knowing one's own addresses could write to
    // them.
    QCOMPARE(finished(m.loadSendingIdentities("A")), std::optional<QStringList>());
    QCOMPARE(m.threadActionMessage(), refusal);
    rig.reply("account.identities.list",
              {{"identities", json::array({identity(" A@x ", true, std::nullopt, std::nullopt),
                                           identity("a@X", false, "personal", std::nullopt),
                                           identity("shared@x", false, "sharedMailbox", std::nullopt),
                                           identity("alias@x", false, "group", true)})}});
    // The first two entries become "a@x" after trimming and lower-casing and count once. The
    // shared mailbox without a flag is left out, while the group address is kept because its flag
    // is true.
    QCOMPARE(finished(m.loadSendingIdentities("A")), std::optional<QStringList>(QStringList{"a@x", "alias@x"}));
    // A successful load takes away the refusal left by the one before.
    QVERIFY(!m.threadActionMessage());
    rig.fail("account.identities.list", "down");
    QCOMPARE(finished(m.loadSendingIdentities("A")), std::optional<QStringList>());
    QCOMPARE(m.threadActionMessage(), refusal);
  }

  Q_SLOT void forwardedAttachments() {
    AttachmentRig rig;
    auto& m = *rig.model;
    // Reads the folder anew at each call, so one helper serves all three cases.
    const auto forwardFolders = [&] { return QDir(rig.folders.root()).entryList({"pimo-forward-*"}, QDir::Dirs); };
    auto sink = std::make_shared<RecordingSink>();
    finished(m.forwardAttachments({attachment("a1", std::nullopt, "x.pdf")}, "A", sink));
    // The only attachment has no message id and is skipped. The sink is still called, with an
    // empty list.
    QCOMPARE(sink->names, std::optional<std::vector<QString>>(std::vector<QString>{}));
    QCOMPARE(forwardFolders(), QStringList());

    rig.blobs.put("s1", "one");
    rig.blobs.put("s3", "three");
    auto good = std::make_shared<RecordingSink>();
    rig.reply("mail.getAttachment", attachmentReply("s1", "a/b.pdf"));
    rig.reply("mail.getAttachment", attachmentReply("s3", ""));
    finished(m.forwardAttachments({attachment("a1", "m1", "x"), attachment("a2", std::nullopt, "y"),
                                   attachment("a3", "m1", "z")}, "A", good));
    // The number is the position in the list given, so the third keeps its 3 although the second
    // was skipped. A blank name in the reply gives "attachment-3" and not the record's "z", unlike
    // in the preview.
    QCOMPARE(good->names, std::optional<std::vector<QString>>(std::vector<QString>{"1-a-b.pdf", "attachment-3"}));
    // Both files were there during the hand-over; the folder is gone only after the sink has
    // finished.
    QCOMPARE(good->existed.size(), std::size_t(2));
    QCOMPARE(forwardFolders(), QStringList());

    auto failing = std::make_shared<RecordingSink>();
    rig.reply("mail.getAttachment", attachmentReply("s1", "one.pdf"));
    rig.reply("mail.getAttachment", attachmentReply("missing", "two.pdf"));
    // Queued but not used: the failure of the second file ends the forward, as the total at the
    // end confirms.
    rig.reply("mail.getAttachment", attachmentReply("s3", "three.pdf"));
    finished(m.forwardAttachments({attachment("a1", "m1", "x"), attachment("a2", "m1", "y"), attachment("a3", "m1", "z")},
                                  "A", failing));
    // The sink was not called, so the composer gets all of the files or none, not just the first
    // one.
    QVERIFY(!failing->names);
    QCOMPARE(forwardFolders(), QStringList());
    QCOMPARE(m.threadActionMessage(),
             QString("Forwarded message opened, but attachments could not be added: the local source file failed its "
                     "integrity check"));
    // Two requests came from the successful forward and two from this one.
    QCOMPARE(rig.count("mail.getAttachment"), std::size_t(4));
  }
  // The driver's ops: their argument counts, and the batch as it dumps it.
  Q_SLOT void driverOpsAndBatchDump() {
    std::string error;
    // Only parses the plan and runs nothing, so the paths in it need not exist.
    QVERIFY(parseMailboxInspectorPlan({"save-attachment", "0", "/tmp/x", "--", "save-all", "/tmp", "--",
                                       "stop-save-all-after", "2", "--", "dump", "attachmentBatch"},
                                      error));
    // One argument short. The plan is refused as a whole and the text names the operation.
    QVERIFY(!parseMailboxInspectorPlan({"save-attachment", "0"}, error));
    QCOMPARE(error, std::string("save-attachment: wrong number of arguments"));
    QVERIFY(!parseMailboxInspectorPlan({"empty-trash"}, error));

    auto batch = std::make_shared<AttachmentSaveBatch>(
        std::vector{attachment("a1", "m1", "one.pdf"), attachment("a2", "m1", "two.pdf"), attachment("a3", "m1", "x")},
        "A", std::nullopt, QUrl::fromLocalFile("/tmp/saved"));
    // The three items end up in three different states; the third is left untouched to show
    // "pending".
    batch->setItemState(0, AttachmentSaveState::saved(QUrl::fromLocalFile("/tmp/saved/one.pdf")));
    batch->setItemState(1, AttachmentSaveState::failed("gone"));
    // The text is compared, so the order of the keys is part of what is fixed here. Fields that do
    // not apply are written as null and not left out, which lets a reader rely on each key.
    QCOMPARE(attachmentBatchJson(batch).dump(),
             std::string(R"({"isRunning":false,"cancelRequested":false,"items":[)"
                         R"({"id":0,"filename":"one.pdf","state":"saved","url":"file:///tmp/saved/one.pdf","message":null},)"
                         R"({"id":1,"filename":"two.pdf","state":"failed","url":null,"message":"gone"},)"
                         R"({"id":2,"filename":"x","state":"pending","url":null,"message":null}]})"));
    // No batch gives JSON null and not an empty object, so a dump taken before any save shows the
    // difference.
    QVERIFY(attachmentBatchJson(nullptr).is_null());
  }
};

PIMO_APP_TEST(MailboxAttachmentsTest)
#include "mailbox_attachments_test.moc"
