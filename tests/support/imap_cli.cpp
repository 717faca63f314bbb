#include "support/imap_cli.h"

#include <cstdio>

#include "support/files.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace pimo::test {

namespace {

// A run of the command line tool never outlasts this: a tool that does not
// end (a worker of its core that never stops, a peer that stops answering)
// fails the test with no answer instead of holding it until ctest's limit.
constexpr const char* kBoundedRun = "timeout --kill-after=5 45 ";

}  // namespace

nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request) {
  TempDir root;
  return run_imap_cli(operation, request, root.path());
}

nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& storage_root) {
  return run_cli_json("imap", operation, request, storage_root);
}

nlohmann::json run_cli_json(const std::string& cli_command, const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& storage_root) {
  TempDir dir;
  auto input = dir.path() / "request.json";
  write_file(input, request.dump());
  std::string command = kBoundedRun + std::string(PIMO_CLI_PATH) + " '" + storage_root.string() + "' " + cli_command + " " +
                        operation + " - < '" + input.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  // The last JSON object printed: log lines of the core's background work
  // may come before and after it.
  std::size_t end = out.size();
  while (end > 0) {
    const auto start = out.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    auto parsed = nlohmann::json::parse(out.substr(from, end - from), nullptr, false);
    if (parsed.is_object()) return parsed;
    if (start == std::string::npos) break;
    end = start;
  }
  return nlohmann::json(nlohmann::json::value_t::discarded);
}

std::vector<std::string> run_cli_lines(const std::string& root, const std::vector<std::string>& args) {
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command = kBoundedRun + std::string(PIMO_CLI_PATH) + " " + quoted(root);
  for (const auto& a : args) command += " " + quoted(a);
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

nlohmann::json cli_answer(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    auto parsed = nlohmann::json::parse(*line, nullptr, false);
    if (parsed.is_object() && parsed.contains("ok")) return parsed;
  }
  return nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace pimo::test
