// The sign-in hints of the known providers and the envelopes of failed IMAP
// probes and SMTP preflights.
#include <gtest/gtest.h>

#include "core/account_checks.h"

namespace acc = pimo::account;
using pimo::errors::DomainCode;
using pimo::imap_client::ImapError;
using pimo::imap_client::ImapErrorKind;
using pimo::provider::ProviderKind;
using pimo::smtp_client::SmtpFailure;
using pimo::smtp_client::SmtpFailureKind;

namespace {

// Each row pins the two names exactly but only a fragment of the hint, so the rest of the hint can
// be reworded without breaking the test. A kind with no row answers with a null pointer rather
// than an empty hint, which the last loop checks for Gmail, Microsoft and Custom.
TEST(ProviderSignInHint, KnownProvidersHaveRowsWithTheirSignInPages) {
  const struct {
    ProviderKind kind;
    const char* display;
    const char* secret;
    const char* hint_part;  // the web address inside the hint
  } rows[] = {
      {ProviderKind::Netease163, "网易邮箱", "授权码", "请先在 mail.163.com → 设置"},
      {ProviderKind::Qq, "QQ 邮箱", "授权码", "QQ Mail settings."},
      {ProviderKind::Mail139, "139 邮箱", "客户端授权码", "请先在 mail.10086.cn → 设置"},
      {ProviderKind::Mail189, "189 邮箱", "客户端授权码", "请先在 mail.189.cn → 设置"},
      {ProviderKind::Aliyun, "阿里云邮箱", "客户端专用密码", "请先在 mail.aliyun.com → 设置"},
      {ProviderKind::ICloud, "iCloud", "App-specific password", "Sign in at account.apple.com → Sign-In and Security"},
  };
  // The trace adds the display name to a failure message, because the expectations are the same
  // lines for every row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.display);
    const auto* hint = acc::sign_in_hint(row.kind);
    // ASSERT leaves the whole test here, so the lines below never dereference a null hint. The
    // rows after a missing one are then not checked in that run.
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->display_name, row.display);
    EXPECT_EQ(hint->secret_name, row.secret);
    // find() returns npos when the fragment is absent. The full hint is streamed so that a failure
    // shows the text that was searched.
    EXPECT_NE(hint->imap_hint.find(row.hint_part), std::string::npos) << hint->imap_hint;
  }
  for (auto kind : {ProviderKind::Gmail, ProviderKind::Microsoft, ProviderKind::Custom})
    EXPECT_EQ(acc::sign_in_hint(kind), nullptr);
}

// One kind of IMAP failure and the envelope it must become. The debug text is an owned string, so
// a row can hold either a literal or a hint that is looked up at run time.
struct ProbeCase {
  ImapErrorKind kind;
  DomainCode domain;
  const char* provider_code;
  std::string debug;
};

// Compares the four fields that the IMAP and SMTP envelopes share. It uses EXPECT, so one call
// reports each field that differs. The retryable flag is not compared here; the SMTP preflight
// test checks it separately.
void expect_envelope(const pimo::errors::ErrorEnvelope& e, DomainCode domain, const std::string& code,
                     std::int32_t http, const std::string& debug) {
  // The envelope carries its domain as text, so the enum value goes through domain_code_text
  // before the comparison.
  EXPECT_EQ(e.domain_code, pimo::errors::domain_code_text(domain));
  EXPECT_EQ(e.provider_code, code);
  EXPECT_EQ(e.http_or_proto_code, http);
  EXPECT_EQ(e.debug_message, debug);
}

// Eight failure kinds fall into five provider codes: the three protocol-like kinds share one, and
// Network and IncompleteSnapshot share another. The original text "why" is kept for login,
// protocol and network failures, and dropped for local storage and disabled IMAP, where the advice
// stands alone.
TEST(ImapProbeOutcome, KnownProviderFailuresSpeakTheProvidersLanguage) {
  // The hint is used twice: as the argument of the mapping, and as the source of the expected text
  // in the ImapDisabled row. That row therefore follows any rewording of the hint.
  const auto* netease = acc::sign_in_hint(ProviderKind::Netease163);
  ASSERT_NE(netease, nullptr);
  const std::vector<ProbeCase> cases = {
      {ImapErrorKind::AuthDenied, DomainCode::AuthProviderDenied, "IMAP_AUTH_DENIED",
       "网易邮箱拒绝登录。请确认授权码正确（不是邮箱登录密码）。原始错误：why"},
      {ImapErrorKind::Protocol, DomainCode::Internal, "IMAP_PROTOCOL_ERROR", "why"},
      {ImapErrorKind::TargetChanged, DomainCode::Internal, "IMAP_PROTOCOL_ERROR", "why"},
      {ImapErrorKind::UnsupportedMutation, DomainCode::Internal, "IMAP_PROTOCOL_ERROR", "why"},
      {ImapErrorKind::LocalStorage, DomainCode::Internal, "IMAP_LOCAL_STORAGE",
       "Pimo 无法准备本地邮件存储，请检查可用空间后重试。"},
      {ImapErrorKind::ImapDisabled, DomainCode::ProtocolImapDisabled, "IMAP_DISABLED", netease->imap_hint},
      {ImapErrorKind::Network, DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR", "无法连接到 imap.163.com：why"},
      {ImapErrorKind::IncompleteSnapshot, DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR",
       "无法连接到 imap.163.com：why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(pimo::imap_client::kind_name(c.kind)));
    // The braces build an ImapError, message first and kind second. The host shows up in the
    // network rows only, and the code is 400 for each kind, local storage included.
    expect_envelope(acc::known_provider_probe_failure({"why", c.kind}, *netease, "imap.163.com"), c.domain,
                    c.provider_code, 400, c.debug);
  }
  // iCloud with IMAP disabled answers with the iCloud hint.
  const auto* icloud = acc::sign_in_hint(ProviderKind::ICloud);
  // The host passed here does not appear in the answer: for disabled IMAP the debug text is
  // exactly the hint of the provider that was handed in.
  auto disabled = acc::known_provider_probe_failure({"x", ImapErrorKind::ImapDisabled}, *icloud, "imap.mail.me.com");
  EXPECT_EQ(disabled.debug_message, icloud->imap_hint);
}

// Without a provider hint the texts are in English and built from the host and port. The letter
// case of the host must survive, so Mail.Example.Test is expected and not a lowercased form. The
// port is part of the login and network texts but not of the one for disabled IMAP. The domains
// and provider codes are the same as for the known providers.
TEST(ImapProbeOutcome, CustomServerFailuresNameTheServerAsEntered) {
  const std::vector<ProbeCase> cases = {
      {ImapErrorKind::AuthDenied, DomainCode::AuthProviderDenied, "IMAP_AUTH_DENIED",
       "IMAP server Mail.Example.Test:143 rejected login. Please confirm the username/password and that IMAP is "
       "enabled. Original: why"},
      {ImapErrorKind::Protocol, DomainCode::Internal, "IMAP_PROTOCOL_ERROR", "why"},
      {ImapErrorKind::TargetChanged, DomainCode::Internal, "IMAP_PROTOCOL_ERROR", "why"},
      {ImapErrorKind::UnsupportedMutation, DomainCode::Internal, "IMAP_PROTOCOL_ERROR", "why"},
      {ImapErrorKind::LocalStorage, DomainCode::Internal, "IMAP_LOCAL_STORAGE",
       "Pimo could not prepare local mail storage. Free space and try again."},
      {ImapErrorKind::ImapDisabled, DomainCode::ProtocolImapDisabled, "IMAP_DISABLED",
       "Mail.Example.Test indicates IMAP is disabled for this account. Enable IMAP in your mail provider's settings "
       "and try again."},
      {ImapErrorKind::Network, DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR", "Cannot reach Mail.Example.Test:143 — why"},
      {ImapErrorKind::IncompleteSnapshot, DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR",
       "Cannot reach Mail.Example.Test:143 — why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(pimo::imap_client::kind_name(c.kind)));
    // Only the kind changes between rows. With Network, "why" and port 143 give "Cannot reach
    // Mail.Example.Test:143 — why".
    expect_envelope(acc::custom_server_probe_failure({"why", c.kind}, "Mail.Example.Test", 143), c.domain,
                    c.provider_code, 400, c.debug);
  }
}

// A server that refuses the connection is told apart from one that cannot
// be reached or answers too late, for IMAP and SMTP, naming the server.
TEST(ConnectionRefused, IsItsOwnFailureNamingTheServer) {
  // The marker comes from the client's own constant, so the test follows a change of its wording.
  // It stands at the end of a longer message, so the mapping has to find it inside the text and
  // cannot compare the whole message.
  const std::string refused = "TCP connect to 127.0.0.1:52081 failed: " + std::string(pimo::imap_client::kConnectionRefused);
  // A refusal keeps the NetworkTimeout domain; only the provider code and the sentence differ. The
  // original message is replaced, not appended.
  expect_envelope(acc::custom_server_probe_failure({refused, ImapErrorKind::Network}, "127.0.0.1", 52081),
                  DomainCode::NetworkTimeout, "IMAP_CONNECTION_REFUSED", 400,
                  "The server 127.0.0.1:52081 refused the connection");
  // The same kind without the marker takes the general network path, which does append the
  // original message after the dash.
  expect_envelope(acc::custom_server_probe_failure({"TCP connect to 127.0.0.1:52081 timed out", ImapErrorKind::Network},
                                                   "127.0.0.1", 52081),
                  DomainCode::NetworkTimeout, "IMAP_NETWORK_ERROR", 400,
                  "Cannot reach 127.0.0.1:52081 — TCP connect to 127.0.0.1:52081 timed out");
  // Refused is a connection's failure only, not a protocol text that says so.
  expect_envelope(acc::custom_server_probe_failure({refused, ImapErrorKind::Protocol}, "127.0.0.1", 52081),
                  DomainCode::Internal, "IMAP_PROTOCOL_ERROR", 400, refused);
  // SMTP has its own marker constant in the transport. The kind is NetworkBeforeSubmission, which
  // without the marker gives SMTP_NETWORK_ERROR, as the first row of the next test shows.
  const SmtpFailure smtp{"connect: " + std::string(pimo::smtp_transport::kConnectionRefused),
                         SmtpFailureKind::NetworkBeforeSubmission};
  expect_envelope(acc::smtp_preflight_failure(smtp, "smtp.example.test", 2525), DomainCode::NetworkTimeout,
                  "SMTP_CONNECTION_REFUSED", 400, "The SMTP server smtp.example.test:2525 refused the connection");
}

// Nine kinds map to five provider codes, and only the two network kinds and the transient
// rejection may be retried. A kind moved to another group has to change its domain, code, text and
// retry flag together.
TEST(SmtpPreflightOutcome, OnlyTheFailureClassDecides) {
  const struct {
    SmtpFailureKind kind;
    DomainCode domain;
    const char* code;
    const char* debug;
    bool retryable;
  } cases[] = {
      {SmtpFailureKind::NetworkBeforeSubmission, DomainCode::NetworkTimeout, "SMTP_NETWORK_ERROR",
       "Cannot establish a secure SMTP session with smtp.example.test:587", true},
      {SmtpFailureKind::NetworkOutcomeUnknown, DomainCode::NetworkTimeout, "SMTP_NETWORK_ERROR",
       "Cannot establish a secure SMTP session with smtp.example.test:587", true},
      {SmtpFailureKind::AuthenticationRejected, DomainCode::AuthProviderDenied, "SMTP_AUTH_DENIED",
       "The SMTP server rejected this account credential", false},
      {SmtpFailureKind::TransientRejection, DomainCode::RateLimited, "SMTP_PREFLIGHT_TRANSIENT",
       "The SMTP server is temporarily unavailable; try connecting the account again later", true},
      {SmtpFailureKind::ProtocolBeforeSubmission, DomainCode::ProtocolSmtpRejected, "SMTP_PREFLIGHT_REJECTED",
       "The SMTP server did not accept a send-capable authenticated session", false},
      {SmtpFailureKind::PermanentRejection, DomainCode::ProtocolSmtpRejected, "SMTP_PREFLIGHT_REJECTED",
       "The SMTP server did not accept a send-capable authenticated session", false},
      {SmtpFailureKind::MessageTooLarge, DomainCode::ProtocolSmtpRejected, "SMTP_PREFLIGHT_REJECTED",
       "The SMTP server did not accept a send-capable authenticated session", false},
      {SmtpFailureKind::ProtocolOutcomeUnknown, DomainCode::ProtocolSmtpRejected, "SMTP_PREFLIGHT_REJECTED",
       "The SMTP server did not accept a send-capable authenticated session", false},
      {SmtpFailureKind::PreparedMessageUnavailable, DomainCode::Internal, "SMTP_PREFLIGHT_LOCAL_EVIDENCE",
       "SMTP verification could not prepare its local evidence", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The failure's own message (which may quote the server) is dropped.
    auto e = acc::smtp_preflight_failure(SmtpFailure{"permanent error (535): server said things", c.kind},
                                         "smtp.example.test", 587);
    // The message is the same for each row and speaks of a permanent error with 535, yet
    // TransientRejection must still come out as RateLimited. A mapping that read the number or the
    // wording would fail here.
    expect_envelope(e, c.domain, c.code, 400, c.debug);
    // Checked apart from the helper, which does not look at this flag.
    EXPECT_EQ(e.retryable, c.retryable);
  }
}

}  // namespace
