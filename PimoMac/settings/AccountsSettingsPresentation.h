// What the Accounts settings show of an account, its health, the cleanup
// ledger, a duplicate-record conflict and a recovery of earlier accounts:
// pure functions from the records to texts and tones, shared by the
// Accounts pane, its account sheet and the review of duplicate records.
//
//   mailProviderDisplayName("GMAIL");                 // "Gmail"
//   healthSummary(health);                            // "3 mailbox folders are not up to date"
//   healthLineStyle(health);                          // {"exclamationmark.circle.fill", danger}
//   providerBadge(account);                           // "Needs attention", "Unsupported provider" or none
//   cleanupCard(model.cleanupStatus());               // the warning card, none when nothing is pending
//   legacyRecoveryStatus(app.legacyAccountRecoveryState());
//
// Fixed texts are looked up in the catalogue on each call; counts and times
// are written in the default QLocale (the user's). Texts of the core
// (addresses, names, error messages) are returned as they are: views show
// them as plain text. GUI thread (the catalogue); no other state.
#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <optional>

#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/wire/AccountRecords.h"

namespace pimo::ui {

// The name shown for a provider id: the id lower-cased and matched exactly
// ("gmail" -> "Gmail", "outlook" and "microsoft" -> "Microsoft Outlook",
// "custom" -> "Custom IMAP / SMTP"); an unknown id is returned unchanged,
// capitals kept.
QString mailProviderDisplayName(const QString& providerID);

// The health line's tests, first applicable wins (paused; failed folders;
// blocked messages; the automatic recovery; the last sync's error or state;
// drafts; provider drafts; server changes; messages to recover; the last
// sync's time of day; "Not synced yet"). Status values compare exactly.
QString healthSummary(const wire::AccountHealth& health);
// True when the health line shows a problem: sync on, and a failed sync or
// failed folders that are not transient, or blocked messages.
bool healthNeedsAttention(const wire::AccountHealth& health);

enum class AccountLineTone { secondary, tertiary, warning, danger };

struct AccountLineStyle {
  QString symbol;  // a bundled symbol's name
  AccountLineTone tone = AccountLineTone::tertiary;
  bool operator==(const AccountLineStyle&) const = default;
};

// "exclamationmark.circle.fill" in danger when the line needs attention,
// "arrow.clockwise" for a transient error, else "checkmark.circle" (both in
// tertiary).
AccountLineStyle healthLineStyle(const wire::AccountHealth& health);

enum class AccountBadgeTone { warning, danger };

struct AccountProviderBadge {
  QString titleKey;  // "Needs attention", "Unsupported provider" (untranslated keys)
  std::optional<QString> symbol;
  AccountBadgeTone tone = AccountBadgeTone::warning;
  bool operator==(const AccountProviderBadge&) const = default;
};

// An address not verified: "Needs attention"; else an unsupported provider:
// "Unsupported provider"; else none.
std::optional<AccountProviderBadge> providerBadge(const wire::MailAccount& account);

// The cleanup warning card: only while the ledger cannot be read or a task
// of a removed account is pending.
struct AccountCleanupCard {
  bool available = true;
  QString title;
  QString symbol;
  QString message;
  bool showsFailedNote = false;  // "A previous cleanup attempt did not finish."
  bool hasRetry = false;
  bool operator==(const AccountCleanupCard&) const = default;
};
std::optional<AccountCleanupCard> cleanupCard(const std::optional<wire::AccountCleanupStatus>& status);

// The recovery line under the account list; none while nothing was run.
struct AccountRecoveryLine {
  QString text;
  bool isFailure = false;
  bool operator==(const AccountRecoveryLine&) const = default;
};
std::optional<AccountRecoveryLine> legacyRecoveryStatus(const LegacyAccountRecoveryState& state);

// The identity of a conflict under review: the provider lower-cased, "|",
// the address lower-cased.
QString conflictSelectionIdentity(const wire::DuplicateAccountConflict& conflict);
// "%lld local records · %@": the records and the provider's name.
QString conflictRowDetail(const wire::DuplicateAccountConflict& conflict);
// "<address> · N local records" under the review's title.
QString conflictHeaderDetail(const wire::DuplicateAccountConflict& conflict);

// The five detail values of one record in the review ("—" for the values
// of a health row when there is none).
struct DuplicateRecordDetails {
  QString lastSync;
  QString recordUpdated;
  QString credentials;
  QString messages;
  QString localStorage;
  bool operator==(const DuplicateRecordDetails&) const = default;
};
DuplicateRecordDetails duplicateRecordDetails(const wire::MailAccount& record,
                                              const std::optional<wire::AccountHealth>& health);
// The removal confirmation's message, naming the record's address.
QString duplicateRemovalMessage(const wire::MailAccount& record);

// The name a record or an account is shown by: the name the user saved for
// it (the profile's display-name override, kept by the core apart from the
// account record) when there is one, else its display name; a blank one
// gives its address.
QString accountShownName(const wire::MailAccount& account, const std::optional<std::string>& savedName = std::nullopt);

}  // namespace pimo::ui
