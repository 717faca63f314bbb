// One run of `pimo-inspect mailbox` (the program named by PIMO_INSPECT) and
// the JSON lines it printed, for the tests that drive the mailbox model
// against a real core.
//
//   const InspectorRun run = runMailboxInspector({"load", "false", "--", "dump", "threads"});
//   QCOMPARE(run.status, 0);
//   json threads = run.result("dump")["threads"];
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Compares two JSON values (anything JSON is made from), printing both
// when they differ; QCOMPARE cannot take them.
#define JSON_EQ(actual, expected)                                                                      \
  do {                                                                                                 \
    const nlohmann::ordered_json jsonActual = (actual), jsonExpected = (expected);                     \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

namespace pimo::test {

struct InspectorRun {
  using json = nlohmann::ordered_json;
  // The exit status; -1 when the program did not start or end normally.
  int status = -1;
  // Every line that is a JSON object, in the order printed.
  std::vector<json> lines;
  // What it wrote to standard error (a sanitizer's report, say).
  std::string errors;

  // The "sent" lines of a method (with --trace).
  std::vector<json> sent(const std::string& method) const;
  // The lines of the ops of this name.
  std::vector<json> ops(const std::string& name) const;
  // The result of the n-th op of this name (null when there is none).
  json result(const std::string& op, std::size_t n = 0) const;
  // The result of the n-th "dump".
  json dump(std::size_t n) const { return result("dump", n); }
  // Where a line equal to `wanted` stands (the count of lines when none is).
  std::size_t indexOf(const json& wanted) const;
  // Where the first line with the member `key` stands (the count when none).
  std::size_t indexOfKey(const std::string& key) const;
  // Where the line of the first op of this name stands (the count when none).
  std::size_t indexOfOp(const std::string& name) const;
  // All the lines, one a line, for failure messages.
  std::string text() const;
  // For a failed status, in the few hundred characters a failure message
  // keeps: the status, the last line printed and the end of standard error.
  std::string ending() const;
};

// Runs `pimo-inspect MODE ARGS...` to its end (3 minutes at most).
InspectorRun runInspector(const QString& mode, const QStringList& args);
inline InspectorRun runMailboxInspector(const QStringList& args) { return runInspector("mailbox", args); }

}  // namespace pimo::test
