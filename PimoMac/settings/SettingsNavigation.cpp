/*
 * Answers a settings search and turns panes and requests for a place in Settings into values. One
 * table gives each pane its raw name and symbol, indexed by the enum value, so the table and the
 * enum must change together. A search splits the query into words, rebuilds the catalogue in the
 * current language and keeps the entries whose joined text contains every word. Opening Settings
 * at a section stores a new destination first and shows the window after.
 */
#include "PimoMac/settings/SettingsNavigation.h"

#include <array>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/TextWords.h"

namespace pimo::ui {

namespace {

// The pointers refer to string literals, so they stay valid for the whole run. The title is the
// English key for translation, not the text to show.
struct PaneFacts {
  const char* raw;
  const char* title;
  const char* symbol;
};

// The rows must stand in the order of SettingsPane::Case, because the enum value is the index:
// intelligence is 2 and picks the third row. A new pane needs its row at the same position.
constexpr PaneFacts kPanes[] = {
    {"general", "General", "gearshape.fill"},
    {"accounts", "Accounts", "person.2.fill"},
    {"intelligence", "Private Intelligence", "sparkles"},
    {"about", "About Pimo", "info.circle.fill"},
};

const PaneFacts& factsOf(SettingsPane::Case value) { return kPanes[static_cast<int>(value)]; }

}  // namespace

// The comparison is exact, so "accounts" gives a pane while "Accounts" gives none.
std::optional<SettingsPane> SettingsPane::fromRaw(const QString& raw) {
  for (Case value : allCases())
    if (raw == QLatin1String(factsOf(value).raw)) return SettingsPane(value);
  return std::nullopt;
}

QString SettingsPane::rawValue() const { return QString::fromLatin1(factsOf(case_).raw); }

QString SettingsPane::title() const {
  switch (case_) {
    // The literal keys, so that the catalogue check sees them.
    case general: return pimo::ui::tr("General");
    case accounts: return pimo::ui::tr("Accounts");
    case intelligence: return pimo::ui::tr("Private Intelligence");
    case about: return pimo::ui::tr("About Pimo");
  }
  return pimo::ui::tr(factsOf(case_).title);
}

QString SettingsPane::systemImage() const { return QString::fromLatin1(factsOf(case_).symbol); }

// Because equality includes the id, two requests with the same pane, anchor and account compare
// unequal, and the navigation model reports the second one too.
SettingsDestination SettingsDestination::make(SettingsPane pane, QString anchor, std::optional<QString> accountID) {
  return SettingsDestination{QUuid::createUuid(), pane, std::move(anchor), std::move(accountID)};
}

std::vector<SettingsSearchItem> SettingsSearchItem::catalog() {
  // The literal keys, so that the catalogue check sees them; the keywords
  // are as written, in both languages.
  return {
      {QStringLiteral("language"), SettingsPane::general, pimo::ui::tr("App Language"),
       QStringLiteral("language english chinese 语言 英文 中文 简体")},
      {QStringLiteral("updates"), SettingsPane::general, pimo::ui::tr("Software Updates"),
       QStringLiteral("update software version 更新 升级 软件")},
      {QStringLiteral("notifications"), SettingsPane::general, pimo::ui::tr("New Mail Notifications"),
       QStringLiteral("notification sound permission alerts 通知 提醒 声音 权限")},
      {QStringLiteral("dock"), SettingsPane::general, pimo::ui::tr("App Icon Unread Badge"),
       QStringLiteral("dock unread badge 角标 程序坞 未读")},
      {QStringLiteral("privacy"), SettingsPane::general, pimo::ui::tr("Privacy & Local Data"),
       QStringLiteral("privacy remote images blocked sender remind 隐私 远程图片 屏蔽 发件人 稍后提醒")},
      {QStringLiteral("appearance"), SettingsPane::general, pimo::ui::tr("Mail List Appearance"),
       QStringLiteral("appearance density compact preview avatar 外观 密度 紧凑 摘要 头像 列表")},
      {QStringLiteral("defaultApp"), SettingsPane::general, pimo::ui::tr("Default Email App"),
       QStringLiteral("default mail application mailto 默认 邮件 应用 链接")},
      {QStringLiteral("accounts"), SettingsPane::accounts, pimo::ui::tr("Mail Accounts"),
       QStringLiteral("account add mailbox 账户 邮箱 添加")},
      {QStringLiteral("profile"), SettingsPane::accounts, pimo::ui::tr("Account Profile"),
       QStringLiteral("name default sender identity 资料 名称 默认 发件人")},
      {QStringLiteral("sync"), SettingsPane::accounts, pimo::ui::tr("Synchronization"),
       QStringLiteral("sync download history server changes conflict 同步 下载 历史 服务器 冲突")},
      {QStringLiteral("signature"), SettingsPane::accounts, pimo::ui::tr("Signature"),
       QStringLiteral("signature writing composing 签名 写信")},
      {QStringLiteral("authentication"), SettingsPane::accounts, pimo::ui::tr("Authentication & Servers"),
       QStringLiteral("oauth authorization gmail imap smtp password 认证 授权 密码 服务器")},
      {QStringLiteral("advanced"), SettingsPane::accounts, pimo::ui::tr("Advanced"),
       QStringLiteral("cache rebuild remove storage 缓存 重建 移除 存储 高级")},
      {QStringLiteral("intelligence"), SettingsPane::intelligence, pimo::ui::tr("Private Intelligence"),
       QStringLiteral("ai model qwen system summary intelligence 模型 系统 摘要 私密 智能")},
      {QStringLiteral("about"), SettingsPane::about, pimo::ui::tr("About Pimo"),
       QStringLiteral("about build version system 关于 版本 构建 系统")},
  };
}

namespace {

// What an entry is searched in: "<title> <pane title> <keywords>", written
// over `text`, whose storage is reused.
void writeSearchedText(QString& text, const QString& title, const QString& paneTitle, const QString& keywords) {
  // resize(0) keeps the buffer for the next entry, where clear() would give it up. The blanks
  // between the parts stop a token from matching across a join, since tokens hold no white space.
  text.resize(0);
  text.append(title).append(QLatin1Char(' ')).append(paneTitle).append(QLatin1Char(' ')).append(keywords);
}

// Tokens are looked for as substrings, in any order and in any part of the text: "dock icon" finds
// the entry titled "App Icon Unread Badge" through its keywords and its title. An empty list gives
// true.
bool containsEvery(const QString& text, const QStringList& tokens) {
  for (const QString& token : tokens)
    if (!text.contains(token, Qt::CaseInsensitive)) return false;
  return true;
}

}  // namespace

// Uses the same two helpers as results(), so that a single check and a full search agree. It looks
// the pane's title up again on each call.
bool SettingsSearchItem::matches(const QStringList& tokens) const {
  QString text;
  writeSearchedText(text, title, pane.title(), keywords);
  return containsEvery(text, tokens);
}

QStringList SettingsSearchItem::tokens(const QString& query) { return whiteSpaceWords(query); }

std::vector<SettingsSearchItem> SettingsSearchItem::results(const QString& query) {
  const QStringList words = tokens(query);
  // Without this return a blank query would list the whole catalogue, because containsEvery()
  // accepts an empty token list.
  if (words.isEmpty()) return {};
  // matches() for every entry, run on every keystroke: the four panes'
  // titles looked up once and one searched text reused for all fifteen.
  std::array<QString, SettingsPane::allCases().size()> paneTitles;
  // The case itself is the array index, which works while the enum values run from 0 without gaps.
  for (SettingsPane::Case pane : SettingsPane::allCases()) paneTitles[pane] = SettingsPane(pane).title();
  QString searched;
  std::vector<SettingsSearchItem> found;
  for (SettingsSearchItem& item : catalog()) {
    writeSearchedText(searched, item.title, paneTitles[item.pane], item.keywords);
    // The entry can be moved out because the catalogue is a temporary that lives only for this
    // loop, and the searched text is a separate copy.
    if (containsEvery(searched, words)) found.push_back(std::move(item));
  }
  return found;
}

void openSettingsAt(SettingsNavigationModel* navigation, SettingsPane pane, const QString& anchor,
                    const std::optional<QString>& accountID, const std::function<void()>& open) {
  // The destination is stored before the window opens, so a window created by open() already finds
  // it. Without a navigation model the window still opens; with an empty open() only the request
  // is stored.
  if (navigation) navigation->navigate(SettingsDestination::make(pane, anchor, accountID));
  if (open) open();
}

}  // namespace pimo::ui

#include "moc_SettingsNavigation.cpp"
