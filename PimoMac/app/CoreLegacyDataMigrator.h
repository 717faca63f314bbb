// The application's client of the core's legacy data functions: inspect an
// earlier installation's data folder, import it into the private storage
// folder, replace an import that did not complete with fresh storage, and
// recover a folder's accounts into the running core.
//
//   CoreLegacyDataMigrator migrator;
//   if (migrator.needsFirstRun(root)) ...                       // file system only
//   LegacyStorageInspection found = co_await migrator.inspectLegacyStorage(folder);
//   LegacyMigrationReport report = co_await migrator.migrateLegacyStorage(folder, root);
//
// Each operation runs its bridge call and the decoding of the reply on the
// "file-ops" pool; the GUI thread only waits. The call is not linked to the
// caller: cancelling the caller neither stops the core's work nor shortens
// the wait. Failures are LegacyDataMigrationError: `invalidResponse` for a
// reply that is not exactly the expected envelope, `failed` with the core's
// own explanation (or the operation's fixed text). Folder access needs no
// grant on this platform, so there is none to begin or end. The migrator
// keeps no state.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "PimoMac/support/Task.h"

namespace pimo::client {

enum class LegacyMigrationStrategy { fullDatabase, accountsOnly };

// "fullDatabase" / "accountsOnly"; none for any other text.
std::optional<LegacyMigrationStrategy> legacyMigrationStrategyFromText(std::string_view text);

struct LegacyStorageInspection {
  LegacyMigrationStrategy strategy = LegacyMigrationStrategy::fullDatabase;
  std::int64_t accountCount = 0;
  bool hasDatabase = false;
  std::optional<std::int64_t> schemaVersion;
  std::optional<std::int64_t> applicationId;
  std::int64_t localDraftCount = 0;
  std::int64_t outboxItemCount = 0;
  std::int64_t pendingChangeCount = 0;
  bool isFailedImport = false;
  bool operator==(const LegacyStorageInspection&) const = default;
};

struct LegacyMigrationReport {
  std::int64_t importedAccounts = 0;
  bool importedDatabase = false;
  bool importedBlobs = false;
  LegacyMigrationStrategy strategy = LegacyMigrationStrategy::fullDatabase;
  bool rebuiltMailCache = false;
  std::optional<std::int64_t> sourceSchemaVersion;
  std::int64_t localDraftCount = 0;
  std::int64_t outboxItemCount = 0;
  std::int64_t pendingChangeCount = 0;
  bool preservedLegacyCopy = false;
  bool operator==(const LegacyMigrationReport&) const = default;
};

struct LegacyAccountRecoveryReport {
  std::int64_t recoveredAccounts = 0;
  std::int64_t skippedExistingAccounts = 0;
  // Of the accounts added, those that may have to sign in again: a count.
  std::int64_t reconnectMayBeRequired = 0;
  bool operator==(const LegacyAccountRecoveryReport&) const = default;
};

class LegacyDataMigrationError : public std::exception {
 public:
  enum class Case { invalidResponse, failed };

  static LegacyDataMigrationError invalidResponse(QString reply) { return {Case::invalidResponse, std::move(reply)}; }
  static LegacyDataMigrationError failed(QString message) { return {Case::failed, std::move(message)}; }

  Case which() const { return case_; }
  // The reply as received (invalidResponse) or the message (failed).
  const QString& text() const { return text_; }
  // What the user reads: "The migration helper returned an invalid
  // response: " and the reply's first 200 characters, or the message.
  QString description() const;
  const char* what() const noexcept override { return case_ == Case::failed ? "failed" : "invalidResponse"; }

  bool operator==(const LegacyDataMigrationError& other) const {
    return case_ == other.case_ && text_ == other.text_;
  }

 private:
  LegacyDataMigrationError(Case which, QString text) : case_(which), text_(std::move(text)) {}
  Case case_;
  QString text_;
};

// The operations the application model uses; tests give fakes.
class LegacyDataMigrating {
 public:
  virtual ~LegacyDataMigrating() = default;
  // True exactly when neither "mail_cache.db" nor "account_store.json"
  // exists in the folder (an entry of any kind counts).
  virtual bool needsFirstRun(const QString& storageRoot) const = 0;
  virtual ui::Task<LegacyStorageInspection> inspectLegacyStorage(QString folder) = 0;
  virtual ui::Task<LegacyMigrationReport> migrateLegacyStorage(QString source, QString destination) = 0;
  virtual ui::Task<void> replaceFailedLegacyImportWithFreshStorage(QString storageRoot) = 0;
  virtual ui::Task<LegacyAccountRecoveryReport> recoverLegacyAccounts(QString folder) = 0;
};

class CoreLegacyDataMigrator final : public LegacyDataMigrating {
 public:
  bool needsFirstRun(const QString& storageRoot) const override;
  ui::Task<LegacyStorageInspection> inspectLegacyStorage(QString folder) override;
  ui::Task<LegacyMigrationReport> migrateLegacyStorage(QString source, QString destination) override;
  ui::Task<void> replaceFailedLegacyImportWithFreshStorage(QString storageRoot) override;
  ui::Task<LegacyAccountRecoveryReport> recoverLegacyAccounts(QString folder) override;

  // The reply readers (pure; they throw LegacyDataMigrationError).
  static LegacyStorageInspection readInspectionReply(const std::string& reply);
  static LegacyMigrationReport readMigrationReply(const std::string& reply);
  static void readReplacementReply(const std::string& reply);
  static LegacyAccountRecoveryReport readRecoveryReply(const std::string& reply);
};

// Whether an entry of any kind (a dangling link too) has this path.
bool pathEntryExists(const QString& path);

}  // namespace pimo::client
