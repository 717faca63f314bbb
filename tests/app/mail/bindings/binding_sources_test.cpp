// A binding whose sources change with the values it reads, driven through
// those changes: the mail workspace's triage state (Mailbox menu, toolbar),
// the binding with the most sources and the ones a person changes most
// (the selection, the workspace, an action running, an undo pending).
// Qt 6.4 keeps a binding's dependencies beyond the first four in a vector;
// one that grows while a source further down that vector notifies moves
// the observer being notified, and the notification goes on through freed
// memory. This program is built with the address and undefined-behaviour
// sanitizers in every tree (tests/app/CMakeLists.txt).
#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/BindView.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using json = nlohmann::json;

namespace {

json summary(const std::string& thread, bool unread) {
  return {{"accountId", "A"}, {"threadId", thread}, {"sender", "Ada"},      {"senderEmail", "ada@pimo.test"},
          {"subject", "S"},   {"snippet", ""},      {"timeLabel", "9:00"},  {"unread", unread},
          {"starred", false}, {"hasAttachment", false}, {"labelIds", json::array()}, {"isNewsletter", false}};
}

}  // namespace

class BindingSourcesTest : public QObject {
  Q_OBJECT

  // Each step writes sources that change what the state reads next; after
  // each, the view has the state the model now gives.
  Q_SLOT void triageStateFollowsEveryStep() {
    pimo::test::mailbox::Rig rig;
    MailboxModel& m = *rig.model;
    QProperty<MacWorkspace> workspace{MacWorkspace::invoices};
    QProperty<MailListCategory> category{MailListCategory::all};
    const auto threads = pimo::test::mailbox::threadsOf(json::array({summary("t1", true), summary("t2", false)}));
    const QString k1 = threadSelectionKey(threads[0]), k2 = threadSelectionKey(threads[1]);
    const MailboxPendingSingleUndo undo{"A", "t1", "mail.archive", "inbox", "Undo Archive"};

    QObject owner;
    std::vector<MailTriageState> shown;
    bindView(
        &owner, [&] { return triageActionsState(m, workspace.value(), category.value()); },
        [&](const MailTriageState& state) { shown.push_back(state); });

    struct Step {
      const char* what;
      std::function<void()> write;
    };
    const std::vector<Step> steps = {
        {"threads arrive", [&] { m.setThreads(threads); }},
        {"two threads selected", [&] { m.setSelectedThreadSelectionIDs({k1, k2}); }},
        {"an action runs", [&] { m.setIsPerformingThreadAction(true); }},
        {"the mail workspace", [&] { workspace = MacWorkspace::mail; }},
        {"the action ends", [&] { m.setIsPerformingThreadAction(false); }},
        {"a search", [&] { m.setSearchText("ada"); }},
        {"one thread selected", [&] { m.setSelectedThreadSelectionIDs({k1}); }},
        {"the thread opened", [&] {
           m.setSelectedThreadAccountID(QStringLiteral("A"));
           m.setSelectedThreadID(QStringLiteral("t1"));
         }},
        {"an undo pending", [&] { m.setPendingSingleUndo(undo); }},
        {"two again", [&] { m.setSelectedThreadSelectionIDs({k1, k2}); }},
        {"the search cleared", [&] { m.setSearchText(QString()); }},
        {"one again", [&] { m.setSelectedThreadSelectionIDs({k2}); }},
        {"the invoices workspace", [&] { workspace = MacWorkspace::invoices; }},
        {"no thread", [&] {
           m.setSelectedThreadID(std::nullopt);
           m.setSelectedThreadSelectionIDs({});
         }},
        {"the mail workspace again", [&] { workspace = MacWorkspace::mail; }},
        {"the undo done", [&] { m.setPendingSingleUndo(std::nullopt); }},
        {"the unread category", [&] { category = MailListCategory::unread; }},
        {"the list emptied", [&] { m.setThreads({}); }},
    };
    for (const Step& step : steps) {
      step.write();
      QCoreApplication::processEvents();
      QVERIFY2(!shown.empty(), step.what);
      QVERIFY2(shown.back() == triageActionsState(m, workspace.value(), category.value()), step.what);
    }
    QVERIFY(shown.size() > 4);
  }
};

PIMO_APP_TEST(BindingSourcesTest)
#include "binding_sources_test.moc"
