/*
 * Feeds the ledger reader with JSON text held in memory and pins both the accepted shapes and the
 * exact error wording. Most cases go through two helpers: one completes an unfinished task text
 * into a whole ledger, the other reduces the outcome to "ok" or the error text without its
 * position. The rules covered are the object and array forms, defaults, duplicate and unknown
 * fields, and number ranges. The last test writes a ledger and reads it back, which ties the
 * writer to the same rules.
 */
#include "core/account_cleanup.h"

#include <gtest/gtest.h>

namespace pimo::account_cleanup {
namespace {

// The task object is left open on purpose of use: callers append further members or the closing
// brace. It holds the nine required fields and omits tencent_admin_pending and last_failure_steps,
// which have defaults.
constexpr std::string_view kTask =
    R"({"account_id":"a","purge_mail_data":true,"refresh_token_pending":true,"access_token_pending":false,)"
    R"("imap_password_pending":false,"mail_data_pending":true,"created_at_ms":-1,"updated_at_ms":2,"attempts":3)";

// The extra text must be empty or begin with a comma. The three braces close the task, the tasks
// map and the ledger.
std::string ledger_with(std::string_view task_extra) {
  return R"({"version":1,"tasks":{"a":)" + std::string(kTask) + std::string(task_extra) + "}}}";
}

std::string message(std::string_view text) {
  auto r = read_ledger(text);
  return r ? std::string("ok") : r.error().text();
}

TEST(AccountCleanupRecords, LedgerShapeErrorsNameTheRecord) {
  // message() adds the position to the error, while text(), used by the helper above, leaves it
  // out. Here column 3 is the closing bracket, where the second element is missing.
  EXPECT_EQ(read_ledger("[1]").error().message(),
            "invalid length 1, expected struct AccountCleanupLedger with 2 elements at line 1 column 3");
  EXPECT_EQ(read_ledger("1").error().message(),
            "invalid type: integer `1`, expected struct AccountCleanupLedger at line 1 column 1");
  // Covers the overload for bytes together with the array form, version first and tasks second.
  // White space around the value is accepted, unlike the second value in the last case below.
  const std::string_view bytes = "\n[1, {}]\t";
  auto array_form = read_ledger(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->version, 1u);
  EXPECT_TRUE(array_form->tasks.empty());

  struct Case {
    std::string text;
    const char* message;
  };
  // A null or a list for tasks is an error and does not count as an empty map. An unknown field is
  // skipped, but a known one given twice is refused.
  const Case cases[] = {
      {R"({"version":1,"tasks":{}})", "ok"},
      {R"({"version":1,"tasks":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":1,"tasks":null})", "invalid type: null, expected a map"},
      {R"({"version":1})", "missing field `tasks`"},
      {R"({"version":1,"version":1,"tasks":{}})", "duplicate field `version`"},
      {R"({"version":1,"tasks":{},"other":true})", "ok"},
      {R"({"version":1,"tasks":{}} {})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text), c.message) << c.text;
}

TEST(AccountCleanupRecords, TaskFieldRules) {
  // With both optional fields absent, the admin credential counts as still pending, so a record
  // that does not mention this step is not taken as having finished it.
  auto defaults = read_ledger(ledger_with(""));
  ASSERT_TRUE(defaults) << defaults.error().message();
  const AccountCleanupTask& t = defaults->tasks.at("a");
  EXPECT_TRUE(t.tencent_admin_pending);
  EXPECT_TRUE(t.last_failure_steps.empty());
  EXPECT_EQ(t.created_at_ms, -1);
  EXPECT_EQ(t.attempts, 3u);

  auto closed = read_ledger(ledger_with(R"(,"tencent_admin_pending":false,"last_failure_steps":["mailData"])"));
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->tasks.at("a").tencent_admin_pending);
  EXPECT_EQ(closed->tasks.at("a").last_failure_steps, std::vector<std::string>{"mailData"});

  struct Case {
    std::string extra;
    const char* message;
  };
  // The base text already has attempts, so the second one fails as a duplicate before its value -1
  // matters. For the optional fields null is not the same as absent: it is an error and does not
  // select the default.
  const Case cases[] = {
      {R"(,"note":"kept out")", "ok"},
      {R"(,"attempts":-1)", "duplicate field `attempts`"},
      {R"(,"tencent_admin_pending":null)", "invalid type: null, expected a boolean"},
      {R"(,"last_failure_steps":null)", "invalid type: null, expected a sequence"},
      {R"(,"last_failure_steps":[1])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(ledger_with(c.extra)), c.message) << c.extra;

  EXPECT_EQ(message(R"({"version":1,"tasks":{"a":{"account_id":"a","purge_mail_data":null}}})"),
            "invalid type: null, expected a boolean");
  // Ends right after the colon of attempts, so each check below appends a number and the closing
  // braces. The largest u32, 4294967295, passes and one more is refused.
  const std::string valid_prefix =
      R"({"version":1,"tasks":{"a":{"account_id":"a","purge_mail_data":true,"refresh_token_pending":true,)"
      R"("access_token_pending":false,"imap_password_pending":false,"mail_data_pending":true,)"
      R"("created_at_ms":1,"updated_at_ms":2,"attempts":)";
  EXPECT_EQ(message(valid_prefix + "4294967295}}}"), "ok");
  EXPECT_EQ(message(valid_prefix + "-1}}}"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(message(valid_prefix + "4294967296}}}"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(message(valid_prefix + "1.5}}}"), "invalid type: floating point `1.5`, expected u32");
  // Several fields are missing here; the error names the first of them.
  EXPECT_EQ(message(R"({"version":1,"tasks":{"a":{"account_id":"a"}}})"), "missing field `purge_mail_data`");
}

TEST(AccountCleanupRecords, TasksMapKeepsTheLaterOfTwoKeysAndTheArrayForm) {
  // The tasks are a map, so a repeated key is not an error as a repeated field is: the later task
  // replaces the first. Only the second has failure steps, which shows which one was kept.
  auto twice = read_ledger(R"({"version":1,"tasks":{"a":)" + std::string(kTask) + R"(},"a":)" + std::string(kTask) +
                           R"(,"attempts_extra":0,"last_failure_steps":["accessToken"]}}})");
  ASSERT_TRUE(twice) << twice.error().message();
  ASSERT_EQ(twice->tasks.size(), 1u);
  EXPECT_EQ(twice->tasks.at("a").last_failure_steps, std::vector<std::string>{"accessToken"});

  // Puts bare values into the array form of a task, where the position alone decides the field. Of
  // the 11 elements the last may be left out, so 10 values pass, 9 are refused and a twelfth
  // counts as trailing characters.
  auto array_task = [](std::string_view values) {
    return message(R"({"version":1,"tasks":{"a":[)" + std::string(values) + "]}}");
  };
  EXPECT_EQ(array_task(R"("a",true,true,false,false,false,true,1,2,3,["mailData"])"), "ok");
  EXPECT_EQ(array_task(R"("a",true,true,false,false,false,true,1,2,3)"), "ok");
  EXPECT_EQ(array_task(R"("a",true,true,false,false,false,true,1,2)"),
            "invalid length 9, expected struct AccountCleanupTask with 11 elements");
  EXPECT_EQ(array_task(R"("a",true,true,false,false,false,true,1,2,3,[],0)"), "trailing characters");
}

TEST(AccountCleanupRecords, WrittenLedgerReadsBack) {
  AccountCleanupLedger ledger;
  ledger.version = 1;
  AccountCleanupTask b;
  b.account_id = "b";
  b.attempts = 2;
  b.last_failure_steps = {"imapPassword"};
  AccountCleanupTask a;
  a.account_id = "a";
  ledger.tasks = {{"b", b}, {"a", a}};
  const std::string compact = write_ledger(ledger, record::Style::compact);
  // The first 44 characters reach just past the account ID of the first task. Task "a" comes first
  // although "b" was listed first, so the output is ordered by key.
  EXPECT_EQ(compact.substr(0, 44), R"({"version":1,"tasks":{"a":{"account_id":"a",)");
  auto back = read_ledger(write_ledger(ledger));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ledger);
}

}  // namespace
}  // namespace pimo::account_cleanup
