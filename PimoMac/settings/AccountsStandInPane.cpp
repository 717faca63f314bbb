/*
 * Builds a settings pane with one card, which holds health rows with their actions above a block
 * of notification settings per account. Two bindings feed it: the account list goes to
 * showAccounts, and a snapshot of the settings model goes to showAccountHealth. Both throw away
 * their previous content widget and build a new one, so no row outlives the data it was made from.
 * Clicks go to the settings model without waiting for a result; progress, messages and errors come
 * back through the bound snapshot. The notification switches bypass that model and work on the
 * user defaults directly.
 */
#include "PimoMac/settings/AccountsStandInPane.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/MailAttentionSettings.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/accounts/SupportedMailProvider.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

TokenLabel* accountsCaption(const QString& text, QWidget* parent) {
  return wrappingLabel(text, PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal), false, parent);
}

}  // namespace

AccountsStandInPane::AccountsStandInPane(AccountsStandInServices services, SettingsNavigationModel* navigation,
                                         QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new PimoSettingsPane(pimo::ui::tr("Accounts"), pimo::ui::tr("Manage mail accounts and their notifications."),
                                    QStringLiteral("person.2.fill"), navigation, this);
  outer->addWidget(page);
  auto* card = new PimoSettingsCard();
  card->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Accounts"), QStringLiteral("person.2.fill")));
  card->addDivider();
  card->addRow(accountSection(card));
  page->addCard(new SettingsAnchor(QStringLiteral("accounts"), card, navigation));
}

// Lays out the section from top to bottom: the health and action pane, then the per-account
// settings. Whether the action pane exists is decided here once, by whether the accountSettings
// function was given; the model that function returns may still come and go later.
QWidget* AccountsStandInPane::accountSection(QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName(QStringLiteral("settings.accounts"));
  // Set before accountActionsPane and the binding below, because showAccounts and
  // showAccountHealth create their content under section_.
  section_ = section;
  auto* body = new QVBoxLayout(section);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  if (services_.accountSettings) body->addWidget(accountActionsPane(section));
  accountRows_ = body;
  auto accounts = services_.accounts;
  bindView(
      section,
      [accounts] {
        // Reduces each account to its id and label, the two values showAccounts needs. Without an
        // accounts function the list stays empty and the "no account" caption is shown.
        std::vector<std::pair<QString, QString>> rows;
        if (accounts)
          for (const wire::MailAccount& account : accounts())
            rows.emplace_back(QString::fromStdString(account.accountId), displayLabel(account));
        return rows;
      },
      [this](const std::vector<std::pair<QString, QString>>& rows) { showAccounts(rows); });
  return section;
}

// Rebuilds the settings block of every account from scratch. It expects accountRows_ and section_
// to be set, and it dereferences the user defaults as soon as there is one account to show.
void AccountsStandInPane::showAccounts(const std::vector<std::pair<QString, QString>>& accounts) {
  // Deletion waits for the event loop, since a rebuild can be set off by a signal from a widget
  // inside the old content. The QPointer turns null once that widget is gone.
  if (accountContent_) accountContent_->deleteLater();
  auto* content = new QWidget(section_);
  accountContent_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  UserDefaults* defaults = services_.defaults;
  if (accounts.empty()) {
    auto* none = accountsCaption(pimo::ui::tr("No mail account is set up yet."), content);
    none->setObjectName(QStringLiteral("settings.noAccounts"));
    column->addWidget(none);
  }
  for (const auto& [accountID, label] : accounts) {
    auto* account = new QWidget(content);
    account->setObjectName(QStringLiteral("settings.account"));
    account->setProperty("accountID", accountID);
    auto* rows = new QVBoxLayout(account);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(screenLabel(label, PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), account));
    auto* notify = new QCheckBox(pimo::ui::tr("Notify for New Mail"), account);
    notify->setObjectName(QStringLiteral("settings.account.notify"));
    const QString id = accountID;
    // The stored list names the muted accounts, so the box shows the opposite: with "a" in the
    // list, the box of "a" is unchecked and that of "b" is checked. An account that was never
    // stored therefore counts as notifying.
    auto follow = [notify, defaults, id] {
      const bool on = !NativeMailNotificationController::mutedAccountIDs(*defaults).contains(id);
      if (notify->isChecked() != on) notify->setChecked(on);
    };
    // Runs before toggled is connected, so that setting the initial state writes nothing back to
    // the defaults.
    follow();
    // Keeps the box in step when the muted list is changed elsewhere. The check box is the context
    // object, so the connection ends with it when the rows are rebuilt.
    connect(defaults, &UserDefaults::valueChanged, notify, [follow](const QString& key) {
      if (key == QLatin1String(mail_notification_keys::mutedAccountIDs)) follow();
    });
    connect(notify, &QCheckBox::toggled, notify, [defaults, id](bool on) {
      NativeMailNotificationController::setNotificationsEnabled(*defaults, on, id);
    });
    rows->addWidget(notify);
    rows->addWidget(new MailAttentionSettings(accountID, services_.attention, account));
    column->addWidget(account);
  }
  accountRows_->addWidget(content);
}

// ---- the accounts' health and actions ----------------------------------------------------

namespace {

// Gives the display name of a provider the application knows; an identifier it does not know is
// shown as it came.
QString providerName(const wire::AccountHealth& health) {
  const QString raw = QString::fromStdString(health.provider.value_or(""));
  if (const auto known = supportedMailProvider(raw)) return displayName(*known);
  return raw;
}

// The one line of an account's state under its address.
QString healthLine(const wire::AccountHealth& health) {
  // The order sets the priority: a sync problem hides a transient error, and both hide the last
  // status. A row whose last status is "ok" but which has a transient error thus shows the
  // recovery message, not "Synchronized". A missing status, or one other than "ok", ends at "Not
  // synchronized yet".
  if (hasMailSyncProblem(health)) return syncErrorText(health);
  if (hasTransientError(health)) return automaticRecoveryMessage(health);
  if (health.state.lastSyncStatus == std::optional<std::string>("ok")) return pimo::ui::tr("Synchronized");
  return pimo::ui::tr("Not synchronized yet");
}

// "Remove Account?" with the address; `remove` runs on "Remove" alone.
void confirmRemoval(QWidget* window, const QString& address, std::function<void()> remove) {
  auto* box = new QMessageBox(QMessageBox::Warning, pimo::ui::tr("Remove Account?"), pimo::ui::tr("Remove Account?"),
                              QMessageBox::NoButton, window);
  box->setObjectName(QStringLiteral("settings.removeAccount"));
  // Qt creates the informative label in this call, so the lookup below has to come after it.
  box->setInformativeText(address);
  // The address comes from the core: shown as it is, never as rich text.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  QPushButton* confirm = box->addButton(pimo::ui::tr("Remove"), QMessageBox::DestructiveRole);
  // Cancel is the default button, so pressing Return does not remove the account.
  box->setDefaultButton(box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::buttonClicked, box, [confirm, remove = std::move(remove)](QAbstractButton* b) {
    if (b == confirm) remove();
  });
  // Returns at once; the answer arrives later through buttonClicked. Whatever `remove` captures
  // must therefore still be valid after the caller has returned.
  box->open();
}

}  // namespace

// Creates the part that depends on the settings model: an empty layout for the rows, the "Add
// Account…" button and two bindings. The first binding tracks which model is current, the second
// what it contains.
QWidget* AccountsStandInPane::accountActionsPane(QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName(QStringLiteral("settings.accountHealth"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  healthRows_ = new QVBoxLayout();
  healthRows_->setSpacing(8);
  column->addLayout(healthRows_);
  auto* add = new QPushButton(pimo::ui::tr("Add Account…"), pane);
  add->setObjectName(QStringLiteral("settings.addAccount"));
  connect(add, &QPushButton::clicked, pane, [this] {
    if (services_.addAccount) services_.addAccount();
  });
  column->addWidget(add, 0, Qt::AlignLeft);
  auto source = services_.accountSettings;
  // The settings read fresh data once the model is there.
  bindView(
      pane, [source] { return source ? source() : nullptr; },
      [this](AccountSettingsModel* model) {
        // Reloads once per model. The same model seen again is skipped, and a model that went away
        // only clears healthModel_, so one that arrives later is loaded afresh.
        if (model == healthModel_) return;
        healthModel_ = model;
        if (model) (void)model->reload();
      });
  bindView(
      pane,
      [source] {
        // Copies everything the rows show into one value. Without a model the value is empty,
        // which clears the rows and both notices.
        AccountSettingsModel* model = source ? source() : nullptr;
        if (!model) return AccountPaneState{};
        return AccountPaneState{model->accounts(), model->busyAccountID(), model->statusMessage(),
                                model->statusIsWarning(), model->actionError()};
      },
      [this](const AccountPaneState& state) { showAccountHealth(state); });
  return pane;
}

// Rebuilds the health rows and the notices from one snapshot. The buttons act on healthModel_,
// which the first binding in accountActionsPane sets.
void AccountsStandInPane::showAccountHealth(const AccountPaneState& state) {
  if (healthContent_) healthContent_->deleteLater();
  auto* content = new QWidget(section_);
  healthContent_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The click handlers hold this guarded pointer and copies of the ids, so a click after the model
  // is gone does nothing.
  const QPointer<AccountSettingsModel> model(healthModel_);
  const bool busy = state.busyAccountID.has_value();
  for (const wire::AccountHealth& health : state.accounts) {
    const QString id = QString::fromStdString(health.accountId);
    // An account without an identity is shown by its id.
    const QString address = QString::fromStdString(health.identity.value_or(health.accountId));
    auto* row = new QWidget(content);
    row->setObjectName(QStringLiteral("settings.accountHealth.row"));
    row->setProperty("accountID", id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(screenLabel(address, PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), row));
    texts->addWidget(wrappingLabel(providerName(health) + QStringLiteral(" · ") + healthLine(health),
                                   PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal), false, row));
    line->addLayout(texts, 1);
    // Only the busy account's row gets the progress bar, while `busy` disables the buttons of all
    // rows. With accounts a, b and c and b busy, the bar is in b's row and none of the three can
    // start another action.
    if (state.busyAccountID == id) {
      auto* progress = new QProgressBar(row);
      progress->setObjectName(QStringLiteral("settings.accountHealth.busy"));
      // An empty range makes Qt show an indeterminate bar.
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedWidth(64);
      line->addWidget(progress, 0, Qt::AlignVCenter);
    }
    // Captures by reference, so it may only be called while this row is being built. The action
    // itself is moved into the connection, which ends with the row.
    auto button = [&](const QString& title, const char* name, std::function<void()> act) {
      auto* b = new QPushButton(title, row);
      b->setObjectName(QString::fromLatin1(name));
      b->setEnabled(!busy);
      connect(b, &QPushButton::clicked, row, std::move(act));
      line->addWidget(b, 0, Qt::AlignVCenter);
    };
    button(pimo::ui::tr("Refresh"), "settings.accountHealth.refresh", [model, id] {
      if (model) (void)model->refreshAccount(id);
    });
    // Signing in again goes through reauthorizeGmail, so the button is offered for that provider
    // alone; a row without a provider does not match.
    if (health.provider == std::optional<std::string>("gmail"))
      button(pimo::ui::tr("Sign In Again…"), "settings.accountHealth.reauthorize", [model, account = mailAccountOf(health)] {
        if (model) (void)model->reauthorizeGmail(account);
      });
    button(pimo::ui::tr("Remove…"), "settings.accountHealth.remove", [this, model, id, address] {
      // The question stays open while rows may be rebuilt, so this holds its own id and guarded
      // model, and the box is parented to the window instead of the row. The flag is false: this
      // pane does not ask for the local mail data to be purged.
      auto remove = [model, id] {
        if (model) (void)model->removeAccount(id, false);
      };
      confirmRemoval(window(), address, remove);
    });
    column->addWidget(row);
  }
  // The notices hold texts of the core: PimoNotice shows them as plain text.
  if (state.statusMessage) {
    auto* notice = new PimoNotice(state.statusIsWarning ? "Account needs attention" : "Account Updated",
                                  *state.statusMessage,
                                  state.statusIsWarning ? PimoNoticeTone::warning : PimoNoticeTone::success,
                                  std::nullopt, {}, content);
    notice->setObjectName(QStringLiteral("settings.accountStatus"));
    column->addWidget(notice);
  }
  // Independent of the status notice above, so both can be shown at once.
  if (state.actionError) {
    auto* notice = new PimoNotice("Account Action Failed", *state.actionError, PimoNoticeTone::error, std::nullopt, {},
                                  content);
    notice->setObjectName(QStringLiteral("settings.accountError"));
    column->addWidget(notice);
  }
  healthRows_->addWidget(content);
}

}  // namespace pimo::ui

#include "moc_AccountsStandInPane.cpp"
