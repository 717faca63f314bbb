// A composer window as the scene makes it, for the composer's widget tests:
// a top-level widget holding a ComposerView over the rig's composer, and the
// clicks and lookups those tests share.
//
//   Window w(rig, sendable(rig), me());
//   w.named<QPushButton>("composer.send")->click();
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtTest/QtTest>

#include <memory>

#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/support/UserDefaults.h"
#include "composer/composer_fixtures.h"
#include "composer/contacts_fixture.h"

namespace pimo::test::composer::window {

using namespace pimo::ui;

// A composer window as the scene makes it: a top-level widget holding the view.
struct Window {
  Rig& rig;
  ComposerPointer composer;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  ComposerView* view = nullptr;
  // The view awaits its release as it goes, after the window may be gone:
  // the count outlives the window.
  std::shared_ptr<int> released = std::make_shared<int>(0);
  int refreshed = 0;

  // Without `contacts`, an empty address book.
  Window(Rig& r, ComposerPointer c, json identities = json::array(), bool focuses = false,
         ui::UserDefaults* defaults = nullptr, std::shared_ptr<ui::ContactsSource> contacts = nullptr)
      : rig(r), composer(std::move(c)) {
    if (!identities.is_null()) rig.reply("account.identities.list", {{"identities", identities}});
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    ComposerView::Options options;
    options.focusesRecipientsOnAppear = focuses;
    options.defaults = defaults;
    if (!contacts) contacts = std::make_shared<FixtureContacts>();
    options.contacts = std::move(contacts);
    options.releaseComposer = [released = released]() -> Task<void> {
      ++*released;
      co_return;
    };
    options.refreshComposerCenter = [this]() -> Task<void> {
      ++refreshed;
      co_return;
    };
    view = new ComposerView(composer, std::move(options), window.get());
    column->addWidget(view);
    window->resize(760, 640);
    window->show();
    settle();
  }
  template <class W = QWidget>
  W* named(const QString& name) const {
    return view->findChild<W*>(name);
  }
  bool shows(const QString& name) const {
    QWidget* w = named(name);
    return w && w->isVisibleTo(window.get());
  }
  QStringList menuTexts() const {
    QStringList out;
    for (QAction* a : named<QMenu>("composer.identities")->actions()) out << a->text();
    return out;
  }
  QMessageBox* box(const QString& name) const { return view->findChild<QMessageBox*>(name); }
};

inline void click(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) {
      b->click();
      settle();
      return;
    }
  QFAIL(qPrintable("no button " + text));
}

// A stored draft that can be sent, and the one identity of its account.
inline ComposerPointer sendable(Rig& rig, json extra = json::object()) {
  json draft = {{"recipientsTo", {"ann@pimo.test"}}, {"subject", "Hello"}, {"bodyText", "Hi"},
                {"fromIdentityId", "me"}};
  draft.update(extra);
  return rig.reopened(storedDraft("d1", draft));
}
inline json me() { return json::array({identity("me", {{"isPrimary", true}})}); }

inline json enqueuedReply(json scheduledAtMs) {
  json reply = {{"queueId", "sq_1"}, {"status", "queued"}, {"accepted", true}, {"idempotencyKey", "k"},
                {"eventHint", "send.enqueued"}};
  if (!scheduledAtMs.is_null()) reply["scheduledAtMs"] = scheduledAtMs;
  return reply;
}

inline void triggerMenuItem(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) {
      a->trigger();
      settle();
      return;
    }
  QFAIL(qPrintable("no item " + text));
}

}  // namespace pimo::test::composer::window
