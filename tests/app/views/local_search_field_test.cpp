// The application's search field: the clear button, Return, its two
// appearances measured by pixel.
#include <QtCore/QProperty>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Appearance.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::drawWidget;
using pimo::test::hex;
using pimo::test::pixel;
using Look = LocalSearchField::Appearance;

namespace {

// Each channel of a lies between those of low and high (either order), and
// a differs from high: a part of the pixel is covered.
bool partlyCovered(const QColor& a, const QColor& outline, const QColor& fill) {
  const auto between = [](int v, int x, int y) { return v >= std::min(x, y) && v <= std::max(x, y); };
  return a != fill && between(a.red(), outline.red(), fill.red()) && between(a.green(), outline.green(), fill.green()) &&
         between(a.blue(), outline.blue(), fill.blue());
}

}  // namespace

class LocalSearchFieldTest : public QObject {
  Q_OBJECT

  QProperty<QString> text_;
  int submits_ = 0;

  Q_SLOT void init() {
    text_.setValue(QString());
    submits_ = 0;
  }
  Q_SLOT void cleanup() {
    Appearance::instance().override(ColorScheme::light);
    AccessibilitySettings::instance().overrideIncreasedContrast(std::nullopt);
    drainEvents();
  }

  LocalSearchField* field(Look look, bool submits = true) {
    auto* made = new LocalSearchField(
        QStringLiteral("Search Mail"), QBindable<QString>(&text_), QStringLiteral("mail.search"),
        submits ? std::function<void()>([this] { ++submits_; }) : std::function<void()>(), look);
    made->resize(240, made->height());
    return made;
  }

  Q_SLOT void theClearButtonComesAndGoesWithTheText() {
    std::unique_ptr<LocalSearchField> search(field(Look::prominent));
    search->show();
    QVERIFY(!search->clearButton()->isVisibleTo(search.get()));
    QTest::keyClicks(search->lineEdit(), "a");
    QCOMPARE(text_.value(), QString("a"));
    QVERIFY(search->clearButton()->isVisibleTo(search.get()));
    QCOMPARE(search->clearButton()->accessibleName(), QString("Clear Search"));
    search->clearButton()->click();
    QCOMPARE(text_.value(), QString());
    QCOMPARE(search->lineEdit()->text(), QString());
    QVERIFY(!search->clearButton()->isVisibleTo(search.get()));
    QCOMPARE(submits_, 0);  // clearing is no search

    // Written by its owner, the text shows, with the button.
    text_.setValue(QStringLiteral("from:billing"));
    drainEvents();
    QCOMPARE(search->lineEdit()->text(), QString("from:billing"));
    QVERIFY(search->clearButton()->isVisibleTo(search.get()));
  }

  Q_SLOT void returnSubmitsOnce() {
    std::unique_ptr<LocalSearchField> search(field(Look::compact));
    search->show();
    QTest::keyClicks(search->lineEdit(), "invoice");
    QTest::keyClick(search->lineEdit(), Qt::Key_Return);
    QCOMPARE(submits_, 1);
    std::unique_ptr<LocalSearchField> silent(field(Look::compact, false));
    silent->show();
    QTest::keyClick(silent->lineEdit(), Qt::Key_Return);  // no action: nothing happens
    QCOMPARE(submits_, 1);
  }

  Q_SLOT void theIdentifierIsOnTheLineEdit() {
    std::unique_ptr<LocalSearchField> search(field(Look::prominent));
    QCOMPARE(search->lineEdit()->objectName(), QString("mail.search"));
    QVERIFY(search->objectName() != QString("mail.search"));
    QCOMPARE(search->lineEdit()->placeholderText(), QString("Search Mail"));
    QCOMPARE(search->lineEdit()->accessibleName(), QString("Search Mail"));
    QVERIFY(!search->lineEdit()->hasFrame());
  }

  Q_SLOT void appearances_data() {
    QTest::addColumn<int>("look");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("outline");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<QString>("fill");  // over white
    QTest::newRow("compact") << int(Look::compact) << 26 << "#EBEBEC" << 0.5 << "#F3F3F4";
    QTest::newRow("prominent") << int(Look::prominent) << 34 << "#D4D4D8" << 0.75 << "#FFFFFF";
  }
  Q_SLOT void appearances() {
    QFETCH(int, look);
    QFETCH(int, height);
    QFETCH(QString, outline);
    QFETCH(qreal, width);
    QFETCH(QString, fill);
    std::unique_ptr<LocalSearchField> search(field(Look(look)));
    QCOMPARE(search->height(), height);
    const auto metrics = LocalSearchField::metrics(Look(look));
    QCOMPARE(hex(metrics.outline), outline);
    QCOMPARE(metrics.outlineWidth, width);

    // The middle of the left edge: the thin outline covers part of the first
    // pixel column over the fill; inside it, the fill.
    const QImage image = drawWidget(*search, Qt::white);
    const QColor edge = pixel(image, 0, height / 2);
    const QColor inside = pixel(image, 3, height / 2);
    QCOMPARE(hex(inside), fill);
    QVERIFY2(partlyCovered(edge, QColor(outline), inside), qPrintable(hex(edge)));

    // At increased contrast the outline covers the first column whole.
    AccessibilitySettings::instance().overrideIncreasedContrast(true);
    QCOMPARE(hex(pixel(drawWidget(*search, Qt::white), 0, height / 2)), outline);
  }

  // Over an opaque fill the text field paints that fill behind its text
  // itself, in the scheme shown now; over the translucent one it stays clear.
  Q_SLOT void theFillBehindTheText_data() {
    QTest::addColumn<int>("look");
    QTest::addColumn<int>("scheme");
    QTest::newRow("prominent, light") << int(Look::prominent) << int(ColorScheme::light);
    QTest::newRow("prominent, dark") << int(Look::prominent) << int(ColorScheme::dark);
    QTest::newRow("sidebar, dark") << int(Look::sidebar) << int(ColorScheme::dark);
    QTest::newRow("compact, dark") << int(Look::compact) << int(ColorScheme::dark);
  }
  Q_SLOT void theFillBehindTheText() {
    QFETCH(int, look);
    QFETCH(int, scheme);
    std::unique_ptr<LocalSearchField> search(field(Look(look)));  // made in the light scheme
    Appearance::instance().override(ColorScheme(scheme));
    drainEvents();
    const QImage image = drawWidget(*search, Qt::white);
    // The field's own fill beside its left edge, and the text field's right
    // end, clear of the placeholder.
    const QRect edit = search->lineEdit()->geometry();
    QCOMPARE(hex(pixel(image, edit.right() - 3, edit.center().y())), hex(pixel(image, 3, search->height() / 2)));
    if (look != int(Look::compact))
      QCOMPARE(hex(pixel(image, 3, search->height() / 2)), hex(LocalSearchField::metrics(Look(look)).fill));
  }

  Q_SLOT void theDarkOutlines() {
    Appearance::instance().override(ColorScheme::dark);
    QCOMPARE(hex(LocalSearchField::metrics(Look::compact).outline), QString("#1A1D22"));
    QCOMPARE(hex(LocalSearchField::metrics(Look::prominent).outline), QString("#2A2D34"));
    QCOMPARE(hex(LocalSearchField::metrics(Look::prominent).fill), QString("#0F1115"));
  }
};

PIMO_APP_TEST(LocalSearchFieldTest)
#include "local_search_field_test.moc"
