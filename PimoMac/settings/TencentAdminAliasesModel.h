// The state and logic of one account's enterprise alias import: the
// administrator credentials as typed, the saved connection's state, the
// previewed aliases and the chosen ones, and the outcome texts.
//
//   TencentAdminAliasesModel model(accountID, [settings](auto request) {
//     return settings->importTencentAdminAliases(std::move(request));
//   });
//   co_await model.run(QStringLiteral("status"));
//   model.setCorpID(id); model.setCorpSecret(secret);
//   co_await model.connectAndPreview();   // the secret is emptied whatever the outcome
//   co_await model.run(QStringLiteral("import"));
//
// Every operation is one "account.identities.tencentAdmin" request through
// the injected operation. The credentials go out once, with a preview; the
// core keeps them in the keyring after the service accepted them, and every
// other request names the account alone. One operation at a time: run()
// while busy does nothing. Failures never reach the caller: they become
// errorMessage. Nothing of the model is stored, and it logs nothing.
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/IdentityRecords.h"

namespace pimo::ui {

class AccountSettingsModel;

using TencentAdminAliasList = std::vector<wire::TencentAdminAlias>;
using TencentAdminSelection = std::set<QString>;
using OptionalAdminText = std::optional<QString>;
using TencentAdminOperation = std::function<Task<wire::AccountIdentityTencentAdminResponse>(
    wire::AccountIdentityTencentAdminRequest)>;

class TencentAdminAliasesModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(TencentAdminAliasesModel)
  PIMO_CONFINED_OBSERVABLE(QString, corpID, CorpID)
  PIMO_CONFINED_OBSERVABLE(QString, corpSecret, CorpSecret)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TencentAdminSelection, selected, Selected)
  PIMO_CONFINED_OBSERVABLE(bool, configured, Configured)
  PIMO_CONFINED_OBSERVABLE(bool, busy, Busy)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TencentAdminAliasList, aliases, Aliases)
  PIMO_CONFINED_OBSERVABLE(bool, hasPreview, HasPreview)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalAdminText, message, Message)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalAdminText, errorMessage, ErrorMessage)

 public:
  TencentAdminAliasesModel(QString accountID, TencentAdminOperation operation, QObject* parent = nullptr);

  const QString& accountID() const { return accountID_; }

  // Not busy, and either a CorpID with something left once tabs and space
  // separators are trimmed plus a secret as typed, or the saved connection
  // with both fields empty.
  bool canPreview() const;
  // Not busy, a preview shown, something selected, both fields empty.
  bool canImport() const;

  // One operation ("status", "preview", "import", "disconnect"); returns at
  // once while another is out.
  Task<void> run(QString action);
  // The preview button: the old list cleared, a preview, then the secret
  // emptied, and the CorpID too when the preview succeeded.
  Task<void> connectAndPreview();

  // The user's text for a failed operation: the core's provider code when it
  // is exactly one of the known ones, else the connection text.
  static QString adminErrorMessage(const std::exception_ptr& error);

 private:
  wire::AccountIdentityTencentAdminRequest request(const QString& action) const;

  const QString accountID_;
  const TencentAdminOperation operation_;
};

// The operation of the account's sheet: each request handed to the settings
// model's importTencentAdminAliases, its answer or failure unchanged; once
// the settings model is gone, a failure.
TencentAdminOperation tencentAdminOperation(QPointer<AccountSettingsModel> settings);

}  // namespace pimo::ui
