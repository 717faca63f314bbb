#include "core/remote_content.h"

#include <gtest/gtest.h>

namespace pimo::remote_content {
namespace {

TEST(RemoteContentReview, ReasonFromFolderLabelsAndConcern) {
  struct Case {
    const char* folder;
    const char* labels;
    std::int64_t concern;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"SPAM", "", 0, "junk"},
      {"Junk", "", 0, "junk"},
      {"Junk E-mail", "", 0, std::nullopt},
      {"[Gmail]/Spam", "", 0, std::nullopt},
      {"INBOX", "INBOX, Spam ,UNREAD", 0, "junk"},
      {"INBOX", "INBOX,SPAMMY", 0, std::nullopt},
      {"INBOX", "INBOX", 1, "authenticationConcern"},
      {"INBOX", "INBOX", -3, "authenticationConcern"},
      {"INBOX", "INBOX,SPAM", 1, "junk"},
      {"inbox", "", 0, std::nullopt},
      {"", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(review_reason(c.folder, c.labels, c.concern), c.reason) << c.folder << " / " << c.labels;
  }
}

TEST(RemoteContentReview, AuthenticationResultsVerdict) {
  struct Case {
    std::vector<std::string> values;
    std::optional<bool> verdict;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{""}, false},
      {{"mx.example.net; spf=softfail (sender not listed) smtp.mailfrom=a@b.example"}, true},
      {{"mx.example.net; dkim=pass (good sig) header.d=b.example; dmarc=pass (p=none)"}, false},
      {{"mx.example.net; spf=pass (comment with \\) and ; dkim=fail inside) smtp.mailfrom=x"}, false},
      {{"mx.example.net; SPF = FAIL smtp.mailfrom=x"}, true},
      {{"mx.example.net; dkim="}, false},
      {{"mx.example.net; dkim/1=permerror header.d=x"}, true},
      {{"mx.example.net; dmarc=temperror"}, true},
      {{"mx.example.net; arc=fail; auth=fail; spf=neutral"}, false},
      {{"mx.example.net; spf=pass", "other.example; dkim=fail"}, true},
      {{"mx.example.net; spf=pass (nested (deeper) comment; dkim=fail) x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authentication_results_verdict(c.values), c.verdict) << (c.values.empty() ? "" : c.values.front());
  }
}

}  // namespace
}  // namespace pimo::remote_content
