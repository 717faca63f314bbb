/*
 * Shows the drafts and the outgoing messages of one account or of no particular account, and
 * starts the actions their cards offer. Data flows one way: a binding reads the centre, the
 * account filter and the section into a Shown value, applyContent() stores it and picks the
 * content widget, and rebuildCards() fills the card column. Clicks flow back as tasks on the
 * centre, and the cards change when the binding delivers the result. Section and filter exist
 * twice, as plain members and in the observable ViewState, and the setters write both. Conflict
 * choices and replacement drafts wait in a pending member until a dialog is answered.
 */
#include "PimoMac/composer/DraftsOutboxView.h"

#include <QtCore/QDateTime>
#include <QtCore/QProperty>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "PimoMac/composer/DraftsOutboxCards.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoAlert.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoOutboxButton.h"

namespace pimo::ui {

namespace {

constexpr char kComposerWindow[] = "composer";

QString text(const std::string& value) { return QString::fromStdString(value); }

// The one-pixel height is fixed and the width expands, so the line spans whatever layout it is put
// in. The colour is looked up in each paint rather than stored.
QWidget* hairline(QWidget* parent) {
  class Rule : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.fillRect(rect(), PimoPalette::separator().color());
    }
  };
  auto* rule = new Rule(parent);
  rule->setFixedHeight(1);
  rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return rule;
}

// A single line that is cut where the card ends.
TokenLabel* lineLabel(const QString& value, const PimoColor& token, const QFont& font, QWidget* parent) {
  auto* label = new TokenLabel(value, token, font, parent);
  // Ignored means the text's own width plays no part in the layout, so a long subject cannot widen
  // the card or the window. The minimum set next keeps a little of it visible when space is tight.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumWidth(40);
  return label;
}

QProgressBar* smallProgress(const QString& objectName, QWidget* parent) {
  auto* progress = new QProgressBar(parent);
  progress->setObjectName(objectName);
  // An equal minimum and maximum of 0 makes QProgressBar show a busy indicator instead of a share
  // done. As it has no text, the accessible name is what a screen reader can say.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(40, 6);
  progress->setAccessibleName(pimo::ui::tr("In progress"));
  return progress;
}

// The two actions that answer a composer open its window when one comes.
// The task belongs to the centre, not to the window: it runs on when the
// window closes.
Task<void> openReturnedComposer(ComposerCenterModel& center, wire::OutboxItem item, std::optional<QString> filter,
                                bool undo, std::function<void(const QString&, const QVariant&)> open) {
  // The item, the filter and the opener are taken by value because the coroutine goes on after its
  // caller has returned, when the card that held the item may be gone. The centre is a reference
  // and has to outlive the task.
  ComposerPointer composer;
  if (undo)
    composer = co_await center.undoSend(std::move(item), std::move(filter));
  else
    composer = co_await center.resolveUnknownDelivery(std::move(item), std::move(filter));
  // A null composer means there is nothing to open, and the task then ends without a word here.
  if (composer && open) open(QLatin1String(kComposerWindow), QVariant::fromValue(composer->id()));
}

Task<void> runWhenDue(QObject& context, Clock& clock, QDateTime due, std::function<void()> then) {
  (void)context;
  // The task's own token goes into the sleep, so cancelling the task's handle reaches the wait.
  // The callback runs just when the sleep reports true.
  CancellationToken token = co_await currentTaskToken();
  if (co_await clock.sleepUntilWall(std::move(due), token)) then();
}

QWidget* emptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setObjectName(QStringLiteral("draftsOutbox.emptyState"));
  auto* column = new QVBoxLayout(area);
  // Equal stretches above and below centre the block in the height left by the margins. With 0 at
  // the top and 32 at the bottom it sits 16 px above the true middle.
  column->setContentsMargins(24, 0, 24, 32);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(makeSymbolTile(symbol, PimoPalette::tertiaryText(), 44, 12, 17, TileStyle::surface, area), 0,
                    Qt::AlignHCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* heading = new TokenLabel(title, PimoPalette::primaryText(), PimoTypography::bodySemibold(), area);
  heading->setObjectName(QStringLiteral("draftsOutbox.emptyTitle"));
  heading->setAlignment(Qt::AlignHCenter);
  auto* body = new TokenLabel(message, PimoPalette::secondaryText(), PimoTypography::caption(), area);
  body->setObjectName(QStringLiteral("draftsOutbox.emptyMessage"));
  body->setAlignment(Qt::AlignHCenter);
  body->setWordWrap(true);
  texts->addWidget(heading);
  texts->addWidget(body);
  column->addLayout(texts);
  column->addStretch(1);
  return area;
}

// The header bar: the list background under the switcher.
class HeaderBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), PimoPalette::listBackground().color());
  }
};

// The switcher's tray: the neutral fill, radius 12, 4 px around the buttons.
class SwitcherTray : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(PimoPalette::subtleFill().color());
    p.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

}  // namespace

// What the content area is built from.
struct DraftsOutboxView::Shown {
  VisibleList<wire::ComposerDraft> drafts;
  VisibleList<wire::OutboxItem> outbox;
  ComposerCenterLoadState loadState;
  // Id of the draft that an action is running on, or none. It is part of what is shown because
  // conflict bars are disabled, and one shows progress, while it is set.
  std::optional<QString> actionDraftId;
  // The same for a queued message and the buttons at the foot of the outbox cards.
  std::optional<QString> actionQueueId;
  Section section = Section::drafts;
  // Compares member by member, so a field added above takes part without further work.
  bool operator==(const Shown&) const = default;
};

namespace {
// The view's own state that its bindings read.
struct ViewState : QObject {
  // Properties rather than plain members, so that a binding that reads them is evaluated again
  // when a setter writes them.
  QProperty<std::optional<QString>> filter;
  // 0 stands for the drafts and 1 for the outbox; setSection() writes it and the content binding
  // translates it back.
  QProperty<int> section{0};
};
}  // namespace

QString DraftsOutboxView::sectionTitle(Section section) {
  return section == Section::drafts ? pimo::ui::tr("Drafts") : pimo::ui::tr("Outbox");
}

DraftsOutboxView::DraftsOutboxView(ComposerCenterModel* model, std::optional<QString> accountFilter,
                                   bool reloadsOnAppear, Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      accountFilter_(std::move(accountFilter)),
      reloadsOnAppear_(reloadsOnAppear),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("draftsOutbox"));
  setMinimumSize(620, 480);
  // Parented to the view, so it lives as long as the bindings that read it. The setters get back
  // to this type with a static_cast from state_, so state_ must not point to anything else.
  auto* state = new ViewState();
  state->setParent(this);
  state->setObjectName(QStringLiteral("draftsOutbox.state"));
  // Set before the bindings are made, so that their first evaluation already filters by the
  // account.
  state->filter = accountFilter_;
  state_ = state;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The header and the content host have to exist before the bindings below: applyContent() uses
  // the section buttons and the host without checking them.
  buildHeader(column);
  column->addWidget(hairline(this));
  contentHost_ = new QWidget(this);
  auto* host = new QVBoxLayout(contentHost_);
  host->setContentsMargins(0, 0, 0, 0);
  column->addWidget(contentHost_, 1);

  for (const auto& [key, section] : {std::pair{Qt::Key_1, Section::drafts}, std::pair{Qt::Key_2, Section::outbox}}) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
    // The shortcut works wherever the focus is inside the window, not just when this view has it.
    // On macOS Qt maps CTRL to the Command key.
    shortcut->setContext(Qt::WindowShortcut);
    // The loop's section is a structured binding, so it is copied into a capture of its own; the
    // handler runs long after the loop has ended.
    connect(shortcut, &QShortcut::activated, this, [this, section = section] { setSection(section); });
  }

  // Without a centre the header and its shortcuts still work, but nothing is bound and the content
  // host stays empty.
  if (!model_) return;
  // The guarded pointer turns null when the centre is destroyed, and the first binding then yields
  // a default Shown instead of reading a dead object.
  QPointer<ComposerCenterModel> centre = model_;
  bindView(
      this,
      [centre, state] {
        Shown shown;
        if (!centre) return shown;
        // The lists are read shared: an evaluation copies no draft.
        shown.drafts = visibleDrafts(centre->sharedDrafts(), state->filter.value());
        shown.outbox = visibleOutboxItems(centre->sharedOutbox(), state->filter.value());
        shown.loadState = centre->loadState();
        shown.actionDraftId = centre->actionDraftId();
        shown.actionQueueId = centre->actionQueueId();
        shown.section = state->section.value() == 0 ? Section::drafts : Section::outbox;
        return shown;
      },
      [this](const Shown& shown) { applyContent(shown); });
  // The error has a binding of its own, so a notice that appears or is dismissed does not rebuild
  // the cards.
  bindView(
      this, [centre] { return centre ? centre->actionError() : std::nullopt; },
      [this](const std::optional<QString>& error) { showNotice(error); });
}

// Cancels the load begun by appearing and the wait for the next due message, which serve this view
// alone. Tasks started by buttons are not held in members and are left to finish.
DraftsOutboxView::~DraftsOutboxView() {
  appearance_.cancel();
  dueRebuild_.cancel();
}

void DraftsOutboxView::buildHeader(QVBoxLayout* column) {
  auto* header = new HeaderBar(this);
  header->setObjectName(QStringLiteral("draftsOutbox.section"));
  header->setAccessibleName(pimo::ui::tr("Drafts & Outbox sections"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 12, 24, 12);
  row->setSpacing(16);
  auto* tray = new SwitcherTray(header);
  auto* buttons = new QHBoxLayout(tray);
  buttons->setContentsMargins(4, 4, 4, 4);
  buttons->setSpacing(4);
  auto* drafts = new SectionSwitchButton(sectionTitle(Section::drafts), QStringLiteral("doc.text"), tray);
  auto* outbox = new SectionSwitchButton(sectionTitle(Section::outbox), QStringLiteral("paperplane"), tray);
  drafts->setObjectName(QStringLiteral("draftsOutbox.section.drafts"));
  outbox->setObjectName(QStringLiteral("draftsOutbox.section.outbox"));
  // The starting look has to match ViewState's initial section 0. It is set here because
  // setSection() returns early when the section does not change.
  drafts->setSelected(true);
  outbox->setSelected(false);
  connect(drafts, &QAbstractButton::clicked, this, [this] { setSection(Section::drafts); });
  connect(outbox, &QAbstractButton::clicked, this, [this] { setSection(Section::outbox); });
  buttons->addWidget(drafts);
  buttons->addWidget(outbox);
  // Kept as plain button pointers; the casts in setSection() and applyContent() rely on both being
  // SectionSwitchButtons.
  draftsButton_ = drafts;
  outboxButton_ = outbox;
  row->addWidget(tray);
  row->addStretch(1);
  // The window's toolbar button.
  auto* reloadButton = new QPushButton(SymbolIcon::named(QStringLiteral("arrow.clockwise")).icon(PimoPalette::secondaryText().color()),
                                 pimo::ui::tr("Reload"), header);
  reloadButton->setObjectName(QStringLiteral("draftsOutbox.reload"));
  reloadButton->setAccessibleName(pimo::ui::tr("Reload"));
  connect(reloadButton, &QPushButton::clicked, this, [this] { reload(); });
  row->addWidget(reloadButton);
  reload_ = reloadButton;
  column->addWidget(header);
}

QMessageBox* DraftsOutboxView::confirmation() const { return confirmation_.data(); }

QAbstractButton* DraftsOutboxView::sectionButton(Section section) const {
  return section == Section::drafts ? draftsButton_ : outboxButton_;
}

// Switch buttons, shortcuts and the title meet here. Pressing the second shortcut on the drafts
// moves the highlight, writes 1 to the observable section, which leads the binding to
// applyContent(), and renames the window. The early return spares all of that when the section is
// already showing.
void DraftsOutboxView::setSection(Section section) {
  if (section_ == section) return;
  section_ = section;
  static_cast<SectionSwitchButton*>(draftsButton_)->setSelected(section == Section::drafts);
  static_cast<SectionSwitchButton*>(outboxButton_)->setSelected(section == Section::outbox);
  static_cast<ViewState*>(state_)->section = section == Section::drafts ? 0 : 1;
  followTitle();
}

// The filter narrows the lists through the binding and also decides what the centre loads. Before
// the first appearance it is just stored, and appear() then loads with the latest value.
void DraftsOutboxView::setAccountFilter(std::optional<QString> accountFilter) {
  if (accountFilter_ == accountFilter) return;
  accountFilter_ = std::move(accountFilter);
  static_cast<ViewState*>(state_)->filter = accountFilter_;
  // The appearance task runs again for the new account.
  if (appeared_ && reloadsOnAppear_ && model_) {
    // The load for the previous account is cancelled first, so that its handle is not lost when
    // the new one replaces it.
    appearance_.cancel();
    Task<void> loading = model_->reload(accountFilter_);
    appearance_ = loading.handle();
  }
}

// The handle is not kept, so neither closing the view nor changing the account cancels a reload
// the user asked for.
void DraftsOutboxView::reload() {
  if (!model_) return;
  Task<void> loading = model_->reload(accountFilter_);
  (void)loading;
}

// Calls appear() early when the view is shown directly. When it becomes visible along with its
// parent, this function is not involved and showEvent() makes the call; appeared_ turns the second
// of two calls into nothing.
void DraftsOutboxView::setVisible(bool visible) {
  // Shown by itself: the lists are asked for before its children are laid
  // out and shown, so the replies are read off this thread meanwhile.
  if (visible && (isWindow() || (parentWidget() && parentWidget()->isVisible()))) appear();
  QWidget::setVisible(visible);
}

void DraftsOutboxView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followTitle();
  appear();
}

void DraftsOutboxView::appear() {
  if (appeared_) return;
  // Set even if there is nothing to load and not cleared on hiding, so showing the view again does
  // not reload. setAccountFilter() reads it to tell whether the first load is still to come.
  appeared_ = true;
  if (reloadsOnAppear_ && model_) {
    Task<void> loading = model_->reload(accountFilter_);
    appearance_ = loading.handle();
  }
}

void DraftsOutboxView::followTitle() {
  // Applies when the view is embedded in another window; as a window of its own it leaves the
  // title alone.
  if (window() != this) window()->setWindowTitle(sectionTitle(section_));
}

// ---- The content -----------------------------------------------------------------

void DraftsOutboxView::applyContent(const Shown& shown) {
  // The lists are kept as members because the card factories read them by index later, when
  // scrolling brings up more cards and this argument is gone.
  shownDrafts_ = shown.drafts;
  shownOutbox_ = shown.outbox;
  const VisibleList<wire::ComposerDraft>& drafts = shownDrafts_;
  const VisibleList<wire::OutboxItem>& outbox = shownOutbox_;
  static_cast<SectionSwitchButton*>(draftsButton_)->setCount(static_cast<long long>(drafts.size()));
  // A sent message stays listed a while (its card says "Sent") but is no
  // longer on its way out: the count leaves it.
  long long waiting = 0;
  // The comparison adds 1 or 0, so three messages of which one is "sent" give a count of 2.
  for (std::size_t i = 0; i < outbox.size(); ++i) waiting += outbox[i].status != "sent";
  static_cast<SectionSwitchButton*>(outboxButton_)->setCount(waiting);
  actionDraftId_ = shown.actionDraftId;
  actionQueueId_ = shown.actionQueueId;

  QString kind;
  QString failure;
  // Loading takes over the content just when both lists are empty, so a reload leaves existing
  // cards in place. A failure does replace them, even if messages are still listed.
  if (shown.loadState.which == ComposerCenterLoadState::Case::loading && drafts.empty() && outbox.empty())
    kind = QStringLiteral("loading");
  else if (shown.loadState.which == ComposerCenterLoadState::Case::failed) {
    kind = QStringLiteral("failed");
    failure = shown.loadState.message;
  } else
    kind = shown.section == Section::drafts ? QStringLiteral("drafts") : QStringLiteral("outbox");
  // For loading and failed this looks at the outbox too, but the branches below test those kinds
  // first, so the empty states are reached by drafts and outbox alone.
  const bool empty = kind == QLatin1String("drafts") ? drafts.empty() : outbox.empty();
  // Names what the content widget looks like, for example "drafts", "outbox.empty" or "failed"
  // followed by the message. The message is included so that a different failure gets a new widget
  // showing it.
  const QString shape = kind + (empty ? QStringLiteral(".empty") : QString()) + failure;
  // With the same shape the widget stays, so an updated list goes into the same scroll area
  // instead of starting over in a new one.
  const bool sameShape = content_ && content_->property("shape").toString() == shape;
  contentKind_ = kind;
  if (!sameShape) {
    // cards_ points to the same widget when a list is showing, so both are cleared; a pointer left
    // behind would be used by rebuildCards() after the delete.
    delete content_;
    content_ = nullptr;
    cards_ = nullptr;
    if (kind == QLatin1String("loading")) {
      content_ = new PimoLoadingState(QStringLiteral("Loading Local Mailbox…"), contentHost_);
    } else if (kind == QLatin1String("failed")) {
      PimoStateView::Content state;
      state.systemImage = QStringLiteral("exclamationmark.triangle");
      state.title = pimo::ui::tr("Local Mailbox Unavailable");
      state.message = failure;
      state.tone = PimoStateTone::error;
      state.actionTitle = QStringLiteral("Try again");
      state.actionSystemImage = QStringLiteral("arrow.clockwise");
      state.action = [this] { reload(); };
      content_ = new PimoStateView(std::move(state), contentHost_);
    } else if (empty && kind == QLatin1String("drafts")) {
      content_ = emptyState(QStringLiteral("doc.text"), pimo::ui::tr("No Drafts"), pimo::ui::tr("Start writing and Pimo will save it here."),
                            contentHost_);
    } else if (empty) {
      content_ = emptyState(QStringLiteral("paperplane"), pimo::ui::tr("Outbox Is Empty"),
                            pimo::ui::tr("Failed and recently sent messages will appear here."), contentHost_);
    } else {
      cards_ = new LazyCardColumn(contentHost_);
      cards_->setObjectName(kind == QLatin1String("drafts") ? QStringLiteral("draftsOutbox.draftList")
                                                           : QStringLiteral("draftsOutbox.outboxList"));
      content_ = cards_;
    }
    // Read back by the comparison above when the next value arrives.
    content_->setProperty("shape", shape);
    contentHost_->layout()->addWidget(content_);
  }
  // Runs for an unchanged shape too, because the items or the running action may differ. Where no
  // list is showing, it does no more than cancel the wait.
  rebuildCards();
}

// Cancelling first means that at most one wait is pending, however often the lists change.
void DraftsOutboxView::rebuildCards() {
  dueRebuild_.cancel();
  dueRebuild_ = TaskHandle();
  if (!cards_ || !model_) return;
  if (contentKind_ == QLatin1String("drafts")) {
    cards_->setCards(static_cast<int>(shownDrafts_.size()),
                     [this](int index, QWidget* parent) { return makeDraftCard(shownDrafts_[index], parent); });
    return;
  }
  // One moment serves the whole list. Cards made later while scrolling still use it, so their
  // buttons agree with the cards above and with the rebuild time worked out below.
  const std::int64_t now = model_->clock().wallNow().toMSecsSinceEpoch();
  cards_->setCards(static_cast<int>(shownOutbox_.size()), [this, now](int index, QWidget* parent) {
    return makeOutboxCard(shownOutbox_[index], now, parent);
  });
  // A message still waiting for its time turns from Undo Send into Cancel
  // when the time comes, without anything changing in the centre.
  std::optional<std::int64_t> due;
  // Finds the earliest moment at which a card's actions change. If three messages yield 5000,
  // nothing and 3000, the wait ends at 3000; the rebuild then comes through here again and finds
  // the next one.
  for (std::size_t i = 0; i < shownOutbox_.size(); ++i)
    if (const auto at = outboxRebuildAtMs(shownOutbox_[i], now)) due = due ? std::min(*due, *at) : *at;
  if (!due) return;
  // The wait can end after the view is gone, so the callback holds a guarded pointer instead of
  // this.
  QPointer<DraftsOutboxView> self(this);
  std::function<void()> again = [self] {
    if (self) self->rebuildCards();
  };
  Task<void> waiting = runWhenDue(*this, model_->clock(), QDateTime::fromMSecsSinceEpoch(*due, Qt::UTC), again);
  // Kept so that the next rebuild, or the destructor, can cancel the wait.
  dueRebuild_ = waiting.handle();
}

// The upper part is one big button and the conflict bar, if needed, sits below it as a sibling.
// The bar must not go inside the button: letClicksThrough() would make its two buttons deaf to the
// mouse.
QWidget* DraftsOutboxView::makeDraftCard(const wire::ComposerDraft& draft, QWidget* parent) {
  const QString id = text(draft.draftId);
  auto* card = new CardSurface(parent);
  card->setObjectName(QStringLiteral("draftCard.") + id);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* button = new PlainCardButton(card);
  button->setObjectName(QStringLiteral("draft.") + id);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(makeSymbolTile(QStringLiteral("doc.text.fill"), PimoPalette::accent(), 36, 10, 15,
                                TileStyle::tinted, button));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  const QString subject = draft.subject.empty() ? pimo::ui::tr("No Subject") : text(draft.subject);
  QStringList to;
  for (const auto& address : draft.recipientsTo) to << text(address);
  const QString recipients = to.isEmpty() ? pimo::ui::tr("No Recipient") : to.join(QStringLiteral(", "));
  auto* title = lineLabel(subject, PimoPalette::primaryText(), PimoTypography::bodySemibold(), button);
  title->setObjectName(QStringLiteral("draft.subject"));
  auto* line = lineLabel(recipients, PimoPalette::secondaryText(), PimoTypography::caption(), button);
  line->setObjectName(QStringLiteral("draft.recipients"));
  texts->addWidget(title);
  texts->addWidget(line);
  // Adds a third line under the recipients for drafts that have such a label; others keep two
  // lines.
  if (const auto side = conflictSideLabel(draft)) {
    auto* sideRow = new QHBoxLayout();
    sideRow->setSpacing(4);
    sideRow->addWidget(makeSymbolTile(side->symbol, PimoPalette::warning().text, 12, 0, 11, TileStyle::bare,
                                      button));
    auto* label = new TokenLabel(side->text, PimoPalette::warning().text, appFontOfSize(11, QFont::Medium), button);
    label->setObjectName(QStringLiteral("draft.conflictSide"));
    sideRow->addWidget(label);
    sideRow->addStretch(1);
    texts->addLayout(sideRow);
  }
  row->addLayout(texts, 1);
  row->addSpacing(16);
  auto* trailing = new QVBoxLayout();
  trailing->setSpacing(8);
  auto* when = new TokenLabel(draftsOutboxTimeText(draft.updatedAtMs), PimoPalette::tertiaryText(),
                              PimoTypography::caption(), button);
  when->setObjectName(QStringLiteral("draft.time"));
  when->setAlignment(Qt::AlignRight);
  trailing->addWidget(when, 0, Qt::AlignRight);
  const DraftsOutboxBadge badge = draftSyncBadge(text(draft.syncState));
  // The capsule keeps the address of the tint that the badge points to, so the local badge may go
  // while the palette entry must stay.
  auto* sync = new CapsuleLabel(badge.text, badge.symbol, *badge.tint, 8, 22, button);
  sync->setObjectName(QStringLiteral("draft.syncState.") + id);
  trailing->addWidget(sync, 0, Qt::AlignRight);
  row->addLayout(trailing);
  // Comes after the last child has been added, since widgets created later would not be covered.
  button->letClicksThrough();
  // The labels inside are parts of one button, so a screen reader gets the subject as its name,
  // with the recipients and sync state as the description.
  button->setAccessibleName(subject);
  button->setAccessibleDescription(recipients + QStringLiteral(", ") + badge.text);
  // The argument refers into the stored list, which the next update replaces, so the click
  // handlers carry a copy.
  const wire::ComposerDraft opened = draft;
  connect(button, &QAbstractButton::clicked, this, [this, opened] { openDraft(opened); });
  column->addWidget(button);

  if (showsConflictBar(draft)) {
    column->addWidget(hairline(card));
    auto* bar = new QWidget(card);
    bar->setObjectName(QStringLiteral("draft.conflictBar.") + id);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(12);
    const ConflictBarTexts choices = conflictBarTexts(draft.conflictKind);
    auto* explanation = new TokenLabel(choices.explanation, PimoPalette::secondaryText(), PimoTypography::caption(), bar);
    explanation->setWordWrap(true);
    barRow->addWidget(explanation, 1);
    auto* keep = new QPushButton(choices.keep, bar);
    keep->setObjectName(QStringLiteral("draft.keepLocal"));
    auto* giveUp = new PimoPrimaryActionButton(choices.giveUp, bar);
    giveUp->setObjectName(QStringLiteral("draft.useRemote"));
    giveUp->setAccessibleName(choices.giveUp);
    // Neither button resolves anything by itself; each records its choice and asks for
    // confirmation first.
    connect(keep, &QPushButton::clicked, this, [this, opened] { chooseConflictResolution(opened, QStringLiteral("keepLocal")); });
    connect(giveUp, &QAbstractButton::clicked, this,
            [this, opened] { chooseConflictResolution(opened, QStringLiteral("useRemote")); });
    barRow->addWidget(keep);
    barRow->addWidget(giveUp);
    // Progress shows on the one draft being worked on, while the next line disables the bars of
    // the others as well. With an action on draft a, the bars of a and b are both disabled and
    // just a's has the indicator.
    if (actionDraftId_ && *actionDraftId_ == id) barRow->addWidget(smallProgress(QStringLiteral("draft.progress"), bar));
    bar->setEnabled(!actionDraftId_);
    column->addWidget(bar);
  }
  return card;
}

// nowMs is the moment fixed by rebuildCards(), not the time at which this card happens to be made.
// Unlike a draft card, this one has no button across it; its actions are at the foot.
QWidget* DraftsOutboxView::makeOutboxCard(const wire::OutboxItem& item, std::int64_t nowMs, QWidget* parent) {
  const QString id = text(item.queueId);
  auto* card = new CardSurface(parent);
  card->setObjectName(QStringLiteral("outbox.") + id);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  const DraftsOutboxBadge state = outboxStateBadge(text(item.status));
  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  header->addWidget(makeSymbolTile(state.symbol, *state.tint, 36, 10, 15, TileStyle::tinted, card));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  const QString subject = item.subject.empty() ? pimo::ui::tr("No Subject") : text(item.subject);
  const QString recipient = item.recipient.empty() ? pimo::ui::tr("No Recipient") : text(item.recipient);
  auto* title = lineLabel(subject, PimoPalette::primaryText(), PimoTypography::bodySemibold(), card);
  title->setObjectName(QStringLiteral("outbox.subject"));
  auto* line = lineLabel(recipient, PimoPalette::secondaryText(), PimoTypography::caption(), card);
  line->setObjectName(QStringLiteral("outbox.recipient"));
  texts->addWidget(title);
  texts->addWidget(line);
  header->addLayout(texts, 1);
  header->addSpacing(16);
  // The capsule gets no symbol of its own because the tile at the start of the row already shows
  // the state's symbol.
  auto* capsule = new CapsuleLabel(state.text, QString(), *state.tint, 8, 22, card);
  capsule->setObjectName(QStringLiteral("outbox.status.") + id);
  header->addWidget(capsule);
  column->addLayout(header);

  // The scheduled time is of use while the message is still queued; in other states the row is
  // left out even if a time is stored.
  if (item.status == "queued" && item.scheduledAtMs) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(makeSymbolTile(QStringLiteral("calendar.badge.clock"), PimoPalette::secondaryText(), 14, 0, 12, TileStyle::bare, card));
    auto* when = new TokenLabel(draftsOutboxTimeText(*item.scheduledAtMs), PimoPalette::secondaryText(),
                                PimoTypography::caption(), card);
    when->setObjectName(QStringLiteral("outbox.scheduledAt"));
    row->addWidget(when);
    row->addStretch(1);
    column->addLayout(row);
  }
  // A missing error and an empty one are treated alike, so no empty box appears. The text is
  // selectable so that it can be copied.
  if (item.lastError && !item.lastError->empty()) {
    auto* box = new TintedBox(text(*item.lastError), QString(), PimoPalette::error(), true, card);
    box->setObjectName(QStringLiteral("outbox.lastError"));
    column->addWidget(box);
  }
  // Independent of the error box above, so a message may show both.
  if (item.status == "deliveryUnknown") {
    auto* box = new TintedBox(pimo::ui::tr("Check Sent first. A missing copy does not prove the message was not delivered."),
                              QStringLiteral("exclamationmark.triangle"), PimoPalette::warning(), false, card);
    box->setObjectName(QStringLiteral("outbox.deliveryWarning"));
    column->addWidget(box);
  }
  column->addWidget(hairline(card));
  auto* foot = new QHBoxLayout();
  foot->setSpacing(8);
  auto* attempts = new TokenLabel(format(pimo::ui::tr("Attempts: %lld"), item.attemptCount), PimoPalette::tertiaryText(),
                                  PimoTypography::caption(), card);
  attempts->setObjectName(QStringLiteral("outbox.attempts"));
  foot->addWidget(attempts);
  foot->addStretch(1);
  // Which buttons appear, and in what order, depends on the message and on the moment passed in;
  // that is why rebuildCards() runs again when a due time is reached.
  for (const OutboxAction action : outboxActions(item, nowMs)) {
    const OutboxActionLook look = outboxActionLook(action);
    auto* button = new PimoOutboxButton(look.title, look.symbol,
                                        look.primary ? PimoOutboxButton::Look::primary : PimoOutboxButton::Look::secondary,
                                        card);
    if (!look.objectName.isEmpty()) button->setObjectName(look.objectName);
    // An action on one message disables the buttons on the other cards too, so a second action
    // cannot be started from here meanwhile.
    button->setEnabled(!actionQueueId_);
    // Copied for the same reason as in the draft card: the list behind the reference may be
    // replaced before the click.
    const wire::OutboxItem acted = item;
    connect(button, &QAbstractButton::clicked, this, [this, action, acted] { runOutboxAction(action, acted); });
    foot->addWidget(button);
  }
  if (actionQueueId_ && *actionQueueId_ == id) foot->addWidget(smallProgress(QStringLiteral("outbox.progress"), card));
  column->addLayout(foot);
  card->setAccessibleName(subject);
  return card;
}

// ---- Actions -------------------------------------------------------------------

void DraftsOutboxView::openDraft(const wire::ComposerDraft& draft) {
  // Without an opener nothing is registered, so no composer is left behind that has no window.
  if (!model_ || !services_.openWindow) return;
  // A draft already open in a composer brings that window forward: two
  // composers saving one draft would lose one of them's edits.
  if (const ComposerPointer open = model_->composerForDraftID(text(draft.draftId))) {
    services_.openWindow(QLatin1String(kComposerWindow), QVariant::fromValue(open->id()));
    return;
  }
  // The window is given nothing but an id, so the composer has to be registered before the window
  // is asked for.
  const QUuid id = model_->registerComposer(model_->makeComposer(draft));
  services_.openWindow(QLatin1String(kComposerWindow), QVariant::fromValue(id));
}

// The choice is stored before the dialog is built because the dialog's texts are derived from it.
void DraftsOutboxView::chooseConflictResolution(const wire::ComposerDraft& draft, const QString& resolution) {
  pendingConflictResolution_ = PendingConflictResolution{draft, resolution};
  presentConflictConfirmation();
}

void DraftsOutboxView::presentConflictConfirmation() {
  if (confirmation_) confirmation_->close();
  const ConflictConfirmation texts = conflictConfirmation(pendingConflictResolution_);
  QMessageBox* box = pimoAlert(this, QStringLiteral("draftsOutbox.conflictConfirmation"), texts.title, texts.message);
  QPushButton* confirm = nullptr;
  // Without a confirm text the dialog offers Cancel alone, and confirm stays null; the handler
  // below checks for that.
  if (texts.confirm)
    confirm = box->addButton(*texts.confirm, texts.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole);
  // Cancel answers both Return and Escape, so a stray key press changes nothing.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, confirm] {
    // The choice is taken out and cleared before the answer is looked at, so cancelling does not
    // leave an old choice waiting.
    const std::optional<PendingConflictResolution> taken = pendingConflictResolution_;
    pendingConflictResolution_.reset();
    if (!confirm || box->clickedButton() != confirm || !taken || !model_) return;
    // Uses the account filter as it is when the dialog is answered, which may differ from the one
    // in force when it was opened.
    Task<void> resolving = model_->resolveConflict(taken->draft, taken->resolution, accountFilter_);
    (void)resolving;
  });
  // open() returns at once and blocks just the parent window; the answer arrives through
  // finished().
  box->open();
}

// Asks before a message of unknown delivery is turned into a new draft. The message waits in
// pendingReplacementItem_, which runOutboxAction() sets before calling this.
void DraftsOutboxView::presentReplacementWarning() {
  if (confirmation_) confirmation_->close();
  QMessageBox* box = pimoAlert(this, QStringLiteral("draftsOutbox.replacementWarning"),
                              pimo::ui::tr("Delivery May Already Have Succeeded"),
                              pimo::ui::tr("The provider did not confirm whether the original message was delivered. A new draft keeps the original evidence, but sending it may deliver the message twice."));
  QPushButton* create = box->addButton(pimo::ui::tr("Create New Draft"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(pimo::ui::tr("Keep Checking Sent"), QMessageBox::RejectRole);
  // The choice that creates nothing is the default and the escape button, since a second delivery
  // could not be taken back.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, create] {
    const std::optional<wire::OutboxItem> taken = pendingReplacementItem_;
    pendingReplacementItem_.reset();
    if (box->clickedButton() != create || !taken || !model_) return;
    // Passing false selects resolveUnknownDelivery(); the composer it yields is opened in a window
    // by the same task.
    Task<void> making = openReturnedComposer(*model_, *taken, accountFilter_, false, services_.openWindow);
    (void)making;
  });
  box->open();
}

// Starts the task that belongs to a card's button and returns without waiting for it. Each task
// gets the current account filter along with the message.
void DraftsOutboxView::runOutboxAction(OutboxAction action, const wire::OutboxItem& item) {
  if (!model_) return;
  // There is no default branch, so a compiler that checks enum switches can point to an action
  // added without a case here.
  switch (action) {
    case OutboxAction::undoSend: {
      Task<void> undo = openReturnedComposer(*model_, item, accountFilter_, true, services_.openWindow);
      (void)undo;
      return;
    }
    case OutboxAction::cancel: {
      Task<void> cancel = model_->cancelQueued(item, accountFilter_);
      (void)cancel;
      return;
    }
    // Both actions are the same request to the centre; they differ in how the button is presented,
    // not in what is called.
    case OutboxAction::checkSent:
    case OutboxAction::saveSentCopy: {
      Task<void> check = model_->reconcile(item, accountFilter_);
      (void)check;
      return;
    }
    // Makes the same call as a confirmed replacement draft, but without a warning first.
    case OutboxAction::openNewDraft: {
      Task<void> open = openReturnedComposer(*model_, item, accountFilter_, false, services_.openWindow);
      (void)open;
      return;
    }
    case OutboxAction::createReplacementDraft:
      pendingReplacementItem_ = item;
      presentReplacementWarning();
      return;
    case OutboxAction::retry: {
      Task<void> retry = model_->retry(item, accountFilter_);
      (void)retry;
      return;
    }
  }
}

// ---- The notice ----------------------------------------------------------------

void DraftsOutboxView::showNotice(const std::optional<QString>& error) {
  // The old notice goes first, so at most one exists, and a call without an error simply removes
  // it.
  delete notice_;
  notice_ = nullptr;
  if (!error) return;
  QPointer<ComposerCenterModel> centre = model_;
  notice_ = new PimoNotice(QStringLiteral("Action failed"), *error, PimoNoticeTone::error, QStringLiteral("Dismiss"),
                           [centre] {
                             // Dismissing clears the error in the centre instead of deleting the
                             // notice here; the binding then calls showNotice() without an error,
                             // and that removes it.
                             if (centre) centre->setActionError(std::nullopt);
                           },
                           this);
  notice_->setObjectName(QStringLiteral("draftsOutbox.actionError"));
  // A child created after its parent is visible stays hidden until it is shown. Raising puts it
  // above the content, which it overlaps because it is in no layout.
  notice_->show();
  notice_->raise();
  placeNotice();
}

// Places the notice 16 px from the left, right and bottom edges. In a view of 620 by 480, a notice
// 60 high becomes 588 wide and starts at y = 404. Its height is asked for at that width because
// its text may wrap.
void DraftsOutboxView::placeNotice() {
  if (!notice_) return;
  // The limit keeps the width from going negative in a view narrower than the two margins.
  const int width = std::max(0, this->width() - 32);
  const int height = notice_->hasHeightForWidth() ? notice_->heightForWidth(width) : notice_->sizeHint().height();
  notice_->setGeometry(16, this->height() - 16 - height, width, height);
}

void DraftsOutboxView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), PimoPalette::listBackground().color());
}

void DraftsOutboxView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the notice, so it has to be moved by hand whenever the view changes size.
  placeNotice();
}

}  // namespace pimo::ui

#include "moc_DraftsOutboxView.cpp"
