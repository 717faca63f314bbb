#include "core/account_connect.h"

#include <optional>
#include <string>
#include <utility>

#include "core/account.h"
#include "core/account_checks.h"
#include "core/account_lifecycle.h"
#include "core/account_oauth.h"
#include "core/account_profile.h"
#include "core/handler_support.h"
#include "core/imap_client/lanes.h"
#include "core/provider/adapter.h"
#include "core/provider/endpoints.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/smtp_client.h"
#include "core/text.h"

namespace pimo::account {

using errors::build_error;
using errors::DomainCode;
using errors::ErrorEnvelope;
using provider::ProviderKind;

namespace {

using AddResult = std::expected<nlohmann::json, ErrorEnvelope>;

ErrorEnvelope validation(const char* code, std::string text) {
  return build_error(DomainCode::ValidationFailed, code, 400, std::move(text));
}

// The trimmed "identity" when it holds an "@".
std::optional<std::string> read_address(const nlohmann::json& params) {
  auto raw = handler_support::read_raw_string(params, "identity");
  if (!raw) return std::nullopt;
  std::string address(text::trim_unicode(*raw));
  if (address.find('@') == std::string::npos) return std::nullopt;
  return address;
}

// A secret counts when it is a string that is not blank; it is kept exactly
// as sent.
std::optional<std::string> usable_secret(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text::trim_unicode(text).empty()) return std::nullopt;
  return text;
}

std::string display_name_of(std::string_view address) { return std::string(address.substr(0, address.find('@'))); }

// A JSON integer from 1 to 65535.
std::optional<std::uint16_t> read_port(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* value = handler_support::field(params, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n < 1 || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
  }
  const auto n = value->get<std::int64_t>();
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// "ssl" when missing or not a string; lower-cased in ASCII, not trimmed.
std::string read_security_word(const nlohmann::json& params, std::string_view key) {
  auto raw = handler_support::read_raw_string(params, key);
  return raw ? text::ascii_lower(*raw) : std::string("ssl");
}

std::string read_host(const nlohmann::json& params, std::string_view key) {
  auto raw = handler_support::read_raw_string(params, key);
  return raw ? std::string(text::trim_unicode(*raw)) : std::string();
}

// What an add stores once both logins passed.
struct Connected {
  std::string wire_name;  // the provider the existing account is looked up under
  std::string id_prefix;  // "acc_<wire name>_" or "acc_custom_"
  std::string address;
  std::string secret;
  AccountRecord settings;  // the server fields the record carries
};

// The blocking tail: the clock, the target account, the password and the
// record. The password that was there before is read first, so that a failed
// record write puts it back instead of leaving the account without one.
std::expected<AccountRecord, ErrorEnvelope> commit_connection(const Connected& in) {
  const std::int64_t now = now_millis();
  const auto existing = find_account_by_provider_identity(in.wire_name, in.address);
  AccountRecord record = in.settings;
  record.account_id = existing ? existing->account_id : in.id_prefix + std::to_string(now);
  record.provider = in.settings.provider;
  record.identity = in.address;
  record.auth_type = "auth_code";
  record.display_name = display_name_of(in.address);
  record.avatar_url = std::nullopt;
  record.email_verified = true;
  record.refresh_token_present = false;
  record.created_at_ms = existing ? existing->created_at_ms : now;
  record.updated_at_ms = now;
  record.duplicate_owner_selected_at_ms = existing ? existing->duplicate_owner_selected_at_ms : std::nullopt;

  auto previous = load_imap_password(record.account_id);
  if (!previous) return std::unexpected(build_error(DomainCode::Internal, "IMAP_PASSWORD_PERSIST_FAILED", 500, previous.error()));
  if (auto stored = store_imap_password(record.account_id, in.secret); !stored)
    return std::unexpected(build_error(DomainCode::Internal, "IMAP_PASSWORD_PERSIST_FAILED", 500, stored.error()));
  if (auto written = upsert_account(record); !written) {
    if (*previous) {
      (void)store_imap_password(record.account_id, **previous);
    } else {
      (void)delete_imap_password(record.account_id);
    }
    return std::unexpected(build_error(DomainCode::Internal, "ACCOUNT_PERSIST_FAILED", 500, written.error()));
  }
  return record;
}

boost::asio::awaitable<std::expected<AccountRecord, ErrorEnvelope>> store_connection(Connected connected) {
  auto work = [connected = std::move(connected)] { return commit_connection(connected); };
  co_return co_await runtime::spawn_blocking(work);
}

nlohmann::json reply_for(const AccountRecord& record, nlohmann::json imap, nlohmann::json smtp) {
  nlohmann::json reply = nlohmann::json::object();
  reply["accountId"] = record.account_id;
  reply["provider"] = record.provider;
  reply["identity"] = record.identity;
  reply["displayName"] = record.display_name ? nlohmann::json(*record.display_name) : nlohmann::json(nullptr);
  reply["avatarUrl"] = nullptr;
  reply["emailVerified"] = true;
  reply["authType"] = "auth_code";
  reply["imap"] = std::move(imap);
  reply["smtp"] = std::move(smtp);
  reply["eventHint"] = "account.added";
  return reply;
}

imap_client::ImapConnectionRequest probe_request(const provider::ProviderEndpoints& endpoints, const std::string& login,
                                                 const std::string& secret) {
  imap_client::ImapConnectionRequest request;
  request.host = endpoints.imap_host;
  request.port = endpoints.imap_port;
  request.starttls = endpoints.imap_security == provider::ImapSecurity::StartTls;
  request.id = endpoints.requires_imap_id;
  request.login = login;
  request.secret = secret;
  return request;
}

boost::asio::awaitable<AddResult> connect_known_provider(ProviderKind kind, const nlohmann::json& params) {
  const std::string wire(provider::as_wire(kind));
  const ProviderSignInHint* hint = sign_in_hint(kind);
  // 1. address
  auto address = read_address(params);
  if (!address) co_return AddResult(std::unexpected(validation("IDENTITY_REQUIRED", "identity (full email address) is required for " + wire + " add.")));
  // 2. secret: "password" whenever it is present, else "authCode"
  const nlohmann::json* password = handler_support::field(params, "password");
  auto secret = usable_secret(password != nullptr ? password : handler_support::field(params, "authCode"));
  if (!secret) {
    co_return AddResult(std::unexpected(validation(
        "AUTH_CODE_REQUIRED",
        "password (" + std::string(hint->display_name) + " " + std::string(hint->secret_name) + ") is required.")));
  }
  // 3. identity activity, held until the add returns
  auto activity = account_lifecycle::begin_identity_activity(wire, *address);
  if (!activity) co_return AddResult(std::unexpected(account_removal_in_progress()));
  // 4. preset
  auto preset = provider::adapter_for(kind).endpoints_for_identity(*address);
  if (!preset) {
    co_return AddResult(std::unexpected(build_error(DomainCode::Internal, "PROVIDER_ENDPOINTS_MISSING", 500,
                                                    "No IMAP endpoints registered for " + wire + ".")));
  }
  // 5. IMAP login
  auto probed = co_await imap_client::probe_connection(probe_request(*preset, *address, *secret));
  if (!probed) co_return AddResult(std::unexpected(known_provider_probe_failure(probed.error(), *hint, preset->imap_host)));
  // 6. SMTP login
  smtp_client::SmtpEndpoint smtp{preset->smtp_host, preset->smtp_port, preset->smtp_port != 465};
  auto preflight = co_await smtp_preflight(std::move(smtp), *address, *secret);
  if (!preflight) co_return AddResult(std::unexpected(std::move(preflight.error())));
  // 7-9. clock, target, password, record
  Connected connected;
  connected.wire_name = wire;
  connected.id_prefix = "acc_" + wire + "_";
  connected.address = *address;
  connected.secret = std::move(*secret);
  connected.settings.provider = wire;
  auto stored = co_await store_connection(std::move(connected));
  if (!stored) co_return AddResult(std::unexpected(std::move(stored.error())));
  // 10. reply
  co_return reply_for(*stored, {{"host", preset->imap_host}, {"port", preset->imap_port}},
                      {{"host", preset->smtp_host}, {"port", preset->smtp_port}});
}

boost::asio::awaitable<AddResult> connect_custom_server(const nlohmann::json& params) {
  // 1-2. address and password
  auto address = read_address(params);
  if (!address) co_return AddResult(std::unexpected(validation("IDENTITY_REQUIRED", "identity (full email address) is required for custom add.")));
  auto password = usable_secret(handler_support::field(params, "password"));
  if (!password) co_return AddResult(std::unexpected(validation("PASSWORD_REQUIRED", "password is required for custom IMAP/SMTP add.")));
  // 3. settings
  const std::string imap_host = read_host(params, "imapHost");
  const std::string smtp_host = read_host(params, "smtpHost");
  const auto imap_port = read_port(params, "imapPort");
  const auto smtp_port = read_port(params, "smtpPort");
  const std::string imap_security = read_security_word(params, "imapSecurity");
  const std::string smtp_security = read_security_word(params, "smtpSecurity");
  // 4. checks, in this order
  if (imap_host.empty() || smtp_host.empty())
    co_return AddResult(std::unexpected(validation("ENDPOINTS_REQUIRED", "imapHost and smtpHost are required for custom provider.")));
  if (!imap_port) co_return AddResult(std::unexpected(validation("IMAP_PORT_REQUIRED", "imapPort is required for custom provider.")));
  if (!smtp_port) {
    co_return AddResult(std::unexpected(build_error(DomainCode::ProtocolSmtpRejected, "SMTP_PORT_REQUIRED", 400,
                                                    "smtpPort is required for custom provider.")));
  }
  if (imap_security != "ssl" && imap_security != "starttls")
    co_return AddResult(std::unexpected(validation("IMAP_SECURITY_INVALID", "imapSecurity must be 'ssl' or 'starttls'.")));
  auto smtp = smtp_client::SmtpEndpoint::custom(smtp_host, *smtp_port, smtp_security);
  if ((smtp_security != "ssl" && smtp_security != "starttls") || !smtp) {
    co_return AddResult(std::unexpected(build_error(DomainCode::ProtocolSmtpRejected, "SMTP_SECURITY_INVALID", 400,
                                                    "smtpSecurity must be 'ssl' or 'starttls'.")));
  }
  // 5. endpoints and the provider they amount to
  provider::ProviderEndpoints endpoints;
  endpoints.imap_host = imap_host;
  endpoints.smtp_host = smtp_host;
  endpoints.imap_port = *imap_port;
  endpoints.smtp_port = *smtp_port;
  endpoints.imap_security = imap_security == "starttls" ? provider::ImapSecurity::StartTls : provider::ImapSecurity::Ssl;
  endpoints.requires_imap_id = false;
  const ProviderKind kind =
      provider::infer_fixed_provider_from_custom(*address, endpoints, smtp_security).value_or(ProviderKind::Custom);
  const std::string wire(provider::as_wire(kind));
  // 6. identity activity
  auto activity = account_lifecycle::begin_identity_activity(wire, *address);
  if (!activity) co_return AddResult(std::unexpected(account_removal_in_progress()));
  // 7. a recognised provider's preset decides the ID command
  provider::ProviderEndpoints probe_endpoints = endpoints;
  if (kind != ProviderKind::Custom) {
    auto preset = provider::adapter_for(kind).endpoints_for_identity(*address);
    probe_endpoints.requires_imap_id = preset && preset->requires_imap_id;
  }
  // 8. IMAP login
  auto probed = co_await imap_client::probe_connection(probe_request(probe_endpoints, *address, *password));
  if (!probed) co_return AddResult(std::unexpected(custom_server_probe_failure(probed.error(), imap_host, *imap_port)));
  // 9. SMTP login
  auto preflight = co_await smtp_preflight(*smtp, *address, *password);
  if (!preflight) co_return AddResult(std::unexpected(std::move(preflight.error())));
  // 10. clock, target, password, record
  Connected connected;
  connected.wire_name = wire;
  connected.id_prefix = "acc_custom_";
  connected.address = *address;
  connected.secret = std::move(*password);
  connected.settings.provider = wire;
  connected.settings.imap_host = imap_host;
  connected.settings.imap_port = *imap_port;
  connected.settings.imap_security = imap_security;
  connected.settings.smtp_host = smtp_host;
  connected.settings.smtp_port = *smtp_port;
  connected.settings.smtp_security = smtp_security;
  connected.settings.requires_imap_id = false;
  auto stored = co_await store_connection(std::move(connected));
  if (!stored) co_return AddResult(std::unexpected(std::move(stored.error())));
  co_return reply_for(*stored, {{"host", imap_host}, {"port", *imap_port}, {"security", imap_security}},
                      {{"host", smtp_host}, {"port", *smtp_port}, {"security", smtp_security}});
}

}  // namespace

boost::asio::awaitable<std::expected<nlohmann::json, errors::ErrorEnvelope>> connect_imap_account(
    nlohmann::json params) {
  const std::string provider_text = handler_support::read_raw_string(params, "provider").value_or("");
  const auto kind = provider::from_wire(provider_text);
  if (!kind) {
    co_return AddResult(std::unexpected(validation(
        "UNSUPPORTED_PROVIDER",
        "Provider '" + provider_text +
            "' is not supported. Use 'gmail', 'netease163', 'qq', 'mail139', 'mail189', 'aliyun', 'icloud', or "
            "'custom'.")));
  }
  switch (*kind) {
    case ProviderKind::Gmail: co_return co_await add_gmail_account(std::move(params));
    case ProviderKind::Microsoft:
      co_return AddResult(std::unexpected(
          validation("UNSUPPORTED_PROVIDER", "Provider '" + provider_text + "' is declared but not yet wired for account.add.")));
    case ProviderKind::Custom: co_return co_await connect_custom_server(params);
    case ProviderKind::Netease163:
    case ProviderKind::Qq:
    case ProviderKind::Mail139:
    case ProviderKind::Mail189:
    case ProviderKind::Aliyun:
    case ProviderKind::ICloud: break;
  }
  co_return co_await connect_known_provider(*kind, params);
}

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_add(const nlohmann::json& params) {
  auto added = co_await connect_imap_account(params);
  if (!added) co_return handler_support::failure(std::move(added.error()));
  co_return handler_support::success(std::move(*added));
}

}  // namespace pimo::account
