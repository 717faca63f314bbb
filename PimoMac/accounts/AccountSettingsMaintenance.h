// The workspace's account maintenance over the account settings model:
// re-authorising a Gmail account is the settings' browser sign-in, and
// synchronising an account is the settings' refresh, so "Sign In Again…"
// and "Synchronize" of the mail status do what the same buttons of Settings
// do, and report in the same place.
//
//   AccountSettingsMaintenance maintenance([&app] { return app.accountSettingsModel(); });
//   services.accountMaintenance = &maintenance;      // MailRootViewServices
//
// The model is looked up at every call; without one (not built yet, or
// gone) each answers false. GUI thread only.
#pragma once

#include <functional>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailWorkspaceState.h"

namespace pimo::ui {

class AccountSettingsMaintenance final : public AccountMaintenance {
 public:
  explicit AccountSettingsMaintenance(std::function<AccountSettingsModel*()> settings)
      : settings_(std::move(settings)) {}

  Task<bool> reauthorizeGmail(wire::MailAccount account) override;
  // The settings' own notice says that the refresh succeeded.
  Task<bool> refreshAccount(QString accountID, QString successText) override;

 private:
  std::function<AccountSettingsModel*()> settings_;
};

}  // namespace pimo::ui
