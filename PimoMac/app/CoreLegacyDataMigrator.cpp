/*
 * Turns the JSON replies of the core's legacy data functions into typed results or
 * LegacyDataMigrationError. Each public operation encodes its paths, then hands a bridge call and
 * a matching static reader to runLegacyOperation, which runs both on a worker pool. The readers
 * share one envelope decoder and then apply their own rules for "ok", "data" and the strategy
 * text. No state is held between calls, so the readers can be used on their own with a reply
 * string.
 */
#include "PimoMac/app/CoreLegacyDataMigrator.h"

#include <QtCore/QFile>

#include <sys/stat.h>

#include <functional>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::client {

namespace {

// The reply forms of the four functions: {"ok", "data", "error": {"message"}}.
struct LegacyFailureBody {
  std::string message;
  PIMO_WIRE_FIELDS(LegacyFailureBody, required("message", &Self::message))
};

// The strategy stays text at this stage; strategyOf converts it later, so an unknown word can be
// reported together with the whole reply.
struct LegacyInspectionData {
  std::string strategy;
  std::int64_t accountCount = 0;
  bool hasDatabase = false;
  std::optional<std::int64_t> schemaVersion;
  std::optional<std::int64_t> applicationId;
  std::int64_t localDraftCount = 0;
  std::int64_t outboxItemCount = 0;
  std::int64_t pendingChangeCount = 0;
  bool isFailedImport = false;
  PIMO_WIRE_FIELDS(LegacyInspectionData, required("strategy", &Self::strategy),
                   required("accountCount", &Self::accountCount), required("hasDatabase", &Self::hasDatabase),
                   optional("schemaVersion", &Self::schemaVersion), optional("applicationId", &Self::applicationId),
                   required("localDraftCount", &Self::localDraftCount),
                   required("outboxItemCount", &Self::outboxItemCount),
                   required("pendingChangeCount", &Self::pendingChangeCount),
                   required("isFailedImport", &Self::isFailedImport))
};

// Decoded for two operations: the import, which reports these values, and the replacement with
// fresh storage, which checks the strategy and drops the rest.
struct LegacyMigrationData {
  std::int64_t importedAccounts = 0;
  bool importedDatabase = false;
  bool importedBlobs = false;
  std::string strategy;
  bool rebuiltMailCache = false;
  std::optional<std::int64_t> sourceSchemaVersion;
  std::int64_t localDraftCount = 0;
  std::int64_t outboxItemCount = 0;
  std::int64_t pendingChangeCount = 0;
  bool preservedLegacyCopy = false;
  PIMO_WIRE_FIELDS(LegacyMigrationData, required("importedAccounts", &Self::importedAccounts),
                   required("importedDatabase", &Self::importedDatabase),
                   required("importedBlobs", &Self::importedBlobs), required("strategy", &Self::strategy),
                   required("rebuiltMailCache", &Self::rebuiltMailCache),
                   optional("sourceSchemaVersion", &Self::sourceSchemaVersion),
                   required("localDraftCount", &Self::localDraftCount),
                   required("outboxItemCount", &Self::outboxItemCount),
                   required("pendingChangeCount", &Self::pendingChangeCount),
                   required("preservedLegacyCopy", &Self::preservedLegacyCopy))
};

struct LegacyRecoveryData {
  std::int64_t recoveredAccounts = 0;
  std::int64_t skippedExistingAccounts = 0;
  std::int64_t reconnectMayBeRequired = 0;
  PIMO_WIRE_FIELDS(LegacyRecoveryData, required("recoveredAccounts", &Self::recoveredAccounts),
                   required("skippedExistingAccounts", &Self::skippedExistingAccounts),
                   required("reconnectMayBeRequired", &Self::reconnectMayBeRequired))
};

// Both parts are optional because a success carries data and a failure carries an error. Decoding
// does not tie them to "ok"; each reader checks that itself.
template <class Data>
struct LegacyEnvelope {
  bool ok = false;
  std::optional<Data> data;
  std::optional<LegacyFailureBody> error;
  PIMO_WIRE_FIELDS(LegacyEnvelope, required("ok", &Self::ok), optional("data", &Self::data),
                   optional("error", &Self::error))
};

// Returns the error instead of throwing it, so that callers write the throw and the end of the
// path is visible there. The full reply is kept; only description() shortens it.
LegacyDataMigrationError invalidReply(const std::string& reply) {
  return LegacyDataMigrationError::invalidResponse(QString::fromUtf8(reply.data(), qsizetype(reply.size())));
}

// Bytes, JSON syntax and shape are checked in that order, and each failure gives the same
// invalidResponse error. Callers therefore handle one exception type for a bad reply, whichever
// step found it.
template <class Data>
LegacyEnvelope<Data> readLegacyEnvelope(const std::string& reply) {
  // fromRawData wraps the reply's bytes without copying them; the wrapper is used only within this
  // statement, while reply is alive.
  if (!isValidUtf8(QByteArray::fromRawData(reply.data(), qsizetype(reply.size())))) throw invalidReply(reply);
  // With exceptions switched off, a syntax error comes back as a discarded value, so no exception
  // of the JSON library stands in for the migration error.
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) throw invalidReply(reply);
  auto envelope = wire::decode<LegacyEnvelope<Data>>(std::move(parsed));
  if (!envelope) throw invalidReply(reply);
  return std::move(*envelope);
}

LegacyMigrationStrategy strategyOf(const std::string& text, const std::string& reply) {
  const auto strategy = legacyMigrationStrategyFromText(text);
  // A strategy this program does not know makes the whole reply invalid, rather than falling back
  // to the default value of the result types.
  if (!strategy) throw invalidReply(reply);
  return *strategy;
}

// "ok" false: the core's message, else the operation's own text.
[[noreturn]] void throwLegacyFailure(const std::optional<LegacyFailureBody>& error, const char* fallback) {
  // The fallback is used only when the error object is absent: an empty message from the core is
  // passed on as it is. The fallback is translated here, the core's text is not.
  throw LegacyDataMigrationError::failed(error ? QString::fromStdString(error->message) : ui::tr(fallback));
}

// Runs one bridge call and its reading on the file-ops pool.
template <class R>
ui::Task<R> runLegacyOperation(std::function<OwnedString()> call, R (*read)(const std::string&)) {
  // The work owns the call with its captured paths, so nothing refers to the caller's arguments
  // once it is queued. An error thrown by the reader arises inside the pool's work, not in this
  // function.
  auto work = [call = std::move(call), read]() -> R {
    // The owned reply must live until read returns, since read takes its text by reference. The
    // returned results hold their own copies.
    const OwnedString reply = call();
    return read(reply.str());
  };
  return ui::offloadedTask<R>(ui::WorkPool::fileOps, std::move(work));
}

}  // namespace

std::optional<LegacyMigrationStrategy> legacyMigrationStrategyFromText(std::string_view text) {
  // The match is exact and case-sensitive: "FullDatabase" gives none, which strategyOf turns into
  // an invalid reply.
  if (text == "fullDatabase") return LegacyMigrationStrategy::fullDatabase;
  if (text == "accountsOnly") return LegacyMigrationStrategy::accountsOnly;
  return std::nullopt;
}

QString LegacyDataMigrationError::description() const {
  if (case_ == Case::failed) return text_;
  // The limit keeps a long reply from filling the alert; text() still gives all of it.
  return ui::format(ui::tr("The migration helper returned an invalid response: %@"), ui::firstCharacters(text_, 200));
}

bool pathEntryExists(const QString& path) {
  struct stat entry {};
  // lstat looks at the entry itself, where stat would follow a link and miss a dangling one. Any
  // failure of the call counts as no entry, a missing parent folder included.
  return ::lstat(QFile::encodeName(path).constData(), &entry) == 0;
}

bool CoreLegacyDataMigrator::needsFirstRun(const QString& storageRoot) const {
  // One of the two files is enough to rule out a first run: a folder with only account_store.json
  // passes this test and gives false at the next.
  if (pathEntryExists(storageRoot + QStringLiteral("/mail_cache.db"))) return false;
  return !pathEntryExists(storageRoot + QStringLiteral("/account_store.json"));
}

LegacyStorageInspection CoreLegacyDataMigrator::readInspectionReply(const std::string& reply) {
  auto envelope = readLegacyEnvelope<LegacyInspectionData>(reply);
  // "ok" is tested before "data", so a refusal keeps the core's explanation; a success without
  // data is then a malformed reply.
  if (!envelope.ok) throwLegacyFailure(envelope.error, "The selected Pimo data could not be inspected.");
  if (!envelope.data) throw invalidReply(reply);
  const LegacyInspectionData& d = *envelope.data;
  // The values are matched by position to the fields of LegacyStorageInspection. Several
  // neighbours share a type, so a swapped pair would still compile; keep both orders in step.
  return LegacyStorageInspection{strategyOf(d.strategy, reply), d.accountCount,     d.hasDatabase,
                                 d.schemaVersion,               d.applicationId,    d.localDraftCount,
                                 d.outboxItemCount,             d.pendingChangeCount, d.isFailedImport};
}

LegacyMigrationReport CoreLegacyDataMigrator::readMigrationReply(const std::string& reply) {
  auto envelope = readLegacyEnvelope<LegacyMigrationData>(reply);
  if (!envelope.ok) throwLegacyFailure(envelope.error, "The selected Pimo data could not be imported.");
  if (!envelope.data) throw invalidReply(reply);
  const LegacyMigrationData& d = *envelope.data;
  // Positional as well: strategy is the fourth value here, but the first in the inspection.
  return LegacyMigrationReport{d.importedAccounts,   d.importedDatabase,    d.importedBlobs,
                               strategyOf(d.strategy, reply), d.rebuiltMailCache, d.sourceSchemaVersion,
                               d.localDraftCount,    d.outboxItemCount,     d.pendingChangeCount,
                               d.preservedLegacyCopy};
}

void CoreLegacyDataMigrator::readReplacementReply(const std::string& reply) {
  auto envelope = readLegacyEnvelope<LegacyMigrationData>(reply);
  // Unlike in the other readers, a success without data counts as a failed operation here, so the
  // user reads the fixed text and not the raw reply. After this line data is present, as the
  // strategy check below needs.
  if (!envelope.ok || !envelope.data) throwLegacyFailure(envelope.error, "Pimo could not create fresh local storage.");
  (void)strategyOf(envelope.data->strategy, reply);
}

LegacyAccountRecoveryReport CoreLegacyDataMigrator::readRecoveryReply(const std::string& reply) {
  auto envelope = readLegacyEnvelope<LegacyRecoveryData>(reply);
  if (!envelope.ok) throwLegacyFailure(envelope.error, "The selected Pimo accounts could not be recovered.");
  if (!envelope.data) throw invalidReply(reply);
  const LegacyRecoveryData& d = *envelope.data;
  // Three counts of one type, matched by position; recovery has no strategy to check.
  return LegacyAccountRecoveryReport{d.recoveredAccounts, d.skippedExistingAccounts, d.reconnectMayBeRequired};
}

ui::Task<LegacyStorageInspection> CoreLegacyDataMigrator::inspectLegacyStorage(QString folder) {
  // The path is encoded to the file system's bytes before the work is queued, and the lambda owns
  // the result. The client:: prefix is needed because the bare name would find this member
  // function instead of the bridge function.
  auto call = [path = QFile::encodeName(folder).toStdString()] { return client::inspectLegacyStorage(path); };
  return runLegacyOperation<LegacyStorageInspection>(std::move(call), &readInspectionReply);
}

ui::Task<LegacyMigrationReport> CoreLegacyDataMigrator::migrateLegacyStorage(QString source, QString destination) {
  // The capture order fixes the direction: from is the folder that is read, to the storage folder
  // that receives the import.
  auto call = [from = QFile::encodeName(source).toStdString(), to = QFile::encodeName(destination).toStdString()] {
    return client::migrateLegacyStorage(from, to);
  };
  return runLegacyOperation<LegacyMigrationReport>(std::move(call), &readMigrationReply);
}

ui::Task<void> CoreLegacyDataMigrator::replaceFailedLegacyImportWithFreshStorage(QString storageRoot) {
  auto call = [path = QFile::encodeName(storageRoot).toStdString()] {
    return client::replaceFailedLegacyImportWithFreshStorage(path);
  };
  // With no value to deliver, finishing without an exception is the only sign of success.
  return runLegacyOperation<void>(std::move(call), &readReplacementReply);
}

ui::Task<LegacyAccountRecoveryReport> CoreLegacyDataMigrator::recoverLegacyAccounts(QString folder) {
  auto call = [path = QFile::encodeName(folder).toStdString()] { return client::recoverLegacyAccounts(path); };
  // The lambda fits the same runner as the others because it takes no arguments and returns the
  // owned reply; the reader's return type must match the template argument.
  return runLegacyOperation<LegacyAccountRecoveryReport>(std::move(call), &readRecoveryReply);
}

}  // namespace pimo::client
