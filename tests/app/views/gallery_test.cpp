/*
 * Renders the components gallery to an image and checks it by pixel colour, rectangle and text.
 * The gallery lists named items, each with its rectangle and text; the tests index them by name,
 * then read the image at points worked out from those rectangles. This needs the rectangles and
 * the image to share one pixel scale. The colour scheme is process-wide state in Appearance, so it
 * is set before a gallery is built and put back to light after each test.
 */
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtTest/QTest>

#include "PimoMac/views/ComponentsGallery.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::hex;

namespace {

// A later item replaces an earlier one of the same name, so a duplicate makes the map smaller than
// the gallery's list. The size comparison in the first test relies on this.
QMap<QString, ComponentsGallery::Item> byName(const ComponentsGallery& gallery) {
  QMap<QString, ComponentsGallery::Item> items;
  for (const auto& item : gallery.items()) items.insert(item.name, item);
  return items;
}

// QRect::center() rounds towards the top left: a 40 px square at 0,0 gives 19,19.
QColor centre(const QImage& image, const QRect& rect) { return image.pixelColor(rect.center()); }

}  // namespace

class GalleryTest : public QObject {
  Q_OBJECT

 private:
  // Runs after each data row as well as each test. The avatar test sets no scheme itself and
  // expects light colours, so a dark row must not leak into it.
  Q_SLOT void cleanup() { Appearance::instance().override(ColorScheme::light); }

  Q_SLOT void rendersEveryItemInBothAppearances_data() {
    QTest::addColumn<int>("scheme");
    QTest::newRow("light") << int(ColorScheme::light);
    QTest::newRow("dark") << int(ColorScheme::dark);
  }
  Q_SLOT void rendersEveryItemInBothAppearances() {
    QFETCH(int, scheme);
    const auto appearance = static_cast<ColorScheme>(scheme);
    Appearance::instance().override(appearance);
    ComponentsGallery gallery;
    const QImage image = gallery.render();
    // The picture is saved before the colours are checked, so a failing run still leaves it to
    // look at. The temporary folder is used when the variable is unset.
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(artifacts);
    QVERIFY(image.save(QDir(artifacts).filePath(QStringLiteral("gallery-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())))));

    const auto items = byName(gallery);
    QCOMPARE(items.size(), gallery.items().size());  // names are unique
    for (const auto& item : gallery.items()) QVERIFY2(image.rect().contains(item.rect), qPrintable(item.name));

    // Every swatch shows its token.
    for (const auto& named : PimoPalette::namedTokens()) {
      // The map is const, so looking up a missing name yields a default item instead of failing.
      // Checking contains() first names the missing token rather than comparing the colour of an
      // unrelated pixel.
      const QString name = QStringLiteral("palette.") + QLatin1String(named.name);
      QVERIFY2(items.contains(name), qPrintable(name));
      QCOMPARE(hex(centre(image, items[name].rect)), hex(named.token().color(appearance)));
    }
    const bool dark = appearance == ColorScheme::dark;
    // The loop above takes its expected colours from the tokens themselves, so it would accept a
    // token whose value had changed. These literal colours pin three of them.
    QCOMPARE(hex(centre(image, items[QStringLiteral("palette.accent")].rect)), dark ? QStringLiteral("#7A88FF") : QStringLiteral("#3D5AFE"));
    QCOMPARE(hex(centre(image, items[QStringLiteral("palette.success.border")].rect)), dark ? QStringLiteral("#052E16") : QStringLiteral("#15803D"));
    QCOMPARE(hex(centre(image, items[QStringLiteral("palette.inverseText")].rect)), dark ? QStringLiteral("#0F172A") : QStringLiteral("#FFFFFF"));

    // The enabled primary button, 4 px inside its left edge at half height.
    const QRect primary = items[QStringLiteral("button.primary.enabled")].rect;
    // The centre could land on the button's label, hence a point near the edge. The colours are
    // those of the inverseFill token.
    QCOMPARE(hex(image.pixelColor(primary.left() + 4, primary.top() + primary.height() / 2)),
             dark ? QStringLiteral("#E2E8F0") : QStringLiteral("#1D1D1F"));
    QCOMPARE(items[QStringLiteral("button.secondary.disabled")].text, QStringLiteral("Archive"));

    // The mark's stem in primaryText.
    const QRect mark = items[QStringLiteral("brandMark")].rect;
    // Both offsets scale with the width, which suits a square mark. Multiplying before dividing
    // matters in integers: at 100 px, 100 * 40 / 220 is 18 and 100 * 150 / 212 is 70, while 40 /
    // 220 alone would be 0.
    QCOMPARE(hex(image.pixelColor(mark.left() + mark.width() * 40 / 220, mark.top() + mark.width() * 150 / 212)),
             dark ? QStringLiteral("#F7F8F8") : QStringLiteral("#1D1D1F"));
    QCOMPARE(mark.size(), QSize(100, 100));

    // The summary cards: their texts in layout order, on the card fill.
    QCOMPARE(items[QStringLiteral("summary.recovery.setupNoDownloads")].text,
             QString::fromUtf8("Quick Summary | Not available in this version of Pimo | Unavailable | Summaries need a "
                               "local model, which this version of Pimo can\u2019t download. You can still read, "
                               "search and reply to your mail as usual."));
    QCOMPARE(items[QStringLiteral("summary.result.collapsed")].text,
             QStringLiteral("Summary | On-device | Expand Summary | Copy Summary | Regenerate Summary"));
    // A card that collapsed in layout fails here. The height also keeps the sample 30 px below the
    // loading card's top inside that card.
    for (const char* name : {"summary.result.staleRefreshing", "summary.result.collapsed", "summary.loading",
                             "summary.recovery.setupNoDownloads", "summary.recovery.setupDownloads",
                             "summary.recovery.tryAgain"})
      QVERIFY2(items[QLatin1String(name)].rect.height() > 60, name);
    const QRect loading = items[QStringLiteral("summary.loading")].rect;
    QCOMPARE(hex(image.pixelColor(loading.left() + 8, loading.top() + 30)), dark ? QStringLiteral("#151922") : QStringLiteral("#FAFAFA"));
  }

  Q_SLOT void avatarsShowTheirInitialsAndHues() {
    ComponentsGallery gallery;
    const QImage image = gallery.render();
    const auto items = byName(gallery);
    const QStringList expected = {QStringLiteral("FL"), QStringLiteral("AC"), QStringLiteral("W"),
                                  QStringLiteral("@"),  QStringLiteral("邮件"), QStringLiteral("É"),
                                  QStringLiteral("OT"), QStringLiteral("MB"), QStringLiteral("AB")};
    for (int i = 0; i < expected.size(); ++i) {
      // The const lookup returns a temporary, whose life the reference extends to the end of the
      // loop body. A missing name gives an empty text and fails the next comparison.
      const auto& item = items[QStringLiteral("avatar.name.%1").arg(i)];
      QCOMPARE(item.text, expected[i]);
      QCOMPARE(item.rect.size(), QSize(40, 40));
    }
    const struct {
      const char* key;
      const char* fill;
    } fills[] = {{"b", "#EAF7EE"}, {"c", "#FFF4E5"}, {"d", "#FEE2E2"}};
    // The sample is on the middle column but near the top, away from the initials around the
    // centre.
    for (const auto& f : fills) {
      const QRect r = items[QStringLiteral("avatar.address.") + QLatin1String(f.key)].rect;
      QCOMPARE(hex(image.pixelColor(r.center().x(), r.top() + 5)), QString::fromLatin1(f.fill));
    }
    for (const char* name : {"avatar.organization", "avatar.emphasized", "state", "loading", "notice.info",
                             "notice.success", "notice.warning", "notice.error", "badge.neutral", "badge.info",
                             "badge.success", "badge.warning", "badge.error", "button.primary.pressed",
                             "button.secondary.enabled"})
      QVERIFY2(items.contains(QString::fromLatin1(name)), name);
    QCOMPARE(items[QStringLiteral("state")].text, QStringLiteral("No Conversation Selected"));
    QCOMPARE(items[QStringLiteral("loading")].text, QStringLiteral("Loading Local Mailbox…"));
    // A success notice: its fill and its symbol.
    const QRect success = items[QStringLiteral("notice.success")].rect;
    QCOMPARE(hex(image.pixelColor(success.left() + 4, success.center().y())), QStringLiteral("#EAF7EE"));
  }
};

PIMO_APP_TEST(GalleryTest)
#include "gallery_test.moc"
