// The Accounts settings model driven headless, for tests and people:
// pimo-inspect's "accounts" mode.
//
//   pimo-inspect accounts [--trace] OP [ARGS...] [-- OP [ARGS...]]...
//
// As the mailbox mode (MailboxInspector.h): the application's core service
// on its storage root, one AccountSettingsModel built as the application
// builds it (no browser sign-in), every event handed to it, one line per op
//   {"op":NAME,"ms":T,"result":R}
// and with --trace the commands sent (a "password", "corpSecret" or
// "authCode" printed as "<redacted>") and the events delivered. Status 0,
// 64 for a wrong command line.
//
// Ops: reload | event NAME PAYLOAD_JSON | wait MS | dump [FIELD...] and the
// actions by the model's names: refreshAccount ID | retryCleanup |
// resolveDuplicate ID | setDefaultAccount ID | retryReceiveFailures ID |
// retryMutations ID | reconcileMutations ID | rebuildCache ID |
// removeAccount ID [purge] | reconnectAccount ID PASSWORD [IMAP_HOST
// IMAP_PORT IMAP_SECURITY SMTP_HOST SMTP_PORT SMTP_SECURITY] |
// reauthorizeGmail ID | setDefaultComposeIdentity IDENTITY ACCOUNT |
// syncGmailSendAs ACCOUNT | removeIdentity IDENTITY ACCOUNT |
// verifySending sendTest|check ACCOUNT IDENTITY | discoverIdentities ACCOUNT |
// importTencentAdminAliases ACCOUNT ACTION [CORP_ID CORP_SECRET] [EMAIL...]
// (the third argument is the CORP_ID when it holds no "@") |
// saveAccountDetail ID NAME DAYS (the account sheet's Save with that name
// and download window, the other drafts from the health row) |
// accountDetailRetry ID retryMailboxSync|retryMessageRecovery|
// retryMailActions|checkMailServer (the sheet's retry buttons) |
// tencentAdminSheet ACCOUNT (the enterprise alias sheet opened: a model of
// its own over this one, "status") | tencentAdminPreview [CORP_ID
// CORP_SECRET] (the preview button, the fields typed first when given) |
// tencentAdminImport EMAIL... (that choice, then Import) |
// tencentAdminDisconnect; each answers the sheet's state, the secret only
// as "corpSecretEmpty" |
// reconnectSheet ID CREDENTIAL [IMAP_HOST IMAP_PORT IMAP_SECURITY SMTP_HOST
// SMTP_PORT SMTP_SECURITY] (the reconnect sheet's form as typed: answers
// {"canSubmit": false} when Verify & Save would be disabled) |
// addFromAddress ACCOUNT EMAIL [NAME] (the identity editor opened by "Add
// From Address…" and saved).
// An account named by ID is looked up in the model's health rows (reload
// first). An action answers {"ok", "statusMessage", "statusIsWarning",
// "actionError"}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"

namespace pimo::ui {

class AccountSettingsModel;

std::optional<MailboxInspectorPlan> parseAccountSettingsInspectorPlan(const std::vector<std::string>& args,
                                                                      std::string& error);
// One field of the model as JSON; none for an unknown name.
std::optional<nlohmann::ordered_json> accountSettingsValue(const AccountSettingsModel& model, const std::string& name);

int runAccountSettingsInspector(int argc, char** argv, const MailboxInspectorPlan& plan);

}  // namespace pimo::ui
