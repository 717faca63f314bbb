/*
 * Decides what the account sheet shows and sends: wire records become texts, symbol names,
 * colours, button states and row slots, and typed forms become server settings and identity
 * requests. The three status functions test the provider first and the credential second, so text,
 * symbol and colour of one account agree. The builders do not repeat the checks for empty fields,
 * so canSubmit and canSave have to be asked before their results are used. Saving runs through
 * saveIdentity, which builds its request before it awaits the model's runner.
 */
#include "PimoMac/settings/AccountDetailForms.h"

#include <charconv>
#include <string>

#include "PimoMac/accounts/AccountErrorMessages.h"
#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

bool isCustomAccount(const wire::MailAccount& account) {
  return QString::fromStdString(account.provider).compare(QStringLiteral("custom"), Qt::CaseInsensitive) == 0;
}

std::optional<std::int64_t> parseServerPort(const QString& text) {
  // The text becomes UTF-8 bytes, so digits of other scripts fail the test for '0' to '9' below
  // instead of being converted.
  const std::string raw = text.toStdString();
  std::size_t digits = 0;
  // Index of the first byte that must be a digit: 0 for "993", 1 for "+993". A second sign, as in
  // "+-5", is then rejected by the loop.
  if (!raw.empty() && (raw[0] == '+' || raw[0] == '-')) digits = 1;
  if (digits == raw.size()) return std::nullopt;  // empty, or a lone sign
  for (std::size_t i = digits; i < raw.size(); ++i)
    if (raw[i] < '0' || raw[i] > '9') return std::nullopt;
  // from_chars takes a "-" but not a "+": the plus is skipped, the minus kept.
  const char* first = raw.data() + (raw[0] == '+' ? 1 : 0);
  const char* last = raw.data() + raw.size();
  std::int64_t value = 0;
  // "+993" is read from its second byte and gives 993, "-5" is read whole and gives -5. Twenty
  // nines are all digits but do not fit 64 bits, which from_chars reports as an error.
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;  // out of range
  return value;
}

bool ReconnectForm::canSubmit(const wire::MailAccount& account) const {
  if (credential.isEmpty()) return false;
  // A provider account needs nothing but the credential; whatever its host and port fields hold is
  // ignored.
  if (!isCustomAccount(account)) return true;
  if (imapHost.trimmed().isEmpty() || smtpHost.trimmed().isEmpty()) return false;
  // Tests whether each port parsed, not its value: "0" yields an optional holding 0, which still
  // counts as true.
  return parseServerPort(imapPort) && parseServerPort(smtpPort);
}

std::optional<CustomMailServerSettings> ReconnectForm::serverSettings(const wire::MailAccount& account) const {
  // This empty result looks the same as the one for a bad port below. Asking canSubmit first rules
  // the port case out, so that none then means a provider account.
  if (!isCustomAccount(account)) return std::nullopt;
  const std::optional<std::int64_t> imap = parseServerPort(imapPort);
  const std::optional<std::int64_t> smtp = parseServerPort(smtpPort);
  if (!imap || !smtp) return std::nullopt;
  // Passed by position, the IMAP host, port and security before the SMTP ones. Both groups have
  // the same types, so swapping them would still compile. Empty hosts are not refused here.
  return CustomMailServerSettings{imapHost.trimmed(), *imap, imapSecurity, smtpHost.trimmed(), *smtp, smtpSecurity};
}

// ---- the account status line ---------------------------------------------------------

namespace {

bool unsupportedProvider(const wire::MailAccount& account) {
  return isUnsupportedProviderID(QString::fromStdString(account.provider));
}

// Only an explicit false asks for credentials; an account without the field is not treated as
// unverified.
bool credentialUnverified(const wire::MailAccount& account) { return account.emailVerified == std::optional<bool>(false); }

}  // namespace

QString accountStatusText(const wire::MailAccount& account, const std::optional<wire::AccountHealth>& health) {
  // Tested before the credential, because new credentials would not help a mailbox type that
  // cannot connect.
  if (unsupportedProvider(account)) return tr("This mailbox type cannot connect. Add it again using Custom IMAP / SMTP.");
  if (credentialUnverified(account)) return tr("Update your mailbox credentials to verify this account.");
  return MailAccountActivity{account, health}.syncStatusSummary();
}

QString accountStatusSymbol(const wire::MailAccount& account, const std::optional<wire::AccountHealth>& health) {
  const QString attention = QStringLiteral("exclamationmark.circle.fill");
  const QString waiting = QStringLiteral("clock");
  if (unsupportedProvider(account)) return QStringLiteral("xmark.octagon.fill");
  if (credentialUnverified(account)) return attention;
  // From here the first match wins: attention outranks a passing error, and a missing row means
  // waiting.
  if (health && needsAttention(*health)) return attention;
  if (!health) return waiting;
  if (hasTransientError(*health)) return QStringLiteral("arrow.clockwise");
  // An absent status differs from "ok" and so also shows the clock. The checkmark needs sync
  // enabled, the status "ok" and a completion time; "ok" without a time stays at the clock.
  if (!health->profile.syncEnabled || health->state.lastSyncStatus != std::optional<std::string>("ok")) return waiting;
  return health->state.lastSyncCompletedMs ? QStringLiteral("checkmark.circle") : waiting;
}

AccountStatusColor accountStatusColor(const wire::MailAccount& account, const std::optional<wire::AccountHealth>& health) {
  if (unsupportedProvider(account)) return AccountStatusColor::dangerText;
  // A transient error changes the symbol but not the colour, which stays tertiary.
  if (credentialUnverified(account) || (health && needsAttention(*health))) return AccountStatusColor::warningText;
  return AccountStatusColor::tertiaryText;
}

bool rebuildCacheDisabled(const std::optional<wire::AccountHealth>& health, bool anyActionRunning) {
  // Without a health row the counts of retained changes are unknown, so the rebuild is held back.
  // One conflicted change with 0 pending and 0 failed is enough to disable it too.
  if (!health || anyActionRunning) return true;
  return health->pendingModifyCount > 0 || health->conflictedModifyCount > 0 || health->failedModifyCount > 0;
}

QString rebuildCacheHelp(bool disabled) {
  return disabled ? tr("Resolve retained server changes before rebuilding the local cache.")
                  : tr("Discard downloaded mail data and download it again.");
}

// ---- an identity row -----------------------------------------------------------------

IdentityRowSlots identityRowSlots(const wire::MailIdentity& identity) {
  IdentityRowSlots slots;
  slots.title = QString::fromStdString(identity.displayName.value_or(identity.email));
  // value_or covers only an absent name; a name that is present but empty needs this second
  // fallback to the address.
  if (identity.displayName && identity.displayName->empty()) slots.title = QString::fromStdString(identity.email);
  // The fallback serves the label and the restricted test below. The test slot reads the stored
  // sendStatus instead, so a missing status is not mistaken for a proven one.
  const QString status = identity.sendStatus ? QString::fromStdString(*identity.sendStatus)
                         : identity.isPrimary ? QStringLiteral("accountAddress")
                                              : QStringLiteral("unverified");
  slots.statusLabel = sendingIdentityStatusLabel(status);
  slots.primaryBadge = identity.isPrimary;
  const bool sends = identity.sendEnabled.value_or(true);
  using Default = IdentityRowSlots::DefaultSlot;
  using Test = IdentityRowSlots::TestSlot;
  // The badge wins even when sending is off, so the current default remains visible.
  if (identity.isDefaultCompose)
    slots.defaultSlot = Default::defaultBadge;
  else if (!sends || status == QStringLiteral("restricted"))
    slots.defaultSlot = Default::nothing;
  else
    slots.defaultSlot = Default::makeDefault;
  // For a secondary address with sending on and no stored status, the label is that of
  // "unverified", and the slots are makeDefault and testSending.
  if (identity.isPrimary || !sends)
    slots.testSlot = Test::nothing;
  else if (identity.sendStatus == std::optional<std::string>("awaitingDelivery"))
    slots.testSlot = Test::checkResult;
  else if (identity.sendStatus == std::optional<std::string>("providerVerified") ||
           identity.sendStatus == std::optional<std::string>("deliveryVerified"))
    slots.testSlot = Test::nothing;
  else
    slots.testSlot = Test::testSending;
  return slots;
}

// ---- the identity editor -------------------------------------------------------------

IdentityEditorForm IdentityEditorForm::newIdentity(const QString& email) {
  IdentityEditorForm form;
  form.email = email;
  form.sendEnabled = email.isEmpty();
  return form;
}

IdentityEditorForm IdentityEditorForm::editing(const wire::MailIdentity& identity) {
  IdentityEditorForm form;
  form.email = QString::fromStdString(identity.email);
  // Absent texts become empty fields here, and the request builders turn empty fields back into
  // absent, so an untouched field survives a round trip.
  form.displayName = QString::fromStdString(identity.displayName.value_or(""));
  form.replyTo = QString::fromStdString(identity.replyTo.value_or(""));
  form.signature = QString::fromStdString(identity.signatureHtml.value_or(""));
  form.addressKind = QString::fromStdString(identity.addressKind.value_or("personalAlias"));
  form.sendEnabled = identity.sendEnabled.value_or(true);
  return form;
}

bool IdentityEditorForm::canSave() const { return !email.trimmed().isEmpty(); }

namespace {

// "  Sales " becomes "Sales"; blanks alone become absent, not an empty string.
std::optional<std::string> nonEmptyTrimmedText(const QString& text) {
  const std::optional<QString> kept = nonEmptyTrimmed(text);
  return kept ? std::optional<std::string>(kept->toStdString()) : std::nullopt;
}

}  // namespace

wire::AccountIdentityCreateRequest IdentityEditorForm::createRequest(const QString& accountID) const {
  wire::AccountIdentityCreateRequest request;
  request.accountId = accountID.toStdString();
  request.email = email.trimmed().toStdString();
  request.displayName = nonEmptyTrimmedText(displayName);
  request.replyTo = nonEmptyTrimmedText(replyTo);
  request.signatureHtml = nonEmptyTrimmedText(signature);
  request.addressKind = addressKind.toStdString();
  request.sendEnabled = sendEnabled;
  return request;
}

wire::AccountIdentityUpdateRequest IdentityEditorForm::updateRequest(const QString& identityID) const {
  wire::AccountIdentityUpdateRequest request;
  request.identityId = identityID.toStdString();
  // Every editable field is written on each save, changed or not, so the form must start from
  // editing() or the values it lacks would be lost.
  request.displayName = nonEmptyTrimmedText(displayName);
  request.replyTo = nonEmptyTrimmedText(replyTo);
  request.signatureHtml = nonEmptyTrimmedText(signature);
  request.addressKind = addressKind.toStdString();
  request.sendEnabled = sendEnabled;
  return request;
}

namespace {

// The request is a by-value parameter and so lives in the coroutine's frame until the call is
// done. The reply is dropped.
Task<void> sendIdentityCreate(const AccountRepository* repository, wire::AccountIdentityCreateRequest request) {
  (void)co_await repository->createIdentity(std::move(request));
}

Task<void> sendIdentityUpdate(const AccountRepository* repository, wire::AccountIdentityUpdateRequest request) {
  (void)co_await repository->updateIdentity(std::move(request));
}

}  // namespace

Task<bool> saveIdentity(AccountSettingsModel& model, QString accountID, std::optional<QString> identityID,
                        IdentityEditorForm form) {
  // The model is taken by reference and this pointer comes from it, so the caller must keep the
  // model alive until the task has finished.
  const AccountRepository* repository = &model.repository();
  if (identityID) {
    const wire::AccountIdentityUpdateRequest request = form.updateRequest(*identityID);
    // The lambda holds its own copy of the request, and being a named local it stays in this frame
    // throughout the await below.
    auto operation = [repository, request] { return sendIdentityUpdate(repository, request); };
    const bool saved = co_await model.performAccountAction(accountID, tr("Sending identity updated."), operation);
    co_return saved;
  }
  const wire::AccountIdentityCreateRequest request = form.createRequest(accountID);
  auto operation = [repository, request] { return sendIdentityCreate(repository, request); };
  const bool saved = co_await model.performAccountAction(accountID, tr("Sending identity added."), operation);
  co_return saved;
}

}  // namespace pimo::ui
