/*
 * Draws the summary of one thread as a column of cards that is thrown away and rebuilt when the
 * models it reads change. A binding collects the intelligence, delivery and mailbox values into
 * one comparable snapshot, and its apply step leads to a rebuild that asks the models again and
 * picks a summary, loading or recovery card, or nothing. The cards' buttons leave the widgets
 * alone: they call into the models or open the settings, and the display follows from the models'
 * new state. The status line builder is a free function that needs only a delivery state.
 */
#include "PimoMac/mail/ThreadSummarySection.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadSummaryCards.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PressHold.h"

namespace pimo::ui {

namespace {

// What the section is drawn from: the models' values it reads.
struct SectionInputs {
  ThreadIntelligenceState state;
  ThreadSummaryMap summaries;
  QwenModelDeliveryState delivery;
  std::optional<wire::MailThreadDetail> detail;
  QString account;
  // Defaulted, so a field added above joins the comparison without further code.
  bool operator==(const SectionInputs&) const = default;
};

// The label has no parent until a layout takes it. Plain text is forced because some callers pass
// messages from the models, and Qt's automatic detection could otherwise render markup-like
// characters as rich text.
QLabel* text(const QString& value, const PimoColor& colour, qreal px, QFont::Weight weight = QFont::Normal) {
  auto* label = new TokenLabel(value, colour, appFontOfSize(px, weight));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// Returns a widget without a parent, which the caller has to place or delete, or null when the
// phase has nothing to report. Callers must therefore check for null before using the result.
QWidget* localModelStatusLine(const QwenModelDeliveryState& s) {
  using Phase = QwenModelDeliveryState::Case;
  auto indeterminate = [](const QString& label, bool small) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* busy = new QProgressBar();
    // In Qt a range from 0 to 0 turns the bar into a busy indicator with no percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(small ? 16 : 24, small ? 16 : 24);
    layout->addWidget(busy);
    layout->addWidget(text(label, PimoPalette::secondaryText(), 11));
    layout->addStretch(1);
    return row;
  };
  QWidget* line = nullptr;
  switch (s.which) {
    case Phase::downloading: {
      line = new QWidget();
      auto* stack = new QVBoxLayout(line);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(4);
      auto* bar = new QProgressBar();
      bar->setObjectName(QStringLiteral("threadDetail.summary.modelProgress"));
      bar->setTextVisible(false);
      // The bar's total is at least 1; the text gives the numbers as they are.
      const qint64 total = std::max<qint64>(s.totalFiles, 1);
      // The bar counts in thousandths because its values are int while the file counts are 64-bit.
      // With 3 of 8 files done, 3000 / 8 gives 375. A total of 0 divides by 1 instead, and the
      // clamp holds 9 of 8 (1125) at 1000.
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(std::clamp<qint64>(s.completedFiles * 1000 / total, 0, 1000)));
      stack->addWidget(bar);
      stack->addWidget(text(format(pimo::ui::tr("Downloading model files: %lld of %lld"), s.completedFiles, s.totalFiles),
                            PimoPalette::secondaryText(), 11));
      break;
    }
    case Phase::checking:
      line = indeterminate(pimo::ui::tr("Checking model signature and disk space…"), true);
      break;
    case Phase::restoring:
      line = indeterminate(pimo::ui::tr("Restoring the previous local model…"), true);
      break;
    case Phase::removing:
      line = indeterminate(pimo::ui::tr("Removing local model…"), false);
      break;
    case Phase::failed: {
      // A failure without a message gives no line at all, rather than an empty one that still
      // takes up spacing.
      if (s.message.isEmpty()) return nullptr;
      QLabel* label = text(s.message, PimoPalette::error().text, 11);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      line = label;
      break;
    }
    case Phase::notInstalled:
    case Phase::installed:
      return nullptr;
  }
  // Reached only by the phases that built a widget, so the pointer is set here and they all share
  // one name.
  line->setObjectName(QStringLiteral("threadDetail.summary.modelStatus"));
  return line;
}

// Both model references must outlive the section. The mailbox is held through a QPointer instead,
// which turns null when the mailbox is destroyed, so each use checks it first.
ThreadSummarySection::ThreadSummarySection(ThreadIntelligenceModel& intelligence, QwenModelDeliveryModel& delivery,
                                           MailboxModel& mailbox, QString threadID,
                                           std::function<void()> openIntelligenceSettings, QWidget* parent)
    : QWidget(parent), intelligence_(intelligence), delivery_(delivery), mailbox_(&mailbox),
      threadID_(std::move(threadID)), openIntelligenceSettings_(std::move(openIntelligenceSettings)) {
  setObjectName(QStringLiteral("threadDetail.summarySection"));
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(8);
  // The snapshot passed to the second function is ignored on purpose: rebuild() reads the models
  // itself, so a redraw held back by a pressed button still shows the values current when it runs.
  bindView(
      this,
      [this] {
        // Every source is read before anything branches.
        ThreadIntelligenceState state = intelligence_.state();
        ThreadSummaryMap summaries = intelligence_.summaries();
        QwenModelDeliveryState delivery = delivery_.state();
        // Once the mailbox is gone this reads as no open thread, which makes rebuild() end up
        // empty.
        std::optional<wire::MailThreadDetail> detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
        QString account = mailbox_ ? mailbox_->selectedThreadAccountID().value_or(QString()) : QString();
        return SectionInputs{std::move(state), std::move(summaries), std::move(delivery), std::move(detail),
                             std::move(account)};
      },
      // A press on one of its buttons lands before they are replaced.
      [this](const SectionInputs&) { applyUnlessPressed(this, [this] { rebuild(); }); });
}

QStringList ThreadSummarySection::shownTexts() const { return summaryCardTexts(this); }

// Regenerate passes true for force and the recovery card's retry passes false. Detail and account
// are read at the moment of the call, not kept from the rebuild that made the button; with no
// mailbox or no loaded detail nothing is started.
void ThreadSummarySection::summarize(bool force) {
  if (!mailbox_) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  (void)intelligence_.summarize(*detail, mailbox_->selectedThreadAccountID(), force);
}

// Makes a new button on each call, since every rebuild discards the previous one; the caller must
// add it to a layout.
QWidget* ThreadSummarySection::stopButton() {
  auto* stop = new PimoSecondaryActionButton(pimo::ui::tr("Stop Generating"));
  stop->setObjectName(QStringLiteral("threadDetail.stopSummary"));
  stop->setFocusPolicy(Qt::StrongFocus);
  ThreadIntelligenceModel* model = &intelligence_;
  connect(stop, &QAbstractButton::clicked, this, [model] { model->cancelGeneration(); });
  return stop;
}

void ThreadSummarySection::rebuild() {
  // takeAt() hands over the layout item but not the widget inside it, so the two are released
  // separately. The widget goes through deleteLater() because a rebuild may begin inside a signal
  // of one of these very widgets.
  while (QLayoutItem* item = stack_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) delete l;
    delete item;
  }
  const auto detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
  bool empty = true;
  // The mailbox may already hold the detail of another thread. Its summary must not appear here,
  // so a mismatch leaves the section empty.
  if (detail && QString::fromStdString(detail->threadId) == threadID_) {
    // No null check is needed: detail can only have a value if the mailbox was there to give it.
    const std::optional<QString> account = mailbox_->selectedThreadAccountID();
    const auto summary = intelligence_.displayedSummary(*detail, account);
    const bool generating = intelligence_.isGenerating(*detail, account);
    const auto failure = intelligence_.failure(*detail, account);
    if (summary) {
      // The callback outlives this call and is kept by the card, so it carries its own guarded
      // pointer and does nothing if the mailbox has been destroyed by the time of a click.
      QPointer<MailboxModel> mailbox = mailbox_;
      ThreadIntelligenceModel* model = &intelligence_;
      const QString thread = threadID_;
      auto setCollapsed = [model, mailbox, thread](bool collapsed) {
        if (mailbox) model->setSummaryCollapsed(collapsed, mailbox->selectedThreadAccountID(), thread);
      };
      auto regenerate = [this] { summarize(true); };
      stack_->addWidget(new ThreadSummaryResultCard({.text = summary->text,
                                                     .isCollapsed = intelligence_.isSummaryCollapsed(account, threadID_),
                                                     .isStale = intelligence_.isSummaryStale(*detail, account),
                                                     .isRefreshing = generating},
                                                    setCollapsed, regenerate));
      if (generating) stack_->addWidget(stopButton(), 0, Qt::AlignLeft);
      if (failure) {
        QLabel* line = text(failure->message, PimoPalette::error().foreground, 11);
        line->setObjectName(QStringLiteral("threadDetail.summaryFailureLine"));
        stack_->addWidget(line);
      }
      empty = false;
    } else if (generating) {
      // One wrapper widget holds both the card and the button, so the clearing loop removes the
      // pair by deleting a single child.
      auto* column = new QWidget();
      auto* layout = new QVBoxLayout(column);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(8);
      layout->addWidget(new ThreadSummaryLoadingCard());
      layout->addWidget(stopButton(), 0, Qt::AlignLeft);
      stack_->addWidget(column);
      empty = false;
    } else if (failure) {
      const bool canDownload = delivery_.isConfigured();
      // Null is a normal value here: it is passed for failures that need no setup, when no
      // download is configured, and when the status line itself has nothing to say.
      QWidget* accessory = failure->needsSetup && canDownload ? localModelStatusLine(delivery_.state()) : nullptr;
      // needsSetup is copied because failure is a local that ends with this rebuild. A click
      // retries the summary, or opens the settings if setup is needed; without a settings callback
      // that second case does nothing.
      auto act = [this, needsSetup = failure->needsSetup] {
        if (!needsSetup)
          summarize(false);
        else if (openIntelligenceSettings_)
          openIntelligenceSettings_();
      };
      stack_->addWidget(new ThreadSummaryRecoveryCard({.message = failure->message,
                                                       .needsSetup = failure->needsSetup,
                                                       .canDownload = canDownload,
                                                       .isBusy = delivery_.state().isBusy()},
                                                      act, accessory));
      empty = false;
    }
  }
  // Signals only a flip, after the new widgets are in place, and stores the value first so that a
  // slot calling isEmpty() sees the new answer. The start value is true, so a first rebuild with
  // nothing to show emits no signal.
  if (empty != empty_) {
    empty_ = empty;
    Q_EMIT emptinessChanged(empty);
  }
}

}  // namespace pimo::ui

#include "moc_ThreadSummarySection.cpp"
