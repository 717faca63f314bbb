// The attachment preview sheet over a preview model whose loader a test
// answers one call at a time with real files: a PDF, a PNG, and bytes that
// decode as neither.
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtPdf/QPdfDocument>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>
#include <stdexcept>
#include <vector>

#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/views/MailAttachmentPreviewView.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using pimo::test::drainEvents;

namespace {

struct Calls {
  struct Call {
    std::string filename;
    // Shares its outcome with the completion held by the waiting coroutine, so the test can answer
    // from outside.
    Completion<QUrl> answer;
  };
  std::vector<Call> calls;
};

// The arguments are held by value in the coroutine's frame, since the load stays suspended long
// after the caller has returned. The call is recorded before the wait starts.
Task<QUrl> gatedLoad(std::shared_ptr<Calls> calls, wire::MailAttachment attachment) {
  Completion<QUrl> answer;
  calls->calls.push_back({attachment.filename, answer});
  co_return co_await answer.wait();
}

wire::MailAttachment attachment(const char* filename, const char* mime) {
  wire::MailAttachment a;
  a.filename = filename;
  a.mimeType = mime;
  // Derived from the name, so the two attachments get different ids while sharing one message.
  a.attachmentId = std::string("id-") + filename;
  a.messageId = "m1";
  return a;
}

// A one-page PDF, written out with its cross-reference table.
QByteArray onePagePDF() {
  // The position decides the object number: entry i becomes object i + 1. The references inside
  // the strings (2 0 R, 3 0 R, 1 0 R) depend on that, so reordering the list would break the
  // document.
  const QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  QByteArray pdf = "%PDF-1.4\n";
  QList<int> offsets;
  for (int i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's first byte.
    // The header line is 9 bytes, so the first offset is 9; object 1 takes 8 + 33 + 8 bytes, so
    // the second is 58.
    offsets << pdf.size();
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Must be read before the table is appended, because startxref has to give the position of the
  // word xref.
  const int xref = pdf.size();
  // Three objects give a table of 4 entries, since entry 0 is the reserved head of the free list.
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes: ten digits, here 0000000009 for the first object, then
  // ten more characters, including the space before the newline.
  for (int offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

// Each case runs the real view over a real model; only the loader, the save callback and the
// external opener are replaced. Showing the view starts the first load, so every case begins with
// one call waiting for its answer.
class MailAttachmentPreviewViewTest : public QObject {
  Q_OBJECT

  QTemporaryDir files_;
  std::shared_ptr<Calls> calls_;
  std::unique_ptr<MailAttachmentPreviewModel> model_;
  // Declared after the model it refers to, so it is also destroyed before it.
  std::unique_ptr<MailAttachmentPreviewView> view_;
  std::vector<wire::MailAttachment> saved_;
  std::vector<QUrl> opened_;

  QUrl write(const char* name, const QByteArray& bytes) {
    QFile file(files_.filePath(name));
    // A short write counts as a failure too. The helper returns a value, so QVERIFY, which returns
    // nothing, cannot be used here; qFatal ends the run instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("a fixture was not written");
    // The file is closed when the helper returns, so the bytes are on disk before the view opens
    // them.
    return QUrl::fromLocalFile(file.fileName());
  }
  QUrl png(const char* name) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = files_.filePath(name);
    if (!image.save(path, "PNG")) qFatal("a fixture picture was not written");
    return QUrl::fromLocalFile(path);
  }
  // Looked up by object name on every call, so no pointer to a button is kept between steps.
  QPushButton* button(const char* name) const { return view_->findChild<QPushButton*>(name); }
  QString title() const { return view_->findChild<QLabel*>("attachmentPreview.title")->text(); }

  Q_SLOT void init() {
    calls_ = std::make_shared<Calls>();
    saved_.clear();
    opened_.clear();
    // Records the URL where an external program would otherwise be started.
    setAttachmentOpener([this](const QUrl& file) { opened_.push_back(file); });
    // A lambda cannot capture a member by value, so a local copy is made. The loader then shares
    // ownership of the record and does not go through the test object.
    auto calls = calls_;
    model_ = std::make_unique<MailAttachmentPreviewModel>(
        std::vector{attachment("report.pdf", "application/pdf"), attachment("photo.png", "image/png")},
        [calls](wire::MailAttachment a) { return gatedLoad(calls, std::move(a)); }, 0, QString("A"), QString("T"));
    view_ = std::make_unique<MailAttachmentPreviewView>(
        *model_, [this](const wire::MailAttachment& a) { saved_.push_back(a); });
    view_->show();
    view_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view_.get()));  // the arrow shortcuts need the active window
    drainEvents();
  }
  Q_SLOT void cleanup() {
    // The view refers to the model, so it has to go first.
    view_.reset();
    model_.reset();
    // Drops the recorder, which captured this test object.
    setAttachmentOpener({});
    drainEvents();
  }

  Q_SLOT void stepsThroughAPDFAndAPicture() {
    QCOMPARE(view_->positionLabel()->text(), QString("1 / 2"));
    QCOMPARE(title(), QString("report.pdf"));
    QCOMPARE(view_->shownContent(), QString("preparing"));
    QVERIFY(!button("attachmentPreview.previous")->isEnabled());
    QVERIFY(!button("attachmentPreview.openExternal")->isEnabled());
    // Only showing the view has happened so far, and that alone asked for the first attachment.
    QCOMPARE(calls_->calls.size(), std::size_t(1));
    // The model only passes the URL on; the view has to open and decode the file, so it must be a
    // real PDF.
    calls_->calls[0].answer.complete(write("report.pdf", onePagePDF()));
    drainEvents();
    QCOMPARE(view_->shownContent(), QString("pdf"));
    QCOMPARE(view_->pdfDocument()->pageCount(), 1);
    QVERIFY(button("attachmentPreview.openExternal")->isEnabled());
    QTest::mouseClick(button("attachmentPreview.save"), Qt::LeftButton);
    QCOMPARE(saved_.size(), std::size_t(1));
    QCOMPARE(saved_[0].filename, std::string("report.pdf"));

    // The Right arrow: the picture, "2 / 2", no next.
    QTest::keyClick(view_.get(), Qt::Key_Right);  // the button's shortcut clicks it, animated
    // The click arrives after a delay, so the check is repeated with events running until it holds
    // or times out.
    QTRY_COMPARE(view_->positionLabel()->text(), QString("2 / 2"));
    QCOMPARE(title(), QString("photo.png"));
    QVERIFY(!button("attachmentPreview.next")->isEnabled());
    QCOMPARE(calls_->calls.back().filename, std::string("photo.png"));
    const QUrl picture = png("photo.png");
    calls_->calls.back().answer.complete(picture);
    drainEvents();
    QCOMPARE(view_->shownContent(), QString("image"));
    QTest::mouseClick(button("attachmentPreview.openExternal"), Qt::LeftButton);
    QCOMPARE(opened_, std::vector{picture});

    // Back with the Left arrow: the PDF again from its copy, no new load.
    QTest::keyClick(view_.get(), Qt::Key_Left);
    QTRY_COMPARE(view_->shownContent(), QString("pdf"));
    // Still the two calls from before: one for the PDF and one for the picture.
    QCOMPARE(calls_->calls.size(), std::size_t(2));
  }

  Q_SLOT void aSlowFirstCopyLandingAfterNextChangesNothing() {
    // Moves on while the first load is still unanswered, so call 0 is the report and call 1 the
    // photo.
    QTest::mouseClick(button("attachmentPreview.next"), Qt::LeftButton);
    drainEvents();
    QCOMPARE(calls_->calls.size(), std::size_t(2));
    calls_->calls[0].answer.complete(write("report.pdf", onePagePDF()));
    drainEvents();
    QCOMPARE(view_->positionLabel()->text(), QString("2 / 2"));
    // The first file is complete by now, but the view keeps waiting for the selected one.
    QCOMPARE(view_->shownContent(), QString("preparing"));
    QVERIFY(!model_->url());
    calls_->calls[1].answer.complete(png("photo.png"));
    drainEvents();
    QCOMPARE(view_->shownContent(), QString("image"));
  }

  Q_SLOT void failuresShowTheirTextAndTryAgain() {
    // A copy that fails: its text and "Try Again", which loads again.
    calls_->calls[0].answer.fail(std::make_exception_ptr(std::runtime_error("The download failed.")));
    drainEvents();
    QCOMPARE(view_->shownContent(), QString("failed"));
    QCOMPARE(view_->failureLabel()->text(), QString("The download failed."));
    QTest::mouseClick(button("attachmentPreview.retry"), Qt::LeftButton);
    drainEvents();
    // Trying again makes a second call to the loader for the same attachment.
    QCOMPARE(calls_->calls.size(), std::size_t(2));
    // Bytes that are no PDF: the failure text, the sheet stays.
    calls_->calls[1].answer.complete(write("report.pdf", "not a pdf at all"));
    drainEvents();
    QCOMPARE(view_->shownContent(), QString("failed"));
    QCOMPARE(view_->failureLabel()->text(), QString("This PDF could not be shown."));
    // A picture that does not decode likewise.
    model_->setSelectedIndex(1);
    // The new selection's call has to be recorded before back() is used, or the answer would go to
    // the report's finished call.
    drainEvents();
    // Starts with the correct PNG signature, so the file looks like a picture from its first bytes
    // and fails only on what follows.
    calls_->calls.back().answer.complete(write("photo.png", QByteArray("\x89PNG\r\n\x1a\n garbage", 17)));
    drainEvents();
    QCOMPARE(view_->failureLabel()->text(), QString("This picture could not be shown."));
  }

  Q_SLOT void escapeClosesAndStopsLoading() {
    // The load begun in init() is still open, so there is something for Escape to stop.
    QVERIFY(model_->isLoading());
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    drainEvents();
    // The view is hidden but not destroyed, so it and the model can still be checked when the late
    // answer arrives.
    QVERIFY(!view_->isVisible());
    QVERIFY(!model_->isLoading());
    // The late answer lands nowhere.
    calls_->calls[0].answer.complete(write("report.pdf", onePagePDF()));
    drainEvents();
    QVERIFY(!model_->url());
  }
};

PIMO_APP_TEST(MailAttachmentPreviewViewTest)
#include "mail_attachment_preview_view_test.moc"
