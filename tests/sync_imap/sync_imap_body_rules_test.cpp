// Bodies fetched on demand before they are stored: display parts decoded
// and joined under their limits, raw sources taken apart, and the failures
// of a fetch attempt as codes, sync errors, diagnostics and a content-safe
// log line.
#include <gtest/gtest.h>

#include "core/sync_imap/body_preparation.h"
#include "core/sync_runtime_diagnostics.h"
#include "support/log_capture.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedAttachmentMetadata;
using imap_client::FetchedDisplayPart;
using imap_client::FetchedDisplayParts;
using imap_client::FetchedImapBody;
using imap_client::FetchedRawSource;
using imap_client::ImapError;
using K = imap_client::ImapErrorKind;

// "你好，世界。这是中文正文" in GB2312, then base64.
constexpr const char* kGb2312Base64 = "xOO6w6OsysC956Gj1eLKx9bQzsTV/c7E";
// The expected result is UTF-8, whatever charset the part was sent in.
constexpr const char* kChinese = "你好，世界。这是中文正文";

// The bytes are given as they travel, still in their transfer encoding. A charset of nullopt means
// that the part named none, which is accepted; an empty string is a charset that was given and is
// refused.
FetchedDisplayPart part(std::string type, std::string bytes, std::optional<std::string> charset = std::nullopt,
                        std::string encoding = "7bit") {
  return {std::move(type), std::move(bytes), std::move(charset), std::move(encoding)};
}

// Builds the variant of a fetched body in which the server's structure was used to fetch only the
// display parts. The size is a separate argument because it is that of the whole message and
// cannot be derived from these parts.
FetchedImapBody display(std::vector<FetchedDisplayPart> parts, std::vector<FetchedAttachmentMetadata> attachments = {},
                        std::uint32_t size = 4'321) {
  return {FetchedDisplayParts{std::move(parts), std::move(attachments), size}};
}

// The other variant: the complete source, from which text, attachments, size and verdict all have
// to be worked out.
FetchedImapBody raw(std::string bytes) { return {FetchedRawSource{std::move(bytes)}}; }

TEST(SyncImapBodyPreparation, DisplayPartsAreDecodedAndJoined) {
  // Its bytes are not part of the fetch. Preparation must hand this metadata through unchanged,
  // whatever the display parts contain.
  const FetchedAttachmentMetadata pdf{"invoice.pdf", "application/pdf", "2", "base64", 4'096};
  // The text and the HTML are collected separately, with the MIME type compared without regard to
  // case, so "TEXT/HTML" fills html. A line feed goes between two texts only when both have
  // content: "first" and "second" give "first\nsecond", while "only" and an empty part give
  // "only". A charset that is unknown but well formed does not fail plain ASCII, as the 128-byte
  // one shows.
  struct Case {
    const char* name;
    std::vector<FetchedDisplayPart> parts;
    std::string text;
    std::string html;
  } cases[] = {
      {"GB2312 in base64", {part("text/plain", kGb2312Base64, "gb2312", "base64")}, kChinese, ""},
      {"plain and HTML",
       {part("text/plain", "caf=C3=A9 au lait", "utf-8", "quoted-printable"),
        part("TEXT/HTML", "PHA+1f3OxDwvcD4=", "GB2312", "base64")},
       "café au lait",
       "<p>正文</p>"},
      {"two plain parts", {part("text/plain", "first"), part("text/plain", "second")}, "first\nsecond", ""},
      {"an empty part adds no line feed", {part("text/plain", "only"), part("text/plain", "")}, "only", ""},
      {"no charset and no transfer encoding", {part("text/plain", "as is", std::nullopt, "")}, "as is", ""},
      {"a 128-byte token charset", {part("text/plain", "kept", std::string(128, 'x'))}, "kept", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = prepare_materialized_imap_body(display(c.parts, {pdf}));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->body_text, c.text);
    EXPECT_EQ(body->body_html, c.html);
    EXPECT_EQ(body->attachments, std::vector<FetchedAttachmentMetadata>{pdf});
    // The default size of display(), not the length of the decoded text.
    EXPECT_EQ(body->rfc822_size, 4'321u);
    // A display fetch carries no message headers and so gives no verdict. The store reads nullopt
    // as "keep what the row has", which is different from false.
    EXPECT_EQ(body->remote_content_auth_concern, std::nullopt);
  }
}

TEST(SyncImapBodyPreparation, DisplayPartsOutsideTheLimitsAreRefused) {
  // One message covers a bad charset and a bad transfer encoding. Either may hold at most a plain
  // token: spaces, quotes and line breaks are refused, and so are a charset of 0 bytes and one of
  // 129, while 128 bytes pass in the test above.
  constexpr const char* kUnsafe = "IMAP BODYSTRUCTURE contained unsafe display metadata";
  constexpr const char* kTooLarge = "decoded IMAP display body exceeds the supported size limit";
  // Half the limit is 8,388,608 bytes. Two such parts make exactly 16,777,216, which is still
  // accepted; one byte more is refused.
  const auto half = static_cast<std::size_t>(kDecodedDisplayBodyLimitBytes / 2);
  // The two size cases use one plain and one HTML part. The limit therefore has to apply to the
  // sum of both bodies, and no joining line feed comes into the count.
  struct Case {
    const char* name;
    std::vector<FetchedDisplayPart> parts;
    std::optional<std::string> error;  // none: prepared
  } cases[] = {
      {"a space in the charset", {part("text/plain", "x", "utf 8")}, kUnsafe},
      {"a double quote in the charset", {part("text/plain", "x", "utf-8\"; x=\"y")}, kUnsafe},
      {"a 129-byte charset", {part("text/plain", "x", std::string(129, 'x'))}, kUnsafe},
      {"an empty charset", {part("text/plain", "x", "")}, kUnsafe},
      {"a line break in the transfer encoding", {part("text/plain", "x", "utf-8", "base64\r\nX-Injected: 1")}, kUnsafe},
      {"the first bad part decides", {part("text/plain", "fine"), part("text/plain", "x", "a b")}, kUnsafe},
      {"text/calendar", {part("text/calendar", "BEGIN:VCALENDAR")},
       "IMAP BODYSTRUCTURE contained a non-display MIME type"},
      {"bytes that decode to no text", {part("text/plain", "\xff\xfe\xfd", "x-pimo-unknown", "8bit")},
       "IMAP display body could not be decoded"},
      {"16,777,216 decoded bytes", {part("text/plain", std::string(half, 'a')), part("text/html", std::string(half, 'b'))},
       std::nullopt},
      {"16,777,217 decoded bytes",
       {part("text/plain", std::string(half, 'a')), part("text/html", std::string(half + 1, 'b'))}, kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One bad part refuses the whole body: the good "fine" before it is not returned on its own.
    // The undecodable case needs both an unknown charset and bytes that are not ASCII, since an
    // unknown charset alone still let "kept" through.
    auto body = prepare_materialized_imap_body(display(c.parts));
    if (c.error) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), *c.error);
    } else {
      EXPECT_TRUE(body) << body.error();
    }
  }
}

TEST(SyncImapBodyPreparation, RawSourcesGiveBodiesAttachmentsSizeAndVerdict) {
  // The outer multipart holds an alternative with the two texts, sections 1.1 and 1.2, and then
  // the PDF. There are two Authentication-Results headers, and only the second reports a failure,
  // so a reading that stopped at the first would miss it.
  const std::string mixed =
      "From: carol@pimo.test\r\nSubject: Invoice\r\nMessage-ID: <raw1@pimo.test>\r\n"
      "Authentication-Results: mx.pimo.test; spf=pass\r\n"
      "Authentication-Results: mx.pimo.test; dkim=fail\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
      "--b2\r\nContent-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      std::string(kGb2312Base64) +
      "\r\n--b2\r\nContent-Type: text/html\r\n\r\n<p>See attached</p>\r\n--b2--\r\n"
      "--b1\r\nContent-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Disposition: attachment; "
      "filename=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
  auto body = prepare_materialized_imap_body(raw(mixed));
  ASSERT_TRUE(body) << body.error();
  // The GB2312 text is decoded on this path too, from the charset and encoding in the part's own
  // headers.
  EXPECT_EQ(body->body_text, kChinese);
  EXPECT_EQ(body->body_html, "<p>See attached</p>");
  ASSERT_EQ(body->attachments.size(), 1u);
  EXPECT_EQ(body->attachments[0].filename, "invoice.pdf");
  EXPECT_EQ(body->attachments[0].mime_type, "application/pdf");
  // The two texts lie one level deeper and do not shift the count: the PDF is the second child of
  // the outer multipart.
  EXPECT_EQ(body->attachments[0].section, "2");
  EXPECT_EQ(body->attachments[0].transfer_encoding, "base64");
  // With the source at hand the size is its own length in bytes, headers included.
  EXPECT_EQ(body->rfc822_size, mixed.size());
  // Compared as an optional, so that true is told apart from both false and no verdict: the
  // dkim=fail sets it although spf passed.
  EXPECT_EQ(body->remote_content_auth_concern, std::optional<bool>(true));

  // A message without any MIME headers is plain text. No boundary follows the body, so its final
  // line break is kept, unlike that of a part inside a multipart.
  auto plain = prepare_materialized_imap_body(raw("Subject: Plain\r\n\r\nJust text\r\n"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->body_text, "Just text\r\n");
  EXPECT_TRUE(plain->attachments.empty());
  // No Authentication-Results header means no verdict, not a good one.
  EXPECT_EQ(plain->remote_content_auth_concern, std::nullopt);

  // An empty source has an error of its own, because it says that nothing arrived, while the other
  // says that what arrived cannot be read as a message.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } refused[] = {
      {"empty", "", "IMAP raw source was empty"},
      {"not a message", "garbage no colon\r\n", "IMAP raw source is not valid MIME"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = prepare_materialized_imap_body(raw(c.bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(SyncImapBodyFailures, CodesAndSyncErrors) {
  // The code and the sync error are found in different ways. The code looks at the text first and
  // falls back to the kind: TargetChanged gives UIDVALIDITY_MISMATCH, FULL_SOURCE_INVALID or
  // RFC822_SIZE_INVALID by its text, and TARGET_CHANGED for "message moved". The sync error
  // follows the kind alone, so all four become the same BODY_FETCH_TARGET_CHANGED.
  struct Case {
    ImapError error;
    std::string_view code;
    // TargetChanged and IncompleteSnapshot are replaced by a fixed text; the other kinds keep the
    // message of the error. Changing a message in the fetch code can therefore change the code
    // above without changing this column, and the reverse.
    sync_types::SyncError mapped;
    std::string_view category;
  } cases[] = {
      {{"UIDVALIDITY mismatch: server 8, cached row 7", K::TargetChanged}, "UIDVALIDITY_MISMATCH",
       sync_types::SyncError::network("BODY_FETCH_TARGET_CHANGED"), "providerChanged"},
      {{"UID FETCH returned a display body for an unexpected UID", K::Protocol}, "RESPONSE_UID_MISMATCH",
       sync_types::SyncError::parse("UID FETCH returned a display body for an unexpected UID"), "messageFormat"},
      {{"IMAP display BODYSTRUCTURE size mismatch exceeds fallback limit", K::IncompleteSnapshot},
       "BODYSTRUCTURE_SIZE_MISMATCH", sync_types::SyncError::network("BODY_FETCH_INCOMPLETE_RESPONSE"),
       "providerIncomplete"},
      {{"UID FETCH partial body failed: no response: code: None, info: Some(\"no\")", K::Protocol},
       "PARTIAL_COMMAND_REJECTED",
       sync_types::SyncError::parse("UID FETCH partial body failed: no response: code: None, info: Some(\"no\")"),
       "messageFormat"},
      {{"UID FETCH partial body was rejected", K::Protocol}, "PARTIAL_STATUS_REJECTED",
       sync_types::SyncError::parse("UID FETCH partial body was rejected"), "messageFormat"},
      {{"IMAP server returned body origin None", K::Protocol}, "PARTIAL_ORIGIN_INVALID",
       sync_types::SyncError::parse("IMAP server returned body origin None"), "messageFormat"},
      // Also names RFC822.SIZE: the earlier rule wins.
      {{"IMAP full raw source did not match RFC822.SIZE", K::TargetChanged}, "FULL_SOURCE_INVALID",
       sync_types::SyncError::network("BODY_FETCH_TARGET_CHANGED"), "providerChanged"},
      {{"IMAP raw source exceeded its RFC822.SIZE", K::TargetChanged}, "RFC822_SIZE_INVALID",
       sync_types::SyncError::network("BODY_FETCH_TARGET_CHANGED"), "providerChanged"},
      {{"SELECT INBOX timed out", K::Network}, "NETWORK", sync_types::SyncError::network("SELECT INBOX timed out"),
       "network"},
      {{"LOGIN rejected", K::AuthDenied}, "AUTH", sync_types::SyncError::auth_denied("LOGIN rejected"),
       "authentication"},
      {{"IMAP is disabled", K::ImapDisabled}, "AUTH", sync_types::SyncError::auth_denied("IMAP is disabled"),
       "authentication"},
      {{"UID FETCH omitted raw source for UID 4", K::IncompleteSnapshot}, "INCOMPLETE_SNAPSHOT",
       sync_types::SyncError::network("BODY_FETCH_INCOMPLETE_RESPONSE"), "providerIncomplete"},
      {{"IMAP message has too many displayable parts", K::Protocol}, "PROTOCOL_OTHER",
       sync_types::SyncError::parse("IMAP message has too many displayable parts"), "messageFormat"},
      {{"message moved", K::TargetChanged}, "TARGET_CHANGED",
       sync_types::SyncError::network("BODY_FETCH_TARGET_CHANGED"), "providerChanged"},
      {{"no MOVE", K::UnsupportedMutation}, "UNSUPPORTED", sync_types::SyncError::other("no MOVE"), "provider"},
      {{"disk full", K::LocalStorage}, "LOCAL_STORAGE", sync_types::SyncError::db("disk full"), "localStorage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(imap_body_failure_code(c.error), c.code);
    const auto mapped = map_imap_body_error(c.error);
    EXPECT_EQ(mapped, c.mapped);
    // Both fixed texts are built as network errors but have categories of their own,
    // providerChanged and providerIncomplete, while "SELECT INBOX timed out" stays plain network.
    // The fixed texts must keep their exact spelling for that.
    EXPECT_EQ(mapped.failure_kind(), c.category);
  }
}

TEST(SyncImapBodyFailures, AttemptsAreRecordedAndLoggedWithoutTheirText) {
  namespace diag = sync_runtime_diagnostics;
  using C = diag::SyncFailureCode;
  // will_retry needs both a retryable error and an attempt left: attempt 1 of 2 with retryable set
  // gives true, attempt 2 gives false although retryable is still set, and attempt 1 of an error
  // that is not retryable gives false.
  struct Case {
    ImapError error;
    std::uint64_t attempt;
    bool retryable;
    // Coarser than the diagnostic code in the log: RFC822_SIZE_INVALID and
    // BODYSTRUCTURE_SIZE_MISMATCH are both recorded as body_size_mismatch. FULL_SOURCE_INVALID is
    // recorded as protocol although its kind is TargetChanged, so the recorded code cannot be
    // derived from the kind.
    C recorded;
    std::string fields;
  } cases[] = {
      {{"UIDVALIDITY mismatch: server 8, cached row 7", K::TargetChanged}, 1, true, C::uid_validity_mismatch,
       "imap_error_kind=TargetChanged diagnostic_code=UIDVALIDITY_MISMATCH attempt=1 max_attempts=2 will_retry=true"},
      {{"SELECT Private/Tax timed out", K::Network}, 2, true, C::network,
       "imap_error_kind=Network diagnostic_code=NETWORK attempt=2 max_attempts=2 will_retry=false"},
      {{"LOGIN rejected for Private/Tax", K::AuthDenied}, 1, false, C::authentication,
       "imap_error_kind=AuthDenied diagnostic_code=AUTH attempt=1 max_attempts=2 will_retry=false"},
      {{"IMAP server returned body origin Some(7) for Private/Tax", K::Protocol}, 1, false, C::body_origin_invalid,
       "imap_error_kind=Protocol diagnostic_code=PARTIAL_ORIGIN_INVALID attempt=1 max_attempts=2 will_retry=false"},
      {{"IMAP raw source exceeded its RFC822.SIZE", K::TargetChanged}, 1, true, C::body_size_mismatch,
       "imap_error_kind=TargetChanged diagnostic_code=RFC822_SIZE_INVALID attempt=1 max_attempts=2 will_retry=true"},
      {{"IMAP attachment body did not match its BODYSTRUCTURE size", K::IncompleteSnapshot}, 1, true,
       C::body_size_mismatch,
       "imap_error_kind=IncompleteSnapshot diagnostic_code=BODYSTRUCTURE_SIZE_MISMATCH attempt=1 max_attempts=2 "
       "will_retry=true"},
      {{"UID FETCH returned body bytes for an unexpected UID", K::Protocol}, 1, false, C::response_uid_mismatch,
       "imap_error_kind=Protocol diagnostic_code=RESPONSE_UID_MISMATCH attempt=1 max_attempts=2 will_retry=false"},
      {{"IMAP full raw source did not match RFC822.SIZE", K::TargetChanged}, 1, true, C::protocol,
       "imap_error_kind=TargetChanged diagnostic_code=FULL_SOURCE_INVALID attempt=1 max_attempts=2 will_retry=true"},
      {{"UID FETCH omitted raw source for UID 4", K::IncompleteSnapshot}, 1, true, C::incomplete,
       "imap_error_kind=IncompleteSnapshot diagnostic_code=INCOMPLETE_SNAPSHOT attempt=1 max_attempts=2 "
       "will_retry=true"},
      {{"moved", K::TargetChanged}, 1, true, C::target_changed,
       "imap_error_kind=TargetChanged diagnostic_code=TARGET_CHANGED attempt=1 max_attempts=2 will_retry=true"},
      {{"no MOVE", K::UnsupportedMutation}, 1, false, C::unsupported,
       "imap_error_kind=UnsupportedMutation diagnostic_code=UNSUPPORTED attempt=1 max_attempts=2 will_retry=false"},
      {{"disk full", K::LocalStorage}, 1, false, C::local_storage,
       "imap_error_kind=LocalStorage diagnostic_code=LOCAL_STORAGE attempt=1 max_attempts=2 will_retry=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    // Created anew for each case, so that the counts of one below are those of this attempt and
    // not of the cases before it.
    diag::acceptance_capture::AcceptanceFailureCapture capture;
    test::LogCapture logs;
    log_imap_body_fetch_error(c.error, c.attempt, c.retryable);

    const auto failures = capture.contents().failures;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].stage, diag::SyncFailureStage::body);
    EXPECT_EQ(failures[0].code, c.recorded);
    // The call is given no duration, so the recorded time is zero.
    EXPECT_EQ(failures[0].elapsed_ms, 0u);
    EXPECT_EQ(failures[0].attempt, c.attempt);

    const auto lines = logs.matching("pimo::mail::body", "IMAP body materialization attempt failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    // The line is compared as a whole, so a field added to it, or a piece of the error text, fails
    // here.
    EXPECT_EQ(lines[0].message,
              "IMAP body materialization attempt failed error_class=IMAP_BODY_MATERIALIZATION " + c.fields);
    // Looks at every captured event and not just the matched line, because the text could also get
    // out through another target.
    for (const auto& e : logs.events()) {
      // For this check the text of a case must not occur in the fixed wording of the line, or the
      // case would fail without a leak.
      EXPECT_EQ(e.message.find(c.error.message), std::string::npos) << e.target << ": " << e.message;
      // A mailbox name could be logged alone, without the rest of the error text, and the check
      // above would not notice that.
      EXPECT_EQ(e.message.find("Private/Tax"), std::string::npos) << e.target << ": " << e.message;
    }
  }
}

}  // namespace
}  // namespace pimo::sync_imap
