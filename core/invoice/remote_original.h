// Invoice links in mail that lead to an invoice's own file: reading the
// query of such a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::invoice::remote_original {

// The value of the first query pair whose decoded name equals `name` byte
// for byte, decoded as application/x-www-form-urlencoded ("+" as space,
// percent escapes; invalid UTF-8 replaced). None without a query or such a
// pair; an empty value is an empty text.
std::optional<std::string> query_param_value(std::string_view url, std::string_view name);

struct QueryPair {
  std::string name;
  std::optional<std::string> value;  // none for a pair without "="
};

// The pairs of an encoded query (the text between "?" and "#"), in order,
// names and values form-decoded as raw bytes; empty pairs ("a=1&&b") are
// left out. Boost.URL 1.81's params() is not used: it counts an empty query
// followed by a fragment ("x?#f") as two pairs and its iterator then reads
// past the URL's buffer.
std::vector<QueryPair> query_pairs(std::string_view encoded_query);

}  // namespace pimo::invoice::remote_original
