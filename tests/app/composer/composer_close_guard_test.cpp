// The composer window's close guard over a scripted transport: a clean
// composer closes at once, a dirty one or one being saved closes only after
// its save, a second close during the save starts nothing, a failed save
// leaves the window open with "Draft Could Not Be Saved" whose "Try Again"
// closes on success, and Escape takes the same way.
#include <QtTest/QtTest>

#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/composer/ComposerWindowCloseGuard.h"
#include "PimoMac/views/RichTextComposerView.h"
#include "composer/composer_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace std::chrono_literals;

namespace closeguardtest {

// A window that counts the close requests that reach it and may refuse them.
class CountingWindow : public QWidget {
 public:
  int closes = 0;
  bool refuses = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++closes;
    if (refuses) event->ignore();
  }
};

struct GuardRig {
  Rig rig;
  ComposerPointer composer = rig.newComposer(ComposerSeed::blank("A"));
  CountingWindow window;
  ComposerWindowCloseGuard guard;
  GuardRig() {
    window.show();
    guard.attach(&window, composer);
    guard.attach(&window, composer);  // again: nothing changes
    settle();
  }
};

}  // namespace closeguardtest

using namespace closeguardtest;

class ComposerCloseGuardTest : public QObject {
  Q_OBJECT

  Q_SLOT void aCleanComposerClosesAtOnceAndThePreviousHandlerDecides() {
    GuardRig g;
    QVERIFY(g.composer->hasAttachedWindow());
    g.window.refuses = true;
    QVERIFY(!g.window.close());
    QCOMPARE(g.window.closes, 1);
    g.window.refuses = false;
    QVERIFY(g.window.close());
    QCOMPARE(g.window.closes, 2);
    settle();
    QCOMPARE(g.rig.count("drafts.upsert"), 0u);
    // Once closed, the guard lets the window go.
    QVERIFY(!g.composer->hasAttachedWindow());
    QVERIFY(!g.guard.window());
  }

  // Dirty: refused, saved, then closed by the guard; a second request during
  // the save is refused and starts nothing.
  Q_SLOT void aDirtyComposerClosesAfterItsSave() {
    GuardRig g;
    g.composer->setBody("Typed by a person");
    auto gate = std::make_shared<pimo::test::ScriptedGate>();
    g.rig.reply("drafts.upsert", upserted(1), gate);
    QVERIFY(!g.window.close());
    QVERIFY(g.guard.isSaving());
    QVERIFY(!g.window.close());
    QVERIFY(g.rig.waitFor("drafts.upsert", 1));
    QVERIFY(g.window.isVisible());
    QCOMPARE(g.window.closes, 0);
    gate->open();
    QVERIFY(waitUntil([&] { return !g.window.isVisible(); }));
    QCOMPARE(g.window.closes, 1);
    QCOMPARE(g.rig.count("drafts.upsert"), 1u);
    QVERIFY(!g.guard.isSaving());
    QVERIFY(!g.guard.isClosingAfterSave());
    QCOMPARE(g.rig.params("drafts.upsert", 0)["bodyText"], "Typed by a person");
  }

  // An autosave on its way (clean, but saving) is waited for.
  Q_SLOT void anAutosaveInFlightIsWaitedFor() {
    GuardRig g;
    auto gate = std::make_shared<pimo::test::ScriptedGate>();
    g.rig.reply("drafts.upsert", upserted(1), gate);
    g.composer->setSubject("Hi");
    g.rig.advance(5s);
    QVERIFY(g.rig.waitFor("drafts.upsert", 1));
    QVERIFY(g.composer->isSaveInFlight());
    QVERIFY(!g.window.close());
    settle();
    QVERIFY(g.window.isVisible());
    gate->open();
    QVERIFY(waitUntil([&] { return !g.window.isVisible(); }));
    QCOMPARE(g.rig.count("drafts.upsert"), 1u);
  }

  // A failed save keeps the window open with the alert; "Try Again" saves
  // again and closes; "Keep Editing" leaves it open.
  Q_SLOT void aFailedSaveKeepsTheWindowWithTheAlert() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    rig.reply("account.identities.list", {{"identities", json::array()}});
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    int released = 0;
    ComposerView::Options options;
    options.releaseComposer = [&released]() -> Task<void> {
      ++released;
      co_return;
    };
    auto* view = new ComposerView(c, std::move(options), &window);
    column->addWidget(view);
    window.show();
    settle();
    QCOMPARE(view->closeGuard()->window(), &window);
    c->setBody("Keep me");
    rig.failCore("drafts.upsert", "STORAGE", "disk full");
    QVERIFY(!window.close());
    QVERIFY(waitUntil([&] { return c->isCloseSaveFailurePresented(); }));
    settle();
    QMessageBox* box = view->findChild<QMessageBox*>("composer.saveFailureAlert");
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowTitle(), QString("Draft Could Not Be Saved"));
    QCOMPARE(box->informativeText(), QString("Your changes are still in this window. Try saving again before closing it."));
    QVERIFY(window.isVisible());
    QVERIFY(!view->closeGuard()->isSaving());
    QCOMPARE(view->bodyEditor()->toPlainText(), QString("Keep me"));
    // Keep Editing: the flag clears, nothing else happens.
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Keep Editing") b->click();
    settle();
    QVERIFY(!c->isCloseSaveFailurePresented());
    QVERIFY(window.isVisible());
    QCOMPARE(rig.count("drafts.upsert"), 1u);
    // Again, and this time "Try Again" with a save that works.
    rig.failCore("drafts.upsert", "STORAGE", "disk full");
    QVERIFY(!window.close());
    QVERIFY(waitUntil([&] { return view->findChild<QMessageBox*>("composer.saveFailureAlert") != nullptr; }));
    settle();
    box = view->findChild<QMessageBox*>("composer.saveFailureAlert");
    rig.reply("drafts.upsert", upserted(1));
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Try Again") b->click();
    QVERIFY(waitUntil([&] { return !window.isVisible(); }));
    QCOMPARE(rig.count("drafts.upsert"), 3u);
    QCOMPARE(rig.params("drafts.upsert", 2)["bodyText"], "Keep me");
    QVERIFY(!c->isDirty());
  }

  // Escape right after typing: the window closes once the typing is saved.
  Q_SLOT void escapeClosesThroughTheGuard() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    rig.reply("account.identities.list", {{"identities", json::array()}});
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new ComposerView(c, {}, &window);
    column->addWidget(view);
    window.show();
    QApplication::setActiveWindow(&window);
    settle();
    auto* body = view->bodyEditor();
    body->setFocus();
    QVERIFY(waitUntil([&] { return body->hasFocus(); }));
    QTest::keyClicks(body, "Typed by a person");
    rig.reply("drafts.upsert", upserted(1));
    QTest::keyClick(body, Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return !window.isVisible(); }));
    QCOMPARE(rig.count("drafts.upsert"), 1u);
    QVERIFY(rig.params("drafts.upsert", 0)["bodyHtml"].get<std::string>().find("Typed by a person") !=
            std::string::npos);
  }
};

PIMO_APP_TEST(ComposerCloseGuardTest)
#include "composer_close_guard_test.moc"
