// nlohmann::json and nlohmann::ordered_json compiled once, in
// JsonTemplates.cpp: a unit that includes this header calls those
// instantiations instead of generating (and, under the sanitizers,
// instrumenting) the members it uses again. The wire coding includes it, so
// every unit that reads or writes a record does. Member templates (parse,
// get, the conversions) are still compiled where they are used.
#pragma once

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
