/*
 * Builds the Accounts settings pane: a cleanup warning, a duplicate-record warning, and the
 * account list with its buttons and status lines. Data comes in through the getters in services_,
 * which may give null while the core starts, so the pane asks again at each use instead of keeping
 * a model pointer. Bindings turn what the getters give into small comparable state structs, and
 * their second lambda updates the widgets from those. Showing the pane, or a new navigation
 * destination while it is shown, starts a load that waits for a settings reload and then opens the
 * account the destination names. The pane tracks at most one account sheet and one conflict sheet,
 * both children of the window, and clears its record of a sheet when that sheet finishes.
 */
#include "PimoMac/settings/AccountsSettingsView.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <utility>

#include "PimoMac/app/FirstRunSetupView.h"
#include "PimoMac/mail/MailAttentionSettings.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/AccountsSettingsPresentation.h"
#include "PimoMac/settings/AccountsSettingsRows.h"
#include "PimoMac/settings/DuplicateAccountConflictView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

// The lambdas hold a QPointer and not the raw app model, so a getter called after the model is
// destroyed gives null, false or a default state, and a recovery request is dropped.
AccountsSettingsServices AccountsSettingsServices::of(MacAppModel* app, const SettingsPaneContext& context) {
  QPointer<MacAppModel> model(app);
  AccountsSettingsServices services;
  services.mailbox = [model]() -> MailboxModel* { return model ? model->bindableMailboxModel().value() : nullptr; };
  services.accountSettings = [model]() -> AccountSettingsModel* {
    return model ? model->bindableAccountSettingsModel().value() : nullptr;
  };
  // Adding depends on the setup model being there, not on the mailbox, so the Add button can be
  // enabled while the list is still being prepared.
  services.canAddAccount = [model] { return model && model->bindableAccountSetupModel().value() != nullptr; };
  services.recoveryState = [model] {
    return model ? model->legacyAccountRecoveryState() : LegacyAccountRecoveryState{};
  };
  services.recoverLegacyAccounts = [model](QString folder) {
    if (model) (void)model->recoverLegacyAccounts(std::move(folder));
  };
  services.addAccount = context.addAccount;
  return services;
}

namespace {

// A symbol before a text, in one colour; the text plain, wrapping, and
// selectable when asked.
QWidget* symbolLine(const QString& symbol, const QString& text, const PimoColor& color, const QFont& font,
                    bool selectable, QWidget* parent) {
  // The glyph takes its size from the font's pixel height, so symbol and text scale together, and
  // it is aligned to the top so that it stays beside the first line when the text wraps. Plain
  // text format makes a message that contains markup characters show them literally.
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new SymbolGlyph(symbol, static_cast<int>(fontPixelSize(font)), color, 14, line), 0, Qt::AlignTop);
  TokenLabel* label = wrappingLabel(text, color, font, selectable, line);
  label->setObjectName(QStringLiteral("text"));
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label, 1);
  return line;
}

// Replaces the line held in slot with a new one (none: the slot is empty).
void replaceLine(QVBoxLayout* slot, QPointer<QWidget>& current, QWidget* next, const QString& name) {
  // The old line goes by deleteLater, so it exists until control returns to the event loop. The
  // new one is appended at the end of the slot, so with several lines in one slot their order is
  // the order of the calls: a caller has to replace them together, in the order they should
  // appear.
  if (current) current->deleteLater();
  current = next;
  if (!next) return;
  next->setObjectName(name);
  slot->addWidget(next);
}

// What the two buttons and the lines below them depend on. An absent optional means that line is
// not shown.
struct LinesState {
  bool hasModel = false;
  bool mailboxReady = false;
  bool canAdd = false;
  bool recovering = false;
  std::optional<QString> status;
  bool statusIsWarning = false;
  std::optional<QString> error;
  std::optional<AccountRecoveryLine> recovery;
  bool operator==(const LinesState&) const = default;
};

// mailboxReady tells "no mailbox model yet" from "a mailbox without accounts". Both give empty
// rows, but the first shows the spinner and the second the invitation to add an account.
struct ListState {
  bool mailboxReady = false;
  std::vector<AccountRowItem> rows;
  bool operator==(const ListState&) const = default;
};

// No card hides the warning altogether; busy greys out the retry button while some account has an
// operation running.
struct CleanupState {
  std::optional<AccountCleanupCard> card;
  bool busy = false;
  bool operator==(const CleanupState&) const = default;
};

// The account's sheet: the account's settings page, window-modal over the
// Settings window; the page asks to be dismissed.
class AccountSheet : public QDialog {
 public:
  // The services pointer is read during construction and not stored. When the page asks to be
  // dismissed the dialog is accepted, which emits finished, and that is where the pane forgets the
  // sheet.
  AccountSheet(const wire::MailAccount& account, AccountSettingsModel* model, AccountsSettingsServices* services,
               SettingsNavigationModel* navigation, QWidget* parent)
      : QDialog(parent) {
    setObjectName(QStringLiteral("settings.accountSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(account.identity));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    AccountDetailSettingsView::Services pageServices;
    pageServices.navigation = navigation;
    pageServices.defaults = services->defaults;
    pageServices.attention = services->attention;
    pageServices.draftsOutbox = services->draftsOutbox;
    pageServices.openWindow = services->openWindow;
    page_ = new AccountDetailSettingsView(account, model, std::move(pageServices), this);
    column->addWidget(page_);
    setFixedSize(AccountDetailSettingsView::kSize);
    connect(page_, &AccountDetailSettingsView::dismissRequested, this, &QDialog::accept);
  }
  AccountDetailSettingsView* page() const { return page_; }

 protected:
  // Return belongs to the page's Save, never to a focused button of the dialog.
  void keyPressEvent(QKeyEvent* event) override {
    // QDialog's own handling of Return clicks the default button, so the event goes to the page
    // and the base class does not see it. Other keys still reach the base, so Escape rejects the
    // dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      QCoreApplication::sendEvent(page_, event);
      return;
    }
    QDialog::keyPressEvent(event);
  }

 private:
  AccountDetailSettingsView* page_;
};

// The sheet stays open while both flags are true; either one turning false closes it.
struct SheetSource {
  bool listed = false;  // false: the account left the list
  bool hasModel = false;
  bool operator==(const SheetSource&) const = default;
};

}  // namespace

// Builds the three cards, then sets up the two triggers that can start a load while the pane is
// visible: a changed destination id, and the settings model appearing. The third trigger is
// showEvent.
AccountsSettingsView::AccountsSettingsView(AccountsSettingsServices services, SettingsNavigationModel* navigation,
                                           QWidget* parent)
    : QWidget(parent), services_(std::move(services)), navigation_(navigation) {
  setObjectName(QStringLiteral("settings.accounts"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new PimoSettingsPane(pimo::ui::tr("Accounts"),
                                    pimo::ui::tr("Add and manage the mail accounts available in Pimo."),
                                    QStringLiteral("person.2.fill"), navigation, this);
  outer->addWidget(page);
  page->addCard(buildCleanupCard());
  page->addCard(buildDuplicatesCard());
  page->addCard(new SettingsAnchor(QStringLiteral("accounts"), buildAccountsCard(), navigation));

  // Every destination with a new id runs the load task again while shown.
  QPointer<SettingsNavigationModel> source(navigation_);
  // The key is the destination's id and not its account, so asking for the same account again
  // under a new id runs the load again. A hidden pane ignores the change here, because showEvent
  // compares the key when the pane comes up.
  bindView(
      this,
      [source]() -> std::optional<QUuid> {
        const OptionalSettingsDestination destination = source ? source->destination() : std::nullopt;
        return destination ? std::optional<QUuid>(destination->id) : std::nullopt;
      },
      [this](const std::optional<QUuid>& key) {
        if (isVisible() && !ranFor(key)) startLoad(key);
      });
  // A pane shown while the core still starts has no settings model yet: its
  // load runs when the model comes.
  auto settings = services_.accountSettings;
  // An empty loadedKey_ means that no load has been marked as run, which is how startLoad leaves
  // it when the model is missing. If a load has already been marked, the model's appearance starts
  // no second one.
  bindView(
      this, [settings] { return settings && settings() != nullptr; },
      [this](bool present) {
        if (present && isVisible() && !loadedKey_) startLoad(shownDestinationKey());
      });
  // A pane is built to be shown: its reload starts now, so that the core
  // answers while the window is laid out and mapped; the first load waits
  // for this one instead of starting its own.
  if (AccountSettingsModel* model = services_.accountSettings ? services_.accountSettings() : nullptr)
    builtReload_ = model->reload().handle();
}

// Empty without a navigation model or a destination. It has to form the key the same way as the
// destination binding in the constructor, since keys from both are compared with the same
// loadedKey_.
std::optional<QUuid> AccountsSettingsView::shownDestinationKey() const {
  const OptionalSettingsDestination destination = navigation_ ? navigation_->destination() : std::nullopt;
  return destination ? std::optional<QUuid>(destination->id) : std::nullopt;
}

// The sheets are children of the window, not of this pane, so they would outlive it if they were
// not deleted here. Cancelling the load makes the coroutine return after its wait, before it reads
// a member of the destroyed pane.
AccountsSettingsView::~AccountsSettingsView() {
  loadTask_.cancel();
  if (accountSheet_) accountSheet_->deleteLater();
  if (conflictSheet_) conflictSheet_->deleteLater();
}

// Since hideEvent resets loadedKey_, a pane that was hidden loads again here even if the
// destination has not changed.
void AccountsSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const std::optional<QUuid> key = shownDestinationKey();
  if (!ranFor(key)) startLoad(key);
}

void AccountsSettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A pane that leaves the screen stops its load, and runs it again when
  // shown.
  loadTask_.cancel();
  // Without this reset the next showEvent would take the cancelled load for one that had run, and
  // would not start it again.
  loadedKey_.reset();
}

// Replaces the running load, so a newer destination wins: if the load for id A is still waiting
// when id B arrives, A is cancelled and does not open its account sheet.
void AccountsSettingsView::startLoad(std::optional<QUuid> key) {
  loadTask_.cancel();
  // Without the settings model nothing can load (the mailbox model comes
  // with it): the load waits for it, not marked as run.
  if (!services_.accountSettings || !services_.accountSettings()) {
    loadedKey_.reset();
    return;
  }
  // Marked before the load is started, so that a show event or binding with the same key does not
  // start a second one while this one is waiting.
  loadedKey_ = key;
  Task<void> run = openDestinationAccount(navigation_ ? navigation_->destination() : std::nullopt);
  loadTask_ = run.handle();
}

// The destination is taken by value because the coroutine is suspended at its waits and goes on
// after the caller's argument is gone. A reference would dangle by the time the account id is
// read.
Task<void> AccountsSettingsView::openDestinationAccount(std::optional<SettingsDestination> destination) {
  const CancellationToken token = co_await currentTaskToken();
  // The model's reload is its own: leaving the pane stops this wait, never
  // the reload the other views read too.
  if (AccountSettingsModel* model = services_.accountSettings ? services_.accountSettings() : nullptr) {
    // The reload started by the constructor is used once. The first load takes its handle and
    // waits for it; a later one, such as after hiding and showing the pane, finds an empty handle
    // and starts a fresh reload.
    TaskHandle reload = std::exchange(builtReload_, TaskHandle());
    if (!reload) reload = model->reload().handle();
    co_await reload.finished();
  }
  // This check has to stay ahead of the member accesses below: the destructor cancels the task, so
  // after the wait a cancelled token can mean that the pane no longer exists.
  if (token.isCancelled()) co_return;
  // A destination that names no account has done its work once the reload is finished.
  if (!destination || !destination->accountID) co_return;
  MailboxModel* mailbox = services_.mailbox ? services_.mailbox() : nullptr;
  if (!mailbox) co_return;
  // The list is searched after the reload. An id that is not in it opens nothing and reports
  // nothing.
  for (const wire::MailAccount& account : mailbox->accounts())
    if (QString::fromStdString(account.accountId) == *destination->accountID) {
      selectAccount(*destination->accountID);
      co_return;
    }
}

// ---- the cleanup and duplicate-record warnings -----------------------------------

QWidget* AccountsSettingsView::buildCleanupCard() {
  // The card stays in place for the life of the pane, while its body is rebuilt from scratch
  // whenever the state is applied. It starts hidden, and shows when the model's cleanup status
  // yields a card.
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountCleanup"));
  auto* slot = new QVBoxLayout();
  slot->setContentsMargins(0, 0, 0, 0);
  card->addLayout(slot);
  card->hide();
  auto services = services_.accountSettings;
  // The binding's lambda captures this pointer by value and is mutable, so its own copy remembers
  // the current body from one run to the next; this local one stays null.
  QPointer<QWidget> content;
  bindView(
      card,
      [services] {
        AccountSettingsModel* model = services ? services() : nullptr;
        if (!model) return CleanupState{};
        return CleanupState{cleanupCard(model->cleanupStatus()), model->busyAccountID().has_value()};
      },
      [this, card, slot, content](const CleanupState& state) mutable {
        // The old body is dropped before the early return, so a warning that has gone leaves no
        // stale text behind in the hidden card.
        if (content) content->deleteLater();
        setVisibleIfChanged(card, state.card.has_value());
        if (!state.card) return;
        auto* body = new QWidget(card);
        content = body;
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        QWidget* warning = symbolLine(state.card->symbol, state.card->title, PimoPalette::warningText(),
                                      PimoFont::bodyStrong(), false, body);
        warning->setObjectName(QStringLiteral("settings.accountCleanup.warning"));
        rows->addWidget(warning);
        rows->addWidget(wrappingLabel(state.card->message, PimoPalette::secondaryText(), PimoFont::body(), false, body));
        // The note about an earlier failed attempt sits in the retry row, so it does not appear
        // for a card without a retry, whatever showsFailedNote says.
        if (state.card->hasRetry) {
          auto* retryRow = new QHBoxLayout();
          if (state.card->showsFailedNote)
            retryRow->addWidget(screenLabel(pimo::ui::tr("A previous cleanup attempt did not finish."),
                                            PimoPalette::secondaryText(), PimoFont::caption(), body));
          retryRow->addStretch(1);
          auto* retry = new QPushButton(pimo::ui::tr("Retry Cleanup"), body);
          retry->setObjectName(QStringLiteral("settings.accountCleanup.retry"));
          retry->setEnabled(!state.busy);
          // The model is looked up at the click and not captured when the button is built, so a
          // click after the model has gone does nothing.
          connect(retry, &QPushButton::clicked, this, [this] {
            if (AccountSettingsModel* model = services_.accountSettings ? services_.accountSettings() : nullptr)
              (void)model->retryCleanup();
          });
          retryRow->addWidget(retry);
          rows->addLayout(retryRow);
        }
        slot->addWidget(body);
      });
  return card;
}

// The heading and explanation are built once; the binding changes just the rows inside
// duplicateRows_ and the card's visibility. Both members have to be set before the binding is
// made, since showDuplicateRows reads them.
QWidget* AccountsSettingsView::buildDuplicatesCard() {
  auto* card = new PimoSettingsCard();
  duplicates_ = card;
  card->setObjectName(QStringLiteral("settings.duplicateAccounts"));
  QWidget* warning = symbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                pimo::ui::tr("Duplicate Account Records Need Review"), PimoPalette::warningText(),
                                PimoFont::bodyStrong(), false, card);
  warning->setObjectName(QStringLiteral("settings.duplicateAccounts.warning"));
  card->addRow(warning);
  card->addRow(wrappingLabel(pimo::ui::tr("Pimo found more than one local record for the same mailbox. Only the selected record synchronizes. Cached mail and credentials remain isolated until you choose what to keep."),
                             PimoPalette::secondaryText(), PimoFont::body(), false, card));
  card->addDivider();
  auto* rows = new QWidget(card);
  duplicateRows_ = rows;
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  card->addRow(rows);
  card->hide();
  auto mailbox = services_.mailbox;
  bindView(
      card,
      [mailbox] {
        MailboxModel* model = mailbox ? mailbox() : nullptr;
        return model ? model->duplicateAccountConflicts() : DuplicateAccountConflictList{};
      },
      [this](const DuplicateAccountConflictList& conflicts) { showDuplicateRows(conflicts); });
  return card;
}

void AccountsSettingsView::showDuplicateRows(const std::vector<wire::DuplicateAccountConflict>& conflicts) {
  // Direct children are enough, because the labels and button in a row are deleted with it. The
  // layout is not a widget, so this search leaves it in place for the new rows.
  for (QWidget* old : duplicateRows_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
  setVisibleIfChanged(duplicates_, !conflicts.empty());
  // The cast relies on buildDuplicatesCard giving duplicateRows_ a QVBoxLayout; changing the
  // layout's type there means changing this line too.
  auto* column = static_cast<QVBoxLayout*>(duplicateRows_->layout());
  for (const wire::DuplicateAccountConflict& conflict : conflicts) {
    auto* row = new QWidget(duplicateRows_);
    row->setObjectName(QStringLiteral("settings.duplicateAccounts.row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new SymbolGlyph(QStringLiteral("person.2.fill"), 16, PimoPalette::warningText(), 20, row), 0,
                    Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* identity = screenLabel(QString::fromStdString(conflict.identity), PimoPalette::primaryText(),
                                 appFontOfSize(13, QFont::Medium), row);
    identity->setTextFormat(Qt::PlainText);
    texts->addWidget(identity);
    auto* detail = screenLabel(conflictRowDetail(conflict), PimoPalette::secondaryText(), PimoFont::caption(), row);
    detail->setTextFormat(Qt::PlainText);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    auto* review = new QPushButton(pimo::ui::tr("Review…"), row);
    review->setObjectName(QStringLiteral("settings.duplicate.review.") + QString::fromStdString(conflict.activeAccountId));
    // The conflict is captured by value: the loop variable refers into the caller's list, which
    // may be gone by the time the button is clicked.
    connect(review, &QPushButton::clicked, this, [this, conflict] { selectConflict(conflict); });
    line->addWidget(review, 0, Qt::AlignVCenter);
    column->addWidget(row);
  }
}

// ---- the Mail Accounts card ------------------------------------------------------

QWidget* AccountsSettingsView::buildAccountsCard() {
  // Two bindings drive this card. The first fills the rows and picks which of the three bodies is
  // visible; the second sets the buttons and the message lines. The actions row has to be built
  // before the second one, which finds the buttons by name.
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accounts.card"));
  card->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Mail Accounts"), QStringLiteral("envelope")));
  card->addDivider();

  // The three bodies; one shows.
  auto* preparing = new QWidget(card);
  preparing->setObjectName(QStringLiteral("settings.accounts.preparing"));
  preparing->setMinimumHeight(72);
  auto* preparingRow = new QHBoxLayout(preparing);
  preparingRow->setSpacing(10);
  preparingRow->addStretch(1);
  auto* spinner = new QProgressBar(preparing);
  // A range of 0 to 0 turns the progress bar into a busy indicator without a value.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 8);
  preparingRow->addWidget(spinner, 0, Qt::AlignVCenter);
  preparingRow->addWidget(
      screenLabel(pimo::ui::tr("Preparing your accounts…"), PimoPalette::secondaryText(), PimoFont::body(), preparing),
      0, Qt::AlignVCenter);
  preparingRow->addStretch(1);
  card->addRow(preparing);

  // The row model belongs to the pane and the list to the card. Opening a row goes through
  // selectAccount, the same way that a navigation destination takes.
  rows_ = new AccountRowListModel(this);
  list_ = new AccountListView(rows_, card);
  connect(list_, &AccountListView::accountOpened, this, &AccountsSettingsView::selectAccount);
  list_->hide();
  card->addRow(list_);

  PimoStateView::Content none;
  none.title = pimo::ui::tr("No Mail Accounts");
  none.message = pimo::ui::tr("Add an account to start using Mail and Invoices in Pimo.");
  none.systemImage = QStringLiteral("person.crop.circle.badge.plus");
  auto* empty = new PimoStateView(std::move(none), card);
  empty->setObjectName(QStringLiteral("settings.accounts.empty"));
  empty->setMinimumHeight(150);
  empty->hide();
  card->addRow(empty);

  card->addDivider();
  card->addRow(buildActionsRow(card));

  // The notice, error and recovery lines.
  auto* lines = new QVBoxLayout();
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  card->addLayout(lines);

  auto mailbox = services_.mailbox;
  auto settings = services_.accountSettings;
  bindView(
      card,
      [mailbox, settings] {
        MailboxModel* model = mailbox ? mailbox() : nullptr;
        AccountSettingsModel* health = settings ? settings() : nullptr;
        // Both sources read before anything branches on them: the health
        // rows too, not only the ones the loop over the accounts reaches
        // (an account list still empty on the first run would otherwise
        // leave the binding deaf to every later health refresh).
        const MailAccountList accounts = model ? model->accounts() : MailAccountList{};
        const AccountHealthList rows = health ? health->accounts() : AccountHealthList{};
        return ListState{model != nullptr, accountRowItems(accounts, rows)};
      },
      [this, preparing, empty](const ListState& state) {
        // The rows are set before the visibility changes, so the list does not appear with old
        // content. The conditions below exclude each other: without a mailbox the spinner shows,
        // with a mailbox and two rows the list, with a mailbox and no rows the empty state.
        rows_->setRows(state.rows);
        setVisibleIfChanged(preparing, !state.mailboxReady);
        setVisibleIfChanged(list_, state.mailboxReady && !state.rows.empty());
        setVisibleIfChanged(empty, state.mailboxReady && state.rows.empty());
        // The list shows its rows at full height, so its size hint changes with their number, and
        // the layout has to be told to ask for it again.
        list_->updateGeometry();
      });

  auto canAdd = services_.canAddAccount;
  auto recovery = services_.recoveryState;
  // Captured by value like the cleanup card's body: the binding's own copies keep track of the
  // three lines between runs.
  QPointer<QWidget> status, error, recoveryLine;
  bindView(
      card,
      [mailbox, settings, canAdd, recovery] {
        LinesState state;
        AccountSettingsModel* model = settings ? settings() : nullptr;
        state.mailboxReady = mailbox && mailbox() != nullptr;
        state.canAdd = canAdd && canAdd();
        // The recovery state is read once and used twice, so the disabled button and the status
        // line describe the same moment.
        const LegacyAccountRecoveryState recoveryState = recovery ? recovery() : LegacyAccountRecoveryState{};
        state.recovering = std::holds_alternative<legacy_account_recovery::Recovering>(recoveryState);
        state.recovery = legacyRecoveryStatus(recoveryState);
        if (model) {
          state.hasModel = true;
          state.status = model->statusMessage();
          state.statusIsWarning = model->statusIsWarning();
          state.error = model->actionError();
        }
        return state;
      },
      [this, card, lines, status, error, recoveryLine](const LinesState& state) mutable {
        // The buttons are found by the object names that buildActionsRow gives them. If a name
        // changes in one place alone, the lookup returns null and that button stays disabled,
        // without an error.
        if (auto* add = card->findChild<QAbstractButton*>(QStringLiteral("settings.accounts.add")))
          add->setEnabled(state.canAdd);
        if (auto* recover = card->findChild<QAbstractButton*>(QStringLiteral("settings.accounts.recoverLegacy")))
          recover->setEnabled(state.mailboxReady && !state.recovering);
        // The three lines are replaced together on each run, even when just one has changed, which
        // keeps status above error above recovery in the shared layout. Error and recovery texts
        // can be selected, for example to copy them; the status text cannot.
        replaceLine(lines, status,
                    state.status ? symbolLine(state.statusIsWarning ? QStringLiteral("exclamationmark.triangle")
                                                                    : QStringLiteral("checkmark.circle"),
                                              *state.status,
                                              state.statusIsWarning ? PimoPalette::warningText()
                                                                    : PimoPalette::secondaryText(),
                                              PimoFont::caption(), false, card)
                                 : nullptr,
                    QStringLiteral("settings.accounts.status"));
        replaceLine(lines, error,
                    state.error ? symbolLine(QStringLiteral("exclamationmark.triangle"), *state.error,
                                             PimoPalette::dangerText(), PimoFont::caption(), true, card)
                                : nullptr,
                    QStringLiteral("settings.accounts.error"));
        replaceLine(lines, recoveryLine,
                    state.recovery
                        ? symbolLine(state.recovery->isFailure ? QStringLiteral("exclamationmark.triangle")
                                                               : QStringLiteral("checkmark.circle"),
                                     state.recovery->text,
                                     state.recovery->isFailure ? PimoPalette::dangerText() : PimoPalette::secondaryText(),
                                     PimoFont::caption(), true, card)
                        : nullptr,
                    QStringLiteral("settings.accounts.recoveryStatus"));
      });
  return card;
}

// Both buttons start disabled and are enabled by the second binding in buildAccountsCard: adding
// needs canAddAccount, recovering needs a mailbox and no recovery already under way.
QWidget* AccountsSettingsView::buildActionsRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("settings.accounts.actions"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* keyring = new QWidget(row);
  auto* keyringRow = new QHBoxLayout(keyring);
  keyringRow->setContentsMargins(0, 0, 0, 0);
  keyringRow->setSpacing(5);
  keyringRow->addWidget(new SymbolGlyph(QStringLiteral("lock.shield"), 11, PimoPalette::tertiaryText(), 13, keyring), 0,
                        Qt::AlignVCenter);
  keyringRow->addWidget(screenLabel(pimo::ui::tr("Credentials stay in your keyring."), PimoPalette::tertiaryText(),
                                    PimoFont::caption(), keyring),
                        0, Qt::AlignVCenter);
  line->addWidget(keyring, 0, Qt::AlignVCenter);
  line->addStretch(1);
  // The stretch above can shrink to nothing in a narrow window; this fixed space still keeps the
  // keyring note apart from the buttons.
  line->addSpacing(12);
  auto* recover = new QPushButton(pimo::ui::tr("Recover Previous Accounts…"), row);
  recover->setObjectName(QStringLiteral("settings.accounts.recoverLegacy"));
  recover->setEnabled(false);
  connect(recover, &QPushButton::clicked, this, [this] {
    // The folder may be chosen after the pane has been destroyed. The QPointer is null then, and
    // the choice is dropped.
    QPointer<AccountsSettingsView> self(this);
    auto chosen = [self](QString folder) {
      if (self && self->services_.recoverLegacyAccounts) self->services_.recoverLegacyAccounts(std::move(folder));
    };
    // A chooser supplied in the services takes the place of the built-in panel; both get the same
    // callback, so what follows the choice is the same.
    if (services_.chooseLegacyFolder)
      services_.chooseLegacyFolder(this, chosen);
    else
      presentLegacyRecoveryPanel(this, chosen);
  });
  line->addWidget(recover, 0, Qt::AlignVCenter);
  auto* add = new PimoPrimaryActionButton(pimo::ui::tr("Add Account…"), row);
  add->setObjectName(QStringLiteral("settings.accounts.add"));
  add->setSymbol(QStringLiteral("person.badge.plus"));
  add->setEnabled(false);
  connect(add, &QAbstractButton::clicked, this, [this] {
    if (services_.addAccount) services_.addAccount();
  });
  line->addWidget(add, 0, Qt::AlignVCenter);
  return row;
}

// Shows the folder panel of the first-run setup with texts for recovery. The chosen folder goes to
// the callback, and nothing is recovered here.
void AccountsSettingsView::presentLegacyRecoveryPanel(QWidget* owner, std::function<void(QString)> chosen) {
  FirstRunSetupView::presentFolderPanel(
      owner,
      {"Recover Previous Pimo Accounts",
       "Choose the previous Pimo data folder containing account_store.json. Existing accounts and downloaded mail are "
       "left unchanged.",
       "Recover Accounts", QStringLiteral("settings.accounts.recoveryPanelMessage")},
      std::move(chosen));
}

// ---- the sheets ------------------------------------------------------------------

void AccountsSettingsView::selectAccount(const QString& accountID) {
  // Both conditions are needed: the id alone could belong to a sheet that has already gone, and
  // that account must be opened anew and not raised.
  if (selectedAccount_ == accountID && accountSheet_) {
    accountSheet_->raise();
    return;
  }
  // The old sheet is closed before the new id is stored, because closeAccountSheet resets
  // selectedAccount_. In the other order presentAccountSheet would read an empty optional. For the
  // same reason accountID must not be a reference into selectedAccount_.
  closeAccountSheet();
  selectedAccount_ = accountID;
  presentAccountSheet();
}

// Requires selectedAccount_ to be set, as selectAccount does just before the call. The account is
// looked up again by id, and its record is copied for the sheet.
void AccountsSettingsView::presentAccountSheet() {
  const QString id = *selectedAccount_;
  MailboxModel* mailbox = services_.mailbox ? services_.mailbox() : nullptr;
  AccountSettingsModel* settings = services_.accountSettings ? services_.accountSettings() : nullptr;
  std::optional<wire::MailAccount> account;
  if (mailbox)
    for (const wire::MailAccount& listed : mailbox->accounts())
      if (QString::fromStdString(listed.accountId) == id) account = listed;
  // An id that is no longer listed, or a missing settings model, opens nothing and clears the
  // selection, so that no account counts as selected without a sheet.
  if (!account || !settings) {
    selectedAccount_.reset();
    return;
  }
  auto* sheet = new AccountSheet(*account, settings, &services_, navigation_, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  accountSheet_ = sheet;
  QPointer<AccountsSettingsView> self(this);
  // The comparison ties the cleanup to this one sheet: if an older sheet finishes after a newer
  // one has taken its place, the newer one's selection is kept.
  connect(sheet, &QDialog::finished, this, [self, sheet] {
    if (self && self->accountSheet_ == sheet) {
      self->selectedAccount_.reset();
      self->accountSheet_.clear();
    }
  });
  followAccountSheet();
  // followAccountSheet can already have closed the sheet if the account or model went in the
  // meantime. accountSheet_ is null then, the comparison fails, and the closed sheet is not
  // opened.
  if (accountSheet_ == sheet) sheet->open();
}

// An account that left the list, or a model that went, closes the sheet;
// the page follows its health row and the busy mark itself.
void AccountsSettingsView::followAccountSheet() {
  // Needs both accountSheet_ and selectedAccount_ to be set. The id is copied, so the binding goes
  // on watching the account its sheet was opened for, whatever is selected later.
  QDialog* sheet = accountSheet_.data();
  const QString id = *selectedAccount_;
  auto mailbox = services_.mailbox;
  auto settings = services_.accountSettings;
  auto compute = [mailbox, settings, id] {
    MailboxModel* model = mailbox ? mailbox() : nullptr;
    AccountSettingsModel* health = settings ? settings() : nullptr;
    const MailAccountList accounts = model ? model->accounts() : MailAccountList{};
    SheetSource source;
    source.hasModel = health != nullptr;
    // An empty list counts as "not listed", also when the mailbox model has gone. With accounts a
    // and b and the sheet open for b, an update that leaves just a gives false here, and the sheet
    // closes.
    source.listed = std::any_of(accounts.begin(), accounts.end(), [&](const wire::MailAccount& account) {
      return QString::fromStdString(account.accountId) == id;
    });
    return source;
  };
  QPointer<AccountsSettingsView> self(this);
  bindView(sheet, compute, [self](const SheetSource& source) {
    if ((!source.listed || !source.hasModel) && self) self->closeAccountSheet();
  });
}

// accountSheet_ is cleared before close(), so the finished handler finds no match and does
// nothing; the state has already been reset here. Without an open sheet this just clears the
// selection.
void AccountsSettingsView::closeAccountSheet() {
  selectedAccount_.reset();
  if (QPointer<QDialog> sheet = accountSheet_) {
    accountSheet_.clear();
    sheet->close();
    sheet->deleteLater();
  }
}

// Opens the review for one conflict. A second click on the same conflict raises the sheet that is
// already open, while a different conflict closes that sheet and opens its own.
void AccountsSettingsView::selectConflict(const wire::DuplicateAccountConflict& conflict) {
  AccountSettingsModel* model = services_.accountSettings ? services_.accountSettings() : nullptr;
  // Without the model the review could do nothing: it is not opened.
  if (!model) return;
  // Conflicts are matched by this derived identity and not by their row, since the rows are
  // rebuilt whenever the list of conflicts is applied.
  const QString identity = conflictSelectionIdentity(conflict);
  if (conflictSheet_ && conflictIdentity_ == identity) {
    conflictSheet_->raise();
    return;
  }
  // The old sheet is closed while conflictSheet_ still points to it, so its finished handler may
  // clear both members. The new values therefore have to be stored after this line.
  if (conflictSheet_) conflictSheet_->close();
  auto* sheet = new DuplicateAccountConflictView(conflict, model, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  conflictSheet_ = sheet;
  conflictIdentity_ = identity;
  QPointer<AccountsSettingsView> self(this);
  // As with the account sheet, a late signal from a replaced sheet does not match and leaves the
  // current review's state alone.
  connect(sheet, &QDialog::finished, this, [self, sheet] {
    if (self && self->conflictSheet_ == sheet) {
      self->conflictSheet_.clear();
      self->conflictIdentity_.reset();
    }
  });
  sheet->open();
}

}  // namespace pimo::ui

#include "moc_AccountsSettingsView.cpp"
