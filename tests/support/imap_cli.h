// Runs one "imap" inspection operation of pimo-core-cli with its request on
// standard input and gives the JSON line it printed (discarded JSON when
// the output was not JSON).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pimo::test {

nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request);
// With `storage_root` as the tool's storage root (its blob store is the
// core's: "blobs" below it).
nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& storage_root);

// Runs "pimo-core-cli STORAGE_ROOT COMMAND OPERATION -" with the request on
// standard input ("imap", "mime", ...) and gives the last JSON line printed.
nlohmann::json run_cli_json(const std::string& command, const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& storage_root);

// Runs pimo-core-cli on a storage root with the given arguments (each
// quoted for the shell) and gives the lines it printed on standard output.
// Every run here ends within 50 s: a tool still running after 45 s is
// stopped (and killed 5 s later), and its test fails with no answer.
std::vector<std::string> run_cli_lines(const std::string& root, const std::vector<std::string>& args);

// The answer among those lines: the last JSON object with "ok" (the core's
// operational log shares standard output, and a background worker may log
// after the answer). Discarded JSON when there is none.
nlohmann::json cli_answer(const std::vector<std::string>& lines);

}  // namespace pimo::test
