// The headless audit as an operator runs it: `pimo-core-cli ROOT
// provider-acceptance -` with the request on standard input, standard
// output and standard error each kept in a file, and TMPDIR set to a folder
// of the test's (where the audit makes its private copy). Each audit is a
// process of its own: a process makes one snapshot.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace pimo::test {

struct AuditRun {
  int status = -1;  // the exit code, or 128 + the signal
  std::string out;
  std::string err;
  nlohmann::json document;  // discarded when standard output is no JSON
};

class AuditProcess {
 public:
  // Requests, outputs and the TMPDIR of the runs live below `files`.
  explicit AuditProcess(std::filesystem::path files);

  pid_t start(const std::string& request, const std::filesystem::path& root);
  AuditRun finish(pid_t pid);
  AuditRun run(const nlohmann::json& request, const std::filesystem::path& root);

  const std::filesystem::path& temp() const { return temp_; }
  // No "pimo-provider-audit-" folder is left in the runs' TMPDIR.
  void expect_no_snapshot_left() const;

 private:
  std::filesystem::path files_;
  std::filesystem::path temp_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  int runs_ = 0;
};

}  // namespace pimo::test
