// The figures the benchmarks print beside each other.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pimo::bench {

// The median of the samples: the middle one, or the mean of the middle two
// (0 when there are none).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace pimo::bench
