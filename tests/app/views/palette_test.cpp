/*
 * Checks the palette's colour tokens against a fixed table of light and dark values, and that a
 * change of scheme reaches widgets and the application palette. A token is looked up by name in
 * namedTokens() and asked for its colour in a given scheme, so the table test never switches the
 * scheme. The last test does switch it, through the process-wide Appearance, and cleanup() puts it
 * back to light. Colours are compared as hex text, which makes a failure readable.
 */
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <thread>

#include "PimoMac/views/PimoBrandMark.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::hex;

class PaletteTest : public QObject {
  Q_OBJECT

 private:
  // The last test leaves the dark scheme set, and other tests in the process would otherwise start
  // with it.
  Q_SLOT void cleanup() { Appearance::instance().override(ColorScheme::light); }

  Q_SLOT void everyTokenHasItsTwoColours_data() {
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    // Each row holds the token's name, its light colour and its dark colour. The name is also the
    // row's tag, which the test reads back to find the token.
    const char* table[][3] = {
        {"accent", "#3D5AFE", "#7A88FF"},          {"unreadIndicator", "#3D5AFE", "#7A88FF"},
        {"focusRing", "#3D5AFE", "#7A88FF"},       {"primaryText", "#1D1D1F", "#F7F8F8"},
        {"secondaryText", "#58585F", "#CBD5E1"},   {"tertiaryText", "#8F8F96", "#8A8F98"},
        {"surface", "#FFFFFF", "#0F1115"},         {"windowBackground", "#FAFAFA", "#151922"},
        {"sidebarBackground", "#F5F5F7", "#0D1017"}, {"listBackground", "#FAFAFC", "#11151D"},
        {"readerBackground", "#F6F7FA", "#161B26"}, {"subtleFill", "#F4F4F5", "#1A1F29"},
        {"hoverFill", "#F4F4F5", "#1D2634"},       {"selectedFill", "#EFEFF1", "#202938"},
        {"pressedFill", "#DCDCDE", "#334155"},     {"activeSelectionFill", "#EDF1FF", "#243258"},
        {"mutedFill", "#EBEBEC", "#1E293B"},       {"separator", "#EBEBEC", "#1A1D22"},
        {"controlBorder", "#D4D4D8", "#2A2D34"},   {"inverseFill", "#1D1D1F", "#E2E8F0"},
        {"inverseText", "#FFFFFF", "#0F172A"},     {"star", "#CA8A04", "#FBBF24"},
        {"canvas", "#FFFFFF", "#0F1115"},
        {"cardBackground", "#FAFAFA", "#151922"},
        {"cardBorder", "#EBEBEC", "#1A1D22"},
        {"iconTile", "#F4F4F5", "#1A1F29"},
        {"selectedRow", "#EFEFF1", "#202938"},
        {"hoverRow", "#F4F4F5", "#1D2634"},
        {"fieldBorder", "#D4D4D8", "#2A2D34"},
        {"chipFill", "#F4F4F5", "#1A1F29"},
        {"hairline", "#EBEBEC", "#1A1D22"},
        {"successText", "#166534", "#86EFAC"},
        {"warningText", "#92400E", "#FDE68A"},
        {"dangerText", "#B91C1C", "#FECACA"},
        {"success.background", "#EAF7EE", "#052E16"}, {"success.foreground", "#15803D", "#4ADE80"},
        {"success.text", "#166534", "#86EFAC"},    {"success.border", "#15803D", "#052E16"},
        {"warning.background", "#FFF4E5", "#451A03"}, {"warning.foreground", "#B45309", "#FBBF24"},
        {"warning.text", "#92400E", "#FDE68A"},    {"warning.border", "#F5C98A", "#78350F"},
        {"error.background", "#FEE2E2", "#450A0A"}, {"error.foreground", "#DC2626", "#F87171"},
        {"error.text", "#B91C1C", "#FECACA"},      {"error.border", "#FCA5A5", "#7F1D1D"},
    };
    // The row test finds a listed token that the palette lacks; this count finds the opposite, a
    // token added to the palette without a row here. Add the row together with the token.
    QCOMPARE(PimoPalette::namedTokens().size(), std::size(table));
    for (const auto& row : table) QTest::newRow(row[0]) << QString::fromLatin1(row[1]) << QString::fromLatin1(row[2]);
  }
  Q_SLOT void everyTokenHasItsTwoColours() {
    QFETCH(QString, light);
    QFETCH(QString, dark);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // Stays null when no name matches. The check after the loop leaves the test before the pointer
    // is used.
    const PimoPalette::Named* found = nullptr;
    for (const auto& named : PimoPalette::namedTokens())
      if (name == QLatin1String(named.name)) found = &named;
    QVERIFY2(found, qPrintable(name));
    QCOMPARE(hex(found->token().color(ColorScheme::light)), light);
    QCOMPARE(hex(found->token().color(ColorScheme::dark)), dark);
    // The hex text has six digits and no alpha, so opacity needs a check of its own.
    QCOMPARE(found->token().color(ColorScheme::dark).alpha(), 255);
    // An appearance that is neither gets the light colour.
    QCOMPARE(hex(found->token().color(static_cast<ColorScheme>(7))), light);
  }

  Q_SLOT void bytesConvertExactly() {
    // The light accent is #3D5AFE, in bytes 61, 90 and 254. QCOMPARE allows floats a tiny rounding
    // error, yet a wrong divisor still fails: 61 / 255 is about 0.2392, 61 / 256 about 0.2383.
    const QColor accent = PimoPalette::accent().color(ColorScheme::light);
    QCOMPARE(accent.redF(), 61 / 255.0f);
    QCOMPARE(accent.greenF(), 90 / 255.0f);
    QCOMPARE(accent.blueF(), 254 / 255.0f);
    QCOMPARE(accent.alphaF(), 1.0f);
    // The first four bytes are the light colour and the last four the dark one, each as red,
    // green, blue and alpha. The alphas differ, 128 and 255, so one shared by both schemes would
    // be noticed.
    const PimoColor made = PimoColor::fromBytes(1, 2, 3, 128, 4, 5, 6, 255);
    QCOMPARE(made.color(ColorScheme::light), QColor(1, 2, 3, 128));
    QCOMPARE(made.color(ColorScheme::dark), QColor(4, 5, 6, 255));
  }

  Q_SLOT void tokensAreMadeOnceAndShared() {
    // Each thread writes only its own two slots, and they are read after both joins, so the array
    // needs no lock. Equal addresses, not equal colours, show that a token exists once.
    const PimoColor* seen[4] = {};
    std::thread a([&] { seen[0] = &PimoPalette::star(); seen[2] = &PimoPalette::warning().border; });
    std::thread b([&] { seen[1] = &PimoPalette::star(); seen[3] = &PimoPalette::warning().border; });
    a.join();
    b.join();
    QCOMPARE(seen[0], seen[1]);
    QCOMPARE(seen[2], seen[3]);
    QCOMPARE(seen[0], &PimoPalette::star());
  }

  Q_SLOT void aViewRepaintsInTheNewAppearanceWithoutItsOwner() {
    PimoBrandMark mark;
    mark.resize(100, 100);
    Appearance::instance().override(ColorScheme::light);
    // The same point of the stem as in the gallery's check: 18.18 and 70.75, cut to pixel 18,70.
    const QPointF stem(100 * 40 / 220.0, 100 * 150 / 212.0);
    QCOMPARE(hex(pimo::test::pixel(pimo::test::drawWidget(mark), int(stem.x()), int(stem.y()))),
             QStringLiteral("#1D1D1F"));
    QCOMPARE(hex(QApplication::palette().color(QPalette::Window)), QStringLiteral("#FAFAFA"));
    // Nothing is called on the mark between the two drawings, so it has to take its colour from
    // the current scheme when it paints.
    Appearance::instance().override(ColorScheme::dark);
    QCOMPARE(hex(pimo::test::pixel(pimo::test::drawWidget(mark), int(stem.x()), int(stem.y()))),
             QStringLiteral("#F7F8F8"));
    // The application palette follows too, for Qt's own widgets.
    QCOMPARE(hex(QApplication::palette().color(QPalette::Window)), QStringLiteral("#151922"));
    // Window and WindowText carry the values of the windowBackground and primaryText tokens.
    QCOMPARE(hex(QApplication::palette().color(QPalette::WindowText)), QStringLiteral("#F7F8F8"));
  }
};

PIMO_APP_TEST(PaletteTest)
#include "palette_test.moc"
