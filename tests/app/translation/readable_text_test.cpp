// The readable text of a message: HTML to one line of text (blocks, hidden
// elements, tags, references, invisible characters, blanks) on one table,
// hostile HTML that must stay linear, and the choice of the plain body.
#include <QtTest/QTest>

#include "PimoMac/mail/MailPlainText.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// Qt Test runs each private slot as a test and takes a slot ending in _data as the table of the
// slot with the same name, so both names must change together.
class ReadableTextTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void readableText_data();
  void readableText();
  void referencesDecodeOnce_data();
  void referencesDecodeOnce();
  void hostileHTMLEndsInItsSize();
  void plainBodyWins();
};

void ReadableTextTest::readableText_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("text");
  const auto u = [](const char8_t* s) { return QString::fromUtf8(reinterpret_cast<const char*>(s)); };

  // Tags and blocks.
  QTest::newRow("paragraphs") << "<p>Hello</p><p>World</p>" << "Hello World";
  QTest::newRow("line breaks make no lines") << "<div>One<br>Two</div>\n<div>Three</div>" << "One Two Three";
  QTest::newRow("style block") << "<style>p { color: red }</style>Word" << "Word";
  QTest::newRow("script in any case") << "<SCRIPT type=\"text/javascript\">alert('<b>')</sCrIpT >Word" << "Word";
  QTest::newRow("comment") << "<!-- a <b>note</b> -->Word" << "Word";
  QTest::newRow("head") << "<head><title>Title</title></head>Body" << "Body";
  // Cutting up to the last </script> would lose the b between the two blocks. The cut blocks leave
  // a blank behind, hence "b d" and not "bd".
  QTest::newRow("block ends at its first closing tag")
      << "<script>a</script>b<script>c</script>d" << "b d";
  QTest::newRow("unclosed script keeps its text") << "<script>var x = 1; Word" << "var x = 1; Word";
  QTest::newRow("unclosed comment stays") << "<!-- open Word" << "<!-- open Word";
  // Hidden elements.
  QTest::newRow("bare hidden") << "<div hidden>Secret</div>After" << "After";
  QTest::newRow("hidden before =") << "<div class=x hidden=\"\">Secret</div>After" << "After";
  QTest::newRow("aria-hidden in single quotes") << "<span aria-hidden='true'>Secret</span>After" << "After";
  QTest::newRow("display: none") << "<div style=\"color: red; display: none\">Secret</div>After" << "After";
  QTest::newRow("VISIBILITY:HIDDEN in capitals") << "<p STYLE=\"VISIBILITY:HIDDEN\">Secret</p>After" << "After";
  // The cut runs from the hidden <div> to the first </div>, taking A and B. C is then plain text,
  // and the last </div> is a stray tag.
  QTest::newRow("nested same name cut at the first closing tag")
      << "<div hidden>A<div>B</div>C</div>D" << "C D";
  QTest::newRow("hidden element left open is text") << "<span hidden>Shown" << "Shown";
  // The outer <div> is never closed, so it hides nothing and A and C stay; the inner <span> is
  // closed and takes B with it.
  QTest::newRow("open hidden element, a closed one inside") << "<div hidden>A<span hidden>B</span>C" << "A C";
  // </div> ends the outer element together with the <span> still open inside it, so the later
  // </span> has nothing left to close and B is shown.
  QTest::newRow("elements opened inside a hidden one end with it")
      << "<div hidden><span hidden>A</div>B</span>C" << "B C";
  // The </div> inside the script must not end the hidden element, or B would be shown: script
  // content is skipped when closing tags are looked for.
  QTest::newRow("a block inside a hidden element holds a closing tag")
      << "<div hidden>A<script></div></script>B</div>C" << "C";
  QTest::newRow("hidden as part of a word") << "<div hiddenness>Shown</div><i data-x=unhidden>Too</i>" << "Shown Too";
  QTest::newRow("visible style") << "<span style=\"display:block\">Shown</span>" << "Shown";
  QTest::newRow("other element after a hidden one") << "<b hidden>x</b><i>Shown</i>" << "Shown";
  // Tags.
  QTest::newRow("tag left open") << "x<a <b>y<c d" << "x y<c d";
  QTest::newRow("empty angle brackets") << "a<>b" << "a<>b";
  QTest::newRow("only white space and tags") << " <br> \n\t<p></p> " << "";
  // References.
  QTest::newRow("escaped angle brackets") << "&lt;b&gt;word&lt;/b&gt;" << "<b>word</b>";
  // Tags have to be removed before references are decoded. In the other order the decoded <script>
  // would be cut as a block and the reader would lose x.
  QTest::newRow("escaped script stays text") << "&lt;script&gt;x&lt;/script&gt;" << "<script>x</script>";
  QTest::newRow("decimal, lower and upper hex") << "&#65;&#x42;&#X43;" << "ABC";
  // D800 is a surrogate, 110000 is one past the last code point, and 8589934592 is 2 to the power
  // 33, which would wrap to 0 in 32 bits.
  QTest::newRow("surrogate, beyond U+10FFFF, beyond 32 bits kept")
      << "&#xD800; &#x110000; &#8589934592;" << "&#xD800; &#x110000; &#8589934592;";
  QTest::newRow("unknown, wrong case, no semicolon kept") << "&bogus; &AMP; &amp x" << "&bogus; &AMP; &amp x";
  QTest::newRow("one-letter name and bare number sign kept") << "&a; &#; &#x;" << "&a; &#; &#x;";
  QTest::newRow("two no-break spaces are one blank") << "a&nbsp;&nbsp;b" << "a b";
  QTest::newRow("numeric no-break space") << "a&#160;b" << "a b";
  QTest::newRow("soft hyphen, U+200B, U+FEFF vanish") << "a&shy;b&#x200B;c&#xFEFF;d" << "abcd";
  QTest::newRow("space references") << "a&ensp;b&emsp;c&thinsp;d&hairsp;e&ZeroWidthSpace;f" << "a b c d ef";
  QTest::newRow("European mail") << "Gr&uuml;&szlig;e, caf&eacute; &auml; &Ccedil;a &euro;5 &trade;"
                                 << u(u8"Grüße, café ä Ça €5 ™");
  QTest::newRow("Greek and symbols") << "&Omega;&omega;&sigmaf; &rarr; &hearts;" << u(u8"Ωως → ♥");
  // Invisible characters and blanks.
  QTest::newRow("ZWJ between emoji") << u(u8"👨\u200D👩") << u(u8"👨\u200D👩");
  // A variation selector stands between the heart and the joiner, so looking only at the character
  // right before the joiner would not find an emoji.
  QTest::newRow("ZWJ after U+FE0F") << u(u8"❤\uFE0F\u200D🔥") << u(u8"❤\uFE0F\u200D🔥");
  QTest::newRow("ZWJ and ZWNJ between letters") << u(u8"a\u200Db क\u200Cष") << u(u8"a\u200Db क\u200Cष");
  QTest::newRow("ZWJ at the start dropped") << u(u8"\u200Dab") << "ab";
  QTest::newRow("ZWJ after a blank dropped") << u(u8"a \u200Db") << "a b";
  QTest::newRow("ZWJ between emoji and a letter dropped") << u(u8"👨\u200Da") << u(u8"👨a");
  QTest::newRow("combining grapheme joiner dropped") << u(u8"a\u034Fb") << "ab";
  QTest::newRow("direction marks and controls dropped") << u(u8"a\u200Eb\u202Ec\u0007d\u2060e") << "abcde";
  QTest::newRow("tabs, CRs and LFs become blanks") << "a\tb\r\nc\rd\n\ne" << "a b c d e";
  QTest::newRow("separators and wide spaces become blanks") << u(u8"a\u2028b\u3000c\u00A0d\u0085e")
                                                            << "a b c d e";
  QTest::newRow("CJK text") << u(u8"<p>你好，世界</p><p>明天见</p>") << u(u8"你好，世界 明天见");
  QTest::newRow("beyond the basic plane") << u(u8"&#x1F600; <b>📨</b>") << u(u8"😀 📨");
}

void ReadableTextTest::readableText() {
  QFETCH(QString, html);
  QFETCH(QString, text);
  QCOMPARE(plainTextFromMailHTML(html), text);
}

// Tests the decoder alone, without the tag, invisible-character and blank handling of the table
// above, so a NUL can be seen to survive.
void ReadableTextTest::referencesDecodeOnce_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("decoded");
  QTest::newRow("double escaped") << "&amp;lt;" << "&lt;";
  // The first &amp; becomes &, and the "amp;amp;" after it is not read again, although it now
  // forms a new reference with that &.
  QTest::newRow("a reference made of two") << "&amp;amp;amp;" << "&amp;amp;";
  QTest::newRow("NUL by number") << "a&#0;b" << QStringLiteral("a") + QChar(u'\0') + "b";
  QTest::newRow("leading zeros") << "&#x0000041;&#0066;" << "AB";
  QTest::newRow("largest scalar") << "&#x10FFFF;" << QString::fromUcs4(U"\U0010FFFF", 1);
  QTest::newRow("nothing to decode") << "plain & simple" << "plain & simple";
}

void ReadableTextTest::referencesDecodeOnce() {
  QFETCH(QString, text);
  QFETCH(QString, decoded);
  QCOMPARE(decodeHTMLEntities(text), decoded);
}

// Inputs that a backtracking engine takes quadratic time on: they must come
// out right (a quadratic pass would not finish within the test's time).
void ReadableTextTest::hostileHTMLEndsInItsSize() {
  // No span is ever closed, so each is only a tag to remove. Searching to the end for a closing
  // tag from each of the 100,000 would be quadratic.
  QCOMPARE(plainTextFromMailHTML(QStringLiteral("<span hidden>").repeated(100000) + "end"), QStringLiteral("end"));
  QCOMPARE(plainTextFromMailHTML(QStringLiteral("<span hidden>x").repeated(50000)),
           QStringLiteral("x ").repeated(50000).trimmed());
  // A start tag of megabytes without ">".
  const QString huge = "<p " + QStringLiteral("hidden style=\"display:none\" ").repeated(100000) + "text";
  // A tag needs its ">"; with none in the input the whole of it is text, with only its blanks
  // merged.
  QCOMPARE(plainTextFromMailHTML(huge), huge.simplified());
  QCOMPARE(plainTextFromMailHTML(QStringLiteral("<a ").repeated(200000) + ">x"), QStringLiteral("x"));
  // 100,000 nested blocks.
  const QString nested = QStringLiteral("<div hidden>").repeated(100000) + "deep" + QStringLiteral("</div>").repeated(100000);
  QCOMPARE(plainTextFromMailHTML(nested), QString());
  QCOMPARE(plainTextFromMailHTML(QStringLiteral("<script>").repeated(100000) + "x"), QStringLiteral("x"));
  QCOMPARE(plainTextFromMailHTML(QStringLiteral("<!--").repeated(100000) + "x"), QStringLiteral("<!--").repeated(100000) + "x");
  // Only the last "&#" forms a reference, "&#1;". It decodes to the control character U+0001,
  // which is dropped, so 99,999 pairs remain.
  QCOMPARE(plainTextFromMailHTML(QStringLiteral("&#").repeated(100000) + "1;"), QStringLiteral("&#").repeated(99999));
}

void ReadableTextTest::plainBodyWins() {
  // The outer blanks go, but the line breaks inside stay, unlike in text made from HTML.
  QCOMPARE(readableMessageText(QStringLiteral("\n\n  Hello\n\nWorld  \n\n"), QStringLiteral("<b>html</b>")),
           QStringLiteral("Hello\n\nWorld"));
  QCOMPARE(readableMessageText(QStringLiteral(" \n\t"), QStringLiteral("<p>From&nbsp;HTML</p>")),
           QStringLiteral("From HTML"));
  QCOMPARE(readableMessageText(QStringLiteral(" \n"), std::nullopt), QString());
}

// The class with Q_OBJECT is defined in a source file, so the .moc file has to be included after
// it.
PIMO_APP_TEST(ReadableTextTest)
#include "readable_text_test.moc"
