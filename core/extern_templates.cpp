// The one instantiation of the templates that core/extern_templates.h
// declares extern.
#include "core/extern_templates.h"

template class std::basic_string<char>;
template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
// The lexer and parser depend on the input adapter type, so each of the two inputs needs its own
// pair.
template class nlohmann::detail::lexer<nlohmann::json, pimo::extern_templates::JsonTextInput>;
template class nlohmann::detail::lexer<nlohmann::json, pimo::extern_templates::JsonStringInput>;
template class nlohmann::detail::parser<nlohmann::json, pimo::extern_templates::JsonTextInput>;
template class nlohmann::detail::parser<nlohmann::json, pimo::extern_templates::JsonStringInput>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
// Instantiating a class does not instantiate its member templates, so handle_value is listed for
// each kind of value, here with an empty prefix.
PIMO_JSON_SAX_VALUES()
