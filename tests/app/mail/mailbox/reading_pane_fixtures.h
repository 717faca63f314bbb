// The reading pane over a mailbox for the tests against the real core: a
// ThreadDetailView 820 × 900 on screen, with user defaults and an attention
// store of its own.
#pragma once

#include <QtCore/QTemporaryDir>

#include <memory>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

namespace pimo::test::mailbox {

struct OpenPane {
  QTemporaryDir config;
  ui::UserDefaults defaults{config.filePath("pimo.conf")};
  ui::MailAttentionStore attention{defaults};
  std::unique_ptr<ui::ThreadDetailView> pane;
  OpenPane(ui::MailboxModel& mailbox, ui::Clock& clock) {
    ui::ReadingPaneContext context;
    context.mailbox = &mailbox;
    context.clock = &clock;
    context.defaults = &defaults;
    context.attention = &attention;
    pane = std::make_unique<ui::ThreadDetailView>(context);
    pane->resize(820, 900);
    pane->show();
    drainEvents();
  }
};

}  // namespace pimo::test::mailbox
