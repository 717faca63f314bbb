// Failure texts: the formatters, the rejection kinds, the display form and
// the mapping to sync errors.
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"
#include "core/sync_types.h"

namespace ic = pimo::imap_client;
using Kind = ic::ImapErrorKind;
using F = ic::ClientFailure;

namespace {

// The first argument of completion_text is the response code, the second the server's text. An
// empty code prints as None, so no("not now") reads `code: None, info: Some("not now")`.
F no(std::string info) { return {F::Kind::No, ic::completion_text("", info)}; }

// The same failure reads differently through each formatter. A NO is a Protocol error from
// command_error, but a rejection from authentication_error, where the server's text picks the
// kind: "Your IMAP access is DISABLED" and "Unsafe login" give ImapDisabled, while "account
// disabled", which does not mention IMAP, stays AuthDenied. The ended FETCH stream is Network only
// through classify_fetch_error.
TEST(ImapErrors, Formatters) {
  struct Case {
    const char* name;
    // Message and kind are compared together, so a changed wording fails as surely as a changed
    // kind.
    ic::ImapError got, want;
  } cases[] = {
      {"io is lost", ic::command_error("UID SEARCH", F::io("Connection reset by peer")),
       {"UID SEARCH connection lost", Kind::Network}},
      {"lost", ic::command_error("LOGOUT", F::lost()), {"LOGOUT connection lost", Kind::Network}},
      {"NO", ic::command_error("LOGOUT", no("not now")),
       {"LOGOUT failed: no response: code: None, info: Some(\"not now\")", Kind::Protocol}},
      {"BAD", ic::command_error("X", {F::Kind::Bad, ic::completion_text("ALERT", "")}),
       {"X failed: bad response: code: Some(ALERT), info: None", Kind::Protocol}},
      {"parse", ic::command_error("NOOP after read-only IMAP stream", F::parse(std::string(ic::kUnrelatedCompletion))),
       {"NOOP after read-only IMAP stream failed: parse: encountered unexpected parsed response: unrelated command "
        "completion",
        Kind::Protocol}},
      {"validate", ic::authentication_error("LOGIN", F::validate("LOGIN argument holds a CR, LF or NUL character")),
       {"LOGIN failed: validate: LOGIN argument holds a CR, LF or NUL character", Kind::Protocol}},
      {"rejected", ic::authentication_error("LOGIN", no("Invalid credentials")),
       {"LOGIN rejected: code: None, info: Some(\"Invalid credentials\")", Kind::AuthDenied}},
      {"rejected imap disabled", ic::authentication_error("LOGIN", no("Your IMAP access is DISABLED")),
       {"LOGIN rejected: code: None, info: Some(\"Your IMAP access is DISABLED\")", Kind::ImapDisabled}},
      {"rejected unsafe", ic::authentication_error("AUTHENTICATE PLAIN", no("Unsafe login")),
       {"AUTHENTICATE PLAIN rejected: code: None, info: Some(\"Unsafe login\")", Kind::ImapDisabled}},
      {"disabled without imap", ic::authentication_error("LOGIN", no("account disabled")),
       {"LOGIN rejected: code: None, info: Some(\"account disabled\")", Kind::AuthDenied}},
      {"fetch stream ended", ic::classify_fetch_error("UID FETCH", F::parse("expected response not found for: FETCH")),
       {"UID FETCH connection closed before completion", Kind::Network}},
      {"same through command_error", ic::command_error("UID FETCH", F::parse("expected response not found for: FETCH")),
       {"UID FETCH failed: parse: expected response not found for: FETCH", Kind::Protocol}},
      {"append", ic::command_error("APPEND", {F::Kind::AppendRefused, {}}),
       {"APPEND failed: could not append mail to mailbox", Kind::Protocol}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ImapErrors, DisplayAndSyncMapping) {
  // The display form is "imap ", the kind's name, a colon and then the message as it was given.
  EXPECT_EQ(ic::ImapError::network("IMAP connection queue timed out").display(),
            "imap Network: IMAP connection queue timed out");
  using S = pimo::sync_types::SyncError;
  // Eight kinds fold into three sync errors. An incomplete snapshot counts as a network error and
  // disabled IMAP as denied authentication; the message "m" passes through unchanged.
  struct Case {
    Kind kind;
    S want;
  } cases[] = {{Kind::Network, S::network("m")},        {Kind::IncompleteSnapshot, S::network("m")},
               {Kind::AuthDenied, S::auth_denied("m")}, {Kind::ImapDisabled, S::auth_denied("m")},
               {Kind::Protocol, S::other("m")},         {Kind::TargetChanged, S::other("m")},
               {Kind::UnsupportedMutation, S::other("m")}, {Kind::LocalStorage, S::other("m")}};
  for (const auto& c : cases) EXPECT_EQ(ic::to_sync_error({"m", c.kind}), c.want) << ic::kind_name(c.kind);
}

TEST(ImapErrors, DiagnosticsCodesAndPlainHosts) {
  using C = ic::FailureCode;
  // Both errors here have the kind Network, so only the words "timed out" in the message can make
  // the code timeout. Rewording such a message would change the diagnostics code.
  EXPECT_EQ(ic::failure_code(ic::ImapError::network("TCP connect to h:1 timed out")), C::timeout);
  EXPECT_EQ(ic::failure_code(ic::ImapError::network("LOGIN connection lost")), C::network);
  // The message "x" tells nothing, so these two codes come from the kind alone.
  EXPECT_EQ(ic::failure_code({"x", Kind::ImapDisabled}), C::authentication);
  EXPECT_EQ(ic::failure_code({"x", Kind::IncompleteSnapshot}), C::incomplete);
  // Surrounding spaces, trailing dots and letter case are ignored before the host is compared.
  EXPECT_TRUE(ic::prefers_sasl_plain_authentication(" IMAP.QQ.COM.. "));
  EXPECT_TRUE(ic::prefers_sasl_plain_authentication("imap.exmail.qq.com"));
  // The whole host name has to match: a listed name with another label in front is not accepted.
  EXPECT_FALSE(ic::prefers_sasl_plain_authentication("a.imap.qq.com"));
  EXPECT_FALSE(ic::prefers_sasl_plain_authentication("imap.gmail.com"));
}

}  // namespace
