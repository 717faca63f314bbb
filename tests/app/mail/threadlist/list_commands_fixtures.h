// The list column with its commands over a scripted mailbox and composer
// centre (one transport, one manual clock), for the row menu, toolbar,
// batch bar, status popover and Remind Me tests.
//
//   CommandsColumn column;
//   column.rig.model->setThreads(threadsOf(json::array({summary("A", "t1")})));
//   ThreadListCommands& commands = column.build();
#pragma once

#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>

#include <memory>
#include <vector>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/ThreadListCommands.h"
#include "PimoMac/mail/ThreadListToolbar.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"
#include "PimoMac/support/UserDefaults.h"
#include "mail/mailbox/mailbox_fixtures.h"

namespace pimo::test::listcommands {

using namespace pimo::ui;
using namespace pimo::test::mailbox;
namespace wire = pimo::wire;

struct CommandsColumn {
  Rig rig{true};  // with the account repository: the popover asks for health
  std::shared_ptr<CoreComposerRepository> repository =
      std::make_shared<CoreComposerRepository>(pimo::client::CoreAPIClient(rig.transport));
  ComposerCenterModel center{repository, rig.clock};
  QTemporaryDir dir;
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("d.conf"));
  QProperty<MailListCategory> category{MailListCategory::all};
  QProperty<bool> searchShown{false};
  DraftsOutboxNavigation navigation;
  // What the column's actions were asked to do, in order, and a look at
  // the column at each call.
  std::vector<QString> calls;
  std::function<void(const QString&)> onCall;
  // Answers of the two account actions (a gate holds one open).
  std::function<Task<bool>(wire::MailAccount)> retrySync;
  std::function<void()> showSidebar;  // set: the sidebar is hidden
  std::unique_ptr<ThreadListView> view;
  ThreadListCommands* commands = nullptr;

  CommandsColumn() {
    rig.model->setSelectedFolder(QStringLiteral("inbox"));
    rig.model->setAccounts(accountsOf({account("A")}));
    rig.model->setLoadState(MailboxLoadState::loaded());
  }
  ThreadListCommands& build(bool medium = false, bool withCenter = true) {
    ThreadListViewInputs in;
    in.mailbox = rig.model.get();
    in.clock = &rig.clock;
    in.category = QBindable<MailListCategory>(&category);
    in.isSearchBarShown = QBindable<bool>(&searchShown);
    in.defaults = defaults.get();
    if (withCenter) in.composerCenter = &center;
    in.isMediumWidthLayout = medium;
    in.newMessage = [this] { calls.push_back(QStringLiteral("newMessage")); };
    in.addAccount = [this] { calls.push_back(QStringLiteral("addAccount")); };
    in.openDraftsOutbox = [this] { calls.push_back(QStringLiteral("draftsOutbox")); };
    in.openSettings = [this] {
      calls.push_back(QStringLiteral("settings"));
      if (onCall) onCall(calls.back());
    };
    in.openWindow = [this](const QString& id, const QVariant&) { calls.push_back(QStringLiteral("window:") + id); };
    in.draftsOutboxNavigation = &navigation;
    in.showSidebar = showSidebar;
    in.retryAccountSync = [this](wire::MailAccount account) -> Task<bool> {
      calls.push_back(QStringLiteral("retrySync"));
      return retrySync(std::move(account));
    };
    view = std::make_unique<ThreadListView>(std::move(in));
    commands = new ThreadListCommands(*view);
    view->resize(480, 700);
    view->show();
    // The window's activation comes after its showing, and with a composer
    // centre it starts the Outbox refresh of an active window: that request
    // is out before any reply a test queues, which it would take otherwise.
    if (withCenter) {
      (void)QTest::qWaitForWindowActive(view.get());
      (void)pimo::test::waitUntil([&] { return rig.count("send.list") > 0; });
    }
    drainEvents();
    return *commands;
  }
  // The replies of one refresh of the mail status: these health rows and
  // an outbox overview of these items.
  void replyStatus(json healthRows, json outboxItems = json::array()) {
    rig.reply("account.health", {{"accounts", std::move(healthRows)},
                                 {"cleanup", {{"available", true}, {"pendingTaskCount", 0}, {"failedTaskCount", 0},
                                              {"pendingSteps", json::array()}}}});
    rig.reply("send.list", {{"items", std::move(outboxItems)}});
  }
  void settle() {
    for (int i = 0; i < 4; ++i) drainEvents();
  }
  template <class W = QWidget>
  W* named(const QString& name) const {
    return view->findChild<W*>(name);
  }
};

}  // namespace pimo::test::listcommands
