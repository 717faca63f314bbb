// The recovery copies the core makes of the mailbox before it upgrades the
// database, as the failed start-up screen lists and exports them.
//
//   CoreMailRecoveryService service;
//   auto sets = co_await service.listRecoverySets(root);        // the core's order
//   auto report = co_await service.exportRecoverySet(root, sets[0].id, "/home/me/Pimo.pimo-recovery.zip");
//
// Both operations run wholly on the "file-ops" pool and are never cancelled
// by the caller: an export that has started runs to its end. The export
// refuses a destination inside the storage root (after resolving links) and
// an existing destination that is not a regular file; the core writes the
// package into a hidden private folder beside the destination (the same
// file system), the package is checked against the core's report (a regular
// file, its size, no group or other permissions, its SHA-256), published
// with one rename and checked again where it landed. The staging folder goes
// on every way out. The active mailbox is never changed.
//
// Errors: MailRecoveryServiceError (unreadable reply, or a MIGRATION_BACKUP_*
// code of the core or of the export's own steps), or the file system's own
// std::system_error for the destination check and reading a package.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/support/Task.h"

namespace pimo::client {

struct MailRecoverySet {
  QString id;
  std::optional<std::int64_t> createdAtMs;
  std::optional<std::int64_t> sourceSchemaVersion;
  std::optional<std::int64_t> targetSchemaVersion;
  std::optional<std::uint64_t> databaseBytes;
  std::optional<std::uint64_t> criticalBlobCount;
  std::optional<std::uint64_t> criticalBlobBytes;
  bool isValid = false;
  std::optional<QString> validationErrorCode;
  bool operator==(const MailRecoverySet&) const = default;
};

struct MailRecoveryExportReport {
  QString recoverySetId;
  std::uint64_t archiveBytes = 0;
  QString archiveSha256;
  std::int64_t sourceSchemaVersion = 0;
  std::uint64_t criticalBlobCount = 0;
  bool operator==(const MailRecoveryExportReport&) const = default;
};

class MailRecoveryServiceError : public std::exception {
 public:
  enum class Case { unreadableResponse, failed };

  static MailRecoveryServiceError unreadableResponse() { return {Case::unreadableResponse, {}}; }
  static MailRecoveryServiceError failed(QString code) { return {Case::failed, std::move(code)}; }

  Case which() const { return case_; }
  const QString& code() const { return code_; }
  // "Pimo could not read the recovery information." or "Pimo could not
  // validate or export this recovery copy. No mailbox data was changed.
  // (CODE)".
  QString description() const;
  const char* what() const noexcept override { return case_ == Case::failed ? "failed" : "unreadableResponse"; }

  bool operator==(const MailRecoveryServiceError& other) const {
    return case_ == other.case_ && code_ == other.code_;
  }

 private:
  MailRecoveryServiceError(Case which, QString code) : case_(which), code_(std::move(code)) {}
  Case case_;
  QString code_;
};

// The user's text for the failure of a start-up (chosen by the first
// MIGRATION_BACKUP_* code the message holds) and the message itself, which
// is shown as the detail.
struct MigrationFailureMessage {
  QString text;
  QString detail;
  bool operator==(const MigrationFailureMessage&) const = default;
};
MigrationFailureMessage migrationFailureMessage(const QString& message);

namespace SHA256Digest {
// Two lower-case hexadecimal digits a byte.
QString hexString(const QByteArray& digest);
}  // namespace SHA256Digest

// The operations the application model uses; tests give fakes.
class MailRecoveryServing {
 public:
  virtual ~MailRecoveryServing() = default;
  virtual ui::Task<std::vector<MailRecoverySet>> listRecoverySets(QString storageRoot) = 0;
  virtual ui::Task<MailRecoveryExportReport> exportRecoverySet(QString storageRoot, QString recoverySetID,
                                                               QString destination) = 0;
};

class CoreMailRecoveryService final : public MailRecoveryServing {
 public:
  ui::Task<std::vector<MailRecoverySet>> listRecoverySets(QString storageRoot) override;
  ui::Task<MailRecoveryExportReport> exportRecoverySet(QString storageRoot, QString recoverySetID,
                                                       QString destination) override;

  // The steps, on the calling thread (never the GUI thread).
  static constexpr std::size_t kMaximumReplyBytes = 524288;
  static std::vector<MailRecoverySet> readListReply(const std::string& reply);
  static MailRecoveryExportReport readExportReply(const std::string& reply);
  static bool isSafeExportDestination(const QString& destination, const QString& storageRoot);
  static void verifyRecoveryArchive(const QString& path, std::uint64_t expectedBytes, const QString& expectedSHA256);
  static QString sha256Hex(const QString& path);
  static MailRecoveryExportReport exportOnThisThread(const QString& storageRoot, const QString& recoverySetID,
                                                     const QString& destination);
};

}  // namespace pimo::client
