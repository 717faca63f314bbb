// Process-wide values of the core that are built once, on first use, and live
// until the process ends. Concurrent first users wait for the one build.
//
// Function-local statics give the build-once rule for values the core builds
// itself; the helpers here cover the other shapes: a cell that the first
// caller fills (the text-recognition callback, the connection pool), tables
// keyed by account with a per-process hash seed, and the per-process key that
// signs body-index cursors.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pimo::process_state {

// A value handed in by the first caller; later attempts leave it alone.
template <class T>
class SetOnce {
 public:
  // True when this call stored the value.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }
  // The stored value, if any (a copy; T should be cheap to copy or a pointer).
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// A random seed drawn once per process from the operating system.
std::uint64_t per_process_seed();

// Hash of texts mixed with the per-process seed (account tables).
struct SeededHash {
  using is_transparent = void;  // lookups by string_view
  std::size_t operator()(std::string_view text) const noexcept;
};

// A table keyed by account id under one mutex, hashed with the per-process
// seed. `with` runs `fn` with the map while holding the lock.
template <class V>
class AccountTable {
 public:
  using Map = std::unordered_map<std::string, V, SeededHash, std::equal_to<>>;
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(map_);
  }

 private:
  std::mutex mutex_;
  Map map_;
};

// 32 unpredictable bytes, new in every process: the key that signs
// body-index cursors (a cursor of an earlier process does not verify).
const std::array<std::uint8_t, 32>& body_index_cursor_key();

// ---- Text recognition registered by the application -------------------

using RecognizeFn = char* (*)(const char* document_path);

// Stores the first non-null callback of the process; true when this call
// stored it. Null registers nothing and answers false.
bool register_text_recognition(RecognizeFn fn);
bool text_recognition_available();
// Runs the registered callback on `path`: its text (invalid UTF-8 replaced by
// U+FFFD), or nothing when none is registered or it recognised nothing. The
// callback's malloc'ed text is freed here. Callable from any thread.
std::optional<std::string> recognize_document_text(const std::filesystem::path& path);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace pimo::process_state
