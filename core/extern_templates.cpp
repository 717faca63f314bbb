// The one instantiation of the templates that core/extern_templates.h
// declares extern.
#include "core/extern_templates.h"

template class std::basic_string<char>;
template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
