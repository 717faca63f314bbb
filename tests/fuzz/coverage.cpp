// The coverage a fuzz target feeds libFuzzer. The sanitised tree's g++
// instruments the core and the application's readers with
// -fsanitize-coverage=trace-pc,trace-cmp: a call of __sanitizer_cov_trace_pc
// at the start of every basic block, and libFuzzer's own comparison
// callbacks at every comparison. libFuzzer no longer counts the block
// calls itself (its copy of this callback is made weak when the targets
// link, tests/fuzz/CMakeLists.txt); this one counts edges in the way of
// AFL: each block a hash of its address, each pair of consecutive blocks
// one of 64 Ki 8-bit counters, which libFuzzer reads as inline counters
// (as it reads clang's) and buckets by hit count.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr unsigned kCounterBits = 16;
constexpr std::uintptr_t kCounterMask = (std::uintptr_t{1} << kCounterBits) - 1;

alignas(64) std::uint8_t counters[std::size_t{1} << kCounterBits];
// The previous block of this thread, halved so that the edges A->B and
// B->A, and a block's edge to itself, count apart.
thread_local std::uintptr_t previous_block = 0;

__attribute__((constructor)) void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Fibonacci hashing: the high bits of the product spread nearby
  // addresses over the whole table.
  const std::uintptr_t block = (static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull) >> (64 - kCounterBits);
  ++counters[(block ^ previous_block) & kCounterMask];
  previous_block = block >> 1;
}
