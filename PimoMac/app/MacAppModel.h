// The root model of the application: one per process, on the GUI thread.
//
//   MacAppModel model({.clock = clock});
//   co_await model.start();           // first-run choice, or the core boots
//   model.bootPhase();                // what the root view routes on
//   model.requestSystemRecovery();    // after a wake, a network change, an activation
//   auto report = co_await model.prepareForTermination();
//
// start() decides from the storage folder alone whether the first-run
// choice shows (no database and no account store, or an accounts-only
// import that failed earlier) or the core boots. boot() creates the core
// service on a worker thread (never the GUI thread), bootstraps it, builds
// the child models over one command client, starts the event task, awaits
// the mailbox's first account load and moves to `ready`.
//
// Once the core runs, every event goes, in order, to the mailbox model, the
// composer centre, the account settings and then to the new-mail
// notification controller (with the mailbox's accounts). The event stream keeps the newest 64 events; when it reports
// that it dropped some, the mailbox reloads its accounts and threads once
// the burst has been handed out, so no model stays stale.
//
// Every observed property notifies only when its value changes. Phase
// changes are logged as "phase=<case> t_ms=<ms since process start>" in the
// debug category "pimo.perf" (off unless QT_LOGGING_RULES enables it), with
// "core-created t_ms=..." once the core service exists; the lines carry no
// path, account or message.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/accounts/AccountSetupModel.h"
#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/intelligence/MailIntelligenceStack.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/app/CoreLegacyDataMigrator.h"
#include "PimoMac/app/CoreMailRecoveryService.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/GmailOAuthClientConfiguration.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class QwenModelDeliveryModel;
class ThreadIntelligenceModel;

// The boot phases, as the root view routes on them.
namespace boot_phase {
struct Launching {
  bool operator==(const Launching&) const = default;
};
struct PreparingData {
  bool operator==(const PreparingData&) const = default;
};
struct StartingCore {
  bool operator==(const StartingCore&) const = default;
};
// The first-run choice; the error of the last first-run action, if any.
struct FirstRun {
  std::optional<QString> errorMessage;
  bool operator==(const FirstRun&) const = default;
};
struct Ready {
  client::PimoCoreBootstrapReport report;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  QString message;
  bool operator==(const Failed&) const = default;
};
}  // namespace boot_phase
using BootPhase = std::variant<boot_phase::Launching, boot_phase::PreparingData, boot_phase::StartingCore,
                               boot_phase::FirstRun, boot_phase::Ready, boot_phase::Failed>;
// "launching", "preparingData", "startingCore", "firstRun", "ready", "failed".
const char* bootPhaseName(const BootPhase& phase);

namespace legacy_account_recovery {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Recovering {
  bool operator==(const Recovering&) const = default;
};
struct Finished {
  client::LegacyAccountRecoveryReport report;
  bool operator==(const Finished&) const = default;
};
struct Failed {
  QString message;
  bool operator==(const Failed&) const = default;
};
}  // namespace legacy_account_recovery
using LegacyAccountRecoveryState = std::variant<legacy_account_recovery::Idle, legacy_account_recovery::Recovering,
                                                legacy_account_recovery::Finished, legacy_account_recovery::Failed>;

namespace mail_recovery {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct Loaded {
  std::vector<client::MailRecoverySet> sets;
  bool operator==(const Loaded&) const = default;
};
struct Failed {
  QString message;
  bool operator==(const Failed&) const = default;
};
}  // namespace mail_recovery
using MailRecoveryState =
    std::variant<mail_recovery::Idle, mail_recovery::Loading, mail_recovery::Loaded, mail_recovery::Failed>;

namespace mail_recovery_action {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Exporting {
  bool operator==(const Exporting&) const = default;
};
struct Completed {
  client::MailRecoveryExportReport report;
  bool operator==(const Completed&) const = default;
};
struct Failed {
  QString message;
  bool operator==(const Failed&) const = default;
};
}  // namespace mail_recovery_action
using MailRecoveryActionState = std::variant<mail_recovery_action::Idle, mail_recovery_action::Exporting,
                                             mail_recovery_action::Completed, mail_recovery_action::Failed>;

using OptionalLegacyMigrationReport = std::optional<client::LegacyMigrationReport>;
using OptionalLegacyStorageInspection = std::optional<client::LegacyStorageInspection>;
using OptionalURL = std::optional<QUrl>;
using OptionalPath = std::optional<QString>;
using CoreServicePointer = std::shared_ptr<client::PimoCoreService>;
// Owned by the application model (its child).
using MailboxModelPointer = MailboxModel*;
using AccountSetupModelPointer = AccountSetupModel*;
using AccountSettingsModelPointer = AccountSettingsModel*;
using ComposerCenterPointer = ComposerCenterModel*;
using InvoiceModelPointer = InvoiceModel*;

// What the model hands the new-mail notification controller: every event
// with the mailbox's accounts, and the unread inbox counts after the first
// load.
class MailNotificationHandling {
 public:
  virtual ~MailNotificationHandling() = default;
  virtual void handle(const wire::CoreEvent& event, const MailAccountList& accounts) = 0;
  virtual void setUnreadByAccount(const std::map<QString, std::int64_t>& unread) = 0;
  virtual void updateDockBadge() = 0;
};

struct MacAppModelDependencies {
  // The clock the child models wait on (required).
  Clock* clock = nullptr;
  // The core's storage folder; none: PimoCoreService::privateStorageURL().
  std::optional<QString> storageRoot;
  // Defaults: CoreLegacyDataMigrator, CoreMailRecoveryService.
  std::shared_ptr<client::LegacyDataMigrating> legacyMigrator;
  std::shared_ptr<client::MailRecoveryServing> mailRecoveryService;
  // Creates the core service on a worker thread; default: the core itself.
  std::function<CoreServicePointer(const QString& storageRoot)> makeCoreService;
  // The new-mail notification controller, when the program has one.
  std::shared_ptr<MailNotificationHandling> mailNotificationController;
  // The MX lookups of account setup; default: the system resolver.
  std::shared_ptr<const MxHostResolving> mxResolver;
  // Opens a page in the person's default browser (the program passes
  // QDesktopServices::openUrl); none: every Gmail sign-in fails to open it.
  std::function<bool(const QUrl&)> openBrowser;
  // The browser sign-in of the account setup; default: a
  // NativeWebAuthenticator over openBrowser.
  std::shared_ptr<WebAuthenticating> webAuthenticator;
  // The assistant and the local model's delivery built at launch; without a
  // service, an assistant without providers.
  MailIntelligenceComponents intelligence;
};

class MacAppModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MacAppModel)
  PIMO_OBSERVABLE(pimo::ui::BootPhase, bootPhase, BootPhase)
  PIMO_OBSERVABLE(pimo::ui::MailboxModelPointer, mailboxModel, MailboxModel)
  PIMO_OBSERVABLE(pimo::ui::AccountSetupModelPointer, accountSetupModel, AccountSetupModel)
  PIMO_OBSERVABLE(pimo::ui::AccountSettingsModelPointer, accountSettingsModel, AccountSettingsModel)
  PIMO_OBSERVABLE(pimo::ui::ComposerCenterPointer, composerCenter, ComposerCenter)
  PIMO_OBSERVABLE(pimo::ui::InvoiceModelPointer, invoiceModel, InvoiceModel)
  PIMO_OBSERVABLE(pimo::ui::OptionalLegacyMigrationReport, lastMigrationReport, LastMigrationReport)
  PIMO_OBSERVABLE(pimo::ui::OptionalLegacyStorageInspection, legacyMigrationInspection, LegacyMigrationInspection)
  PIMO_OBSERVABLE(pimo::ui::OptionalURL, pendingMailtoURL, PendingMailtoURL)
  PIMO_OBSERVABLE(pimo::ui::LegacyAccountRecoveryState, legacyAccountRecoveryState, LegacyAccountRecoveryState)
  PIMO_OBSERVABLE(pimo::ui::MailRecoveryState, mailRecoveryState, MailRecoveryState)
  PIMO_OBSERVABLE(pimo::ui::MailRecoveryActionState, mailRecoveryActionState, MailRecoveryActionState)
  PIMO_OBSERVABLE(pimo::ui::CoreServicePointer, coreService, CoreService)
  PIMO_OBSERVABLE(pimo::ui::TaskHandle, systemRecoveryTask, SystemRecoveryTask)
  PIMO_OBSERVABLE(bool, hasPendingSystemRecovery, HasPendingSystemRecovery)
  PIMO_OBSERVABLE(pimo::ui::OptionalPath, pendingLegacySourceRoot, PendingLegacySourceRoot)

 public:
  explicit MacAppModel(MacAppModelDependencies dependencies, QObject* parent = nullptr);
  ~MacAppModel() override;

  const std::optional<QString>& storageRoot() const { return storageRoot_; }
  client::LegacyDataMigrating& legacyMigrator() const { return *legacyMigrator_; }
  client::MailRecoveryServing& mailRecoveryService() const { return *mailRecoveryService_; }
  const std::shared_ptr<MailNotificationHandling>& mailNotificationController() const {
    return mailNotificationController_;
  }
  const TaskHandle& eventTask() const { return eventTask_; }
  // The Gmail sign-in of the account settings (renewing an authorisation):
  // its own authenticator, so it never waits on the setup's.
  const std::shared_ptr<WebAuthenticating>& accountSettingsAuthenticator() const {
    return accountSettingsAuthenticator_;
  }
  const client::GmailOAuthClientConfiguration& accountSettingsOAuthConfiguration() const {
    return accountSettingsOAuthConfiguration_;
  }
  const TaskHandle& supplementalStartupTask() const { return supplementalStartupTask_; }
  // Where the Settings window opens: made with the model, never replaced.
  SettingsNavigationModel* settingsNavigation() const { return settingsNavigation_; }
  // The summaries of the reading pane, over the launch's assistant; made
  // with the model.
  ThreadIntelligenceModel* threadIntelligence() const { return threadIntelligence_; }
  // The local model's delivery over the launch's manager; made with the model.
  QwenModelDeliveryModel* qwenModelDeliveryModel() const { return qwenModelDeliveryModel_; }
  const MailIntelligenceComponents& intelligenceComponents() const { return intelligence_; }

  // Start and boot. A boot while another runs returns at once.
  Task<void> start();
  Task<void> boot();

  // The first-run actions (only while the first-run choice shows).
  Task<void> continueWithPreviousData();
  Task<void> inspectLegacyData(QString folder);
  Task<void> setUpNewMailbox();
  // Recovers the accounts of an older data folder while the mailbox runs.
  Task<void> recoverLegacyAccounts(QString folder);
  // The recovery copies, while the boot has failed.
  Task<void> loadMailRecoveryState();
  Task<void> exportRecoveryCopy(client::MailRecoverySet set, QString destination);
  // The status sentence of the export; none while idle.
  std::optional<QString> mailRecoveryActionMessage() const;

  // At most one "sync.resumeAfterSystemRecovery" in flight; requests that
  // come meanwhile, or before the boot is ready, make exactly one more.
  void requestSystemRecovery();
  // Cancels the model's tasks, then prepares the core (none without one).
  Task<std::optional<client::PimoCoreTerminationReport>> prepareForTermination();

  // Keeps a "mailto:" URL (any case of the scheme) until a composer takes it.
  void handleOpenURL(const QUrl& url);
  // The UUID of a new composer for the waiting URL, registered in the
  // composer centre for the selected account; none while no composer can be
  // made (before the boot, or with no account: the URL keeps waiting).
  std::optional<QUuid> openPendingMailtoComposer();

  // The event task over a stream (the boot starts it over the core's pump).
  void startEventTask(client::EventStream stream);

 private:
  std::optional<QString> resolvedStorageRoot(QString* failure) const;
  void enterPhase(BootPhase phase);
  Task<void> bootFailed(QString message);
  void buildChildModels(const CoreServicePointer& service);
  // What follows a new account: the mailbox lists it, then the account
  // settings reload.
  static Task<void> reloadAfterAccountAdded(QPointer<MacAppModel> self);
  // What follows an account action of the settings: the mailbox lists the
  // accounts again.
  static Task<void> reloadAfterAccountsChanged(QPointer<MacAppModel> self);
  void startSupplementalStartupTask();
  Task<void> runSupplementalStartup();
  Task<void> runEvents(client::EventStream stream);
  void handOut(const wire::CoreEvent& event);
  Task<void> sendSystemRecovery(CoreServicePointer service);

  Clock* clock_;
  std::optional<QString> storageRoot_;
  std::shared_ptr<client::LegacyDataMigrating> legacyMigrator_;
  std::shared_ptr<client::MailRecoveryServing> mailRecoveryService_;
  std::function<CoreServicePointer(const QString&)> makeCoreService_;
  std::shared_ptr<MailNotificationHandling> mailNotificationController_;
  std::shared_ptr<const MxHostResolving> mxResolver_;
  // One sign-in pair each for the account setup and the account settings.
  std::shared_ptr<WebAuthenticating> webAuthenticator_;
  client::GmailOAuthClientConfiguration oauthConfiguration_;
  std::shared_ptr<WebAuthenticating> accountSettingsAuthenticator_;
  client::GmailOAuthClientConfiguration accountSettingsOAuthConfiguration_;
  TaskHandle eventTask_;
  TaskHandle supplementalStartupTask_;
  SettingsNavigationModel* settingsNavigation_ = new SettingsNavigationModel(this);
  MailIntelligenceComponents intelligence_;
  ThreadIntelligenceModel* threadIntelligence_ = nullptr;
  QwenModelDeliveryModel* qwenModelDeliveryModel_ = nullptr;
  bool startRequested_ = false;
  bool booting_ = false;
  // Set by prepareForTermination: a boot still creating or starting the
  // core stores it and goes no further.
  bool terminating_ = false;
  // Settled when a boot's core creation and bootstrap have ended (the
  // service stored, or dropped after a failure); termination waits for it.
  std::optional<Completion<void>> coreStart_;
};

}  // namespace pimo::ui
