/*
 * Takes the application from launch to a running mailbox and down to termination, with coroutines
 * that move one boot phase. start() chooses between the first-run page and boot(), and the
 * first-run actions that succeed in settling the storage end in boot() as well. boot() makes or
 * reuses the core, bootstraps it, builds the child models, starts the event loop and only then
 * enters Ready. A boot that fails loads the recovery sets instead, which can be exported in that
 * phase. Termination cancels the running tasks, waits for a core start in progress and then
 * prepares the stored core.
 */
#include "PimoMac/app/MacAppModel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QLoggingCategory>

#include <algorithm>
#include <limits>
#include <system_error>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/CoreMailRepository.h"
#include "PimoMac/accounts/MailProviderDiscovery.h"
#include "PimoMac/accounts/MxResolver.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/support/ProcessClock.h"
#include "PimoMac/wire/MailChangeCommands.h"

namespace pimo::ui {

namespace {

Q_LOGGING_CATEGORY(appModelLog, "pimo.appmodel")

template <class Case, class Variant>
bool holds(const Variant& value) {
  return std::holds_alternative<Case>(value);
}

// The text a view shows for what an operation threw: the migrator's and the
// recovery service's own errors, else as the mailbox describes errors.
QString appModelErrorText(const std::exception_ptr& error) {
  // The stored exception is thrown again to learn its type. The empty catch-all lets every other
  // type fall through to errorDescription() below.
  try {
    std::rethrow_exception(error);
  } catch (const client::LegacyDataMigrationError& e) {
    return e.description();
  } catch (const client::MailRecoveryServiceError& e) {
    return e.description();
  } catch (...) {
  }
  return errorDescription(error);
}

// The form in which two folders are compared: absolute, without "." and
// "..", without a final slash.
QString standardizedPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

void logPhase(const BootPhase& phase) {
  qCDebug(pimoPerf, "phase=%s t_ms=%lld", bootPhaseName(phase), millisecondsSinceProcessStart());
}

}  // namespace

const char* bootPhaseName(const BootPhase& phase) {
  static constexpr const char* names[] = {"launching", "preparingData", "startingCore", "firstRun", "ready", "failed"};
  // The index is the position of the current alternative in BootPhase, so the names must keep the
  // variant's order and number: index 4 gives "ready". An alternative added without a name here
  // would read past the array.
  return names[phase.index()];
}

MacAppModel::MacAppModel(MacAppModelDependencies dependencies, QObject* parent)
    : QObject(parent),
      clock_(dependencies.clock),
      storageRoot_(std::move(dependencies.storageRoot)),
      legacyMigrator_(std::move(dependencies.legacyMigrator)),
      mailRecoveryService_(std::move(dependencies.mailRecoveryService)),
      makeCoreService_(std::move(dependencies.makeCoreService)),
      mailNotificationController_(std::move(dependencies.mailNotificationController)),
      mxResolver_(std::move(dependencies.mxResolver)),
      webAuthenticator_(std::move(dependencies.webAuthenticator)),
      oauthConfiguration_(client::GmailOAuthClientConfiguration::fromMainBundle()),
      accountSettingsAuthenticator_(std::make_shared<NativeWebAuthenticator>(*clock_, dependencies.openBrowser)),
      accountSettingsOAuthConfiguration_(client::GmailOAuthClientConfiguration::fromMainBundle()),
      intelligence_(std::move(dependencies.intelligence)) {
  Q_ASSERT(clock_);
  // The fallback must be in place before the next line hands the service to
  // ThreadIntelligenceModel.
  if (!intelligence_.service) intelligence_.service = makeProviderlessIntelligenceService();
  threadIntelligence_ = new ThreadIntelligenceModel(intelligence_.service, *clock_, this);
  qwenModelDeliveryModel_ = new QwenModelDeliveryModel(intelligence_.delivery, intelligence_.isDeliveryConfigured, this);
  // An authenticator passed in serves account setup only. Account settings has its own, built in
  // the initializer list in every case, so the two never share one made here.
  if (!webAuthenticator_) webAuthenticator_ = std::make_shared<NativeWebAuthenticator>(*clock_, dependencies.openBrowser);
  if (!mxResolver_) mxResolver_ = std::make_shared<SystemMxResolver>();
  if (!legacyMigrator_) legacyMigrator_ = std::make_shared<client::CoreLegacyDataMigrator>();
  if (!mailRecoveryService_) mailRecoveryService_ = std::make_shared<client::CoreMailRecoveryService>();
  if (!makeCoreService_) {
    // boot() runs this factory through offload(), away from the GUI thread, so a replacement
    // passed in must not touch widgets or this model.
    makeCoreService_ = [](const QString& root) { return client::PimoCoreService::create(root); };
  }
  setBootPhase(boot_phase::Launching{});
  setMailboxModel(nullptr);
  setAccountSetupModel(nullptr);
  setLegacyAccountRecoveryState(legacy_account_recovery::Idle{});
  setMailRecoveryState(mail_recovery::Idle{});
  setMailRecoveryActionState(mail_recovery_action::Idle{});
  setHasPendingSystemRecovery(false);
  // The first phase is set directly rather than through enterPhase(), which does the logging
  // otherwise, so it is logged by hand.
  logPhase(bootPhase());
}

MacAppModel::~MacAppModel() {
  if (auto task = systemRecoveryTask()) task.cancel();
  supplementalStartupTask_.cancel();
  eventTask_.cancel();
}

// A phase equal to the current one is dropped: it is neither set nor logged a second time.
void MacAppModel::enterPhase(BootPhase phase) {
  if (phase == bootPhase()) return;
  setBootPhase(phase);
  logPhase(phase);
}

// A root given with the dependencies wins over the core service's own. When the result is empty
// the reason is in *failure; on success *failure is left alone, so callers can use the same string
// for a later error.
std::optional<QString> MacAppModel::resolvedStorageRoot(QString* failure) const {
  if (storageRoot_) return storageRoot_;
  try {
    return client::PimoCoreService::privateStorageURL();
  } catch (...) {
    *failure = appModelErrorText(std::current_exception());
    return std::nullopt;
  }
}

// ---- start and boot -------------------------------------------------------------

Task<void> MacAppModel::start() {
  // Once per process: the phase stays `launching` while an import marker is
  // inspected, so the phase alone cannot tell a second call.
  if (!holds<boot_phase::Launching>(bootPhase()) || startRequested_) co_return;
  startRequested_ = true;
  QString failure;
  const auto root = resolvedStorageRoot(&failure);
  if (!root) {
    enterPhase(boot_phase::Failed{failure});
    co_return;
  }
  // With a marker file in the active root, that root itself is inspected as if it were earlier
  // data. Only a failed accounts-only import stops at the first-run page here; other results go on
  // to the ordinary needsFirstRun() check, and an inspection that throws ends in Failed.
  if (client::pathEntryExists(*root + QStringLiteral("/legacy-import.json"))) {
    std::optional<client::LegacyStorageInspection> inspection;
    try {
      inspection = co_await legacyMigrator_->inspectLegacyStorage(*root);
    } catch (...) {
      failure = appModelErrorText(std::current_exception());
    }
    if (!inspection) {
      enterPhase(boot_phase::Failed{failure});
      co_return;
    }
    if (inspection->isFailedImport && inspection->strategy == client::LegacyMigrationStrategy::accountsOnly) {
      // Inspection, source and phase are set as one group because continueWithPreviousData() acts
      // only when all three are there.
      PropertyUpdateGroup group;
      setLegacyMigrationInspection(inspection);
      // The source is the active root itself. setUpNewMailbox() compares the two before it
      // replaces a failed import.
      setPendingLegacySourceRoot(*root);
      enterPhase(boot_phase::FirstRun{});
      co_return;
    }
  }
  if (legacyMigrator_->needsFirstRun(*root)) {
    enterPhase(boot_phase::FirstRun{});
    co_return;
  }
  co_await boot();
}

// Can be run again after a failure: it makes a core only when none is stored and adds only the
// models that are still absent. A core whose bootstrap fails is discarded if this boot made it,
// while one stored earlier stays and is bootstrapped again next time.
Task<void> MacAppModel::boot() {
  // One boot at a time: a second one ("Try Again" pressed twice) would make
  // a second core on the same database.
  if (booting_) co_return;
  booting_ = true;
  // The destructor resets the flag on every way out of the coroutine, so no early co_return can
  // block later boots.
  struct BootingFlag {
    QPointer<MacAppModel> model;  // null once the model is gone
    ~BootingFlag() {
      if (model) model->booting_ = false;
    }
  } bootingFlag{this};
  // A startup task left from an earlier boot is cancelled; it looks at its token before it sets
  // any badge counts.
  supplementalStartupTask_.cancel();
  supplementalStartupTask_ = TaskHandle();
  // Once a quit has begun, a retry must not make another core that nobody would prepare and free.
  if (terminating_) co_return;
  enterPhase(boot_phase::StartingCore{});
  // However this boot ends, a termination waiting for the core's start
  // goes on afterwards.
  const Completion<void> coreStart;
  // Copies of a Completion share one state: the model keeps one, the guard below completes
  // another, and prepareForTermination() waits on a third. Each boot needs a fresh one, because
  // one that is done stays done.
  coreStart_ = coreStart;
  struct CoreStartSettled {
    Completion<void> done;
    ~CoreStartSettled() { done.complete(); }
  } coreStartSettled{coreStart};

  CoreServicePointer service = coreService();
  const bool isNew = !service;
  // The text is kept and handled after the catch block because bootFailed() has to be awaited, and
  // C++ allows no co_await inside a handler.
  std::optional<QString> failure;
  if (isNew) {
    QString rootFailure;
    const auto root = resolvedStorageRoot(&rootFailure);
    if (!root) {
      co_await bootFailed(rootFailure);
      co_return;
    }
    // Creating the core opens and migrates the database: never here.
    auto create = [make = makeCoreService_, root = *root] { return make(root); };
    try {
      // The job carries its own copies of the factory and the root, so the worker thread reads
      // nothing from the model.
      service = co_await offload(WorkPool::fileOps, std::move(create));
    } catch (...) {
      failure = appModelErrorText(std::current_exception());
    }
    if (failure) {
      co_await bootFailed(*failure);
      co_return;
    }
    qCDebug(pimoPerf, "core-created t_ms=%lld", millisecondsSinceProcessStart());
    if (terminating_) {
      // The quit came while the core was being made: it is stored so that
      // the termination prepares and frees it, and nothing else starts.
      setCoreService(service);
      co_return;
    }
  }

  std::optional<client::PimoCoreBootstrapReport> report;
  try {
    report = co_await service->bootstrap();
  } catch (...) {
    failure = appModelErrorText(std::current_exception());
  }
  if (!report) {
    if (isNew) {
      // Dropped, never stored: a later boot makes a fresh one. Freeing the
      // core waits for its threads, so it goes off the GUI thread.
      auto drop = [dropped = std::move(service)]() mutable { dropped.reset(); };
      // Awaited, so the old core is gone before Failed is entered and before booting_ is reset. A
      // retry therefore cannot open the database while the dropped core still holds it.
      co_await offload(WorkPool::fileOps, std::move(drop));
    }
    co_await bootFailed(failure.value_or(QString()));
    co_return;
  }

  // Stored before the check for a quit, because prepareForTermination() looks for the core in
  // coreService() as soon as this boot has ended.
  if (isNew) setCoreService(service);
  if (terminating_) co_return;
  // The models come before the event pump, so that handOut() finds its receivers from the first
  // event on.
  buildChildModels(service);
  // The event loop belongs to the core, not to one boot. If an earlier boot started it, its pump
  // and stream stay in use and no second loop competes for the events.
  if (!eventTask_) {
    client::EventStream stream;
    service->startEventPump(stream);
    startEventTask(stream);
  }
  // Awaited before Ready, so whoever reacts to that phase finds the account load finished.
  if (MailboxModel* mailbox = mailboxModel()) co_await mailbox->loadAccounts(false);

  enterPhase(boot_phase::Ready{*report});
  {
    // Recovery sets and export results from an earlier failed boot mean nothing once the mailbox
    // runs.
    PropertyUpdateGroup group;
    setMailRecoveryState(mail_recovery::Idle{});
    setMailRecoveryActionState(mail_recovery_action::Idle{});
  }
  startSupplementalStartupTask();
  // Must follow Ready, since in any other phase the call only marks a request as pending. It is
  // made after every successful boot, with or without such a mark.
  requestSystemRecovery();
}

Task<void> MacAppModel::bootFailed(QString message) {
  // The phase goes first: loadMailRecoveryState() returns at once in any phase but Failed.
  enterPhase(boot_phase::Failed{std::move(message)});
  co_await loadMailRecoveryState();
}

// Each model is made only when it is absent, so a repeated boot keeps the existing ones and their
// state. They go on using the client they were built with, which fits because a stored core is
// reused too. This object is the parent of all of them and frees them.
void MacAppModel::buildChildModels(const CoreServicePointer& service) {
  // One command client for every repository.
  const client::CoreAPIClient client(service);
  if (!mailboxModel()) {
    auto* mailbox = new MailboxModel(CoreMailRepository(client), CoreAccountRepository(client),
                                     std::make_shared<CoreAttachmentExporter>(), *clock_, this);
    setMailboxModel(mailbox);
  }
  if (!accountSetupModel()) {
    // The callback holds a weak pointer because an account may be added after this model is gone.
    // The lambda is no coroutine itself: it passes the pointer on as a parameter, which the called
    // coroutine copies into its own frame, whereas captures would die with the lambda.
    QPointer<MacAppModel> self(this);
    auto accountAdded = [self]() -> Task<void> { return reloadAfterAccountAdded(self); };
    auto* setup = new AccountSetupModel({.repository = CoreAccountRepository(client),
                                         .discovery = std::make_shared<NativeMailProviderDiscovery>(mxResolver_),
                                         .authenticator = webAuthenticator_,
                                         .gmailRedirectURI = oauthConfiguration_.redirectURI(),
                                         .onAccountAdded = accountAdded},
                                        this);
    setAccountSetupModel(setup);
  }
  if (!accountSettingsModel()) {
    QPointer<MacAppModel> self(this);
    auto accountsChanged = [self]() -> Task<void> { return reloadAfterAccountsChanged(self); };
    auto* settings = new AccountSettingsModel({.repository = std::make_shared<CoreAccountRepository>(client),
                                               .authenticator = accountSettingsAuthenticator_,
                                               .gmailRedirectURI = accountSettingsOAuthConfiguration_.redirectURI(),
                                               .onAccountsChanged = accountsChanged,
                                               .clock = clock_},
                                              this);
    setAccountSettingsModel(settings);
  }
  if (!invoiceModel()) {
    // The library's first load is the main window's to start.
    auto* invoices = new InvoiceModel({.repository = std::make_shared<CoreInvoiceRepository>(client),
                                       .exporter = std::make_shared<CoreAttachmentExporter>(),
                                       .clock = clock_,
                                       .defaults = nullptr,
                                       .referenceDate = std::nullopt},
                                      this);
    setInvoiceModel(invoices);
  }
  if (!composerCenter()) {
    auto* center = new ComposerCenterModel(std::make_shared<CoreComposerRepository>(client), *clock_, this);
    setComposerCenter(center);
  }
}

// Either model, or this one, may be deleted while a reload waits. That is why the models are held
// by QPointer and self is checked again after the first co_await.
Task<void> MacAppModel::reloadAfterAccountAdded(QPointer<MacAppModel> self) {
  if (!self) co_return;
  if (QPointer<MailboxModel> mailbox = self->mailboxModel()) co_await mailbox->reloadAccounts();
  if (!self) co_return;
  if (QPointer<AccountSettingsModel> settings = self->accountSettingsModel()) co_await settings->reload();
}

// The settings model is the one that reports this change, so only the mailbox is reloaded here.
Task<void> MacAppModel::reloadAfterAccountsChanged(QPointer<MacAppModel> self) {
  if (!self) co_return;
  if (QPointer<MailboxModel> mailbox = self->mailboxModel()) co_await mailbox->reloadAccounts();
}

// ---- first-run actions --------------------------------------------------------------

Task<void> MacAppModel::continueWithPreviousData() {
  const auto source = pendingLegacySourceRoot();
  if (!holds<boot_phase::FirstRun>(bootPhase()) || !legacyMigrationInspection() || !source) co_return;
  // Leaving FirstRun before the first co_await shuts out a second press, which then fails the
  // check above.
  enterPhase(boot_phase::PreparingData{});
  QString failure;
  const auto root = resolvedStorageRoot(&failure);
  if (!root) {
    enterPhase(boot_phase::FirstRun{failure});
    co_return;
  }
  std::optional<client::LegacyMigrationReport> report;
  try {
    report = co_await legacyMigrator_->migrateLegacyStorage(*source, *root);
  } catch (...) {
    failure = appModelErrorText(std::current_exception());
  }
  if (!report) {
    // Inspection and source are still set, so the same choice can be tried again from the
    // first-run page, now with the error text.
    enterPhase(boot_phase::FirstRun{failure});
    co_return;
  }
  {
    // The import is done and its source must not be offered again. From here on a failure belongs
    // to boot() and ends in Failed, not in FirstRun.
    PropertyUpdateGroup group;
    setLastMigrationReport(report);
    setLegacyMigrationInspection(std::nullopt);
    setPendingLegacySourceRoot(std::nullopt);
  }
  co_await boot();
}

Task<void> MacAppModel::inspectLegacyData(QString folder) {
  if (!holds<boot_phase::FirstRun>(bootPhase())) co_return;
  enterPhase(boot_phase::PreparingData{});
  std::optional<client::LegacyStorageInspection> inspection;
  QString failure;
  try {
    inspection = co_await legacyMigrator_->inspectLegacyStorage(folder);
  } catch (...) {
    failure = appModelErrorText(std::current_exception());
  }
  if (!inspection) {
    // A folder that cannot be inspected leaves an earlier inspection and its source as they were.
    // The two change together, so they never describe different folders.
    enterPhase(boot_phase::FirstRun{failure});
    co_return;
  }
  PropertyUpdateGroup group;
  setLegacyMigrationInspection(inspection);
  setPendingLegacySourceRoot(folder);
  enterPhase(boot_phase::FirstRun{});
}

Task<void> MacAppModel::setUpNewMailbox() {
  if (!holds<boot_phase::FirstRun>(bootPhase())) co_return;
  const auto inspection = legacyMigrationInspection();
  const auto source = pendingLegacySourceRoot();
  // Only a failed import has to be replaced before the boot. Any other inspected folder is merely
  // forgotten, and its data is not touched.
  if (inspection && inspection->isFailedImport && source) {
    enterPhase(boot_phase::PreparingData{});
    QString failure;
    const auto root = resolvedStorageRoot(&failure);
    if (!root) {
      enterPhase(boot_phase::FirstRun{failure});
      co_return;
    }
    // The replacement works on the active root, so that must be the folder in which the failed
    // import was found. "/data/pimo/" and "/data/./pimo" both compare as "/data/pimo"; symbolic
    // links are not resolved.
    if (standardizedPath(*source) != standardizedPath(*root)) {
      const auto refused = client::LegacyDataMigrationError::failed(
          pimo::ui::tr("The failed import no longer matches Pimo's active storage."));
      enterPhase(boot_phase::FirstRun{refused.description()});
      co_return;
    }
    // No result is taken from the awaited call, so this flag tells success from a caught error.
    bool replaced = false;
    try {
      co_await legacyMigrator_->replaceFailedLegacyImportWithFreshStorage(*root);
      replaced = true;
    } catch (...) {
      failure = appModelErrorText(std::current_exception());
    }
    if (!replaced) {
      enterPhase(boot_phase::FirstRun{failure});
      co_return;
    }
  }
  {
    PropertyUpdateGroup group;
    setLegacyMigrationInspection(std::nullopt);
    setPendingLegacySourceRoot(std::nullopt);
  }
  co_await boot();
}

// Runs beside a working mailbox: the boot phase stays Ready and progress shows only in the
// recovery state. Recovering blocks a second run; after Failed or Finished it can be started
// again.
Task<void> MacAppModel::recoverLegacyAccounts(QString folder) {
  if (!holds<boot_phase::Ready>(bootPhase()) || holds<legacy_account_recovery::Recovering>(legacyAccountRecoveryState()))
    co_return;
  setLegacyAccountRecoveryState(legacy_account_recovery::Recovering{});
  std::optional<client::LegacyAccountRecoveryReport> report;
  QString failure;
  try {
    report = co_await legacyMigrator_->recoverLegacyAccounts(folder);
  } catch (...) {
    failure = appModelErrorText(std::current_exception());
  }
  if (!report) {
    setLegacyAccountRecoveryState(legacy_account_recovery::Failed{failure});
    co_return;
  }
  // The reload comes before Finished, so the account list has been refreshed by the time success
  // is shown.
  if (MailboxModel* mailbox = mailboxModel()) co_await mailbox->reloadAccounts();
  // The account settings model reloads here once the program has one.
  setLegacyAccountRecoveryState(legacy_account_recovery::Finished{*report});
}

// ---- mail recovery --------------------------------------------------------------------

Task<void> MacAppModel::loadMailRecoveryState() {
  // A running export is left alone, because the reset to Idle below would hide its progress and
  // lift the guard against a second export.
  if (!holds<boot_phase::Failed>(bootPhase()) || holds<mail_recovery_action::Exporting>(mailRecoveryActionState()))
    co_return;
  {
    PropertyUpdateGroup group;
    setMailRecoveryState(mail_recovery::Loading{});
    setMailRecoveryActionState(mail_recovery_action::Idle{});
  }
  QString failure;
  const auto root = resolvedStorageRoot(&failure);
  if (!root) {
    setMailRecoveryState(mail_recovery::Failed{failure});
    co_return;
  }
  // An empty list is a valid answer, so the optional, not the list's size, marks a failure.
  std::optional<std::vector<client::MailRecoverySet>> sets;
  try {
    sets = co_await mailRecoveryService_->listRecoverySets(*root);
  } catch (...) {
    failure = appModelErrorText(std::current_exception());
  }
  if (!sets) {
    setMailRecoveryState(mail_recovery::Failed{failure});
    co_return;
  }
  setMailRecoveryState(mail_recovery::Loaded{std::move(*sets)});
}

Task<void> MacAppModel::exportRecoveryCopy(client::MailRecoverySet set, QString destination) {
  // An invalid set, a wrong phase or a second request during an export is refused silently, and
  // the action state stays as it was.
  if (!holds<boot_phase::Failed>(bootPhase()) || !set.isValid ||
      holds<mail_recovery_action::Exporting>(mailRecoveryActionState()))
    co_return;
  setMailRecoveryActionState(mail_recovery_action::Exporting{});
  QString failure;
  const auto root = resolvedStorageRoot(&failure);
  if (!root) {
    setMailRecoveryActionState(mail_recovery_action::Failed{failure});
    co_return;
  }
  std::optional<client::MailRecoveryExportReport> report;
  try {
    report = co_await mailRecoveryService_->exportRecoverySet(*root, set.id, destination);
  } catch (...) {
    failure = appModelErrorText(std::current_exception());
  }
  if (!report) {
    setMailRecoveryActionState(mail_recovery_action::Failed{failure});
    co_return;
  }
  setMailRecoveryActionState(mail_recovery_action::Completed{*report});
}

std::optional<QString> MacAppModel::mailRecoveryActionMessage() const {
  return std::visit(
      [](const auto& state) -> std::optional<QString> {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, mail_recovery_action::Idle>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<S, mail_recovery_action::Exporting>) {
          return pimo::ui::tr("Exporting recovery copy…");
        } else if constexpr (std::is_same_v<S, mail_recovery_action::Completed>) {
          // The byte count is unsigned and the formatter takes a signed number, so 2^63 would turn
          // negative without this limit. The SI format counts in thousands: 1500000 bytes show as
          // 1.5 MB in an English locale.
          constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
          const auto bytes = static_cast<qint64>(std::min(state.report.archiveBytes, largest));
          return format(pimo::ui::tr("Recovery copy exported (%@). Your active mailbox was not changed."),
                        QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat));
        } else {
          // Failed lands here. A state added to the variant would too, and compiles only if it has
          // a message member.
          return state.message;
        }
      },
      mailRecoveryActionState());
}

// ---- events ---------------------------------------------------------------------------

void MacAppModel::startEventTask(client::EventStream stream) {
  if (eventTask_) return;
  Task<void> task = runEvents(std::move(stream));
  // The coroutine goes on after the local task object is gone; the handle stays behind as the
  // means to cancel it.
  eventTask_ = task.handle();
}

namespace {

// After events were lost unseen: the accounts, the list with its folder
// counts, and the open thread when the list kept it (its page may have
// changed with them; a list that lost it has opened another one already).
Task<void> reloadAfterMissedEvents(QPointer<MailboxModel> mailbox) {
  const std::optional<QString> open = mailbox->selectedThreadKey();
  co_await mailbox->reloadAccounts();
  if (mailbox && open && mailbox->selectedThreadKey() == open) co_await mailbox->reloadSelectedThread();
}

}  // namespace

Task<void> MacAppModel::runEvents(client::EventStream stream) {
  const CancellationToken token = co_await currentTaskToken();
  // Kept across rounds so that one burst costs one reload. If a drop is noticed at the first of
  // five waiting events, the flag stays set through the next four, and the reload starts after the
  // fifth, when nothing waits any more.
  bool reloadAfterBurst = false;
  // An empty result ends the loop. The token is passed along so that cancelling eventTask_ reaches
  // a wait in progress.
  while (auto event = co_await stream.next(token)) {
    handOut(*event);
    // Events were dropped, by this stream or by the core's own channel (its
    // marker event): once the burst has been handed out, the mailbox
    // reloads what they may have changed, the open thread included.
    if (stream.takeDroppedCount() > 0 || event->event == "core.eventsDropped") reloadAfterBurst = true;
    if (reloadAfterBurst && stream.waitingCount() == 0) {
      reloadAfterBurst = false;
      if (MailboxModel* mailbox = mailboxModel()) {
        // Not awaited, so later events are still handed out while the mailbox reloads.
        Task<void> reload = reloadAfterMissedEvents(mailbox);
        (void)reload;
      }
    }
  }
}

void MacAppModel::handOut(const wire::CoreEvent& event) {
  // A receiver that fails on an event never stops the fan-out.
  MailboxModel* mailbox = mailboxModel();
  if (mailbox) {
    try {
      mailbox->handleCoreEvent(event);
    } catch (const std::exception& e) {
      qCWarning(appModelLog, "the mailbox could not take the event %s: %s", event.event.c_str(), e.what());
    }
  }
  if (InvoiceModel* invoices = invoiceModel()) {
    try {
      // The invoice model gets only the event's name, while the other receivers get the whole
      // event.
      invoices->handleCoreEvent(QString::fromStdString(event.event));
    } catch (const std::exception& e) {
      qCWarning(appModelLog, "the invoice model could not take the event %s: %s", event.event.c_str(), e.what());
    }
  }
  if (ComposerCenterModel* center = composerCenter()) {
    try {
      center->handleCoreEvent(event);
    } catch (const std::exception& e) {
      qCWarning(appModelLog, "the composer centre could not take the event %s: %s", event.event.c_str(), e.what());
    }
  }
  if (AccountSettingsModel* settings = accountSettingsModel()) {
    try {
      settings->handleCoreEvent(event);
    } catch (const std::exception& e) {
      qCWarning(appModelLog, "the account settings could not take the event %s: %s", event.event.c_str(), e.what());
    }
  }
  if (mailNotificationController_) {
    try {
      // The mailbox has had its turn with this event before its accounts are read here. Without a
      // mailbox the controller gets an empty list.
      mailNotificationController_->handle(event, mailbox ? mailbox->accounts() : MailAccountList{});
    } catch (const std::exception& e) {
      qCWarning(appModelLog, "notifications could not take the event %s: %s", event.event.c_str(), e.what());
    }
  }
}

void MacAppModel::startSupplementalStartupTask() {
  supplementalStartupTask_.cancel();
  Task<void> task = runSupplementalStartup();
  supplementalStartupTask_ = task.handle();
}

Task<void> MacAppModel::runSupplementalStartup() {
  QPointer<MailboxModel> mailbox = mailboxModel();
  if (mailbox) {
    // Waits for the load the mailbox already runs instead of starting another. boot() does not
    // await this task, so a slow load does not hold up Ready.
    const TaskHandle load = mailbox->supplementalLoadTask.handle();
    co_await load.finished();
  }
  const CancellationToken token = co_await currentTaskToken();
  // A cancel or the loss of the mailbox during the wait is noticed here, before any count reaches
  // the notification controller.
  if (token.isCancelled() || !mailbox || !mailNotificationController_) co_return;
  // The counts go in first, so that the badge update after them works with fresh numbers.
  mailNotificationController_->setUnreadByAccount(mailbox->unreadInboxCountsByAccount());
  mailNotificationController_->updateDockBadge();
}

// ---- system recovery ---------------------------------------------------------------

void MacAppModel::requestSystemRecovery() {
  const CoreServicePointer service = coreService();
  // One request runs at a time, and calls made meanwhile collapse into one mark: three of them
  // during a running request lead to a single further request.
  if (!holds<boot_phase::Ready>(bootPhase()) || !service || systemRecoveryTask()) {
    // Sent when the boot ends, or after the request that runs.
    setHasPendingSystemRecovery(true);
    return;
  }
  setHasPendingSystemRecovery(false);
  Task<void> task = sendSystemRecovery(service);
  // The coroutine may already have finished by now and cleared the handle. Storing it then would
  // leave a finished task in place, and every later request would only be marked as pending.
  if (!task.isFinished()) setSystemRecoveryTask(task.handle());
}

// The service is taken by value, so the coroutine holds its own reference to the core while the
// request runs.
Task<void> MacAppModel::sendSystemRecovery(CoreServicePointer service) {
  const CancellationToken token = co_await currentTaskToken();
  const client::CoreAPIClient client(service);
  try {
    const wire::SyncResumeAfterSystemRecoveryRequest request{};
    (void)co_await client.request<wire::SyncResumeAfterSystemRecoveryResult>("sync.resumeAfterSystemRecovery",
                                                                              request);
  } catch (...) {
    // Ignored: the next system event asks again.
  }
  // Termination cancelled this request and cleared it: nothing follows.
  if (token.isCancelled()) co_return;
  // Cleared before the next call, which would otherwise take this request for a running one and
  // only set the mark again.
  setSystemRecoveryTask(TaskHandle());
  if (hasPendingSystemRecovery()) requestSystemRecovery();
}

// ---- termination --------------------------------------------------------------------

Task<std::optional<client::PimoCoreTerminationReport>> MacAppModel::prepareForTermination() {
  // With the mark gone and the request cancelled, no follow-up request can start during
  // termination.
  setHasPendingSystemRecovery(false);
  if (const TaskHandle recovery = systemRecoveryTask()) {
    recovery.cancel();
    setSystemRecoveryTask(TaskHandle());
  }
  supplementalStartupTask_.cancel();
  supplementalStartupTask_ = TaskHandle();
  eventTask_.cancel();
  eventTask_ = TaskHandle();
  // Set before the wait below. boot() checks it after making the core and again after the
  // bootstrap, and then stores the core without building models or starting the event loop.
  terminating_ = true;
  // A boot inside the core's creation or bootstrap (a file-operations
  // thread in the core's constructor) is waited for: the core it makes is
  // stored, then prepared and freed like any other.
  if (coreStart_ && !coreStart_->isDone()) {
    // A local copy keeps the shared state alive for the wait, whatever becomes of the member.
    const Completion<void> started = *coreStart_;
    co_await started.wait();
  }
  // Read only after the wait, since the boot may have stored the core just then. An empty result
  // means there is no core to prepare, for instance when the user quits from the first-run page.
  const CoreServicePointer service = coreService();
  if (!service) co_return std::nullopt;
  co_return co_await service->prepareForTermination();
}

// ---- mailto -----------------------------------------------------------------------------

void MacAppModel::handleOpenURL(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme.isEmpty() || scheme.compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0) return;
  // At most one link waits: a new one replaces a link that has not been opened yet.
  setPendingMailtoURL(url);
}

std::optional<QUuid> MacAppModel::openPendingMailtoComposer() {
  if (!pendingMailtoURL()) return std::nullopt;
  MailboxModel* mailbox = mailboxModel();
  ComposerCenterModel* center = composerCenter();
  // The link stays pending while the mailbox, the composer centre or an active account is absent,
  // so a later call can still open it.
  if (!mailbox || !center) return std::nullopt;
  const std::optional<QString> account = mailbox->activeSelectionAccountID();
  if (!account) return std::nullopt;
  // The link is used up whatever comes back: an empty id goes to the caller, and the link is not
  // tried again.
  const std::optional<QUuid> id = center->openMailto(*pendingMailtoURL(), *account);
  // A URL that is no mailto link never waits (handleOpenURL keeps only those).
  setPendingMailtoURL(std::nullopt);
  return id;
}

}  // namespace pimo::ui

#include "moc_MacAppModel.cpp"
