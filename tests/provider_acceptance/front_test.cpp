// The audit's request validation, its refusal documents and the text form of
// every document and bridge reply.
#include "core/provider_acceptance/front.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pimo::provider_acceptance {
namespace {

using nlohmann::json;

// Both arguments are pasted in as raw text, so a case can hold duplicate members or a policy that
// is not an object, which a json value could not express. extra has to begin with its own comma,
// as in ,"accountId":"" and goes before soakPolicy.
std::string soak(const std::string& policy, const std::string& extra = "") {
  return R"({"schemaVersion":1,"operation":"soakHealth")" + extra + R"(,"soakPolicy":)" + policy + "}";
}

// The refused document: exactly these five members in this order, two-space
// indentation, no diagnostics, exit 64.
void expect_refusal(const Execution& e, const std::string& code) {
  EXPECT_EQ(e.exit_code, 64);
  const std::string prefix = "{\n  \"capturedAtUnixMs\": ";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // failed ASSERT leaves this helper only, and the caller goes on to its next row.
  ASSERT_EQ(e.output_json.rfind(prefix, 0), 0u) << e.output_json;
  // The capture time changes with each run, so the text up to the first comma and line break after
  // it is skipped. The rest is compared exactly, so an added member, another order or a trailing
  // newline fails.
  const auto after = e.output_json.find(",\n", prefix.size());
  ASSERT_NE(after, std::string::npos);
  EXPECT_EQ(e.output_json.substr(after), ",\n  \"errorCode\": \"" + code +
                                             "\",\n  \"ok\": false,\n  \"retryable\": false,\n"
                                             "  \"schemaVersion\": 1\n}");
}

// Several rows break more than one rule, and the expected code fixes which check comes first. An
// unknown operation without an account reports the selector, and only with a valid one the
// operation. A blank search query is reported before the absent thread count expectation. Moving a
// check changes the code that callers receive.
TEST(AuditRequest, RefusalsCarryTheirCodeInTheFixedDocument) {
  struct Case {
    std::string root;
    std::string request;
    std::string code;
  };
  // One character more than the longest query accepted in the next test.
  const std::string q4097(4097, 'q');
  // Schema version 2 is read and then refused as unsupported, while -1 and 256 already fail as
  // JSON, as do unknown and duplicate members at both levels. The soak policy needs exactly one of
  // expectedAccountCount and minimumAccountCount: none, both or a minimum of 0 are refused.
  // Numeric rows sit one step outside their range, such as 59 and 604801 for an age of 60 to
  // 604800. Fields of another operation are refused even when they hold false.
  const std::vector<Case> cases = {
      {"/r", "", "REQUEST_JSON_INVALID"},
      {"/r", "{}", "REQUEST_JSON_INVALID"},
      {"/r", "[1]", "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":1} x)", "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":2})", "REQUEST_SCHEMA_UNSUPPORTED"},
      {"/r", R"({"schemaVersion":256})", "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":-1})", "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":1,"schemaVersion":1})", "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":1,"colour":"red"})", "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":1,"maxMessages":1.5,"accountId":"a"})", "REQUEST_JSON_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"colour":1})"), "REQUEST_JSON_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"expectedAccountCount":1})"), "REQUEST_JSON_INVALID"},
      {"/r", soak("[1]"), "REQUEST_JSON_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"maxSyncAgeSeconds":null})"), "REQUEST_JSON_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"bogus"})", "ACCOUNT_SELECTOR_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"bogus","accountId":"a"})", "OPERATION_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"mailboxCensus","accountId":"a","accountProvider":"gmail"})",
       "ACCOUNT_SELECTOR_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"mailboxCensus","accountId":"   "})", "ACCOUNT_SELECTOR_INVALID"},
      {"/r", R"({"schemaVersion":1,"accountProvider":"pigeon"})", "ACCOUNT_PROVIDER_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1})", R"(,"accountId":"")"), "SOAK_ACCOUNT_SELECTOR_INVALID"},
      {"/r", soak("{}"), "SOAK_ACCOUNT_EXPECTATION_INVALID"},
      {"/r", soak(R"({"minimumAccountCount":0})"), "SOAK_ACCOUNT_EXPECTATION_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"minimumAccountCount":1})"), "SOAK_ACCOUNT_EXPECTATION_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"maxSyncAgeSeconds":59})"), "SOAK_SYNC_AGE_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"maxSyncAgeSeconds":604801})"), "SOAK_SYNC_AGE_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"maxRuntimeDiagnosticsAgeSeconds":3601})"),
       "SOAK_RUNTIME_DIAGNOSTICS_AGE_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1,"maximumFailedDraftCount":1000001})"), "SOAK_THRESHOLD_INVALID"},
      {"/r", soak(R"({"expectedAccountCount":1})", R"(,"refreshFirst":false)"), "SOAK_FIELDS_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"soakhealth"})", "SOAK_POLICY_REQUIRED"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":")" + q4097 +
                 R"(","minimumVisibleThreadCount":1})",
       "SEARCH_QUERY_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"a\nb","minimumVisibleThreadCount":1})",
       "SEARCH_QUERY_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"  "})", "SEARCH_QUERY_REQUIRED"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"x","folder":"inbox"})",
       "SEARCH_FIELDS_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"x","pageLimit":101,"minimumVisibleThreadCount":1})",
       "SEARCH_PAGE_LIMIT_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"x","maxPages":0,"minimumVisibleThreadCount":1})",
       "SEARCH_MAX_PAGES_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"x","minimumVisibleThreadCount":0})",
       "SEARCH_EXPECTATION_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"x"})",
       "SEARCH_EXPECTATION_INVALID"},
      {"/r", R"({"schemaVersion":1,"accountId":"a","folder":"archive"})", "FOLDER_INVALID"},
      {"/r", R"({"schemaVersion":1,"accountId":"a","maxMessages":0})", "MAX_MESSAGES_INVALID"},
      {"/r", R"({"schemaVersion":1,"accountId":"a","sampleLimit":101})", "SAMPLE_LIMIT_INVALID"},
      {"/r", R"({"schemaVersion":1,"accountId":"a","pageLimit":5})", "MANIFEST_FIELDS_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"mailboxCensus","accountId":"a","folder":"inbox"})",
       "MAILBOX_CENSUS_FIELDS_INVALID"},
      {"/r", R"({"schemaVersion":1,"operation":"imapSyncCapabilities","accountId":"a","refreshFirst":false})",
       "IMAP_SYNC_CAPABILITIES_FIELDS_INVALID"},
      // The root is looked at before the request is parsed.
      {"   ", "not json", "STORAGE_ROOT_REQUIRED"},
  };
  for (const auto& c : cases) {
    // The request is cut short because one of them carries a query of 4097 characters.
    SCOPED_TRACE(c.request.substr(0, 120));
    expect_refusal(execute_private_request_json(c.root, c.request), c.code);
  }
}

TEST(AuditRequest, AcceptedShapesTakeTheirDefaultsAndBounds) {
  // The check inside only records a failure and the result is returned either way, so a caller has
  // to ASSERT it before reading the value.
  auto ok = [](const std::string& text) {
    auto r = validate_request("/r", text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().code);
    return r;
  };
  // The provider is trimmed and matched without regard to case. With no operation given the
  // request becomes a manifest audit, and the provider alone is enough to select the account.
  auto manifest = ok(R"({"schemaVersion":1,"accountProvider":"  GMAIL "})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->provider, provider::ProviderKind::Gmail);
  EXPECT_EQ(manifest->account_id, std::nullopt);
  // The defaults are the inbox, 100000 messages, 25 samples and no refresh first.
  EXPECT_EQ(std::get<Manifest>(manifest->operation), (Manifest{"inbox", 100'000, 25, false}));
  auto drafts = ok(R"({"schemaVersion":1,"accountId":" a ","folder":"Drafts "})");
  ASSERT_TRUE(drafts);
  // The folder is stored trimmed and in lower case, so later code can compare it directly; the
  // account id is only shown to be trimmed.
  EXPECT_EQ(std::get<Manifest>(drafts->operation).folder, "drafts");
  EXPECT_EQ(drafts->account_id, "a");
  for (const char* op : {"mailboxCensus", "MAILBOXCENSUS", "mailboxcensus"}) {
    auto census = ok(std::string(R"({"schemaVersion":1,"accountId":"a","refreshFirst":true,"operation":")") + op +
                     "\"}");
    ASSERT_TRUE(census);
    EXPECT_EQ(std::get<MailboxCensus>(census->operation).refresh_first, true);
  }
  // Null counts as absent, for the selector too.
  auto policy = ok(soak(R"({"expectedAccountCount":0})", R"(,"accountId":null)"));
  // An expected count of 0 is valid, unlike a minimum of 0: expecting no accounts is a real check,
  // while at least none would hold for any number.
  ASSERT_TRUE(policy);
  const auto& p = std::get<SoakHealth>(policy->operation).policy;
  EXPECT_EQ(p.max_sync_age_seconds, 1800u);
  EXPECT_EQ(p.max_runtime_diagnostics_age_seconds, 900u);
  // The bounds themselves are allowed. Each of these values is the last one accepted, next to
  // refused ones such as 59, 604801 and 3601 in the table above.
  for (const char* bound : {R"("maxSyncAgeSeconds":60)", R"("maxSyncAgeSeconds":604800)",
                            R"("maxRuntimeDiagnosticsAgeSeconds":3600)", R"("maximumPendingDraftCount":1000000)"})
    ok(soak(std::string(R"({"minimumAccountCount":1,)") + bound + "}"));
  // With the space before it and the tab after it the query has 4098 characters and still passes,
  // so the length is measured after trimming.
  const std::string q4096(4096, 'q');
  auto search = ok(R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":" )" + q4096 +
                   R"(\t","expectedVisibleThreadCount":0})");
  ASSERT_TRUE(search);
  EXPECT_EQ(std::get<Search>(search->operation).query, q4096);
  EXPECT_EQ(std::get<Search>(search->operation).page_limit, 50u);
  // A tab inside the query is accepted, whereas the line feed in the refusal table is not.
  ok(R"({"schemaVersion":1,"operation":"search","accountId":"a","searchQuery":"a\tb","minimumVisibleThreadCount":1})");
}

TEST(AuditDocument, EncodedPrettySortedWithShortEscapes) {
  json doc = json::object();
  doc["zeta"] = json::object({{"b", 1}, {"a", json::array({true, json::object()})}});
  doc["alpha"] = "say \"hi\"\nfrom Zoë\x01";
  doc["empty"] = json::array();
  EXPECT_EQ(encode_output(doc),
            "{\n  \"alpha\": \"say \\\"hi\\\"\\nfrom Zoë\\u0001\",\n  \"empty\": [],\n  \"zeta\": {\n"
            "    \"a\": [\n      true,\n      {}\n    ],\n    \"b\": 1\n  }\n}");
  // Text that is not UTF-8 cannot be written: the fixed document stands in.
  EXPECT_EQ(encode_output(json{{"x", std::string("\xff")}}), kEncodeFailedDocument);
  // The fallback reply is a constant of its own. These checks tie it to the fallback document, so
  // a change to either text must be made in both, along with the two lengths.
  EXPECT_EQ(kEncodeFailedDocument.size(), 58u);
  EXPECT_EQ(bridge_reply(1, kEncodeFailedDocument), kEncodeFailedReply);
  EXPECT_EQ(kEncodeFailedReply.size(), 96u);
  // outputJson is a string that holds the document's text, not a nested object, so its line breaks
  // and quotes are escaped while the reply itself stays on one line.
  EXPECT_EQ(bridge_reply(64, "{\n  \"a\": 1\n}"), R"({"exitCode":64,"outputJson":"{\n  \"a\": 1\n}"})");
}

TEST(AuditDocument, BridgeReplyOfARefusal) {
  const std::string reply = execute_private_request_bridge("/r", "{}");
  ASSERT_EQ(reply.rfind(R"({"exitCode":64,"outputJson":")", 0), 0u) << reply;
  auto parsed = json::parse(reply);
  // Two parses are needed, one for the reply and one for the document inside its string.
  EXPECT_EQ(json::parse(parsed["outputJson"].get<std::string>())["errorCode"], "REQUEST_JSON_INVALID");
}

}  // namespace
}  // namespace pimo::provider_acceptance
