/*
 * Follows events from the emit functions through the installed sink into a bounded channel, and
 * reads them back as JSON text. The sink and the progress observer are global to the process, so
 * tests that set them also clear them. The fixture tests check payloads and member order; the
 * channel tests drive an EventChannel directly to pin what happens when it is full or closed.
 * Events arrive in the order they were emitted, so reads must follow the same sequence.
 */
#include "core/events.h"

namespace events = pimo::events;
using json = nlohmann::json;

namespace {

// Installs a bridge sink over a channel of its own and reads what arrives.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_ = std::make_shared<events::EventChannel>();
    // The sender shares ownership of the channel, so the fixture can read from the same queue that
    // the sink fills.
    events::set_event_sink(std::make_unique<events::BridgeEventSink>(std::make_shared<events::EventSender>(channel_)));
  }
  // Without this the sink would stay installed and take events emitted by later tests.
  void TearDown() override { events::set_event_sink(nullptr); }

  std::string next_text() {
    // Stays in place when no text is delivered. It is not JSON, so next() then throws a parse
    // error rather than returning an empty value; emit before reading.
    std::string out = "<nothing>";
    channel_->receive([&](std::string text) { out = std::move(text); });
    return out;
  }
  json next() { return json::parse(next_text()); }

  std::shared_ptr<events::EventChannel> channel_;
};

}  // namespace

TEST_F(EventsTest, PayloadsOfTheEmitters) {
  // The negative pending count is raised to 0 in the payload, and the account id serves as the
  // task id too.
  events::emit_mutations_changed("acc", -3, 2, 0);
  events::emit_threads_changed("acc", events::ThreadsChangedSummary{});
  events::ThreadsChangedSummary summary;
  summary.added = 2;
  summary.notification_targets = {{"t1", "m1", "a@example.com"}};
  summary.warning = "partial";
  events::emit_threads_changed("acc", summary);
  events::emit_account_cleanup_changed(3, 1);
  events::emit_exports_affected_by_void("exp", {"i2", "i1"});
  events::emit_subscription_missing({"sub", "scope", "m", "monthly", std::nullopt, 1200, std::nullopt, 5, 2});

  auto m = next();
  EXPECT_EQ(m["event"], "mail.mutationsChanged");
  EXPECT_EQ(m["payload"], json({{"taskId", "acc"}, {"accountId", "acc"}, {"pending", 0}, {"conflicted", 2},
                                {"permanentFailure", 0}}));
  // A summary with nothing set still carries its members: the warning as null, the targets as an
  // empty array.
  auto empty = next()["payload"];
  EXPECT_TRUE(empty["warning"].is_null());
  EXPECT_EQ(empty["notificationTargets"], json::array());
  EXPECT_TRUE(empty["lastSyncMs"].is_number_integer());
  auto full = next()["payload"];
  EXPECT_EQ(full["warning"], "partial");
  EXPECT_EQ(full["notificationTargets"],
            json::parse(R"([{"messageId":"m1","senderEmail":"a@example.com","threadId":"t1"}])"));
  EXPECT_EQ(next()["payload"], json({{"taskId", "account-cleanup"}, {"pendingTaskCount", 3}, {"failedTaskCount", 1}}));
  // The ids keep the caller's order; they are not sorted.
  EXPECT_EQ(next()["payload"]["affectedInvoiceIds"], json({"i2", "i1"}));
  auto sub = next()["payload"];
  EXPECT_EQ(sub["taskId"], "sub");
  EXPECT_TRUE(sub["currency"].is_null());
  EXPECT_EQ(sub["avgAmountMinor"], 1200);
  EXPECT_TRUE(sub["lastSeenAtMs"].is_null());
}

TEST_F(EventsTest, TextHasItsMembersInByteOrder) {
  events::emit_sync_progress("acc", 5, 10);
  std::string text = next_text();
  const std::string prefix = R"({"event":"mail.syncProgress","meta":{"serverTs":)";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // The timestamp varies between runs, so the text is compared in two parts around it. The first
  // closing brace ends the meta object, and the tail starts at the comma behind it.
  auto tail = text.substr(text.find('}') + 1);
  EXPECT_EQ(tail, R"(,"payload":{"accountId":"acc","processed":5,"taskId":"acc","total":10}})");
}

TEST_F(EventsTest, ProgressReachesTheScheduleObserverEvenWithoutASchedule) {
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
  events::set_sync_progress_observer([&](const std::string& a, std::uint64_t p, std::uint64_t t) {
    seen.emplace_back(a, p, t);
  });
  events::emit_sync_progress("acc", 1, 4);
  // Cleared before the local vector goes out of scope, because the observer holds a reference to
  // it.
  events::set_sync_progress_observer(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_tuple(std::string("acc"), 1u, 4u));
  EXPECT_EQ(next()["event"], "mail.syncProgress");
}

TEST(EventChannelTest, NoSinkDropsSilentlyAndClosingEndsTheStream) {
  events::set_event_sink(nullptr);
  events::emit_scopes_changed();  // nothing installed: nothing happens
  // Without a sink the progress payload is not built, but the observer still hears it.
  std::uint64_t observed = 0;
  events::set_sync_progress_observer([&](const std::string&, std::uint64_t p, std::uint64_t) { observed = p; });
  events::emit_sync_progress("acc", 3, 4);
  events::set_sync_progress_observer(nullptr);
  EXPECT_EQ(observed, 3u);

  auto channel = std::make_shared<events::EventChannel>(2);
  EXPECT_EQ(channel->try_send("a"), events::EventChannel::SendResult::Sent);
  EXPECT_EQ(channel->try_send("b"), events::EventChannel::SendResult::Sent);
  EXPECT_EQ(channel->try_send("c"), events::EventChannel::SendResult::Full);
  channel->close_sender();
  std::vector<std::string> got;
  // Closing the sender keeps what is queued. The four reads give a, b, the marker for the dropped
  // c, and then an empty text that signals the end of the stream.
  for (int i = 0; i < 4; ++i) channel->receive([&](std::string t) { got.push_back(t); });
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{got[0], got[1], got[3]}), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(nlohmann::json::parse(got[2])["event"], "core.eventsDropped");
  channel->close_receiver();
  // Refused because the reader is gone, which is reported apart from a full queue.
  EXPECT_EQ(channel->try_send("d"), events::EventChannel::SendResult::ReceiverClosed);
}

// A reader learns how many events it missed, once, behind the events that
// were queued before the drops and ahead of those sent after.
TEST(EventChannelTest, DropsAreToldByOneMarkerOnceThereIsRoom) {
  // With room for three, d and e are dropped. Reading a frees one place, which the marker for 2
  // takes when f is sent, so f is refused and starts a new count of 1. The following reads give b,
  // c, the marker for 2 and the marker for 1.
  auto channel = std::make_shared<events::EventChannel>(3);
  for (const char* t : {"a", "b", "c"}) EXPECT_EQ(channel->try_send(t), events::EventChannel::SendResult::Sent);
  for (const char* t : {"d", "e"}) EXPECT_EQ(channel->try_send(t), events::EventChannel::SendResult::Full);
  std::vector<std::string> got;
  auto take = [&] { channel->receive([&](std::string t) { got.push_back(std::move(t)); }); };
  take();
  EXPECT_EQ(channel->try_send("f"), events::EventChannel::SendResult::Full);  // the marker took the room
  take();
  for (int i = 0; i < 3; ++i) take();
  // Both markers have been read by now, so g finds room and is queued without another marker ahead
  // of it.
  EXPECT_EQ(channel->try_send("g"), events::EventChannel::SendResult::Sent);
  take();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "a");
  EXPECT_EQ(got[1], "b");
  EXPECT_EQ(got[2], "c");
  const auto first = nlohmann::json::parse(got[3]);
  EXPECT_EQ(first["event"], "core.eventsDropped");
  EXPECT_EQ(first["payload"], (nlohmann::json{{"dropped", 2}}));
  EXPECT_EQ(nlohmann::json::parse(got[4])["payload"], (nlohmann::json{{"dropped", 1}}));
  EXPECT_EQ(got[5], "g");
  // Nothing dropped since: no further marker.
  EXPECT_EQ(channel->queued(), 0u);
}
