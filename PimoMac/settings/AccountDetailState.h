// The state of one account's settings sheet and the rules its view draws
// from: the five profile drafts, the per-account notification switch, the
// presentation switches of the sheet's dialogs, the header title and status
// badge, the metric tiles and the synchronization problems as data.
//
//   AccountDetailState state(account, settings.accountHealth(id), muted);
//   state.setDisplayNameDraft("Work");
//   bool saved = co_await state.save(settings);     // one "account.update"
//   for (const SyncProblemRow& row : syncProblemRows(account, *health, now)) ...
//
// The drafts start from the health row when there is one (else 30 days,
// both switches on, empty texts) and reach the core only through save(),
// which reads them once when called: edits made while the request is out
// are neither sent nor lost. The health row is replaced as the settings
// model reloads; the drafts stay as typed. Texts from the core and the
// person (display name, signature, error texts, codes) are plain text.
// GUI thread only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/IdentityRecords.h"

namespace pimo::ui {

class AccountSettingsModel;
class UserDefaults;

using OptionalAccountHealth = std::optional<wire::AccountHealth>;
using OptionalMailIdentity = std::optional<wire::MailIdentity>;

// ---- header --------------------------------------------------------------------------

enum class AccountDetailBadgeTone { neutral, success, warning };

struct AccountStatusBadge {
  QString title;   // localised
  QString symbol;  // the symbol's name
  AccountDetailBadgeTone tone = AccountDetailBadgeTone::neutral;
  bool operator==(const AccountStatusBadge&) const = default;
};

// First match: needs attention with a mail sync problem, needs attention,
// up to date (sync on, "ok", a completion time), reconnecting (a transient
// error), else the account's sync summary.
AccountStatusBadge accountStatusBadge(const wire::MailAccount& account, const OptionalAccountHealth& health);

// ---- tiles ---------------------------------------------------------------------------

// The completion's time of day in the locale's short form (never its date);
// without one "Needs attention" for the status "error" exactly, else "Not yet".
QString lastSyncText(const wire::AccountHealth& health);
// The inbox total with the locale's digit grouping.
QString messageCountText(const wire::AccountHealth& health);
// The local storage in decimal units ("1.5 MB").
QString localStorageText(const wire::AccountHealth& health);

// ---- synchronization problems --------------------------------------------------------

// The draft sync error codes after which the core retries by itself; a code
// matches only when equal to one of them.
const std::vector<QString>& autoRetriedDraftSyncErrors();
// The stored profile syncs automatically and the draft error is one of those.
bool draftSyncErrorRetriesItself(const wire::AccountHealth& health);
// Conflicted or failed drafts, or a draft error that does not retry itself.
bool viewDraftsShown(const wire::AccountHealth& health);

enum class SyncProblemColor { plain, red, warning, warningText, dangerText, tertiaryText, secondary };
enum class SyncProblemAction { retryMailboxSync, retryMessageRecovery, viewDrafts, retryMailActions, checkMailServer };

struct SyncProblemRow {
  enum class Kind {
    count,             // title, count, color
    header,            // title, anchor
    caption,           // title
    button,            // title, symbol, action
    message,           // title, color: the draft sync message or an error line
    technicalDetails,  // title "Technical Details", detail: the code shown verbatim
  };
  Kind kind = Kind::caption;
  QString title;  // localised, or the core's text for an error line
  std::int64_t count = 0;
  SyncProblemColor color = SyncProblemColor::plain;
  QString identifier;  // the accessibility identifier, when the row has one
  QString anchor;      // headers: the settings anchor, when the group has one
  QString symbol;      // buttons
  std::optional<SyncProblemAction> action;
  QString detail;           // technicalDetails: the code
  bool selectable = false;  // texts that come from the core
  bool operator==(const SyncProblemRow&) const = default;
};

// The rows below the tiles, in order; empty when nothing is out of step.
std::vector<SyncProblemRow> syncProblemRows(const wire::MailAccount& account, const wire::AccountHealth& health,
                                            const QDateTime& now);

// ---- the sheet's state ---------------------------------------------------------------

class AccountDetailState : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(AccountDetailState)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalAccountHealth, health, Health)
  PIMO_CONFINED_OBSERVABLE(QString, displayNameDraft, DisplayNameDraft)
  PIMO_CONFINED_OBSERVABLE(qint64, syncWindowDays, SyncWindowDays)
  PIMO_CONFINED_OBSERVABLE(bool, syncEnabled, SyncEnabled)
  PIMO_CONFINED_OBSERVABLE(bool, showInAllInboxes, ShowInAllInboxes)
  PIMO_CONFINED_OBSERVABLE(QString, signatureDraft, SignatureDraft)
  PIMO_CONFINED_OBSERVABLE(bool, notificationsEnabled, NotificationsEnabled)
  // The presentation switches of the sheet's dialogs.
  PIMO_CONFINED_OBSERVABLE(bool, isConfirmingRemoval, IsConfirmingRemoval)
  PIMO_CONFINED_OBSERVABLE(bool, isConfirmingRebuild, IsConfirmingRebuild)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalMailIdentity, editingIdentity, EditingIdentity)
  PIMO_CONFINED_OBSERVABLE(bool, isAddingIdentity, IsAddingIdentity)
  PIMO_CONFINED_OBSERVABLE(QString, newIdentityEmail, NewIdentityEmail)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalMailIdentity, identityPendingTest, IdentityPendingTest)
  PIMO_CONFINED_OBSERVABLE(bool, isReconnecting, IsReconnecting)
  PIMO_CONFINED_OBSERVABLE(bool, isShowingEnterpriseAliases, IsShowingEnterpriseAliases)

 public:
  // The drafts from the health row; the switch on unless the id is muted.
  AccountDetailState(wire::MailAccount account, OptionalAccountHealth health, const std::set<QString>& mutedAccountIDs,
                     QObject* parent = nullptr);

  const wire::MailAccount& account() const { return account_; }
  QString accountID() const { return QString::fromStdString(account_.accountId); }

  // The display-name draft as typed, else the address.
  QString headerTitle() const;
  // Every draft as it is now, empty texts included; neither colour nor order.
  wire::AccountUpdateRequest updateRequest() const;

  // "account.update" with the drafts as they are now, as one guarded
  // action with the notice "Account settings saved."; true on success.
  Task<bool> save(AccountSettingsModel& model);
  // The model's action behind a button of the sheet, with its notice.
  Task<bool> makeDefault(AccountSettingsModel& model);
  Task<bool> perform(SyncProblemAction action, AccountSettingsModel& model);
  // Writes the muted list at once (the switch's change, never its first value).
  void changeNotifications(bool enabled, UserDefaults& defaults);

 private:
  wire::MailAccount account_;
};

}  // namespace pimo::ui
