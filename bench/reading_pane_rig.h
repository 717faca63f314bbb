// What the reading-pane benchmarks share: waits for the application's tasks,
// the core's release, a watch of a widget's first paint, and the pane itself
// over a real core on a temporary storage root holding the reading corpus.
#pragma once

#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageContent.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "app_core_root.h"
#include "mail_thread_corpus.h"

namespace pimo::bench::reading_corpus {

template <class T>
T finish(ui::Task<T> task) {
  if (!runUntil([&] { return task.isFinished(); })) throw std::runtime_error("the core did not answer");
  return task.takeResult();
}

inline void finish(ui::Task<void> task) {
  if (!runUntil([&] { return task.isFinished(); })) throw std::runtime_error("the core did not answer");
}

inline void release(std::shared_ptr<client::PimoCoreService>& service) {
  finish(service->prepareForTermination());
  finish(service->releaseAfterTermination());
  service.reset();
}

// Notes the time of the first paint of the widget named `target`.
class PaintWatch : public QObject {
 public:
  QString target;
  std::optional<qint64> paintedAt;
  QElapsedTimer* clock = nullptr;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && !paintedAt && !target.isEmpty() && object->objectName() == target)
      paintedAt = clock->nsecsElapsed();
    return false;
  }
};

// One ThreadDetailView (720 x 900, shown) over a MailboxModel on a real core
// whose Inbox holds the corpus, its first page listed; `paints` watches
// every widget from `elapsed`'s start.
struct ReadingPaneRig {
  // What the client sends through, made from the core's service.
  using Transport = std::function<std::shared_ptr<client::CoreTransport>(std::shared_ptr<client::PimoCoreService>)>;

  std::filesystem::path dir;
  std::shared_ptr<client::PimoCoreService> service;
  std::shared_ptr<client::CoreTransport> transport;  // the service itself unless a Transport is given
  std::unique_ptr<client::CoreAPIClient> client;
  ui::QtClock clock;
  QTemporaryDir config;
  std::unique_ptr<ui::UserDefaults> defaults;
  std::unique_ptr<ui::MailAttentionStore> attention;
  std::unique_ptr<ui::MailboxModel> mailbox;
  std::unique_ptr<ui::ThreadDetailView> pane;
  QElapsedTimer elapsed;
  PaintWatch paints;

  // The storage root in a folder named `stem` and this process, the keyring
  // namespace `keyring` and this process.
  ReadingPaneRig(const std::string& stem, const std::string& keyring, const Transport& through = {}) {
    dir = std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::filesystem::path root = dir / "io.tesmor.pimo";
    std::filesystem::create_directories(root);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", (keyring + std::to_string(::getpid())).c_str(), 1);
    bench::writeCustomAccounts(root, {kAccount});
    // The core makes the database with its own schema; the threads go in after.
    auto first = client::PimoCoreService::create(QString::fromStdString(root.string()));
    (void)finish(first->send("account.list", "{}"));
    (void)finish(first->send("mail.listFolderStats", R"({"accountId":"acct-0"})"));
    release(first);
    seed(root / "mail_cache.db");
    service = client::PimoCoreService::create(QString::fromStdString(root.string()));
    transport = through ? through(service) : service;
    client = std::make_unique<client::CoreAPIClient>(transport);
    defaults = std::make_unique<ui::UserDefaults>(config.filePath("pimo.conf"));
    attention = std::make_unique<ui::MailAttentionStore>(*defaults);
    mailbox = std::make_unique<ui::MailboxModel>(ui::CoreMailRepository(*client), ui::CoreAccountRepository(*client),
                                                 nullptr, clock);
    finish(mailbox->loadAccounts(false));
    if (!runUntil([&] { return mailbox->threads().size() == ui::MailboxModel::kPageSize; }))
      throw std::runtime_error("the inbox did not list its threads");
    ui::ReadingPaneContext context;
    context.mailbox = mailbox.get();
    context.clock = &clock;
    context.defaults = defaults.get();
    context.attention = attention.get();
    // No translator given: the pane's own, this computer's apertium.
    pane = std::make_unique<ui::ThreadDetailView>(context);
    pane->resize(720, 900);
    pane->show();
    elapsed.start();
    paints.clock = &elapsed;
    qApp->installEventFilter(&paints);
    settle(200);
  }

  ~ReadingPaneRig() {
    qApp->removeEventFilter(&paints);
    pane.reset();
    mailbox.reset();
    client.reset();
    transport.reset();
    if (service) release(service);
    std::filesystem::remove_all(dir);
  }

  ReadingPaneRig(const ReadingPaneRig&) = delete;
  ReadingPaneRig& operator=(const ReadingPaneRig&) = delete;

  // The pane made as tall as the open conversation, so the newest card (the
  // last) is on screen and paints without a scroll: a conversation opens at
  // its top.
  void fitConversation() {
    ui::ThreadConversationColumn* column = pane->column();
    if (!column || !column->widget()) return;
    // The 52 px header bar, and room for a few lines more than this
    // thread's: the others wrap a little differently, and a conversation
    // one line taller than the pane would show a scroll bar.
    const int height = column->widget()->sizeHint().height() + 52 + 160;
    pane->resize(pane->width(), std::min(height, 12000));
    settle(200);
  }

  // The safe view of a content's HTML body (the benchmarks link the mail web
  // views), or null.
  static ui::SafeMailHTMLView* htmlViewOf(const ui::MessageContent* content) {
    if (!content || !content->htmlBody()) return nullptr;
    return static_cast<ui::MailHTMLBodyView*>(content->htmlBody())->htmlView();
  }

  ui::MessageContent* newestContent(Kind kind, int t) const {
    ui::ThreadConversationColumn* column = pane->column();
    if (!column) return nullptr;
    ui::MessageCard* card = column->card(QString::fromStdString(messageID(kind, t, kMessages - 1)));
    return card ? card->content() : nullptr;
  }
};

}  // namespace pimo::bench::reading_corpus
