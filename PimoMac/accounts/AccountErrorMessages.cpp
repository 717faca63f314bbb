/*
 * Turns a caught exception into the sentence the user reads, for account actions in general and
 * for adding an account. Both public message functions rethrow the exception_ptr they are given,
 * so that the catch clauses can tell the error types apart. A core error is looked up by its
 * provider code in fixed tables, and a lookup that finds nothing falls through to a broader text.
 * The setup function tries its own table first and ends in accountErrorMessage for what is not a
 * core error body.
 */
#include "PimoMac/accounts/AccountErrorMessages.h"

#include <QtCore/QLoggingCategory>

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
  // Both accountErrorMessage and accountSetupFailureMessage look codes up here, so a sentence
  // added or changed in this table shows up in either place.
  if (code == "GMAIL_REQUIRED_SCOPE_MISSING") return tr("Google did not grant all Gmail permissions Pimo needs. Reauthorize and enable every requested Gmail permission on the consent screen.");
  if (code == "GMAIL_REAUTH_ACCOUNT_MISMATCH") return tr("Google authorized a different account. Sign in with the Gmail address selected in Pimo.");
  if (code == "GMAIL_DOMAIN_POLICY_DENIED") return tr("Your Google Workspace administrator blocks Gmail access for Pimo. Ask the administrator to allow the app, then try again.");
  if (code == "GMAIL_API_UNAVAILABLE") return tr("The Gmail API is unavailable for Pimo's Google OAuth configuration.");
  if (code == "GMAIL_REFRESH_TOKEN_MISSING") return tr("Google did not grant durable offline access. Reauthorize, keep every requested permission enabled, and complete the consent screen.");
  if (code == "GMAIL_MAILBOX_ACCESS_DENIED") return tr("Google completed sign-in but still denied mailbox access. Review the requested permissions or your Workspace policy, then reauthorize.");
  // clang-format on
  return std::nullopt;
}

// The category has its own name so that the log lines of failed adds can be switched on or
// filtered by a Qt logging rule without touching other output.
Q_LOGGING_CATEGORY(pimoAccountSetup, "pimo.accounts.setup")

std::optional<QString> setupFailureText(const std::string& code, const QString& imap, const QString& smtp) {
  // clang-format off
  if (code == "IMAP_AUTH_DENIED") return tr("The mail server didn’t accept this email address and password. Check them, and that IMAP is turned on for the account; some providers need an app password or authorization code instead of the account password.");
  if (code == "SMTP_AUTH_DENIED") return tr("The outgoing mail server didn’t accept this email address and password. Check them; some providers need an app password or authorization code for sending.");
  // The refused and network cases name the server only when the caller passed one; otherwise a
  // whole separate sentence is used, so no gap is left where the name would be. With imap "mx:993"
  // the text begins "The incoming mail server mx:993 refused the connection."
  if (code == "IMAP_CONNECTION_REFUSED") return imap.isEmpty() ? tr("The incoming mail server refused the connection. Check its name and port.") : format(tr("The incoming mail server %@ refused the connection. Check its name and port."), imap);
  if (code == "SMTP_CONNECTION_REFUSED") return smtp.isEmpty() ? tr("The outgoing mail server refused the connection. Check its name and port.") : format(tr("The outgoing mail server %@ refused the connection. Check its name and port."), smtp);
  // IMAP codes take the imap argument and SMTP codes the smtp one. Swapping them would send the
  // user to the wrong server's settings.
  if (code == "IMAP_NETWORK_ERROR") return imap.isEmpty() ? tr("Pimo can’t reach the incoming mail server. Check its name and port, and your internet connection.") : format(tr("Pimo can’t reach the incoming mail server %@. Check its name and port, and your internet connection."), imap);
  if (code == "SMTP_NETWORK_ERROR") return smtp.isEmpty() ? tr("Pimo can’t open a secure connection to the outgoing mail server. Check its name, port and security.") : format(tr("Pimo can’t open a secure connection to the outgoing mail server %@. Check its name, port and security."), smtp);
  if (code == "IMAP_PROTOCOL_ERROR") return tr("The incoming mail server answered in a way Pimo doesn’t understand. Check the server settings and try again.");
  if (code == "IMAP_DISABLED") return tr("IMAP is turned off for this account. Turn it on in your mail provider’s settings and try again.");
  if (code == "IMAP_LOCAL_STORAGE") return tr("Pimo could not prepare local mail storage. Free space and try again.");
  if (code == "SMTP_PREFLIGHT_TRANSIENT") return tr("The outgoing mail server is temporarily unavailable. Try again later.");
  if (code == "SMTP_PREFLIGHT_REJECTED") return tr("The outgoing mail server didn’t accept a session for sending. Check its port and security.");
  // clang-format on
  return std::nullopt;
}

}  // namespace

// case_ is declared before what_ and is therefore set first. The text is stored because what()
// hands out a pointer into it, which stays valid as long as the error object lives.
AccountSettingsError::AccountSettingsError(Case which) : case_(which), what_(description().toStdString()) {}

// Translates at each call, while what() keeps the text made at construction. It does not look at
// case_, as the enum has one value; a second Case needs a branch here.
QString AccountSettingsError::description() const {
  return tr("The reauthorized Gmail account did not match the account selected in Pimo.");
}

// The pointer must not be null, as std::rethrow_exception requires an exception to throw. Passing
// std::current_exception() from inside a catch block meets this.
QString accountErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const wire::CoreAPIError& e) {
    // Only the CoreError alternative carries a body with a provider code. The other alternatives,
    // a missing code and a code outside the table all end in the error's own description below.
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
    // Inside this handler current_exception() is the same exception that was rethrown, so errors
    // of other types still reach the general description.
    return errorDescription(std::current_exception());
  }
}

QString accountSetupFailureMessage(const std::exception_ptr& error, const QString& imapServer,
                                   const QString& smtpServer) {
  try {
    std::rethrow_exception(error);
  } catch (const wire::CoreAPIError& e) {
    if (const auto* core = std::get_if<wire::CoreAPIError::CoreError>(&e.alternative())) {
      const wire::CoreErrorBody& body = core->body;
      // The code is optional in the body. A core error without one matches neither table and ends
      // in the general "couldn’t add this account" text.
      const std::string code = body.providerCode.value_or(std::string());
      // Logged before the lookups, so the core's codes and debug text are recorded even when the
      // user sees a precise sentence. The %s arguments must be C strings, hence c_str() on each.
      qCInfo(pimoAccountSetup, "add failed domain=%s provider=%s detail=%s", body.domainCode.c_str(), code.c_str(),
             body.debugMessage.value_or(std::string()).c_str());
      // The setup table is asked first because it alone can name the servers. The two tables share
      // no code, so the order does not change which sentence is found.
      if (auto text = setupFailureText(code, imapServer, smtpServer)) return *text;
      if (auto text = providerCodeMessage(code)) return *text;
      return tr("Pimo couldn’t add this account. Check its settings and try again.");
    }
  } catch (...) {
  }
  // Reached by a CoreAPIError without a CoreError body and by other exception types, which the
  // empty handler above lets pass. The exception_ptr still holds the error, so it can be rethrown
  // a second time.
  return accountErrorMessage(error);
}

// White space inside the text is kept: "  a b \n" gives "a b", and a text of blanks alone gives
// none.
std::optional<QString> nonEmptyTrimmed(const QString& text) {
  QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace pimo::ui
