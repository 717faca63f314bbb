// The text of invoice documents through the callback that `pimo` registers
// with the mail core: images and PDFs drawn here (document_pictures.h) and
// read by the recognition library as the core would ask for them, the limits
// on files, pages and pixels, a hostile corpus, the reading order of lines,
// the one-at-a-time recognitions, pimo-inspect's recognize mode in processes
// of its own (peak memory, missing language data, a missing library), and a
// receipt image added to a real core's library.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PimoMac/app/PimoMacApp.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/invoices/InvoiceRecognitionEngine.h"
#include "PimoMac/invoices/InvoiceRecognitionParts.h"
#include "harness/app_harness.h"
#include "invoices/document_pictures.h"

extern char** environ;

using namespace pimo;
using namespace pimo::ui::recognition;

namespace recognitiontest {

using pimo::test::invoices::linesImage;
using pimo::test::invoices::pdfBytes;
using pimo::test::invoices::PdfPage;
using pimo::test::invoices::pngBytes;

std::vector<PdfPage> textPages(int count) {
  std::vector<PdfPage> pages;
  for (int i = 1; i <= count; ++i)
    pages.push_back({QStringLiteral("Page %1 text layer").arg(i, 2, 10, QLatin1Char('0')), {}, Qt::black});
  return pages;
}

// A page-wide scan of one line of big text.
QImage scanOf(const QString& line) { return linesImage({line}, QStringLiteral("DejaVu Sans"), 90, {2480, 700}); }

// The callback as the core calls it.
std::optional<QString> recognise(const QByteArray& path) {
  char* text = invoiceTextRecognitionCallback(path.constData());
  if (!text) return std::nullopt;
  const QString out = QString::fromUtf8(text);
  std::free(text);
  return out;
}

// A PNG whose header declares width × height and whose data is `extra`
// bytes of nothing that decodes.
QByteArray declaringPng(quint32 width, quint32 height, int extra) {
  auto be32 = [](quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
  };
  auto chunk = [&](const QByteArray& type, const QByteArray& data) {
    QByteArray body = type + data;
    // Decoders check the CRC; the header's must be right for it to be read.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : body) {
      crc ^= quint8(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return be32(quint32(data.size())) + body + be32(~crc);
  };
  const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(extra, '\x78')) +
         chunk("IEND", {});
}

struct Spawned {
  int status = -1;
  long maxRssKb = 0;
  QByteArray out;
  QByteArray err;
};

// `program arguments...` with `environment` added: its status, its output
// and its peak resident memory.
Spawned spawn(const QByteArray& program, const std::vector<QByteArray>& arguments,
              const std::vector<QByteArray>& environment, const QString& folder) {
  const QByteArray outPath = QFile::encodeName(folder + "/spawn.out");
  const QByteArray errPath = QFile::encodeName(folder + "/spawn.err");
  const QByteArray rssPath = QFile::encodeName(folder + "/spawn.rss");
  // GNU time measures the program alone: a child's own peak would also
  // count this (large) process, whose memory it shares until its exec.
  std::vector<QByteArray> argv{"/usr/bin/time", "-f", "%M", "-o", rssPath, program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<QByteArray> env = environment;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Spawned result;
  if (posix_spawn(&pid, argv[0].constData(), &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  QFile rss(QFile::decodeName(rssPath));
  if (rss.open(QIODevice::ReadOnly)) result.maxRssKb = rss.readAll().trimmed().split('\n').last().toLong();
  posix_spawn_file_actions_destroy(&actions);
  QFile out(QFile::decodeName(outPath)), err(QFile::decodeName(errPath));
  if (out.open(QIODevice::ReadOnly)) result.out = out.readAll();
  if (err.open(QIODevice::ReadOnly)) result.err = err.readAll();
  return result;
}

// The lines of pimo-inspect's answer.
std::vector<QJsonObject> answerLines(const QByteArray& out) {
  std::vector<QJsonObject> lines;
  for (const QByteArray& line : out.split('\n'))
    if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
  return lines;
}

}  // namespace recognitiontest

using namespace recognitiontest;

class RecognitionTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QByteArray write(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("a fixture was not written");
    return QFile::encodeName(file.fileName());
  }

  Q_SLOT void initTestCase() { QVERIFY(dir_.isValid()); }

  // The Part's edge cases and the hostile corpus, one document a row: what
  // the whole text is, or what it holds and lacks.
  Q_SLOT void documentsGiveTheirText() {
    const QImage twoLines = linesImage({"INVOICE NO 8841", "TOTAL 1234.56"}, "DejaVu Sans", 64);
    const QByteArray bigPng = [&] {
      QByteArray bytes = pngBytes(twoLines);
      bytes.append(QByteArray(int(kMaxFileBytes) + 1 - int(bytes.size()), '\0'));
      return bytes;
    }();
    const QByteArray maxPng = bigPng.left(int(kMaxFileBytes));
    static const char kZip[] = "PK\x03\x04\x14\x00\x00\x00\x00\x00OFD.xml<ofd:OFD/>";
    const QByteArray zip(kZip, sizeof kZip - 1);
    std::vector<PdfPage> shortLayer{{"ABC DEFG", scanOf("SCAN SHORT"), Qt::white},
                                    {"ABCD EFGH", scanOf("SCAN LONG"), Qt::white}};
    std::vector<PdfPage> scans;
    for (int i = 1; i <= 10; ++i)
      scans.push_back({{}, scanOf(QStringLiteral("SCAN PAGE %1").arg(i, 2, 10, QLatin1Char('0'))), Qt::black});
    const QByteArray pdf17 = pdfBytes(textPages(17));
    QByteArray truncatedPdf = pdf17.left(pdf17.size() / 2);
    QByteArray lockedPdf("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                         "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                         "3 0 obj<</Filter/Standard/V 1/R 2/O(0123456789abcdef0123456789abcdef)"
                         "/U(0123456789abcdef0123456789abcdef)/P -4>>endobj\n"
                         "trailer<</Root 1 0 R/Encrypt 3 0 R/ID[<00><00>]>>\n%%EOF\n");
    // A GIF whose screen is small and whose one frame declares 65535 × 65535.
    QByteArray gifBomb("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    gifBomb += QByteArray("\x2c\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x44\x01\x00\x3b", 16);
    std::mt19937 random(7);
    QByteArray noise(4096, '\0');
    for (char& c : noise) c = char(random());

    struct Row {
      const char* name;
      QByteArray path;
      std::optional<QString> whole;  // the text exactly; none: null
      QStringList holds = {};
      QStringList lacks = {};
    };
    const QString none;
    const std::vector<Row> rows{
        {"two lines in a PNG, top to bottom", write("two.png", pngBytes(twoLines)),
         QStringLiteral("INVOICE NO 8841\nTOTAL 1234.56")},
        {"the same in a JPEG", write("two.jpg", pngBytes(twoLines, "JPG")),
         QStringLiteral("INVOICE NO 8841\nTOTAL 1234.56")},
        {"the largest file read", write("max.png", maxPng), QStringLiteral("INVOICE NO 8841\nTOTAL 1234.56")},
        {"Chinese and digits", write("cjk.png", pngBytes(linesImage({"发票号码 12345678"}, "Noto Serif CJK SC", 64))),
         std::nullopt, {"发票号码", "12345678"}},
        {"a blank image", write("blank.png", pngBytes(linesImage({}, "DejaVu Sans", 64))), std::nullopt},
        {"a file one byte too large", write("big.png", bigPng), std::nullopt},
        {"an empty file", write("empty.png", {}), std::nullopt},
        {"a folder", QFile::encodeName(dir_.path()), std::nullopt},
        {"a missing file", QFile::encodeName(dir_.filePath("missing.pdf")), std::nullopt},
        {"a path that is not UTF-8", QFile::encodeName(dir_.path()) + "/\xff\xfe.png", std::nullopt},
        {"an XML invoice", write("invoice.xml", "<?xml version=\"1.0\"?><Invoice><Total>12.00</Total></Invoice>"),
         std::nullopt},
        {"an OFD package", write("invoice.ofd", zip), std::nullopt},
        {"17 text-layer pages: the first 16", write("p17.pdf", pdf17), std::nullopt,
         {"Page 01 text layer\n\nPage 02 text layer", "Page 15 text layer\n\nPage 16 text layer"}, {"Page 17"}},
        {"64 pages end with the 16th", write("p64.pdf", pdfBytes(textPages(64))), std::nullopt, {"Page 16 text layer"},
         {"Page 17"}},
        {"65 pages", write("p65.pdf", pdfBytes(textPages(65))), std::nullopt},
        {"7 characters of text layer: the page is recognised; 8 are kept", write("short.pdf", pdfBytes(shortLayer)),
         std::nullopt, {"SCAN SHORT", "ABCD EFGH"}, {"ABC DEFG", "SCAN LONG"}},
        {"10 scanned pages: the first 8 recognised", write("scans.pdf", pdfBytes(scans)), std::nullopt,
         {"SCAN PAGE 01", "SCAN PAGE 08"}, {"PAGE 09", "PAGE 10"}},
        {"a PNG declaring 40,000 × 40,000", write("bomb.png", declaringPng(40000, 40000, 1 << 20)), std::nullopt},
        {"a PNG declaring 0 × 0", write("zero.png", declaringPng(0, 0, 64)), std::nullopt},
        {"a GIF frame declaring 65,535²", write("bomb.gif", gifBomb), std::nullopt},
        {"a truncated PDF", write("half.pdf", truncatedPdf), std::nullopt},
        {"an encrypted PDF", write("locked.pdf", lockedPdf), std::nullopt},
        {"a truncated PNG", write("half.png", pngBytes(twoLines).left(200)), std::nullopt},
        {"PNG magic over noise", write("noise.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + noise), std::nullopt},
        {"JPEG magic over noise", write("noise.jpg", QByteArray("\xff\xd8\xff\xe0", 4) + noise), std::nullopt},
        {"TIFF magic over noise", write("noise.tif", QByteArray("II*\0\x08\0\0\0", 8) + noise), std::nullopt},
        {"PDF magic over noise", write("noise.pdf", "%PDF-1.7\n" + noise), std::nullopt},
    };
    for (const Row& row : rows) {
      const std::optional<QString> text = recognise(row.path);
      if (row.whole || (row.holds.isEmpty() && row.lacks.isEmpty())) {
        QVERIFY2(text == row.whole, qPrintable(QStringLiteral("%1: %2").arg(row.name, text.value_or("(null)"))));
        continue;
      }
      QVERIFY2(text, row.name);
      for (const QString& part : row.holds)
        QVERIFY2(text->contains(part), qPrintable(QStringLiteral("%1 lacks %2: %3").arg(row.name, part, *text)));
      for (const QString& part : row.lacks)
        QVERIFY2(!text->contains(part), qPrintable(QStringLiteral("%1 holds %2: %3").arg(row.name, part, *text)));
    }
    // The text layers are trimmed and joined by one blank line each.
    const QString sixteen = *recognise(write("p16.pdf", pdfBytes(textPages(16))));
    QStringList expected;
    for (int i = 1; i <= 16; ++i) expected << QStringLiteral("Page %1 text layer").arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(sixteen, expected.join("\n\n"));
  }

  // A PDF's text is cut to a number of user-perceived characters; a cut
  // never splits a cluster.
  Q_SLOT void longTextsAreCut() {
    struct Row {
      std::string text;
      std::size_t limit;
      std::string cut;
    };
    const std::string e = "e\xcc\x81";  // e and a combining acute: one cluster
    const std::string flag = "\xf0\x9f\x87\xa8\xf0\x9f\x87\xb3";
    const std::vector<Row> rows{
        {"abc", 3, "abc"}, {"abcd", 3, "abc"},        {e + e + e, 2, e + e}, {e + "x", 1, e},
        {flag + "z", 1, flag}, {"\xe5\x8f\x91\xe7\xa5\xa8", 1, "\xe5\x8f\x91"}, {"", 0, ""}, {"ab", 0, ""},
    };
    for (const Row& row : rows) QCOMPARE(cutToGraphemes(row.text, row.limit), row.cut);
  }

  // The blank set at a page text's ends and in the count of its
  // characters.
  Q_SLOT void blanksAreTrimmedAndNotCounted() {
    struct Row {
      std::string text, trimmed;
      std::size_t nonBlank;
    };
    const std::vector<Row> rows{
        {" \t\n\v\f\rtext\r\n", "text", 4},
        {"\xc2\x85\xe2\x80\xa8 a b \xe2\x80\xa9\xe3\x80\x80", "a b", 2},
        {"\xc2\xa0\xe2\x80\x83x\xe2\x80\xaf", "x", 1},
        {" \n ", "", 0},
        {"\xff  ", "\xff", 1},
        {"ABC DEFG", "ABC DEFG", 7},
        {"\xe5\x8f\x91 \xe7\xa5\xa8", "\xe5\x8f\x91 \xe7\xa5\xa8", 2},
    };
    for (const Row& row : rows) {
      QCOMPARE(std::string(trimBlank(row.text)), row.trimmed);
      QCOMPARE(nonBlankCount(row.text, 100), row.nonBlank);
    }
    QCOMPARE(nonBlankCount("abcdefghij", 8), std::size_t(8));
  }

  // Lines come top to bottom, and left to right within 0.015 of the image
  // height of a line's first fragment; lines lower than 0.006 of it are
  // dropped. The grouping is anchored, so no chain of near tops merges
  // distant lines, and the sort stays sound on any input.
  Q_SLOT void linesComeInReadingOrder() {
    struct Row {
      const char* name;
      std::vector<RecognisedLine> lines;
      std::vector<std::string> order;
    };
    // Image height 1000: 0.015 is 15 pixels, 0.006 is 6.
    const std::vector<Row> rows{
        {"tops 0.01 apart: left to right", {{500, 110, 30, "right"}, {100, 100, 30, "left"}}, {"left", "right"}},
        {"tops 0.02 apart: top to bottom", {{100, 120, 30, "lower"}, {500, 100, 30, "upper"}}, {"upper", "lower"}},
        {"a chain of near tops", {{300, 112, 30, "c"}, {200, 106, 30, "b"}, {100, 118, 30, "d"}, {400, 100, 30, "a"}},
         {"b", "c", "a", "d"}},
        {"anchored at a group's first line", {{900, 100, 30, "a"}, {100, 110, 30, "b"}, {50, 120, 30, "c"}},
         {"b", "a", "c"}},
        {"short lines and empty ones dropped",
         {{100, 100, 5, "dust"}, {100, 200, 6, "kept"}, {100, 300, 30, ""}}, {"kept"}},
        {"nothing", {}, {}},
    };
    for (const Row& row : rows) QVERIFY2(linesInReadingOrder(row.lines, 1000) == row.order, row.name);
    // Many near tops in any order: every line comes out once, groups in
    // order of their first top.
    std::mt19937 random(11);
    std::vector<RecognisedLine> many;
    for (int i = 0; i < 5000; ++i)
      many.push_back({int(random() % 1000), int(random() % 1000), 10, std::to_string(i)});
    QCOMPARE(linesInReadingOrder(many, 1000).size(), many.size());
  }

  // What a file's first bytes are, and what a GIF declares.
  Q_SLOT void imagesAreKnownByTheirBytes() {
    struct Row {
      std::string bytes;
      ImageKind kind;
    };
    const std::vector<Row> rows{
        {"\x89PNG\r\n\x1a\n....", ImageKind::png},       {"\xff\xd8\xff\xe0", ImageKind::jpeg},
        {"GIF89a", ImageKind::gif},                       {"GIF87a", ImageKind::gif},
        {std::string("II*\0", 4), ImageKind::tiff},       {std::string("MM\0*", 4), ImageKind::tiff},
        {"BM" + std::string(24, '\0'), ImageKind::bmp},   {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageKind::webp},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ImageKind::none},     {"%PDF-1.7", ImageKind::none},
        {"PK\x03\x04", ImageKind::none},                  {"<?xml", ImageKind::none},
        {"BM", ImageKind::none},                          {"", ImageKind::none},
    };
    for (const Row& row : rows) QCOMPARE(imageKindOf(row.bytes), row.kind);

    const std::string header("GIF89a\x0a\x00\x0a\x00\x00\x00\x00", 13);
    auto frame = [](int w, int h) {
      return std::string("\x2c\0\0\0\0", 5) + char(w & 0xff) + char(w >> 8) + char(h & 0xff) + char(h >> 8) +
             std::string("\x00\x02\x02\x44\x01\x00", 6);
    };
    struct Declared {
      std::string bytes;
      std::optional<std::uint64_t> pixels;
    };
    const std::vector<Declared> declared{
        {header + ";", 100},
        {header + frame(10, 10) + ";", 200},
        // Every frame counts: a decoder keeps them all.
        {header + frame(1000, 1000) + frame(2000, 2000) + ";", 5'000'100},
        // Extensions are skipped; a global colour table too.
        {std::string("GIF89a\x0a\x00\x0a\x00\x81\x00\x00", 13) + std::string(12, '\0') +
             std::string("\x21\xf9\x04\x00\x00\x00\x00\x00", 8) + frame(65535, 65535) + ";",
         100 + 65535ull * 65535ull},
        // A truncated frame counts what it declared.
        {header + frame(300, 300).substr(0, 10), 90'100},
        {header.substr(0, 12), std::nullopt},
        {"GIF90a" + header.substr(6), std::nullopt},
    };
    for (const Declared& row : declared) QCOMPARE(gifDeclaredPixels(row.bytes), row.pixels);
  }

  // Two callers at once both get their texts; the recognitions run one
  // after the other, each between its start and end lines.
  Q_SLOT void recognitionsRunOneAtATime() {
    struct Capture {
      std::mutex lock;
      QStringList lines;
    };
    static Capture capture;
    capture.lines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("pimo.recognition.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context,
                                                                const QString& message) {
      if (context.category && std::strcmp(context.category, "pimo.recognition") == 0) {
        const std::lock_guard guard(capture.lock);
        capture.lines << message;
      }
    });
    const QByteArray first = write("one.png", pngBytes(linesImage({"FIRST 1111"}, "DejaVu Sans", 64)));
    const QByteArray second = write("other.png", pngBytes(linesImage({"SECOND 2222"}, "DejaVu Sans", 64)));
    std::optional<QString> a, b;
    std::thread ta([&] { a = recognise(first); });
    std::thread tb([&] { b = recognise(second); });
    ta.join();
    tb.join();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("pimo.recognition.debug=false"));
    QCOMPARE(a, std::optional<QString>("FIRST 1111"));
    QCOMPARE(b, std::optional<QString>("SECOND 2222"));
    const QRegularExpression form(QStringLiteral("^recognition (start|end) t_ms=(\\d+)$"));
    QCOMPARE(capture.lines.size(), 4);
    qint64 last = 0;
    for (int i = 0; i < capture.lines.size(); ++i) {
      const auto match = form.match(capture.lines[i]);
      QVERIFY2(match.hasMatch(), qPrintable(capture.lines[i]));
      QCOMPARE(match.captured(1), i % 2 == 0 ? QStringLiteral("start") : QStringLiteral("end"));
      QVERIFY(match.captured(2).toLongLong() >= last);
      last = match.captured(2).toLongLong();
    }
  }

  // pimo-inspect's recognize mode, each run a process of its own: the
  // lines in argument order, a declared bomb refused in bounded memory,
  // images without language data and every document without the library.
  Q_SLOT void inspectRecognizesInItsOwnProcess() {
    const QByteArray inspect = qgetenv("PIMO_INSPECT");
    QVERIFY2(!inspect.isEmpty(), "PIMO_INSPECT names pimo-inspect");
    const QByteArray png = write("inspect.png", pngBytes(linesImage({"INVOICE NO 8841", "TOTAL 1234.56"}, "DejaVu Sans", 64)));
    const QByteArray pdf = write("inspect.pdf", pdfBytes(textPages(2)));
    const QByteArray bomb = write("inspect-bomb.png", declaringPng(40000, 40000, 2 << 20));
    const QByteArray notUtf8 = QFile::encodeName(dir_.path()) + "/\xff.png";
    const QString pdfText = QStringLiteral("Page 01 text layer\n\nPage 02 text layer");

    Spawned run = spawn(inspect, {"recognize", "--parallel", png, notUtf8, pdf, bomb}, {}, dir_.path());
    QCOMPARE(run.status, 0);
    auto lines = answerLines(run.out);
    QCOMPARE(lines.size(), std::size_t(4));
    QCOMPARE(lines[0]["path"].toString(), QString::fromUtf8(png));
    QCOMPARE(lines[0]["text"].toString(), QStringLiteral("INVOICE NO 8841\nTOTAL 1234.56"));
    QCOMPARE(lines[1]["path"].toString(), QString::fromUtf8(QFile::encodeName(dir_.path()) + "/\\xFF.png"));
    QVERIFY(lines[1]["text"].isNull());
    QCOMPARE(lines[2]["text"].toString(), pdfText);
    QVERIFY(lines[3]["text"].isNull());
    for (const auto& line : lines) QVERIFY(line["ms"].isDouble());

    // The bomb alone: refused at once, far below a gigabyte.
    run = spawn(inspect, {"recognize", bomb}, {}, dir_.path());
    QCOMPARE(run.status, 0);
    QVERIFY(answerLines(run.out).at(0)["text"].isNull());
    QVERIFY2(answerLines(run.out).at(0)["ms"].toInt() < 5000, run.out.constData());
    QVERIFY2(run.maxRssKb < 1024 * 1024, qPrintable(QString::number(run.maxRssKb)));

    // No language data: images give nothing, text layers are still read.
    QDir(dir_.path()).mkdir("no-tessdata");
    run = spawn(inspect, {"recognize", png, pdf}, {"TESSDATA_PREFIX=" + QFile::encodeName(dir_.filePath("no-tessdata"))},
                dir_.path());
    lines = answerLines(run.out);
    QCOMPARE(lines.size(), std::size_t(2));
    QVERIFY(lines[0]["text"].isNull());
    QCOMPARE(lines[1]["text"].toString(), pdfText);
    // Nothing but the debug category's lines is logged, and they are off.
    QVERIFY2(run.err.isEmpty(), run.err.constData());

    // Without the library nothing is read.
    run = spawn(inspect, {"recognize", png, pdf}, {"PIMO_TEXT_RECOGNITION_MODULE=" + QFile::encodeName(dir_.filePath("none.so"))},
                dir_.path());
    lines = answerLines(run.out);
    QCOMPARE(lines.size(), std::size_t(2));
    QVERIFY(lines[0]["text"].isNull() && lines[1]["text"].isNull());

    // A wrong command line.
    QCOMPARE(spawn(inspect, {"recognize"}, {}, dir_.path()).status, 64);
    QCOMPARE(spawn(inspect, {"recognize", "--serial", png}, {}, dir_.path()).status, 64);
  }

  // A receipt that exists only as a picture, added to a real core's library
  // with this callback registered: its amount is the one read from the
  // image, and its text source is the recognition.
  Q_SLOT void anImageReceiptIsAddedWithItsRecognisedAmount() {
    QVERIFY(client::registerTextRecognition(&invoiceTextRecognitionCallback));
    const QImage receipt =
        linesImage({"ACME Cloud Services", "RECEIPT NO. R-2024-0042", "Date: March 1, 2024", "Total US$42.50"},
                   "DejaVu Sans", 48);
    const QString root = dir_.filePath("core");
    auto service = client::PimoCoreService::create(root);
    auto finish = [](auto task) {
      if (!QTest::qWaitFor([&] { return task.isFinished(); }, 120000)) qFatal("a core call did not finish");
      return task.takeResult();
    };
    QJsonObject params{{"fileB64", QString::fromLatin1(pngBytes(receipt).toBase64())},
                       {"filename", "receipt.png"},
                       {"mime", "image/png"}};
    const QJsonObject added = QJsonDocument::fromJson(finish(service->send(
        "invoices.manualAdd", QJsonDocument(params).toJson(QJsonDocument::Compact)))).object();
    QVERIFY2(added["ok"].toBool(), QJsonDocument(added).toJson().constData());
    const QJsonObject data = added["data"].toObject();
    QCOMPARE(data["outcome"].toString(), QStringLiteral("inserted"));
    const QString id = data["invoiceId"].toString();
    const QJsonObject got = QJsonDocument::fromJson(finish(service->send(
        "invoices.get", QJsonDocument(QJsonObject{{"invoiceId", id}}).toJson(QJsonDocument::Compact)))).object();
    const QJsonObject invoice = got["data"].toObject()["invoice"].toObject();
    QCOMPARE(invoice["amountTotalMinor"].toInteger(), qint64(4250));
    QCOMPARE(invoice["currency"].toString(), QStringLiteral("USD"));
    QCOMPARE(invoice["ocrEngine"].toString(), QStringLiteral("apple_pdfkit_vision"));
    finish(service->prepareForTermination());
    finish(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(RecognitionTest)
#include "recognition_test.moc"
