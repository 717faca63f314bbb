/*
 * Turns account, health, cleanup, conflict and recovery records into the texts, symbols and tones
 * shown in the settings. The functions keep no state of their own, so a changed record shows up
 * when the caller asks again. The health line comes in two halves, a sentence and a style, worked
 * out separately from the same record; a change to the cases of one has to be checked against the
 * other. The longer functions are chains of tests in which the first match wins, so the order of
 * the tests is part of the result.
 */
#include "PimoMac/settings/AccountsSettingsPresentation.h"

#include <QtCore/QDateTime>

#include <array>
#include <utility>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A count as the user's locale writes it, for a "%lld" of the catalogue.
LocaleCount count(std::int64_t value) { return LocaleCount{value}; }

// The stored value counts milliseconds in UTC; the conversion to local time makes the time of day
// read off it the one on the user's clock.
QDateTime momentOf(std::int64_t epochMs) {
  return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC).toLocalTime();
}

// A missing status equals none of the values, so it fails every test made with this. The
// comparison is case-sensitive.
bool statusIs(const wire::AccountHealth& health, const char* value) {
  return health.state.lastSyncStatus == std::optional<std::string>(value);
}

}  // namespace

QString mailProviderDisplayName(const QString& providerID) {
  struct Name {
    const char* id;
    const char* name;
    bool localised;
  };
  // The flag separates names that go through the catalogue from names shown as written. The size
  // has to match the list: a larger one would leave entries with a null id, which an empty
  // provider id would match.
  static constexpr std::array<Name, 10> names{{{"gmail", "Gmail", false},
                                               {"icloud", "iCloud Mail", false},
                                               {"microsoft", "Microsoft Outlook", false},
                                               {"outlook", "Microsoft Outlook", false},
                                               {"netease163", "NetEase 163 Mail", true},
                                               {"mail139", "139 Mail", true},
                                               {"mail189", "189 Mail", true},
                                               {"aliyun", "Aliyun Mail", true},
                                               {"qq", "QQ Mail", true},
                                               {"custom", "Custom IMAP / SMTP", true}}};
  // Only the copy used for matching is lower-cased, so the fallback below can still return the id
  // with its own capitals.
  const QString lower = providerID.toLower();
  for (const Name& name : names)
    if (lower == QLatin1String(name.id)) return name.localised ? tr(name.name) : QString::fromUtf8(name.name);
  return providerID;
}

bool healthNeedsAttention(const wire::AccountHealth& health) { return hasMailSyncProblem(health); }

// A paused account ends at the first test, whatever failures its record still holds. The later
// tests run from problems to work in progress to the plain time of the last sync, so a count of
// pending drafts never hides a failure tested above it.
QString healthSummary(const wire::AccountHealth& health) {
  if (!health.profile.syncEnabled) return tr("Mail sync paused");
  const bool transient = hasTransientError(health);
  // Failed folders are passed over while the error is transient, but blocked messages are not.
  // With 3 failed folders, 2 blocked messages and a transient error the line speaks of the 2
  // messages; without the blocked messages it gives the recovery text.
  if (health.mailboxSyncFailureCount > 0 && !transient)
    return format(tr("%lld mailbox folders are not up to date"), count(health.mailboxSyncFailureCount));
  if (health.blockedReceiveFailureCount > 0)
    return format(tr("%lld messages are not fully downloaded"), count(health.blockedReceiveFailureCount));
  if (transient) return automaticRecoveryMessage(health);
  if (statusIs(health, "error")) {
    // Lower-casing makes the prefix and code tests ignore case. A missing error becomes an empty
    // string, which lacks the prefix and so gives the general text.
    const QString error = health.state.lastSyncError ? text(*health.state.lastSyncError).toLower() : QString();
    // Asking for a new sign-in is kept for errors that begin with "auth:" and carry neither of the
    // two Gmail codes. "AUTH: expired" leads to the sign-in text, "auth: gmail_api_unavailable" to
    // the general one.
    if (!error.startsWith(QLatin1String("auth:")) || error.contains(QLatin1String("gmail_domain_policy_denied")) ||
        error.contains(QLatin1String("gmail_api_unavailable")))
      return tr("Mail is not fully up to date");
    return tr("Sign in again to resume mail");
  }
  // The table holds catalogue keys, not translated texts: it is built once, while the lookup
  // happens on each call. A status that is not listed falls through to the counts below.
  static const std::array<std::pair<const char*, const char*>, 5> states{{
      {"running", "Syncing mailbox…"},
      {"recovering", "Recovering missed messages…"},
      {"reconciling", "Verifying full mailbox…"},
      {"rebuilding", "Rebuilding mailbox…"},
      {"cancelled", "Sync interrupted. It will continue automatically."},
  }};
  for (const auto& [status, summary] : states)
    if (statusIs(health, status)) return tr(summary);
  if (health.pendingDraftCount > 0) return format(tr("Drafts syncing: %lld"), count(health.pendingDraftCount));
  if (health.draftSyncStatus == std::optional<std::string>("running")) return tr("Checking provider drafts…");
  if (health.pendingModifyCount > 0)
    return format(tr("Server changes syncing: %lld"), count(health.pendingModifyCount));
  if (health.pendingReceiveFailureCount > 0)
    return format(tr("Recovering messages: %lld"), count(health.pendingReceiveFailureCount));
  // The line carries the time of day without a date, so a sync from an earlier day reads just like
  // one from today.
  if (health.state.lastSyncCompletedMs)
    return format(tr("Synced %@"),
                  QLocale().toString(momentOf(*health.state.lastSyncCompletedMs).time(), QLocale::ShortFormat));
  return tr("Not synced yet");
}

AccountLineStyle healthLineStyle(const wire::AccountHealth& health) {
  // Attention is tested before the transient error, so a record that meets both is shown in
  // danger.
  if (healthNeedsAttention(health)) return {QStringLiteral("exclamationmark.circle.fill"), AccountLineTone::danger};
  if (hasTransientError(health)) return {QStringLiteral("arrow.clockwise"), AccountLineTone::tertiary};
  return {QStringLiteral("checkmark.circle"), AccountLineTone::tertiary};
}

// An unverified address hides an unsupported provider, as there is room for one badge. Titles stay
// untranslated keys here; the code that shows the badge looks them up.
std::optional<AccountProviderBadge> providerBadge(const wire::MailAccount& account) {
  // An unset flag differs from false, so an account whose verification is unknown gets no warning.
  if (account.emailVerified == std::optional<bool>(false))
    return AccountProviderBadge{QStringLiteral("Needs attention"), QStringLiteral("exclamationmark.triangle.fill"),
                                AccountBadgeTone::warning};
  if (isUnsupportedProviderID(text(account.provider)))
    return AccountProviderBadge{QStringLiteral("Unsupported provider"), std::nullopt, AccountBadgeTone::danger};
  return std::nullopt;
}

std::optional<AccountCleanupCard> cleanupCard(const std::optional<wire::AccountCleanupStatus>& status) {
  // The task count matters only when the status is available. An available status with 0 tasks
  // gives no card, while an unavailable one gives a card whatever its counts are.
  if (!status || (status->available && status->pendingTaskCount < 1)) return std::nullopt;
  AccountCleanupCard card;
  card.available = status->available;
  if (status->available) {
    card.title = tr("Finishing Removed Account Cleanup");
    card.symbol = QStringLiteral("arrow.triangle.2.circlepath");
    card.message = format(tr("%lld removed account cleanup task(s) remain. Pimo retries safely without restoring or merging those accounts."),
                          count(status->pendingTaskCount));
    card.showsFailedNote = status->failedTaskCount >= 1;
    card.hasRetry = true;
  } else {
    // The failed note and the retry keep their false defaults in this branch.
    card.title = tr("Account Cleanup Recovery Unavailable");
    card.symbol = QStringLiteral("exclamationmark.shield");
    card.message = tr("Your mail accounts remain usable, but account removal is disabled to protect local data. Restart Pimo after recovering its cleanup ledger or contact support.");
  }
  return card;
}

std::optional<AccountRecoveryLine> legacyRecoveryStatus(const LegacyAccountRecoveryState& state) {
  if (std::holds_alternative<legacy_account_recovery::Recovering>(state))
    return AccountRecoveryLine{tr("Recovering previous account records…"), false};
  if (const auto* finished = std::get_if<legacy_account_recovery::Finished>(&state)) {
    // The skipped accounts are mentioned only next to recovered ones: 2 recovered and 1 skipped
    // names both counts, while 0 recovered and 1 skipped gives the text for no missing accounts.
    if (finished->report.recoveredAccounts != 0)
      return AccountRecoveryLine{format(tr("Recovered %lld account(s). Reconnect credentials when prompted; %lld existing account(s) were left unchanged."),
                                        count(finished->report.recoveredAccounts),
                                        count(finished->report.skippedExistingAccounts)),
                                 false};
    return AccountRecoveryLine{tr("No missing accounts were found in that Pimo data folder."), false};
  }
  if (const auto* failed = std::get_if<legacy_account_recovery::Failed>(&state))
    return AccountRecoveryLine{failed->message, true};
  // The remaining states of the variant have nothing to report.
  return std::nullopt;
}

// Records of a conflict that differ only in capitals give the same key, so a selection held by
// this key survives such a change.
QString conflictSelectionIdentity(const wire::DuplicateAccountConflict& conflict) {
  return text(conflict.provider).toLower() + QLatin1Char('|') + text(conflict.identity).toLower();
}

QString conflictRowDetail(const wire::DuplicateAccountConflict& conflict) {
  return format(tr("%lld local records · %@"), count(static_cast<std::int64_t>(conflict.accounts.size())),
                mailProviderDisplayName(text(conflict.provider)));
}

QString conflictHeaderDetail(const wire::DuplicateAccountConflict& conflict) {
  return text(conflict.identity) + QStringLiteral(" · ") +
         format(tr("%lld local records"), static_cast<qlonglong>(conflict.accounts.size()));
}

DuplicateRecordDetails duplicateRecordDetails(const wire::MailAccount& record,
                                              const std::optional<wire::AccountHealth>& health) {
  const QString none = QStringLiteral("—");
  const QLocale locale;
  DuplicateRecordDetails details;
  // Three cases are kept apart: no health row, a row without a completed sync, and a completed
  // one. A completion time wins over the status, so a record that synced once and then failed
  // still shows that time here.
  if (!health)
    details.lastSync = none;
  else if (!health->state.lastSyncCompletedMs)
    details.lastSync = statusIs(*health, "error") ? tr("Needs attention") : tr("Not synced yet");
  else
    details.lastSync = abbreviatedDateTimeText(momentOf(*health->state.lastSyncCompletedMs), locale);
  details.recordUpdated = abbreviatedDateTimeText(momentOf(record.updatedAtMs), locale);
  // A refresh token reported by either the record or its health row is enough. Without one, an
  // OAuth record needs authorization, while other kinds are described as stored separately.
  if (record.oauth.refreshTokenPresent || (health && health->refreshTokenPresent))
    details.credentials = tr("Available in the keyring");
  else if (text(record.authType).compare(QLatin1String("oauth2"), Qt::CaseInsensitive) == 0)
    details.credentials = tr("Needs authorization");
  else
    details.credentials = tr("Stored separately in the keyring");
  details.messages = health ? locale.toString(static_cast<qlonglong>(health->state.inboxTotal)) : none;
  // SI units count in thousands, so 1,500,000 bytes read as 1.5 MB with the one decimal asked for.
  details.localStorage =
      health ? locale.formattedDataSize(health->state.storageBytes, 1, QLocale::DataSizeSIFormat) : none;
  return details;
}

QString duplicateRemovalMessage(const wire::MailAccount& record) {
  return format(tr("This removes credentials from the keyring. Deleting local data also removes downloaded mail, drafts, Outbox history, and pending local changes for %@; it never deletes provider mail. Pimo blocks deletion while unresolved work exists."),
                text(record.identity));
}

QString accountShownName(const wire::MailAccount& account, const std::optional<std::string>& savedName) {
  // A saved name takes the place of the display name even when it is blank: a saved name of two
  // spaces is trimmed to nothing and gives the address, not the display name.
  const std::optional<std::string>& chosen = savedName ? savedName : account.displayName;
  const QString name = chosen ? text(*chosen).trimmed() : QString();
  return name.isEmpty() ? text(account.identity) : name;
}

}  // namespace pimo::ui
