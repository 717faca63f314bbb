// The reading pane's rules over one attachment: the kind symbol, the size
// text, what the preview shows, and the list it steps through.
#include <QtCore/QLocale>
#include <QtTest/QTest>

#include <optional>
#include <string>

#include "PimoMac/mail/AttachmentKind.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
namespace wire = pimo::wire;

namespace {

// Fills in what a row leaves out: with no id given, the id is built from the name, so "a.pdf" gets
// "att-a.pdf", and the message id is "m1". Passing nullopt as the id therefore never yields an
// attachment without one; a test that wants that must reset attachmentId afterwards. Passing
// nullopt as the message does leave it empty.
wire::MailAttachment attachment(const char* filename, std::optional<std::string> mime = std::nullopt,
                                std::optional<std::string> id = std::nullopt,
                                std::optional<std::string> message = std::string("m1")) {
  wire::MailAttachment a;
  a.filename = filename;
  a.mimeType = std::move(mime);
  a.attachmentId = id ? std::move(id) : std::optional<std::string>(std::string("att-") + filename);
  a.messageId = std::move(message);
  return a;
}

}  // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data builds the
// table, and the slot of the same name then runs once for each of its rows.
class AttachmentKindTest : public QObject {
  Q_OBJECT

  Q_SLOT void kindSymbol_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("symbol");
    // The tone travels as an int and is cast back to AttachmentTone in kindSymbol().
    QTest::addColumn<int>("tone");
    const int error = int(AttachmentTone::error), success = int(AttachmentTone::success),
              accent = int(AttachmentTone::accent), secondary = int(AttachmentTone::secondary);
    QTest::newRow("pdf by type") << "scan" << "application/pdf" << "doc.richtext" << error;
    // An empty mime cell stands for an attachment with no type at all: the test slot turns it into
    // nullopt, not into an empty string.
    QTest::newRow("PDF upper-case name, no type") << "REPORT.PDF" << "" << "doc.richtext" << error;
    QTest::newRow("pdf type beats a csv name") << "data.csv" << "application/x-pdf" << "doc.richtext" << error;
    QTest::newRow("csv") << "data.csv" << "text/csv" << "tablecells" << success;
    QTest::newRow("xlsx") << "q3.xlsx" << "" << "tablecells" << success;
    QTest::newRow("sheet type") << "q3"
                                << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                                << "tablecells" << success;
    // The octet type says nothing about the content, so the extension decides here. With an
    // extension that is not listed either, as in the tool.bin row, the result is the plain "doc"
    // symbol.
    QTest::newRow("ppt under an octet type") << "deck.ppt" << "application/octet-stream" << "rectangle.stack"
                                             << accent;
    QTest::newRow("keynote") << "talk.key" << "" << "rectangle.stack" << accent;
    QTest::newRow("presentation type") << "deck" << "application/vnd.ms-powerpoint.presentation"
                                       << "rectangle.stack" << accent;
    QTest::newRow("octet, unlisted extension") << "tool.bin" << "application/octet-stream" << "doc" << secondary;
    QTest::newRow("picture") << "photo.png" << "image/png" << "doc" << secondary;
  }
  Q_SLOT void kindSymbol() {
    QFETCH(QString, filename);
    QFETCH(QString, mime);
    QFETCH(QString, symbol);
    QFETCH(int, tone);
    // The temporary behind constData() lives until the end of this statement, and by then
    // attachment() has copied the name into its own string.
    const auto a = attachment(filename.toUtf8().constData(),
                              mime.isEmpty() ? std::nullopt : std::optional(mime.toStdString()));
    QCOMPARE(attachmentKind(a), (AttachmentKind{symbol, AttachmentTone(tone)}));
  }

  Q_SLOT void sizeText() {
    auto a = attachment("a.pdf");
    // With neither a label nor a byte count the text is a fixed word. The same object is then
    // filled step by step, so the label is still set when the byte count is added.
    QCOMPARE(attachmentSizeText(a), QStringLiteral("Attachment"));
    a.sizeLabel = "12 KB";
    QCOMPARE(attachmentSizeText(a), QStringLiteral("12 KB"));
    // A byte count, even zero, wins over the label.
    a.sizeBytes = 0;
    QCOMPARE(attachmentSizeText(a), QLocale().formattedDataSize(0));
    a.sizeBytes = 2'500'000;
    // The expected text comes from QLocale, because the unit and the decimal sign depend on the
    // locale the test runs in.
    QCOMPARE(attachmentSizeText(a), QLocale().formattedDataSize(2'500'000));
  }

  Q_SLOT void previewable_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("previewable");
    QTest::newRow("pdf type") << "x" << "application/pdf" << true;
    QTest::newRow("pdf name") << "x.PDF" << "" << true;
    // The type has to match as a whole: the added parameter stops it from counting as a PDF, and
    // the name "x" has no extension to fall back on.
    QTest::newRow("pdf type with parameters, no extension") << "x" << "application/pdf; name=x" << false;
    QTest::newRow("image type") << "x" << "image/png" << true;
    QTest::newRow("jpeg name under octet") << "x.jpeg" << "application/octet-stream" << true;
    QTest::newRow("webp") << "x.webp" << "" << true;
    QTest::newRow("gif") << "x.gif" << "" << true;
    // An image type alone is not enough. PNG passes and HEIC does not, whether it is known by its
    // type or, in the next row, by its name.
    QTest::newRow("heic type") << "x.heic" << "image/heic" << false;
    QTest::newRow("heic name") << "IMG_1.HEIC" << "" << false;
    QTest::newRow("spreadsheet") << "x.csv" << "text/csv" << false;
    QTest::newRow("no type, no extension") << "README" << "" << false;
  }
  Q_SLOT void previewable() {
    QFETCH(QString, filename);
    QFETCH(QString, mime);
    QFETCH(bool, previewable);
    QCOMPARE(isPreviewableAttachment(attachment(filename.toUtf8().constData(),
                                                mime.isEmpty() ? std::nullopt : std::optional(mime.toStdString()))),
             previewable);
  }

  Q_SLOT void accessibleName() {
    QCOMPARE(attachmentAccessibleID(attachment("a.pdf", std::nullopt, "77")),
             QStringLiteral("threadDetail.attachment.77"));
    auto bare = attachment("a b.pdf");
    // The helper has already set "att-a b.pdf", so the id must be cleared to reach the fallback to
    // the file name, which keeps its space. The message id "m1" is still there, yet the attachment
    // does not count as downloadable.
    bare.attachmentId.reset();
    QCOMPARE(attachmentAccessibleID(bare), QStringLiteral("threadDetail.attachment.a b.pdf"));
    QVERIFY(!isDownloadableAttachment(bare));
  }

  Q_SLOT void previewListAndStart() {
    const auto pdf = attachment("a-report.pdf", "application/pdf");
    const auto sheet = attachment("b-numbers.csv", "text/csv");
    const auto image = attachment("c-photo.png", "image/png");
    // The names run against the order of the vector, so the expected {pdf, image} can only come
    // from sorting by name and dropping the sheet.
    const std::vector thread{image, sheet, pdf};  // the mailbox's order is by name

    const auto fromImage = previewAttachmentList(thread, image);
    QVERIFY(fromImage);
    QCOMPARE(fromImage->attachments, (std::vector{pdf, image}));
    QCOMPARE(fromImage->startIndex, 1);  // "2 / 2"
    QCOMPARE(previewAttachmentList(thread, pdf)->startIndex, 0);
    // The spreadsheet is not in the list, so it has no preview.
    QVERIFY(!previewAttachmentList(thread, sheet));

    // An attachment without its message id is left out of the list.
    auto orphan = attachment("a-first.pdf", "application/pdf", std::nullopt, std::nullopt);
    // "a-first.pdf" would sort ahead of both others. Were it kept, the list would hold three and
    // the image would start at index 2 instead of 1.
    const auto withOrphan = previewAttachmentList({orphan, pdf, image}, image);
    QCOMPARE(withOrphan->attachments.size(), std::size_t(2));
    QCOMPARE(withOrphan->startIndex, 1);
    QVERIFY(!previewAttachmentList({orphan, pdf}, orphan));

    // No thread detail: the chosen one alone.
    const auto alone = previewAttachmentList({}, image);
    QCOMPARE(alone->attachments, std::vector{image});
    QCOMPARE(alone->startIndex, 0);
    // A chosen attachment that changed since the strip was drawn: none.
    auto changed = image;
    // The attachment id is unchanged and only the size differs, so the chosen one is looked up by
    // its whole value, not by its id.
    changed.sizeBytes = 5;
    QVERIFY(!previewAttachmentList(thread, changed));
  }
};

PIMO_APP_TEST(AttachmentKindTest)
#include "attachment_kind_test.moc"
