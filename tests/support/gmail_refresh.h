// A signed-in Gmail account (GmailAccountTest) driven through "mail.refresh"
// against the Google fake: events recorded, batches unpaced, messages added
// to the fake's mailbox, and reads of the core's database.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "support/gmail_account.h"

namespace pimo::test {

struct RecordedEvents : events::EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  void emit(std::string_view event, nlohmann::json payload) override;
  void emit_with_context(std::string_view, std::string_view event, nlohmann::json payload) override;
};

class GmailRefreshTest : public GmailAccountTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Inbox messages "m01".. newest first, the first one named `first`.
  void add_inbox(int count, const std::string& first);
  void add(const nlohmann::json& list);
  // The "data" of a successful "mail.refresh" reply.
  nlohmann::json refresh(const nlohmann::json& params);

  static std::optional<std::string> text(const std::string& sql, const std::string& arg);
  static std::int64_t number(const std::string& sql, const std::string& arg);
  static void exec(const std::string& sql);

  std::vector<GoogleRequest> gmail_requests();
  std::vector<std::pair<std::string, nlohmann::json>> events_of(const std::string& account);

  RecordedEvents* events_ = nullptr;
};

}  // namespace pimo::test
