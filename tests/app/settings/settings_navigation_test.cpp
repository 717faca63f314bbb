// The settings navigation: requests and their notifications, the scroll
// view that places a page at the requested section and rings it, and the
// window that follows requests by selecting their pane.
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>

#include <memory>

#include "PimoMac/mail/MailStatusPopover.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::waitUntil;

namespace {

// A pane of tall anchored cards "a" to "d" in a shown window 900 × 400.
struct TallPage {
  SettingsNavigationModel navigation;
  std::unique_ptr<PimoSettingsPane> pane;
  explicit TallPage(SettingsNavigationModel* model = nullptr) {
    SettingsNavigationModel* source = model ? model : &navigation;
    pane = std::make_unique<PimoSettingsPane>(QStringLiteral("Page"), QStringLiteral("Subtitle"),
                                              QStringLiteral("gearshape"), source);
    for (const char* id : {"a", "b", "c", "d"}) {
      auto* card = new PimoSettingsCard();
      card->setMinimumHeight(300);
      pane->addCard(new SettingsAnchor(QString::fromLatin1(id), card, source));
    }
    pane->resize(900, 400);
    pane->show();
    drainEvents();
  }
  QScrollBar* bar() const { return pane->scrollView()->verticalScrollBar(); }
  SettingsAnchor* anchor(const char* id) const { return pane->findChild<SettingsAnchor*>(QString::fromLatin1(id)); }
  int top(const char* id) const { return anchor(id)->mapTo(pane->scrollView()->widget(), QPoint(0, 0)).y(); }
  QStringList ringed() const {
    QStringList ids;
    for (SettingsAnchor* a : pane->findChildren<SettingsAnchor*>())
      if (a->isRinged()) ids << a->anchorID();
    return ids;
  }
};

}  // namespace

class SettingsNavigationTest : public QObject {
  Q_OBJECT

  Q_SLOT void init() { AccessibilitySettings::instance().overrideReducedMotion(true); }
  Q_SLOT void cleanup() { AccessibilitySettings::instance().overrideReducedMotion(std::nullopt); }

  Q_SLOT void panesAndRequests() {
    const struct {
      const char* raw;
      std::optional<SettingsPane::Case> pane;
    } cases[] = {{"general", SettingsPane::general}, {"accounts", SettingsPane::accounts},
                 {"intelligence", SettingsPane::intelligence}, {"about", SettingsPane::about},
                 {"General", std::nullopt}, {"", std::nullopt}, {"about ", std::nullopt}, {"privacy", std::nullopt}};
    for (const auto& c : cases) {
      const std::optional<SettingsPane> pane = SettingsPane::fromRaw(QString::fromLatin1(c.raw));
      QCOMPARE(pane.has_value(), c.pane.has_value());
      if (pane) QCOMPARE(pane->rawValue(), QString::fromLatin1(c.raw));
    }
    // The title follows the interface language each time it is asked for.
    const SettingsPane about = SettingsPane::about;
    QCOMPARE(about.title(), QStringLiteral("About Pimo"));
    QVERIFY(installCatalogue(Language::simplifiedChinese));
    QVERIFY(about.title() != QStringLiteral("About Pimo"));
    QVERIFY(installCatalogue(Language::english));
    QCOMPARE(about.title(), QStringLiteral("About Pimo"));

    // The same value again is silent; a new request for the same place is not.
    SettingsNavigationModel model;
    QSignalSpy changed(&model, &SettingsNavigationModel::destinationChanged);
    const SettingsDestination first = SettingsDestination::make(SettingsPane::accounts, "sync", QStringLiteral("acct-1"));
    model.navigate(first);
    model.navigate(first);
    QCOMPARE(changed.count(), 1);
    const SettingsDestination again = SettingsDestination::make(SettingsPane::accounts, "sync", QStringLiteral("acct-1"));
    QVERIFY(!(again == first));
    model.navigate(again);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.destination(), std::optional(again));
    model.navigate(std::nullopt);
    model.navigate(std::nullopt);
    QCOMPARE(changed.count(), 3);

    // A producer without a navigation only opens the window.
    int opened = 0;
    openSettingsAt(nullptr, SettingsPane::intelligence, QStringLiteral("intelligence"), std::nullopt, [&] { ++opened; });
    QCOMPARE(opened, 1);
    openSettingsAt(&model, SettingsPane::intelligence, QStringLiteral("intelligence"), std::nullopt, [&] { ++opened; });
    QCOMPARE(opened, 2);
    QCOMPARE(model.destination()->pane, SettingsPane(SettingsPane::intelligence));
    QCOMPARE(model.destination()->anchor, QStringLiteral("intelligence"));
    QVERIFY(!model.destination()->accountID);
  }

  Q_SLOT void scrollsOncePerRequestAndRingsItsAnchor() {
    TallPage page;
    QCOMPARE(page.bar()->value(), 0);
    QVERIFY(page.ringed().isEmpty());

    const SettingsDestination toC = SettingsDestination::make(SettingsPane::general, QStringLiteral("c"));
    page.navigation.navigate(toC);
    QVERIFY(waitUntil([&] { return page.bar()->value() == page.top("c"); }, 2000));
    QCOMPARE(page.ringed(), QStringList{QStringLiteral("c")});

    // The same request again scrolls no more.
    page.bar()->setValue(0);
    page.navigation.navigate(toC);
    drainEvents();
    QTest::qWait(50);
    QCOMPARE(page.bar()->value(), 0);

    // A second request for the same anchor scrolls again.
    page.navigation.navigate(SettingsDestination::make(SettingsPane::general, QStringLiteral("c")));
    QVERIFY(waitUntil([&] { return page.bar()->value() == page.top("c"); }, 2000));

    // An anchor this page does not hold: no scroll and no ring.
    page.bar()->setValue(40);
    page.navigation.navigate(SettingsDestination::make(SettingsPane::general, QStringLiteral("defaultApp")));
    drainEvents();
    QTest::qWait(50);
    QCOMPARE(page.bar()->value(), 40);
    QVERIFY(page.ringed().isEmpty());

    // Shown again, the page goes back to the request that stands.
    page.navigation.navigate(SettingsDestination::make(SettingsPane::general, QStringLiteral("b")));
    QVERIFY(waitUntil([&] { return page.bar()->value() == page.top("b"); }, 2000));
    page.pane->hide();
    page.bar()->setValue(0);
    page.pane->show();
    QVERIFY(waitUntil([&] { return page.bar()->value() == page.top("b"); }, 2000));
    QCOMPARE(page.ringed(), QStringList{QStringLiteral("b")});
  }

  Q_SLOT void animatesUnlessMotionIsReduced() {
    // Reduced motion: at the anchor right after the one turn.
    {
      TallPage page;
      page.navigation.navigate(SettingsDestination::make(SettingsPane::general, QStringLiteral("d")));
      QVERIFY(waitUntil([&] { return page.bar()->value() != 0; }, 2000));
      QCOMPARE(page.bar()->value(), std::min(page.top("d"), page.bar()->maximum()));
    }
    // Otherwise the bar passes through values between, for about 0.2 s.
    AccessibilitySettings::instance().overrideReducedMotion(false);
    TallPage page;
    QList<int> seen;
    connect(page.bar(), &QScrollBar::valueChanged, this, [&](int value) { seen << value; });
    page.navigation.navigate(SettingsDestination::make(SettingsPane::general, QStringLiteral("c")));
    QVERIFY(waitUntil([&] { return page.bar()->value() == page.top("c"); }, 2000));
    QVERIFY2(seen.size() > 2, qPrintable(QStringLiteral("values: %1").arg(seen.size())));
    QVERIFY(seen.first() < page.top("c"));
  }

  // "Open Settings" beside an account's problem in the status popover lands
  // on that account's section; without a navigation it only opens the window.
  Q_SLOT void thePopoverSendsTheAccountsSection() {
    using Kind = MailAttentionTask::Kind;
    pimo::test::mailbox::Rig rig;
    SettingsNavigationModel navigation;
    int opened = 0;
    MailAccountActivity activity;
    activity.account.accountId = "acct-1";
    const struct {
      Kind kind;
      const char* anchor;
    } cases[] = {{Kind::authentication, "authentication"}, {Kind::sync, "sync"}, {Kind::receive, "receive"}};
    for (bool withNavigation : {true, false}) {
      MailStatusPopoverInputs inputs;
      inputs.mailbox = rig.model.get();
      inputs.clock = &rig.clock;
      inputs.openSettings = [&opened] { ++opened; };
      inputs.settingsNavigation = withNavigation ? &navigation : nullptr;
      MailStatusPopover popover(inputs);
      for (const auto& c : cases) {
        const OptionalSettingsDestination before = navigation.destination();
        const int openedBefore = opened;
        popover.performAttentionTaskAction(c.kind, activity);
        QCOMPARE(opened, openedBefore + 1);
        if (!withNavigation) {
          QCOMPARE(navigation.destination(), before);
          continue;
        }
        const SettingsDestination destination = *navigation.destination();
        QCOMPARE(destination.pane, SettingsPane(SettingsPane::accounts));
        QCOMPARE(destination.anchor, QString::fromLatin1(c.anchor));
        QCOMPARE(destination.accountID, std::optional<QString>(QStringLiteral("acct-1")));
        QVERIFY(!before || before->id != destination.id);
      }
    }
  }

  Q_SLOT void theWindowFollowsRequests() {
    SettingsNavigationModel navigation;
    ManualClock clock;
    int accountsBuilt = 0;
    auto services = [&] {
      PimoSettingsServices s;
      s.navigation = &navigation;
      s.general.defaults = &UserDefaults::standard();
      s.general.clock = &clock;
      s.makeAccountsPane = [&](const SettingsPaneContext& context) -> QWidget* {
        ++accountsBuilt;
        auto* pane = new PimoSettingsPane(QStringLiteral("Accounts"), QString(), QStringLiteral("person.2.fill"),
                                          context.navigation);
        return pane;
      };
      return s;
    };
    // No request: General, its row selected.
    {
      PimoSettingsView view(services());
      QCOMPARE(view.selectedPane(), SettingsPane(SettingsPane::general));
      QVERIFY(view.findChild<QAbstractButton*>(QStringLiteral("settings.navigation.general"))->isChecked());
      QVERIFY(!view.findChild<QAbstractButton*>(QStringLiteral("settings.navigation.about"))->isChecked());
    }
    // A window made after a request starts on its pane and scrolls again.
    navigation.navigate(SettingsDestination::make(SettingsPane::general, QStringLiteral("defaultApp")));
    PimoSettingsView view(services());
    view.resize(940, 660);
    view.show();
    auto* scroll = view.currentPane()->findChild<SettingsScrollView*>();
    QVERIFY(scroll);
    auto* anchor = view.currentPane()->findChild<SettingsAnchor*>(QStringLiteral("defaultApp"));
    QVERIFY(waitUntil([&] {
      return scroll->verticalScrollBar()->value() ==
             std::min(anchor->mapTo(scroll->widget(), QPoint()).y(), scroll->verticalScrollBar()->maximum());
    }, 2000));
    QVERIFY(scroll->verticalScrollBar()->value() > 0);

    // A click selects a pane and leaves the request alone; a new request
    // switches the pane even so.
    view.findChild<QAbstractButton*>(QStringLiteral("settings.navigation.about"))->click();
    QCOMPARE(view.selectedPane(), SettingsPane(SettingsPane::about));
    QCOMPARE(navigation.destination()->pane, SettingsPane(SettingsPane::general));
    navigation.navigate(SettingsDestination::make(SettingsPane::accounts, QStringLiteral("authentication"),
                                                  QStringLiteral("acct-1")));
    QVERIFY(waitUntil([&] { return view.selectedPane() == SettingsPane::accounts; }, 2000));
    QCOMPARE(accountsBuilt, 1);
    QVERIFY(view.findChild<QAbstractButton*>(QStringLiteral("settings.navigation.accounts"))->isChecked());
    QVERIFY(!view.findChild<QAbstractButton*>(QStringLiteral("settings.navigation.about"))->isChecked());

    // Each switch builds the pane afresh.
    view.selectPane(SettingsPane::general);
    view.selectPane(SettingsPane::accounts);
    QCOMPARE(accountsBuilt, 2);
    // The intelligence placeholder carries its anchor on its first card.
    view.selectPane(SettingsPane::intelligence);
    QVERIFY(view.currentPane()->findChild<SettingsAnchor*>(QStringLiteral("intelligence")));

    // The sidebar keeps 250 px; the detail never goes under 620 px.
    view.resize(1400, 800);
    drainEvents();
    QCOMPARE(view.findChild<QWidget*>(QStringLiteral("settings.sidebar"))->width(), 250);
    QVERIFY(view.minimumSizeHint().width() >= 870);
    QCOMPARE(view.minimumSize(), QSize(880, 600));
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("settings.detail"))->minimumWidth() >= 620);
  }
};

PIMO_APP_TEST(SettingsNavigationTest)
#include "settings_navigation_test.moc"
