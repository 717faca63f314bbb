// The pure rules of the safe mail view: the document, the inline rewrite,
// navigation, heights, inline addresses, the remote-image test, the body
// choice, the nesting bound and the readable text.
#include <QtTest/QTest>

#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/mail/MailHTMLDocument.h"
#include "PimoMac/mail/MailHTMLNesting.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// Lets the enum travel in a QVariant, which addColumn and QFETCH need for the navigation table.
// The macro has to stand at global scope and ahead of that use.
Q_DECLARE_METATYPE(SafeMailNavigationDecision)

class MailHTMLDocumentTest : public QObject {
  Q_OBJECT

 private:
  // QtTest calls the slot ending in _data first and then runs the test of the same name once for
  // each row. The two switches work independently: remote images add https: and http: to the image
  // sources, an inline loader adds pimo-inline:, and data: is there in all four rows.
  Q_SLOT void documentCarriesThePolicyOfItsInputs_data() {
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("inlineLoader");
    QTest::addColumn<QString>("imageSources");
    QTest::newRow("blocked, no loader") << false << false << "img-src data:;";
    QTest::newRow("blocked, loader") << false << true << "img-src data: pimo-inline:;";
    QTest::newRow("allowed, no loader") << true << false << "img-src data: https: http:;";
    QTest::newRow("allowed, loader") << true << true << "img-src data: https: http: pimo-inline:;";
  }
  Q_SLOT void documentCarriesThePolicyOfItsInputs() {
    // QFETCH finds a column by the variable's name and type, so both have to match the addColumn
    // call.
    QFETCH(bool, remote);
    QFETCH(bool, inlineLoader);
    QFETCH(QString, imageSources);
    const QString html = QStringLiteral("<p>Hi <img src=cid:a1></p>");
    for (auto presentation : {SafeMailHTMLPresentation::embedded, SafeMailHTMLPresentation::reader}) {
      const QString document = safeMailHTMLDocument(html, remote, presentation, inlineLoader);
      QVERIFY(document.startsWith(QLatin1String("<!doctype html>")));
      // The policy is compared as one piece, from the opening quote to the closing one, so a
      // directive added, dropped or moved fails here. The semicolon after img-src comes from the
      // table.
      QVERIFY(document.contains(QStringLiteral("content=\"default-src 'none'; ") + imageSources +
                                QStringLiteral(" style-src 'unsafe-inline'; font-src data:; base-uri 'none'; "
                                               "form-action 'none'; frame-src 'none'; object-src 'none'\"")));
      // Only the reader scrolls its own page; the embedded document hides its vertical overflow.
      QVERIFY(document.contains(presentation == SafeMailHTMLPresentation::embedded ? "overflow-y: hidden;"
                                                                                   : "overflow-y: auto;"));
      QVERIFY(document.contains(QLatin1String("font: 15px system-ui, sans-serif;")));
      QVERIFY(!document.contains(QLatin1String("-apple-system")));
      QVERIFY(document.contains(QLatin1String("<div class=\"pimo-message-root\">")));
      QVERIFY(document.endsWith(QLatin1String("</div></body>\n</html>\n")));
      // The cid address is rewritten only when there is a loader to answer it, in step with the
      // policy, which names the scheme in the same two rows.
      QCOMPARE(document.contains(QLatin1String("pimo-inline://resource/a1")), inlineLoader);
      // Building twice from the same inputs has to give the same text, so nothing random or
      // time-dependent may enter the document.
      QCOMPARE(document, safeMailHTMLDocument(html, remote, presentation, inlineLoader));
    }
    QVERIFY(safeMailHTMLDocument(html, remote, SafeMailHTMLPresentation::embedded, inlineLoader) !=
            safeMailHTMLDocument(html, remote, SafeMailHTMLPresentation::reader, inlineLoader));
  }

  // What would load or render besides the mail's own images goes inert, in
  // any letter case; look-alike names and the mail's images stay.
  Q_SLOT void loadingElementsBecomeInert_data() {
    // The tag name is replaced and the attributes stay as written. Elements with content become
    // template, whose content the browser does not render; those without an end tag become wbr,
    // which has none either and ignores src and href.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("inert");
    QTest::newRow("srcdoc frame") << "<iframe srcdoc=\"<img src=x>\"></iframe>"
                                  << "<template srcdoc=\"<img src=x>\"></template>";
    // The source element may stay, as inside a template it loads nothing. The end tag has to be
    // renamed too, or the template would swallow the rest of the mail.
    QTest::newRow("video poster") << "<VIDEO poster=p.gif><source src=v.mp4></VIDEO>"
                                  << "<template poster=p.gif><source src=v.mp4></template>";
    QTest::newRow("frameset") << "<frameset><frame src=f></frameset>" << "<template><wbr src=f></template>";
    QTest::newRow("preload") << "<link rel=preload as=image href=x><Link/>" << "<wbr rel=preload as=image href=x><wbr/>";
    QTest::newRow("plug-ins") << "<object data=o><embed src=e></object>" << "<template data=o><wbr src=e></template>";
    // A line break ends a tag name just as a space does.
    QTest::newRow("image button") << "<input\ntype=image src=i>" << "<wbr\ntype=image src=i>";
    // The whole name has to match: "linked" begins with "link" and "iframes" with "iframe", yet
    // both stay.
    QTest::newRow("look-alikes") << "<linked>a</linked><iframes><videos>" << "<linked>a</linked><iframes><videos>";
    QTest::newRow("own images") << "<img src=x><picture><source srcset=y></picture>"
                                << "<img src=x><picture><source srcset=y></picture>";
  }
  Q_SLOT void loadingElementsBecomeInert() {
    QFETCH(QString, html);
    QFETCH(QString, inert);
    QCOMPARE(withoutLoadingElements(html), inert);
    // Checks that the document builder applies the step as well, even where remote images are
    // allowed.
    QVERIFY(safeMailHTMLDocument(html, true, SafeMailHTMLPresentation::embedded, false).contains(inert));
  }

  Q_SLOT void darkCapableHTMLGetsTheCanvasColours() {
    // The word "dark" in ordinary text must not turn the dark colours on; the mail has to mention
    // color-scheme too.
    const QString plain = safeMailHTMLDocument(QStringLiteral("<p>dark chocolate</p>"), false,
                                               SafeMailHTMLPresentation::embedded, false);
    QVERIFY(plain.contains(QLatin1String(":root { color-scheme: light; background: #ffffff; }")));
    QVERIFY(plain.contains(QLatin1String("color: #1d1d1f;")));
    const QString dark = safeMailHTMLDocument(QStringLiteral("<meta name=color-scheme content='light dark'>"), false,
                                              SafeMailHTMLPresentation::embedded, false);
    // Canvas and CanvasText are CSS system colours that follow the scheme in use, so text and
    // background change together.
    QVERIFY(dark.contains(QLatin1String(":root { color-scheme: light dark; background: Canvas; }")));
    QVERIFY(dark.contains(QLatin1String("color: CanvasText;")));
    // The link colours are the palette's accent.
    QCOMPARE(QString::fromLatin1(kMailLinkColorLight), PimoPalette::accent().light().name().toUpper());
    // QColor::name gives lower-case hex digits, hence toUpper before the comparison with the
    // constant.
    QCOMPARE(QString::fromLatin1(kMailLinkColorDark), PimoPalette::accent().dark().name().toUpper());
  }

  // The rule is a plain text search in any letter case: the mail counts as dark-capable when it
  // holds both "color-scheme" and "dark", wherever they stand. The last two rows have just one of
  // the words each.
  Q_SLOT void darkSchemeIsReadFromTheText_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("dark");
    QTest::newRow("media query") << "@media (PREFERS-COLOR-SCHEME: DARK) {}" << true;
    // The two words need not belong together: the style asks for light and "dark" is only body
    // text, yet the answer is true.
    QTest::newRow("color-scheme and dark elsewhere") << "<style>:root{color-scheme:light}</style> dark" << true;
    QTest::newRow("supported-color-schemes") << "<meta name=supported-color-schemes content='light dark'>" << true;
    QTest::newRow("dark without color-scheme") << "<p>dark mode is great</p>" << false;
    QTest::newRow("color-scheme without dark") << "<meta name=color-scheme content=light>" << false;
  }
  Q_SLOT void darkSchemeIsReadFromTheText() {
    QFETCH(QString, html);
    QFETCH(bool, dark);
    QCOMPARE(mailPrefersDarkScheme(html), dark);
  }

  // Only the "cid:" prefix changes, in any letter case and with any quoting. Attribute names,
  // quotes, spaces and whatever follows the content id stay as they were.
  Q_SLOT void cidReferencesPointAtTheInlineScheme_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("rewritten");
    QTest::newRow("unquoted") << "<img src=cid:a1>" << "<img src=pimo-inline://resource/a1>";
    QTest::newRow("double quoted, capitals") << "<IMG SRC=\"CID:a1\">" << "<IMG SRC=\"pimo-inline://resource/a1\">";
    QTest::newRow("single quoted, spaces") << "<img src = 'Cid:a1'>" << "<img src = 'pimo-inline://resource/a1'>";
    QTest::newRow("background") << "<td background=cid:bg>" << "<td background=pimo-inline://resource/bg>";
    // The density "2x" after the address has to survive, since srcset holds more than a bare
    // address.
    QTest::newRow("srcset") << "<img srcset=\"cid:x 2x\">" << "<img srcset=\"pimo-inline://resource/x 2x\">";
    QTest::newRow("style url") << "<p style=\"background:url( 'cid:b@c')\">"
                               << "<p style=\"background:url( 'pimo-inline://resource/b@c')\">";
    // Neither decoded nor lower-cased here; inlineContentID does the decoding when the address is
    // asked for.
    QTest::newRow("content id kept byte for byte") << "<img src=cid:Image001%20.PNG>"
                                                   << "<img src=pimo-inline://resource/Image001%20.PNG>";
    // A cid address counts only where an image is loaded from, not in running text and, as the
    // next row shows, not as the target of a link.
    QTest::newRow("plain text stays") << "write to cid:a1 please" << "write to cid:a1 please";
    QTest::newRow("href stays") << "<a href=cid:a1>" << "<a href=cid:a1>";
  }
  Q_SLOT void cidReferencesPointAtTheInlineScheme() {
    QFETCH(QString, html);
    QFETCH(QString, rewritten);
    QCOMPARE(rewriteInlineReferences(html), rewritten);
  }
  // A view names each document's host; the content ids stay as written.
  Q_SLOT void aDocumentsHostNamesItsInlineAddresses() {
    // The tail "\\1 $1" looks like references to regular expression groups. It has to come out
    // unchanged, which shows that text of the mail is never read as a replacement pattern.
    const QString html = QStringLiteral("<img src=cid:image001.png><p style=\"background:url(cid:bg)\">\\1 $1");
    QCOMPARE(rewriteInlineReferences(html, QStringLiteral("vab12-7")),
             QStringLiteral("<img src=pimo-inline://vab12-7/image001.png>"
                            "<p style=\"background:url(pimo-inline://vab12-7/bg)\">\\1 $1"));
    const QString document =
        safeMailHTMLDocument(html, false, SafeMailHTMLPresentation::embedded, true, QStringLiteral("vab12-7"));
    QVERIFY(document.contains(QLatin1String("pimo-inline://vab12-7/image001.png")));
    QVERIFY(!document.contains(QLatin1String("pimo-inline://resource/")));
    // The way back: given the same host, the address yields the content id that was written into
    // the mail.
    QCOMPARE(inlineContentID(QUrl("pimo-inline://vab12-7/image001.png"), QStringLiteral("vab12-7")).value_or(""),
             QString("image001.png"));
    // Another document's address, or the default one, is not this document's.
    QVERIFY(!inlineContentID(QUrl("pimo-inline://vab12-6/image001.png"), QStringLiteral("vab12-7")));
    QVERIFY(!inlineContentID(QUrl("pimo-inline://resource/image001.png"), QStringLiteral("vab12-7")));
    // An empty expected host must not match an address that has no host.
    QVERIFY(!inlineContentID(QUrl("pimo-inline:///image001.png"), QString()));
  }

  // Two conditions have to hold for openExternally: the user clicked, and the scheme is http,
  // https or mailto. Everything else is cancelled.
  Q_SLOT void onlyAClickLeavesTheMessage_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("clicked");
    QTest::addColumn<SafeMailNavigationDecision>("decision");
    using D = SafeMailNavigationDecision;
    QTest::newRow("https click") << "https://example.org/" << true << D::openExternally;
    // QUrl lower-cases the scheme while parsing, so capitals make no difference.
    QTest::newRow("HTTPS click") << "HTTPS://example.org/" << true << D::openExternally;
    QTest::newRow("http click") << "http://example.org/" << true << D::openExternally;
    QTest::newRow("mailto click") << "mailto:ann@example.org" << true << D::openExternally;
    QTest::newRow("javascript click") << "javascript:alert(1)" << true << D::cancel;
    QTest::newRow("file click") << "file:///etc/passwd" << true << D::cancel;
    QTest::newRow("data click") << "data:text/html,<b>x</b>" << true << D::cancel;
    // The same address that opens on a click is cancelled without one, so a mail cannot send the
    // reader anywhere by itself.
    QTest::newRow("redirect to https") << "https://example.org/" << false << D::cancel;
    QTest::newRow("no address") << "" << true << D::cancel;
  }
  Q_SLOT void onlyAClickLeavesTheMessage() {
    QFETCH(QString, url);
    QFETCH(bool, clicked);
    QFETCH(SafeMailNavigationDecision, decision);
    QCOMPARE(navigationDecision(QUrl(url), clicked), decision);
  }

  // A height is rounded up, raised to at least 100, and replaced by 1600 with isLong set once it
  // passes 4800. The write flag says whether the change from the current height is large enough to
  // apply.
  Q_SLOT void heightsFollowTheRule_data() {
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("isLong");
    QTest::addColumn<bool>("write");
    QTest::newRow("50 -> 100") << 50.0 << 160.0 << 100.0 << false << true;
    // The limit itself still counts as normal; the next row, 0.2 above it, is already long.
    QTest::newRow("4800 stays") << 4800.0 << 160.0 << 4800.0 << false << true;
    QTest::newRow("4800.2 is long") << 4800.2 << 160.0 << 1600.0 << true << true;
    // 300.6 becomes 301, only 1 away from the current 300, so nothing is written. In the next row
    // 302.5 becomes 303, and a difference of 3 is written.
    QTest::newRow("300.6 over 300 writes nothing") << 300.6 << 300.0 << 301.0 << false << false;
    QTest::newRow("302.5 over 300 writes") << 302.5 << 300.0 << 303.0 << false << true;
  }
  Q_SLOT void heightsFollowTheRule() {
    QFETCH(double, measured);
    QFETCH(double, current);
    QFETCH(double, height);
    QFETCH(bool, isLong);
    QFETCH(bool, write);
    const auto result = measuredHeight(measured, current);
    // Checked first, because the lines below dereference the result.
    QVERIFY(result);
    QCOMPARE(result->height, height);
    QCOMPARE(result->isLong, isLong);
    QCOMPARE(result->write, write);
  }
  Q_SLOT void invalidHeightsAreDropped() {
    // Zero, negative, infinite and NaN measurements yield no result at all instead of being raised
    // to the minimum of 100.
    for (double x : {0.0, -5.0, qInf(), qQNaN()}) QVERIFY(!measuredHeight(x, 160));
  }

  // The id is what remains of the path once its leading slashes are gone and its escapes are
  // decoded. It must not be empty and may take up at most 1024 bytes.
  Q_SLOT void inlineAddressesGiveTheirContentID_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("contentID");  // empty: refused
    const QString id1024(1024, 'a');
    QTest::newRow("plain") << "pimo-inline://resource/a1" << "a1";
    QTest::newRow("scheme in capitals") << "PIMO-INLINE://resource/a1" << "a1";
    QTest::newRow("several slashes") << "pimo-inline://resource///a" << "a";
    // "%2540" decodes to "%40" and that to "@", so two rounds of decoding are needed.
    QTest::newRow("encoded twice") << "pimo-inline://resource/a%2540b" << "a@b";
    // The first round turns "%25" into "%" and leaves "50%zz". As "%zz" is no valid escape, the
    // second round cannot apply and the text of the first is kept.
    QTest::newRow("not a valid escape after decoding") << "pimo-inline://resource/50%25zz" << "50%zz";
    QTest::newRow("1024 bytes") << "pimo-inline://resource/" + id1024 << id1024;
    QTest::newRow("1025 bytes") << "pimo-inline://resource/" + id1024 + "b" << "";
    // The limit counts UTF-8 bytes, not characters: 513 times "é" at two bytes each is 1026 bytes,
    // over the limit with only 513 characters.
    QTest::newRow("multi-byte over 1024 bytes") << "pimo-inline://resource/" + QString(513, QChar(0xE9)) << "";
    QTest::newRow("other host") << "pimo-inline://other/x" << "";
    QTest::newRow("empty id") << "pimo-inline://resource///" << "";
    QTest::newRow("other scheme") << "https://resource/x" << "";
  }
  Q_SLOT void inlineAddressesGiveTheirContentID() {
    QFETCH(QString, url);
    QFETCH(QString, contentID);
    const auto found = inlineContentID(QUrl(url));
    // A refused address returns no value, which value_or turns into the empty string used by the
    // table.
    QCOMPARE(found.value_or(QString()), contentID);
  }

  // An http or https address counts when it stands where an image is loaded from: image
  // attributes, backgrounds, url() in a style or an svg image. Quoting and letter case do not
  // matter.
  Q_SLOT void remoteImagesAreDetected_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("remote");
    QTest::newRow("src") << "<img src=\"https://t.example/p.gif\">" << true;
    QTest::newRow("unquoted, capitals") << "<IMG SRC=HTTP://t.example/p.gif>" << true;
    QTest::newRow("data-src") << "<img data-src='https://t.example/p'>" << true;
    // The first candidate is a relative address, so the whole list has to be searched and not just
    // its beginning.
    QTest::newRow("srcset later in value") << "<img srcset=\"a.png 1x, https://t.example/b.png 2x\">" << true;
    QTest::newRow("background") << "<td background=https://t.example/bg>" << true;
    QTest::newRow("style url") << "<div style=\"background:url( 'https://t.example/x')\">" << true;
    QTest::newRow("svg image") << "<svg><image xlink:href=\"https://t.example/i.svg\"/></svg>" << true;
    QTest::newRow("cid only") << "<img src=cid:a1>" << false;
    // Not an image, so it does not count here; withoutLoadingElements turns link elements into wbr
    // anyway.
    QTest::newRow("link element") << "<link rel=stylesheet href=https://t.example/s.css>" << false;
    QTest::newRow("plain text address") << "<p>see https://example.org</p>" << false;
  }
  Q_SLOT void remoteImagesAreDetected() {
    QFETCH(QString, html);
    QFETCH(bool, remote);
    QCOMPARE(refersToRemoteImages(html), remote);
  }

  // The order is plain body, HTML body, snippet, and the first with more than white space wins. A
  // winning snippet is reported as plain, as is the empty result when all three are blank.
  Q_SLOT void theBodyIsChosen() {
    QCOMPARE(firstNonBlank("plain", QString(" \n\t"), "snip"), (MailBodyChoice{"plain", MailBodyKind::plain}));
    QCOMPARE(firstNonBlank(" \n", std::nullopt, "snip"), (MailBodyChoice{"snip", MailBodyKind::plain}));
    // Blank refers to the source text, not to what it would render: "<p></p> " shows nothing but
    // still wins over the snippet, and its trailing space is kept.
    QCOMPARE(firstNonBlank("", QString("<p></p> "), "snip"), (MailBodyChoice{"<p></p> ", MailBodyKind::html}));
    QCOMPARE(firstNonBlank("", std::nullopt, ""), (MailBodyChoice{"", MailBodyKind::plain}));
  }

  // Flat mail with thousands of elements the parser closes itself, or that
  // never open, stays byte for byte under the bound.
  Q_SLOT void markupWithinTheBoundStaysAsWritten_data() {
    // Each pattern is repeated 2000 times, far more than the 512 levels allowed. Counting every
    // start tag without an end tag as one level deeper would cut these mails, although the browser
    // closes such elements itself and the tree stays flat.
    QTest::addColumn<QString>("html");
    QTest::newRow("unclosed paragraphs") << QStringLiteral("<p>para").repeated(2000);
    QTest::newRow("unclosed list items") << "<ul>" + QStringLiteral("<li>item").repeated(2000) + "</ul>";
    QTest::newRow("definition list") << "<dl>" + QStringLiteral("<dt>t<dd>d").repeated(2000) + "</dl>";
    QTest::newRow("unclosed rows and cells")
        << "<table>" + QStringLiteral("<tr><td>a<td>b<th>c").repeated(2000) + "</table>";
    QTest::newRow("table sections") << "<table>" + QStringLiteral("<tbody><tr><td>x<thead><tr><th>y").repeated(2000);
    QTest::newRow("options") << "<select>" + QStringLiteral("<option>o<optgroup label=g>").repeated(2000);
    QTest::newRow("headings") << QStringLiteral("<h2>title<h3>sub").repeated(2000);
    QTest::newRow("unclosed links") << QStringLiteral("<a href=\"https://example.org/\">link ").repeated(2000);
    QTest::newRow("self-closed svg shapes") << "<svg>" + QStringLiteral("<path d=\"M0 0\"/>").repeated(2000) + "</svg>";
    QTest::newRow("void elements") << QStringLiteral("<br><img src=x><hr/><input><wbr>").repeated(2000);
    // Here font is closed before the p opened inside it, so an end tag may have to match an
    // element that is not the innermost one.
    QTest::newRow("formatting across blocks") << QStringLiteral("<font face=x><p>x</font></p>").repeated(2000);
    // The tags in these places are text to the parser. Counted as elements, they would add one
    // open div after another.
    QTest::newRow("tags inside comments, raw text and attribute values")
        << QStringLiteral("<!-- <div> --><style>/* <div> */</style><textarea><div></textarea>"
                          "<span title='a>b'>x</span><script><div></script>")
               .repeated(2000);
    QTest::newRow("document tags") << QStringLiteral("<html><head><body>x</body></html>").repeated(2000);
  }
  Q_SLOT void markupWithinTheBoundStaysAsWritten() {
    QFETCH(QString, html);
    QCOMPARE(mailHTMLWithBoundedNesting(html), html);
  }

  // A start tag beyond the bound is dropped together with its own end tag, while the text between
  // them stays.
  Q_SLOT void nestingPastTheBoundGoes_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QString>("bounded");
    // With a bound of 3, the two innermost of five pairs go and "x" ends up in the third div.
    QTest::newRow("deep blocks") << QStringLiteral("<div>").repeated(5) + "x" + QStringLiteral("</div>").repeated(5)
                                 << 3 << QStringLiteral("<div>").repeated(3) + "x" + QStringLiteral("</div>").repeated(3);
    QTest::newRow("never closed") << QStringLiteral("<div>").repeated(5) + "x" << 3
                                  << QStringLiteral("<div>").repeated(3) + "x";
    // The third and fourth div go. The end tags after "a" and "b" belong to them and go too, so
    // "c" is still inside the second div, and the paragraph, opened after everything is closed, is
    // kept.
    QTest::newRow("text and what follows stay") << "<div><div><div><div>a</div>b</div>c</div></div><p>d</p>" << 2
                                                << "<div><div>abc</div></div><p>d</p>";
    // The ">" inside the quoted style value does not end the tag; cutting there would leave the
    // rest of the attribute as visible text.
    QTest::newRow("a start tag goes with its attributes")
        << "<blockquote type=cite><div style=\"a>b\"><span>x</span></div></blockquote>" << 1
        << "<blockquote type=cite>x</blockquote>";
    // The "<div>" in the style element is text and is kept, and br opens no level, so only the
    // real inner div is dropped.
    QTest::newRow("raw text and void elements stay") << "<div><div><style><div></style><br></div></div>" << 1
                                                     << "<div><style><div></style><br></div>";
    // An unfinished tag at the end of the input is passed through as it is.
    QTest::newRow("a tag cut off at the end") << "<div><div><span" << 1 << "<div><span";
    // Dropping the inner div would put "<" directly before "script>" and so create a script tag
    // the mail never had. The empty comment inserted in its place keeps the two apart.
    QTest::newRow("a lone < never meets what followed the dropped tag")
        << "<div>a<<div>script>x</div></div>" << 1 << "<div>a<<!---->script>x</div>";
  }
  Q_SLOT void nestingPastTheBoundGoes() {
    QFETCH(QString, html);
    QFETCH(int, bound);
    QFETCH(QString, bounded);
    QCOMPARE(mailHTMLWithBoundedNesting(html, bound), bounded);
  }
  // The web engine's parser is quadratic in the depth of open blocks: a
  // hostile mail's 100,000 reaches the page 512 deep.
  Q_SLOT void theDocumentBoundsTheMailsNesting() {
    // The bound has to take effect inside the document builder too, not just when the function is
    // called directly.
    const QString deep = QStringLiteral("<div>").repeated(100000) + "deep" + QStringLiteral("</div>").repeated(100000);
    const QString document = safeMailHTMLDocument(deep, false, SafeMailHTMLPresentation::embedded, false);
    // Counts "<div" without the closing bracket, because the message root has a class attribute.
    // That root is the one above the bound, and start and end tags have to balance.
    QCOMPARE(document.count(QLatin1String("<div")), kMailHTMLMaxNesting + 1);  // and the message root
    QCOMPARE(document.count(QLatin1String("</div>")), kMailHTMLMaxNesting + 1);
    QVERIFY(document.contains(QStringLiteral("<div>").repeated(kMailHTMLMaxNesting) + "deep"));
  }

  // Tags act as gaps, references are decoded, hidden parts are left out, and runs of white space
  // shrink to one space with none at the ends.
  Q_SLOT void readableTextOfHTML_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    // The expected text is written with a no-break space that is then replaced: "&nbsp;" has to
    // come out as an ordinary space. The references cover the named, hexadecimal and decimal
    // forms.
    QTest::newRow("tags and references") << "<p>Hello&nbsp;<b>Ann</b> &amp; &#x42;ob&#33;</p>" << QString::fromUtf8("Hello\u00a0Ann & Bob!").replace(QChar(0xA0), ' ');
    QTest::newRow("script style head comment")
        << "<head><title>T</title></head><SCRIPT>x()</SCRIPT><style>p{}</style><!-- hid -->Shown" << "Shown";
    QTest::newRow("hidden elements")
        << "<div hidden>a</div><span aria-hidden=\"true\">b</span><p style=\"display: none\">c</p>"
           "<p style='visibility:hidden'>d</p>e"
        << "e";
    // The zero-width space and the control character vanish without leaving a gap, unlike a tag.
    QTest::newRow("invisible characters") << QString::fromUtf8("a\u200bb\u0007c") << "abc";
    QTest::newRow("white space runs") << "  one \n\n two\t " << "one two";
    QTest::newRow("tag only") << "<br><img src=x>" << "";
    // The first tag runs from "<a" to the next ">", taking "<b" with it, and leaves one space
    // between "x" and "y".
    QTest::newRow("tag left open") << "x<a <b>y<c d" << "x y<c d";  // the last "<" has no ">": no tag
    QTest::newRow("umlauts kept") << QString::fromUtf8("<p>Grüße</p>") << QString::fromUtf8("Grüße");
    // These characters take two UTF-16 units each in a QString, so neither decoding the reference
    // nor filtering invisible characters may split the pair.
    QTest::newRow("beyond the basic plane") << QString::fromUtf8("&#x1F600; <b>\U0001F4E8</b>")
                                            << QString::fromUtf8("\U0001F600 \U0001F4E8");
  }
  Q_SLOT void readableTextOfHTML() {
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(plainTextFromMailHTML(html), text);
  }
  Q_SLOT void readableMessageTextPrefersThePlainBody() {
    // The plain body wins when it has any text, and is trimmed. One of only white space falls
    // through to the HTML, and with neither the result is empty.
    QCOMPARE(readableMessageText("  Plain \n", QString("<b>html</b>")), QString("Plain"));
    QCOMPARE(readableMessageText(" \n", QString("<b>html</b>")), QString("html"));
    QCOMPARE(readableMessageText("", std::nullopt), QString());
  }
  // CRLF and a lone CR become LF, and white space is removed at the end only.
  Q_SLOT void plainBodyShowsItsLinesWithoutTheMailsLineEnds_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("crlf") << "Chain body 3.\r\n" << "Chain body 3.";
    // The blank line between the paragraphs stays, while the one at the end and the line holding a
    // single space go.
    QTest::newRow("paragraphs") << "Hi\r\n\r\nAnn\r\n\r\n \r\n" << "Hi\n\nAnn";
    QTest::newRow("lone cr") << "a\rb" << "a\nb";
    // Leading spaces are part of how the mail is laid out, so a trim on both sides would be wrong
    // here.
    QTest::newRow("leading indent kept") << "  > quoted\n" << "  > quoted";
    QTest::newRow("blank") << "\r\n \t" << "";
  }
  Q_SLOT void plainBodyShowsItsLinesWithoutTheMailsLineEnds() {
    QFETCH(QString, body);
    QFETCH(QString, shown);
    QCOMPARE(plainBodyDisplayText(body), shown);
  }
};

PIMO_APP_TEST(MailHTMLDocumentTest)
#include "mail_html_document_test.moc"
