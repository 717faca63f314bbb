/*
 * Exercises the shared widgets of the app: buttons, badges, avatars, notices, state views, the
 * loading state and the wrapped text label. Most tests build a widget, size it from its own hint
 * or heightForWidth, draw it into an image and compare single pixels or count pixels of an exact
 * colour; others read geometry, accessibility data or static helpers. The label tests apply the
 * same setup to a plain QLabel and expect equal heights. Colour scheme and contrast are
 * process-wide overrides, so cleanup() puts them back after each test.
 */
#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QWindow>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PressHold.h"
#include "PimoMac/views/WrappedTextLabel.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::countExact;
using pimo::test::drawWidget;
using pimo::test::hex;
using pimo::test::pixel;

namespace {

// A plain QLabel set up as the pane shows a body: the reference the
// wrapped text label is measured against.
void setUpAsBody(QLabel& label) {
  // Fixed to plain text, because a QLabel otherwise guesses from the content whether it is rich
  // text.
  label.setTextFormat(Qt::PlainText);
  label.setWordWrap(true);
  label.setFont(appFontOfSize(15, QFont::Normal));
  // The tests give the wrapped label the same flags: selectable text can be laid out in another
  // way than static text, and the heights are compared to the pixel.
  label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}
}  // namespace

class ComponentsTest : public QObject {
  Q_OBJECT

 private:
  // Qt Test calls this after each test function and each data row, also when one has failed, so a
  // dark scheme or raised contrast set in one test does not change the colours the next one
  // expects. The nullopt removes the contrast override instead of forcing it off.
  Q_SLOT void cleanup() {
    Appearance::instance().override(ColorScheme::light);
    AccessibilitySettings::instance().overrideIncreasedContrast(std::nullopt);
  }

  // --- buttons --------------------------------------------------------------

  Q_SLOT void primaryButtonPaintsItsStates_data() {
    // The scheme travels as an int, which QFETCH knows already; the test casts it back to the
    // enum.
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("text");
    QTest::newRow("light") << int(ColorScheme::light) << "#1D1D1F" << "#FFFFFF";
    QTest::newRow("dark") << int(ColorScheme::dark) << "#E2E8F0" << "#0F172A";
  }
  Q_SLOT void primaryButtonPaintsItsStates() {
    QFETCH(int, scheme);
    QFETCH(QString, fill);
    QFETCH(QString, text);
    Appearance::instance().override(static_cast<ColorScheme>(scheme));
    PimoPrimaryActionButton button(QStringLiteral("Archive"));
    button.resize(button.sizeHint());
    const QImage image = drawWidget(button);
    // x = 4 lies left of the label, inside the 12 px side padding, and half the height keeps clear
    // of the corners, so this pixel shows the bare fill.
    QCOMPARE(hex(pixel(image, 4, button.height() / 2)), fill);
    // The label's strokes are drawn in inverseText.
    QVERIFY(countExact(image, button.rect().adjusted(12, 0, -12, 0), QColor(text)) > 5);
    QCOMPARE(hex(button.textColor()), text);
  }

  Q_SLOT void aDisabledPrimaryButtonIgnoresPressing() {
    PimoPrimaryActionButton button(QStringLiteral("Archive"));
    button.resize(button.sizeHint());
    button.setEnabled(false);
    // Taken before the press as the reference: whatever the press and setDown() do to the button's
    // state, the drawn fill has to stay this grey.
    const QString before = hex(pixel(drawWidget(button), 4, button.height() / 2));
    QCOMPARE(before, QStringLiteral("#F4F4F5"));
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 10));
    button.setDown(true);  // even when held down by code
    QCOMPARE(hex(pixel(drawWidget(button), 4, button.height() / 2)), before);
    QCOMPARE(hex(button.textColor()), QStringLiteral("#8F8F96"));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 10));

    // Enabled and pressed: inverseFill at 0.82 over the background.
    PimoPrimaryActionButton pressed(QStringLiteral("Archive"));
    pressed.resize(pressed.sizeHint());
    pressed.setDown(true);
    // The colour is asked for directly, since it carries an alpha; a drawn pixel would be mixed
    // with whatever lies behind the button.
    QCOMPARE(pressed.fillColor(), PimoPalette::inverseFill().color(0.82));
  }

  Q_SLOT void buttonsAreAtLeast30HighAndPadded12() {
    PimoPrimaryActionButton shortLabel(QStringLiteral("OK"));
    QCOMPARE(shortLabel.sizeHint().height(), 30);
    PimoSecondaryActionButton longLabel(QStringLiteral("Move to another mailbox and archive"));
    // Rebuilds the font the button label is expected to use, the caption font in DemiBold. If the
    // button's font changes, this has to change with it, or the width below no longer fits.
    const QFont font = [] {
      QFont f = PimoTypography::caption();
      f.setWeight(QFont::DemiBold);
      return f;
    }();
    // The advance is fractional and is rounded up so that the last glyph is not cut: an advance of
    // 200.3 gives 201, and with 12 px on each side the hint is 225.
    const int textWidth = int(std::ceil(QFontMetricsF(font).horizontalAdvance(longLabel.text())));
    QCOMPARE(longLabel.sizeHint().width(), textWidth + 24);
    QCOMPARE(longLabel.sizeHint().height(), 30);
  }

  Q_SLOT void aClickInTheSidePaddingTriggers() {
    QWidget window;
    auto* button = new PimoPrimaryActionButton(QStringLiteral("Archive"), &window);
    button->resize(button->sizeHint());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // Both points lie in the 12 px padding, 3 px from the left and right edges, the second also
    // only 2 px from the top. Two clicks show that the whole button reacts, not just its label.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(3, button->height() / 2));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - 3, 2));
    QCOMPARE(clicked.count(), 2);
  }

  // A list that builds its buttons again on a change holds the change while
  // a press on one of them is down: the release lands on the button pressed
  // (its click counts), and the list is built again after it. Outside a
  // press the change applies at once; a list gone by the release is left.
  Q_SLOT void aRebuildWaitsForThePressOnItsButton() {
    QWidget window;
    auto* list = new QWidget(&window);
    auto* column = new QVBoxLayout(list);
    int clicks = 0, builds = 0;
    // Stands for a list that throws its rows away and makes them again. The widgets are deleted at
    // once, not later, so running this in the middle of a press would destroy the button that is
    // waiting for its release.
    auto build = [&] {
      ++builds;
      // takeAt() hands over the layout item but leaves the widget a child of the list, so each of
      // them is deleted on its own.
      while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      // Made without a parent; addWidget() below gives it to the list, as the column is the list's
      // layout.
      auto* button = new PimoPrimaryActionButton(QStringLiteral("Undo"));
      button->setObjectName(QStringLiteral("undo"));
      QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
      column->addWidget(button);
    };
    applyUnlessPressed(list, build);  // the first build, as a list makes it
    QCOMPARE(builds, 1);
    window.resize(200, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWindow* handle = window.windowHandle();
    // This pointer is good only until the next build deletes the button, which is why it is not
    // used after the held build has run.
    auto* button = list->findChild<QAbstractButton*>(QStringLiteral("undo"));
    const QPoint at = button->mapTo(&window, button->rect().center());
    // The events go to the window and not to the button, so Qt finds the widget under the point
    // itself, as it does for real input. The position is therefore in window coordinates.
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QVERIFY(isPressedInside(list));
    applyUnlessPressed(list, build);
    applyUnlessPressed(list, build);  // the last one asked for is the one kept
    pimo::test::drainEvents();
    QCOMPARE(builds, 1);
    // The same pointer proves that the pressed button survived both requests, which the build
    // count alone would show only indirectly.
    QCOMPARE(list->findChild<QAbstractButton*>(QStringLiteral("undo")), button);
    // The last argument is a delay of 120 ms before the release, so the press lasts a while.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at, 120);
    QCOMPARE(clicks, 1);
    // The click has been counted by now; the held build is looked for after the events have run.
    // Two requests were made during the press, yet the count goes from 1 to 2, not to 3.
    pimo::test::drainEvents();
    QCOMPARE(builds, 2);
    QVERIFY(!isPressedInside(list));
    // With nothing pressed the build runs inside the call, so the count is right without draining
    // events.
    applyUnlessPressed(list, build);
    QCOMPARE(builds, 3);
    // A press elsewhere holds nothing of this list.
    auto* other = new QPushButton(QStringLiteral("Other"), &window);
    other->move(0, 50);
    // A child added to a window that is already visible stays hidden until it is shown, and a
    // hidden button would not receive the press.
    other->show();
    pimo::test::drainEvents();
    const QPoint elsewhere = other->mapTo(&window, other->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, elsewhere);
    applyUnlessPressed(list, build);
    QCOMPARE(builds, 4);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, elsewhere);
    pimo::test::drainEvents();
    // The count is still 4 after the release: the build ran during the press elsewhere, and
    // nothing was kept to run a second time.
    QCOMPARE(builds, 4);
  }

  Q_SLOT void theSecondaryOutlineStaysAndThickens() {
    PimoSecondaryActionButton button(QStringLiteral("Archive"));
    button.resize(button.sizeHint());
    // Disabled on purpose: the outline has to remain when the button cannot be used.
    button.setEnabled(false);
    QCOMPARE(PimoSecondaryActionButton::outlineWidth(), 0.75);
    const QImage thin = drawWidget(button, Qt::white);
    QCOMPARE(hex(pixel(thin, 4, button.height() / 2)), QStringLiteral("#F4F4F5"));  // subtleFill
    // Only the difference is checked here, because an outline of 0.75 px covers the first column
    // in part and its colour is mixed with what lies under it.
    QVERIFY(pixel(thin, 0, button.height() / 2) != pixel(thin, 4, button.height() / 2));  // the outline is there
    // The override acts on the existing button: outlineWidth() is static and reads the setting
    // when asked, so a new drawing is enough.
    AccessibilitySettings::instance().overrideIncreasedContrast(true);
    QCOMPARE(PimoSecondaryActionButton::outlineWidth(), 1.25);
    // 1.25 px inside the edge covers the first pixel column whole.
    const QImage thick = drawWidget(button, Qt::white);
    QCOMPARE(hex(pixel(thick, 0, button.height() / 2)), QStringLiteral("#D4D4D8"));
    // The counterpart of the check above: at 0.75 px the first column must not reach the pure
    // outline colour, which shows that the width really changed the drawing.
    QVERIFY(hex(pixel(thin, 0, button.height() / 2)) != QStringLiteral("#D4D4D8"));
  }

  // --- badge and avatar -----------------------------------------------------

  Q_SLOT void badgesUseTheirTones() {
    PimoStatusBadge badge(QStringLiteral("Active"), std::nullopt, PimoStatusTone::success);
    QCOMPARE(badge.sizeHint().height(), 22);
    // The success outline is the tone's foreground at a quarter of its opacity, while the warning
    // tone below has a solid colour of its own.
    QCOMPARE(badge.colors(PimoStatusTone::success).outline, PimoPalette::success().foreground.color(0.25));
    QCOMPARE(hex(badge.colors(PimoStatusTone::warning).outline), QStringLiteral("#F5C98A"));
    QCOMPARE(badge.colors(PimoStatusTone::info).fill, PimoPalette::accent().color(0.10));
    badge.resize(badge.sizeHint());
    // Three pixels from the top is below the outline and above the text in a badge 22 px high, so
    // the fill alone is read.
    QCOMPARE(hex(pixel(drawWidget(badge), badge.width() / 2, 3)), QStringLiteral("#EAF7EE"));
    PimoStatusBadge withIcon(QStringLiteral("Active"), QStringLiteral("checkmark.circle.fill"), PimoStatusTone::success);
    // A symbol adds its 11 px and a gap of 4 px, so the same text gives a badge 15 px wider.
    QCOMPARE(withIcon.sizeHint().width(), badge.sizeHint().width() + 11 + 4);
  }

  Q_SLOT void initialsFollowTheRules_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("initials");
    // The rows fix these rules: white space, dots and @ separate words, empty words are skipped,
    // the first two words give one capital each, and a text without any word gives "@". So
    // "one.two.three" gives O and T, and the third word is dropped.
    QTest::newRow("two words") << "first last" << "FL";
    QTest::newRow("padded") << "  solo  " << "S";
    QTest::newRow("dots") << "one.two.three" << "OT";
    QTest::newRow("spaces") << "one two three" << "OT";
    QTest::newRow("address") << "ab@cd" << "AC";
    QTest::newRow("empty domain") << "word@" << "W";
    QTest::newRow("empty local part") << "@mail box" << "MB";
    QTest::newRow("dotted local part") << "a.b@" << "AB";
    QTest::newRow("empty") << "" << "@";
    QTest::newRow("blank") << "   " << "@";
    QTest::newRow("at") << "@" << "@";
    QTest::newRow("dot") << "." << "@";
    QTest::newRow("at dot") << "@." << "@";
    // One word gives one character, even where a name is written without spaces; only the space in
    // the next row yields two.
    QTest::newRow("cjk word") << "邮件" << "邮";
    QTest::newRow("cjk words") << "邮 件" << "邮件";
    QTest::newRow("accent") << "émile" << "É";
    // An initial is a whole visible character, not a code unit: the accent stored as a separate
    // mark has to stay with its letter.
    QTest::newRow("combining") << QString::fromUtf8("e\xCC\x81mile") << QString::fromUtf8("E\xCC\x81");
    // The sequence before the space counts as one initial and must not be split, which leaves room
    // for the T of the second word.
    QTest::newRow("flag") << QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3 team")
                          << QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3T");
    QTest::newRow("newlines") << "\nann\tbee\n" << "AB";
  }
  Q_SLOT void initialsFollowTheRules() {
    QFETCH(QString, input);
    QFETCH(QString, initials);
    QCOMPARE(PimoAvatar::initials(input), initials);
  }

  Q_SLOT void initialsIgnoreTheLocale() {
    // A QLocale made without arguments is a copy of the current default, kept here to be put back.
    const QLocale previous;
    // Turkish turns a small i into a dotted capital, so upper-casing by locale would give a
    // different result from the plain "II" expected below.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QString result = PimoAvatar::initials(QStringLiteral("istanbul izmir"));
    // Restored before the comparison, because a failing QCOMPARE returns from the function at once
    // and would leave the Turkish default to the tests that follow.
    QLocale::setDefault(previous);
    QCOMPARE(result, QStringLiteral("II"));
  }

  Q_SLOT void personHuesComeFromFnv1a_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<quint32>("hash");
    QTest::addColumn<int>("hue");
    // The rows for "a" and the empty key pin the hash itself; those for b, c and d take it from
    // identityHash() and so pin only the hue. An empty key goes through no hashing step and
    // returns FNV-1a's 32-bit starting value.
    QTest::newRow("a") << "a" << quint32(0xE40C292C) << 0;
    QTest::newRow("b") << "b" << PimoAvatar::identityHash(QStringLiteral("b")) << 1;
    QTest::newRow("c") << "c" << PimoAvatar::identityHash(QStringLiteral("c")) << 2;
    QTest::newRow("d") << "d" << PimoAvatar::identityHash(QStringLiteral("d")) << 3;
    QTest::newRow("empty") << "" << quint32(0x811C9DC5) << 1;
  }
  Q_SLOT void personHuesComeFromFnv1a() {
    QFETCH(QString, key);
    QFETCH(quint32, hash);
    QFETCH(int, hue);
    QCOMPARE(PimoAvatar::identityHash(key), hash);
    QCOMPARE(PimoAvatar::personHue(key), hue);
  }

  Q_SLOT void theAddressChoosesTheColour() {
    PimoAvatar one(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com"), PimoAvatarRole::person, 32);
    PimoAvatar two(QStringLiteral("A. Lee"), QStringLiteral("ann@example.com"), PimoAvatarRole::person, 32);
    // The names differ and the address is the same, so the hue can only come from the address.
    QCOMPARE(one.hue(), two.hue());
    // With no address at all the name is the key, and "d" has hue 3 as in the table above.
    PimoAvatar byName(QStringLiteral("d"), std::nullopt, PimoAvatarRole::person, 32);
    QCOMPARE(byName.hue(), 3);
    // QString() is an address that is present but empty, unlike nullopt: the key is the empty text
    // with hue 1, and the name "d" with hue 3 is not used instead.
    PimoAvatar emptyAddress(QStringLiteral("d"), QString(), PimoAvatarRole::person, 32);
    QCOMPARE(emptyAddress.hue(), 1);  // an empty address still counts
    // Letter case is part of the identity.
    QVERIFY(PimoAvatar::identityHash(QStringLiteral("Ann@example.com")) !=
            PimoAvatar::identityHash(QStringLiteral("ann@example.com")));
  }

  Q_SLOT void avatarFontsAndShapes() {
    // The size is 0.38 of the avatar's side but at least 11 px: 20 gives 7.6 and 24 gives 9.12,
    // both raised to 11, while 40 gives 15.2 and 48 gives 18.24. The last two are compared with a
    // tolerance, as the products are not exact in floating point.
    QCOMPARE(fontPixelSize(PimoAvatar::initialsFont(20)), 11.0);
    QCOMPARE(fontPixelSize(PimoAvatar::initialsFont(24)), 11.0);
    QVERIFY(std::abs(fontPixelSize(PimoAvatar::initialsFont(40)) - 15.2) < 1e-9);
    QVERIFY(std::abs(fontPixelSize(PimoAvatar::initialsFont(48)) - 18.24) < 1e-9);
    QCOMPARE(int(PimoAvatar::initialsFont(48).weight()), int(QFont::DemiBold));
    // A person is a circle (its corner is background); the others rounded
    // squares with a radius of 28 % (their corner pixel at 0,0 is outside too,
    // but (3,3) is inside only the square).
    PimoAvatar person(QStringLiteral("a"), std::nullopt, PimoAvatarRole::person, 40);
    PimoAvatar organization(QStringLiteral("a"), std::nullopt, PimoAvatarRole::organization, 40);
    // Magenta is used behind the avatars because it is none of their colours, so a pixel still
    // magenta was not painted on.
    const QImage round = drawWidget(person, Qt::magenta);
    const QImage square = drawWidget(organization, Qt::magenta);
    QCOMPARE(pixel(round, 3, 3), QColor(Qt::magenta));
    // At 40 px the corner radius is 11.2. The centre of pixel (3,3) is about 10.9 from the
    // corner's centre, just inside, so the pixel may be blended and is only required not to be
    // magenta. In the circle it is about 23.3 from the middle, beyond the radius of 20.
    QVERIFY(pixel(square, 3, 3) != QColor(Qt::magenta));
    QCOMPARE(pixel(square, 0, 0), QColor(Qt::magenta));
    // Half way along the top edge and 3 px down, above the initials, the plain fill shows.
    QCOMPARE(hex(pixel(square, 20, 3)), QStringLiteral("#F4F4F5"));
  }

  Q_SLOT void theAvatarIsHiddenFromAccessibility() {
    PimoAvatar avatar(QStringLiteral("Ann Lee"), std::nullopt, PimoAvatarRole::person, 32);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&avatar);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::NoRole);
    // The name stays empty although the avatar was given one, so a screen reader does not announce
    // the person from the picture.
    QVERIFY(accessible->text(QAccessible::Name).isEmpty());
    QVERIFY(accessible->state().invisible);
  }

  // --- notice, state view, loading state -------------------------------------

  Q_SLOT void aSuccessNoticeIsGreen() {
    PimoNotice notice(QStringLiteral("Export Finished"), QStringLiteral("Saved."), PimoNoticeTone::success);
    // The height depends on the width, so it is asked for at the width the notice is about to get.
    notice.resize(400, notice.heightForWidth(400));
    QCOMPARE(hex(pixel(drawWidget(notice), 4, notice.height() / 2)), QStringLiteral("#EAF7EE"));
    QCOMPARE(hex(PimoNotice::colors(PimoNoticeTone::success).outline), QStringLiteral("#15803D"));
    AccessibilitySettings::instance().overrideIncreasedContrast(true);
    // At raised contrast the outline is read at x = 0, the very edge, whereas the fill above was
    // read 4 px further in.
    QCOMPARE(hex(pixel(drawWidget(notice), 0, notice.height() / 2)), QStringLiteral("#15803D"));
    Appearance::instance().override(ColorScheme::dark);
    // In the dark scheme the outline has the colour of the fill, so no separate edge is seen, even
    // with the contrast override still on.
    QCOMPARE(PimoNotice::colors(PimoNoticeTone::success).outline, PimoNotice::colors(PimoNoticeTone::success).fill);
  }

  Q_SLOT void eachNoticeToneDrawsItsOwnSymbol_data() {
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("info") << int(PimoNoticeTone::info) << "info.circle.fill";
    QTest::newRow("success") << int(PimoNoticeTone::success) << "checkmark.circle.fill";
    QTest::newRow("warning") << int(PimoNoticeTone::warning) << "exclamationmark.triangle.fill";
    QTest::newRow("error") << int(PimoNoticeTone::error) << "xmark.octagon.fill";
  }
  Q_SLOT void eachNoticeToneDrawsItsOwnSymbol() {
    QFETCH(int, tone);
    QFETCH(QString, symbol);
    const auto noticeTone = static_cast<PimoNoticeTone>(tone);
    // The name is checked against the table, then that such a symbol exists, then that it is
    // drawn. The count at the end takes only pixels of the exact icon colour, so blended edge
    // pixels do not add to it.
    QCOMPARE(PimoNotice::symbolName(noticeTone), symbol);
    QVERIFY(SymbolIcon::exists(symbol));
    PimoNotice notice(QStringLiteral("Title"), QStringLiteral("Message"), noticeTone);
    notice.resize(400, notice.heightForWidth(400));
    // The symbol sits at the top left, inside the 12 px padding, in the tone's icon colour.
    QVERIFY(countExact(drawWidget(notice), QRect(12, 12, 20, 20), PimoNotice::colors(noticeTone).icon) > 40);
  }

  Q_SLOT void aNoticeShowsAButtonOnlyWithTitleAndAction() {
    PimoNotice titleOnly(QStringLiteral("Action failed"), QString(), PimoNoticeTone::error, QStringLiteral("Dismiss"));
    QVERIFY(!titleOnly.actionButton());
    // Looks through the children as well, in case a button was made but is not reported by
    // actionButton().
    QVERIFY(!titleOnly.findChild<QPushButton*>());
    PimoNotice actionOnly(QStringLiteral("Action failed"), QString(), PimoNoticeTone::error, std::nullopt, [] {});
    QVERIFY(!actionOnly.actionButton());
    // The counter is declared before the notice, whose action refers to it, and so outlives it.
    int runs = 0;
    PimoNotice both(QStringLiteral("Action failed"), QString(), PimoNoticeTone::error, QStringLiteral("Dismiss"),
                    [&runs] { ++runs; });
    QVERIFY(both.actionButton());
    QCOMPARE(both.actionButton()->text(), QStringLiteral("Dismiss"));
    both.actionButton()->click();
    QCOMPARE(runs, 1);
  }

  Q_SLOT void aLongNoticeMessageWrapsAndGrowsTheBanner() {
    PimoNotice shortNotice(QStringLiteral("Title"), QStringLiteral("Short."), PimoNoticeTone::info);
    PimoNotice longNotice(QStringLiteral("Title"), QString(QStringLiteral("A long message that needs lines. ")).repeated(8),
                          PimoNoticeTone::info);
    // The 20 px margin asks for real extra lines rather than a difference of a pixel or two.
    QVERIFY(longNotice.heightForWidth(400) > shortNotice.heightForWidth(400) + 20);
  }

  Q_SLOT void aStateViewWrapsAt300AndStaysCentred() {
    PimoStateView::Content content;
    content.title = QStringLiteral("Conversation Unavailable");
    content.message = QString(QStringLiteral("The conversation could not be loaded from the local mailbox. ")).repeated(3);
    content.systemImage = QStringLiteral("exclamationmark.triangle");
    content.tone = PimoStateTone::warning;
    PimoStateView wide(content);
    wide.resize(800, 500);
    // Showing the view makes its layout run, so that the geometry read below is up to date.
    wide.show();
    QLabel* message = wide.messageLabel();
    QCOMPARE(message->width(), 300);
    // Both centres come from QRect, which rounds alike: a label 300 wide at x = 250 runs to 549
    // and has its centre at 399, as has a pane 800 wide.
    QCOMPARE(message->geometry().center().x(), QRect(0, 0, 800, 500).center().x());
    QVERIFY(message->height() > 2 * QFontMetrics(message->font()).height());
    QCOMPARE(wide.tileRect().size(), QSize(44, 44));
    // In a narrow pane the texts keep 24 px from both edges.
    PimoStateView narrow(content);
    narrow.resize(200, 500);
    narrow.show();
    QCOMPARE(narrow.messageLabel()->x(), 24);
    // QRect::right() is the last pixel inside, hence the -1: at a width of 200 the label runs from
    // 24 to 175 and is 152 wide, well under its limit of 300.
    QCOMPARE(narrow.messageLabel()->geometry().right(), 200 - 24 - 1);
    // The content sits in the middle: equal room above and below.
    const int top = wide.tileRect().top();
    // The message is the last element here because this content has no action; bottom() + 1 is the
    // first row below it. One pixel of difference is allowed, since an odd remainder cannot be
    // split evenly.
    const int bottom = 500 - (message->geometry().bottom() + 1);
    QVERIFY(std::abs(top - bottom) <= 1);
  }

  Q_SLOT void aStateViewsActionFollowsItsContent() {
    int runs = 0;
    PimoStateView::Content content;
    content.title = QStringLiteral("Conversation Unavailable");
    content.systemImage = QStringLiteral("exclamationmark.triangle");
    content.actionTitle = QStringLiteral("Try again");
    content.actionSystemImage = QStringLiteral("arrow.clockwise");
    content.actionAccessibilityIdentifier = QStringLiteral("reader.retry");
    content.isActionDisabled = true;
    content.isMessageSelectable = true;
    content.message = QStringLiteral("Selectable.");
    content.action = [&runs] { ++runs; };
    PimoStateView view(content);
    view.resize(500, 400);
    PimoPrimaryActionButton* button = view.actionButton();
    QVERIFY(button);
    QVERIFY(!button->isEnabled());
    // The accessibility identifier is found again as the button's object name.
    QCOMPARE(button->objectName(), QStringLiteral("reader.retry"));
    QCOMPARE(hex(button->fillColor()), QStringLiteral("#F4F4F5"));
    QCOMPARE(hex(button->textColor()), QStringLiteral("#8F8F96"));
    // click() does nothing on a disabled button, so the action must not have run.
    button->click();
    QCOMPARE(runs, 0);
    QVERIFY(view.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(!(view.titleLabel()->textInteractionFlags() & Qt::TextSelectableByMouse));
    // The symbol widens the button by its size and spacing.
    PimoPrimaryActionButton plain(pimo::ui::tr("Try again"));
    // The symbol takes 11 px and its gap 4, so the button is 15 px wider. The plain button's text
    // goes through tr(), which keeps the two labels alike in whichever language is set.
    QCOMPARE(button->sizeHint().width(), plain.sizeHint().width() + 11 + 4);

    // The action title is still set, so this shows that a title without an action gives no button,
    // as with a notice.
    content.action = {};
    PimoStateView withoutAction(content);
    QVERIFY(!withoutAction.actionButton());
  }

  Q_SLOT void theLoadingStateIsOneCentredElement() {
    PimoLoadingState loading(QStringLiteral("Loading Local Mailbox…"));
    loading.resize(600, 400);
    QCOMPARE(loading.spinnerRect().center().x(), loading.rect().center().x());
    // The text may be one pixel off, since its width can be odd where the state's is even.
    QVERIFY(std::abs(loading.textRect().center().x() - loading.rect().center().x()) <= 1);
    const int top = loading.spinnerRect().top();
    const int bottom = 400 - (loading.textRect().bottom() + 1);
    QVERIFY(std::abs(top - bottom) <= 1);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&loading);
    QCOMPARE(accessible->role(), QAccessible::ProgressBar);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Loading Local Mailbox…"));
    QVERIFY(accessible->state().busy);
    // The spinner and the text are not separate children: a screen reader meets one busy progress
    // bar named by the text.
    QCOMPARE(accessible->childCount(), 0);
  }

  // --- the wrapped text label -------------------------------------------------

  // It remembers its heights, so each change that moves the text must be
  // seen: after every step it answers what a plain QLabel set up the same
  // way answers, at two widths, each asked twice.
  Q_SLOT void aWrappedTextLabelMeasuresAfterEveryChange() {
    const QString words = QStringLiteral("meeting report quarter invoice travel review update schedule ").repeated(20);
    WrappedTextLabel label(words, PimoPalette::primaryText(), appFontOfSize(15, QFont::Normal));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QLabel reference(words);
    setUpAsBody(reference);
    // The steps add up, because both labels live through the whole loop: when the margins are set,
    // the long text and the larger font are still in place. Each change is made through QLabel&,
    // as ordinary calling code would do it.
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> steps = {
        {"as made", [](QLabel&) {}},
        {"a longer text", [&](QLabel& l) { l.setText(words + words); }},
        {"a larger font", [](QLabel& l) { l.setFont(appFontOfSize(22, QFont::Normal)); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(40, 10, 40, 10); }},
        {"an indent", [](QLabel& l) { l.setIndent(60); }},
        {"a margin", [](QLabel& l) { l.setMargin(12); }},
        {"a short text", [](QLabel& l) { l.setText(QStringLiteral("Short")); }},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
    };
    // No height is negative, so the first step always counts as a change.
    int previous = -1;
    for (const auto& [name, change] : steps) {
      change(label);
      change(reference);
      // The widths alternate, so a height remembered for 300 must not be returned for 520, and the
      // second round has to repeat the first.
      for (int width : {300, 520, 300, 520})
        QVERIFY2(label.heightForWidth(width) == reference.heightForWidth(width), name);
      // Makes sure that a step really moves the text; if the height stayed the same, a stale
      // answer would go unnoticed. Without wrapping is the exception, as "Short" takes one line
      // either way. The name is a C string, so string_view compares its characters and not the
      // pointer.
      QVERIFY2(label.heightForWidth(300) != previous || std::string_view(name) == "no wrapping", name);
      previous = label.heightForWidth(300);
    }
  }

  // A long body's hints are its own (no layout at 80 characters, a word a
  // line or unbounded) and stay near QLabel's: a long link does not widen
  // the minimum (both break it anywhere), the hint's height is the text's.
  Q_SLOT void aLongWrappedTextKeepsQLabelsHints() {
    const QString link = QStringLiteral("https://news.example.org/a/very/long/path/that/has/no/space/in/it");
    // Each half holds 60 runs of the words, the link and a paragraph break, so the unbreakable
    // stretch sits in the midst of ordinary text.
    const QString text = (QStringLiteral("meeting report quarter invoice travel review ").repeated(60) + link +
                          QStringLiteral("\n\nupdate schedule project budget "))
                             .repeated(2);
    WrappedTextLabel label(text, PimoPalette::primaryText(), appFontOfSize(15, QFont::Normal));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Both labels get the same limit, because it also caps the width of the hint checked below.
    label.setMaximumWidth(760);
    QLabel reference(text);
    setUpAsBody(reference);
    reference.setMaximumWidth(760);
    // Gathers the sizes of both labels beforehand, so a failing check prints all of them and not
    // just the condition.
    const QString sizes = QStringLiteral("ours %1x%2 hint %3x%4, QLabel's %5x%6 hint %7x%8")
                              .arg(label.minimumSizeHint().width()).arg(label.minimumSizeHint().height())
                              .arg(label.sizeHint().width()).arg(label.sizeHint().height())
                              .arg(reference.minimumSizeHint().width()).arg(reference.minimumSizeHint().height())
                              .arg(reference.sizeHint().width()).arg(reference.sizeHint().height());
    // The link breaks anywhere: the minimum is about QLabel's, never wider.
    QVERIFY2(label.minimumSizeHint().width() <= reference.minimumSizeHint().width() + 4 &&
                 label.minimumSizeHint().width() >= reference.minimumSizeHint().width() / 2,
             qPrintable(sizes));
    // The hint: 80 average characters, QLabel's the text's own width there.
    QVERIFY2(label.sizeHint().width() == std::min(QFontMetrics(label.font()).averageCharWidth() * 80, 760) &&
                 reference.sizeHint().width() <= label.sizeHint().width(),
             qPrintable(sizes));
    // The reference is measured at the wrapped label's own hint width, not at its own, since the
    // two widths may differ. With an average character of 7 px that width is 560; with 10 px it
    // would be 800 and is cut to 760.
    QCOMPARE(label.sizeHint().height(), reference.heightForWidth(label.sizeHint().width()));
    QVERIFY(label.minimumSizeHint().height() <= label.sizeHint().height());
    // A new text is measured anew.
    label.setText(text + text);
    // The reference gets the new text too, so a height kept from the old text would show as a
    // mismatch.
    reference.setText(text + text);
    QCOMPARE(label.sizeHint().height(), reference.heightForWidth(label.sizeHint().width()));
  }

  // A long selectable body is measured in a document of its own: its
  // heights are QLabel's for texts that wrap differently (paragraphs and
  // blank lines, a word longer than the line, tabs, Chinese without spaces,
  // a trailing line break), at widths from a word a line to the widest, and
  // after the font and the margins change. Painted, it shows the same text.
  Q_SLOT void aLongSelectableBodyMeasuresAsQLabelDoes() {
    const QString words = QStringLiteral("meeting report quarter invoice travel review update schedule ");
    const std::vector<std::pair<const char*, QString>> texts = {
        {"paragraphs", (words.repeated(12) + QStringLiteral("\n\n")).repeated(6)},
        {"a long word", words.repeated(20) + QStringLiteral("x").repeated(400) + words.repeated(20)},
        {"tabs and blank lines", (QStringLiteral("total\t1,204.00\tpaid\n\n\n") + words.repeated(3)).repeated(20)},
        {"Chinese", QStringLiteral("会议报告季度发票差旅审核更新日程项目预算草稿摘要").repeated(100)},
        {"a trailing break", words.repeated(40) + QStringLiteral("\n")},
    };
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> setups = {
        {"as made", [](QLabel&) {}},
        {"a larger font", [](QLabel& l) { l.setFont(appFontOfSize(22, QFont::Normal)); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(16, 8, 16, 8); }},
    };
    for (const auto& [textName, text] : texts) {
      // Guards the table itself, since this test is about long texts. The Chinese row is the
      // shortest, with 24 characters taken 100 times, so 2400.
      QVERIFY2(text.size() >= 2000, textName);
      for (const auto& [setupName, setup] : setups) {
        // New labels for each setup, so a font or margin does not carry over to the next one,
        // unlike the steps of the earlier test.
        WrappedTextLabel label(text, PimoPalette::primaryText(), appFontOfSize(15, QFont::Normal));
        label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QLabel reference(text);
        setUpAsBody(reference);
        setup(label);
        setup(reference);
        // 68 comes first and again last, so the label has to give the same height after all the
        // other widths were measured. With the margins of 16 on both sides it leaves just 36 px
        // for the text.
        for (int width : {68, 224, 300, 608, 626, 640, 760, 68}) {
          const QString what = QStringLiteral("%1, %2, %3 px: ours %4, QLabel's %5")
                                   .arg(textName, setupName).arg(width)
                                   .arg(label.heightForWidth(width)).arg(reference.heightForWidth(width));
          // Building the message has already asked for this width, so this is a second request and
          // a remembered height has to match as well.
          QVERIFY2(label.heightForWidth(width) == reference.heightForWidth(width), qPrintable(what));
        }
      }
    }
    // Shown at a width, the label paints what QLabel paints there.
    const QString text = texts.front().second;
    WrappedTextLabel label(text, PimoPalette::primaryText(), appFontOfSize(15, QFont::Normal));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QLabel reference(text);
    setUpAsBody(reference);
    // The images are compared pixel by pixel, so the reference needs the wrapped label's text
    // colour. It is set for both text roles, so it holds whichever of them the drawing uses.
    QPalette palette = reference.palette();
    palette.setColor(QPalette::WindowText, PimoPalette::primaryText().color());
    palette.setColor(QPalette::Text, PimoPalette::primaryText().color());
    reference.setPalette(palette);
    for (QLabel* l : {static_cast<QLabel*>(&label), &reference}) {
      (void)l->heightForWidth(224);  // a width it is not given
      // Measuring at 224 first and then sizing to 608 shows that the painted lines follow the
      // width the label really has, not the one it was last asked about or measured at first.
      l->resize(608, l->heightForWidth(608));
    }
    // Checked before the images, so a wrong height is reported as a size and not as a mere
    // difference in pixels.
    QCOMPARE(label.size(), reference.size());
    QCOMPARE(label.grab().toImage(), reference.grab().toImage());
  }
};

PIMO_APP_TEST(ComponentsTest)
#include "components_test.moc"
