// The core's log: one spdlog logger per target ("pimo::metrics",
// "pimo::apple_bridge", ...), all writing to the process-wide sinks.
//
// Nothing is written until core creation installs the standard-output
// subscriber; that subscriber lets only the six operational targets through
// (see operational_log_filter). Tests add sinks of their own to see
// every target.
//
// Each logger's level is the most verbose level that any installed sink
// accepts for its target, so a call below it costs one level comparison and
// formats nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

// Every logging call formats through fmt's vformat_to<char>, which the fmt 9
// library holds compiled: declared extern here, a unit that logs no longer
// compiles it again, and with it fmt's formatting of every argument type.
// g++ only: the library is built with it, and clang names the function's
// signature otherwise (the fuzz build would then find no such symbol).
#if defined(SPDLOG_FMT_EXTERNAL) && !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000 && \
    defined(__GNUC__) && !defined(__clang__)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<buffer_context<char>>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif

namespace pimo::logging {

// The logger of a target, created on first use and kept for the process life
// (in a registry of our own that outlives static destruction; spdlog's
// registry is not used).
spdlog::logger& logger(std::string_view target);

// Whether an event of this target and level reaches at least one sink.
bool enabled(std::string_view target, spdlog::level::level_enum level);

// The most verbose level that any sink accepts for any target (one atomic
// load); spdlog::level::off before anything is installed.
spdlog::level::level_enum max_level();

// True when "PIMO_OPERATIONAL_TRACE" is exactly "1".
bool operational_tracing_from_env();

// Installs the standard-output subscriber once per process; true when this
// call installed it, false when one was installed before (the new settings are
// then discarded).
bool install_stdout_subscriber(bool operational_tracing);

// Whether an event reaches standard output: its target is one of the six
// operational targets and its level is info or above, or operational tracing
// is on (then debug and trace pass too). Exact comparison of the target.
bool operational_log_filter(std::string_view target, spdlog::level::level_enum level, bool operational_tracing);

// A sink that sees every target down to its own level (tests, support tools).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace pimo::logging
