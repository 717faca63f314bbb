// Case mapping of the invoice core: Unicode's full mapping in ICU's root
// locale, whatever the process's locale is. Keys, rule matches and
// suggestions must not depend on it (under a Turkish locale "I" lowers to a
// dotless "\u0131", so "Initech" and "initech" would part).
#pragma once

#include <string>
#include <string_view>

namespace pimo::invoice::root_case {

// Every letter lower-cased ("\u0130" gives "i\u0307"); text that is not
// valid UTF-8 (or holds a NUL) has A-Z lower-cased only.
std::string root_lower(std::string_view text);
// Every letter upper-cased ("\u00df" gives "SS"); text that is not valid
// UTF-8 (or holds a NUL) is returned as it is.
std::string root_upper(std::string_view text);

}  // namespace pimo::invoice::root_case
