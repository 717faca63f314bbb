/*
 * Maps failed login checks to error envelopes and runs the SMTP check that can cause one. The two
 * IMAP mappers pick an envelope by failure kind and use the message ending only to tell a refused
 * connection from other network trouble; one takes its wording from a row of the hint table, the
 * other from host and port. smtp_preflight moves the login off the coroutine and hands a failure
 * to smtp_preflight_failure. The hint table is built once and then only read.
 */
#include "core/account_checks.h"

#include <array>
#include <exception>
#include <utility>

#include "core/runtime.h"

namespace pimo::account {

using errors::build_error;
using errors::DomainCode;
using imap_client::ImapErrorKind;
using provider::ProviderKind;

namespace {

// The sign-in pages where users create authorisation codes and app passwords.
constexpr std::string_view kNetease163WebMail = "mail.163.com";
constexpr std::string_view kMail139WebMail = "mail.10086.cn";
constexpr std::string_view kMail189WebMail = "mail.189.cn";
constexpr std::string_view kAliyunWebMail = "mail.aliyun.com";
constexpr std::string_view kAppleAccountSite = "account.apple.com";

struct HintRow {
  ProviderKind kind;
  ProviderSignInHint hint;
};

// Built on the first call and kept for the rest of the process, so a pointer to a row's hint stays
// valid. The array size must follow the rows: one row too many does not compile, one too few
// leaves a value-initialised entry that sign_in_hint would still compare.
const std::array<HintRow, 6>& hint_rows() {
  static const std::array<HintRow, 6> rows = {{
      {ProviderKind::Netease163,
       {"网易邮箱", "授权码",
        "请先在 " + std::string(kNetease163WebMail) + " → 设置 → POP3/SMTP/IMAP 开启 IMAP 服务并生成授权码。"}},
      {ProviderKind::Qq,
       {"QQ 邮箱", "授权码", "Enable IMAP/SMTP and generate an authorization code in QQ Mail settings."}},
      {ProviderKind::Mail139,
       {"139 邮箱", "客户端授权码",
        "请先在 " + std::string(kMail139WebMail) + " → 设置 → POP3/IMAP/SMTP 开启 IMAP 服务并生成客户端授权码。"}},
      {ProviderKind::Mail189,
       {"189 邮箱", "客户端授权码",
        "请先在 " + std::string(kMail189WebMail) + " → 设置 → 账户 → 开启 IMAP/SMTP 并生成客户端授权码。"}},
      {ProviderKind::Aliyun,
       {"阿里云邮箱", "客户端专用密码",
        "请先在 " + std::string(kAliyunWebMail) +
            " → 设置 → 账户安全 → 开启「第三方客户端」并生成客户端专用密码。"}},
      {ProviderKind::ICloud,
       {"iCloud", "App-specific password",
        "Sign in at " + std::string(kAppleAccountSite) +
            " → Sign-In and Security → App-Specific Passwords, and generate a password for Pimo."}},
  }};
  return rows;
}

// Fixes 400 as the third argument of build_error; smtp_preflight calls build_error itself where it
// passes 500.
errors::ErrorEnvelope envelope(DomainCode code, const char* provider_code, std::string debug) {
  return build_error(code, provider_code, 400, std::move(debug));
}

}  // namespace

// Returns a pointer into the static table, which the caller must not delete; a kind without a row
// gives nullptr.
const ProviderSignInHint* sign_in_hint(ProviderKind kind) {
  for (const auto& row : hint_rows())
    if (row.kind == kind) return &row.hint;
  return nullptr;
}

namespace {

// A TCP connection the server refused: the client says so at the end.
bool refused(const imap_client::ImapError& failure) {
  // Text appended after kConnectionRefused would turn a refusal into the general network case.
  return failure.kind == ImapErrorKind::Network && failure.message.ends_with(imap_client::kConnectionRefused);
}

}  // namespace

// Network and IncompleteSnapshot leave the switch and end in the two returns after it. There is no
// default branch, so an added kind without a case would end as IMAP_NETWORK_ERROR.
errors::ErrorEnvelope known_provider_probe_failure(const imap_client::ImapError& failure,
                                                   const ProviderSignInHint& hint, std::string_view imap_host) {
  switch (failure.kind) {
    case ImapErrorKind::AuthDenied:
      // The NetEase 163 row with the message "LOGIN failed" gives
      // 网易邮箱拒绝登录。请确认授权码正确（不是邮箱登录密码）。原始错误：LOGIN failed.
      return envelope(DomainCode::AuthProviderDenied, "IMAP_AUTH_DENIED",
                      std::string(hint.display_name) + "拒绝登录。请确认" + std::string(hint.secret_name) +
                          "正确（不是邮箱登录密码）。原始错误：" + failure.message);
    case ImapErrorKind::Protocol:
    case ImapErrorKind::TargetChanged:
    case ImapErrorKind::UnsupportedMutation:
      return envelope(DomainCode::Internal, "IMAP_PROTOCOL_ERROR", failure.message);
    case ImapErrorKind::LocalStorage:
      return envelope(DomainCode::Internal, "IMAP_LOCAL_STORAGE", "Pimo 无法准备本地邮件存储，请检查可用空间后重试。");
    case ImapErrorKind::ImapDisabled:
      return envelope(DomainCode::ProtocolImapDisabled, "IMAP_DISABLED", hint.imap_hint);
    case ImapErrorKind::Network:
    case ImapErrorKind::IncompleteSnapshot:
      break;
  }
  if (refused(failure))
    return envelope(DomainCode::NetworkTimeout, "IMAP_CONNECTION_REFUSED",
                    "服务器 " + std::string(imap_host) + " 拒绝连接");
  return envelope(DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR",
                  "无法连接到 " + std::string(imap_host) + "：" + failure.message);
}

// Uses the same cases, domain codes and provider codes as known_provider_probe_failure; only the
// texts differ, so a new kind needs a case in both.
errors::ErrorEnvelope custom_server_probe_failure(const imap_client::ImapError& failure, std::string_view host,
                                                  std::uint16_t port) {
  const std::string where = std::string(host) + ":" + std::to_string(port);
  switch (failure.kind) {
    case ImapErrorKind::AuthDenied:
      return envelope(DomainCode::AuthProviderDenied, "IMAP_AUTH_DENIED",
                      "IMAP server " + where +
                          " rejected login. Please confirm the username/password and that IMAP is enabled. "
                          "Original: " +
                          failure.message);
    case ImapErrorKind::Protocol:
    case ImapErrorKind::TargetChanged:
    case ImapErrorKind::UnsupportedMutation:
      return envelope(DomainCode::Internal, "IMAP_PROTOCOL_ERROR", failure.message);
    case ImapErrorKind::LocalStorage:
      return envelope(DomainCode::Internal, "IMAP_LOCAL_STORAGE",
                      "Pimo could not prepare local mail storage. Free space and try again.");
    case ImapErrorKind::ImapDisabled:
      return envelope(DomainCode::ProtocolImapDisabled, "IMAP_DISABLED",
                      std::string(host) +
                          " indicates IMAP is disabled for this account. Enable IMAP in your mail provider's "
                          "settings and try again.");
    case ImapErrorKind::Network:
    case ImapErrorKind::IncompleteSnapshot:
      break;
  }
  if (refused(failure))
    return envelope(DomainCode::NetworkTimeout, "IMAP_CONNECTION_REFUSED", "The server " + where + " refused the connection");
  return envelope(DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR", "Cannot reach " + where + " — " + failure.message);
}

errors::ErrorEnvelope smtp_preflight_failure(const smtp_client::SmtpFailure& failure, std::string_view smtp_host,
                                             std::uint16_t smtp_port) {
  // The kind is compared by its number, so the branches below depend on the enumerators' values:
  // moving one would send failures to other envelopes without a compile error.
  const int kind = static_cast<int>(failure.kind);
  const std::string where = std::string(smtp_host) + ":" + std::to_string(smtp_port);
  // Must come before the next test, which also takes kind 0. The message selects this envelope but
  // is not copied into it.
  if (kind == 0 && failure.message.ends_with(smtp_transport::kConnectionRefused))
    return envelope(DomainCode::NetworkTimeout, "SMTP_CONNECTION_REFUSED",
                    "The SMTP server " + where + " refused the connection");
  if (kind == 0 || kind == 2)
    return envelope(DomainCode::NetworkTimeout, "SMTP_NETWORK_ERROR", "Cannot establish a secure SMTP session with " + where);
  if (kind == 3)
    return envelope(DomainCode::AuthProviderDenied, "SMTP_AUTH_DENIED", "The SMTP server rejected this account credential");
  if (kind == 4)
    return envelope(DomainCode::RateLimited, "SMTP_PREFLIGHT_TRANSIENT",
                    "The SMTP server is temporarily unavailable; try connecting the account again later");
  // Kind 6 ends here; kind 8, or another value without a branch, falls through to the local
  // evidence envelope.
  if (kind == 1 || (kind >= 5 && kind <= 7))
    return envelope(DomainCode::ProtocolSmtpRejected, "SMTP_PREFLIGHT_REJECTED",
                    "The SMTP server did not accept a send-capable authenticated session");
  return envelope(DomainCode::Internal, "SMTP_PREFLIGHT_LOCAL_EVIDENCE",
                  "SMTP verification could not prepare its local evidence");
}

boost::asio::awaitable<std::expected<void, errors::ErrorEnvelope>> smtp_preflight(smtp_client::SmtpEndpoint endpoint,
                                                                                  std::string login,
                                                                                  std::string secret) {
  using Out = std::expected<void, errors::ErrorEnvelope>;
  // Copied before the endpoint moves into the lambda below; the error text would otherwise read a
  // moved-from host.
  const std::string host = endpoint.host;
  const std::uint16_t port = endpoint.port;
  auto check = [endpoint = std::move(endpoint), login = std::move(login), secret = std::move(secret)] {
    return smtp_client::verify_login(endpoint, login, secret);
  };
  // Has three states: empty when the check threw, an error when the login failed, a value when it
  // succeeded.
  std::optional<smtp_client::SmtpResult<void>> outcome;
  try {
    outcome.emplace(co_await runtime::spawn_blocking(check));
  } catch (...) {
    // Whatever was thrown ends as SMTP_PREFLIGHT_RUNTIME_FAILED; the exception's text is not
    // passed on.
    outcome.reset();
  }
  if (!outcome)
    co_return Out(std::unexpected(build_error(DomainCode::Internal, "SMTP_PREFLIGHT_RUNTIME_FAILED", 500,
                                              "SMTP verification could not be started")));
  if (!*outcome) co_return Out(std::unexpected(smtp_preflight_failure(outcome->error(), host, port)));
  co_return Out();
}

}  // namespace pimo::account
