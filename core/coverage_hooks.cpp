// The coverage callbacks of the sanitised build, doing nothing. There the
// core compiles with -fsanitize-coverage=trace-pc,trace-cmp
// (core/CMakeLists.txt), so that the fuzz targets link the very libraries
// the core's tests run (tests/fuzz/). The instrumented code calls these at
// every basic block and comparison; a fuzz target replaces them, being
// strong definitions (its own block callback in tests/fuzz/coverage.cpp,
// libFuzzer's comparison callbacks), and every other program keeps these.
// Defined here rather than left to the address sanitizer's runtime, which
// lacks some of them (the block and floating-point ones) and would be
// reached through the procedure linkage table at every comparison.
#ifdef PIMO_SANITIZE_COVERAGE

#include <cstdint>

#define PIMO_COVERAGE_HOOK extern "C" __attribute__((weak, no_sanitize_coverage))

PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_pc() {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_const_cmp2(std::uint16_t, std::uint16_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_const_cmp4(std::uint32_t, std::uint32_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_const_cmp8(std::uint64_t, std::uint64_t) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_cmpf(float, float) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_cmpd(double, double) {}
PIMO_COVERAGE_HOOK void __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t*) {}

#undef PIMO_COVERAGE_HOOK

#endif
