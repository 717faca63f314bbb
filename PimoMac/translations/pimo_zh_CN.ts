<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Loading Local Mailbox…</source>
        <translation>正在载入本地邮箱…</translation>
    </message>
    <message>
        <source>Loading Invoices…</source>
        <translation>正在载入发票…</translation>
    </message>
    <message>
        <source>%lld new message(s) received.</source>
        <translation>收到 %lld 封新邮件。</translation>
    </message>
    <message>
        <source>Archive</source>
        <translation>归档</translation>
    </message>
    <message>
        <source>Inactive</source>
        <translation>未启用</translation>
    </message>
    <message>
        <source>Syncing</source>
        <translation>正在同步</translation>
    </message>
    <message>
        <source>The local mail cache could not be read: %@</source>
        <translation>无法读取本地邮件缓存：%@</translation>
    </message>
    <message>
        <source>This attachment does not have enough provider metadata to download.</source>
        <translation>此附件缺少服务商信息，无法下载。</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>发生未知错误。</translation>
    </message>
    <message>
        <source>Current Mailbox</source>
        <translation>当前邮箱</translation>
    </message>
    <message>
        <source>Current Account</source>
        <translation>当前账户</translation>
    </message>
    <message>
        <source>All Accounts</source>
        <translation>所有账户</translation>
    </message>
    <message>
        <source>Mail account</source>
        <translation>邮件账户</translation>
    </message>
    <message>
        <source>%@: The connection to the mail server was interrupted.</source>
        <translation>%@：与邮件服务器的连接已中断。</translation>
    </message>
    <message>
        <source>%@: Sign in again to resume mail syncing.</source>
        <translation>%@：请重新登录以恢复邮件同步。</translation>
    </message>
    <message>
        <source>%@: The mail server is temporarily limiting requests.</source>
        <translation>%@：邮件服务器暂时限制了请求。</translation>
    </message>
    <message>
        <source>%@: Pimo couldn't save the synchronized mail on this computer.</source>
        <translation>%@：Pimo 无法在这台电脑上保存已同步的邮件。</translation>
    </message>
    <message>
        <source>%@: One or more messages could not be processed safely.</source>
        <translation>%@：有邮件无法被安全处理。</translation>
    </message>
    <message>
        <source>%@: The mail server could not complete synchronization.</source>
        <translation>%@：邮件服务器未能完成同步。</translation>
    </message>
    <message>
        <source>Checking for new mail…</source>
        <translation>正在检查新邮件…</translation>
    </message>
    <message>
        <source>%@: Pimo couldn't reach the mail server.</source>
        <translation>%@：Pimo 无法连接邮件服务器。</translation>
    </message>
    <message>
        <source>Some accounts are reconnecting automatically. Available mail remains usable.</source>
        <translation>部分账户正在自动重新连接。已有邮件仍可使用。</translation>
    </message>
    <message>
        <source>Inbox is up to date, but some other folders need synchronization recovery.</source>
        <translation>收件箱已是最新，但其他一些文件夹需要恢复同步。</translation>
    </message>
    <message>
        <source>Mail is up to date.</source>
        <translation>邮件已是最新。</translation>
    </message>
    <message>
        <source>Search coverage did not advance. Try again or choose a shorter range.</source>
        <translation>搜索覆盖范围没有进展。请重试或选择更短的时间范围。</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>已启用</translation>
    </message>
    <message>
        <source>Needs Attention</source>
        <translation>需要处理</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Some Originals Are Missing</source>
        <translation>部分原件缺失</translation>
    </message>
    <message>
        <source>3 invoices were found without their original documents.</source>
        <translation>有 3 张发票未找到原始文件。</translation>
    </message>
    <message>
        <source>Export Finished</source>
        <translation>导出完成</translation>
    </message>
    <message>
        <source>The package was saved to your Documents folder.</source>
        <translation>文件包已保存到“文档”文件夹。</translation>
    </message>
    <message>
        <source>Couldn’t Connect</source>
        <translation>无法连接</translation>
    </message>
    <message>
        <source>The server did not answer. Pimo will try again when the network is back.</source>
        <translation>服务器没有响应。网络恢复后 Pimo 会再次尝试。</translation>
    </message>
    <message>
        <source>Action failed</source>
        <translation>操作失败</translation>
    </message>
    <message>
        <source>The message could not be moved to Archive.</source>
        <translation>无法将邮件移到归档。</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>No Conversation Selected</source>
        <translation>未选择会话</translation>
    </message>
    <message>
        <source>Choose a conversation from the list to read it here.</source>
        <translation>从列表中选择一个会话即可在此阅读。</translation>
    </message>
    <message>
        <source>Conversation Unavailable</source>
        <translation>会话不可用</translation>
    </message>
    <message>
        <source>Add a mail account to start receiving messages.</source>
        <translation>添加邮件账户即可开始接收邮件。</translation>
    </message>
    <message>
        <source>The mail core returned an invalid response: %@</source>
        <translation>邮件核心返回了无效的响应：%@</translation>
    </message>
    <message>
        <source>The mail core returned a successful response without data.</source>
        <translation>邮件核心返回了成功的响应，但没有数据。</translation>
    </message>
    <message>
        <source>The native core returned data that is not valid UTF-8: %@</source>
        <translation>本地核心返回的数据不是有效的 UTF-8：%@</translation>
    </message>
    <message>
        <source>Pimo&apos;s private storage path is not a regular directory or file: %@</source>
        <translation>Pimo 的私有存储路径不是常规目录或文件：%@</translation>
    </message>
    <message>
        <source>Application Support is unavailable.</source>
        <translation>应用程序支持目录不可用。</translation>
    </message>
    <message>
        <source>The core configuration in the application bundle is unavailable.</source>
        <translation>应用程序包中的核心配置不可用。</translation>
    </message>
    <message>
        <source>The request payload is not valid UTF-8.</source>
        <translation>请求内容不是有效的 UTF-8。</translation>
    </message>
    <message>
        <source>The native core could not register this request.</source>
        <translation>本地核心无法登记此请求。</translation>
    </message>
    <message>
        <source>Automatic updates are unavailable. Download the latest version from the Pimo website.</source>
        <translation>自动更新不可用。请从 Pimo 网站下载最新版本。</translation>
    </message>
    <message>
        <source>The update feed must use HTTPS.</source>
        <translation>更新源必须使用 HTTPS。</translation>
    </message>
    <message>
        <source>Update verification is unavailable. Download the latest version from the Pimo website.</source>
        <translation>无法验证更新。请从 Pimo 网站下载最新版本。</translation>
    </message>
    <message>
        <source>The update signing key is invalid.</source>
        <translation>更新签名密钥无效。</translation>
    </message>
    <message>
        <source>Software updates are unavailable.</source>
        <translation>软件更新不可用。</translation>
    </message>
    <message>
        <source>Updates are managed by the App Store. Open the App Store and choose Updates.</source>
        <translation>更新由 App Store 管理。请打开 App Store 并选择“更新”。</translation>
    </message>
    <message>
        <source>Update checking is temporarily unavailable. Try again in a moment.</source>
        <translation>暂时无法检查更新。请稍后再试。</translation>
    </message>
    <message>
        <source>About Pimo</source>
        <translation>关于 Pimo</translation>
    </message>
    <message>
        <source>Version %@</source>
        <translation>版本 %@</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>设置…</translation>
    </message>
    <message>
        <source>Quit Pimo</source>
        <translation>退出 Pimo</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>New Window</source>
        <translation>新建窗口</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>撤销</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Mailbox</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>Quick Actions…</source>
        <translation>快捷操作…</translation>
    </message>
    <message>
        <source>Find in Message…</source>
        <translation>在邮件中查找…</translation>
    </message>
    <message>
        <source>Get New Mail</source>
        <translation>收取新邮件</translation>
    </message>
    <message>
        <source>Go to Inbox</source>
        <translation>前往收件箱</translation>
    </message>
    <message>
        <source>Next Conversation</source>
        <translation>下一个会话</translation>
    </message>
    <message>
        <source>Previous Conversation</source>
        <translation>上一个会话</translation>
    </message>
    <message>
        <source>Archive Selected</source>
        <translation>归档所选</translation>
    </message>
    <message>
        <source>Mark as Read</source>
        <translation>标记为已读</translation>
    </message>
    <message>
        <source>Mark Selected as Read</source>
        <translation>将所选标记为已读</translation>
    </message>
    <message>
        <source>Mark as Unread</source>
        <translation>标记为未读</translation>
    </message>
    <message>
        <source>Mark Selected as Unread</source>
        <translation>将所选标记为未读</translation>
    </message>
    <message>
        <source>Unable to Check for Updates</source>
        <translation>无法检查更新</translation>
    </message>
    <message>
        <source>Message Unavailable</source>
        <translation>邮件不可用</translation>
    </message>
    <message>
        <source>This compose window is no longer available.</source>
        <translation>此写信窗口已不可用。</translation>
    </message>
    <message>
        <source>Preparing Local Mailbox…</source>
        <translation>正在准备本地邮箱…</translation>
    </message>
    <message>
        <source>Drafts &amp; Outbox Is Not Built Yet</source>
        <translation>草稿与发件箱尚未提供</translation>
    </message>
    <message>
        <source>This version of Pimo has no drafts and outbox window yet.</source>
        <translation>此版本的 Pimo 尚无草稿与发件箱窗口。</translation>
    </message>
    <message>
        <source>Remind Me Is Not Built Yet</source>
        <translation>稍后提醒尚未提供</translation>
    </message>
    <message>
        <source>This version of Pimo has no Remind Me list yet.</source>
        <translation>此版本的 Pimo 尚无稍后提醒列表。</translation>
    </message>
    <message>
        <source>New Message</source>
        <translation>新邮件</translation>
    </message>
    <message>
        <source>Drafts &amp; Outbox</source>
        <translation>草稿与发件箱</translation>
    </message>
    <message>
        <source>Remind Me</source>
        <translation>稍后提醒</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Waiting for secure credential access. Recovery is automatic.</source>
        <translation>正在等待安全凭据访问。将自动恢复。</translation>
    </message>
    <message>
        <source>Local mail storage is temporarily unavailable. Pimo will retry automatically.</source>
        <translation>本地邮件存储暂时不可用。Pimo 将自动重试。</translation>
    </message>
    <message>
        <source>Waiting for the mail server. Recovery is automatic.</source>
        <translation>正在等待邮件服务器。将自动恢复。</translation>
    </message>
    <message>
        <source>Connection interrupted. Pimo will reconnect automatically.</source>
        <translation>连接已中断。Pimo 将自动重新连接。</translation>
    </message>
    <message>
        <source>%@: Your Google Workspace administrator blocks Gmail access for Pimo.</source>
        <translation>%@：你的 Google Workspace 管理员禁止 Pimo 访问 Gmail。</translation>
    </message>
    <message>
        <source>%@: The Gmail API is unavailable for Pimo's Google OAuth configuration.</source>
        <translation>%@：Pimo 的 Google OAuth 配置无法使用 Gmail API。</translation>
    </message>
    <message>
        <source>Reconnecting this account…</source>
        <translation>正在重新连接此账户…</translation>
    </message>
    <message>
        <source>Next automatic attempt: %@</source>
        <translation>下次自动尝试：%@</translation>
    </message>
    <message>
        <source>Account status unavailable</source>
        <translation>账户状态不可用</translation>
    </message>
    <message>
        <source>Mail sync paused</source>
        <translation>邮件同步已暂停</translation>
    </message>
    <message>
        <source>Sign in again to resume mail</source>
        <translation>请重新登录以恢复邮件</translation>
    </message>
    <message>
        <source>Mail is not fully up to date</source>
        <translation>邮件尚未完全更新</translation>
    </message>
    <message>
        <source>Some mail actions or drafts are not synced</source>
        <translation>部分邮件操作或草稿尚未同步</translation>
    </message>
    <message>
        <source>Draft sync will retry automatically. Local drafts are saved.</source>
        <translation>草稿同步将自动重试。本地草稿已保存。</translation>
    </message>
    <message>
        <source>No completed sync yet</source>
        <translation>尚无已完成的同步</translation>
    </message>
    <message>
        <source>Synchronizing mail…</source>
        <translation>正在同步邮件…</translation>
    </message>
    <message>
        <source>Sync interrupted. It will continue automatically.</source>
        <translation>同步已中断，将自动继续。</translation>
    </message>
    <message>
        <source>Sync completion time unavailable</source>
        <translation>同步完成时间不可用</translation>
    </message>
    <message>
        <source>Last successful sync: %@</source>
        <translation>上次成功同步：%@</translation>
    </message>
    <message>
        <source>Marked as read on this computer. Pimo will retry the server update automatically.</source>
        <translation>已在此电脑上标记为已读。Pimo 将自动重试服务器更新。</translation>
    </message>
    <message>
        <source>Marked as read on this computer, but the server update needs attention.</source>
        <translation>已在此电脑上标记为已读，但服务器更新需要处理。</translation>
    </message>
    <message>
        <source>%lld mailbox folder(s) need synchronization recovery.</source>
        <translation>%lld 个邮箱文件夹需要同步恢复。</translation>
    </message>
    <message>
        <source>%lld message(s) are waiting for safe recovery.</source>
        <translation>%lld 封邮件正在等待安全恢复。</translation>
    </message>
    <message>
        <source>%lld account(s) still need message recovery.</source>
        <translation>%lld 个账户仍需恢复邮件。</translation>
    </message>
    <message>
        <source>Message recovery status is unavailable.</source>
        <translation>邮件恢复状态不可用。</translation>
    </message>
    <message>
        <source>Some messages still need recovery.</source>
        <translation>部分邮件仍需恢复。</translation>
    </message>
    <message>
        <source>Missing messages recovered.</source>
        <translation>缺失的邮件已恢复。</translation>
    </message>
    <message>
        <source>The mail provider returned an invalid authorization URL: %@</source>
        <translation>邮件服务商返回了无效的授权网址：%@</translation>
    </message>
    <message>
        <source>Account management is unavailable for this repository.</source>
        <translation>此存储库无法管理账户。</translation>
    </message>
    <message>
        <source>Initial mailbox sync failed for %@.</source>
        <translation>%@ 的首次邮箱同步失败。</translation>
    </message>
</context>
</TS>
