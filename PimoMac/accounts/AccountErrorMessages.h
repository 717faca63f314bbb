// The one text the account settings show for a failed account action.
//
//   catch (...) { setActionError(accountErrorMessage(std::current_exception())); }
//
// A core error whose "providerCode" is one of the few that need a specific
// step from the user (exact, case-sensitive) gives that step; every other
// error gives its own description. The "domainCode" is never looked at.
#pragma once

#include <QtCore/QString>

#include <exception>
#include <optional>
#include <string>

namespace pimo::ui {

// The account settings' own error.
class AccountSettingsError : public std::exception {
 public:
  enum class Case { reauthorizedAccountMismatch };
  // The Gmail sign-in renewed another account than the one selected.
  static AccountSettingsError reauthorizedAccountMismatch() { return AccountSettingsError(Case::reauthorizedAccountMismatch); }

  Case which() const { return case_; }
  QString description() const;
  const char* what() const noexcept override { return what_.c_str(); }
  bool operator==(const AccountSettingsError& other) const { return case_ == other.case_; }

 private:
  explicit AccountSettingsError(Case which);
  Case case_;
  std::string what_;
};
inline size_t qHash(const AccountSettingsError& error, size_t seed = 0) {
  return ::qHash(static_cast<int>(error.which()), seed);
}

QString accountErrorMessage(const std::exception_ptr& error);

// The text the account setup shows for a failed add: for the core's setup
// failures (a refused sign-in, a server that refuses or cannot be reached, a
// server that fails the check) a sentence that says what to check, naming
// the server when `imapServer` / `smtpServer` ("host:port") are given; the
// core's code and the server's own words go to the log, never to the text.
// Any other error: as accountErrorMessage.
QString accountSetupFailureMessage(const std::exception_ptr& error, const QString& imapServer = {},
                                   const QString& smtpServer = {});

// The text without white space and line breaks at both ends; none when
// nothing is left.
std::optional<QString> nonEmptyTrimmed(const QString& text);

}  // namespace pimo::ui
