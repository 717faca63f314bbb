// Invoice links in mail that lead to an invoice's own file: reading the
// query of such a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::invoice::remote_original {

// The value of the first query pair whose decoded name equals `name` byte
// for byte, decoded as application/x-www-form-urlencoded ("+" as space,
// percent escapes; invalid UTF-8 replaced). None without a query or such a
// pair; an empty value is an empty text.
std::optional<std::string> query_param_value(std::string_view url, std::string_view name);

}  // namespace pimo::invoice::remote_original
