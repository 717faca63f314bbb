// Templates that nearly every unit uses, compiled once: a unit that includes
// this header calls the instantiations of core/extern_templates.cpp instead
// of generating (and, under the sanitizers, instrumenting) them again. The
// precompiled headers of the core and the tests include it; a unit built
// without them stays correct, only slower to build.
//   nlohmann::json    basic_json and its serializer, and its parser of the
//                     two inputs the core parses (the characters of a
//                     std::string, and of a string_view or C string)
//   std::string       libstdc++ declares it extern only up to C++17 (its
//                     library holds no C++20 members), so a C++23 unit
//                     instantiates every member it uses
#pragma once

#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;

namespace pimo::extern_templates {
using JsonTextInput = nlohmann::detail::iterator_input_adapter<const char*>;
using JsonStringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
}  // namespace pimo::extern_templates

extern template class nlohmann::detail::lexer<nlohmann::json, pimo::extern_templates::JsonTextInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, pimo::extern_templates::JsonStringInput>;
extern template class nlohmann::detail::parser<nlohmann::json, pimo::extern_templates::JsonTextInput>;
extern template class nlohmann::detail::parser<nlohmann::json, pimo::extern_templates::JsonStringInput>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
// The members that store a parsed value, one for each kind of value:
// PIMO_JSON_SAX_VALUES(extern) declares them, PIMO_JSON_SAX_VALUES()
// instantiates them (core/extern_templates.cpp).
#define PIMO_JSON_SAX_VALUE(prefix, kind, param)                                                                 \
  prefix template nlohmann::json* nlohmann::detail::json_sax_dom_parser<nlohmann::json>::handle_value<kind>(param); \
  prefix template std::pair<bool, nlohmann::json*>                                                               \
  nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>::handle_value<kind>(param, bool);
#define PIMO_JSON_SAX_VALUES(prefix)                                                                      \
  PIMO_JSON_SAX_VALUE(prefix, bool&, bool&)                                                               \
  PIMO_JSON_SAX_VALUE(prefix, double&, double&)                                                           \
  PIMO_JSON_SAX_VALUE(prefix, nlohmann::json::number_integer_t&, nlohmann::json::number_integer_t&)       \
  PIMO_JSON_SAX_VALUE(prefix, nlohmann::json::number_unsigned_t&, nlohmann::json::number_unsigned_t&)     \
  PIMO_JSON_SAX_VALUE(prefix, nlohmann::json::string_t&, nlohmann::json::string_t&)                       \
  PIMO_JSON_SAX_VALUE(prefix, nlohmann::detail::value_t, nlohmann::detail::value_t&&)
PIMO_JSON_SAX_VALUES(extern)
extern template class std::basic_string<char>;
