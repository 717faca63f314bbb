/*
 * Turns TOML text into optional Gmail settings, lays environment values over them and keeps the
 * file's part in a cell that is written once. Loading reads and parses a file and then fills the
 * cell under its mutex; get() copies the cell's value out and applies the environment to the copy,
 * so the cell itself holds file values only. Loading must come before the first get(), since a
 * get() on an unwritten cell fixes it as empty and a later load then succeeds without effect.
 */
#include "core/config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

namespace pimo::config {
namespace {

constexpr std::string_view kKeys[] = {"client_id", "client_secret", "redirect_uri"};

// The last return takes whatever is not one of the first two names, so a key added to kKeys or to
// the overrides needs its own branch here, or its value lands in redirect_uri.
std::optional<std::string>& member(NativeConfig& config, std::string_view key) {
  if (key == "client_id") return config.client_id;
  if (key == "client_secret") return config.client_secret;
  return config.redirect_uri;
}

}  // namespace

std::expected<NativeConfig, std::string> parse(std::string_view text, std::string_view source_name) {
  toml::table root;
  try {
    root = toml::parse(text, source_name);
  } catch (const toml::parse_error& e) {
    // Duplicate keys are refused by the parser itself.
    std::ostringstream out;
    out << e.description() << " at line " << e.source().begin.line << " column " << e.source().begin.column;
    return std::unexpected(out.str());
  }
  NativeConfig config;
  const toml::node* gmail = root.get("gmail");
  // A file without a [gmail] table is valid and leaves all three settings unset.
  if (gmail == nullptr) return config;
  const toml::table* table = gmail->as_table();
  if (table == nullptr) return std::unexpected(std::string("invalid type: gmail must be a table"));
  for (auto key : kKeys) {
    const toml::node* value = table->get(key);
    if (value == nullptr) continue;
    auto text_value = value->value<std::string>();
    if (!value->is_string() || !text_value) {
      return std::unexpected("invalid type: gmail." + std::string(key) + " must be a string");
    }
    member(config, key) = *text_value;
  }
  return config;
}

NativeConfig with_environment(NativeConfig config, const storage_paths::EnvLookup& env) {
  const std::pair<const char*, std::string_view> overrides[] = {
      {"PIMO_GMAIL_CLIENT_ID", "client_id"},
      {"PIMO_GMAIL_CLIENT_SECRET", "client_secret"},
      {"PIMO_GMAIL_REDIRECT_URI", "redirect_uri"},
  };
  for (auto [name, key] : overrides) {
    auto value = env(name);
    if (value && !value->empty()) member(config, key) = *value;
  }
  return config;
}

std::expected<void, std::string> ConfigCell::init_with_path(const std::filesystem::path& path) {
  // Cleared first, so that a stale value from an earlier call is not reported as the cause if the
  // stream fails without setting one.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + (errno ? std::strerror(errno) : "cannot open the file"));
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(path.string() + ": " + "read failed");
  auto parsed = parse(buffer.str(), path.string());
  if (!parsed) return std::unexpected(path.string() + ": " + parsed.error());
  // Locked only after reading and parsing, so a slow file does not hold up get().
  std::lock_guard lock(mutex_);
  if (!value_) value_ = std::move(*parsed);
  return {};
}

NativeConfig ConfigCell::get(const storage_paths::EnvLookup& env) {
  NativeConfig file;
  {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace();
    file = *value_;
  }
  return with_environment(std::move(file), env);
}

namespace {
ConfigCell& process_cell() {
  // Allocated once and not freed, so code that runs during static destruction can still reach the
  // cell.
  static ConfigCell* cell = new ConfigCell();
  return *cell;
}
}  // namespace

std::expected<void, std::string> init_with_path(const std::filesystem::path& path) {
  return process_cell().init_with_path(path);
}

NativeConfig get() {
  return process_cell().get([](std::string_view name) { return storage_paths::process_env(name); });
}

}  // namespace pimo::config
