// The rules behind the account sheet's sign-in, server and identity forms:
// the reconnect form and what it hands to the settings model, the account
// status line of the Authentication card, the rebuild button's state, the
// slots of an identity row and the identity editor's starting values and
// requests.
//
//   ReconnectForm form;                             // "993" / "465", ssl both
//   form.credential = typed;
//   if (form.canSubmit(account)) co_await model.reconnectAccount(account, form.serverSettings(account), form.credential);
//   IdentityEditorForm editor = IdentityEditorForm::editing(identity);
//   wire::AccountIdentityUpdateRequest request = editor.updateRequest(identityID);
//
// Pure values over the wire records; texts of the core and the person stay
// plain text. The credential is kept only in the form that holds it.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/IdentityRecords.h"

namespace pimo::ui {

class AccountSettingsModel;

// The provider is "custom" in any capitalisation (no trimming).
bool isCustomAccount(const wire::MailAccount& account);

// An optional "+" or "-" and one or more decimal digits, nothing else (no
// blanks), whose value fits a signed 64-bit integer; no range check.
std::optional<std::int64_t> parseServerPort(const QString& text);

// The reconnect sheet's form, at its starting values.
struct ReconnectForm {
  QString credential;
  QString imapHost;
  QString imapPort = QStringLiteral("993");
  MailServerSecurity imapSecurity = MailServerSecurity::ssl;
  QString smtpHost;
  QString smtpPort = QStringLiteral("465");
  MailServerSecurity smtpSecurity = MailServerSecurity::ssl;

  // A credential as typed (spaces count); for a custom account also both
  // hosts (trimmed) and both ports.
  bool canSubmit(const wire::MailAccount& account) const;
  // None for a provider account or a port that does not parse; else the
  // trimmed hosts, the parsed ports and the two securities.
  std::optional<CustomMailServerSettings> serverSettings(const wire::MailAccount& account) const;
};

// ---- the account status line ---------------------------------------------------------

enum class AccountStatusColor { dangerText, warningText, tertiaryText };

// The unsupported-provider text, the credential request, else the sync summary.
QString accountStatusText(const wire::MailAccount& account, const std::optional<wire::AccountHealth>& health);
QString accountStatusSymbol(const wire::MailAccount& account, const std::optional<wire::AccountHealth>& health);
AccountStatusColor accountStatusColor(const wire::MailAccount& account, const std::optional<wire::AccountHealth>& health);

// "Rebuild…" waits for a health row without retained server changes and
// for no running action of any account.
bool rebuildCacheDisabled(const std::optional<wire::AccountHealth>& health, bool anyActionRunning);
QString rebuildCacheHelp(bool disabled);

// ---- an identity row -----------------------------------------------------------------

struct IdentityRowSlots {
  enum class DefaultSlot { defaultBadge, nothing, makeDefault };
  enum class TestSlot { nothing, testSending, checkResult };
  QString title;        // the display name, else the address
  QString statusLabel;  // localised
  bool primaryBadge = false;
  DefaultSlot defaultSlot = DefaultSlot::nothing;
  TestSlot testSlot = TestSlot::nothing;
  bool operator==(const IdentityRowSlots&) const = default;
};

IdentityRowSlots identityRowSlots(const wire::MailIdentity& identity);

// ---- the identity editor -------------------------------------------------------------

struct IdentityEditorForm {
  QString email;
  QString displayName;
  QString replyTo;
  QString signature;  // plain text, sent as "signatureHtml"
  QString addressKind = QStringLiteral("personalAlias");
  bool sendEnabled = true;

  // A new address pre-filled with `email`: sending on exactly when it is empty.
  static IdentityEditorForm newIdentity(const QString& email);
  // The identity's values; "personalAlias" and sending on where absent.
  static IdentityEditorForm editing(const wire::MailIdentity& identity);

  // The trimmed address is not empty.
  bool canSave() const;
  // The address trimmed (case kept), the texts nonEmptyTrimmed (absent: left out).
  wire::AccountIdentityCreateRequest createRequest(const QString& accountID) const;
  // No address; the texts nonEmptyTrimmed (absent: written as null).
  wire::AccountIdentityUpdateRequest updateRequest(const QString& identityID) const;
};

// The editor's Save over the model's guarded runner: with an identity id
// "account.identities.update" ("Sending identity updated."), without
// "account.identities.create" ("Sending identity added."). The form is read
// at the call; true after the success and the model's reload.
Task<bool> saveIdentity(AccountSettingsModel& model, QString accountID, std::optional<QString> identityID,
                        IdentityEditorForm form);

}  // namespace pimo::ui
