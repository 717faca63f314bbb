// What the core takes from the world around it: the wall clock, the steady
// clock, random numbers, facts about volumes and the time limits that rules
// fix. One value carries them all; the process default is the real world,
// and tests put a fake one in its place.
//
// The steady clock here times what rules decide (schedules, lifetimes, the
// termination barrier). A wait on an Asio timer, a condition variable or a
// sleep, and a measurement of real elapsed time for metrics, keep the real
// steady clock that the wait itself runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pimo::environment {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// 64 random bits; safe to call from any thread.
using RandomSource = std::function<std::uint64_t()>;
// Fills the span with cryptographically secure random bytes (OAuth states,
// PKCE verifiers); false when no such bytes could be had.
using SecureBytes = std::function<bool(std::span<std::uint8_t>)>;

// What the free-space rules and the blob copy ask of a volume.
struct VolumeFacts {
  // Bytes available to unprivileged users on the volume of a path (statvfs:
  // available blocks x fragment size); nullopt when it cannot be read.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> available_bytes;
  // The file-system type name of the volume of a path (statfs); nullopt when
  // it cannot be read.
  std::function<std::optional<std::string>(const std::filesystem::path&)> type_name;
  // A copy-on-write clone of the open source as a new file `name` in the open
  // folder; false when the volume cannot clone it (the caller removes any
  // name left behind).
  std::function<bool(int source_fd, int dir_fd, const std::string& name)> clone_file;
};

// Durations that rules fix and tests shorten.
struct Limits {
  // How long termination waits for requests, workers and tasks to end
  // before it abandons them.
  std::chrono::milliseconds termination_barrier{8'000};
};

struct Environment {
  WallClock wall_clock;
  SteadyClock steady_clock;
  RandomSource random;
  SecureBytes secure_bytes;
  VolumeFacts volume;
  Limits limits;

  std::chrono::system_clock::time_point wall_now() const;
  std::chrono::steady_clock::time_point steady_now() const;
  // Epoch milliseconds of the wall clock (negative before 1970).
  std::int64_t wall_ms() const;
  std::uint64_t next_random() const;
  // Secure random bytes (OpenSSL's generator unless a test put its own).
  bool fill_secure(std::span<std::uint8_t> out) const;
  // A value drawn evenly from the closed range [lo, hi]; 0 when the range
  // is empty.
  double uniform(double lo, double hi) const;
};

using Shared = std::shared_ptr<const Environment>;

// The real clocks, a generator seeded by the operating system, OpenSSL's
// secure generator, the volume
// facts of statvfs/statfs and the limits as the rules give them.
Environment system();
// The real volume facts alone.
VolumeFacts system_volume_facts();

// The process default: system() unless a test put its own in place. Core
// creation takes its environment from here; code outside any core context
// asks here.
Shared process_default();

// Epoch milliseconds of the process environment's wall clock, 0 before
// 1970: the one time source of every stored _ms column and every JSON Ms
// field of the core. Modules reach it under their own names.
std::int64_t now_millis();
// `given` or, when it is null, the process default.
Shared or_default(Shared given);

// Puts `fake` in place of the process default (nullptr goes back to
// system()). Only the test fixture calls it.
void set_for_tests(Shared fake);

}  // namespace pimo::environment
