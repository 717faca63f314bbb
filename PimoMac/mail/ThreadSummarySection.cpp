#include "PimoMac/mail/ThreadSummarySection.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadIntelligence.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

struct SectionInputs {
  qint64 revision = 0;
  LocalModelDeliveryState delivery;
  std::optional<wire::MailThreadDetail> detail;
  QString account;
  bool operator==(const SectionInputs&) const = default;
};

const PimoColor& failureColor() {
  static const PimoColor c = PimoColor::fromBytes(0xDC, 0x26, 0x26, 0xFF, 0xF8, 0x71, 0x71, 0xFF);
  return c;
}

const PimoColor& attentionCaptionColor() {
  static const PimoColor c = PimoColor::fromBytes(0xB9, 0x1C, 0x1C, 0xFF, 0xFE, 0xCA, 0xCA, 0xFF);
  return c;
}

QWidget* card(const char* name) {
  auto* w = new QWidget();
  w->setObjectName(QString::fromLatin1(name));
  auto* stack = new QVBoxLayout(w);
  stack->setContentsMargins(14, 12, 14, 12);
  stack->setSpacing(8);
  return w;
}

QLabel* text(const QString& value, const PimoColor& colour, qreal px, QFont::Weight weight = QFont::Normal) {
  auto* label = new TokenLabel(value, colour, appFontOfSize(px, weight));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

ThreadSummarySection::ThreadSummarySection(ThreadIntelligence& intelligence, LocalModelDelivery& delivery,
                                           MailboxModel& mailbox, QString threadID,
                                           std::function<void()> openIntelligenceSettings, QWidget* parent)
    : QWidget(parent), intelligence_(intelligence), delivery_(delivery), mailbox_(&mailbox),
      threadID_(std::move(threadID)), openIntelligenceSettings_(std::move(openIntelligenceSettings)) {
  setObjectName(QStringLiteral("threadDetail.summary"));
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(8);
  bindView(
      this,
      [this] {
        return SectionInputs{intelligence_.revision(), delivery_.state(), mailbox_ ? mailbox_->threadDetail() : std::nullopt,
                             mailbox_ ? mailbox_->selectedThreadAccountID().value_or(QString()) : QString()};
      },
      [this](const SectionInputs&) { rebuild(); });
}

QStringList ThreadSummarySection::shownTexts() const {
  QStringList out;
  for (QWidget* w : findChildren<QWidget*>()) {
    if (!w->isVisibleTo(this)) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
  }
  return out;
}

void ThreadSummarySection::summarize(bool force) {
  if (!mailbox_) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  (void)intelligence_.summarize(*detail, mailbox_->selectedThreadAccountID().value_or(QString()), force);
}

QWidget* ThreadSummarySection::stopButton() {
  auto* stop = new PimoSecondaryActionButton(pimo::ui::tr("Stop Generating"));
  stop->setObjectName(QStringLiteral("threadDetail.stopSummary"));
  stop->setFocusPolicy(Qt::StrongFocus);
  ThreadIntelligence* model = &intelligence_;
  connect(stop, &QAbstractButton::clicked, this, [model] { model->cancelGeneration(); });
  return stop;
}

QWidget* ThreadSummarySection::resultCard(const QString& summary, bool stale, bool collapsed, bool generating) {
  QWidget* w = card("threadDetail.summary.result");
  auto* stack = static_cast<QVBoxLayout*>(w->layout());
  auto* titleRow = new QHBoxLayout();
  titleRow->addWidget(text(pimo::ui::tr("Summary"), PimoPalette::primaryText(), 13, QFont::DemiBold));
  if (stale) titleRow->addWidget(text(pimo::ui::tr("Out of Date"), PimoPalette::secondaryText(), 11));
  titleRow->addStretch(1);
  auto* toggle = new PimoSecondaryActionButton(collapsed ? pimo::ui::tr("Show") : pimo::ui::tr("Hide"));
  toggle->setObjectName(QStringLiteral("threadDetail.summary.collapse"));
  toggle->setFocusPolicy(Qt::StrongFocus);
  const QString thread = threadID_;
  QPointer<MailboxModel> mailbox = mailbox_;
  ThreadIntelligence* model = &intelligence_;
  connect(toggle, &QAbstractButton::clicked, this, [model, mailbox, thread, collapsed] {
    if (mailbox) model->setSummaryCollapsed(!collapsed, mailbox->selectedThreadAccountID().value_or(QString()), thread);
  });
  titleRow->addWidget(toggle);
  auto* regenerate = new PimoSecondaryActionButton(pimo::ui::tr("Regenerate"));
  regenerate->setObjectName(QStringLiteral("threadDetail.summary.regenerate"));
  regenerate->setFocusPolicy(Qt::StrongFocus);
  regenerate->setEnabled(!generating);
  connect(regenerate, &QAbstractButton::clicked, this, [this] { summarize(true); });
  titleRow->addWidget(regenerate);
  stack->addLayout(titleRow);
  if (!collapsed) {
    QLabel* body = text(summary, PimoPalette::primaryText(), 13);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(body);
  }
  return w;
}

QWidget* ThreadSummarySection::loadingCard() {
  QWidget* w = card("threadDetail.summary.loading");
  auto* stack = static_cast<QVBoxLayout*>(w->layout());
  auto* busy = new QProgressBar();
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedHeight(4);
  stack->addWidget(text(pimo::ui::tr("Summarizing…"), PimoPalette::secondaryText(), 13));
  stack->addWidget(busy);
  return w;
}

QWidget* ThreadSummarySection::modelStatusLine() {
  const LocalModelDeliveryState s = delivery_.state();
  using Phase = LocalModelDeliveryState::Phase;
  auto indeterminate = [](const QString& label, bool small) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* busy = new QProgressBar();
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(small ? 16 : 24, small ? 16 : 24);
    layout->addWidget(busy);
    layout->addWidget(text(label, PimoPalette::secondaryText(), 11));
    layout->addStretch(1);
    return row;
  };
  QWidget* line = nullptr;
  switch (s.phase) {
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
    case Phase::needsAttention: {
      if (s.message.isEmpty()) return nullptr;
      QLabel* label = text(s.message, attentionCaptionColor(), 11);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      line = label;
      break;
    }
    case Phase::notInstalled:
    case Phase::installed:
      return nullptr;
  }
  line->setObjectName(QStringLiteral("threadDetail.summary.modelStatus"));
  return line;
}

QWidget* ThreadSummarySection::recoveryCard(const QString& message, bool requiresLocalModel) {
  QWidget* w = card("threadDetail.summary.recovery");
  auto* stack = static_cast<QVBoxLayout*>(w->layout());
  stack->addWidget(text(pimo::ui::tr("Summary Unavailable"), PimoPalette::primaryText(), 13, QFont::DemiBold));
  stack->addWidget(text(message, PimoPalette::secondaryText(), 13));
  auto* action = new PimoSecondaryActionButton(requiresLocalModel ? pimo::ui::tr("Set Up Private Intelligence")
                                                                  : pimo::ui::tr("Try Again"));
  action->setObjectName(QStringLiteral("threadDetail.summary.recover"));
  action->setFocusPolicy(Qt::StrongFocus);
  action->setEnabled(!delivery_.state().isOperationRunning());
  if (requiresLocalModel)
    connect(action, &QAbstractButton::clicked, this, [this] {
      if (openIntelligenceSettings_) openIntelligenceSettings_();
    });
  else
    connect(action, &QAbstractButton::clicked, this, [this] { summarize(false); });
  stack->addWidget(action, 0, Qt::AlignLeft);
  if (requiresLocalModel && delivery_.isConfigured())
    if (QWidget* status = modelStatusLine()) stack->addWidget(status);
  return w;
}

void ThreadSummarySection::rebuild() {
  while (QLayoutItem* item = stack_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) delete l;
    delete item;
  }
  const auto detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
  bool empty = true;
  if (detail && QString::fromStdString(detail->threadId) == threadID_) {
    const QString account = mailbox_->selectedThreadAccountID().value_or(QString());
    const auto summary = intelligence_.summaryEntry(*detail, account);
    const bool generating = intelligence_.isGenerating(*detail, account);
    const auto failure = intelligence_.failure(*detail, account);
    if (summary) {
      stack_->addWidget(resultCard(summary->text, intelligence_.isSummaryStale(*detail, account),
                                   intelligence_.isSummaryCollapsed(account, threadID_), generating));
      if (generating) stack_->addWidget(stopButton(), 0, Qt::AlignLeft);
      if (failure) {
        QLabel* line = text(failure->message, failureColor(), 11);
        line->setObjectName(QStringLiteral("threadDetail.summary.failure"));
        stack_->addWidget(line);
      }
      empty = false;
    } else if (generating) {
      stack_->addWidget(loadingCard());
      stack_->addWidget(stopButton(), 0, Qt::AlignLeft);
      empty = false;
    } else if (failure) {
      stack_->addWidget(recoveryCard(failure->message, failure->requiresLocalModel));
      empty = false;
    }
  }
  if (empty != empty_) {
    empty_ = empty;
    Q_EMIT emptinessChanged(empty);
  }
}

}  // namespace pimo::ui

#include "moc_ThreadSummarySection.cpp"
