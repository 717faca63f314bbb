// The resumable upload's pure parts: the committed count of a 308 answer,
// the session address rule, the classification of initiation and media
// answers, and the recovery around the media requests (scripted answers).
#include "core/gmail_upload.h"

#include <cstdlib>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.h"

namespace pimo::gmail_upload {
namespace {

namespace asio = boost::asio;
using Kind = MediaOutcome::Kind;

TEST(GmailResumeOffset, RangeEndPlusOne) {
  // The header names the last stored byte, inclusive, so the count is that number plus one: 0-1023
  // gives 1024. The start is not subtracted, as 5-+7 gives 8. The "bytes=" prefix, spaces and one
  // plus sign are optional. An end of 18446744073709551614 still fits after adding one; the next
  // higher value would overflow and gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> table = {
      {"bytes=0-1023", 1'024},
      {"0-0", 1},
      {"  bytes= 0 - 99 ", 100},
      {"bytes=5-+7", 8},
      {"bytes=0-18446744073709551614", std::numeric_limits<std::uint64_t>::max()},
      {"bytes=0-", std::nullopt},
      {"bytes=0--5", std::nullopt},
      {"bytes=0-18446744073709551615", std::nullopt},
      {"bytes=0-99999999999999999999", std::nullopt},
      {"bytes=0-12a", std::nullopt},
      {"bytes=0-++1", std::nullopt},
      {"100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [header, want] : table) EXPECT_EQ(parse_resume_offset(header), want) << header;
}

TEST(GmailSessionAddress, HttpsInsideTheApisDomainOnly) {
  // The flag selects exact matching. With false, subdomains of the name are accepted too; with
  // true, x.127.0.0.1 is refused although it ends in the right name.
  const ApiDomain google{"googleapis.com", false};
  const ApiDomain loopback{"127.0.0.1", true};
  struct Case {
    std::string uri;
    const ApiDomain* domain;
    bool allowed;
  };
  // The host is compared without regard to case and its port is ignored, but the scheme must be
  // lowercase https. A subdomain needs a dot before the domain and a non-empty label, which is why
  // evilgoogleapis.com and .googleapis.com are both refused, as is a trailing dot.
  const std::vector<Case> cases = {
      {"https://www.googleapis.com/upload/gmail/v1/users/me/drafts?upload_id=x", &google, true},
      {"https://googleapis.com/x", &google, true},
      {"https://GMAIL.GoogleAPIs.com:8443/any/path", &google, true},
      {"https://a.b.googleapis.com", &google, true},
      {"http://www.googleapis.com/upload", &google, false},
      {"HTTPS://www.googleapis.com/upload", &google, false},
      {"https://evilgoogleapis.com/upload", &google, false},
      {"https://googleapis.com.evil.test/upload", &google, false},
      {"https://googleapis.com./upload", &google, false},
      {"https://.googleapis.com/upload", &google, false},
      {"https://www.googleapis.co/upload", &google, false},
      {"/upload/gmail/v1", &google, false},
      {"https://127.0.0.1:4431/upload?upload_id=u", &loopback, true},
      {"https://127.0.0.2:4431/upload", &loopback, false},
      {"https://x.127.0.0.1/upload", &loopback, false},
      {"http://127.0.0.1:4431/upload", &loopback, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(GmailResumableUpload::session_uri_allowed(k.uri, *k.domain), k.allowed) << k.uri;
  }
}

TEST(GmailSessionAddress, DomainFollowsTheGmailOriginOverride) {
  // The environment belongs to the whole process, so the variable is unset again after the loop to
  // keep the last override from reaching later tests.
  const char* kOverride = "PIMO_TEST_GOOGLE_ORIGIN";
  struct Case {
    std::optional<std::string> origin;
    ApiDomain domain;
  };
  // An override counts only when it is https and names a loopback host. The accepted host is
  // stored in lowercase without its port, and with exact matching on.
  const std::vector<Case> cases = {
      {std::nullopt, {"googleapis.com", false}},
      {std::string("https://127.0.0.1:4431"), {"127.0.0.1", true}},
      {std::string("https://LOCALHOST:4431/"), {"localhost", true}},
      // Refused overrides leave the real domain.
      {std::string("https://evil.test:4431"), {"googleapis.com", false}},
      {std::string("http://127.0.0.1:4431"), {"googleapis.com", false}},
  };
  for (const auto& k : cases) {
    // Each row replaces what the previous one left behind. The differing results within one
    // process also require google_apis_domain to read the variable on every call instead of
    // keeping its first answer.
    if (k.origin) {
      ::setenv(kOverride, k.origin->c_str(), 1);
    } else {
      ::unsetenv(kOverride);
    }
    EXPECT_EQ(google_apis_domain(), k.domain) << k.origin.value_or("(none)");
  }
  ::unsetenv(kOverride);
}

http_client::Response response(long status, std::string body = {}, std::vector<http_client::Header> headers = {}) {
  http_client::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The additional pair of braces around the reason makes errors an array holding one object;
// without it errors would be an object.
std::string reason_body(const std::string& reason) {
  return nlohmann::json{{"error", {{"errors", {{{"reason", reason}}}}}}}.dump();
}

TEST(GmailUploadAnswers, InitiationFailuresAndSessionAddress) {
  const ApiDomain domain{"googleapis.com", false};
  const std::string good = "https://www.googleapis.com/upload/gmail/v1/users/me/drafts?uploadType=resumable&upload_id=1";
  struct Case {
    const char* name;
    http_client::Result result;
    std::optional<GmailUploadFailure> failure;
  };
  // Wraps an address in an otherwise successful answer, so that the Location check alone decides
  // the outcome.
  auto located = [](std::string where) { return response(200, "", {{"Location", std::move(where)}}); };
  // The JSON comes first and the rest is spaces, so even the cut at 65,536 bytes leaves a document
  // that parses and names a quota reason. Only body_over_limit can turn the expected result into
  // plain authorization.
  std::string huge = reason_body("storageQuotaExceeded") + std::string(70'000, ' ');
  auto huge_answer = response(403, huge.substr(0, 65'536));
  huge_answer.body_over_limit = true;
  // A 200 answer is not enough; its Location passes three stages. Absent or holding a control byte
  // counts as missing, text that is no URL as invalid, and a URL with the wrong scheme or host as
  // untrusted. The Content-Length row declares 65,537, one byte past the limit, so its reason is
  // ignored although the actual body is short.
  const std::vector<Case> cases = {
      {"transport", std::unexpected(std::string("refused")), GmailUploadFailure{"GMAIL_UPLOAD_INIT_NETWORK", std::nullopt, 5, false}},
      {"401", response(401), GmailUploadFailure{"GMAIL_UPLOAD_INIT_AUTH", 401, 0, false}},
      {"403", response(403, reason_body("forbidden")), GmailUploadFailure{"GMAIL_UPLOAD_INIT_AUTHORIZATION", 403, 1, false}},
      {"403 rate", response(403, reason_body("userRateLimitExceeded")),
       GmailUploadFailure{"GMAIL_UPLOAD_INIT_RATE_LIMITED", 403, 2, false}},
      {"403 quota", response(403, reason_body("storageQuotaExceeded")),
       GmailUploadFailure{"GMAIL_UPLOAD_INIT_QUOTA_EXCEEDED", 403, 3, false}},
      {"403 quota, body past 64 KiB", huge_answer, GmailUploadFailure{"GMAIL_UPLOAD_INIT_AUTHORIZATION", 403, 1, false}},
      {"403 quota, declared past 64 KiB", response(403, reason_body("quotaExceeded"), {{"Content-Length", "65537"}}),
       GmailUploadFailure{"GMAIL_UPLOAD_INIT_AUTHORIZATION", 403, 1, false}},
      {"429", response(429), GmailUploadFailure{"GMAIL_UPLOAD_INIT_RATE_LIMITED", 429, 2, false}},
      {"503", response(503), GmailUploadFailure{"GMAIL_UPLOAD_INIT_TRANSIENT", 503, 4, false}},
      {"400", response(400), GmailUploadFailure{"GMAIL_UPLOAD_INIT_REJECTED", 400, 5, false}},
      {"no Location", response(200), GmailUploadFailure{"GMAIL_UPLOAD_LOCATION_MISSING", 200, 7, false}},
      {"control byte", located(good + "\x01"), GmailUploadFailure{"GMAIL_UPLOAD_LOCATION_MISSING", 200, 7, false}},
      {"not a URL", located("not a url"), GmailUploadFailure{"GMAIL_UPLOAD_LOCATION_INVALID", 200, 7, false}},
      {"http", located("http://www.googleapis.com/u"), GmailUploadFailure{"GMAIL_UPLOAD_LOCATION_UNTRUSTED", 200, 7, false}},
      {"elsewhere", located("https://upload.example.test/u"),
       GmailUploadFailure{"GMAIL_UPLOAD_LOCATION_UNTRUSTED", 200, 7, false}},
      {"good", located(good), std::nullopt},
  };
  for (const auto& k : cases) {
    auto out = classify_initiation(k.result, domain);
    if (k.failure) {
      ASSERT_FALSE(out) << k.name;
      EXPECT_EQ(out.error(), *k.failure) << k.name;
    } else {
      ASSERT_TRUE(out) << k.name;
      // The address must come back unchanged, query included, because upload_id is part of it.
      EXPECT_EQ(*out, good);
    }
  }
}

TEST(GmailUploadAnswers, MediaAnswerKinds) {
  // The last two members have defaults because they matter for one kind each: committed for
  // Incomplete and failure_class for Rejected.
  struct Case {
    const char* name;
    http_client::Result result;
    Kind kind;
    std::uint64_t committed = 0;
    std::uint8_t failure_class = 0;
  };
  auto over = response(200, "{");
  over.body_over_limit = true;
  // The upload size is 1,000 bytes. A range ending at 999 means 1,000 stored, which is still
  // Incomplete because no resource came back; one ending at 1000 would mean 1,001, more than
  // exists, so the answer is treated as Sent. A missing or unreadable range counts as nothing
  // stored. A 2xx without usable JSON is Sent, not Complete, since it does not prove the draft.
  const std::vector<Case> cases = {
      {"2xx json", response(200, R"({"id":"r1"})"), Kind::Complete},
      {"2xx not json", response(200, "<html>"), Kind::Sent},
      {"2xx too large", over, Kind::Sent},
      {"308 range", response(308, "", {{"Range", "bytes=0-99"}}), Kind::Incomplete, 100},
      {"308 without range", response(308), Kind::Incomplete, 0},
      {"308 unreadable range", response(308, "", {{"Range", "bytes=0-x"}}), Kind::Incomplete, 0},
      {"308 range with a control byte", response(308, "", {{"Range", "bytes=0-99\x7f"}}), Kind::Incomplete, 0},
      {"308 whole", response(308, "", {{"Range", "bytes=0-999"}}), Kind::Incomplete, 1'000},
      {"308 beyond", response(308, "", {{"Range", "bytes=0-1000"}}), Kind::Sent},
      {"transport", std::unexpected(std::string("reset")), Kind::Sent},
      {"401", response(401), Kind::Rejected, 0, 0},
      {"403", response(403), Kind::Rejected, 0, 1},
      {"403 rate", response(403, reason_body("rateLimitExceeded")), Kind::Rejected, 0, 2},
      {"403 quota", response(403, reason_body("quotaExceeded")), Kind::Rejected, 0, 3},
      {"429", response(429), Kind::Rejected, 0, 2},
      {"404", response(404), Kind::Rejected, 0, 6},
      {"410", response(410), Kind::Rejected, 0, 6},
      {"503", response(503), Kind::Rejected, 0, 6},
      {"400", response(400), Kind::Rejected, 0, 5},
  };
  for (const auto& k : cases) {
    auto out = classify_media_answer(k.result, 1'000);
    EXPECT_EQ(out.kind, k.kind) << k.name;
    if (k.kind == Kind::Incomplete) {
      EXPECT_EQ(out.committed, k.committed) << k.name;
    }
    if (k.kind == Kind::Rejected) {
      // Reading the status through the result is valid here because every Rejected row holds a
      // response; the transport row holds an error and expects Sent.
      EXPECT_EQ(out.failure, (GmailUploadFailure{"GMAIL_UPLOAD_MEDIA_REJECTED", static_cast<std::uint16_t>(k.result->status),
                                                k.failure_class, true}))
          << k.name;
    }
  }
}

MediaOutcome outcome(Kind kind) {
  MediaOutcome out;
  out.kind = kind;
  return out;
}
// The value is the resource that a successful recovery must return, and the recovery test compares
// against it.
MediaOutcome complete() {
  auto out = outcome(Kind::Complete);
  out.value = nlohmann::json{{"id", "r1"}};
  return out;
}
MediaOutcome incomplete(std::uint64_t committed) {
  auto out = outcome(Kind::Incomplete);
  out.committed = committed;
  return out;
}
// Sent means the request may have reached the server with its outcome unknown, so recovery probes.
// NotSent means the file could not be read, so recovery ends without a probe.
MediaOutcome sent() { return outcome(Kind::Sent); }
MediaOutcome not_sent() { return outcome(Kind::NotSent); }
// The status is fixed at 500, leaving the class to steer recovery: 6 leads to a probe, while 3 is
// returned as it stands.
MediaOutcome rejected(std::uint8_t failure_class) {
  auto out = outcome(Kind::Rejected);
  out.failure = GmailUploadFailure{"GMAIL_UPLOAD_MEDIA_REJECTED", 500, failure_class, true};
  return out;
}

TEST(GmailUploadRecovery, AtMostTwoMediaRequestsAndTwoProbes) {
  // The unknown result is expected whenever bytes may have arrived but no answer proved the draft;
  // the blob result when the file cannot be read, even for the continuation.
  const GmailUploadFailure unknown{"GMAIL_UPLOAD_OUTCOME_UNKNOWN", std::nullopt, 6, true};
  const GmailUploadFailure blob{"GMAIL_UPLOAD_BLOB_UNAVAILABLE", std::nullopt, 8, false};
  struct Case {
    const char* name;
    std::vector<MediaOutcome> media;
    std::vector<MediaOutcome> probes;
    std::optional<GmailUploadFailure> failure;  // none: success
    std::vector<std::string> steps;              // "media@offset" and "probe"
  };
  // The offset of the second media request comes from the latest committed count, whether a media
  // answer or a probe supplied it. With incomplete(1'000) nothing is left to send, so a probe
  // follows instead of a continuation. After a continuation that was cut off, a probe reporting
  // 500 ends in the unknown failure, not in a third media request at 500.
  const std::vector<Case> cases = {
      {"done at once", {complete()}, {}, std::nullopt, {"media@0"}},
      {"committed part, continued", {incomplete(100), complete()}, {}, std::nullopt, {"media@0", "media@100"}},
      {"no range: restart through a continuation", {incomplete(0), complete()}, {}, std::nullopt,
       {"media@0", "media@0"}},
      {"continuation cut off, probe proves it", {incomplete(100), sent()}, {complete()}, std::nullopt,
       {"media@0", "media@100", "probe"}},
      {"continuation cut off, probe does not", {incomplete(100), sent()}, {incomplete(500)}, unknown,
       {"media@0", "media@100", "probe"}},
      {"continuation cannot read the file", {incomplete(100), not_sent()}, {}, blob, {"media@0", "media@100"}},
      {"all committed, probe proves it", {incomplete(1'000)}, {complete()}, std::nullopt, {"media@0", "probe"}},
      {"all committed, probe does not", {incomplete(1'000)}, {incomplete(1'000)}, unknown, {"media@0", "probe"}},
      {"503 then probe done", {rejected(6)}, {complete()}, std::nullopt, {"media@0", "probe"}},
      {"cut off then probe and continue", {sent(), complete()}, {incomplete(300)}, std::nullopt,
       {"media@0", "probe", "media@300"}},
      {"cut off, continuation cut off, second probe", {sent(), sent()}, {incomplete(300), complete()}, std::nullopt,
       {"media@0", "probe", "media@300", "probe"}},
      {"cut off twice, nothing proven", {sent(), rejected(6)}, {incomplete(300), sent()}, unknown,
       {"media@0", "probe", "media@300", "probe"}},
      {"probe holds everything but no resource", {sent()}, {incomplete(1'000)}, unknown, {"media@0", "probe"}},
      {"probe fails", {sent()}, {rejected(6)}, unknown, {"media@0", "probe"}},
      {"refused for good", {rejected(3)}, {}, GmailUploadFailure{"GMAIL_UPLOAD_MEDIA_REJECTED", 500, 3, true},
       {"media@0"}},
      {"file unreadable before sending", {not_sent()}, {}, blob, {"media@0"}},
  };
  for (const auto& k : cases) {
    // Working copies, since the steps consume their answers from the front while the table stays
    // const.
    std::deque<MediaOutcome> media(k.media.begin(), k.media.end());
    std::deque<MediaOutcome> probes(k.probes.begin(), k.probes.end());
    std::vector<std::string> steps;
    // The step captures the locals by reference, so the deques, the step list and the function
    // object itself must outlive the coroutine. They do, because the blocking run below finishes
    // within this loop pass.
    MediaStep on_media = [&](std::uint64_t offset) -> asio::awaitable<MediaOutcome> {
      steps.push_back("media@" + std::to_string(offset));
      // An exhausted script still records the step and answers Sent. One request too many thus
      // shows up as a difference in steps, rather than as front() on an empty deque.
      if (media.empty()) co_return sent();
      auto next = media.front();
      media.pop_front();
      co_return next;
    };
    ProbeStep on_probe = [&]() -> asio::awaitable<MediaOutcome> {
      steps.push_back("probe");
      if (probes.empty()) co_return sent();
      auto next = probes.front();
      probes.pop_front();
      co_return next;
    };
    // Not a coroutine itself; it hands over the awaitable of the recovery. The total of 1,000 is
    // what makes incomplete(1'000) mean that everything is stored.
    std::function<asio::awaitable<UploadResult<nlohmann::json>>()> body = [&] {
      return run_media_with_recovery(1'000, on_media, on_probe);
    };
    auto out = runtime::run_blocking_future(body);
    // Checked before the ASSERT lines, so the order of requests is reported even when the outcome
    // is wrong too.
    EXPECT_EQ(steps, k.steps) << k.name;
    if (k.failure) {
      ASSERT_FALSE(out) << k.name;
      EXPECT_EQ(out.error(), *k.failure) << k.name;
    } else {
      ASSERT_TRUE(out) << k.name;
      EXPECT_EQ(*out, (nlohmann::json{{"id", "r1"}})) << k.name;
    }
  }
}

}  // namespace
}  // namespace pimo::gmail_upload
