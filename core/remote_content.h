// Whether a message's remote content (images, stylesheets and other linked
// resources of its HTML) deserves the user's review before the reading pane
// loads it. A null reason means "no extra warning", never "allowed": remote
// content stays blocked until the reading pane decides to load it, and the
// core never fetches anything a body refers to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::remote_content {

// "junk" for a spam or junk folder or the spam label, else
// "authenticationConcern" when the concern flag is not 0, else nothing.
std::optional<std::string> review_reason(std::string_view folder, std::string_view label_ids,
                                         std::int64_t authentication_concern);

// Over the values of a message's "Authentication-Results" fields: nothing
// for no field, else whether an SPF, DKIM or DMARC result failed.
std::optional<bool> authentication_results_verdict(const std::vector<std::string>& values);

}  // namespace pimo::remote_content
