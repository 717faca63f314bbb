// The reply of one command by name, for headers that declare command
// handlers: they take the parameters as a JSON value and answer a
// CoreResponseEnvelope, and need neither defined (core/handler_support.h
// defines both, for the code that builds or reads a reply).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pimo::handler_support {
struct CoreResponseEnvelope;
}  // namespace pimo::handler_support
