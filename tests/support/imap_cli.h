// Runs one "imap" inspection operation of pimo-core-cli with its request on
// standard input and gives the JSON line it printed (discarded JSON when
// the output was not JSON).
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace pimo::test {

nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request);
// With `storage_root` as the tool's storage root (the blob store root).
nlohmann::json run_imap_cli(const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& storage_root);

}  // namespace pimo::test
