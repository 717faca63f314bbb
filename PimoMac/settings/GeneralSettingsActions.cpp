/*
 * Carries out the settings pane's actions against the user defaults, the notification centre, the
 * mailbox model and an external program. Results come back through observable properties: a
 * permission status, two message texts, a pending clear target and a revision number. Privacy
 * changes write the defaults first and then raise the revision, so a view that rereads on the new
 * number finds the changed lists. Coroutines and process callbacks can outlast the object, so they
 * hold a guarded pointer and test it before touching members again.
 */
#include "PimoMac/settings/GeneralSettingsActions.h"

#include <QtCore/QProcess>

#include <algorithm>
#include <tuple>

#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/app/DesktopNotifications.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

// confirmClear removes the whole entry under this key or the next one; single removals go through
// unblockSender and removeSnoozeEntry instead.
constexpr const char* kBlockedSendersKey = "mail.localPolicies.blockedSenders";
constexpr const char* kSnoozedThreadsKey = "mail.localPolicies.snoozedThreads";

// The reloads after a change run on the mailbox model (their context), so a
// pane closed meanwhile does not stop them.
Task<void> reloadThreadsOf(MailboxModel* model) {
  QPointer<MailboxModel> alive(model);
  co_await model->reloadThreads(true, false);
}

// The snoozed mail is loaded to the end before the thread reload starts. The model can be
// destroyed during that first wait, hence the check between the two steps.
Task<void> reloadRemindMeThenThreadsOf(MailboxModel* model) {
  QPointer<MailboxModel> alive(model);
  co_await model->loadSnoozedMail();
  if (!alive) co_return;
  co_await model->reloadThreads(true, false);
}

}  // namespace

QString notificationPermissionLabel(int status) {
  // The table holds untranslated labels, and translation happens at lookup. Status 1 gives "Denied
  // in System Settings"; a status without a row, such as 7, falls through to "Unknown".
  for (const auto& row : LinuxSettingsPlatform::kPermissionLabels)
    if (row.status == status) return pimo::ui::tr(row.label);
  return pimo::ui::tr("Unknown");
}

// Status 4 has a label of its own but does not count here, so enableNotifications turns the switch
// off for it as it does for 0 and 1.
bool isNotificationPermitted(int status) { return status == 2 || status == 3; }

QString updateStatusText(const AppUpdateAvailability& availability, bool automaticChecks) {
  using Kind = AppUpdateAvailability::Kind;
  // The automatic-checks setting matters only when updates are available. Two kinds break out to
  // share the final text, and having no default label lets the compiler warn about a kind that is
  // not handled.
  switch (availability.kind) {
    case Kind::available:
      return automaticChecks ? pimo::ui::tr("Automatic checks are on") : pimo::ui::tr("Automatic checks are off");
    case Kind::temporarilyUnavailable:
      return pimo::ui::tr("Disabled while testing");
    case Kind::appStore:
    case Kind::unavailable:
      break;
  }
  return pimo::ui::tr("Updates Unavailable");
}

QString rawValue(PrivacyClearTarget target) {
  switch (target) {
    case PrivacyClearTarget::remoteImages: return QStringLiteral("remoteImages");
    case PrivacyClearTarget::blockedSenders: return QStringLiteral("blockedSenders");
    case PrivacyClearTarget::remindMe: return QStringLiteral("remindMe");
  }
  // Reached only by a value outside the enumerators; the result is then a null string.
  return {};
}

void sortPermissionRules(std::vector<RemoteContentTrustStore::Rule>& rules) {
  // Code-point order of the texts; an absent message id is the empty text.
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) {
    // The tuples hold references, and the temporaries made by value_or live until the end of this
    // full expression, so the comparison has to stay within the one statement.
    return std::forward_as_tuple(a.accountID, a.senderEmail, a.messageID.value_or(QString())) <
           std::forward_as_tuple(b.accountID, b.senderEmail, b.messageID.value_or(QString()));
  });
}

GeneralSettingsActions::GeneralSettingsActions(GeneralSettingsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  setPrivacyRevision(0);
  setAuthorizationStatus(0);
}

GeneralSettingsActions::~GeneralSettingsActions() = default;

// ---- notifications -------------------------------------------------------------------

Task<void> GeneralSettingsActions::refreshAuthorization() {
  // Without a centre the last known status stays as it is, unlike enableNotifications, which then
  // sets 0.
  if (!services_.centre) co_return;
  QPointer<GeneralSettingsActions> self(this);
  const int status = co_await NativeMailNotificationController::authorizationStatus(*services_.centre);
  if (self) setAuthorizationStatus(status);
}

Task<void> GeneralSettingsActions::enableNotifications() {
  QPointer<GeneralSettingsActions> self(this);
  // With no centre this 0 stands, which is not permitted, so the switch is turned back off.
  int status = 0;
  if (services_.centre) {
    // A request that fails counts as refused: the status read after it decides.
    try {
      co_await services_.centre->requestAuthorization();
    } catch (...) {
    }
    // Placed after the try block so that it covers both a completed and a failed request, before
    // services_ is read again.
    if (!self) co_return;
    status = co_await NativeMailNotificationController::authorizationStatus(*services_.centre);
    if (!self) co_return;
  }
  setAuthorizationStatus(status);
  if (!isNotificationPermitted(status))
    defaults().setBoolean(QString::fromLatin1(mail_notification_keys::enabled), false);
}

Task<void> GeneralSettingsActions::sendTestNotification() {
  QPointer<GeneralSettingsActions> self(this);
  // Stays false without a centre, so the person still gets the failure message.
  bool sent = false;
  if (services_.centre)
    sent = co_await NativeMailNotificationController::sendTestNotification(defaults(), *services_.centre);
  if (!self) co_return;
  setTestNotificationMessage(sent ? pimo::ui::tr("Test notification sent.")
                                  : pimo::ui::tr("The test notification could not be sent."));
}

void GeneralSettingsActions::updateDockBadge() {
  if (services_.updateDockBadge) services_.updateDockBadge();
}

// ---- default email app ---------------------------------------------------------------

void GeneralSettingsActions::useAsDefaultMailApp() {
  // Each call starts its own process. As a child of this object it is destroyed, and killed if
  // still running, when the object goes.
  auto* process = new QProcess(this);
  process->setProgram(services_.mimeProgram);
  process->setArguments({QStringLiteral("default"), QString::fromLatin1(LinuxSettingsPlatform::kDesktopEntry),
                         QString::fromLatin1(LinuxSettingsPlatform::kMailtoMimeType)});
  // Keeps standard error apart from standard output, so the explanation read below holds only the
  // tool's error text.
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  QPointer<GeneralSettingsActions> self(this);
  // Whichever answer comes (a finish or a failure to start), once.
  auto answered = std::make_shared<bool>(false);
  // An empty error means success. The process is released with deleteLater because this runs
  // inside one of its own signals.
  auto answer = [self, process, answered](std::optional<QString> error) {
    if (*answered) return;
    *answered = true;
    process->deleteLater();
    if (!self) return;
    self->setDefaultAppMessage(error ? *error : pimo::ui::tr("Pimo is now the default email app."));
  };
  // A process that fails to start never emits finished, so that case is answered here. A crash
  // emits both signals and is left to the finished handler.
  connect(process, &QProcess::errorOccurred, this, [answer](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart)
      answer(pimo::ui::tr("The default email app could not be set: xdg-mime is not available."));
  });
  connect(process, &QProcess::finished, this, [answer, process](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code == 0) return answer(std::nullopt);
    // The tool's own explanation, shown as plain text; else a fixed one.
    const QString told = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    // Exit code 3 with nothing on standard error is reported as 3. After a crash the exit code has
    // no meaning, so -1 is shown.
    answer(told.isEmpty() ? format(pimo::ui::tr("The default email app could not be set (xdg-mime ended with %lld)."),
                                   status == QProcess::NormalExit ? code : -1)
                          : told);
  });
  // Started only after both connections exist, so that no early failure is missed.
  process->start();
}

// ---- privacy -------------------------------------------------------------------------

PrivacyLists GeneralSettingsActions::privacyLists() const {
  // Both the defaults and the clock are dereferenced unchecked here, so the services must supply
  // them.
  UserDefaults& store = defaults();
  PrivacyLists lists;
  lists.rules = RemoteContentTrustStore::rules(store.string(QString::fromLatin1(RemoteContentTrustStore::kImagePermissionsKey)));
  sortPermissionRules(lists.rules);
  lists.previousSenders = RemoteContentTrustStore::legacyTrustedSenders(store);
  lists.blockedSenders = loadBlockedSenders(store);
  lists.reminders = loadSnoozedReminders(services_.clock->wallNow(), store);
  return lists;
}

int GeneralSettingsActions::clearCount(std::optional<PrivacyClearTarget> target) const {
  if (!target) return 0;
  const PrivacyLists lists = privacyLists();
  switch (*target) {
    case PrivacyClearTarget::remoteImages:
      // Three rules and two previous addresses count as 5, matching the two entries confirmClear
      // removes for this target.
      return static_cast<int>(lists.rules.size() + lists.previousSenders.size());
    case PrivacyClearTarget::blockedSenders:
      return static_cast<int>(lists.blockedSenders.size());
    case PrivacyClearTarget::remindMe:
      return static_cast<int>(lists.reminders.size());
  }
  return 0;
}

QString GeneralSettingsActions::accountLabel(const QString& accountID) const {
  if (MailboxModel* model = mailbox())
    for (const wire::MailAccount& account : model->accounts())
      if (QString::fromStdString(account.accountId) == accountID) return QString::fromStdString(account.identity);
  return pimo::ui::tr("Account no longer available");
}

QString GeneralSettingsActions::reminderTitle(const SnoozedMailReminder& reminder) const {
  MailboxModel* model = mailbox();
  if (model) {
    const QString key = reminder.id();
    // A preview with a missing or empty subject is passed over, which leads to the account-based
    // title below.
    for (const SnoozedMailPreview& preview : model->snoozedMail())
      if (preview.reminder.id() == key && preview.subject && !preview.subject->isEmpty()) return *preview.subject;
  }
  QString account = pimo::ui::tr("a mail account");
  if (model)
    for (const wire::MailAccount& known : model->accounts())
      if (QString::fromStdString(known.accountId) == reminder.accountID) {
        account = QString::fromStdString(known.identity);
        break;
      }
  return format(pimo::ui::tr("Conversation in %@"), account);
}

void GeneralSettingsActions::removeRule(const RemoteContentTrustStore::Rule& rule) {
  // Image permissions change no thread list here, so only the revision follows and no mailbox
  // reload.
  RemoteContentTrustStore::removeRule(rule, defaults());
  bump();
}

void GeneralSettingsActions::removePreviousPermissions() {
  defaults().remove(QString::fromLatin1(RemoteContentTrustStore::kLegacyTrustedSendersKey));
  bump();
}

void GeneralSettingsActions::unblock(const QString& address) {
  unblockSender(address, defaults());
  bump();
  reloadThreads();
}

void GeneralSettingsActions::removeReminder(const SnoozedMailReminder& reminder) {
  removeSnoozeEntry(reminder.accountID, reminder.threadID, defaults());
  bump();
  reloadRemindMeThenThreads();
}

void GeneralSettingsActions::confirmClear() {
  // A local copy, since the property is reset below. With nothing pending, a second confirmation
  // does nothing.
  const std::optional<PrivacyClearTarget> target = pendingClearTarget();
  if (!target) return;
  switch (*target) {
    case PrivacyClearTarget::remoteImages:
      defaults().remove(QString::fromLatin1(RemoteContentTrustStore::kImagePermissionsKey));
      defaults().remove(QString::fromLatin1(RemoteContentTrustStore::kLegacyTrustedSendersKey));
      break;
    case PrivacyClearTarget::blockedSenders:
      defaults().remove(QString::fromLatin1(kBlockedSendersKey));
      // The entry is removed before the reload starts, so the reload cannot run ahead of the
      // change.
      reloadThreads();
      break;
    case PrivacyClearTarget::remindMe:
      defaults().remove(QString::fromLatin1(kSnoozedThreadsKey));
      reloadRemindMeThenThreads();
      break;
  }
  setPendingClearTarget(std::nullopt);
  bump();
}

void GeneralSettingsActions::reloadThreads() {
  // The task is not awaited, so the caller continues at once; without a mailbox model there is
  // nothing to reload.
  if (MailboxModel* model = mailbox()) (void)reloadThreadsOf(model);
}

void GeneralSettingsActions::reloadRemindMeThenThreads() {
  if (MailboxModel* model = mailbox()) (void)reloadRemindMeThenThreadsOf(model);
}

}  // namespace pimo::ui

#include "moc_GeneralSettingsActions.cpp"
