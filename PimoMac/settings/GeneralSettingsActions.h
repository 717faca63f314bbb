// What the General settings pane does, apart from drawing it: the platform's
// rows, the update status line, the notification permission and test, the
// default mail handler request, and the privacy lists kept on this computer
// (remote image permissions, blocked senders, Remind Me items) with their
// removals, the "Clear All" counts and the mailbox reloads that follow.
//
//   GeneralSettingsActions actions(services);
//   const PrivacyLists lists = actions.privacyLists();        // read afresh, sorted
//   actions.requestClear(PrivacyClearTarget::blockedSenders);  // the dialog shows
//   actions.confirmClear();                                    // removes, reloads the threads
//
// The lists have no state of their own: they are read from the user
// defaults each time, and `privacyRevision` grows after every change so that
// a view following it reads them again. Reloads of the mailbox run as
// detached tasks; two quick changes start two. The previous global list of
// image permissions is only read, never converted or written, until the
// person removes it. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/RemoteContentTrustStore.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

struct AppUpdateAvailability;
class Clock;
class NotificationCenter;
class UserDefaults;

// This platform's answers where the pane meets the desktop, in one place.
struct LinuxSettingsPlatform {
  // The notification centre's statuses (NotificationCenter::authorizationStatus)
  // and their labels; this desktop reports 0 (no notification service) or 2
  // (one answers): the others come only from a scripted centre.
  struct PermissionLabel {
    int status;
    const char* label;
  };
  static constexpr PermissionLabel kPermissionLabels[] = {
      {0, "Not requested yet"},   {1, "Denied in System Settings"}, {2, "Allowed"},
      {3, "Provisionally allowed"}, {4, "Temporarily allowed"},
  };
  // No address opens the desktop's notification settings: no "Open Settings".
  static constexpr bool kOffersNotificationSettings = false;
  // The mailto handler is set with
  //   xdg-mime default io.tesmor.pimo.desktop x-scheme-handler/mailto
  // (an argument list, never a shell line); the unread count goes to the
  // launcher (LauncherBadge); updates follow AppUpdateController.
  static constexpr const char* kMimeProgram = "xdg-mime";
  static constexpr const char* kDesktopEntry = "io.tesmor.pimo.desktop";
  static constexpr const char* kMailtoMimeType = "x-scheme-handler/mailto";
};

// The label of a permission status ("Unknown" for a status no row names).
QString notificationPermissionLabel(int status);
// Authorized (2) or provisional (3).
bool isNotificationPermitted(int status);
// The status line under "Update Status".
QString updateStatusText(const AppUpdateAvailability& availability, bool automaticChecks);

enum class PrivacyClearTarget { remoteImages, blockedSenders, remindMe };
// "remoteImages", "blockedSenders", "remindMe".
QString rawValue(PrivacyClearTarget target);
using OptionalPrivacyClearTarget = std::optional<PrivacyClearTarget>;

// The three lists as the card shows them.
struct PrivacyLists {
  std::vector<RemoteContentTrustStore::Rule> rules;  // sortPermissionRules order
  QStringList previousSenders;                       // the previous global list, valid addresses
  QStringList blockedSenders;                        // ascending
  std::vector<SnoozedMailReminder> reminders;        // still to come, by wake time
};

// Rules by account, then sender, then message id (none first), plain text order.
void sortPermissionRules(std::vector<RemoteContentTrustStore::Rule>& rules);

struct GeneralSettingsServices {
  UserDefaults* defaults = nullptr;  // the mailbox's own: the standard defaults in the program
  Clock* clock = nullptr;            // "now" of the reminders
  NotificationCenter* centre = nullptr;
  // The mailbox model, read each time (none before it exists).
  std::function<MailboxModel*()> mailbox;
  // NativeMailNotificationController::updateDockBadge of the program's controller.
  std::function<void()> updateDockBadge;
  // The program that sets the mailto handler; PATH is searched.
  QString mimeProgram = QString::fromLatin1(LinuxSettingsPlatform::kMimeProgram);
};

class GeneralSettingsActions : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(GeneralSettingsActions)
  PIMO_OBSERVABLE(int, privacyRevision, PrivacyRevision)
  PIMO_OBSERVABLE(pimo::ui::OptionalPrivacyClearTarget, pendingClearTarget, PendingClearTarget)
  PIMO_OBSERVABLE(int, authorizationStatus, AuthorizationStatus)
  PIMO_OBSERVABLE(std::optional<QString>, testNotificationMessage, TestNotificationMessage)
  PIMO_OBSERVABLE(std::optional<QString>, defaultAppMessage, DefaultAppMessage)
 public:
  explicit GeneralSettingsActions(GeneralSettingsServices services, QObject* parent = nullptr);
  ~GeneralSettingsActions() override;

  UserDefaults& defaults() const { return *services_.defaults; }
  // The mailbox model's source, for views that follow its lists.
  const std::function<MailboxModel*()>& mailboxSource() const { return services_.mailbox; }

  // ---- notifications
  Task<void> refreshAuthorization();
  // "Show notifications for new mail" turned on: asks for permission, reads
  // the status again and turns the switch back off unless it is permitted.
  Task<void> enableNotifications();
  // "Send Test": "Test notification sent." or "The test notification could not be sent.".
  Task<void> sendTestNotification();
  void updateDockBadge();

  // ---- default email app
  // Runs xdg-mime without waiting; its answer becomes defaultAppMessage.
  void useAsDefaultMailApp();

  // ---- privacy
  PrivacyLists privacyLists() const;
  // The items that "Clear All" of the target removes (rules and previous
  // addresses together for images); 0 without a target.
  int clearCount(std::optional<PrivacyClearTarget> target) const;
  // The account address of a rule, or "Account no longer available".
  QString accountLabel(const QString& accountID) const;
  // The subject of a loaded Remind Me preview, else "Conversation in " and
  // the account's address (or "a mail account").
  QString reminderTitle(const SnoozedMailReminder& reminder) const;

  void removeRule(const RemoteContentTrustStore::Rule& rule);
  void removePreviousPermissions();
  void unblock(const QString& address);
  void removeReminder(const SnoozedMailReminder& reminder);
  void requestClear(PrivacyClearTarget target) { setPendingClearTarget(target); }
  void cancelClear() { setPendingClearTarget(std::nullopt); }
  void confirmClear();

 private:
  void bump() { setPrivacyRevision(privacyRevision() + 1); }
  void reloadThreads();
  void reloadRemindMeThenThreads();
  MailboxModel* mailbox() const { return services_.mailbox ? services_.mailbox() : nullptr; }

  GeneralSettingsServices services_;
};

}  // namespace pimo::ui

Q_DECLARE_METATYPE(pimo::ui::OptionalPrivacyClearTarget)
