// The folder key of the mail store, the sync engines and the commands: the
// one spelling a folder name is compared and stored under.
#pragma once

#include <string>
#include <string_view>

namespace pimo::mail {

// A Gmail user label's folder key starts with this (its label id follows).
inline constexpr std::string_view kLabelPrefix = "label:";

// Trimmed; "label:" (any case) + the rest unchanged, else ASCII-lower-cased.
std::string normalize_mail_folder_key(std::string_view text);

}  // namespace pimo::mail
