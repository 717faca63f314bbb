/*
 * Builds a fixed-size settings page for one mail account and ties its widgets to two sources: an
 * AccountDetailState that holds the unsaved drafts, and an AccountSettingsModel that runs the
 * account actions. The constructor creates the state first, then the header, the scrolling cards,
 * the error slot and the footer, and calls followModel last because its bindings use widgets made
 * by those builders. Typing goes from the field into a draft in the state, and the header reads
 * its title back from there. Saving hands the state to the model in a coroutine, and the page
 * emits dismissRequested only once that reports success. Identity discovery runs beside this,
 * started when the page is shown and cancelled when it is hidden or destroyed. The model may be
 * null or go away, so the code that uses it checks first.
 */
#include "PimoMac/settings/AccountDetailSettingsView.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"
#include "PimoMac/mail/MailAttentionSettings.h"
#include "PimoMac/settings/AccountsSettingsPresentation.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/TencentAdminAliasesView.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// The page's canvas under every child.
class DetailCanvas : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Qt paints a parent before its children, so the fill lies beneath the cards and shows in the
  // margins and gaps between them.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PimoPalette::canvas().color());
  }
};

// Maps the presentation tone to the component tone. There is no default label, so a compiler can
// warn when a new enumerator is left out; neutral and unlisted values reach the final return.
PimoStatusTone badgeTone(AccountDetailBadgeTone tone) {
  switch (tone) {
    case AccountDetailBadgeTone::success:
      return PimoStatusTone::success;
    case AccountDetailBadgeTone::warning:
      return PimoStatusTone::warning;
    case AccountDetailBadgeTone::neutral:
      break;
  }
  return PimoStatusTone::neutral;
}

// Snapshot of what the header shows that can change. Equality covers both title and badge, so two
// snapshots differ as soon as either one does.
struct HeaderState {
  QString title;
  AccountStatusBadge badge;
  bool operator==(const HeaderState&) const = default;
};

}  // namespace

// A null model is accepted: health then starts as nullopt and Save ends up disabled. The services
// are moved into the member, so the body reads services_ and not the emptied parameter.
AccountDetailSettingsView::AccountDetailSettingsView(wire::MailAccount account, AccountSettingsModel* model,
                                                     Services services, QWidget* parent)
    : QWidget(parent), account_(std::move(account)), model_(model), services_(std::move(services)) {
  // Must come before the state and the notifications card are built, since both dereference this
  // pointer.
  if (!services_.defaults) services_.defaults = &UserDefaults::standard();
  const QString id = QString::fromStdString(account_.accountId);
  setObjectName(QStringLiteral("settings.accountDetail.") + id);
  setFixedSize(kSize);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, PimoPalette::canvas().color());
  setPalette(colours);
  // Every card builder below reads state_, so it has to exist before the first of them runs. It is
  // parented to the page and is destroyed with it.
  state_ = new AccountDetailState(account_, model ? model->accountHealth(id) : std::nullopt,
                                  NativeMailNotificationController::mutedAccountIDs(*services_.defaults), this);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(buildHeader());
  page->addWidget(settingsDivider(this));

  scroll_ = new SettingsScrollView(services_.navigation, this);
  scroll_->setObjectName(QStringLiteral("settings.accountDetail.scroll"));
  auto* canvas = new DetailCanvas(scroll_);
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(canvas);
  // The column grows with the page up to 650 pixels, and width beyond that goes to the stretches
  // on both sides, which centres it. With the 24 pixel side margins set below, a card is at most
  // 650 - 48 = 602 pixels wide.
  column->setMaximumWidth(650);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centring->addStretch(0);
  centring->addWidget(column, 1, Qt::AlignTop);
  centring->addStretch(0);
  auto* cards = new QVBoxLayout(column);
  cards->setContentsMargins(24, 16, 24, 16);
  cards->setSpacing(16);
  SettingsNavigationModel* navigation = services_.navigation;
  // Cards wrapped in an anchor carry a name and share the navigation model that the scroll view
  // was given. The notifications, identities and suggestions parts are added bare, so they have no
  // such name here.
  cards->addWidget(new SettingsAnchor(QStringLiteral("profile"), buildProfileCard(), navigation, column));
  cards->addWidget(new SettingsAnchor(QStringLiteral("sync"), buildSyncCard(), navigation, column));
  cards->addWidget(buildNotificationsCard());
  cards->addWidget(new SettingsAnchor(QStringLiteral("signature"), buildSignatureCard(), navigation, column));
  cards->addWidget(buildIdentitiesCard());
  cards->addWidget(buildSuggestionsSlot());
  cards->addWidget(new SettingsAnchor(QStringLiteral("authentication"), buildAuthenticationCard(), navigation, column));
  cards->addWidget(new SettingsAnchor(QStringLiteral("advanced"), buildAdvancedCard(), navigation, column));
  scroll_->setWidget(canvas);
  // The stretch of 1 gives the scroll area the height left over by the header, error slot and
  // footer. Those three sit outside it, so they stay in view while the cards scroll.
  page->addWidget(scroll_, 1);

  // The model's error while the sheet is open: the pane behind it is covered.
  auto* errors = new QWidget(this);
  errorSlot_ = new QVBoxLayout(errors);
  errorSlot_->setContentsMargins(24, 0, 24, 8);
  page->addWidget(errors);
  page->addWidget(settingsDivider(this));
  page->addWidget(buildFooter());
  // Has to follow buildFooter and the cards: the bindings use save_, busy_, errorSlot_ and
  // syncReportSlot_, and the last is dereferenced at once to find its parent widget.
  followModel();
  // The enterprise alias import, over the page while its flag is set.
  presentTencentAdminAliasesWhileShown(this, state_, account_, model_);
}

// A discovery still waiting on the model is a coroutine started by this page, so it is cancelled
// before the members go away.
AccountDetailSettingsView::~AccountDetailSettingsView() { discovery_.cancel(); }

// ---- header and footer -------------------------------------------------------------

QWidget* AccountDetailSettingsView::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("settings.accountDetail.header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(16);
  auto* content = new QWidget(header);
  auto* contentRow = new QHBoxLayout(content);
  contentRow->setContentsMargins(0, 0, 0, 0);
  contentRow->setSpacing(16);
  row->addWidget(content, 1);
  // The closure below keeps its own copy of this guarded pointer and is mutable, so the line built
  // in one run is still known in the next. The copy out here stays null.
  QPointer<QWidget> shown;
  AccountDetailState* state = state_;
  const wire::MailAccount account = account_;
  bindView(
      header,
      [state, account] {
        const OptionalAccountHealth health = state->health();
        const QString name = state->displayNameDraft();
        HeaderState out;
        // An empty draft falls back to the account identity, so the title is not blank while the
        // name field is cleared. With the draft "Work" the title reads Work; delete the text and
        // the identity shows both here and in the smaller line below.
        out.title = name.isEmpty() ? QString::fromStdString(account.identity) : name;
        out.badge = accountStatusBadge(account, health);
        return out;
      },
      [content, contentRow, account, shown](const HeaderState& header) mutable {
        // The whole line is replaced, because the avatar, title and badge take their values when
        // constructed. On the first run the pointer is null and nothing is deleted.
        if (shown) shown->deleteLater();
        auto* line = new QWidget(content);
        shown = line;
        auto* parts = new QHBoxLayout(line);
        parts->setContentsMargins(0, 0, 0, 0);
        parts->setSpacing(16);
        parts->addWidget(new PimoAvatar(header.title, QString::fromStdString(account.accountId), PimoAvatarRole::person,
                                        48, line));
        auto* names = new QVBoxLayout();
        names->setSpacing(4);
        auto* title = screenLabel(header.title, PimoPalette::primaryText(), appFontOfSize(19, QFont::DemiBold), line);
        title->setObjectName(QStringLiteral("settings.accountDetail.title"));
        // Without this Qt would guess the format, and a typed name such as <b>Work</b> could be
        // rendered as bold text. The labels below get the same setting.
        title->setTextFormat(Qt::PlainText);
        names->addWidget(title);
        auto* sub = new QHBoxLayout();
        sub->setSpacing(8);
        for (const QString& text : {QString::fromStdString(account.identity), tr("·"),
                                    mailProviderDisplayName(QString::fromStdString(account.provider))}) {
          auto* label = screenLabel(text, PimoPalette::tertiaryText(), PimoFont::caption(), line);
          label->setTextFormat(Qt::PlainText);
          sub->addWidget(label);
        }
        sub->addStretch(1);
        names->addLayout(sub);
        parts->addLayout(names, 1);
        parts->addSpacing(16);
        auto* badge = new PimoStatusBadge(header.badge.title, header.badge.symbol, badgeTone(header.badge.tone), line);
        badge->setObjectName(QStringLiteral("settings.accountDetail.status"));
        badge->setAccessibleName(header.badge.title);
        parts->addWidget(badge, 0, Qt::AlignVCenter);
        contentRow->addWidget(line);
      });
  return header;
}

QWidget* AccountDetailSettingsView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("settings.accountDetail.footer"));
  footer->setFixedHeight(58);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(24, 0, 24, 0);
  row->setSpacing(8);
  auto* progress = new QProgressBar(footer);
  progress->setObjectName(QStringLiteral("settings.accountDetail.busy"));
  // Equal minimum and maximum put a QProgressBar into its indeterminate state, which suits work
  // with no known length.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(48, 10);
  progress->setAccessibleName(tr("Working…"));
  // Kept in a member because followModel shows the bar only while this account's own action is
  // running.
  busy_ = progress;
  row->addWidget(progress, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* cancel = new PimoSecondaryActionButton(tr("Cancel"), footer);
  cancel->setObjectName(QStringLiteral("settings.accountDetail.cancel"));
  connect(cancel, &QAbstractButton::clicked, this, &AccountDetailSettingsView::cancel);
  row->addWidget(cancel);
  auto* save = new PimoPrimaryActionButton(tr("Save"), footer);
  save->setObjectName(QStringLiteral("settings.accountDetail.save"));
  connect(save, &QAbstractButton::clicked, this, &AccountDetailSettingsView::saveChanges);
  save_ = save;
  row->addWidget(save);
  return footer;
}

// ---- the profile -------------------------------------------------------------------

QWidget* AccountDetailSettingsView::buildProfileCard() {
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.profileCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Account Profile"), QStringLiteral("person.text.rectangle"), card));
  card->addDivider();
  auto* block = new QWidget(card);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  QFont labelFont = PimoFont::caption();
  labelFont.setWeight(QFont::Medium);
  column->addWidget(screenLabel(tr("Display Name"), PimoPalette::secondaryText(), labelFont, block));
  displayName_ = new QLineEdit(block);
  displayName_->setObjectName(QStringLiteral("settings.accountDetail.displayName"));
  displayName_->setAccessibleName(tr("Display Name"));
  displayName_->setPlaceholderText(tr("Display Name"));
  displayName_->setFont(PimoFont::body());
  displayName_->setFixedHeight(34);
  displayName_->setStyleSheet(settingsFieldStyle("QLineEdit", 10));
  // The text is set before the signal is connected, so filling the field does not write the draft
  // back to the state.
  displayName_->setText(state_->displayNameDraft());
  AccountDetailState* state = state_;
  // The state is the connection's context object, so the lambda is dropped when the state is
  // destroyed and its raw pointer is not used after that.
  connect(displayName_, &QLineEdit::textChanged, state, [state](const QString& text) { state->setDisplayNameDraft(text); });
  column->addWidget(displayName_);
  card->addRow(block);
  card->addDivider();
  // The row lives in a slot of its own so that it can be rebuilt alone. Rebuilding the whole card
  // would replace the name field too, losing its cursor and focus.
  auto* slot = new QWidget(card);
  profileDefaultSlot_ = new QVBoxLayout(slot);
  profileDefaultSlot_->setContentsMargins(0, 0, 0, 0);
  card->addRow(slot);
  // The default-sending row follows the health row; the draft above stays.
  bindView(
      slot, [state] { return state->health() && state->health()->profile.isDefaultSender; },
      [this, slot](bool isDefault) {
        // The Make Default button sits inside this row and its click can lead to this rebuild.
        // deleteLater leaves the old row alive until control returns to the event loop, so the
        // button is not destroyed while its signal is being delivered. Missing health counts as
        // not default, which gives the row with the button.
        if (profileDefaultRow_) profileDefaultRow_->deleteLater();
        auto* row = new QWidget(slot);
        profileDefaultRow_ = row;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(isDefault ? 8 : 12);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        texts->addWidget(screenLabel(tr("Default sending account"), PimoPalette::primaryText(), PimoFont::rowTitle(), row));
        if (isDefault) {
          row->setObjectName(QStringLiteral("settings.accountDetail.defaultSender"));
          line->addWidget(new SymbolGlyph(QStringLiteral("checkmark.circle.fill"), 14, PimoPalette::success().foreground, 18, row),
                          0, Qt::AlignVCenter);
          texts->addWidget(wrappingLabel(tr("New messages use this account unless you choose another sender."),
                                         PimoPalette::tertiaryText(), PimoFont::caption(), false, row));
          line->addLayout(texts, 1);
        } else {
          row->setObjectName(QStringLiteral("settings.accountDetail.makeDefaultRow"));
          texts->addWidget(wrappingLabel(tr("Use this account automatically for new messages."),
                                         PimoPalette::tertiaryText(), PimoFont::caption(), false, row));
          line->addLayout(texts, 1);
          line->addSpacing(12);
          auto* button = new PimoSecondaryActionButton(tr("Make Default"), row);
          button->setObjectName(QStringLiteral("settings.accountDetail.makeDefault"));
          connect(button, &QAbstractButton::clicked, this, &AccountDetailSettingsView::makeDefault);
          line->addWidget(button, 0, Qt::AlignVCenter);
        }
        profileDefaultSlot_->addWidget(row);
      });
  return card;
}

// ---- notifications and signature ---------------------------------------------------

QWidget* AccountDetailSettingsView::buildNotificationsCard() {
  // Created without a parent; adding it to the column's layout in the constructor gives it one,
  // and with that an owner.
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.notificationsCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Notifications"), QStringLiteral("bell"), card));
  card->addDivider();
  notifications_ = new PimoSettingsToggleRow(tr("New mail notifications"),
                                             tr("Show a notification when this account receives new mail."), card);
  notifications_->setObjectName(QStringLiteral("settings.accountDetail.notifications"));
  PimoSwitch* toggle = notifications_->toggle();
  // Set before toggled is connected. In the other order, an initial state that differs from the
  // switch's own would emit toggled and call changeNotifications just by opening the page.
  toggle->setChecked(state_->notificationsEnabled());
  AccountDetailState* state = state_;
  UserDefaults* defaults = services_.defaults;
  // Only a person's change writes the list; showing the page writes nothing.
  connect(toggle, &QAbstractButton::toggled, state, [state, defaults](bool on) { state->changeNotifications(on, *defaults); });
  card->addRow(notifications_);
  // The application-wide switch, followed live.
  auto global = std::make_shared<StoredPreference<bool>>(*defaults, QString::fromLatin1(mail_notification_keys::enabled));
  // Finds the row's description label by elimination: a TokenLabel that is not the title. If
  // several match, the last one wins; if none does, it stays null and the text update below is
  // skipped.
  TokenLabel* detail = nullptr;
  for (TokenLabel* label : notifications_->findChildren<TokenLabel*>())
    if (label != notifications_->titleLabel()) detail = label;
  PimoSettingsToggleRow* row = notifications_;
  bindView(
      row, [global] { return global->bindable().value(); },
      [global, row, toggle, detail](bool on) {
        // The global switch only changes the explanation and whether the row can be used. The
        // checked state is left alone, so the account's own choice is still there when alerts are
        // turned on again. The shared preference is captured here as well, although only the
        // reading lambda uses it, which keeps it alive as long as either closure.
        const QString text = on ? tr("Show a notification when this account receives new mail.")
                                : tr("Turn on New Mail Alerts in General Settings first.");
        if (detail) detail->setText(text);
        toggle->setAccessibleDescription(text);
        toggle->setEnabled(on);
        row->setEnabled(on);
      });
  card->addDivider();
  card->addRow(new MailAttentionSettings(state_->accountID(), services_.attention, card));
  return card;
}

QWidget* AccountDetailSettingsView::buildSignatureCard() {
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.signatureCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Signature"), QStringLiteral("signature"), card));
  card->addDivider();
  // Edited and sent as typed: stored markup shows as its text.
  signature_ = new QPlainTextEdit(card);
  signature_->setObjectName(QStringLiteral("settings.accountDetail.signature"));
  signature_->setAccessibleName(tr("Signature"));
  signature_->setFont(PimoFont::body());
  signature_->setMinimumHeight(100);
  // Tab moves to the next control instead of inserting a tab character, so keyboard users are not
  // caught in the editor.
  signature_->setTabChangesFocus(true);
  signature_->setStyleSheet(settingsFieldStyle("QPlainTextEdit", 8));
  // Filled before the connection below is made, so loading the stored signature does not count as
  // an edit.
  signature_->setPlainText(state_->signatureDraft());
  AccountDetailState* state = state_;
  QPlainTextEdit* editor = signature_;
  // QPlainTextEdit's textChanged carries no text, unlike the line edit's, so the lambda reads the
  // whole document back on each change.
  connect(editor, &QPlainTextEdit::textChanged, state, [state, editor] { state->setSignatureDraft(editor->toPlainText()); });
  card->addRow(editor);
  card->addRow(wrappingLabel(tr("The signature is appended to new messages and replies from this account."),
                             PimoPalette::tertiaryText(), PimoFont::caption(), false, card));
  return card;
}

// ---- alerts -----------------------------------------------------------------------

QMessageBox* AccountDetailSettingsView::rebuildAlert() const { return rebuildAlert_; }
// Like its neighbours, this only hands out the stored pointer and creates no dialog.
QMessageBox* AccountDetailSettingsView::removalAlert() const { return removalAlert_; }
QMessageBox* AccountDetailSettingsView::identityTestAlert() const { return identityTestAlert_; }
QDialog* AccountDetailSettingsView::reconnectSheet() const { return reconnectSheet_; }
QDialog* AccountDetailSettingsView::identityEditor() const { return identityEditor_; }

QMessageBox* AccountDetailSettingsView::pageAlert(const QString& title, const QString& message, const QString& name) {
  return settingsAlert(title, message, name, this);
}

// ---- following the model -----------------------------------------------------------

void AccountDetailSettingsView::followModel() {
  // The guarded pointer turns null when the model is destroyed. The reading lambdas then return
  // nullopt instead of touching a dead object.
  QPointer<AccountSettingsModel> model = model_;
  const QString id = state_->accountID();
  AccountDetailState* state = state_;
  // A rebuild with a new health row keeps the drafts as typed.
  bindView(
      state, [model, id]() -> OptionalAccountHealth { return model ? model->accountHealth(id) : std::nullopt; },
      [model, state](const OptionalAccountHealth& health) {
        // When the model is gone the reader yields nullopt as well. This check stops that from
        // wiping the last known health, while a nullopt from a live model is still passed on.
        if (model) state->setHealth(health);
      });
  // Keeps apart work on any account and work on this one. If another account is busy, any is true
  // and mine is false: Save is disabled but the progress bar stays hidden. If this account is
  // busy, both are true and the bar shows.
  struct Busy {
    bool any = false;
    bool mine = false;
    bool operator==(const Busy&) const = default;
  };
  bindView(
      this,
      [model, id] {
        const OptionalSettingsText busy = model ? model->busyAccountID() : std::nullopt;
        // With no busy account the left side is nullopt, which never equals an optional holding an
        // id, so mine is false without a separate test.
        return Busy{busy.has_value(), busy == std::optional<QString>(id)};
      },
      [this](const Busy& busy) {
        save_->setEnabled(!busy.any && model_);
        busy_->setVisible(busy.mine);
      });
  bindView(
      this, [model]() -> OptionalSettingsText { return model ? model->actionError() : std::nullopt; },
      [this](const OptionalSettingsText& error) {
        // The slot and the current notice are both passed in, so the helper can work on the notice
        // already held for this page. A nullopt error is passed on too and is not filtered out
        // here.
        showSettingsErrorNotice(errorSlot_, errorNotice_, error, tr("Account Action Failed"),
                                QStringLiteral("settings.accountDetail.error"));
      });
  // The sync report depends on both health and busy, so they travel as one value and a change in
  // either makes the report differ.
  struct Report {
    OptionalAccountHealth health;
    bool busy = false;
    bool operator==(const Report&) const = default;
  };
  bindView(
      syncReportSlot_->parentWidget(),
      [model, state] {
        const OptionalAccountHealth health = state->health();
        // True for work on any account, not just this one, matching the rule that disables Save.
        const bool busy = model && model->busyAccountID().has_value();
        return Report{health, busy};
      },
      [this](const Report& report) { showSyncReport(report.health, report.busy); });
}

// ---- actions -----------------------------------------------------------------------

void AccountDetailSettingsView::saveChanges() {
  // The disabled Save button is not enough of a guard, because the Return key calls this method
  // directly. The check also keeps a second press from starting another save while the model
  // reports one running.
  if (!model_ || model_->busyAccountID()) return;
  (void)saveAndClose();
}

Task<void> AccountDetailSettingsView::saveAndClose() {
  // The destructor cancels only discovery_, so this coroutine looks after itself: the page may be
  // destroyed while the save is awaited, and the guarded pointer then reads null afterwards.
  QPointer<AccountDetailSettingsView> self(this);
  QPointer<AccountSettingsModel> model = model_;
  if (!model) co_return;
  const bool saved = co_await state_->save(*model);
  // A failed save emits nothing, so the page stays open and the person can try again.
  if (self && saved) Q_EMIT dismissRequested();
}

// Leaves without saving the drafts. The notification switch and Make Default act at the moment
// they are used and do not wait for Save, so cancelling does not undo them.
void AccountDetailSettingsView::cancel() { Q_EMIT dismissRequested(); }

void AccountDetailSettingsView::makeDefault() {
  if (model_) (void)state_->makeDefault(*model_);
}

void AccountDetailSettingsView::perform(SyncProblemAction action) {
  // Handled ahead of the model check because it only navigates, so it works without a model. Other
  // actions go through the state and are dropped when there is no model.
  if (action == SyncProblemAction::viewDrafts) {
    viewDrafts();
    return;
  }
  if (model_) (void)state_->perform(action, *model_);
}

void AccountDetailSettingsView::viewDrafts() {
  // The request naming this account is set before the window is opened, so it is already in place
  // when the window appears. Either service may be missing, and the other step still runs.
  if (services_.draftsOutbox)
    services_.draftsOutbox->setRequest(DraftsOutboxNavigationRequest::make(state_->accountID()));
  if (services_.openWindow) services_.openWindow(QStringLiteral("drafts-outbox"));
}

Task<void> AccountDetailSettingsView::discover() {
  // With no model the coroutine ends at once, and showing the page then has no further effect.
  QPointer<AccountSettingsModel> model = model_;
  if (!model) co_return;
  co_await model->discoverIdentities(state_->accountID());
}

void AccountDetailSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be shown more than once. Cancelling the earlier run before its handle is
  // overwritten keeps two discoveries from running side by side, the first with no handle left to
  // stop it.
  discovery_.cancel();
  discovery_ = discover().handle();
}

void AccountDetailSettingsView::hideEvent(QHideEvent* event) {
  // Work for a page nobody sees is stopped here; the next show event starts a fresh discovery
  // instead of resuming this one.
  discovery_.cancel();
  QWidget::hideEvent(event);
}

void AccountDetailSettingsView::keyPressEvent(QKeyEvent* event) {
  // Only an unmodified key saves, so Shift+Return goes on to the base class. The signature editor
  // uses Return itself for a new line, so typing there does not reach this handler or save the
  // page.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    saveChanges();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace pimo::ui

#include "moc_AccountDetailSettingsView.cpp"
