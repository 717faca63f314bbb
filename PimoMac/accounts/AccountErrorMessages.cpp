#include "PimoMac/accounts/AccountErrorMessages.h"

#include <variant>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/accounts/GmailSignIn.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// The step a provider code asks of the user; none for every other code.
std::optional<QString> providerCodeMessage(const std::string& code) {
  // clang-format off
  if (code == "ACCOUNT_HAS_PENDING_WORK") return tr("This account still has drafts, Outbox items, or pending server changes. Finish or discard that work before removing the account.");
  if (code == "GMAIL_REQUIRED_SCOPE_MISSING") return tr("Google did not grant all Gmail permissions Pimo needs. Reauthorize and enable every requested Gmail permission on the consent screen.");
  if (code == "GMAIL_REAUTH_ACCOUNT_MISMATCH") return tr("Google authorized a different account. Sign in with the Gmail address selected in Pimo.");
  if (code == "GMAIL_DOMAIN_POLICY_DENIED") return tr("Your Google Workspace administrator blocks Gmail access for Pimo. Ask the administrator to allow the app, then try again.");
  if (code == "GMAIL_API_UNAVAILABLE") return tr("The Gmail API is unavailable for Pimo's Google OAuth configuration.");
  if (code == "GMAIL_REFRESH_TOKEN_MISSING") return tr("Google did not grant durable offline access. Reauthorize, keep every requested permission enabled, and complete the consent screen.");
  if (code == "GMAIL_MAILBOX_ACCESS_DENIED") return tr("Google completed sign-in but still denied mailbox access. Review the requested permissions or your Workspace policy, then reauthorize.");
  // clang-format on
  return std::nullopt;
}

}  // namespace

AccountSettingsError::AccountSettingsError(Case which) : case_(which), what_(description().toStdString()) {}

QString AccountSettingsError::description() const {
  return tr("The reauthorized Gmail account did not match the account selected in Pimo.");
}

QString accountErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const wire::CoreAPIError& e) {
    if (const auto* core = std::get_if<wire::CoreAPIError::CoreError>(&e.alternative());
        core && core->body.providerCode) {
      if (auto message = providerCodeMessage(*core->body.providerCode)) return *message;
    }
    return e.description();
  } catch (const AccountRepositoryError& e) {
    return e.description();
  } catch (const AccountSettingsError& e) {
    return e.description();
  } catch (const AccountSetupError& e) {
    return e.description();
  } catch (...) {
    return errorDescription(std::current_exception());
  }
}

std::optional<QString> nonEmptyTrimmed(const QString& text) {
  QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace pimo::ui
