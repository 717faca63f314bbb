// The window's own chrome: the window buttons, the list/reader divider and
// its memory, the column header, the toolbar button, the sidebar surface and
// the sidebar toggle.
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <chrono>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// Counts the clicks that reach it.
class ClickTarget : public QWidget {
 public:
  // The test reads this directly and compares it after each simulated click.
  int presses = 0;

 protected:
  // Counting happens on the press, before any release. The base handler is not called, so the
  // event stays accepted and goes no further up the parent chain.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Renders the widget with its children into an image and reads one pixel, so a transparent child
// yields whatever its parent painted. The point is in image pixels, which match widget coordinates
// at a device pixel ratio of 1.
QColor pixelAt(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

}  // namespace

// QtTest runs private slots as test cases, so the class needs no access specifier. Each case
// builds its own widgets; the appearance and motion overrides live in process-wide singletons and
// are cleared with nullopt once a case has used them.
class ChromeTest : public QObject {
  Q_OBJECT

  Q_SLOT void windowButtonsAreDiscsThatLetClicksThrough() {
    QMainWindow window;
    auto* behind = new ClickTarget();
    window.setCentralWidget(behind);
    auto* lights = new MacWindowTrafficLights(behind);
    lights->move(14, 12);
    window.resize(400, 300);
    window.show();
    settle();
    const auto& discs = lights->hostedButtons();
    QCOMPARE(discs.size(), std::size_t(3));
    const char* names[] = {"window.close", "window.minimize", "window.fullScreen"};
    const char* labels[] = {"Close", "Minimize", "Full Screen"};
    for (int i = 0; i < 3; ++i) {
      // Discs are 12 px wide at a step of 20, so their left edges are 9, 29 and 49 and the gap
      // between neighbours is 8 px.
      QCOMPARE(discs[i]->geometry(), QRect(9 + 20 * i, 8, 12, 12));
      QCOMPARE(discs[i]->objectName(), QString(names[i]));
      QCOMPARE(discs[i]->accessibleName(), QString(labels[i]));
      QCOMPARE(discs[i]->toolTip(), QString(labels[i]));
    }
    // Between Close and Minimize the click reaches the widget behind.
    QTest::mouseClick(behind, Qt::LeftButton, {}, lights->mapTo(behind, QPoint(25, 14)));
    QCOMPARE(behind->presses, 1);
    // This point is in the margin, above and to the left of the first disc at (9, 8).
    QTest::mouseClick(behind, Qt::LeftButton, {}, lights->mapTo(behind, QPoint(4, 4)));
    QCOMPARE(behind->presses, 2);

    // A disc taken away: all three are made again.
    delete discs[1].data();
    settle();
    QCOMPARE(lights->hostedButtons().size(), std::size_t(3));
    // Counting the children as well as the list catches leftovers: three new discs beside the two
    // survivors would give 5.
    QCOMPARE(lights->findChildren<QAbstractButton*>().size(), 3);
    for (int i = 0; i < 3; ++i) QCOMPARE(lights->hostedButtons()[i]->objectName(), QString(names[i]));

    // Alt-click on Full Screen maximises; a plain click toggles full screen.
    QAbstractButton* full = lights->hostedButtons()[2];
    QTest::mouseClick(full, Qt::LeftButton, Qt::AltModifier, QPoint(6, 6));
    settle();
    QVERIFY(window.isMaximized() || window.windowState().testFlag(Qt::WindowMaximized));
    QVERIFY(!window.isFullScreen());
    QTest::mouseClick(full, Qt::LeftButton, {}, QPoint(6, 6));
    settle();
    // Window states are flags that can be combined, and the window was maximised just before, so
    // only the full-screen flag is tested.
    QVERIFY(window.windowState().testFlag(Qt::WindowFullScreen));
    QTest::mouseClick(lights->hostedButtons()[0], Qt::LeftButton, {}, QPoint(6, 6));
    settle();
    // The window lives on the stack, so closing it only hides it and it can still be queried.
    QVERIFY(!window.isVisible());
  }

  Q_SLOT void theDividerStartsAt390AndIsRemembered() {
    QTemporaryDir dir;
    // The store is declared before both windows and outlives them. It is the one thing that
    // carries the divider position from the first to the second.
    UserDefaults defaults(dir.filePath("defaults.conf"));
    Rig rig;
    rig.model->setAccounts(accountsOf({account("A")}));
    // The services hold plain pointers to the rig and the defaults, so both must outlive the view.
    // The window owns the view, so the returned pointer is valid only while that window lives.
    auto makeView = [&](QMainWindow& window) {
      MailRootViewServices services;
      services.mailbox = rig.model.get();
      services.clock = &rig.clock;
      services.defaults = &defaults;
      auto* view = new MailRootView(std::move(services));
      window.setCentralWidget(view);
      window.resize(1400, 800);
      window.show();
      // Advances the rig's clock by 4 × 16 = 64 ms. Events are drained on both sides of each step,
      // so work already queued and work set off by the new time both get to run.
      for (int tick = 0; tick < 4; ++tick) {
        drainEvents();
        rig.clock.advance(16ms);
        drainEvents();
      }
      settle();
      return view;
    };
    int dragged = 0;
    {
      // The inner scope destroys the first window before the second is built.
      QMainWindow window;
      MailRootView* view = makeView(window);
      WorkspaceSplitter* split = view->splitter();
      QCOMPARE(split->widget(0)->width(), 390);
      // The starting width is not written to the store; the key stays empty until the divider is
      // moved.
      QVERIFY(defaults.data(kMailListDetailSplitKey).isEmpty());
      // The list never grows past 480 nor the reader below 520.
      split->moveDivider(2000);
      settle();
      QCOMPARE(split->widget(0)->width(), 480);
      // The lower limit equals the starting width: asking for 0 gives 390.
      split->moveDivider(0);
      settle();
      QCOMPARE(split->widget(0)->width(), 390);
      split->moveDivider(440);
      settle();
      dragged = split->widget(0)->width();
      // Strictly between the limits, so a restored width equal to this one can be neither the
      // default 390 nor the cap of 480.
      QVERIFY(dragged > 390 && dragged < 480);
      QVERIFY(!defaults.data(kMailListDetailSplitKey).isEmpty());
      // The reader's minimum of 520 is checked with the divider handle counted in.
      QVERIFY(split->widget(1)->width() + split->handleWidth() >= 520);
    }
    QMainWindow again;
    MailRootView* view = makeView(again);
    QCOMPARE(view->splitter()->widget(0)->width(), dragged);
  }

  Q_SLOT void theHeaderIs52HighWithItsInsets() {
    for (bool reserves : {true, false}) {
      MacColumnHeader header(MacColumnHeaderSurface::canvas, reserves);
      auto* tall = new QLabel("content");
      tall->setMinimumHeight(120);
      header.setContent(tall);
      header.resize(600, 200);
      header.show();
      settle();
      // The content asks for at least 120 and the header was resized to 200, yet the height holds
      // at 52.
      QCOMPARE(header.height(), 52);
      // Only the left inset depends on the flag. At a width of 600 the content gets 600 - 88 - 14
      // = 498 px with the space reserved and 572 without.
      QCOMPARE(tall->x(), reserves ? 88 : 14);
      QCOMPARE(header.width() - (tall->x() + tall->width()), 14);
    }
    // bar is the opaque window background; canvas and transparent paint nothing.
    Appearance::instance().override(ColorScheme::light);
    QWidget under;
    under.setAutoFillBackground(true);
    QPalette palette = under.palette();
    palette.setColor(QPalette::Window, Qt::red);
    under.setPalette(palette);
    under.resize(200, 60);
    auto* bar = new MacColumnHeader(MacColumnHeaderSurface::bar, false, &under);
    bar->resize(100, 52);
    auto* canvas = new MacColumnHeader(MacColumnHeaderSurface::canvas, false, &under);
    canvas->setGeometry(100, 0, 100, 52);
    // The bar covers x 0 to 99 and the canvas 100 to 199, so these samples fall in the middle of
    // each. Red from the parent shows where nothing was painted.
    QCOMPARE(pixelAt(under, {50, 20}), QColor("#FAFAFA"));
    QCOMPARE(pixelAt(under, {150, 20}), QColor(Qt::red));
    Appearance::instance().override(std::nullopt);
  }

  Q_SLOT void aDisabledToolbarButtonHasNoFill() {
    // Pinned, so that the animation check below does not depend on the machine's own setting.
    AccessibilitySettings::instance().overrideReducedMotion(false);
    PimoToolbarButton button(MacToolbarIconLabel{"Archive", "archivebox", 34});
    QCOMPARE(button.sizeHint(), QSize(34, 36));
    PimoToolbarButton action(MacToolbarActionLabel{"Reply", "arrowshape.turn.up.left", false, false});
    QCOMPARE(action.sizeHint(), QSize(34, 36));
    button.resize(button.sizeHint());
    button.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter event is sent straight to the button, so the test needs no real pointer over it.
    QCoreApplication::sendEvent(&button, &enter);
    QVERIFY(button.isHovering());
    // This is the colour the fill is heading for, which can be compared while the fade is still
    // running.
    QCOMPARE(button.targetFill(), PimoPalette::hoverFill().color());
    QVERIFY(button.isAnimating());
    button.setEnabled(false);
    // The test sends no leave event, so being disabled has to win over the hover.
    QCOMPARE(button.targetFill(), QColor(Qt::transparent));
    QCOMPARE(button.contentOpacity(), 0.52);
    button.setEnabled(true);
    button.setDown(true);
    QCOMPARE(button.targetFill(), PimoPalette::pressedFill().color());
    QCOMPARE(button.contentScale(), 0.97);
    button.setDown(false);

    // Reduced motion: the fill changes at once.
    AccessibilitySettings::instance().overrideReducedMotion(true);
    // A fresh button has no earlier fade under way that could blur the result.
    PimoToolbarButton still(MacToolbarIconLabel{"Archive", "archivebox", 34});
    still.show();
    QCoreApplication::sendEvent(&still, &enter);
    QVERIFY(!still.isAnimating());
    AccessibilitySettings::instance().overrideReducedMotion(std::nullopt);
  }

  Q_SLOT void theSidebarSurfaceAndToggle() {
    for (auto [scheme, colour] : {std::pair(ColorScheme::light, "#F5F5F7"), std::pair(ColorScheme::dark, "#0D1017")}) {
      Appearance::instance().override(scheme);
      MacSidebarSurface surface;
      surface.resize(250, 100);
      QCOMPARE(pixelAt(surface, {125, 50}), QColor(colour));
      QVERIFY(surface.testAttribute(Qt::WA_TransparentForMouseEvents));
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&surface);
      // Having no accessible interface and having one marked invisible both count as hidden from
      // assistive tools.
      QVERIFY(!accessible || accessible->state().invisible);
    }
    Appearance::instance().override(std::nullopt);

    int pressed = 0;
    MacSidebarToggleButton toggle("Hide Sidebar");
    QObject::connect(&toggle, &QAbstractButton::clicked, [&] { ++pressed; });
    toggle.show();
    QCOMPARE(toggle.size(), QSize(28, 28));
    QCOMPARE(toggle.objectName(), QString("mail.sidebarToggle"));
    QCOMPARE(toggle.toolTip(), QString("Hide Sidebar"));
    // The two clicks land near opposite corners, so the whole square must respond. (1, 1) is about
    // 18 px from the centre, outside an inscribed circle of radius 14.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(27, 27));
    QCOMPARE(pressed, 2);
  }
};

PIMO_APP_TEST(ChromeTest)
#include "chrome_test.moc"
