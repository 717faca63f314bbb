// The folder vocabulary of Gmail paging: which folder keys can be paged on
// the server, the Gmail label or search each of them lists, and the list
// request of one page. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::sync_gmail::pagination {

// The search that lists "archive": all mail outside the five system folders.
inline constexpr std::string_view kArchiveQuery = "-label:INBOX -label:SENT -label:DRAFT -label:TRASH -label:SPAM";

// The folder key of a folder name (the mail store's rule).
std::string normalize_gmail_folder_key(std::string_view folder);
// "inbox" INBOX, "sent" SENT, "drafts" DRAFT, "trash" TRASH, "spam" SPAM.
std::optional<std::string> gmail_label_for_list_folder(std::string_view folder_key);
// A system label, "archive", or "label:" with a non-blank label id.
bool supports_remote_pagination(std::string_view folder);
// <base>/users/me/messages?maxResults=N and the label or search of the
// folder, then the page token when one is given; none for a folder that
// cannot be paged.
std::optional<std::string> gmail_list_url_with_base(std::string_view api_base, std::string_view folder,
                                                    std::uint32_t max_results,
                                                    const std::optional<std::string>& page_token);

}  // namespace pimo::sync_gmail::pagination
