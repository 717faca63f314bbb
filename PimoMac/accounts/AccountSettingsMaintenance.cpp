/*
 * Passes the workspace's two account requests on to the settings model found at the time of the
 * call, and returns that model's answer unchanged; the success text given to refreshAccount is not
 * used.
 */
#include "PimoMac/accounts/AccountSettingsMaintenance.h"

#include <QtCore/QPointer>

namespace pimo::ui {

Task<bool> AccountSettingsMaintenance::reauthorizeGmail(wire::MailAccount account) {
  const QPointer<AccountSettingsModel> settings(settings_ ? settings_() : nullptr);
  if (!settings) co_return false;
  co_return co_await settings->reauthorizeGmail(std::move(account));
}

Task<bool> AccountSettingsMaintenance::refreshAccount(QString accountID, QString) {
  const QPointer<AccountSettingsModel> settings(settings_ ? settings_() : nullptr);
  if (!settings) co_return false;
  co_return co_await settings->refreshAccount(std::move(accountID));
}

}  // namespace pimo::ui
