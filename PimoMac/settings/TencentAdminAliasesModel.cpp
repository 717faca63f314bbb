/*
 * Runs the preview, import and disconnect requests for one account's aliases and keeps their
 * outcome in observable properties. Each request goes through run(), which sets busy, builds the
 * message, awaits the supplied operation and then writes either the reply or an error text.
 * connectAndPreview() wraps it to drop the old preview first and clear the typed credentials
 * afterwards. The model may be destroyed while a request is pending, so both coroutines check a
 * guarded pointer after waiting before they touch a member.
 */
#include "PimoMac/settings/TencentAdminAliasesModel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/wire/CoreEnvelope.h"

namespace pimo::ui {

namespace {

// The blanks a CorpID loses at both ends: the tab and the space separators,
// never a line break.
bool isCorpIDBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// An empty text counts as blank as well. A tab and a space give true, but a line break gives
// false.
bool corpIDEmptyOnceTrimmed(const QString& text) {
  return std::all_of(text.begin(), text.end(), isCorpIDBlank);
}

// The co_return after the throw is never reached, but it makes this function a coroutine, so the
// exception is raised in the task's body and reaches whoever awaits it.
Task<wire::AccountIdentityTencentAdminResponse> tencentAdminWithoutSettings() {
  throw std::runtime_error("the account settings are closed");
  co_return wire::AccountIdentityTencentAdminResponse{};
}

}  // namespace

TencentAdminOperation tencentAdminOperation(QPointer<AccountSettingsModel> settings) {
  // Not a coroutine itself: the settings model's task owns the request,
  // and nothing of this closure is needed once it has started.
  return [settings](wire::AccountIdentityTencentAdminRequest request) {
    // Checked at each call, not when the operation is made: the settings model may have been
    // destroyed since, and then the guarded pointer is null.
    if (!settings) return tencentAdminWithoutSettings();
    return settings->importTencentAdminAliases(std::move(request));
  };
}

TencentAdminAliasesModel::TencentAdminAliasesModel(QString accountID, TencentAdminOperation operation, QObject* parent)
    : QObject(parent), accountID_(std::move(accountID)), operation_(std::move(operation)) {}

// Allows two cases: both fields filled, or a saved connection with both fields empty. With a
// CorpID and no secret it is false even when connected. A CorpID of one space is false too,
// because it is blank for the first case but not empty for the second.
bool TencentAdminAliasesModel::canPreview() const {
  // Every source first, so that a binding over this depends on all of them.
  const bool isBusy = busy();
  const bool connected = configured();
  const QString id = corpID();
  const QString secret = corpSecret();
  if (isBusy) return false;
  if (!corpIDEmptyOnceTrimmed(id) && !secret.isEmpty()) return true;
  return connected && id.isEmpty() && secret.isEmpty();
}

// Both credential fields must be empty because an import request carries no credentials. Typing
// into either one after a preview therefore turns the import off until it is empty again.
bool TencentAdminAliasesModel::canImport() const {
  const bool isBusy = busy();
  const bool shown = hasPreview();
  const bool chosen = !selected().empty();
  const bool idEmpty = corpID().isEmpty();
  const bool secretEmpty = corpSecret().isEmpty();
  return !isBusy && shown && chosen && idEmpty && secretEmpty;
}

// Fields that do not belong to the action stay unset, so a disconnect carries only the account and
// the action.
wire::AccountIdentityTencentAdminRequest TencentAdminAliasesModel::request(const QString& action) const {
  wire::AccountIdentityTencentAdminRequest out;
  out.accountId = accountID_.toStdString();
  out.action = action.toStdString();
  if (action == QLatin1String("preview")) {
    // Sent as typed: the core checks and trims them itself.
    if (!corpID().isEmpty()) out.corpId = corpID().toStdString();
    if (!corpSecret().isEmpty()) out.corpSecret = corpSecret().toStdString();
  }
  if (action == QLatin1String("import")) {
    std::vector<std::string> emails;
    for (const QString& email : selected()) emails.push_back(email.toStdString());
    // Sorted so that the same selection gives the same request, whatever order the selection is
    // iterated in.
    std::sort(emails.begin(), emails.end());
    out.emails = std::move(emails);
  }
  return out;
}

// The action is taken by value because it is read again after the wait, when a caller's string
// might be gone. A call while another request is running ends without changing anything.
Task<void> TencentAdminAliasesModel::run(QString action) {
  if (busy()) co_return;
  {
    // The block ends before the wait, so the group is not held while the request is pending.
    PropertyUpdateGroup group;
    setBusy(true);
    setMessage(std::nullopt);
    setErrorMessage(std::nullopt);
  }
  QPointer<TencentAdminAliasesModel> self(this);
  std::optional<wire::AccountIdentityTencentAdminResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await operation_(request(action));
  } catch (...) {
    // Kept for later so that success and failure share the check and the property updates below.
    failure = std::current_exception();
  }
  // The guard lives in the coroutine, not in the model, so it can be tested after the model is
  // gone.
  if (!self) co_return;
  PropertyUpdateGroup group;
  if (reply) {
    setConfigured(reply->configured);
    if (action == QLatin1String("preview") || action == QLatin1String("import")) {
      TencentAdminSelection addable;
      // Preselects every alias not yet added: of three aliases with one already added, two are
      // selected. An import's reply resets the selection the same way.
      for (const wire::TencentAdminAlias& alias : reply->aliases)
        if (!alias.alreadyAdded) addable.insert(QString::fromStdString(alias.email));
      setAliases(reply->aliases);
      setHasPreview(true);
      setSelected(addable);
    }
    if (action == QLatin1String("import")) setMessage(tr("Selected aliases were added as receive-only addresses."));
    if (action == QLatin1String("disconnect")) {
      setHasPreview(false);
      setAliases({});
      setSelected({});
      setMessage(tr("Administrator access disconnected. Your existing identities are kept."));
    }
  } else {
    // A failure leaves the aliases, the selection and the configured flag as they were.
    setErrorMessage(adminErrorMessage(failure));
  }
  setBusy(false);
}

Task<void> TencentAdminAliasesModel::connectAndPreview() {
  if (!canPreview()) co_return;
  {
    // Dropped before the request, so a failed preview leaves no older list to import from.
    PropertyUpdateGroup group;
    setHasPreview(false);
    setAliases({});
    setSelected({});
  }
  QPointer<TencentAdminAliasesModel> self(this);
  co_await run(QStringLiteral("preview"));
  // run() also returns normally when the model was destroyed during its wait, so the check is
  // needed again here.
  if (!self) co_return;
  // The secret is cleared after a failure as well. The CorpID is cleared only when the preview
  // arrived, so after a failure just the secret has to be typed again.
  setCorpSecret(QString());
  if (hasPreview()) setCorpID(QString());
}

// Only a core error carries a code. A null pointer or any other exception leaves it empty, which
// equals none of the codes and ends at the general connection message.
QString TencentAdminAliasesModel::adminErrorMessage(const std::exception_ptr& error) {
  std::optional<std::string> code;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const wire::CoreAPIError& e) {
    if (const auto* core = std::get_if<wire::CoreAPIError::CoreError>(&e.alternative())) code = core->body.providerCode;
  } catch (...) {
  }
  // Compared exactly: a code in another case is not one of them.
  // clang-format off
  if (code == "TENCENT_ADMIN_ACCESS_DENIED")
    return tr("Tencent denied access. Ask your administrator to check the application credentials and permission to view this member.");
  if (code == "TENCENT_ADMIN_KEYCHAIN_UNAVAILABLE") return tr("The keyring is unavailable. Try again when it is unlocked.");
  if (code == "TENCENT_ADMIN_REQUEST_INVALID")
    return tr("Enter both CorpID and CorpSecret, or leave both empty to use the saved connection.");
  if (code == "TENCENT_ADMIN_RATE_LIMITED") return tr("Tencent's request limit was reached. Try again later.");
  if (code == "TENCENT_ADMIN_RESPONSE_INVALID")
    return tr("Tencent did not return a valid alias list for this mailbox. No credentials or identities were replaced.");
  if (code == "TENCENT_ADMIN_IMPORT_FAILED")
    return tr("The selected aliases could not be imported. Preview the current list and try again.");
  // clang-format on
  return tr("Unable to connect to Tencent. Check the network or try again later.");
}

}  // namespace pimo::ui

#include "moc_TencentAdminAliasesModel.cpp"
