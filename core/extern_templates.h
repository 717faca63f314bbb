// Templates that nearly every unit uses, compiled once: a unit that includes
// this header calls the instantiations of core/extern_templates.cpp instead
// of generating (and, under the sanitizers, instrumenting) them again. The
// precompiled headers of the core and the tests include it; a unit built
// without them stays correct, only slower to build.
//   nlohmann::json    basic_json and its serializer
//   std::string       libstdc++ declares it extern only up to C++17 (its
//                     library holds no C++20 members), so a C++23 unit
//                     instantiates every member it uses
#pragma once

#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class std::basic_string<char>;
