#include "core/account_connect.h"

#include <string>

#include "core/account_oauth.h"
#include "core/provider/provider_kind.h"

namespace pimo::account {

using errors::build_error;
using errors::DomainCode;

boost::asio::awaitable<std::expected<nlohmann::json, errors::ErrorEnvelope>> connect_imap_account(
    nlohmann::json params) {
  std::string provider_text;
  if (params.is_object()) {
    if (auto it = params.find("provider"); it != params.end() && it->is_string()) provider_text = it->get<std::string>();
  }
  const auto kind = provider::from_wire(provider_text);
  if (!kind) {
    co_return std::unexpected(build_error(
        DomainCode::ValidationFailed, "UNSUPPORTED_PROVIDER", 400,
        "Provider '" + provider_text +
            "' is not supported. Use 'gmail', 'netease163', 'qq', 'mail139', 'mail189', 'aliyun', 'icloud', or "
            "'custom'."));
  }
  if (*kind == provider::ProviderKind::Gmail) co_return co_await add_gmail_account(std::move(params));
  // Microsoft is declared but not connected. The IMAP/SMTP connections of
  // the other kinds are not wired into this entry yet either.
  co_return std::unexpected(build_error(DomainCode::ValidationFailed, "UNSUPPORTED_PROVIDER", 400,
                                        "Provider '" + provider_text + "' is declared but not yet wired for account.add."));
}

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_add(const nlohmann::json& params) {
  auto added = co_await connect_imap_account(params);
  if (!added) co_return handler_support::failure(std::move(added.error()));
  co_return handler_support::success(std::move(*added));
}

}  // namespace pimo::account
