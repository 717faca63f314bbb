#include "support/imap_cli.h"

#include <cstdio>

#include "support/files.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace pimo::test {

nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request) {
  TempDir root;
  return run_imap_cli(operation, request, root.path());
}

nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& storage_root) {
  TempDir dir;
  auto input = dir.path() / "request.json";
  write_file(input, request.dump());
  std::string command = std::string(PIMO_CLI_PATH) + " '" + storage_root.string() + "' imap " + operation + " - < '" +
                        input.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  auto start = out.rfind("\n{");
  auto line = start == std::string::npos ? out : out.substr(start + 1);
  return nlohmann::json::parse(line, nullptr, false);
}

}  // namespace pimo::test
