// The readable text of mail HTML (plainTextFromMailHTML, the function behind
// every preview, accessible value, find and translation of an HTML message)
// on newsletter-like mail of 1 MB and 2 MB (tables, inline styles, a hidden
// preheader, references, Chinese text) and on hostile HTML, beside its floor
// from the same run:
//   floor  one pass over the same HTML that finds every tag, reads its name,
//          looks for "hidden" and "style" in it without regard to case and
//          copies the text between tags, then one Unicode category lookup
//          (ICU) per scalar of that text: the least any tag-dropping reader
//          does;
//   peer   w3m -dump -T text/html of the same file (Debian's w3m), a whole
//          process;
//   ours   plainTextFromMailHTML.
// Medians of 9 runs. Printed: each time, ours/floor (target at most 1.3),
// and ours at 2 MB over ours at 1 MB (target at most 2.2); for the hostile
// inputs their time and their time at half the size (linear: about 2).
//
//   readable_text_bench
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QFile>

#include <unicode/uchar.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "PimoMac/mail/MailPlainText.h"
#include "bench_stats.h"

using namespace pimo::ui;

namespace {

constexpr int kRuns = 9;

// A newsletter of about `bytes` UTF-8 bytes.
QString newsletter(qsizetype bytes) {
  QString html = QStringLiteral(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly</title><style>"
      "td{font-family:Arial} .x{color:#333}</style></head><body style=\"margin:0;padding:0\">"
      "<div style=\"display:none;max-height:0;overflow:hidden\">This week&rsquo;s picks inside &zwnj;&nbsp;"
      "&zwnj;&nbsp;&zwnj;&nbsp;</div><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">");
  int row = 0;
  while (html.toUtf8().size() < bytes) {
    QString block;
    for (int i = 0; i < 50; ++i, ++row) {
      block += QStringLiteral(
                   "<tr><td class=\"x\" style=\"padding:12px 24px;font-size:15px;line-height:22px;color:#222222\" "
                   "align=\"left\" valign=\"top\"><a href=\"https://example.com/item/%1?utm_source=news\" "
                   "style=\"color:#0066cc;text-decoration:none\"><b>Item %1 &mdash; caf&eacute; &amp; "
                   "more</b></a><br>Fresh deals this week: save 20&nbsp;% on garden tools, &euro;5 off. "
                   "本周精选：园艺工具八折优惠，欢迎选购。<span style=\"color:#999\">&copy; 2026</span></td>"
                   "<td width=\"120\"><img src=\"https://example.com/p/%1.png\" alt=\"\" width=\"120\" "
                   "height=\"80\" style=\"display:block;border:0\"></td></tr>\n")
                   .arg(row);
    }
    html += block;
  }
  html += QStringLiteral("</table><p style=\"font-size:11px\">Unsubscribe &middot; Privacy</p></body></html>");
  return html;
}

// The floor: a tag pass and a category lookup per scalar of the text.
std::size_t floorPass(const QString& html) {
  const char16_t* text = reinterpret_cast<const char16_t*>(html.constData());
  const qsizetype n = html.size();
  QString between;
  between.reserve(n);
  std::size_t marks = 0;
  const auto folded = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  const auto holds = [&](qsizetype from, qsizetype to, const char16_t* word, qsizetype length) {
    for (qsizetype i = from; i + length <= to; ++i) {
      qsizetype k = 0;
      while (k < length && folded(text[i + k]) == word[k]) ++k;
      if (k == length) return true;
    }
    return false;
  };
  qsizetype at = 0;
  while (at < n) {
    const qsizetype open = html.indexOf(u'<', at);
    const qsizetype stop = open < 0 ? n : open;
    between.append(QStringView(html).mid(at, stop - at));
    if (open < 0) break;
    qsizetype close = html.indexOf(u'>', open + 1);
    if (close < 0) close = n;
    qsizetype name = open + 1;
    while (name < close && ((folded(text[name]) >= u'a' && folded(text[name]) <= u'z') || text[name] == u'/')) ++name;
    marks += static_cast<std::size_t>(name - open);
    if (holds(name, close, u"hidden", 6)) ++marks;
    if (holds(name, close, u"style", 5)) ++marks;
    between.append(u' ');
    at = close + 1;
  }
  const auto ucs = between.toUcs4();
  for (uint c : ucs) marks += static_cast<std::size_t>(u_charType(static_cast<UChar32>(c)));
  return marks;
}

double medianMs(const std::function<void()>& work, int runs = kRuns) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return pimo::bench::median(times);
}

volatile std::size_t sink = 0;

double ours(const QString& html) {
  return medianMs([&] { sink = sink + static_cast<std::size_t>(plainTextFromMailHTML(html).size()); });
}

double floorMs(const QString& html) {
  return medianMs([&] { sink = sink + floorPass(html); });
}

// w3m on the file, or a negative time without w3m.
double peer(const QString& html, const QString& folder) {
  const QString w3m = QStandardPaths::findExecutable(QStringLiteral("w3m"));
  if (w3m.isEmpty()) return -1;
  const QString path = folder + QStringLiteral("/mail.html");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return -1;
  file.write(html.toUtf8());
  file.close();
  return medianMs(
      [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(w3m, {QStringLiteral("-dump"), QStringLiteral("-T"), QStringLiteral("text/html"), path});
        process.waitForFinished(120000);
      },
      3);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  std::printf("readable text of mail HTML (medians of %d runs, ms)\n", kRuns);
  double one = 0;
  for (const qsizetype megabytes : {1, 2}) {
    const QString html = newsletter(megabytes * 1000 * 1000);
    const double o = ours(html);
    const double f = floorMs(html);
    const double w = peer(html, folder.path());
    if (megabytes == 1) one = o;
    std::printf("newsletter %lld MB: ours %.2f  floor %.2f  ours/floor %.2f (target <= 1.30)  w3m %s\n",
                static_cast<long long>(megabytes), o, f, o / f,
                w < 0 ? "not installed" : QByteArray::number(w, 'f', 2).constData());
    if (megabytes == 2) std::printf("newsletter 2 MB / 1 MB (ours): %.2f (target <= 2.20)\n", o / one);
  }
  struct Hostile {
    const char* name;
    std::function<QString(int)> make;  // at a scale
  };
  const std::vector<Hostile> hostile{
      {"nested: 100,000 nested divisions",
       [](int n) { return QStringLiteral("<div>").repeated(n) + "deep" + QStringLiteral("</div>").repeated(n); }},
      {"huge: 6 MB of paragraphs",
       [](int n) { return QStringLiteral("<p>A long newsletter paragraph, line after line.</p>\n").repeated(static_cast<qsizetype>(n) * 116 / 100); }},
      {"100,000 unclosed <span hidden>", [](int n) { return QStringLiteral("<span hidden>x").repeated(n); }},
      {"a start tag of 2.8 MB without \">\"",
       [](int n) { return "<p " + QStringLiteral("hidden style=\"display:none\" ").repeated(n); }},
      {"100,000 unclosed <script>", [](int n) { return QStringLiteral("<script>x").repeated(n); }},
      {"100,000 unclosed comments", [](int n) { return QStringLiteral("<!-- x").repeated(n); }},
  };
  for (const Hostile& input : hostile) {
    const QString full = input.make(100000);
    const QString half = input.make(50000);
    const double o = ours(full);
    const double h = ours(half);
    const double f = floorMs(full);
    std::printf("%s (%.1f MB): ours %.2f  floor %.2f  ours/floor %.2f  full/half %.2f\n", input.name,
                static_cast<double>(full.toUtf8().size()) / 1e6, o, f, o / f, o / h);
  }
  return sink == 0xFFFFFFFF ? 1 : 0;
}
