/*
 * Translates a folder key into the Gmail list request of one page. Each public function that takes
 * a folder name normalizes it first, then tries the system labels, the archive search and the
 * "label:" keys in that order. No state is kept.
 */
#include "core/sync_gmail/pagination.h"

#include "core/http_client.h"
#include "core/mail_folder_key.h"
#include "core/text.h"

namespace pimo::sync_gmail::pagination {

namespace {

constexpr std::string_view kLabelPrefix = "label:";

// The label id of a "label:" key, untrimmed; none when blank or another key.
std::optional<std::string_view> user_label(std::string_view key) {
  if (!key.starts_with(kLabelPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kLabelPrefix.size());
  // Trimming only decides whether the id is blank; the id itself is returned exactly as written.
  if (text::trim_unicode(rest).empty()) return std::nullopt;
  return rest;
}

}  // namespace

std::string normalize_gmail_folder_key(std::string_view folder) { return mail::normalize_mail_folder_key(folder); }

std::optional<std::string> gmail_label_for_list_folder(std::string_view folder_key) {
  const std::string key = text::ascii_lower(text::trim_unicode(folder_key));
  if (key == "inbox") return "INBOX";
  if (key == "sent") return "SENT";
  if (key == "drafts") return "DRAFT";
  if (key == "trash") return "TRASH";
  if (key == "spam") return "SPAM";
  return std::nullopt;
}

bool supports_remote_pagination(std::string_view folder) {
  const std::string key = normalize_gmail_folder_key(folder);
  // These are the same three tests that `gmail_list_url_with_base` branches on. A new kind of
  // folder must be added in both, or a folder reported as pageable would get no URL.
  return gmail_label_for_list_folder(key).has_value() || key == "archive" || user_label(key).has_value();
}

std::optional<std::string> gmail_list_url_with_base(std::string_view api_base, std::string_view folder,
                                                    std::uint32_t max_results,
                                                    const std::optional<std::string>& page_token) {
  const std::string key = normalize_gmail_folder_key(folder);
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  std::string url = std::string(api_base) + "/users/me/messages?maxResults=" + std::to_string(max_results);
  if (auto label = gmail_label_for_list_folder(key)) {
    url += "&labelIds=" + http_client::percent_encode(*label);
  } else if (key == "archive") {
    // The archive has no label of its own here, so it is listed by a search that excludes the five
    // system labels.
    url += "&q=" + http_client::percent_encode(kArchiveQuery);
  } else if (auto id = user_label(key)) {
    url += "&labelIds=" + http_client::percent_encode(*id);
  } else {
    return std::nullopt;
  }
  // An empty token counts as none and asks for the first page.
  if (page_token && !page_token->empty()) url += "&pageToken=" + http_client::percent_encode(*page_token);
  return url;
}

}  // namespace pimo::sync_gmail::pagination
