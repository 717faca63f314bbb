// The figures the benchmarks print beside each other.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace pimo::bench {

// The mean of the samples (0 when there are none).
inline double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The median of the samples: the middle one, or the mean of the middle two
// (0 when there are none).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sample at quantile q (0..1): the one at q times the count, the
// largest for q = 1.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// Milliseconds from start to now on the steady clock.
inline double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Our samples and the floor's of one measurement, printed as their medians
// and ratio against the usual target of 1.3.
struct OursAndFloor {
  const char* name;
  std::vector<double> ours{}, floor{};
  void print() const {
    const double o = median(ours), f = median(floor);
    std::printf("  %-32s ours %8.3f ms, floor %8.3f ms, ratio %.2f (target <= 1.30)\n", name, o, f, o / f);
  }
};

}  // namespace pimo::bench
