/*
 * Checks the ordered lists of mailbox names that are offered for a provider kind and a folder
 * role.
 */
#include "core/provider/imap_mailbox_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace pimo::provider::imap_mailbox_names {
namespace {

using Names = std::vector<std::string_view>;

// Vectors compare element by element, so a changed order fails as well as a missing name.
TEST(ImapMailboxCandidates, ListsPerKindAndRole) {
  struct Case {
    ProviderKind kind;
    const char* role;
    Names names;
  };
  // Roles are trimmed and matched without regard to case, but only as whole known words: "junk"
  // and "draft" give an empty list, unlike "spam" and "drafts". Gmail has a name for the inbox but
  // none for trash. The same role starts with a different name per kind, for example "Sent
  // Messages" for Qq and "已发送" for Netease163.
  const Case cases[] = {
      {ProviderKind::Qq, " Sent ", {"Sent Messages", "Sent", "Sent Items"}},
      {ProviderKind::ICloud, "drafts", {"Drafts", "Draft", "草稿箱"}},
      {ProviderKind::ICloud, "ARCHIVE", {"Archive"}},
      {ProviderKind::ICloud, "sent", {"Sent Messages", "Sent"}},
      {ProviderKind::ICloud, "trash", {"Deleted Messages", "Trash", "Bin"}},
      {ProviderKind::ICloud, "spam", {"Junk", "Spam"}},
      {ProviderKind::Gmail, "inbox", {"INBOX"}},
      {ProviderKind::Gmail, "trash", {}},
      {ProviderKind::Custom, "junk", {}},
      {ProviderKind::Custom, "draft", {}},
      {ProviderKind::Custom, "", {}},
      {ProviderKind::Custom, "sent", {"Sent Items", "Sent", "Sent Messages", "发件箱", "已发送", "INBOX.Sent"}},
      {ProviderKind::Microsoft, "trash", {"Trash", "Deleted Items", "Deleted Messages", "Bin", "已删除"}},
      {ProviderKind::Qq, "archive", {"Archive", "Archives", "归档", "INBOX.Archive"}},
      {ProviderKind::Qq, "spam", {"Spam", "Junk", "Junk E-mail", "垃圾邮件"}},
      {ProviderKind::Netease163, "sent", {"已发送", "Sent", "Sent Items", "Sent Messages"}},
      {ProviderKind::Mail139, "drafts", {"草稿箱", "Drafts", "Draft"}},
      {ProviderKind::Mail189, "archive", {"归档", "Archive", "All Mail"}},
      {ProviderKind::Aliyun, "trash", {"已删除", "Trash", "Deleted Messages"}},
      {ProviderKind::Aliyun, "\tSpam", {"垃圾邮件", "Spam", "Junk"}},
      {ProviderKind::Aliyun, "Inbox", {"INBOX"}},
  };
  for (const auto& c : cases) {
    // The result is held in a variable so that begin and end come from the same list.
    auto names = imap_mailbox_candidates(c.kind, c.role);
    EXPECT_EQ(Names(names.begin(), names.end()), c.names) << as_wire(c.kind) << " " << c.role;
  }
}

}  // namespace
}  // namespace pimo::provider::imap_mailbox_names
