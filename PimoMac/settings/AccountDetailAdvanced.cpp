// The account sheet's "Authentication & Servers" card (the account status
// line and the credential button that suits the provider) and its
// "Advanced" card (rebuilding the local mail cache, the optional enterprise
// tools, removing the account), with the two alerts and the reconnect sheet
// they open.
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/settings/AccountDetailForms.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/IMAPReconnectView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// The switch names each colour without a default label, so a compiler that checks enum switches
// can point here when one is added. Tertiary breaks out to the shared return, which also serves a
// value outside the enum.
const PimoColor& statusLineColor(AccountStatusColor color) {
  switch (color) {
    case AccountStatusColor::dangerText:
      return PimoPalette::dangerText();
    case AccountStatusColor::warningText:
      return PimoPalette::warningText();
    case AccountStatusColor::tertiaryText:
      break;
  }
  return PimoPalette::tertiaryText();
}

// Compares without regard to case but with no trimming: "Gmail" matches "gmail", while " gmail"
// does not. The literal must be Latin-1, since it is read as such.
bool providerIsLiteral(const wire::MailAccount& account, const char* provider) {
  return QString::fromStdString(account.provider).compare(QLatin1String(provider), Qt::CaseInsensitive) == 0;
}

// What the status binding reads and then draws. Equality covers all three fields, so a change of
// colour under the same text and symbol still counts as a different line.
struct AccountStatusLine {
  QString text;
  QString symbol;
  AccountStatusColor color = AccountStatusColor::tertiaryText;
  bool operator==(const AccountStatusLine&) const = default;
};

// The plain button of a destructive step: caption, semibold, danger text.
QPushButton* dangerPlainButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  QFont font = PimoFont::caption();
  font.setWeight(QFont::DemiBold);
  button->setFont(font);
  // The danger colour is written into the style sheet as a name when the button is built; a later
  // change of the palette does not reach a button that already exists.
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }")
                            .arg(PimoPalette::dangerText().color().name()));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

// ---- Authentication & Servers ------------------------------------------------------

QWidget* AccountDetailSettingsView::buildAuthenticationCard() {
  // Created without a parent, so the caller has to place the returned card in a layout or own it.
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.authenticationCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Authentication & Servers"), QStringLiteral("lock.shield"), card));
  card->addDivider();

  // The status line follows the health row; the account is fixed.
  auto* status = new QWidget(card);
  auto* statusColumn = new QVBoxLayout(status);
  statusColumn->setContentsMargins(0, 0, 0, 0);
  statusColumn->setSpacing(4);
  statusColumn->addWidget(screenLabel(tr("Account Status"), PimoPalette::primaryText(), PimoFont::body(), status));
  // A lasting, empty container. The binding below fills it with one child at a time, so the object
  // name and the accessible name stay on a widget that is not replaced.
  auto* line = new QWidget(status);
  line->setObjectName(QStringLiteral("settings.accountDetail.accountStatus"));
  auto* lineRow = new QHBoxLayout(line);
  lineRow->setContentsMargins(0, 0, 0, 0);
  lineRow->setSpacing(6);
  statusColumn->addWidget(line);
  card->addRow(status);
  AccountDetailState* state = state_;
  // A copy taken at build time, held by the reading function. Only the health row is read afresh,
  // so a later change to account_ does not show in this line.
  const wire::MailAccount account = account_;
  // Captured by value in the mutable drawing function, whose own copy carries the last child from
  // one run to the next; this local stays null. As a QPointer it also turns null when that child
  // is destroyed.
  QPointer<QWidget> shownLine;
  bindView(
      line,
      [state, account] {
        // Health is read once and passed to all three rules, so text, symbol and colour describe
        // the same row. A supported provider with emailVerified false, for example, gives the
        // credential request, "exclamationmark.circle.fill" and warningText.
        const OptionalAccountHealth health = state->health();
        return AccountStatusLine{accountStatusText(account, health), accountStatusSymbol(account, health),
                          accountStatusColor(account, health)};
      },
      [line, lineRow, shownLine](const AccountStatusLine& shown) mutable {
        if (shownLine) {
          // deleteLater leaves the old child alive until the event loop runs again. Hiding it
          // first keeps the old and the new line from showing side by side until then.
          shownLine->hide();
          shownLine->deleteLater();
        }
        auto* parts = new QWidget(line);
        shownLine = parts;
        auto* row = new QHBoxLayout(parts);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        const PimoColor& colour = statusLineColor(shown.color);
        auto* glyph = new SymbolGlyph(shown.symbol, 11, colour, 14, parts);
        glyph->setObjectName(shown.symbol);
        row->addWidget(glyph, 0, Qt::AlignVCenter);
        auto* text = wrappingLabel(shown.text, colour, PimoFont::caption(), false, parts);
        text->setObjectName(QStringLiteral("text"));
        // The text may carry words from the sync summary, so it is shown as written and never
        // parsed as rich text.
        text->setTextFormat(Qt::PlainText);
        row->addWidget(text, 1);
        line->setAccessibleName(shown.text);
        lineRow->addWidget(parts);
      });
  card->addDivider();

  auto* buttons = new QHBoxLayout();
  QAbstractButton* button = nullptr;
  // The provider picks the button: "gmail" in any case reauthorizes, "custom" offers server
  // settings with the credential, and any other provider offers the app password text. The last
  // two open the same sheet and differ only in their title.
  if (providerIsLiteral(account_, "gmail")) {
    button = new PimoSecondaryActionButton(tr("Reauthorize Gmail…"), card);
    button->setObjectName(QStringLiteral("settings.accountDetail.reauthorizeGmail"));
    connect(button, &QAbstractButton::clicked, this, &AccountDetailSettingsView::reauthorizeGmail);
    // Held weakly, because the binding may run after the model is gone. A missing model reads as
    // not busy here and leaves the button enabled; the click then ends in the null check of
    // reauthorizeGmail.
    QPointer<AccountSettingsModel> model = model_;
    bindView(
        button, [model] { return model && model->busyAccountID().has_value(); },
        [button](bool busy) { button->setEnabled(!busy); });
  } else {
    button = new PimoSecondaryActionButton(providerIsLiteral(account_, "custom") ? tr("Update Server Settings & Credential…")
                                                                          : tr("Update App Password / Credential…"),
                                           card);
    button->setObjectName(QStringLiteral("settings.accountDetail.reconnect"));
    // The title is painted as written; its "&" is no mnemonic for assistive technologies either.
    button->setAccessibleName(button->text());
    // The click only turns a switch on; followAdvancedSwitches sees it and opens the sheet. With
    // state as the context object the connection ends with it, so the raw pointer in the lambda is
    // not used after its deletion.
    connect(button, &QAbstractButton::clicked, state, [state] { state->setIsReconnecting(true); });
  }
  buttons->addWidget(button);
  buttons->addStretch(1);
  card->addLayout(buttons);
  // Follows the switches of both cards, not just this one: the rebuild and removal alerts of the
  // Advanced card also depend on this call. The card is the owner handed to the binding.
  followAdvancedSwitches(card);
  return card;
}

// The returned task is discarded, so nothing here waits for the outcome or learns of it.
void AccountDetailSettingsView::reauthorizeGmail() {
  if (model_) (void)model_->reauthorizeGmail(account_);
}

// ---- Advanced ----------------------------------------------------------------------

QWidget* AccountDetailSettingsView::buildAdvancedCard() {
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.advancedCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Advanced"), QStringLiteral("gearshape"), card));
  card->addDivider();

  auto* rebuildTrailing = new QHBoxLayout();
  auto* rebuild = new PimoSecondaryActionButton(tr("Rebuild…"), card);
  rebuild->setObjectName(QStringLiteral("settings.accountDetail.rebuildCache"));
  rebuildTrailing->addWidget(rebuild);
  AccountDetailState* state = state_;
  // Asks first: the switch brings up the rebuild alert, and only its Rebuild button leads to
  // rebuildCache.
  connect(rebuild, &QAbstractButton::clicked, state, [state] { state->setIsConfirmingRebuild(true); });
  card->addRow(settingsTextRow(tr("Rebuild local mail cache"),
                               settingsCaption(tr("Download mail again without changing accounts, drafts, or invoices."),
                                               false, card),
                               rebuildTrailing, 0, card));
  QPointer<AccountSettingsModel> model = model_;
  bindView(
      rebuild,
      [state, model] {
        const OptionalAccountHealth health = state->health();
        // A missing model counts as busy, so the button is disabled when there is nothing to carry
        // out the rebuild. With a health row whose three change counts are 0 and no busy account,
        // the rule returns false and the button is enabled.
        const bool busy = !model || model->busyAccountID().has_value();
        return rebuildCacheDisabled(health, busy);
      },
      [rebuild](bool disabled) {
        rebuild->setEnabled(!disabled);
        rebuild->setToolTip(rebuildCacheHelp(disabled));
        rebuild->setAccessibleDescription(rebuildCacheHelp(disabled));
      });

  // The flag is optional, and only an explicit true adds the group; absent and false both leave it
  // out, together with its divider.
  if (account_.supportsTencentAdminAliases == std::optional<bool>(true)) {
    card->addDivider();
    auto* group = new QWidget(card);
    group->setObjectName(QStringLiteral("settings.accountDetail.enterpriseTools"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* disclosure = new QToolButton(group);
    disclosure->setText(tr("Optional Enterprise Tools"));
    disclosure->setAccessibleName(tr("Optional Enterprise Tools"));
    disclosure->setCheckable(true);
    // The closed start is set in three places that must agree: unchecked here, the right arrow
    // below and the hidden content. The toggled signal fires only on a change, so it would not
    // correct a mismatch at the start.
    disclosure->setChecked(false);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    disclosure->setFont(PimoFont::body());
    column->addWidget(disclosure);
    auto* content = new QWidget(group);
    auto* contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    auto* aliases = new PimoSecondaryActionButton(tr("Tencent Enterprise Alias Import…"), content);
    aliases->setObjectName(QStringLiteral("settings.accountDetail.tencentAdmin"));
    connect(aliases, &QAbstractButton::clicked, state, [state] { state->setIsShowingEnterpriseAliases(true); });
    contentRow->addWidget(aliases);
    contentRow->addStretch(1);
    content->setVisible(false);
    column->addWidget(content);
    // Arrow and visibility change together from the one checked flag. The content is the context
    // object, so the handler is dropped when the content is destroyed.
    connect(disclosure, &QToolButton::toggled, content, [disclosure, content](bool open) {
      disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      content->setVisible(open);
    });
    card->addRow(group);
  }

  card->addDivider();
  auto* removeTrailing = new QHBoxLayout();
  // Never disabled: a removal while another action runs is refused by the runner.
  QPushButton* remove = dangerPlainButton(tr("Remove Account…"), card);
  remove->setObjectName(QStringLiteral("settings.accountDetail.removeAccount"));
  connect(remove, &QAbstractButton::clicked, state, [state] { state->setIsConfirmingRemoval(true); });
  removeTrailing->addWidget(remove);
  card->addRow(settingsTextRow(tr("Remove this account"),
                               settingsCaption(tr("Provider mail is never deleted."), false, card), removeTrailing, 0,
                               card));
  return card;
}

// ---- the switches, their alerts and the reconnect sheet ----------------------------

void AccountDetailSettingsView::followAdvancedSwitches(QObject* owner) {
  AccountDetailState* state = state_;
  // One value for the three switches. Equality over all of them lets a change of any single one be
  // told apart from no change.
  struct Switches {
    bool rebuild = false;
    bool removal = false;
    bool reconnect = false;
    bool operator==(const Switches&) const = default;
  };
  bindView(
      owner,
      [state] {
        // Each switch is read into a local on every run, with no short cut that could skip one
        // depending on another.
        const bool rebuild = state->isConfirmingRebuild();
        const bool removal = state->isConfirmingRemoval();
        const bool reconnect = state->isReconnecting();
        return Switches{rebuild, removal, reconnect};
      },
      [this](const Switches& on) {
        // Each pair compares a switch with its window: on without a window opens one, off with a
        // window closes it, and agreement does nothing. If removal turns on while the rebuild
        // alert is open, only the removal alert is presented. The window test prevents a second
        // copy when the function runs for another switch.
        if (on.rebuild && !rebuildAlert_) presentRebuildAlert();
        if (!on.rebuild && rebuildAlert_) rebuildAlert_->close();
        if (on.removal && !removalAlert_) presentRemovalAlert();
        if (!on.removal && removalAlert_) removalAlert_->close();
        if (on.reconnect && !reconnectSheet_) presentReconnect();
        if (!on.reconnect && reconnectSheet_) reconnectSheet_->close();
      });
}

void AccountDetailSettingsView::presentRebuildAlert() {
  QMessageBox* box = pageAlert(tr("Rebuild Local Mail Cache?"),
                               tr("Downloaded mail and sync cursors are cleared, then fetched again. Accounts, credentials, identities, drafts, Outbox, and invoices are preserved."),
                               QStringLiteral("settings.accountDetail.rebuildAlert"));
  // The pointer is kept to recognise the pressed button later, since the handler compares buttons
  // and not roles or titles.
  QPushButton* rebuild = box->addButton(tr("Rebuild"), QMessageBox::DestructiveRole);
  // Cancel is the default, so Enter does not start the rebuild. As the only button with the reject
  // role it also answers Escape.
  box->setDefaultButton(box->addButton(tr("Cancel"), QMessageBox::RejectRole));
  // Stored before the box opens, so that a run of followAdvancedSwitches in the meantime finds the
  // alert and does not present another.
  rebuildAlert_ = box;
  AccountDetailState* state = state_;
  QPointer<AccountDetailSettingsView> self(this);
  connect(box, &QMessageBox::buttonClicked, this, [self, rebuild](QAbstractButton* pressed) {
    if (pressed == rebuild && self) self->rebuildCache();
  });
  // Runs however the box is closed, by a button, by Escape or by the switch. The pointer is
  // cleared only if it still names this box, so a late finish cannot forget a newer one. The
  // switch must go off as well, or the next click on "Rebuild…" would set a value that is already
  // true.
  connect(box, &QDialog::finished, this, [this, box, state] {
    if (rebuildAlert_ == box) rebuildAlert_.clear();
    state->setIsConfirmingRebuild(false);
  });
  // Returns at once instead of blocking; the answer arrives through the two connections above,
  // which therefore have to be made first.
  box->open();
}

void AccountDetailSettingsView::rebuildCache() {
  // The page stays open whatever the outcome; the model reports it.
  if (model_) (void)model_->rebuildCache(state_->accountID());
}

void AccountDetailSettingsView::presentRemovalAlert() {
  QMessageBox* box = pageAlert(
      tr("Remove Mail Account?"),
      tr("Credentials are removed from the keyring. Deleting local data also removes downloaded mail, drafts, Outbox history, and pending local changes; it never deletes provider mail. Pimo blocks deletion while unresolved work exists."),
      QStringLiteral("settings.accountDetail.removeAlert"));
  QPushButton* purge = box->addButton(tr("Remove and Delete Local Mail"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(tr("Remove but Keep Local Cache"), QMessageBox::AcceptRole);
  box->setDefaultButton(box->addButton(tr("Cancel"), QMessageBox::RejectRole));
  removalAlert_ = box;
  AccountDetailState* state = state_;
  QPointer<AccountDetailSettingsView> self(this);
  // The destructive button maps to true and the keeping one to false, the purgeMailData argument
  // of removeAccount. Cancel matches neither, so closing that way removes nothing.
  connect(box, &QMessageBox::buttonClicked, this, [self, purge, keep](QAbstractButton* pressed) {
    if (!self) return;
    if (pressed == purge) self->removeAccount(true);
    if (pressed == keep) self->removeAccount(false);
  });
  // Cancel, Escape and both removal buttons all end here, which turns the switch off so that the
  // alert can be asked for again.
  connect(box, &QDialog::finished, this, [this, box, state] {
    if (removalAlert_ == box) removalAlert_.clear();
    state->setIsConfirmingRemoval(false);
  });
  box->open();
}

namespace {

// Closes the page after a removal that succeeded, once the model has
// reloaded; a refusal or a busy model leaves it open.
Task<void> removeThenDismiss(QPointer<AccountSettingsModel> model, QPointer<AccountDetailSettingsView> page,
                             QString accountID, bool purgeMailData) {
  // The arguments are taken by value because a coroutine keeps them in its frame across the
  // suspension, where references to the caller's variables could dangle.
  if (!model) co_return;
  const bool removed = co_await model->removeAccount(accountID, purgeMailData);
  // The page may have been destroyed during the wait, so the weak pointer is tested again after
  // the removal and before the signal is sent.
  if (removed && page) Q_EMIT page->dismissRequested();
}

}  // namespace

void AccountDetailSettingsView::removeAccount(bool purgeMailData) {
  (void)removeThenDismiss(model_, QPointer<AccountDetailSettingsView>(this), state_->accountID(), purgeMailData);
}

void AccountDetailSettingsView::presentReconnect() {
  // Weak, because both the callback given to the sheet and the finished handler may run when the
  // state no longer exists.
  QPointer<AccountDetailState> state(state_);
  // The callback does not close the sheet itself. It turns the switch off, and
  // followAdvancedSwitches then closes whatever sheet reconnectSheet_ still names.
  auto* sheet = new IMAPReconnectView(account_, model_, [state] {
    if (state) state->setIsReconnecting(false);
  }, this);
  // The sheet deletes itself when closed, so each opening builds a new one from the current
  // account_ with a fresh form.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  reconnectSheet_ = sheet;
  // Covers a sheet dismissed by the person, where the callback may not have run: without this the
  // switch would stay on with no sheet behind it.
  connect(sheet, &QDialog::finished, this, [this, sheet, state] {
    if (reconnectSheet_ == sheet) reconnectSheet_.clear();
    if (state) state->setIsReconnecting(false);
  });
  sheet->open();
}

}  // namespace pimo::ui
