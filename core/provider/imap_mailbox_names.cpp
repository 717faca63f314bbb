/*
 * Answers which mailbox names to try for a folder role at a given provider. The role word is
 * normalised, the kind is reduced to a group of providers with similar naming, and the pair
 * selects one of the constant lists. The result is a view of that list and copies nothing. An
 * unknown role, or a Gmail role other than inbox, gives an empty view.
 */
#include "core/provider/imap_mailbox_names.h"

#include <string>

#include "core/text.h"

namespace pimo::provider::imap_mailbox_names {

namespace {

using Names = std::span<const std::string_view>;

// The lists have static storage, so a returned span stays valid for the whole run. Position
// matters: callers get the names in the order written, so put the likeliest name first.
constexpr std::string_view kInbox[] = {"INBOX"};

// Chinese providers: NetEase, 139, 189, Aliyun.
constexpr std::string_view kChineseSent[] = {"已发送", "Sent", "Sent Items", "Sent Messages"};
constexpr std::string_view kChineseDrafts[] = {"草稿箱", "Drafts", "Draft"};
constexpr std::string_view kChineseArchive[] = {"归档", "Archive", "All Mail"};
constexpr std::string_view kChineseTrash[] = {"已删除", "Trash", "Deleted Messages"};
constexpr std::string_view kChineseSpam[] = {"垃圾邮件", "Spam", "Junk"};

// International group: Microsoft, QQ, custom servers.
constexpr std::string_view kInternationalSent[] = {"Sent Items", "Sent", "Sent Messages", "发件箱", "已发送",
                                                   "INBOX.Sent"};
// The QQ list holds the same three leading names as the international one, but tries "Sent
// Messages" first.
constexpr std::string_view kQqSent[] = {"Sent Messages", "Sent", "Sent Items"};
constexpr std::string_view kInternationalDrafts[] = {"Drafts", "Draft", "草稿箱"};
constexpr std::string_view kInternationalArchive[] = {"Archive", "Archives", "归档", "INBOX.Archive"};
constexpr std::string_view kInternationalTrash[] = {"Trash", "Deleted Items", "Deleted Messages", "Bin", "已删除"};
constexpr std::string_view kInternationalSpam[] = {"Spam", "Junk", "Junk E-mail", "垃圾邮件"};

constexpr std::string_view kICloudSent[] = {"Sent Messages", "Sent"};
constexpr std::string_view kICloudArchive[] = {"Archive"};
constexpr std::string_view kICloudTrash[] = {"Deleted Messages", "Trash", "Bin"};
constexpr std::string_view kICloudSpam[] = {"Junk", "Spam"};

enum class Group { Gmail, Chinese, International, ICloud };

// Names every kind without a default label, which lets compilers warn when a new kind is not
// placed. Such a kind would end up in the international group.
Group group_of(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Gmail:
      return Group::Gmail;
    case ProviderKind::Netease163:
    case ProviderKind::Mail139:
    case ProviderKind::Mail189:
    case ProviderKind::Aliyun:
      return Group::Chinese;
    case ProviderKind::ICloud:
      return Group::ICloud;
    case ProviderKind::Microsoft:
    case ProviderKind::Qq:
    case ProviderKind::Custom:
      break;
  }
  return Group::International;
}

}  // namespace

std::span<const std::string_view> imap_mailbox_candidates(ProviderKind kind, std::string_view role) {
  const std::string word = text::ascii_lower(text::trim_unicode(role));
  // Tested before the group, so Gmail too gets INBOX.
  if (word == "inbox") return kInbox;
  const Group group = group_of(kind);
  if (group == Group::Gmail) return {};
  if (word == "sent") {
    // QQ belongs to the international group and departs from it only for this role, so the kind is
    // checked before the group.
    if (kind == ProviderKind::Qq) return kQqSent;
    switch (group) {
      case Group::Chinese: return kChineseSent;
      case Group::ICloud: return kICloudSent;
      default: return kInternationalSent;
    }
  }
  // iCloud has no drafts list of its own and shares the international one.
  if (word == "drafts") return group == Group::Chinese ? Names(kChineseDrafts) : Names(kInternationalDrafts);
  if (word == "archive") {
    switch (group) {
      case Group::Chinese: return kChineseArchive;
      case Group::ICloud: return kICloudArchive;
      default: return kInternationalArchive;
    }
  }
  if (word == "trash") {
    switch (group) {
      case Group::Chinese: return kChineseTrash;
      case Group::ICloud: return kICloudTrash;
      default: return kInternationalTrash;
    }
  }
  if (word == "spam") {
    switch (group) {
      case Group::Chinese: return kChineseSpam;
      case Group::ICloud: return kICloudSpam;
      default: return kInternationalSpam;
    }
  }
  // Role words must match exactly after normalising: "draft" or "junk" ends here with no
  // candidates, although the folder-name rule accepts both.
  return {};
}

}  // namespace pimo::provider::imap_mailbox_names
