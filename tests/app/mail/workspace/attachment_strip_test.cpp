// The attachment strip and its Save All block over a mailbox model on a
// scripted transport, with an exporter whose bridge writes the blobs of a
// table, a recording opener and a recording file revealer.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/AttachmentSaveAllBlock.h"
#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/AttachmentStrip.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using pimo::test::drainEvents;
using pimo::test::waitUntil;
using json = nlohmann::json;
namespace wire = pimo::wire;

namespace {

// Holds a write on its worker thread while `hold` is set, so a test can act
// while a file is being written.
struct BlobTable {
  // Guards blobs, which the test thread fills in reply() while a worker thread reads it in the
  // bridge.
  std::mutex mutex;
  std::map<std::string, QByteArray> blobs;
  // Atomic because the test thread and the worker thread both use them without taking the mutex.
  std::atomic<bool> hold{false}, writing{false};
  // The returned function keeps a pointer to this table, so the table must outlive the exporter
  // that holds the function.
  CoreAttachmentExporter::BridgeExport bridge() {
    return [this](const std::string& sha, const std::string& path) -> std::string {
      // Set before the wait, so a test that sees it true knows a write has begun and, with hold
      // set, has not yet touched the file.
      writing = true;
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      writing = false;
      QByteArray bytes;
      {
        // The lock covers only the copy, not the file write. It is needed even for this lookup,
        // since operator[] inserts an empty entry for an unknown key.
        std::lock_guard lock(mutex);
        bytes = blobs[sha];
      }
      QFile file(QString::fromStdString(path));
      // A short write counts as a failure just like a file that can't be opened.
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return R"({"ok":false,"error":{"message":"write"}})";
      // The nested braces become JSON objects: for the blob "PDF1" the answer has ok true and
      // data.bytesWritten 4.
      return json{{"ok", true}, {"data", {{"bytesWritten", bytes.size()}}}}.dump();
    };
  }
};

wire::MailAttachment attachment(const std::string& id, const std::string& filename, const std::string& mime,
                                std::int64_t size) {
  wire::MailAttachment a;
  a.attachmentId = id;
  a.messageId = "m1";
  a.filename = filename;
  a.mimeType = mime;
  a.sizeBytes = size;
  return a;
}

// Member order matters: members are destroyed in reverse, so the transport, the blobs and the
// clock, declared before the model that is built with them, are still there when it goes.
struct StripRig {
  QTemporaryDir runtime{"/tmp/v4-strip-runtime-XXXXXX"};
  QTemporaryDir destination{"/tmp/v4-strip-dest-XXXXXX"};
  // Read by the member initializer, before the constructor body overwrites the variable, so the
  // destructor has the former value to put back.
  QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  BlobTable blobs;
  ManualClock clock;
  std::unique_ptr<MailboxModel> model;
  std::unique_ptr<AttachmentStrip> strip;
  std::vector<QUrl> opened;
  std::vector<std::vector<QUrl>> revealed;
  // The names are already in alphabetical order, and the types give two attachments that can be
  // previewed around one that can't.
  std::vector<wire::MailAttachment> three{attachment("a1", "a-report.pdf", "application/pdf", 2048),
                                          attachment("a2", "b-numbers.csv", "text/csv", 12),
                                          attachment("a3", "c-photo.png", "image/png", 900)};

  StripRig() {
    // Set before the model and the exporter exist, so that a lookup of the runtime directory from
    // then on ends up in the temporary one.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    pimo::client::CoreAPIClient client(transport);
    model = std::make_unique<MailboxModel>(CoreMailRepository(client), std::nullopt,
                                           std::make_shared<CoreAttachmentExporter>(blobs.bridge()), clock);
    model->setSelectedThreadAccountID(QString("A"));
    model->setSelectedThreadID(QString("T"));
    // The opener and the revealer are set through free functions, not on the strip, and both
    // capture this rig. The destructor has to replace them, or they would point to a rig that is
    // gone.
    setAttachmentOpener([this](const QUrl& file) { opened.push_back(file); });
    setFileRevealer([this](const std::vector<QUrl>& files) { revealed.push_back(files); });
    strip = std::make_unique<AttachmentStrip>(*model);
    // The width gives the grid its two columns, which the height check in
    // cardsShowKindNameSizeAndIdentity() relies on.
    strip->resize(600, 400);
    strip->setAttachments(three);
    // Without this the isVisible() checks would fail, since a child of a hidden widget is never
    // visible.
    strip->show();
    drainEvents();
  }
  ~StripRig() {
    // The strip works on a reference to the model, so it goes first, while the model is still
    // alive.
    strip.reset();
    setAttachmentOpener({});
    setFileRevealer({});
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
  }
  // Prepares one successful download in two halves joined by the sha: the bytes go into the blob
  // table, and the queued answer carries the key under which the bridge finds them. The answer
  // names no attachment id, so a test must queue its replies in the order in which the attachments
  // will be requested.
  void reply(const std::string& sha, const std::string& filename, const QByteArray& bytes,
             std::shared_ptr<pimo::test::ScriptedGate> gate = {}) {
    {
      // The blob is stored before the reply is queued, so the bytes are in place by the time a
      // write asks for them.
      std::lock_guard lock(blobs.mutex);
      blobs.blobs[sha] = bytes;
    }
    transport->queueReply("mail.getAttachment",
                          ScriptedTransport::okReply({{"url", "blob:" + sha}, {"sha256", sha}, {"filename", filename},
                                                      {"mimeType", "application/octet-stream"},
                                                      {"sizeBytes", bytes.size()}}),
                          std::move(gate));
  }
  // Takes one place in the same queue as reply(), so a failure in the middle of a batch is queued
  // between two successes.
  void fail(const std::string& message) {
    transport->queueReply("mail.getAttachment",
                          ScriptedTransport::errorReply({{"domainCode", "PROVIDER"}, {"debugMessage", message}}));
  }
  // Lists the ids in the order sent, with failed requests and repeats included. A request without
  // an id shows up as an empty string instead of being dropped.
  std::vector<std::string> requestedIDs() const {
    std::vector<std::string> ids;
    for (const auto& s : transport->sent())
      if (s.method == "mail.getAttachment")
        ids.push_back(json::parse(s.params.toStdString()).value("attachmentId", std::string()));
    return ids;
  }
  QModelIndex card(int row) const { return strip->cardGrid()->model()->index(row, 0); }
  AttachmentSaveAllBlock& block() const { return *strip->saveAllBlock(); }
  QString dest(const QString& name) const { return destination.path() + "/" + name; }
  QUrl folder() const { return QUrl::fromLocalFile(destination.path()); }
  QPushButton* button(const char* name) const { return strip->findChild<QPushButton*>(name); }
  QLabel* label(const char* name) const { return strip->findChild<QLabel*>(name); }
  // A file that was saved has just its name as text; one that was not has the name, a line break
  // and the reason.
  QStringList rowTexts() const {
    QStringList texts;
    for (int i = 0; i < block().rows()->count(); ++i) texts << block().rows()->item(i)->text();
    return texts;
  }
};

// A file that can't be opened reads as empty, so a test can poll a path before the file exists.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each test builds its own rig. The rig changes the environment and the two global hooks, so two
// rigs must not be alive at once.
class AttachmentStripTest : public QObject {
  Q_OBJECT

  Q_SLOT void cardsShowKindNameSizeAndIdentity() {
    StripRig rig;
    QCOMPARE(rig.label("attachments.header")->text(), QString("3 Attachments"));
    QVERIFY(rig.button("attachments.saveAll")->isVisible());
    QCOMPARE(rig.strip->cardGrid()->model()->rowCount(), 3);
    QCOMPARE(rig.card(0).data(Qt::AccessibleTextRole).toString(), QString("a-report.pdf"));
    QCOMPARE(rig.card(0).data(Qt::AccessibleDescriptionRole).toString(), QString("threadDetail.attachment.a1"));
    QCOMPARE(rig.card(0).data(Qt::ToolTipRole).toString(), QString("Preview Attachment"));
    QCOMPARE(rig.card(1).data(Qt::ToolTipRole).toString(), QString("Open Attachment"));
    // Two columns at this width: the grid is two rows high.
    QCOMPARE(rig.strip->cardGrid()->height(), 2 * (70 + 12));

    // One attachment: no Save All…; one without ids is a disabled card.
    auto bare = rig.three[0];
    // The message id stays; the missing attachment id alone is enough to disable the card, and its
    // accessible description falls back to the file name.
    bare.attachmentId.reset();
    rig.strip->setAttachments({bare});
    QCOMPARE(rig.label("attachments.header")->text(), QString("1 Attachment"));
    QVERIFY(!rig.button("attachments.saveAll")->isVisible());
    QCOMPARE(rig.card(0).data(Qt::AccessibleDescriptionRole).toString(),
             QString("threadDetail.attachment.a-report.pdf"));
    QVERIFY(!(rig.card(0).flags() & Qt::ItemIsEnabled));
  }

  Q_SLOT void everyControlWaitsWhileAnAttachmentIsSaved() {
    StripRig rig;
    // The saving id is set directly on the model, so the waiting state is tested without a
    // download or a reply.
    rig.model->setSavingAttachmentID(QString("a2"));
    drainEvents();
    for (int row = 0; row < 3; ++row) QVERIFY(!(rig.card(row).flags() & Qt::ItemIsEnabled));
    QVERIFY(!rig.button("attachments.saveAll")->isEnabled());
    QVERIFY(rig.card(1).data(Qt::UserRole + 4).toBool());  // only the saved one is busy
    QVERIFY(!rig.card(0).data(Qt::UserRole + 4).toBool());
    // This call goes past the disabled card flags, so the strip itself must refuse. A spreadsheet
    // is used because opening it would send a request, which the empty list below rules out.
    rig.strip->activateAttachment(1);
    drainEvents();
    QVERIFY(rig.requestedIDs().empty());
    rig.model->setSavingAttachmentID(std::nullopt);
    drainEvents();
    QVERIFY(rig.card(0).flags() & Qt::ItemIsEnabled);
  }

  Q_SLOT void aClickPreviewsOrOpens() {
    StripRig rig;
    wire::MailThreadDetail detail;
    detail.attachments = rig.three;
    // The preview list is built from the thread detail, so it must hold the same attachments as
    // the strip.
    rig.model->setThreadDetail(detail);
    std::optional<PreviewAttachmentList> shown;
    QString account;
    rig.strip->onPreview = [&](PreviewAttachmentList list, QString accountID, std::optional<QString>) {
      shown = list;
      account = accountID;
    };
    // The picture: the preview of the PDF and the picture, at "2 / 2".
    rig.strip->activateAttachment(2);
    QVERIFY(shown);
    QCOMPARE(shown->attachments, (std::vector{rig.three[0], rig.three[2]}));
    QCOMPARE(shown->startIndex, 1);
    QCOMPARE(account, QString("A"));
    // Handing the list to onPreview downloads nothing by itself.
    QVERIFY(rig.requestedIDs().empty());

    // The spreadsheet opens in its default application.
    shown.reset();
    rig.reply("s2", "b-numbers.csv", "x,y\n1,2\n");
    rig.strip->activateAttachment(1);
    // The file is written on a worker thread, so the test has to wait for the opener. The status
    // label gets a wait of its own, as it need not be visible yet when the opener runs.
    QVERIFY(waitUntil([&] { return !rig.opened.empty(); }));
    QVERIFY(!shown);
    QCOMPARE(rig.requestedIDs(), std::vector<std::string>{"a2"});
    QCOMPARE(readAll(rig.opened[0].toLocalFile()), QByteArray("x,y\n1,2\n"));
    QVERIFY(waitUntil([&] { return rig.label("attachments.status")->isVisible(); }));
    QCOMPARE(rig.label("attachments.status")->text(), QString("Attachment opened."));

    // No thread account: even the picture opens externally.
    rig.model->setSelectedThreadAccountID(std::nullopt);
    rig.strip->activateAttachment(2);
    drainEvents();
    QVERIFY(!shown);
  }

  Q_SLOT void saveAllWithAFailureThenRetryAndReveal() {
    StripRig rig;
    rig.reply("s1", "a-report.pdf", "PDF1");
    // Second in the queue, so it meets the request for a2. The batch goes on after it and a3 still
    // gets its reply.
    rig.fail("the provider refused the download");
    rig.reply("s3", "c-photo.png", "PNG3");
    // Starts the save in a given folder directly, without the folder panel.
    auto run = rig.block().saveAllInto(rig.three, rig.folder());
    QVERIFY(waitUntil([&] { return run.isFinished(); }));
    // The end of the run and the update of the widgets are separate steps, so pending events are
    // handled before the labels are read.
    drainEvents();
    QCOMPARE(rig.label("attachments.status")->text(), QString("2 saved, 1 failed."));
    QVERIFY(rig.block().isVisible());
    const QStringList rows = rig.rowTexts();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString("a-report.pdf"));
    // The line break after the name shows that a reason follows; the wording of the reason is left
    // open.
    QVERIFY2(rows[1].startsWith("b-numbers.csv\n"), qPrintable(rows[1]));
    QVERIFY(rig.block().retryButton()->isVisible() && rig.block().retryButton()->isEnabled());
    QVERIFY(!rig.block().stopButton()->isVisible());
    QVERIFY(rig.block().revealButton()->isVisible());
    QVERIFY(!rig.block().progressCaption()->isVisible());

    // "Show Saved Files" reveals exactly the two saved files, in one call.
    QTest::mouseClick(rig.block().revealButton(), Qt::LeftButton);
    QCOMPARE(rig.revealed.size(), std::size_t(1));
    // The files come in batch order with the failed one missing.
    QCOMPARE(rig.revealed[0], (std::vector{QUrl::fromLocalFile(rig.dest("a-report.pdf")),
                                           QUrl::fromLocalFile(rig.dest("c-photo.png"))}));

    // The retry asks for the second alone.
    rig.reply("s2", "b-numbers.csv", "CSV2");
    QTest::mouseClick(rig.block().retryButton(), Qt::LeftButton);
    // The tally covers the whole batch, not the retry alone: two files saved earlier and one now
    // make three.
    QVERIFY(waitUntil([&] { return rig.label("attachments.status")->text() == "3 saved, 0 failed."; }));
    // The last "a2" is the retry. A second request for a1 or a3 would show up here.
    QCOMPARE(rig.requestedIDs(), (std::vector<std::string>{"a1", "a2", "a3", "a2"}));
    QCOMPARE(readAll(rig.dest("b-numbers.csv")), QByteArray("CSV2"));
    drainEvents();
    QVERIFY(!rig.block().retryButton()->isVisible());
  }

  Q_SLOT void stopSavingLeavesTheRestStopped() {
    StripRig rig;
    // Must be set before the save starts, or the first write could finish before the test gets to
    // act.
    rig.blobs.hold = true;
    // One reply is enough, because the stop must keep the other two files from being requested.
    rig.reply("s1", "a-report.pdf", "PDF1");
    auto run = rig.block().saveAllInto(rig.three, rig.folder());
    QVERIFY(waitUntil([&] { return rig.blobs.writing.load(); }));
    drainEvents();
    // While it runs: the progress, "Stop Saving", every card disabled.
    QVERIFY(rig.block().progressCaption()->isVisible());
    // The file being written is not counted until it is done, hence 0 and not 1.
    QCOMPARE(rig.block().progressCaption()->text(), QString("Saving attachments: 0 of 3"));
    QVERIFY(rig.block().stopButton()->isVisible());
    QVERIFY(!rig.block().revealButton()->isVisible());
    QVERIFY(!(rig.card(2).flags() & Qt::ItemIsEnabled));
    QVERIFY(!rig.card(0).data(Qt::UserRole + 4).toBool());  // a batch busies no card
    // Stopped while the first file is being written: that one finishes.
    QTest::mouseClick(rig.block().stopButton(), Qt::LeftButton);
    rig.blobs.hold = false;
    QVERIFY(waitUntil([&] { return run.isFinished(); }));
    drainEvents();
    QCOMPARE(rig.requestedIDs(), std::vector<std::string>{"a1"});
    const QStringList rows = rig.rowTexts();
    QCOMPARE(rows[0], QString("a-report.pdf"));
    QCOMPARE(rows[1], QString("b-numbers.csv\nSaving stopped before this file."));
    QCOMPARE(rows[2], QString("c-photo.png\nSaving stopped before this file."));
    // Files that were never started count as failed, so the tally still adds up to three.
    QCOMPARE(rig.label("attachments.status")->text(), QString("1 saved, 2 failed."));
    // Another thread selected: the block hides; back again, it shows.
    rig.model->setSelectedThreadID(QString("U"));
    drainEvents();
    QVERIFY(!rig.block().isVisible());
    rig.model->setSelectedThreadID(QString("T"));
    drainEvents();
    QVERIFY(rig.block().isVisible());
  }
  // The panels as a person uses them: Qt's own dialog (the one shown where
  // the desktop offers none), a place chosen in it and accepted.
  Q_SLOT void theFolderAndFilePanelsStartTheirSaves() {
    StripRig rig;
    rig.reply("s1", "a-report.pdf", "PDF1");
    rig.reply("s2", "b-numbers.csv", "CSV2");
    rig.reply("s3", "c-photo.png", "PNG3");
    QTest::mouseClick(rig.button("attachments.saveAll"), Qt::LeftButton);
    QFileDialog* folders = nullptr;
    // The panel does not block the click, so the test polls for it by object name; the assignment
    // inside the lambda yields null until the dialog exists.
    QVERIFY(waitUntil([&] { return (folders = rig.strip->findChild<QFileDialog*>("attachments.folderPanel")); }));
    folders->setDirectory(rig.destination.path());
    folders->selectFile(rig.destination.path());
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QVERIFY(QMetaObject::invokeMethod(folders, "accept"));
    QVERIFY(waitUntil([&] { return rig.label("attachments.status")->text() == "3 saved, 0 failed."; }));
    QCOMPARE(readAll(rig.dest("b-numbers.csv")), QByteArray("CSV2"));

    // The first "s1" reply was used up by Save All, so this save needs another.
    rig.reply("s1", "a-report.pdf", "PDF1");
    // The strip is passed as the parent, which is what lets findChild() on the strip find the
    // panel below.
    presentAttachmentSavePanel(rig.strip.get(), *rig.model, rig.three[0], std::nullopt, std::nullopt);
    QFileDialog* file = nullptr;
    QVERIFY(waitUntil([&] { return (file = rig.strip->findChild<QFileDialog*>("attachments.savePanel")); }));
    file->setDirectory(rig.destination.path());
    // The name differs from the attachment's own. Save All has already put an a-report.pdf with
    // the same bytes in this folder, so only a new name proves that the chosen path was used.
    file->selectFile(rig.dest("chosen.pdf"));
    QVERIFY(QMetaObject::invokeMethod(file, "accept"));
    QVERIFY(waitUntil([&] { return readAll(rig.dest("chosen.pdf")) == QByteArray("PDF1"); }));
  }
};

PIMO_APP_TEST(AttachmentStripTest)
#include "attachment_strip_test.moc"
