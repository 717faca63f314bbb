/*
 * Starts the command line program with posix_spawn, its three standard streams tied to files, and
 * collects exit status, outputs and parsed JSON once it ends. start() records the output paths
 * that finish() reads, so finish one run before starting the next. run() does both in order.
 */
#include "support/audit_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "test_paths.h"

extern char** environ;

namespace pimo::test {

namespace fs = std::filesystem;

AuditProcess::AuditProcess(fs::path files) : files_(std::move(files)), temp_(files_ / "tmp") {
  fs::create_directories(temp_);
}

pid_t AuditProcess::start(const std::string& request, const fs::path& root) {
  const fs::path in = files_ / ("request" + std::to_string(runs_));
  out_ = files_ / ("out" + std::to_string(runs_));
  // The counter moves on here, after all three names are built, so the first run has request0,
  // out0 and err0.
  err_ = files_ / ("err" + std::to_string(runs_++));
  write_file(in, request);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_text = {"TMPDIR=" + temp_.string()};
  // An inherited TMPDIR is left out, so the child sees a single value.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
  std::vector<char*> env;
  // These pointers lead into env_text, which must not change until the spawn is done.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string cli = PIMO_CLI_PATH, root_text = root.string(), op = "provider-acceptance", dash = "-";
  char* argv[] = {cli.data(), root_text.data(), op.data(), dash.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno; 0 means success.
  EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

AuditRun AuditProcess::finish(pid_t pid) {
  int raw = 0;
  EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
  AuditRun f;
  // Exit code 3 stays 3; death by signal 9 gives 128 + 9 = 137.
  f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  f.out = read_file(out_);
  f.err = read_file(err_);
  // With exceptions off, output that is no JSON gives a discarded value instead of a throw.
  f.document = nlohmann::json::parse(f.out, nullptr, false);
  return f;
}

AuditRun AuditProcess::run(const nlohmann::json& request, const fs::path& root) {
  // A JSON string is sent as its bare text, which lets a test send malformed requests.
  return finish(start(request.is_string() ? request.get<std::string>() : request.dump(), root));
}

void AuditProcess::expect_no_snapshot_left() const {
  for (const auto& entry : fs::directory_iterator(temp_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("pimo-provider-audit-")) << entry.path();
}

}  // namespace pimo::test
