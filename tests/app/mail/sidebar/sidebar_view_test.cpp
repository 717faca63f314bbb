// The mail sidebar offscreen over a scripted mailbox: the blocks and their
// headers, the badges and the selection, the entries' actions, the account
// sections (expansion, the steps of showing a folder), Empty Trash and its
// confirmation, the Gmail label sheet and the delete confirmation, and the
// pinned searches with their menu; images kept as artifacts.
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/CreateGmailLabelSheet.h"
#include "PimoMac/mail/MailSidebarView.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SavedSearchRenameDialog.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using pimo::test::drainEvents;
namespace wire = pimo::wire;

namespace sidebartest {

json folderStat(const std::string& folder, int unread, std::optional<int> remote = std::nullopt) {
  json s = {{"folder", folder}, {"unread", unread}, {"total", unread + 3}};
  if (remote) s["remoteUnreadTotal"] = *remote;
  return s;
}

std::vector<wire::MailFolderStat> statsOf(const json& list) {
  std::vector<wire::MailFolderStat> out;
  for (const auto& s : list) out.push_back(decoded<wire::MailFolderStat>(s));
  return out;
}

json standardFolders() {
  return json::array({folderStat("trash", 0), folderStat("sent", 0), folderStat("inbox", 2, 5),
                      folderStat("Receipts", 1), folderStat("drafts", 0)});
}

// The sidebar over a rig, 250 × 900, with its own user defaults.
struct Sidebar {
  Rig rig;
  QTemporaryDir dir;
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("d.conf"));
  QProperty<MacWorkspace> workspace{MacWorkspace::mail};
  QProperty<MailListCategory> category{MailListCategory::all};
  int addAccount = 0;
  int reminders = 0;
  std::vector<SavedMailSearch> applied;
  QWidget window;
  MailSidebarView* view = nullptr;

  Sidebar() { rig.model->setSelectedFolder(QStringLiteral("inbox")); }
  MailSidebarView& build() {
    SidebarContext context;
    context.mailbox = rig.model.get();
    context.workspace = QBindable<MacWorkspace>(&workspace);
    context.listCategory = QBindable<MailListCategory>(&category);
    context.onAddAccount = [this] { ++addAccount; };
    context.onOpenReminders = [this] { ++reminders; };
    context.onApplySavedSearch = [this](SavedMailSearch s) { applied.push_back(std::move(s)); };
    context.clock = &rig.clock;
    context.defaults = defaults.get();
    view = new MailSidebarView(context, &window);
    window.resize(250, 900);
    view->resize(250, 900);
    window.show();
    drainEvents();
    return *view;
  }
  // Accounts A and `second` with the standard folders, A selected, built.
  void twoAccounts(const json& second) {
    rig.model->setAccounts(accountsOf({account("A"), second}));
    FolderStatsByAccount byAccount;
    byAccount["A"] = statsOf(standardFolders());
    byAccount["B"] = statsOf(standardFolders());
    rig.model->setFolderStatsByAccount(byAccount);
    rig.model->setSelectedAccountID(QStringLiteral("A"));
    build();
  }
  SidebarRowButton* row(const QString& id) const { return view->row(id); }
  void click(const QString& id) {
    SidebarRowButton* button = row(id);
    QVERIFY2(button, qPrintable(id));
    button->click();
    drainEvents();
  }
  QStringList headers() const {
    QStringList out;
    for (auto* label : view->content()->findChildren<QLabel*>(QStringLiteral("mail.sidebar.header"))) {
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
      if (iface && iface->role() == QAccessible::Heading) out << iface->text(QAccessible::Name);
    }
    return out;
  }
  // The rows of an account section in order, by identifier.
  QStringList rowsOf(const QString& accountID) const {
    QStringList out;
    for (auto* r : view->content()->findChildren<SidebarRowButton*>())
      if (r->objectName().contains(QLatin1Char('.') + accountID + QLatin1Char('.')) ||
          r->objectName() == QStringLiteral("account.") + accountID)
        out << r->objectName();
    return out;
  }
  QString badge(const QString& id) const {
    auto* r = row(id);
    return r && r->badge() ? r->badge()->text() : QString();
  }
  // The replies of one reload of the list: an empty page and every
  // account's standard folders.
  void reload() {
    rig.reply("mail.listThreads", page(json::array()));
    for (const auto& a : rig.model->accounts())
      rig.reply("mail.listFolderStats", {{"accountId", a.accountId}, {"items", standardFolders()}});
  }
  void storePinned(const QString& text) {
    defaults->setString(SavedMailSearches::kDefaultsKey, text);
    drainEvents();
  }
};

// An image of the widget, kept with the test artifacts.
void keepImage(QWidget* widget, const char* name) {
  const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath());
  QVERIFY(pimo::test::drawWidget(*widget).save(QStringLiteral("%1/%2.png").arg(artifacts, QLatin1String(name))));
}

bool selectedForAssistiveTechnology(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface && iface->state().selected;
}

// Chooses an entry of the menu a row opens. The request answers with the
// menu open: a menu that ran a loop of its own would hold the request until
// it closed (it is closed after 2 s, and nothing is chosen).
bool chooseFromContextMenu(SidebarRowButton* row, const QString& entry) {
  bool held = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&held] {
    held = true;
    if (QWidget* open = QApplication::activePopupWidget()) open->close();
  });
  guard.start(2000);
  Q_EMIT row->customContextMenuRequested(QPoint(10, 10));
  guard.stop();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (held || !menu) return false;
  for (QAction* action : menu->actions())
    if (action->text() == entry) {
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
      drainEvents();
      return true;
    }
  menu->close();
  return false;
}

// A press and a release on a row as a hand makes them, through the
// window's input path (the widget under the pointer takes each), with
// `between` run after the press: what the mail or the window does while the
// button is down.
void pressAndRelease(QWidget& window, SidebarRowButton* row, const std::function<void()>& between) {
  QWindow* handle = window.windowHandle();
  QVERIFY(handle && row);
  const QPoint at = row->mapTo(&window, row->rect().center());
  QTest::mousePress(handle, Qt::LeftButton, {}, at);
  between();
  drainEvents();
  QTest::mouseRelease(handle, Qt::LeftButton, {}, at, 120);
  drainEvents();
}

QPushButton* alertButton(QMessageBox* box, const char* name) {
  return box ? box->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

}  // namespace sidebartest

using namespace sidebartest;

class SidebarViewTest : public QObject {
  Q_OBJECT

  // Badges in a locale with grouping; the compact form follows it too.
  Q_SLOT void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  Q_SLOT void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

  Q_SLOT void withoutAccounts() {
    Sidebar s;
    s.build();
    QCOMPARE(s.headers(), (QStringList{"Smart Views", "Workspace", "Accounts"}));
    QVERIFY(s.row("mail.addAccount.sidebar"));
    QVERIFY(s.view->content()->findChildren<SidebarRowButton*>(QRegularExpression("^account\\.")).isEmpty());
    QVERIFY(!s.view->content()->findChild<QLabel*>("mail.sidebar.labelMessage"));
    s.click("mail.addAccount.sidebar");
    QCOMPARE(s.addAccount, 1);
    // A pending result line shows verbatim, as plain text.
    s.rig.model->setTrashActionMessage(QStringLiteral("<b>Trash</b> emptied & done"));
    drainEvents();
    auto* line = s.view->content()->findChild<QLabel*>("mail.sidebar.trashMessage");
    QVERIFY(line);
    QCOMPARE(line->text(), QStringLiteral("<b>Trash</b> emptied & done"));
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
  }

  Q_SLOT void unifiedEntriesAndBadges() {
    Sidebar s;
    s.rig.model->setAccounts(accountsOf({account("A")}));
    s.rig.model->setFolderStats(statsOf(json::array({folderStat("inbox", 3, 1234)})));
    auto threads = threadsOf(json::array({summary("A", "1"), summary("A", "2")}));
    threads[0].hasAttachment = true;
    s.rig.model->setThreads(threads);
    s.build();
    QCOMPARE(s.badge("mailbox.allInboxes"), QStringLiteral("1.2K"));
    QCOMPARE(s.row("mailbox.allInboxes")->badge()->accessibleName(), QStringLiteral("1,234"));
    QCOMPARE(s.badge("mailbox.attachments"), QStringLiteral("1"));
    QCOMPARE(s.badge("mailbox.newsletters"), QString());
    QCOMPARE(s.badge("mailbox.allUnread"), QString());
    QVERIFY(s.row("mailbox.allInboxes")->isSelectedRow());
    QVERIFY(selectedForAssistiveTechnology(s.row("mailbox.allInboxes")));
    QVERIFY(!selectedForAssistiveTechnology(s.row("mailbox.allUnread")));

    // "Remind Me": a badge only while a reminder is pending, never selected.
    QCOMPARE(s.badge("mailbox.snoozed"), QString());
    storeSnoozeEntry(mailThreadKey("A", "1"), s.rig.clock.wallNow().addSecs(600), *s.defaults);
    drainEvents();
    QCOMPARE(s.badge("mailbox.snoozed"), QStringLiteral("1"));
    s.click("mailbox.snoozed");
    QCOMPARE(s.reminders, 1);
    QVERIFY(!s.row("mailbox.snoozed")->isSelectedRow());
    QCOMPARE(s.category.value(), MailListCategory::all);

    // "Attachments": the unified inbox with its category; "All Inboxes" is
    // not selected then.
    s.rig.model->setSelectedAccountID(QStringLiteral("A"));
    s.reload();
    s.click("mailbox.attachments");
    QCOMPARE(s.category.value(), MailListCategory::attachments);
    QVERIFY(waitUntil([&] { return !s.rig.model->selectedAccountID(); }));
    drainEvents();
    QVERIFY(s.row("mailbox.attachments")->isSelectedRow());
    QVERIFY(!s.row("mailbox.allInboxes")->isSelectedRow());

    // The invoices workspace: only "Invoices" is selected; a mail entry
    // brings the mail workspace back.
    s.click("workspace.invoices");
    QCOMPARE(s.workspace.value(), MacWorkspace::invoices);
    QCOMPARE(s.category.value(), MailListCategory::all);
    QVERIFY(s.row("workspace.invoices")->isSelectedRow());
    for (const char* id : {"mailbox.allInboxes", "mailbox.allUnread", "mailbox.attachments", "mailbox.newsletters"})
      QVERIFY2(!s.row(id)->isSelectedRow(), id);
    QCOMPARE(s.badge("workspace.invoices"), QString());  // no invoice model here
    s.click("mailbox.allInboxes");
    QCOMPARE(s.workspace.value(), MacWorkspace::mail);
    QVERIFY(s.row("mailbox.allInboxes")->isSelectedRow());
  }

  Q_SLOT void accountSections() {
    Sidebar s;
    auto& m = *s.rig.model;
    json unverified = account("B");
    unverified["emailVerified"] = false;
    s.twoAccounts(unverified);
    // The selected account opens at start-up, in the fixed folder order.
    QCOMPARE(s.view->expandedAccountIDs(), QSet<QString>{"A"});
    QCOMPARE(s.rowsOf("A"), (QStringList{"account.A", "folder.A.inbox", "folder.A.sent", "folder.A.drafts",
                                         "folder.A.trash", "folder.A.Receipts", "trash.A.empty"}));
    QCOMPARE(s.rowsOf("B"), QStringList{"account.B"});
    QCOMPARE(s.row("account.A")->accessibleDescription(), QStringLiteral("Expanded"));
    QCOMPARE(s.row("account.B")->accessibleDescription(), QStringLiteral("Collapsed"));
    QVERIFY(!s.row("account.A")->findChild<QWidget*>("attention"));
    QCOMPARE(s.row("account.B")->findChild<QWidget*>("attention")->toolTip(),
             QStringLiteral("This account needs attention"));
    // Counts for the selected account only (the inbox prefers the remote total).
    QCOMPARE(s.badge("folder.A.inbox"), QStringLiteral("5"));
    QCOMPARE(s.badge("folder.A.Receipts"), QStringLiteral("1"));
    QCOMPARE(s.badge("folder.A.sent"), QString());
    s.click("account.B");
    QCOMPARE(s.badge("folder.B.inbox"), QString());
    QVERIFY(!s.row("label.A.create"));  // not a Gmail account

    // A folder of an account that is not current: the account with its
    // inbox, then the folder.
    s.workspace.setValue(MacWorkspace::invoices);
    s.category.setValue(MailListCategory::unread);
    s.reload();
    s.reload();
    s.click("folder.B.sent");
    QCOMPARE(s.workspace.value(), MacWorkspace::mail);
    QCOMPARE(s.category.value(), MailListCategory::all);
    QVERIFY(waitUntil([&] { return s.rig.count("mail.listThreads") == 2; }));
    QVERIFY(s.rig.params("mail.listThreads", 0)["accountId"] == "B");
    QVERIFY(s.rig.params("mail.listThreads", 0)["folder"] == "inbox");
    QVERIFY(s.rig.params("mail.listThreads", 1)["folder"] == "sent");
    QVERIFY(waitUntil([&] { return m.selectedFolder() == "sent"; }));
    drainEvents();
    QVERIFY(s.row("folder.B.sent")->isSelectedRow());
    // Its inbox takes only the first step.
    s.reload();
    s.click("folder.A.inbox");
    QVERIFY(waitUntil([&] { return m.selectedAccountID() == QStringLiteral("A"); }));
    settle();
    QCOMPARE(s.rig.count("mail.listThreads"), std::size_t(3));
    QVERIFY(s.rig.params("mail.listThreads", 2)["folder"] == "inbox");

    // Collapsing the section of the shown folder keeps the selection.
    s.click("account.A");
    QVERIFY(!s.view->expandedAccountIDs().contains("A"));
    QVERIFY(!s.row("folder.A.inbox"));
    QCOMPARE(m.selectedAccountID(), std::optional<QString>("A"));
    QCOMPARE(m.selectedFolder(), QStringLiteral("inbox"));
    // After every section is collapsed, a new account list opens the
    // selected account again.
    s.click("account.B");
    QVERIFY(s.view->expandedAccountIDs().isEmpty());
    m.setAccounts(accountsOf({account("A"), unverified, account("C")}));
    drainEvents();
    QCOMPARE(s.view->expandedAccountIDs(), QSet<QString>{"A"});
    keepImage(s.view, "sidebar_accounts");
  }

  // An account's header shows the name the user saved (the override the
  // core keeps apart from the account record), else the account's name,
  // else its address; a newly saved name replaces the row's title and
  // spoken name in place.
  Q_SLOT void accountHeadersShowTheSavedName() {
    Sidebar s;
    json saved = account("A");
    saved["displayName"] = "alice";
    json named = account("B");
    named["displayName"] = "Bea Brown";
    s.rig.model->setAccounts(accountsOf({saved, named, account("C")}));
    const auto savedName = [&](const char* name) {
      AccountHealthByID health;
      health["A"] = decoded<wire::AccountHealth>(healthRow("A", {{"profile", {{"displayNameOverride", name}}}}));
      health["B"] = decoded<wire::AccountHealth>(healthRow("B"));
      s.rig.model->setAccountHealthByID(health);
      drainEvents();
    };
    savedName("Alice Tester");
    s.build();
    const auto shown = [&](const char* id) {
      SidebarRowButton* header = s.row(QStringLiteral("account.") + QLatin1String(id));
      return header ? header->titleLabel()->text() + QStringLiteral(" | ") + header->accessibleName() : QString();
    };
    QCOMPARE(shown("A"), QStringLiteral("Alice Tester | Alice Tester"));
    QCOMPARE(shown("B"), QStringLiteral("Bea Brown | Bea Brown"));
    QCOMPARE(shown("C"), QStringLiteral("C@pimo.test | C@pimo.test"));
    QPointer<SidebarRowButton> header = s.row(QStringLiteral("account.A"));
    savedName("Alice T.");
    QCOMPARE(shown("A"), QStringLiteral("Alice T. | Alice T."));
    QCOMPARE(s.row(QStringLiteral("account.A")), header.data());
    keepImage(s.view, "sidebar_saved_names");
  }

  Q_SLOT void emptyTrash() {
    Sidebar s;
    auto& m = *s.rig.model;
    s.twoAccounts(account("B"));
    s.click("account.B");
    // While one Trash is emptied, every "Empty Trash…" is disabled.
    m.setEmptyingTrashAccountID(QStringLiteral("B"));
    drainEvents();
    QVERIFY(!s.row("trash.A.empty")->isEnabled());
    QVERIFY(!s.row("trash.B.empty")->isEnabled());
    m.setEmptyingTrashAccountID(std::nullopt);
    drainEvents();
    QVERIFY(s.row("trash.A.empty")->isEnabled());

    // The press returns before the confirmation is built (an accessible
    // press waits for that return); the next turn of the event loop shows it.
    s.row("trash.A.empty")->click();
    QVERIFY(!s.view->emptyTrashAlert());
    drainEvents();
    // Cancel sends nothing and ends the confirmation.
    QMessageBox* alert = s.view->emptyTrashAlert();
    QVERIFY(alert && alert->isVisible());
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("Permanently Empty Trash?"));
    QCOMPARE(alert->informativeText(),
             QStringLiteral("Every message in this account's Trash will be permanently deleted from the mail "
                            "provider. This cannot be undone."));
    QCOMPARE(alert->buttonRole(alertButton(alert, "confirm")), QMessageBox::DestructiveRole);
    QCOMPARE(alertButton(alert, "confirm")->text(), QStringLiteral("Permanently Delete"));
    alertButton(alert, "cancel")->click();
    settle();
    QVERIFY(!s.view->trashPendingAccountID());
    QCOMPARE(s.rig.count("mail.emptyTrash"), std::size_t(0));

    // Permanently Delete empties that account's Trash; the result line shows.
    s.rig.reply("mail.emptyTrash", {{"accountId", "A"}, {"remoteDeleted", 4}, {"localMessagesDeleted", 4},
                                    {"localThreadsDeleted", 2}});
    s.reload();
    s.click("trash.A.empty");
    alertButton(s.view->emptyTrashAlert(), "confirm")->click();
    QVERIFY(waitUntil([&] { return s.rig.count("mail.emptyTrash") == 1; }));
    QVERIFY(s.rig.params("mail.emptyTrash", 0)["accountId"] == "A");
    QVERIFY(waitUntil([&] {
      auto* line = s.view->content()->findChild<QLabel*>("mail.sidebar.trashMessage");
      return line && line->text() == QStringLiteral("Trash emptied. 4 provider messages permanently deleted.");
    }));
    QVERIFY(!s.view->trashPendingAccountID());
  }

  Q_SLOT void gmailLabels() {
    Sidebar s;
    auto& m = *s.rig.model;
    m.setAccounts(accountsOf({account("G", "GMAIL")}));
    FolderStatsByAccount byAccount;
    byAccount["G"] = statsOf(json::array({folderStat("inbox", 0)}));
    m.setFolderStatsByAccount(byAccount);
    LabelsByAccount labels;
    labels["G"] = {wire::MailLabel{"G", "L1", "Bills & <b>Co</b>", "", "user"}};
    m.setLabelsByAccount(labels);
    m.setSelectedAccountID(QStringLiteral("G"));
    s.build();
    QCOMPARE(s.rowsOf("G"), (QStringList{"account.G", "folder.G.inbox", "label.G.L1", "label.G.create"}));
    // A label's name is plain text and plants no accelerator.
    QCOMPARE(s.row("label.G.L1")->titleLabel()->text(), QStringLiteral("Bills & <b>Co</b>"));
    QCOMPARE(s.row("label.G.L1")->titleLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(s.row("label.G.L1")->text(), QStringLiteral("Bills && <b>Co</b>"));
    QVERIFY(!s.row("label.G.L1")->badge());

    // "New Label…" opens the sheet, empty and without an error, each time.
    s.click("label.G.create");
    CreateGmailLabelSheet* sheet = s.view->labelSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->windowTitle(), QStringLiteral("New Gmail Label"));
    QCOMPARE(sheet->size(), QSize(520, 320));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->name(), QString());
    QVERIFY(!sheet->showsError());
    QVERIFY(waitUntil([&] { return sheet->nameField()->hasFocus(); }));
    QTest::keyClicks(sheet->nameField(), "  ");
    QVERIFY(!sheet->createButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    s.view->submitNewLabel();
    settle();
    QCOMPARE(s.rig.count("mail.createLabel"), std::size_t(0));

    // A failed create keeps the sheet with the model's message.
    QTest::keyClicks(sheet->nameField(), "Receipts ");
    QVERIFY(sheet->createButton()->isEnabled());
    s.rig.fail("mail.createLabel", "The provider refused the label.");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return sheet->showsError(); }));
    QVERIFY2(sheet->errorLine()->text() == m.labelActionMessage(), qPrintable(sheet->errorLine()->text()));
    QVERIFY(sheet->isVisible());
    QVERIFY(s.rig.params("mail.createLabel", 0)["name"] == "Receipts");
    keepImage(sheet, "sidebar_label_sheet_error");
    // A refusal without a message from the model: the sheet's own line.
    m.setLabelActionMessage(std::nullopt);
    m.setIsManagingLabels(true);
    drainEvents();
    QVERIFY(!sheet->createButton()->isEnabled());
    QVERIFY(!sheet->cancelButton()->isEnabled());
    QCOMPARE(sheet->createButton()->text(), QStringLiteral("Creating…"));
    s.view->submitNewLabel();
    QVERIFY(waitUntil([&] { return sheet->errorLine()->text() == QStringLiteral("The label could not be created."); }));
    QTest::keyClick(sheet, Qt::Key_Escape);  // no Cancel while creating
    drainEvents();
    QVERIFY(sheet->isVisible());
    QVERIFY(s.view->labelSheetAccountID());
    m.setIsManagingLabels(false);
    drainEvents();

    // Cancel, then open again: empty, no error.
    QTest::keyClick(sheet, Qt::Key_Escape);
    drainEvents();
    QVERIFY(!s.view->labelSheetAccountID());
    s.click("label.G.create");
    sheet = s.view->labelSheet();
    QCOMPARE(sheet->name(), QString());
    QVERIFY(!sheet->showsError());
    keepImage(sheet, "sidebar_label_sheet");

    // A successful create closes the sheet and lists the label.
    s.rig.reply("mail.createLabel", {{"accountId", "G"}, {"id", "L2"}, {"name", "Receipts"}, {"color", ""}});
    QTest::keyClicks(sheet->nameField(), "Receipts");
    sheet->createButton()->click();
    QVERIFY(waitUntil([&] { return !s.view->labelSheetAccountID(); }));
    QVERIFY(waitUntil([&] { return s.row("label.G.L2") != nullptr; }));
    QVERIFY(!s.view->labelSheet() || !s.view->labelSheet()->isVisible());

    // "Delete Label…" deletes nothing until "Delete".
    QVERIFY(chooseFromContextMenu(s.row("label.G.L1"), QStringLiteral("Delete Label…")));
    QMessageBox* alert = s.view->deleteLabelAlert();
    QVERIFY(alert && alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("Delete Gmail Label?"));
    QCOMPARE(alert->informativeText(),
             QStringLiteral("Delete \"Bills & <b>Co</b>\" from Gmail? Messages keep their other labels."));
    QCOMPARE(alert->textFormat(), Qt::PlainText);
    settle();
    QCOMPARE(s.rig.count("mail.deleteLabel"), std::size_t(0));
    s.rig.reply("mail.deleteLabel", {{"status", "deleted"}, {"labelId", "L1"}});
    alertButton(alert, "confirm")->click();
    QVERIFY(waitUntil([&] { return s.rig.count("mail.deleteLabel") == 1; }));
    QVERIFY(s.rig.params("mail.deleteLabel", 0)["labelId"] == "L1");
    QVERIFY(!s.view->hasLabelPendingDeletion());
    QVERIFY(waitUntil([&] { return s.row("label.G.L1") == nullptr; }));
  }

  Q_SLOT void labelRowSelection() {
    Sidebar s;
    auto& m = *s.rig.model;
    m.setAccounts(accountsOf({account("G", "gmail"), account("H", "gmail")}));
    LabelsByAccount labels;
    labels["G"] = {wire::MailLabel{"G", "L1", "Work", "", "user"}};
    labels["H"] = {wire::MailLabel{"H", "L1", "Work", "", "user"}};
    m.setLabelsByAccount(labels);
    m.setSelectedAccountID(QStringLiteral("G"));
    m.setSelectedFolder(QStringLiteral("label:L1"));
    s.build();
    s.click("account.H");
    QVERIFY(s.row("label.G.L1")->isSelectedRow());
    QVERIFY(!s.row("label.H.L1")->isSelectedRow());
    // An account without folder statistics: no "Empty Trash…".
    QVERIFY(!s.row("trash.G.empty"));
    // While a label is being created, every "New Label…" is disabled.
    m.setIsManagingLabels(true);
    drainEvents();
    QVERIFY(!s.row("label.G.create")->isEnabled());
    QVERIFY(!s.row("label.H.create")->isEnabled());
  }

  Q_SLOT void pinnedSearches() {
    Sidebar s;
    s.build();
    QVERIFY(!s.headers().contains("Pinned Searches"));
    s.storePinned(QStringLiteral(R"([{"query":"from:ann","scope":"allAccounts","isPinned":true},)"
                                 R"({"query":"bills","scope":"currentAccount","isPinned":false}])"));
    QCOMPARE(s.headers(), (QStringList{"Smart Views", "Pinned Searches", "Workspace", "Accounts"}));
    const auto list = SavedMailSearch::decodeList(s.defaults->string(SavedMailSearches::kDefaultsKey));
    const QString id = QStringLiteral("mail.savedSearch.") + list[0].id();
    SidebarRowButton* row = s.row(id);
    QVERIFY(row);
    QCOMPARE(row->titleLabel()->text(), QStringLiteral("from:ann"));
    // A row that comes later is reached in its place by Tab.
    QWidget* next = s.row("mailbox.newsletters")->nextInFocusChain();
    while (next && !qobject_cast<SidebarRowButton*>(next)) next = next->nextInFocusChain();
    QCOMPARE(next, row);
    QCOMPARE(row->toolTip(), QStringLiteral("from:ann \u00B7 All Accounts"));
    QVERIFY(!s.row(QStringLiteral("mail.savedSearch.") + list[1].id()));
    s.click(id);
    QCOMPARE(s.applied.size(), std::size_t(1));
    QCOMPARE(s.applied[0].query, QStringLiteral("from:ann"));

    // Rename: the field starts with the query; the trimmed name is stored
    // and the row keeps its identifier.
    QVERIFY(chooseFromContextMenu(s.row(id), QStringLiteral("Rename…")));
    SavedSearchRenameDialog* rename = s.view->renameAlert();
    QVERIFY(rename && rename->isVisible());
    QCOMPARE(rename->nameField()->text(), QStringLiteral("from:ann"));
    rename->nameField()->setText(QStringLiteral(" Bills \n"));
    rename->saveButton()->click();
    drainEvents();
    auto stored = SavedMailSearch::decodeList(s.defaults->string(SavedMailSearches::kDefaultsKey));
    QCOMPARE(stored[0].name, std::optional<QString>("Bills"));
    QVERIFY(s.row(id));
    QCOMPARE(s.row(id)->titleLabel()->text(), QStringLiteral("Bills"));

    // Unpin keeps the search, unpinned; the last one takes the section away.
    QVERIFY(chooseFromContextMenu(s.row(id), QStringLiteral("Unpin")));
    stored = SavedMailSearch::decodeList(s.defaults->string(SavedMailSearches::kDefaultsKey));
    QCOMPARE(stored.size(), std::size_t(2));
    QVERIFY(!stored[0].isPinned && !stored[1].isPinned);
    QVERIFY(!s.headers().contains("Pinned Searches"));
    QVERIFY(!s.row(id));

    // Delete removes it from the stored list.
    stored[0].isPinned = true;
    s.storePinned(SavedMailSearch::encodeList(stored));
    QVERIFY(chooseFromContextMenu(s.row(id), QStringLiteral("Delete")));
    stored = SavedMailSearch::decodeList(s.defaults->string(SavedMailSearches::kDefaultsKey));
    QCOMPARE(stored.size(), std::size_t(1));
    QCOMPARE(stored[0].query, QStringLiteral("bills"));
    QVERIFY(!s.headers().contains("Pinned Searches"));
  }

  // A click is never lost to a change between its press and its release:
  // new mail (the counts and the list move) and the window becoming active
  // (the click that activates it) keep every row where it is.
  Q_SLOT void clicksSurviveChanges() {
    Sidebar s;
    auto& m = *s.rig.model;
    s.twoAccounts(account("B"));
    QApplication::setActiveWindow(&s.window);
    drainEvents();
    const struct {
      const char* row;
      MailListCategory category;
    } choices[] = {{"mailbox.attachments", MailListCategory::attachments},
                   {"mailbox.newsletters", MailListCategory::newsletters}};
    int lost = 0;
    for (int n = 0; n < 10; ++n) {
      const auto& choice = choices[n % 2];
      pressAndRelease(s.window, s.row(QLatin1String(choice.row)), [&] {
        // A message arrives: the inbox counts and the list change.
        m.setFolderStats(statsOf(json::array({folderStat("inbox", n + 1, n + 4)})));
        FolderStatsByAccount byAccount = m.folderStatsByAccount();
        byAccount["A"] = statsOf(json::array({folderStat("inbox", n + 1, n + 4), folderStat("sent", 0),
                                              folderStat("trash", 0), folderStat("Receipts", n % 3)}));
        m.setFolderStatsByAccount(byAccount);
        auto threads = threadsOf(json::array({summary("A", "t" + std::to_string(n))}));
        threads[0].hasAttachment = n % 2 == 0;
        m.setThreads(threads);
      });
      if (s.category.value() != choice.category) ++lost;
    }
    QCOMPARE(lost, 0);

    // Right after another window closed: the press activates this one.
    for (int n = 0; n < 5; ++n) {
      const auto& choice = choices[n % 2];
      auto* other = new QWidget();
      other->show();
      QApplication::setActiveWindow(other);
      drainEvents();
      delete other;
      pressAndRelease(s.window, s.row(QLatin1String(choice.row)), [&] { QApplication::setActiveWindow(&s.window); });
      if (s.category.value() != choice.category) ++lost;
    }
    QCOMPARE(lost, 0);
  }

  Q_SLOT void rowLooks() {
    Sidebar s;
    s.rig.model->setAccounts(accountsOf({account("A")}));
    s.build();
    QApplication::setActiveWindow(&s.window);
    drainEvents();
    SidebarRowButton* selected = s.row("mailbox.allInboxes");
    QVERIFY(selected->isSelectedRow());
    QVERIFY(s.window.isActiveWindow());
    QCOMPARE(selected->selectionFill(), PimoPalette::accent().color(0.09));
    QCOMPARE(selected->symbolColor(), PimoPalette::accent().color());
    QCOMPARE(s.row("mailbox.allUnread")->selectionFill().alpha(), 0);
    QCOMPARE(s.row("mailbox.allUnread")->symbolColor(), PimoPalette::secondaryText().color());
    QCOMPARE(selected->titleLabel()->font().weight(), QFont::DemiBold);
    QCOMPARE(s.row("mailbox.allUnread")->titleLabel()->font().weight(), QFont::Medium);
    // In a window that is not active the selection is muted, on the rows
    // already there (another window opening rebuilds none of them); active
    // again, it has the accent.
    QPointer<SidebarRowButton> before(selected);
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    drainEvents();
    selected = s.row("mailbox.allInboxes");
    QCOMPARE(selected, before.data());
    QCOMPARE(selected->selectionFill(), PimoPalette::tertiaryText().color(0.08));
    QCOMPARE(selected->symbolColor(), PimoPalette::secondaryText().color());
    keepImage(s.view, "sidebar_unified");
    QApplication::setActiveWindow(&s.window);
    drainEvents();
    selected = s.row("mailbox.allInboxes");
    QCOMPARE(selected->selectionFill(), PimoPalette::accent().color(0.09));
    QCOMPARE(selected->symbolColor(), PimoPalette::accent().color());
  }
};

PIMO_APP_TEST(SidebarViewTest)
#include "sidebar_view_test.moc"
