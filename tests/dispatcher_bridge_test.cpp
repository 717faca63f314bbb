// Commands through the C bridge reach the dispatch entry and come back as its
// reply text, unchanged.
#include <gtest/gtest.h>

#include "core/pimo_core.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

TEST(DispatcherThroughTheBridge, RepliesAreTheDispatchersOwn) {
  pimo::test::TempDir tmp;
  PimoCore* core = pimo_core_new((tmp.path() / "root").c_str());
  ASSERT_NE(core, nullptr);

  EXPECT_EQ(
      pimo::test::invoke(core, "nosuch.method", "{}"),
      R"({"ok":false,"data":null,"error":{"domainCode":"UNKNOWN_METHOD","providerCode":"UNKNOWN_METHOD","httpOrProtoCode":404,"retryable":false,"displayKey":"error.internal","debugMessage":"Unsupported method"}})");
  EXPECT_EQ(
      pimo::test::invoke(core, "sync.resumeAfterSystemRecovery", R"({"x":1})"),
      R"({"ok":false,"data":null,"error":{"domainCode":"VALIDATION_FAILED","providerCode":"SYNC_RECOVERY_REQUEST_INVALID","httpOrProtoCode":400,"retryable":false,"displayKey":"error.validation.failed","debugMessage":"sync.resumeAfterSystemRecovery accepts an empty object."}})");
  // A byte-order mark makes the text unreadable: null, not an empty object.
  auto marked = json::parse(pimo::test::invoke(core, "sync.resumeAfterSystemRecovery", "\xEF\xBB\xBF{}"));
  EXPECT_EQ(marked["error"]["providerCode"], "SYNC_RECOVERY_REQUEST_INVALID") << marked.dump();
  auto resumed = json::parse(pimo::test::invoke(core, "sync.resumeAfterSystemRecovery", "{}"));
  EXPECT_EQ(resumed["data"]["eventHint"], "sync.recoveryRequested");
  EXPECT_TRUE(resumed["data"]["enabledAccountCount"].is_number_unsigned());
  EXPECT_TRUE(resumed["data"]["workerSignalCount"].is_number_unsigned());
  // Parameter text that is not JSON reaches the handler as null.
  auto started = json::parse(pimo::test::invoke(core, "sync.startInitial", "{\"accountId\":"));
  EXPECT_EQ(started["ok"], true);
  EXPECT_EQ(started["data"]["accountId"], "");

  pimo::test::take(pimo_core_prepare_for_termination(core));
  pimo_core_free(core);
}

}  // namespace
