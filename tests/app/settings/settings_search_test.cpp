// The Settings search: the catalogue's matches in both interface languages,
// the field's keys, and opening a result (the account choice included) in
// the window.
#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/PimoSettingsSearch.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::waitUntil;
using pimo::test::mailbox::accountsOf;
using json = nlohmann::json;

namespace {

// The order of the items is kept, so a comparison with an expected list checks the ranking of the
// results as well as which ones were found.
QStringList idsOf(const std::vector<SettingsSearchItem>& items) {
  QStringList ids;
  for (const SettingsSearchItem& item : items) ids << item.id;
  return ids;
}

// The count from 1 is turned into an index and a length: (8, 13) becomes mid(7, 6), the entries at
// indexes 7 to 12. The ids come from the catalogue itself, so a renamed id needs no change here,
// but an entry added or moved shifts the ranges used below.
QStringList catalogueIDs(int first, int last) {  // entries first..last, counted from 1
  const QStringList all = idsOf(SettingsSearchItem::catalog());
  return all.mid(first - 1, last - first + 1);
}

// A null displayName leaves the account as the fixture made it. The account choice then labels
// acct-bob with its address, which choosingAnAccount() relies on.
json namedAccount(const std::string& id, const char* displayName) {
  json account = pimo::test::mailbox::account(id);
  if (displayName) account["displayName"] = displayName;
  return account;
}

// Records the keys that reach it.
class KeyRecorder : public QObject {
 public:
  QList<int> keys;

 protected:
  // Returning false lets every event go on to its receiver, so recording doesn't alter what the
  // keys do. Only KeyPress counts; the ShortcutOverride that Qt sends ahead of a key press is
  // passed over.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) keys << static_cast<QKeyEvent*>(event)->key();
    return false;
  }
};

// The window over a navigation model, a mailbox with the given accounts
// (none: no mailbox model), and an Accounts pane with the account list's
// anchor; shown at its ideal size.
struct Window {
  // The view is given raw pointers to the navigation model, the clock and the mailbox model.
  // Members are destroyed in reverse order, so view has to stay the last one: it then goes before
  // everything it points to.
  SettingsNavigationModel navigation;
  ManualClock clock;
  pimo::test::mailbox::Rig rig;
  bool withMailbox = true;
  std::unique_ptr<PimoSettingsView> view;

  explicit Window(std::vector<json> accounts = {}, bool mailbox = true) : withMailbox(mailbox) {
    std::vector<pimo::wire::MailAccount> list;
    for (const json& a : accounts) list.push_back(pimo::test::mailbox::decoded<pimo::wire::MailAccount>(a));
    // The accounts are set on the model even when withMailbox is false. The "no mailbox" case
    // therefore has an account in the model that the view can't reach, since services.mailbox
    // answers null.
    rig.model->setAccounts(list);
    PimoSettingsServices services;
    services.navigation = &navigation;
    services.general.defaults = &UserDefaults::standard();
    services.general.clock = &clock;
    // This pane has one anchor, "accounts", and none for sections such as "sync". Tests that open
    // an account's section therefore look at the destination sent to the navigation model, not at
    // a scroll position.
    services.makeAccountsPane = [](const SettingsPaneContext& context) -> QWidget* {
      auto* pane = new PimoSettingsPane(QStringLiteral("Accounts"), QString(), QStringLiteral("person.2.fill"),
                                        context.navigation);
      pane->addCard(new SettingsAnchor(QStringLiteral("accounts"), new PimoSettingsCard(), context.navigation));
      return pane;
    };
    MailboxModel* model = rig.model.get();
    // withMailbox is read through this at each call, so the lambda depends on the Window staying
    // at its address for as long as the view lives.
    services.mailbox = [this, model]() -> MailboxModel* { return withMailbox ? model : nullptr; };
    view = std::make_unique<PimoSettingsView>(std::move(services));
    view->resize(940, 660);
    view->show();
    drainEvents();
  }
  QLineEdit* field() const { return view->searchField()->lineEdit(); }
  QWidget* paneList() const { return view->findChild<QWidget*>(QStringLiteral("settings.navigation")); }
  // isVisibleTo() asks whether the list would show if the view did, so the answer depends on the
  // view's own choice between panes and results and not on the state of the desktop window.
  bool showsPanes() const { return paneList()->isVisibleTo(view.get()); }
  // A hidden list gives no ids even if its model still holds rows. An empty answer can thus mean
  // either the panes or the no-results label; showsPanes() and showsNoResults() tell the two
  // apart. The ids carry the prefix "settings.search.result.", unlike those of the catalogue.
  QStringList shownResults() const {
    QStringList ids;
    if (!view->searchResultsList()->isVisibleTo(view.get())) return ids;
    QAbstractItemModel* model = view->searchResultsList()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      ids << model->index(row, 0).data(SettingsSearchResultsModel::IdentifierRole).toString();
    return ids;
  }
  bool showsNoResults() const {
    return view->findChild<QLabel*>(QStringLiteral("settings.search.noResults"))->isVisibleTo(view.get());
  }
  // Types text at the field's end; the event loop runs after it, as it
  // does between a person's keystrokes.
  void type(const QString& text) {
    // The text is added to what the field already holds. A test that wants a fresh query has to
    // empty the field first with setSearchText(QString()).
    field()->setFocus();
    QTest::keyClicks(field(), text);
    drainEvents();
  }
  // Whether the key stayed in the field.
  bool keptKey(Qt::Key key) {
    // A key press that the field ignores travels up through its parents and reaches the filter on
    // the view; one the field accepts never gets there. A key taken by a shortcut doesn't get
    // there either, so for Escape the test also counts how often the shortcut fired.
    KeyRecorder recorder;
    view->installEventFilter(&recorder);
    QTest::keyClick(field(), key);
    view->removeEventFilter(&recorder);
    return !recorder.keys.contains(key);
  }
};

}  // namespace

class SettingsSearchTest : public QObject {
  Q_OBJECT

  Q_SLOT void init() { AccessibilitySettings::instance().overrideReducedMotion(true); }
  // A failed check returns from its slot at once, which could leave the Chinese catalogue
  // installed. Putting English back here keeps the English titles and queries of the next test
  // valid, whatever happened before.
  Q_SLOT void cleanup() {
    AccessibilitySettings::instance().overrideReducedMotion(std::nullopt);
    QVERIFY(installCatalogue(Language::english));
    drainEvents();
  }

  // Each word of a query has to match, in any order and whatever its case: "badge dock" finds the
  // entry whose keywords read "dock unread badge", while "sync xyz" finds nothing although "sync"
  // alone would match. A pane's name brings up its entries, so "general" gives entries 1 to 7.
  Q_SLOT void queries() {
    const struct {
      const char* query;
      Language language;
      QStringList ids;
    } cases[] = {
        {"   ", Language::english, {}},
        {"", Language::english, {}},
        {"GENERAL", Language::english, catalogueIDs(1, 7)},
        {"general", Language::english, catalogueIDs(1, 7)},
        {"Accounts", Language::english, catalogueIDs(8, 13)},
        {"sync conflict", Language::english, {"sync"}},
        {"sync xyz", Language::english, {}},
        {"about", Language::english, {"about"}},
        {"language 语言", Language::english, {"language"}},
        {"语言", Language::english, {"language"}},
        {"badge dock", Language::english, {"dock"}},
        {"隐私", Language::english, {"privacy"}},
        {"隐私", Language::simplifiedChinese, {"privacy"}},
        {"privacy", Language::simplifiedChinese, {"privacy"}},  // the English words in a Chinese interface
        {"notif", Language::english, {"notifications"}},
        {"  sync\tconflict\n", Language::english, {"sync"}},
        {"sync\nconflict", Language::english, {"sync"}},
        {"sync\u3000conflict", Language::english, {"sync"}},  // an ideographic space
        {"(sync|dock)", Language::english, {}},               // plain text, never a pattern
    };
    // The catalogue is installed before the search runs, because titles are matched in the
    // interface language. The expected ids were worked out when the table was built, and hold for
    // both languages since ids don't change with it.
    for (const auto& c : cases) {
      QVERIFY(installCatalogue(c.language));
      QCOMPARE(idsOf(SettingsSearchItem::results(QString::fromUtf8(c.query))), c.ids);
    }
    // The titles follow the interface language; the keywords never change.
    QVERIFY(installCatalogue(Language::english));
    // This list is taken while English is installed and kept, so that its titles can be compared
    // with those of the second list after the switch.
    const std::vector<SettingsSearchItem> english = SettingsSearchItem::catalog();
    QCOMPARE(english.size(), std::size_t(15));
    // Index 3 is entry 4 in the numbering of catalogueIDs().
    QCOMPARE(english[3].id, QStringLiteral("dock"));
    QCOMPARE(english[3].title, QStringLiteral("App Icon Unread Badge"));
    QCOMPARE(english[3].keywords, QStringLiteral("dock unread badge 角标 程序坞 未读"));
    QVERIFY(installCatalogue(Language::simplifiedChinese));
    const std::vector<SettingsSearchItem> chinese = SettingsSearchItem::catalog();
    QCOMPARE(chinese[4].title, QStringLiteral("隐私与本地数据"));
    // Entries are compared by position, so the order of the catalogue has to be the same in both
    // languages. A title left untranslated fails the last check, and the message names it.
    for (std::size_t i = 0; i < english.size(); ++i) {
      QCOMPARE(chinese[i].id, english[i].id);
      QCOMPARE(chinese[i].keywords, english[i].keywords);
      QVERIFY2(chinese[i].title != english[i].title, qPrintable(english[i].title));
    }
  }

  // The field, the pane list and the result list are followed through one round: an empty field
  // shows the panes, a query with matches the list, one without matches the label, and clearing
  // the field the panes again.
  Q_SLOT void theFieldAndItsResults() {
    Window w;
    LocalSearchField* search = w.view->searchField();
    QCOMPARE(w.field()->objectName(), QStringLiteral("settings.search"));
    QCOMPARE(w.field()->placeholderText(), QStringLiteral("Search"));
    QCOMPARE(w.field()->accessibleName(), QStringLiteral("Search"));
    QCOMPARE(search->height(), 32);
    QVERIFY(search->geometry().left() == 10 && search->geometry().top() >= 8);
    QVERIFY(!search->clearButton()->isVisibleTo(w.view.get()));
    QVERIFY(w.showsPanes());

    w.type(QStringLiteral("badge dock"));
    QVERIFY(!w.showsPanes());
    QCOMPARE(w.shownResults(), QStringList{"settings.search.result.dock"});
    // The row carries the name of its pane beside its own title, so that a result can be told
    // apart without opening it.
    const QModelIndex row = w.view->searchResultsList()->model()->index(0, 0);
    QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("App Icon Unread Badge"));
    QCOMPARE(row.data(SettingsSearchResultsModel::PaneTitleRole).toString(), QStringLiteral("General"));
    QVERIFY(w.view->searchResultsList()->visualRect(row).height() >= 40);
    QVERIFY(search->clearButton()->isVisibleTo(w.view.get()));

    // No events are drained between setting the text and the checks: the view has to change over
    // within the call itself.
    w.view->setSearchText(QStringLiteral("sync xyz"));
    QVERIFY(w.showsNoResults());
    QVERIFY(w.shownResults().isEmpty());

    // The clear button brings the panes back.
    search->clearButton()->click();
    drainEvents();
    QCOMPARE(w.view->searchText(), QString());
    QVERIFY(w.showsPanes());
    QCOMPARE(w.field()->text(), QString());
  }

  // The highlighted row is on the selected-row colour, the others on the
  // sidebar's; the highlight moves with Down.
  Q_SLOT void theHighlightIsPainted() {
    Window w;
    w.type(QStringLiteral("general"));
    QListView* list = w.view->searchResultsList();
    // The sample is taken 3 pixels in from the row's left edge at half its height, where the fill
    // has to be free of text and icon. A change to the row's left margin may call for another
    // point. The colours are compared with each other, so the test holds for any palette in which
    // the two differ.
    auto fillAt = [&](int row) {
      const QImage image = pimo::test::drawWidget(*list->viewport());
      const QRect r = list->visualRect(list->model()->index(row, 0));
      return pimo::test::pixel(image, r.left() + 3, r.center().y());
    };
    // A new query highlights row 0 without any key being pressed, which gives the reference colour
    // for the move to row 1.
    const QColor highlighted = fillAt(0);
    QVERIFY(highlighted != fillAt(1));
    QTest::keyClick(w.field(), Qt::Key_Down);
    drainEvents();
    QCOMPARE(fillAt(1), highlighted);
    QVERIFY(fillAt(0) != highlighted);
  }

  // A row drawn from its kept picture looks as the row drawn straight onto
  // the sidebar (a painter whose opacity is not exactly 1 draws the texts
  // themselves; it still rounds to opaque): every row of a query, plain and
  // highlighted, at the widths with and without the scroll bar, in turn at
  // one size, so that a picture kept for another row or width would show.
  // The blend of a picture rounds apart from the blend of a glyph by at
  // most one level of a channel.
  Q_SLOT void aRowFromItsKeptPictureLooksAsDrawnDirectly() {
    SettingsSearchResultsModel model;
    SettingsSearchResultDelegate delegate;
    model.setItems(SettingsSearchItem::results(QStringLiteral("s")));
    QVERIFY(model.rowCount() > 3);
    // Both ways of drawing go through this one function and differ only in the opacity. The image
    // is filled with the sidebar colour first, since the glyphs are blended onto it, and the row
    // fills the image from its origin.
    auto draw = [&](int row, int width, qreal opacity) {
      QImage image(width, 40, QImage::Format_ARGB32_Premultiplied);
      image.fill(PimoPalette::sidebarBackground().color());
      QPainter painter(&image);
      painter.setOpacity(opacity);
      QStyleOptionViewItem option;
      option.rect = image.rect();
      delegate.paint(&painter, option, model.index(row));
      return image;
    };
    // The result is the largest gap in any channel of any pixel: one pixel with red 120 against
    // 121 gives 1, which still passes. Images of different sizes count as 255, which also skips
    // the loop and so avoids reading outside the smaller one.
    auto largestDifference = [](const QImage& a, const QImage& b) {
      int largest = a.size() == b.size() ? 0 : 255;
      for (int y = 0; y < a.height() && largest < 255; ++y)
        for (int x = 0; x < a.width(); ++x) {
          const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
          largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
      return largest;
    };
    // Two empty rows would match each other perfectly. The kept row is therefore also compared
    // with bare background, and has to differ from it by more than 100 levels somewhere. The blank
    // has just one size, so this is checked at width 226 only.
    const QImage blank = [&] {
      QImage image(226, 40, QImage::Format_ARGB32_Premultiplied);
      image.fill(PimoPalette::sidebarBackground().color());
      return image;
    }();
    for (int highlighted : {-1, 0})
      for (int width : {226, 211})
        for (int row = 0; row < model.rowCount(); ++row) {
          // The outer loop's value is a switch and not a row: with 0 the row being drawn is
          // highlighted, with -1 no row is. All rows are drawn at one width before the next width
          // starts, so neighbouring draws differ in the row alone.
          model.setHighlighted(highlighted == 0 ? row : -1);
          const QImage kept = draw(row, width, 1.0);
          QVERIFY2(largestDifference(kept, draw(row, width, 1.0 - 1e-9)) <= 1,
                   qPrintable(QStringLiteral("row %1 at %2").arg(row).arg(width)));
          QVERIFY(width != blank.width() || largestDifference(kept, blank) > 100);
        }
  }

  // The list's scroll bar looks as the style draws a bar of the same range,
  // page and position, after the results and the position change too.
  Q_SLOT void theScrollBarFollowsTheList() {
    Window w;
    QListView* list = w.view->searchResultsList();
    QScrollBar* bar = list->verticalScrollBar();
    // The bar is a child of the view, so it takes the same style and palette as the list's own. It
    // is declared after w and so is destroyed first, which removes it from its parent; otherwise
    // the view would try to delete an object on the stack.
    QScrollBar reference(Qt::Vertical, w.view.get());
    // Events are drained first so that the list's layout has settled before its bar is read. The
    // range has to be copied before the value, because setValue() clamps to the current range:
    // with a new bar's 0 to 99, a position of 200 would end up as 99.
    auto sameAsStyle = [&] {
      drainEvents();
      reference.resize(bar->size());
      reference.setRange(bar->minimum(), bar->maximum());
      reference.setPageStep(bar->pageStep());
      reference.setSingleStep(bar->singleStep());
      reference.setValue(bar->value());
      return pimo::test::drawWidget(*bar) == pimo::test::drawWidget(reference);
    };
    w.type(QStringLiteral("s"));
    // The query "s" is chosen for its many results: they have to overflow the list at the height
    // of 660, or there would be no bar to compare.
    QVERIFY(bar->isVisible());
    QVERIFY(sameAsStyle());
    bar->setValue(bar->maximum());
    QVERIFY(sameAsStyle());
    // The bar stands at its maximum here. Emptying the field and typing the same query again has
    // to bring the list back to its top, so a position kept from the earlier results would show.
    w.view->setSearchText(QString());
    w.type(QStringLiteral("s"));
    QCOMPARE(bar->value(), 0);
    QVERIFY(sameAsStyle());
    // A lower window shortens the list, which changes the bar's range and page step without any
    // change to the results.
    w.view->resize(940, 500);
    QVERIFY(sameAsStyle());
  }

  Q_SLOT void keys() {
    Window w;
    // Down stops at the last result, Up at the first; typing resets it.
    w.type(QStringLiteral("general"));
    // "general" has 7 results, so the last index is 6. Six presses reach it and the other four
    // change nothing, yet the field still keeps them. Three presses of Up then lead from 6 to 3.
    for (int i = 0; i < 10; ++i) QVERIFY(w.keptKey(Qt::Key_Down));
    QCOMPARE(w.view->highlightedResultIndex(), 6);
    for (int i = 0; i < 3; ++i) QTest::keyClick(w.field(), Qt::Key_Up);
    QCOMPARE(w.view->highlightedResultIndex(), 3);
    // The query "general " finds the same results as before, but any edit of the text sets the
    // highlight back to 0.
    w.type(QStringLiteral(" "));
    QCOMPARE(w.view->highlightedResultIndex(), 0);
    QTest::keyClick(w.field(), Qt::Key_Down);
    for (int i = 0; i < 5; ++i) QVERIFY(w.keptKey(Qt::Key_Up));
    QCOMPARE(w.view->highlightedResultIndex(), 0);

    // No results: both leave 0.
    w.view->setSearchText(QStringLiteral("xyz"));
    QVERIFY(w.keptKey(Qt::Key_Down));
    QVERIFY(w.keptKey(Qt::Key_Up));
    QCOMPARE(w.view->highlightedResultIndex(), 0);
    // The destination is compared with itself before the key, whatever it is, since no test step
    // has set one yet.
    const OptionalSettingsDestination before = w.navigation.destination();
    QTest::keyClick(w.field(), Qt::Key_Return);
    QCOMPARE(w.navigation.destination(), before);

    // An empty field passes the arrows on.
    w.view->setSearchText(QString());
    drainEvents();
    QVERIFY(!w.keptKey(Qt::Key_Down));
    QVERIFY(!w.keptKey(Qt::Key_Up));
    QCOMPARE(w.view->highlightedResultIndex(), 0);

    // Spaces only: the panes, the clear button, and Return opens nothing.
    w.type(QStringLiteral("   "));
    QVERIFY(w.showsPanes());
    QVERIFY(w.view->searchField()->clearButton()->isVisibleTo(w.view.get()));
    QVERIFY(w.keptKey(Qt::Key_Down));
    QTest::keyClick(w.field(), Qt::Key_Return);
    QCOMPARE(w.navigation.destination(), before);

    // Escape empties the field and brings the panes back, before the
    // window's Escape (which closes Settings) sees it, even when empty.
    int closes = 0;
    // This shortcut stands for the window's own Escape, and closes counts how often it fires. A
    // window shortcut needs an active window, hence the wait below; without it closes would stay 0
    // for the wrong reason.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), w.view.get());
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, [&closes] { ++closes; });
    w.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.view.get()));
    // The three spaces are still in the field and would otherwise become part of the next query.
    w.view->setSearchText(QString());
    drainEvents();
    w.type(QStringLiteral("sync"));
    QVERIFY(!w.showsPanes());
    QVERIFY(w.keptKey(Qt::Key_Escape));
    drainEvents();
    QCOMPARE(w.view->searchText(), QString());
    QCOMPARE(w.field()->text(), QString());
    QVERIFY(w.showsPanes());
    QVERIFY(w.keptKey(Qt::Key_Escape));
    QCOMPARE(closes, 0);
    // The same key sent to a pane's button fires the shortcut, which shows that the 0 above came
    // from the field holding the key back.
    QTest::keyClick(w.view->findChild<QWidget*>(QStringLiteral("settings.navigation.general")), Qt::Key_Escape);
    QCOMPARE(closes, 1);  // elsewhere in the window it still closes
    delete close;

    // Typing and Return opens the first result; Down then Return the second.
    w.type(QStringLiteral("default"));
    // The field is empty after Escape, so the query is exactly "default". The highlight starts at
    // 0, and Return opens defaultApp, the first of the two.
    QCOMPARE(w.shownResults(), (QStringList{"settings.search.result.defaultApp", "settings.search.result.profile"}));
    QTest::keyClick(w.field(), Qt::Key_Return);
    QCOMPARE(w.navigation.destination()->anchor, QStringLiteral("defaultApp"));
    QCOMPARE(w.view->searchText(), QStringLiteral("default"));  // the results stay
    QVERIFY(!w.showsPanes());
  }

  Q_SLOT void opening() {
    const json ann = namedAccount("acct-ann", "Ann Example");
    const json bob = namedAccount("acct-bob", nullptr);
    // No case expects this destination to be sent, so finding it afterwards means that nothing was
    // sent, and finding another means that Return did its work.
    const SettingsDestination standing = SettingsDestination::make(SettingsPane::about, QStringLiteral("about"));
    const struct {
      const char* what;
      const char* query;
      std::vector<json> accounts;
      bool mailbox;
      SettingsPane::Case pane;
      const char* anchor;
      const char* accountID;  // none: no account; "?": the choice is asked
    } cases[] = {
        {"one account", "sync conflict", {ann}, true, SettingsPane::accounts, "sync", "acct-ann"},
        {"no account", "sync conflict", {}, true, SettingsPane::accounts, "accounts", nullptr},
        {"no mailbox", "signature", {ann}, false, SettingsPane::accounts, "accounts", nullptr},
        {"the account list", "Mail Accounts", {ann, bob}, true, SettingsPane::accounts, "accounts", nullptr},
        {"a general section", "mailto", {ann, bob}, true, SettingsPane::general, "defaultApp", nullptr},
        {"two accounts", "sync conflict", {ann, bob}, true, SettingsPane::accounts, "about", "?"},
    };
    // Each case has a Window of its own, so no query, choice or destination carries over. With one
    // account the section opens for it directly, with none or without a mailbox the account list
    // opens instead, and with two the choice is asked, though only for a section that belongs to
    // an account.
    for (const auto& c : cases) {
      Window w(c.accounts, c.mailbox);
      w.navigation.navigate(standing);
      drainEvents();
      w.type(QString::fromUtf8(c.query));
      QTest::keyClick(w.field(), Qt::Key_Return);
      drainEvents();
      // The pane changes even while the choice is still open; only the destination waits for the
      // answer.
      QCOMPARE(w.view->selectedPane(), SettingsPane(c.pane));
      const SettingsDestination sent = *w.navigation.destination();
      // The anchor in the table isn't compared for such a case, as the loop goes on before
      // reaching it.
      if (c.accountID && QByteArray(c.accountID) == "?") {
        QCOMPARE(sent, standing);  // nothing sent yet
        QVERIFY(w.view->pendingAccountSearchItem());
        QVERIFY(w.view->accountChoice());
        continue;
      }
      QVERIFY2(!(sent == standing), c.what);
      QCOMPARE(sent.pane, SettingsPane(c.pane));
      QCOMPARE(sent.anchor, QString::fromLatin1(c.anchor));
      QCOMPARE(sent.accountID, c.accountID ? std::optional(QString::fromLatin1(c.accountID)) : std::nullopt);
      QVERIFY(!w.view->accountChoice());
      QCOMPARE(w.view->searchText(), QString::fromUtf8(c.query));
    }
  }

  Q_SLOT void choosingAnAccount() {
    Window w(std::vector<json>{namedAccount("acct-ann", "Ann Example"), namedAccount("acct-bob", nullptr)});
    const SettingsDestination standing = SettingsDestination::make(SettingsPane::general, QStringLiteral("language"));
    w.navigation.navigate(standing);
    drainEvents();
    // Leaves the choice open for the caller to answer, after checking its text and buttons.
    auto ask = [&] {
      w.view->setSearchText(QStringLiteral("Synchronization"));
      QTest::keyClick(w.field(), Qt::Key_Return);
      drainEvents();
      QMessageBox* box = w.view->accountChoice();
      QVERIFY(box);
      QCOMPARE(box->text(), QStringLiteral("Choose a Mail Account"));
      QStringList labels;
      for (QAbstractButton* button : box->buttons()) labels << button->text();
      labels.sort();
      QCOMPARE(labels, (QStringList{"Ann Example", "Cancel", "acct-bob@pimo.test"}));
    };
    // Cancel, Escape and closing it: Accounts stays selected, nothing is sent.
    for (int way = 0; way < 3; ++way) {
      // The previous round ended on Accounts. Going back to General first makes the check on the
      // selected pane below prove that the search changed it.
      w.view->selectPane(SettingsPane::general);
      ask();
      QMessageBox* box = w.view->accountChoice();
      if (way == 0) {
        for (QAbstractButton* button : box->buttons())
          if (button->text() == QLatin1String("Cancel")) button->click();
      } else if (way == 1) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        box->close();
      }
      drainEvents();
      QVERIFY(!w.view->accountChoice());
      QVERIFY(!w.view->pendingAccountSearchItem());
      QCOMPARE(w.view->selectedPane(), SettingsPane(SettingsPane::accounts));
      QCOMPARE(*w.navigation.destination(), standing);
    }
    // An account's button sends the section with that account.
    ask();
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
    if (!artifacts.isEmpty())
      pimo::test::drawWidget(*w.view->accountChoice(), Qt::white)
          .save(QDir(artifacts).filePath(QStringLiteral("settings-search-choose-account.png")));
    // The button is found by the account's id in its object name and not by its label, which may
    // be a display name or an address.
    w.view->accountChoice()->findChild<QPushButton*>(QStringLiteral("settings.chooseAccount.acct-bob"))->click();
    drainEvents();
    QVERIFY(!w.view->pendingAccountSearchItem());
    const SettingsDestination sent = *w.navigation.destination();
    QCOMPARE(sent.pane, SettingsPane(SettingsPane::accounts));
    QCOMPARE(sent.anchor, QStringLiteral("sync"));
    QCOMPARE(sent.accountID, std::optional(QStringLiteral("acct-bob")));
  }

  // "Default Email App" lands on the General pane with its card at the top
  // of the page, ringed.
  Q_SLOT void aGeneralResultScrollsToItsCard() {
    Window w;
    w.type(QStringLiteral("Default Email"));
    QTest::keyClick(w.field(), Qt::Key_Return);
    QCOMPARE(w.navigation.destination()->pane, SettingsPane(SettingsPane::general));
    QCOMPARE(w.navigation.destination()->anchor, QStringLiteral("defaultApp"));
    QCOMPARE(w.navigation.destination()->accountID, std::nullopt);
    auto* scroll = w.view->currentPane()->findChild<SettingsScrollView*>();
    auto* anchor = w.view->currentPane()->findChild<SettingsAnchor*>(QStringLiteral("defaultApp"));
    QVERIFY(scroll && anchor);
    // The scroll position may settle some time after Return, so it is awaited for up to 2000 ms. A
    // card near the end of the page can't reach the top: one at y 500 with a maximum of 420 ends
    // at 420, hence the smaller of the two.
    QVERIFY(waitUntil([&] {
      return scroll->verticalScrollBar()->value() ==
             std::min(anchor->mapTo(scroll->widget(), QPoint()).y(), scroll->verticalScrollBar()->maximum());
    }, 2000));
    // Without this, a page that never moved would pass if its expected position were 0.
    QVERIFY(scroll->verticalScrollBar()->value() > 0);
    QVERIFY(anchor->isRinged());
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
    if (!artifacts.isEmpty())
      pimo::test::drawWidget(*w.view, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-search.png")));
  }
};

// The class uses Q_OBJECT within a .cpp file, so moc's output has to be included after the class
// is complete.
PIMO_APP_TEST(SettingsSearchTest)
#include "settings_search_test.moc"
