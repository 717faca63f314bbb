// The reading pane's attachments over the real core: a custom IMAP account
// at the test peers' Dovecot with one message carrying a 3-page PDF, a CSV
// and a PNG, the mailbox model on the core in this process with the real
// exporter, the pane offscreen. Every file the pane writes or previews is
// compared with what the sender attached by its SHA-256 digest.
#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtPdf/QPdfDocument>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PimoMac/mail/AttachmentSaveAllBlock.h"
#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/AttachmentStrip.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailAttachmentPreviewView.h"
#include "fixtures/pdf_writer.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using namespace pimo;
using namespace std::chrono_literals;

namespace attachmentstripcoretest {

// The digest is returned as hex text, so a failed comparison prints something readable and can be
// set against the marker that fileDigest() gives.
QByteArray digest(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// A file that can't be opened yields a marker that no 64-digit hex digest can equal. A missing
// file therefore fails its comparison instead of passing as an empty one.
QByteArray fileDigest(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? digest(file.readAll()) : QByteArray("(unreadable)");
}

// Built once and kept, so the bytes attached to the seeded message are the very ones later
// compared with the preview and the saved file. The outer list has three entries, one per page,
// which is where the page count of 3 checked below comes from.
const QByteArray& reportPDF() {
  static const QByteArray bytes = QByteArray::fromStdString(
      test::make_pdf({{"Quarterly report", "Page one"}, {"Page two"}, {"Page three", "The end"}}));
  return bytes;
}

// The CRLF line ends are part of the attachment. Base64 carries them unchanged, so a save that
// converted line ends would alter the digest.
const QByteArray kNumbers("month,amount\r\nJanuary,120\r\nFebruary,95\r\n");

const QByteArray& chartPNG() {
  static const QByteArray bytes = [] {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor("#3D5AFE"));
    QPainter painter(&image);
    painter.fillRect(12, 20, 16, 40, QColor("#15803D"));
    painter.fillRect(40, 8, 16, 52, QColor("#DC2626"));
    // Painting has to finish before the image is encoded below, and the painter would otherwise
    // stay active on it until the lambda returns.
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
  }();
  return bytes;
}

// MIME allows at most 76 characters on a base64 line. 100 bytes encode to 136 characters, which
// gives one line of 76 and one of 60. The last line gets its CRLF too, so the boundary that
// follows starts on a line of its own.
std::string base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  std::string out;
  for (qsizetype i = 0; i < encoded.size(); i += 76) out += encoded.mid(i, 76).toStdString() + "\r\n";
  return out;
}

// Opens with the delimiter but doesn't close the multipart, so parts can be joined one after
// another and the caller adds the final "--mixed--". The name goes between quotes unescaped and
// must hold no quote or backslash.
std::string part(const std::string& type, const std::string& name, const QByteArray& bytes) {
  return "--mixed\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(bytes);
}

// The order of the parts is the order in which the test expects the attachments: PDF, CSV, PNG.
// The boundary can't turn up inside an attachment, because base64 has no hyphen. The time is in
// seconds since the epoch and is written as UTC.
std::string seededMessage(const std::string& to, qint64 at) {
  return "From: Ada Lovelace <ada@pimo.test>\r\nTo: " + to + "\r\nSubject: V4 figures\r\nDate: " +
         QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::RFC2822Date).toStdString() +
         "\r\nMessage-ID: <v4-figures@pimo.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n"
         "--mixed\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures, attached.\r\n" +
         part("application/pdf", "report.pdf", reportPDF()) + part("text/csv", "sales.csv", kNumbers) +
         part("image/png", "trend.png", chartPNG()) + "--mixed--\r\n";
}

// Hidden files are listed as well, so a leftover dot file in the target folder would break an
// exact comparison. Sorting by name makes the result independent of the order on disk.
QStringList folderEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace attachmentstripcoretest

using namespace attachmentstripcoretest;

// Qt Test runs the private slots: initTestCase() seeds one account once, the test opens a core on
// the same root, and cleanupTestCase() stops the peers. The directories are members, so they last
// until the object is destroyed and then remove themselves.
class AttachmentStripCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/v4-strip-core-XXXXXX"};
  // Kept apart from the data directory, so the test can tell that preview copies land under the
  // runtime directory and not beside the stored mail.
  QTemporaryDir runtime_{QDir::tempPath() + "/v4-strip-run-XXXXXX"};
  test::PeerUser user_;
  QString root_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid() && runtime_.isValid());
    peers_ = test::mailbox::startImapPeers();
    // The process id keeps runs that go on at the same time from asking for the same user name.
    user_ = peers_->add_user("v4s" + std::to_string(::getpid()));
    // One hour ago, used both for the Date header and for the arrival time, so the two agree.
    const qint64 at = QDateTime::currentSecsSinceEpoch() - 3600;
    test::mailbox::appendToInbox(*peers_, user_, seededMessage(user_.email, at), at);
    test::mailbox::useTestStorage(data_.path(), "test.pimo.v4strip");
    // The core runs in this process, so the variable has to be set before the test creates the
    // service and asks for a preview.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    root_ = data_.path() + "/io.tesmor.pimo";
    QVERIFY(!test::mailbox::addSyncedAccount(*peers_, user_, root_).empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // The strip lists the three files; the preview of the picture starts at
  // "2 / 2" and shows the sender's PNG, "Previous Attachment" the 3-page
  // PDF; "Save…" writes the CSV where it is asked to; Save All into a
  // folder that already holds "trend.png" writes the PNG as "trend (2).png"
  // and leaves the file that was there alone.
  Q_SLOT void savesAndPreviewsTheSendersBytes() {
    // The service and client are declared outside the inner block. The pane and the mailbox, which
    // work through them, are thus destroyed before the service is told to terminate.
    auto service = client::PimoCoreService::create(root_);
    client::CoreAPIClient client(service);
    ui::ManualClock clock;
    {
      ui::MailboxModel mailbox{ui::CoreMailRepository(client), ui::CoreAccountRepository(client),
                               std::make_shared<ui::CoreAttachmentExporter>(), clock};
      test::mailbox::finishCoreTask(mailbox.loadAccounts(false));
      // The test selects no thread itself; it waits until the mailbox has a detail and has stopped
      // loading it.
      QVERIFY(test::waitUntil([&] { return mailbox.threadDetail() && !mailbox.isLoadingDetail(); }, 60000));
      // The body's load merges its attachments into the mailbox's order.
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      // A copy, so the same list can be handed to the save calls later whatever the mailbox does
      // with its detail in between.
      const auto attachments = mailbox.threadDetail()->attachments;
      QCOMPARE(attachments.size(), std::size_t(3));
      QCOMPARE(attachments[0].filename, std::string("report.pdf"));
      QCOMPARE(attachments[1].filename, std::string("sales.csv"));
      QCOMPARE(attachments[2].filename, std::string("trend.png"));

      QTemporaryDir config;
      ui::UserDefaults defaults(config.filePath("pimo.conf"));
      ui::MailAttentionStore attention(defaults);
      // The context holds plain pointers to these locals. They are declared before the pane and so
      // outlive it.
      ui::ReadingPaneContext context;
      context.mailbox = &mailbox;
      context.clock = &clock;
      context.defaults = &defaults;
      context.attention = &attention;
      ui::ThreadDetailView pane(context);
      pane.resize(900, 900);
      pane.show();
      test::drainEvents();
      // Events are drained on both sides: what show() posted is handled before the 100 ms pass,
      // and what the advance sets off is handled before the checks.
      clock.advance(100ms);
      test::drainEvents();
      QVERIFY(pane.column());
      ui::AttachmentStrip* strip = pane.column()->attachmentStrip();
      QVERIFY(strip && strip->isVisibleTo(&pane));
      QVERIFY(strip->attachments() == mailbox.threadDetail()->attachments);
      QCOMPARE(strip->cardGrid()->model()->rowCount(), 3);
      QCOMPARE(strip->findChild<QLabel*>("attachments.header")->text(), QString("3 Attachments"));
      QCOMPARE(pane.findChild<QAbstractButton*>("threadDetail.attachmentShortcut")->text(), QString("3 Attachments"));

      // The preview, each file through the core's reply and the private copy.
      strip->activateAttachment(2);
      test::drainEvents();
      ui::MailAttachmentPreviewModel* preview = pane.attachmentPreview();
      QVERIFY(preview);
      auto* sheet = pane.window()->findChild<ui::MailAttachmentPreviewView*>();
      QVERIFY(sheet);
      // The strip has three cards, but the preview takes only two of them, without the CSV. The
      // PNG at index 2 of the strip is therefore the second of two, shown as "2 / 2".
      QCOMPARE(preview->attachments().size(), std::size_t(2));
      QCOMPARE(sheet->positionLabel()->text(), QString("2 / 2"));
      // Waiting for an error as well as a URL ends the wait at once on failure, and the next check
      // then prints the error's text.
      QVERIFY2(test::waitUntil([&] { return preview->url() || preview->error(); }, 60000),
               "the picture's preview copy never came");
      QVERIFY2(!preview->error(), qPrintable(preview->error().value_or("")));
      const QString picture = preview->url()->toLocalFile();
      QVERIFY2(picture.startsWith(runtime_.path() + "/pimo/PimoAttachmentPreviews/"), qPrintable(picture));
      QCOMPARE(fileDigest(picture), digest(chartPNG()));
      QTRY_COMPARE(sheet->shownContent(), QString("image"));

      sheet->findChild<QPushButton*>("attachmentPreview.previous")->click();
      QTRY_COMPARE(sheet->positionLabel()->text(), QString("1 / 2"));
      // Just after the click the model may still hold the picture's URL, so the wait asks for a
      // different one. Without that, the PDF's digest could be compared with the PNG file.
      QVERIFY(test::waitUntil([&] { return (preview->url() && preview->url() != QUrl::fromLocalFile(picture)) ||
                                           preview->error(); }, 60000));
      QVERIFY2(!preview->error(), qPrintable(preview->error().value_or("")));
      QCOMPARE(fileDigest(preview->url()->toLocalFile()), digest(reportPDF()));
      QTRY_COMPARE(sheet->shownContent(), QString("pdf"));
      QCOMPARE(sheet->pdfDocument()->pageCount(), 3);
      // Closing the sheet ends the preview, and the pane gives up its model once events have run.
      // Neither "preview" nor "sheet" may be used after this.
      sheet->reject();
      test::drainEvents();
      QVERIFY(!pane.attachmentPreview());

      // "Save…" of the CSV to the file its panel gave.
      QTemporaryDir chosen(QDir::tempPath() + "/v4-strip-chosen-XXXXXX");
      // The destination is passed in directly, so no file dialog opens.
      test::mailbox::finishCoreTask(mailbox.saveAttachment(attachments[1], QUrl::fromLocalFile(chosen.filePath("sales.csv"))));
      QVERIFY2(mailbox.attachmentStatusMessage().value_or("").startsWith("Saved sales.csv ("),
               qPrintable(mailbox.attachmentStatusMessage().value_or("")));
      QCOMPARE(fileDigest(chosen.filePath("sales.csv")), digest(kNumbers));

      // Save All into a folder that holds the picture's name already.
      QTemporaryDir folder(QDir::tempPath() + "/v4-strip-all-XXXXXX");
      // Text that is no picture at all, so an overwrite by the attached PNG would show in the
      // digest.
      const QByteArray theirs("a trend.png of the person's own");
      {
        // The inner scope closes the file, which puts its bytes on disk before Save All looks at
        // the folder.
        QFile existing(folder.filePath("trend.png"));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write(theirs) == theirs.size());
      }
      ui::AttachmentSaveAllBlock* block = strip->saveAllBlock();
      test::mailbox::finishCoreTask(block->saveAllInto(attachments, QUrl::fromLocalFile(folder.path())));
      test::drainEvents();
      QCOMPARE(mailbox.attachmentStatusMessage(), std::optional<QString>("3 saved, 0 failed."));
      QVERIFY(block->isVisibleTo(&pane));
      // "trend (2).png" sorts before "trend.png" because a space comes before a dot. The list is
      // exact, so it also rules out any extra file.
      QCOMPARE(folderEntries(folder.path()), (QStringList{"report.pdf", "sales.csv", "trend (2).png", "trend.png"}));
      QCOMPARE(fileDigest(folder.filePath("trend.png")), digest(theirs));
      // In the order of the attachments, since entry i is checked against item i of the batch. The
      // third name is the one chosen to avoid the clash, and the item's URL has to point to it.
      const std::vector<std::pair<QString, QByteArray>> written = {
          {"report.pdf", reportPDF()}, {"sales.csv", kNumbers}, {"trend (2).png", chartPNG()}};
      const auto items = block->shownBatch()->items();
      QCOMPARE(items.size(), written.size());
      for (std::size_t i = 0; i < written.size(); ++i) {
        QVERIFY(items[i].state.is(ui::AttachmentSaveState::Case::saved));
        QCOMPARE(items[i].state.url(), QUrl::fromLocalFile(folder.filePath(written[i].first)));
        QCOMPARE(fileDigest(folder.filePath(written[i].first)), digest(written[i].second));
      }
      QVERIFY(block->revealButton()->isVisibleTo(&pane));
      // Retry stays hidden because nothing failed; a name that was already taken counts as saved.
      QVERIFY(!block->retryButton()->isVisibleTo(&pane));
    }
    // Each step is waited for, and the release starts only when the preparation has finished.
    test::mailbox::finishCoreTask(service->prepareForTermination());
    test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(AttachmentStripCoreTest)
#include "attachment_strip_core_test.moc"
