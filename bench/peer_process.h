// Peer programs as child processes. A peer program (mbsync, notmuch) run to
// its end gives its wall time, its peak resident set and, when asked, what
// it wrote on standard output. The peak comes from
// GNU time started between us and the program: a child's own count starts
// from the peak of the process it was forked from (here, this benchmark),
// while the program forked by time starts from time's peak (about 1.5 MB).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace pimo::bench {

// The argument or environment vector of `texts`, for posix_spawn.
inline std::vector<char*> spawn_vector(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// This process's environment with `extra` ("NAME=value") put first.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> out = extra;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

struct PeerRun {
  bool ok = false;        // started and exited with status 0
  double ms = 0;          // from the spawn to the end of the wait
  double peak_mb = 0;     // the child's peak resident set
  std::string out;        // standard output, when captured
};

// Runs `command` (argv[0] looked up on PATH) with `extra_env` ("NAME=value")
// added to this process's environment; standard error goes to /dev/null,
// standard output too unless `capture`.
inline PeerRun run_peer_program(const std::vector<std::string>& command, const std::vector<std::string>& extra_env = {},
                                bool capture = false) {
  char peak_file[] = "/tmp/pimo-peer-peak-XXXXXX";
  const int peak_fd = ::mkstemp(peak_file);
  if (peak_fd < 0) return {};
  ::close(peak_fd);
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", peak_file};
  timed.insert(timed.end(), command.begin(), command.end());
  std::vector<std::string> env = environment_with(extra_env);
  const auto argv = spawn_vector(timed);
  const auto envp = spawn_vector(env);
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  PeerRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const bool spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    ::close(pipe_fds[1]);
    char chunk[65536];
    for (ssize_t n; spawned && (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) run.out.append(chunk, n);
    ::close(pipe_fds[0]);
  }
  if (!spawned) {
    ::unlink(peak_file);
    return run;
  }
  int status = -1;
  if (::waitpid(child, &status, 0) != child) return run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream peak(peak_file);
  long kb = 0;
  peak >> kb;
  ::unlink(peak_file);
  run.peak_mb = static_cast<double>(kb) / 1024.0;
  return run;
}

// A peer program that answers one line on standard output for each line it
// reads on standard input, after a first line of its own (its standard
// error is ours). It ends when its input ends.
class LinePeer {
 public:
  explicit LinePeer(std::vector<std::string> command, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = environment_with(extra_env);
    const auto argv = spawn_vector(command);
    const auto envp = spawn_vector(env);
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const bool spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    if (!spawned) pid_ = -1;
    if (spawned) first_line_ = line();
  }
  ~LinePeer() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // The line it wrote first (empty when it did not start).
  const std::string& first_line() const { return first_line_; }
  // Its answer to `request` (empty once it has gone).
  std::string ask(const std::string& request) {
    if (!in_ || !out_) return {};
    std::fputs((request + "\n").c_str(), in_);
    std::fflush(in_);
    return line();
  }

 private:
  std::string line() {
    std::string text;
    for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) text.push_back(static_cast<char>(c));
    return text;
  }
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::string first_line_;
};

}  // namespace pimo::bench
