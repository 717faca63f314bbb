// The native configuration: "config.toml" in the storage root, read once per
// process at core creation, with environment values that take precedence.
//
//   [gmail]
//   client_id = "..."       # PIMO_GMAIL_CLIENT_ID
//   client_secret = "..."   # PIMO_GMAIL_CLIENT_SECRET
//   redirect_uri = "..."    # PIMO_GMAIL_REDIRECT_URI
//
// Unknown tables and keys are ignored; a key given twice or a value that is
// not a string is an error.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage_paths.h"

namespace pimo::config {

struct NativeConfig {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> redirect_uri;

  bool operator==(const NativeConfig&) const = default;
};

// Parses the text of the file; the error is the cause alone.
std::expected<NativeConfig, std::string> parse(std::string_view text, std::string_view source_name = "");

// The file's settings with the environment laid over them: a value that is
// set, valid UTF-8 and not empty replaces the file's.
NativeConfig with_environment(NativeConfig file, const storage_paths::EnvLookup& env);

// A cell written at most once: by the first successful read, or with the
// empty configuration by a get() that comes first.
class ConfigCell {
 public:
  // On failure: the path, ": " and the cause. On success the settings go into
  // the cell unless it is already written (the call still succeeds).
  std::expected<void, std::string> init_with_path(const std::filesystem::path& path);
  NativeConfig get(const storage_paths::EnvLookup& env);

 private:
  std::mutex mutex_;
  std::optional<NativeConfig> value_;
};

// The process-wide cell.
std::expected<void, std::string> init_with_path(const std::filesystem::path& path);
// Effective settings; the environment is read at every call.
NativeConfig get();

}  // namespace pimo::config
