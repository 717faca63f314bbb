/*
 * Runs a save of many attachments into one folder and mirrors that run in a widget. The chosen
 * folder and the attachments become a new batch, which is first stored in the mailbox model and
 * then handed to the model's save coroutine; the widget writes no file itself. A binding reads the
 * batch's items and running flag back through the model and redraws the bar, caption, rows and
 * buttons from that snapshot. The buttons act on the same batch: retry goes through the mailbox,
 * stop sets a flag on the batch, and reveal takes its saved URLs. When the selection moves to
 * another thread the block only hides; it does not stop the run.
 */
#include "PimoMac/mail/AttachmentSaveAllBlock.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {
namespace {

// The text of one row: the written name of a saved item, else the
// attachment's name; a failed one adds its failure text below.
QString rowText(const AttachmentSaveItem& item) {
  using Case = AttachmentSaveState::Case;
  if (item.state.is(Case::saved)) return item.state.url().fileName();
  const QString name = QString::fromStdString(item.attachment.filename);
  return item.state.is(Case::failed) ? name + QLatin1Char('\n') + item.state.message() : name;
}

// The switch names every case and has no default, so a compiler can warn when a new Case is added.
// Pending leaves the switch and gets the plain circle below it.
QIcon rowIcon(const AttachmentSaveState& state) {
  using Case = AttachmentSaveState::Case;
  switch (state.which()) {
    case Case::saved: return SymbolIcon::named(QStringLiteral("checkmark.circle.fill")).icon(PimoPalette::accent().color());
    case Case::failed:
      return SymbolIcon::named(QStringLiteral("exclamationmark.circle.fill")).icon(PimoPalette::error().foreground.color());
    case Case::saving: return SymbolIcon::named(QStringLiteral("arrow.triangle.2.circlepath")).icon(PimoPalette::accent().color());
    case Case::pending: break;
  }
  return SymbolIcon::named(QStringLiteral("circle")).icon(PimoPalette::tertiaryText().color());
}

QString stateName(const AttachmentSaveState& state) {
  using Case = AttachmentSaveState::Case;
  switch (state.which()) {
    case Case::saved: return tr("Saved");
    case Case::failed: return tr("Failed");
    case Case::saving: return tr("Saving");
    case Case::pending: break;
  }
  return tr("Waiting");
}

}  // namespace

// The binding is set up last because its second function dereferences every widget created before
// it.
AttachmentSaveAllBlock::AttachmentSaveAllBlock(MailboxModel& mailbox, QWidget* parent)
    : QWidget(parent), mailbox_(&mailbox) {
  setObjectName(QStringLiteral("attachments.saveAllBlock"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  // The child widgets are made without a parent. Adding them to the layouts gives them to this
  // widget, which then deletes them with itself.
  bar_ = new QProgressBar();
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(6);
  caption_ = new QLabel();
  caption_->setObjectName(QStringLiteral("attachments.progress"));
  caption_->setFont(appFontOfSize(11, QFont::Normal));
  rows_ = new QListWidget();
  rows_->setObjectName(QStringLiteral("attachments.saveRows"));
  rows_->setAccessibleName(tr("Saved Attachments"));
  rows_->setFrameShape(QFrame::NoFrame);
  rows_->setFont(appFontOfSize(11, QFont::Normal));
  rows_->setWordWrap(true);
  rows_->setSelectionMode(QAbstractItemView::NoSelection);
  rows_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(rows_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    // Only saved rows carry a URL under this role. For another row the data is empty, toUrl()
    // gives an invalid URL, and activating the row does nothing.
    const QUrl url = item->data(Qt::UserRole).toUrl();
    if (url.isValid()) revealFiles({url});  // a saved row shows its file
  });

  auto* controls = new QHBoxLayout();
  retry_ = new QPushButton(tr("Retry Failed Attachments"));
  retry_->setObjectName(QStringLiteral("attachments.retryFailed"));
  stop_ = new QPushButton(tr("Stop Saving"));
  stop_->setObjectName(QStringLiteral("attachments.stop"));
  reveal_ = new QPushButton(tr("Show Saved Files"));
  reveal_->setObjectName(QStringLiteral("attachments.revealSavedFiles"));
  controls->addWidget(retry_);
  controls->addWidget(stop_);
  controls->addWidget(reveal_);
  controls->addStretch(1);
  stack->addWidget(bar_);
  stack->addWidget(caption_);
  stack->addWidget(rows_);
  stack->addLayout(controls);

  connect(retry_, &QPushButton::clicked, this, [this] {
    if (mailbox_) running_ = mailbox_->retryFailedAttachmentSaves().handle();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    // This only asks for a stop. The block keeps its running look until the batch's isRunning
    // turns false.
    if (AttachmentSaveBatch* batch = shownBatch()) batch->setCancelRequested(true);
  });
  connect(reveal_, &QPushButton::clicked, this, [this] {
    if (AttachmentSaveBatch* batch = shownBatch()) revealFiles(batch->savedFileURLs());
  });

  // A snapshot of what the block draws. Items compare by value, so a single changed state makes
  // two snapshots differ. The batch pointer serves as identity and null check; the drawing
  // function never dereferences it.
  struct Shown {
    AttachmentSaveBatch* batch = nullptr;
    AttachmentSaveItemList items;
    bool running = false;
    bool operator==(const Shown&) const = default;
  };
  bindView(
      this,
      [this] {
        // The batch's own state is read whether this thread's or not: the
        // sources change only with the batch (BindView.h).
        const AttachmentSaveBatchRef any = mailbox_ ? mailbox_->attachmentBatch() : nullptr;
        AttachmentSaveItemList items = any ? any->items() : AttachmentSaveItemList{};
        const bool running = any && any->isRunning();
        AttachmentSaveBatch* batch = shownBatch();
        // A batch that belongs to another account or thread yields the empty snapshot, which hides
        // the block even though its items were read above.
        return batch ? Shown{batch, std::move(items), running} : Shown{};
      },
      [this](const Shown& shown) {
        setVisible(shown.batch != nullptr);
        // The old rows stay in the hidden list; the next snapshot with a batch clears and rebuilds
        // them.
        if (!shown.batch) return;
        using Case = AttachmentSaveState::Case;
        const auto count = [&](Case c) {
          return qint64(std::count_if(shown.items.begin(), shown.items.end(),
                                      [c](const AttachmentSaveItem& item) { return item.state.is(c); }));
        };
        // A failed item counts as done too, so the bar reaches its end even when some saves fail.
        // With 5 items, 3 saved, 1 failed and 1 saving, the caption says 4 of 5.
        const qint64 done = count(Case::saved) + count(Case::failed);
        const qint64 total = qint64(shown.items.size());
        bar_->setVisible(shown.running);
        caption_->setVisible(shown.running);
        // A QProgressBar with the range 0 to 0 turns into an endless busy indicator. The lower
        // limit of 1 keeps a normal, empty bar when there are no items.
        bar_->setRange(0, int(std::max<qint64>(1, total)));
        bar_->setValue(int(done));
        caption_->setText(format(tr("Saving attachments: %lld of %lld"), done, total));
        rows_->clear();
        for (const AttachmentSaveItem& item : shown.items) {
          // Passing rows_ to the constructor appends the row and gives it to the list, so the
          // clear() above deletes it on the next change.
          auto* row = new QListWidgetItem(rowIcon(item.state), rowText(item), rows_);
          // The visible text of a failed row has a line break before the message. For a screen
          // reader it becomes one phrase, such as "a.pdf: Disk full".
          row->setData(Qt::AccessibleTextRole, rowText(item).replace(QLatin1Char('\n'), QLatin1String(": ")));
          // The state is otherwise shown by icon and colour alone, so it is also given in words.
          row->setData(Qt::AccessibleDescriptionRole, stateName(item.state));
          if (item.state.is(Case::saved)) row->setData(Qt::UserRole, item.state.url());
          if (item.state.is(Case::failed)) row->setForeground(PimoPalette::error().text.color());
        }
        rows_->setFixedHeight(std::max(1, rows_->sizeHintForRow(0)) * int(shown.items.size()) + 4);
        retry_->setVisible(count(Case::failed) > 0);
        // Retry appears with the first failure, even during the run, but can be pressed only after
        // the run ends. Stop and reveal never show together: after a run with 3 saved and 1
        // failed, retry and reveal are visible and stop is hidden.
        retry_->setEnabled(!shown.running);
        stop_->setVisible(shown.running);
        reveal_->setVisible(!shown.running && count(Case::saved) > 0);
      });
}

// Finds the batch through the model on each call and compares it with the current selection. A
// selected account is required, while the thread is compared as an optional: two empty values are
// equal, so a batch without a thread matches a selection without one.
AttachmentSaveBatch* AttachmentSaveAllBlock::shownBatch() const {
  if (!mailbox_) return nullptr;
  const AttachmentSaveBatchRef batch = mailbox_->attachmentBatch();
  const std::optional<QString> account = mailbox_->selectedThreadAccountID();
  const std::optional<QString> thread = mailbox_->selectedThreadID();
  if (!batch || !account || batch->accountID() != *account || batch->threadID() != thread) return nullptr;
  // The pointer does not own the batch, and the local reference ends here. Use it at once and do
  // not store it, since the model may be given another batch later.
  return batch.get();
}

void AttachmentSaveAllBlock::chooseFolderAndSaveAll(const std::vector<wire::MailAttachment>& attachments,
                                                    QWidget* dialogParent) {
  if (!mailbox_ || !mailbox_->selectedThreadAccountID()) return;
  // The account is copied before the dialog opens, because open() returns at once and the
  // selection may change before a folder is picked.
  const QString account = *mailbox_->selectedThreadAccountID();
  const std::optional<QString> thread = mailbox_->selectedThreadID();
  auto* panel = new QFileDialog(dialogParent, tr("Save All…"));
  panel->setObjectName(QStringLiteral("attachments.folderPanel"));
  // No member keeps the panel, so it has to delete itself once it closes.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly, true);
  panel->setLabelText(QFileDialog::Accept, tr("Save"));
  // fileSelected, not urlSelected: Qt's own dialog (the one shown where the
  // desktop offers none) never sends urlSelected.
  connect(panel, &QFileDialog::fileSelected, this, [this, attachments, account, thread](const QString& path) {
    const QUrl folder = QUrl::fromLocalFile(path);
    if (!mailbox_ || path.isEmpty()) return;
    // The account and thread as they were at the click.
    if (mailbox_->savingAttachmentID()) return;
    auto batch = std::make_shared<AttachmentSaveBatch>(attachments, account,
                                                       thread ? thread : mailbox_->selectedThreadID(), folder);
    // The batch is stored before the run starts, so the binding and the stop button can find it
    // from the first item on.
    mailbox_->setAttachmentBatch(batch);
    running_ = mailbox_->saveAllAttachments(batch, false).handle();
  });
  panel->open();
}

// Takes its arguments by value so that the coroutine frame owns them. Unlike the dialog path it
// reads account and thread when its body runs, and a caller that awaits it continues after the
// save coroutine has finished.
Task<void> AttachmentSaveAllBlock::saveAllInto(std::vector<wire::MailAttachment> attachments, QUrl folder) {
  if (!mailbox_ || !mailbox_->selectedThreadAccountID() || mailbox_->savingAttachmentID()) co_return;
  auto batch = std::make_shared<AttachmentSaveBatch>(attachments, *mailbox_->selectedThreadAccountID(),
                                                     mailbox_->selectedThreadID(), folder);
  mailbox_->setAttachmentBatch(batch);
  co_await mailbox_->saveAllAttachments(batch, false);
}

}  // namespace pimo::ui

#include "moc_AttachmentSaveAllBlock.cpp"
