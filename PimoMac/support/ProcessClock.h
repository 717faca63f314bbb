// Milliseconds since this process started, by the kernel's record of its
// start (/proc/self/stat, in clock ticks since boot) against the boot clock:
// what start-up measurements report, so that the time before main counts.
// Falls back to the time since the first call when /proc cannot be read.
//
// Start-up measurements are logged in the debug category "pimo.perf" (off
// unless QT_LOGGING_RULES enables it):
//   qCDebug(pimoPerf, "first-paint t_ms=%lld", millisecondsSinceProcessStart());
#pragma once

#include <QtCore/QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(pimoPerf)

namespace pimo::ui {

inline long long millisecondsSinceProcessStart() {
  static const auto firstCall = std::chrono::steady_clock::now();
  const auto fallback = [] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstCall).count());
  };
  std::FILE* stat = std::fopen("/proc/self/stat", "r");
  if (!stat) return fallback();
  char line[1024] = {};
  const std::size_t length = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[length] = '\0';
  // The command name may hold spaces: the fields after it follow the last ')'.
  const char* rest = std::strrchr(line, ')');
  if (!rest) return fallback();
  unsigned long long startTicks = 0;
  // Fields 3 to 21 come before the start time (field 22).
  if (std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &startTicks) != 1)
    return fallback();
  timespec boot{};
  if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return fallback();
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return fallback();
  const long long nowMs = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
  const long long startMs = static_cast<long long>(startTicks) * 1000 / ticksPerSecond;
  return nowMs - startMs;
}

}  // namespace pimo::ui
