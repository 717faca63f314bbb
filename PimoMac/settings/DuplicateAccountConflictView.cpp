/*
 * Shows the records of one duplicate-account conflict as cards and lets the user make another
 * record active or remove one. The cards are built once from the conflict; after that a binding on
 * the settings model refreshes detail texts, busy state and error in place. detailLabels_ joins
 * the two halves: recordCard appends one set of labels per record, and the binding finds them by
 * index, so cards must be built in the conflict's order and before the binding is made. Both
 * actions go through run, which closes the sheet on success. After a failure the sheet stays open,
 * and an error the model reports appears under the cards.
 */
#include "PimoMac/settings/DuplicateAccountConflictView.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <array>
#include <vector>

#include "PimoMac/settings/AccountsSettingsPresentation.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The header's symbol: the accent on a tinted square of radius 12.
class ConflictSymbolTile : public QWidget {
 public:
  explicit ConflictSymbolTile(QWidget* parent) : QWidget(parent) {
    setFixedSize(44, 44);
    // Clicks pass through to the widget behind, as the tile is decoration only.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintRoundedShape(p, QRectF(rect()), 12, PimoPalette::accent().color(0.09), PimoPalette::accent().color(0.18),
                      0.75);
    // The symbol is centred: 12 + 20 + 12 fills the 44 of the tile.
    SymbolIcon::named(QStringLiteral("person.2.fill")).paint(p, QRectF(12, 12, 20, 20), PimoPalette::accent().color());
  }
};

// A record's card: tinted and edged in the accent while it is the active one.
class RecordCardFrame : public QWidget {
 public:
  RecordCardFrame(bool active, QWidget* parent) : QWidget(parent), active_(active) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (active_)
      paintRoundedShape(p, QRectF(rect()), 12, PimoPalette::accent().color(0.045), PimoPalette::accent().color(0.28),
                        1.0);
    else
      paintRoundedShape(p, QRectF(rect()), 12, PimoPalette::cardBackground().color(),
                        PimoPalette::cardBorder().color(), 0.75);
  }

 private:
  // Fixed when the card is built. The sheet closes after a successful switch, so a card does not
  // have to change its look while shown.
  bool active_;
};

// The colour is read when the line is made. HexArgb keeps its alpha, which the plain colour name
// would drop, and the single argument fills both places of %1.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("color: %1; background: %1;").arg(PimoPalette::separator().color().name(QColor::HexArgb)));
  return line;
}

QFont caption() { return appFontOfSize(11, QFont::Normal); }

// Runs an account action in the model's context, so that it finishes even
// when the sheet has gone; closes the sheet on success.
Task<void> runThenClose(AccountSettingsModel* model, std::function<Task<bool>()> action, QPointer<QDialog> sheet) {
  // `action` is a by-value parameter and so lives in this coroutine's frame. That matters because
  // the actions are lambda coroutines: their captures live in the lambda object, which has to
  // exist until the awaited task is done.
  const bool succeeded = co_await action();
  // The sheet may have been closed and deleted during the wait, hence the guarded pointer. A
  // failed action leaves the sheet open for another try.
  if (succeeded && sheet) sheet->accept();
}

// What one pass of the binding takes from the model, held as values so that applying it does not
// need the model.
struct SheetState {
  bool busy = false;
  std::optional<QString> error;
  // Each record's details, in the conflict's order.
  std::vector<DuplicateRecordDetails> details;
  bool operator==(const SheetState&) const = default;
};

// Finds the health row of one record. A record without a row gives none, and
// duplicateRecordDetails then works from the record alone.
std::optional<wire::AccountHealth> healthOf(const AccountHealthList& rows, const std::string& accountID) {
  for (const wire::AccountHealth& row : rows)
    if (row.accountId == accountID) return row;
  return std::nullopt;
}

// The order must match the rows in recordCard, since text k is written into label k: index 2 is
// the credentials in both places.
std::array<QString, 5> detailTexts(const DuplicateRecordDetails& details) {
  return {details.lastSync, details.recordUpdated, details.credentials, details.messages, details.localStorage};
}

}  // namespace

// The conflict is moved into conflict_ first, because the header and the cards read it from there.
// The model is held by a guarded pointer; without one the details still show, but the actions do
// nothing.
DuplicateAccountConflictView::DuplicateAccountConflictView(wire::DuplicateAccountConflict conflict,
                                                           AccountSettingsModel* model, QWidget* parent)
    : QDialog(parent), conflict_(std::move(conflict)), model_(model) {
  QVBoxLayout* column = settingsSheetFrame(*this, QStringLiteral("settings.duplicate.sheet"),
                                           pimo::ui::tr("Choose the Active Account"), kSize);
  column->addWidget(header());
  column->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(24, 16, 24, 16);
  stack->setSpacing(16);
  stack->addWidget(new PimoNotice("Your Data Stays Separate",
                                  pimo::ui::tr("Selecting an active record changes only which one syncs. Mail, drafts, Outbox items, invoices, and credentials are never merged or deleted."),
                                  PimoNoticeTone::info, std::nullopt, {}, content));
  // Parent of all record cards and of nothing else. The binding disables every button below it
  // while an action runs, so "Done" in the footer stays usable.
  auto* cards = new QWidget(content);
  auto* grid = new QGridLayout(cards);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  stack->addWidget(cards);
  // Stays empty until there is an error; the binding puts the notice here, below the cards.
  auto* errorSlot = new QVBoxLayout();
  errorSlot->setContentsMargins(0, 0, 0, 0);
  stack->addLayout(errorSlot);
  stack->addStretch(1);
  scroll->setWidget(content);
  scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  column->addWidget(divider(this));
  column->addWidget(footer());

  // The cards are built once: a refresh of the health rows (every few
  // seconds while an account syncs) updates their details in place, so
  // the buttons, and the keyboard focus on one, stay.
  int index = 0;
  for (const wire::MailAccount& record : conflict_.accounts) {
    // Two cards per row: records 0, 1 and 2 go to (0,0), (0,1) and (1,0).
    grid->addWidget(recordCard(record, cards), index / 2, index % 2, Qt::AlignTop);
    ++index;
  }

  // The binding gets its own guarded pointer and its own copy of the records, so it reads neither
  // from the dialog.
  QPointer<AccountSettingsModel> source(model_);
  QPointer<QWidget> errorNotice;
  const std::vector<wire::MailAccount> records = conflict_.accounts;
  bindView(
      this,
      [source, records] {
        // Without a model the state has no details, so the update loop runs zero times and the
        // labels keep their last texts. The busy line and the error disappear and the buttons are
        // enabled, though run then returns without doing anything.
        if (!source) return SheetState{};
        // Every source read before anything branches on them.
        const bool busy = source->busyAccountID().has_value();
        std::optional<QString> error = source->actionError();
        const AccountHealthList health = source->accounts();
        SheetState state{busy, std::move(error), {}};
        state.details.reserve(records.size());
        for (const wire::MailAccount& record : records)
          state.details.push_back(duplicateRecordDetails(record, healthOf(health, record.accountId)));
        return state;
      },
      [this, cards, errorSlot, errorNotice](const SheetState& state) mutable {
        // Bounded by both lists, because an empty state has fewer entries than there are cards.
        for (std::size_t i = 0; i < state.details.size() && i < detailLabels_.size(); ++i) {
          // A label is written only when its text differs, so a refresh that changes nothing
          // leaves it untouched.
          const std::array<QString, 5> texts = detailTexts(state.details[i]);
          for (std::size_t k = 0; k < texts.size(); ++k)
            if (QLabel* label = detailLabels_[i][k]; label && label->text() != texts[k]) label->setText(texts[k]);
        }
        // Covers "Use This Record" and "Remove…" on every card, so a second action cannot be
        // started from the cards while one runs.
        for (QAbstractButton* button : cards->findChildren<QAbstractButton*>()) button->setEnabled(!state.busy);
        // Looked up by the object name that footer() gives it; the two names have to stay the
        // same.
        if (auto* busy = findChild<QWidget*>(QStringLiteral("settings.duplicate.busy")))
          setVisibleIfChanged(busy, state.busy);
        // The notice is replaced on each update, even when the error text is the same. errorNotice
        // lives in this lambda from one call to the next, which is why the lambda is mutable.
        if (errorNotice) errorNotice->deleteLater();
        if (state.error) {
          // The parent of `cards` is the scrolled content, whose layout contains errorSlot.
          auto* notice = new PimoNotice("Couldn't Update Account Records", *state.error, PimoNoticeTone::error,
                                        std::nullopt, {}, cards->parentWidget());
          notice->setObjectName(QStringLiteral("settings.duplicate.error"));
          // Also found by object name. An error text can come from the core, so it is shown as
          // plain text, and it can be selected for copying.
          if (auto* message = notice->findChild<QLabel*>(QStringLiteral("message"))) {
            message->setTextFormat(Qt::PlainText);
            message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
          }
          errorSlot->addWidget(notice);
          errorNotice = notice;
        }
      });
}

// Reads conflict_ once; the header does not follow later changes of the model.
QWidget* DuplicateAccountConflictView::header() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("settings.duplicate.header"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(16);
  row->addWidget(new ConflictSymbolTile(bar), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(screenLabel(pimo::ui::tr("Choose the Active Account"), PimoPalette::primaryText(),
                                appFontOfSize(19, QFont::DemiBold), bar));
  titles->addWidget(screenLabel(conflictHeaderDetail(conflict_), PimoPalette::tertiaryText(), caption(), bar));
  row->addLayout(titles);
  row->addStretch(1);
  // The stretch can shrink to nothing, so this keeps at least 16 between the titles and the badge.
  row->addSpacing(16);
  row->addWidget(new PimoStatusBadge("Review Needed", QStringLiteral("exclamationmark.circle.fill"),
                                     PimoStatusTone::warning, bar),
                 0, Qt::AlignVCenter);
  return bar;
}

// Builds one card and, as a side effect, appends its value labels to detailLabels_. It must be
// called once per record, in the order of conflict_.accounts, or the binding writes details into
// the wrong card.
QWidget* DuplicateAccountConflictView::recordCard(const wire::MailAccount& record, QWidget* parent) {
  const QString id = text(record.accountId);
  // Decided by id alone. If the active id matches none of the records, every card is inactive and
  // each offers "Use This Record".
  const bool active = record.accountId == conflict_.activeAccountId;
  auto* card = new RecordCardFrame(active, parent);
  card->setObjectName(QStringLiteral("settings.duplicate.card"));
  card->setProperty("accountID", id);
  // Two cards side by side need at least 300 + 12 + 300 = 612, plus 24 of margin on either side,
  // so 660; at full width they take 740.
  card->setMinimumSize(300, 264);
  card->setMaximumWidth(340);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  // The header: avatar, name block, badge.
  auto* top = new QHBoxLayout();
  top->setSpacing(12);
  const QString name = accountShownName(record);
  top->addWidget(new PimoAvatar(name, id, PimoAvatarRole::person, 38, card), 0, Qt::AlignVCenter);
  auto* nameBlock = new QWidget(card);
  nameBlock->setObjectName(QStringLiteral("settings.duplicate.account.") + id);
  nameBlock->setToolTip(QStringLiteral("%1%2").arg(pimo::ui::tr("Record ID: "), id));
  auto* names = new QVBoxLayout(nameBlock);
  names->setContentsMargins(0, 0, 0, 0);
  names->setSpacing(4);
  auto* title = wrappingLabel(name, PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), false, nameBlock);
  // Holds the name between 32 and 36 high whether it takes one line or two, so the details of
  // neighbouring cards start at nearly the same height.
  title->setMinimumHeight(32);
  title->setMaximumHeight(36);
  names->addWidget(title);
  names->addWidget(screenLabel(mailProviderDisplayName(text(record.provider)), PimoPalette::tertiaryText(), caption(),
                               nameBlock));
  top->addWidget(nameBlock, 1);
  top->addSpacing(8);
  top->addWidget(active ? new PimoStatusBadge("Active", QStringLiteral("checkmark.circle.fill"),
                                              PimoStatusTone::success, card)
                        : new PimoStatusBadge("Inactive", std::nullopt, PimoStatusTone::neutral, card),
                 0, Qt::AlignVCenter);
  column->addLayout(top);
  column->addWidget(divider(card));

  // The five details.
  const DuplicateRecordDetails details =
      duplicateRecordDetails(record, model_ ? model_->accountHealth(id) : std::nullopt);
  // The labels are translation keys, passed to tr when each row is built. Keep this order equal to
  // that of detailTexts.
  const std::pair<const char*, QString> rows[] = {{"Last Sync", details.lastSync},
                                                  {"Record Updated", details.recordUpdated},
                                                  {"Credentials", details.credentials},
                                                  {"Messages", details.messages},
                                                  {"Local Storage", details.localStorage}};
  auto* detailRows = new QVBoxLayout();
  detailRows->setSpacing(8);
  // The new entry starts with five null pointers, filled in the loop below. The reference is used
  // only within this call, before the next card adds its entry.
  std::array<QPointer<QLabel>, 5>& values = detailLabels_.emplace_back();
  std::size_t detail = 0;
  for (const auto& [label, value] : rows) {
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    line->addWidget(screenLabel(pimo::ui::tr(label), PimoPalette::tertiaryText(), caption(), card));
    line->addStretch(1);
    auto* shown = screenLabel(value, PimoPalette::secondaryText(), appFontOfSize(11, QFont::Medium), card);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    values[detail++] = shown;
    line->addWidget(shown);
    detailRows->addLayout(line);
  }
  column->addLayout(detailRows);
  column->addWidget(divider(card));

  // The actions.
  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  // The active record has nothing to switch to, so it gets a mark instead of a button. "Remove…"
  // follows for both kinds of card.
  if (active) {
    auto* syncing = new QWidget(card);
    auto* syncingRow = new QHBoxLayout(syncing);
    syncingRow->setContentsMargins(0, 0, 0, 0);
    syncingRow->setSpacing(4);
    auto* mark = new QLabel(syncing);
    mark->setPixmap(SymbolIcon::named(QStringLiteral("checkmark.circle.fill"))
                        .pixmap(12 * devicePixelRatio(), PimoPalette::successText().color()));
    syncingRow->addWidget(mark);
    syncingRow->addWidget(
        screenLabel(pimo::ui::tr("Currently Syncing"), PimoPalette::successText(), appFontOfSize(11, QFont::Medium), syncing));
    actions->addWidget(syncing);
  } else {
    auto* use = new PimoPrimaryActionButton(pimo::ui::tr("Use This Record"), card);
    use->setObjectName(QStringLiteral("settings.duplicate.activate.") + id);
    connect(use, &QAbstractButton::clicked, this, [this, id] { activate(id); });
    actions->addWidget(use);
  }
  actions->addStretch(1);
  auto* remove = new QPushButton(pimo::ui::tr("Remove…"), card);
  remove->setObjectName(QStringLiteral("settings.duplicate.remove.") + id);
  remove->setFlat(true);
  remove->setFont(appFontOfSize(11, QFont::DemiBold));
  remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 6px; }")
                            .arg(PimoPalette::dangerText().color().name(QColor::HexArgb)));
  // Captures a copy of the record, so the click does not depend on the reference this method was
  // given.
  connect(remove, &QAbstractButton::clicked, this, [this, record] { askToRemove(record); });
  actions->addWidget(remove);
  column->addLayout(actions);
  column->addStretch(1);
  return card;
}

// Builds the bottom bar: the busy line, the hint and "Done". None of these is part of the cards,
// so the binding does not disable them.
QWidget* DuplicateAccountConflictView::footer() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(58);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(24, 0, 24, 0);
  row->setSpacing(12);
  auto* busy = new QWidget(bar);
  busy->setObjectName(QStringLiteral("settings.duplicate.busy"));
  auto* busyRow = new QHBoxLayout(busy);
  busyRow->setContentsMargins(0, 0, 0, 0);
  busyRow->setSpacing(8);
  auto* spinner = new QProgressBar(busy);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 8);
  busyRow->addWidget(spinner);
  busyRow->addWidget(
      screenLabel(pimo::ui::tr("Updating account records…"), PimoPalette::tertiaryText(), caption(), busy));
  // Hidden until the binding reports an action in progress.
  busy->hide();
  row->addWidget(busy);
  auto* hint = new QWidget(bar);
  auto* hintRow = new QHBoxLayout(hint);
  hintRow->setContentsMargins(0, 0, 0, 0);
  hintRow->setSpacing(4);
  auto* info = new QLabel(hint);
  info->setPixmap(SymbolIcon::named(QStringLiteral("info.circle")).pixmap(12, PimoPalette::tertiaryText().color()));
  hintRow->addWidget(info);
  hintRow->addWidget(screenLabel(pimo::ui::tr("If you're unsure, keep the most recently synced record active."),
                                 PimoPalette::tertiaryText(), caption(), hint));
  row->addWidget(hint);
  row->addStretch(1);
  auto* done = new PimoSecondaryActionButton(pimo::ui::tr("Done"), bar);
  done->setObjectName(QStringLiteral("settings.duplicate.done"));
  // Closes with a rejected result, while a successful action closes with an accepted one. An
  // action already started is not cancelled by this.
  connect(done, &QAbstractButton::clicked, this, &QDialog::reject);
  row->addWidget(done);
  return bar;
}

// The one way into the model for both actions. The returned task is not awaited here: closing on
// success is left to runThenClose, and errors reach the sheet through the binding.
void DuplicateAccountConflictView::run(std::function<Task<bool>()> action) {
  if (!model_) return;
  (void)runThenClose(model_.data(), std::move(action), QPointer<QDialog>(this));
}

// Makes the given record the active one. The lambda captures the id and a guarded model by value,
// because it can still be running after the sheet is gone.
void DuplicateAccountConflictView::activate(const QString& accountID) {
  QPointer<AccountSettingsModel> model(model_);
  auto action = [model, accountID]() -> Task<bool> {
    // A model that has gone counts as a failure, so the sheet is not accepted.
    if (!model) co_return false;
    co_return co_await model->resolveDuplicate(accountID);
  };
  run(action);
}

// Asks before removing and returns at once. removalSelection_ holds the record for as long as the
// question is open; the removal itself uses the copy captured below.
void DuplicateAccountConflictView::askToRemove(const wire::MailAccount& record) {
  removalSelection_ = record;
  auto* box = new QMessageBox(QMessageBox::Warning, pimo::ui::tr("Remove This Account Record?"),
                              pimo::ui::tr("Remove This Account Record?"), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("settings.duplicate.confirmRemoval"));
  // Has to come before the lookup below, because Qt creates the informative label in this call.
  box->setInformativeText(duplicateRemovalMessage(record));
  // The address comes from the core: plain text, never rich text.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  QPushButton* keep = box->addButton(pimo::ui::tr("Remove but Keep Local Data"), QMessageBox::AcceptRole);
  QPushButton* purge = box->addButton(pimo::ui::tr("Remove and Delete Local Data"), QMessageBox::DestructiveRole);
  // Cancel is the default, so Return neither removes the record nor deletes data.
  box->setDefaultButton(box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_ = box;
  // Clears the selection first, which does not affect `record`, since that is the lambda's own
  // copy. Cancel matches neither pointer and so only clears.
  connect(box, &QMessageBox::buttonClicked, this, [this, keep, purge, record](QAbstractButton* chosen) {
    removalSelection_.reset();
    if (chosen == keep) remove(record, false);
    if (chosen == purge) remove(record, true);
  });
  // Also covers a box that closes without one of its buttons being clicked. After a click the
  // selection is already empty, and resetting it again changes nothing.
  connect(box, &QDialog::finished, this, [this] { removalSelection_.reset(); });
  box->open();
}

// Removes one record. With purgeMailData true, the "Remove and Delete Local Data" choice, its
// local data is to go too; with false it is kept. The id is copied out because the action can
// outlive the record passed in.
void DuplicateAccountConflictView::remove(const wire::MailAccount& record, bool purgeMailData) {
  QPointer<AccountSettingsModel> model(model_);
  const QString id = text(record.accountId);
  auto action = [model, id, purgeMailData]() -> Task<bool> {
    if (!model) co_return false;
    co_return co_await model->removeAccount(id, purgeMailData);
  };
  run(action);
}

}  // namespace pimo::ui

#include "moc_DuplicateAccountConflictView.cpp"
