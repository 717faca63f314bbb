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
        <source>Removed account</source>
        <translation>已移除的账户</translation>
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
        <source>%lld messages downloaded; %lld could not be downloaded.</source>
        <translation>已下载 %lld 封邮件；%lld 封无法下载。</translation>
    </message>
    <message>
        <source>Preparing search coverage… %lld messages checked, %lld downloaded.</source>
        <translation>正在准备搜索覆盖范围… 已检查 %lld 封邮件，已下载 %lld 封。</translation>
    </message>
    <message>
        <source>Preparing search coverage…</source>
        <translation>正在准备搜索覆盖范围…</translation>
    </message>
    <message>
        <source>Remote search is unavailable. Showing downloaded mail only.</source>
        <translation>远程搜索不可用。仅显示已下载的邮件。</translation>
    </message>
    <message>
        <source>Search coverage finished with %lld messages unavailable. Run it again to retry.</source>
        <translation>搜索覆盖范围已完成，但有 %lld 封邮件不可用。请再次运行以重试。</translation>
    </message>
    <message>
        <source>Search coverage paused after %lld messages. Run it again to resume safely.</source>
        <translation>搜索覆盖范围在 %lld 封邮件后暂停。再次运行即可安全继续。</translation>
    </message>
    <message>
        <source>Search coverage ready for the selected %lld-day range. %lld messages downloaded.</source>
        <translation>所选 %lld 天范围的搜索覆盖已就绪。已下载 %lld 封邮件。</translation>
    </message>
    <message>
        <source>Showing downloaded mail only. Remote messages may be missing.</source>
        <translation>仅显示已下载的邮件。可能缺少远程邮件。</translation>
    </message>
    <message>
        <source>Some accounts could not be searched. Their results may be incomplete.</source>
        <translation>部分账户无法搜索。其结果可能不完整。</translation>
    </message>
    <message>
        <source>The account for this search is no longer connected. Choose a different account or save a new search.</source>
        <translation>此搜索的账户已不再连接。请选择其他账户或保存新的搜索。</translation>
    </message>
    <message>
        <source>The remote header search range is too large. Choose a more recent after:YYYY-MM-DD date. Showing downloaded mail only.</source>
        <translation>远程邮件头搜索范围过大。请选择更近的 after:YYYY-MM-DD 日期。仅显示已下载的邮件。</translation>
    </message>
    <message>
        <source>The selected search date range is invalid.</source>
        <translation>所选的搜索日期范围无效。</translation>
    </message>
    <message>
        <source>This account cannot search remote mail yet. Showing downloaded mail only.</source>
        <translation>此账户暂时无法搜索远程邮件。仅显示已下载的邮件。</translation>
    </message>
    <message>
        <source>This mail server cannot search headers reliably. Add a recent after:YYYY-MM-DD filter to search remote headers. Showing downloaded mail only.</source>
        <translation>此邮件服务器无法可靠地搜索邮件头。请添加近期的 after:YYYY-MM-DD 筛选条件以搜索远程邮件头。仅显示已下载的邮件。</translation>
    </message>
    <message>
        <source>This mail server did not apply the search text. Showing downloaded mail only.</source>
        <translation>此邮件服务器未应用搜索文本。仅显示已下载的邮件。</translation>
    </message>
    <message>
        <source>From Sender</source>
        <translation>发件人</translation>
    </message>
    <message>
        <source>To Recipient</source>
        <translation>收件人</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>主题</translation>
    </message>
    <message>
        <source>After Date</source>
        <translation>晚于日期</translation>
    </message>
    <message>
        <source>Before Date</source>
        <translation>早于日期</translation>
    </message>
    <message>
        <source>Has Attachment</source>
        <translation>有附件</translation>
    </message>
    <message>
        <source>Unread</source>
        <translation>未读</translation>
    </message>
    <message>
        <source>Starred</source>
        <translation>已加星标</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Gmail Label</source>
        <translation>Gmail 标签</translation>
    </message>
    <message>
        <source>Search Filter</source>
        <translation>搜索筛选</translation>
    </message>
    <message>
        <source>Condition</source>
        <translation>条件</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>今天</translation>
    </message>
    <message>
        <source>7 Days Ago</source>
        <translation>7 天前</translation>
    </message>
    <message>
        <source>30 Days Ago</source>
        <translation>30 天前</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>日期</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>值</translation>
    </message>
    <message>
        <source>Sender Suggestions</source>
        <translation>发件人建议</translation>
    </message>
    <message>
        <source>Enter a value without quotes and choose an end date later than the start date.</source>
        <translation>请输入不含引号的值，并选择晚于开始日期的结束日期。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Clear Search</source>
        <translation>清除搜索</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Mail List Appearance</source>
        <translation>邮件列表外观</translation>
    </message>
    <message>
        <source>List Density</source>
        <translation>列表密度</translation>
    </message>
    <message>
        <source>Comfortable</source>
        <translation>舒适</translation>
    </message>
    <message>
        <source>Compact</source>
        <translation>紧凑</translation>
    </message>
    <message>
        <source>Preview Lines</source>
        <translation>预览行数</translation>
    </message>
    <message>
        <source>Hidden</source>
        <translation>隐藏</translation>
    </message>
    <message>
        <source>One Line</source>
        <translation>一行</translation>
    </message>
    <message>
        <source>Two Lines</source>
        <translation>两行</translation>
    </message>
    <message>
        <source>Show Sender Avatars</source>
        <translation>显示发件人头像</translation>
    </message>
    <message>
        <source>Changes apply immediately to mail and search results.</source>
        <translation>更改会立即应用到邮件和搜索结果。</translation>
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
        <source>The migration helper returned an invalid response: %@</source>
        <translation>迁移助手返回了无效的响应：%@</translation>
    </message>
    <message>
        <source>The selected Pimo data could not be inspected.</source>
        <translation>无法检查所选的 Pimo 数据。</translation>
    </message>
    <message>
        <source>The selected Pimo data could not be imported.</source>
        <translation>无法导入所选的 Pimo 数据。</translation>
    </message>
    <message>
        <source>Pimo could not create fresh local storage.</source>
        <translation>Pimo 无法创建新的本地存储。</translation>
    </message>
    <message>
        <source>The selected Pimo accounts could not be recovered.</source>
        <translation>无法恢复所选的 Pimo 账户。</translation>
    </message>
    <message>
        <source>The failed import no longer matches Pimo's active storage.</source>
        <translation>失败的导入已与 Pimo 当前使用的存储不一致。</translation>
    </message>
    <message>
        <source>Pimo could not read the recovery information.</source>
        <translation>Pimo 无法读取恢复信息。</translation>
    </message>
    <message>
        <source>Pimo could not validate or export this recovery copy. No mailbox data was changed. (%@)</source>
        <translation>Pimo 无法验证或导出此恢复副本。邮箱数据未做任何更改。（%@）</translation>
    </message>
    <message>
        <source>Pimo needs more free disk space to create a verified recovery copy before upgrading your mailbox. Free some space, then try again.</source>
        <translation>Pimo 需要更多可用磁盘空间，才能在升级邮箱前创建经过验证的恢复副本。请释放一些空间，然后重试。</translation>
    </message>
    <message>
        <source>Pimo couldn't check available disk space. Verify that the Mail Data Folder is on a mounted, writable volume, then try again. No mailbox data was changed.</source>
        <translation>Pimo 无法检查可用磁盘空间。请确认邮件数据文件夹位于已挂载且可写入的卷上，然后重试。邮箱数据未做任何更改。</translation>
    </message>
    <message>
        <source>Pimo couldn't calculate a safe upgrade size for this mailbox. Keep the Mail Data Folder unchanged and contact support with the diagnostic below.</source>
        <translation>Pimo 无法计算此邮箱的安全升级大小。请保持邮件数据文件夹不变，并附上下方的诊断信息联系支持人员。</translation>
    </message>
    <message>
        <source>Pimo couldn't open your mailbox data. Try again, or use the details below if you need support.</source>
        <translation>Pimo 无法打开你的邮箱数据。请重试；如需支持，请使用下方的详细信息。</translation>
    </message>
    <message>
        <source>Exporting recovery copy…</source>
        <translation>正在导出恢复副本…</translation>
    </message>
    <message>
        <source>Recovery copy exported (%@). Your active mailbox was not changed.</source>
        <translation>恢复副本已导出（%@）。你当前使用的邮箱未做任何更改。</translation>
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
        <source>A copy was found, but it didn't pass validation.</source>
        <translation>找到了一份副本，但它未通过验证。</translation>
    </message>
    <message>
        <source>Recovery copies couldn't be checked</source>
        <translation>无法检查恢复副本</translation>
    </message>
    <message>
        <source>%lld additional copies failed validation.</source>
        <translation>另有 %lld 份副本未通过验证。</translation>
    </message>
    <message>
        <source>%lld mail accounts ready</source>
        <translation>%lld 个邮件账户已就绪</translation>
    </message>
    <message>
        <source>%lld recovery copies are ready</source>
        <translation>%lld 份恢复副本已就绪</translation>
    </message>
    <message>
        <source>1 additional copy failed validation.</source>
        <translation>另有 1 份副本未通过验证。</translation>
    </message>
    <message>
        <source>1 mail account ready</source>
        <translation>1 个邮件账户已就绪</translation>
    </message>
    <message>
        <source>A recovery copy is ready</source>
        <translation>恢复副本已就绪</translation>
    </message>
    <message>
        <source>Account Setup Is Not Built Yet</source>
        <translation>账户设置尚未完成</translation>
    </message>
    <message>
        <source>Account settings will be carried over. You may need to reconnect before mail downloads again.</source>
        <translation>账户设置将被迁移。重新下载邮件前，你可能需要重新连接。</translation>
    </message>
    <message>
        <source>Bring Your Accounts to Pimo</source>
        <translation>将你的账户迁移到 Pimo</translation>
    </message>
    <message>
        <source>Check Again</source>
        <translation>再次检查</translation>
    </message>
    <message>
        <source>Check for a validated copy before making other changes.</source>
        <translation>在进行其他更改前，请先检查是否有已验证的副本。</translation>
    </message>
    <message>
        <source>Checking recovery copies</source>
        <translation>正在检查恢复副本</translation>
    </message>
    <message>
        <source>Choose Different Data</source>
        <translation>选择其他数据</translation>
    </message>
    <message>
        <source>Choose the folder containing mail_cache.db or account_store.json.</source>
        <translation>请选择包含 mail_cache.db 或 account_store.json 的文件夹。</translation>
    </message>
    <message>
        <source>Connect Email</source>
        <translation>连接邮箱</translation>
    </message>
    <message>
        <source>Connect a mailbox or bring over accounts from a previous Pimo installation.</source>
        <translation>连接邮箱，或从之前安装的 Pimo 迁移账户。</translation>
    </message>
    <message>
        <source>Continue with %lld Accounts</source>
        <translation>继续使用 %lld 个账户</translation>
    </message>
    <message>
        <source>Message body</source>
        <translation>邮件正文</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Copy Link Address</source>
        <translation>复制链接地址</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Downloading message…</source>
        <translation>正在下载邮件…</translation>
    </message>
    <message>
        <source>Long message preview</source>
        <translation>长邮件预览</translation>
    </message>
    <message>
        <source>Read Full Message</source>
        <translation>阅读完整邮件</translation>
    </message>
    <message>
        <source>Full Message</source>
        <translation>完整邮件</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Images loaded — the sender may be notified.</source>
        <translation>图片已加载——发件人可能会收到通知。</translation>
    </message>
    <message>
        <source>Junk message: load images only if you recognize it.</source>
        <translation>垃圾邮件：仅在你认识发件人时加载图片。</translation>
    </message>
    <message>
        <source>Authentication concern: please confirm before loading images.</source>
        <translation>身份验证存疑：加载图片前请确认。</translation>
    </message>
    <message>
        <source>Images blocked for privacy.</source>
        <translation>为保护隐私，已阻止图片。</translation>
    </message>
    <message>
        <source>Remote images loaded</source>
        <translation>远程图片已加载</translation>
    </message>
    <message>
        <source>Remote images blocked</source>
        <translation>远程图片已阻止</translation>
    </message>
    <message>
        <source>Load Images Once</source>
        <translation>加载一次图片</translation>
    </message>
    <message>
        <source>Load images for this visit only. This does not save a permission.</source>
        <translation>仅在本次查看时加载图片，不会保存权限。</translation>
    </message>
    <message>
        <source>Hide Images</source>
        <translation>隐藏图片</translation>
    </message>
    <message>
        <source>Hiding images cannot undo a request already sent.</source>
        <translation>隐藏图片无法撤销已发出的请求。</translation>
    </message>
    <message>
        <source>Image Options</source>
        <translation>图片选项</translation>
    </message>
    <message>
        <source>Image permissions do not verify the sender or change junk filtering.</source>
        <translation>图片权限不会验证发件人，也不会改变垃圾邮件过滤。</translation>
    </message>
    <message>
        <source>Remote Image Options</source>
        <translation>远程图片选项</translation>
    </message>
    <message>
        <source>Remove This Message’s Image Permission</source>
        <translation>移除此邮件的图片权限</translation>
    </message>
    <message>
        <source>Always Show Images in This Message</source>
        <translation>始终显示此邮件中的图片</translation>
    </message>
    <message>
        <source>Stop Auto-loading from This Sender</source>
        <translation>停止自动加载此发件人的图片</translation>
    </message>
    <message>
        <source>Always Load Images from %@</source>
        <translation>始终加载来自 %@ 的图片</translation>
    </message>
    <message>
        <source>Applies only to this receiving account.</source>
        <translation>仅适用于此收件账户。</translation>
    </message>
    <message>
        <source>Saved permissions are paused for this message.</source>
        <translation>已保存的权限对此邮件暂停。</translation>
    </message>
    <message>
        <source>Continue with 1 Account</source>
        <translation>继续使用 1 个账户</translation>
    </message>
    <message>
        <source>Drafts %lld · Outbox %lld · Pending changes %lld</source>
        <translation>草稿 %lld · 发件箱 %lld · 待同步更改 %lld</translation>
    </message>
    <message>
        <source>Export Mail Recovery Copy</source>
        <translation>导出邮件恢复副本</translation>
    </message>
    <message>
        <source>Export Recovery Copy…</source>
        <translation>导出恢复副本…</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Import Existing Pimo Data</source>
        <translation>导入现有 Pimo 数据</translation>
    </message>
    <message>
        <source>Mail Workspace Is Not Built Yet</source>
        <translation>邮件工作区尚未完成</translation>
    </message>
    <message>
        <source>No validated recovery copy found</source>
        <translation>未找到已验证的恢复副本</translation>
    </message>
    <message>
        <source>Pimo checks compatibility before changing anything.</source>
        <translation>Pimo 会在进行任何更改前检查兼容性。</translation>
    </message>
    <message>
        <source>Pimo stopped before making any changes to your mail data.</source>
        <translation>Pimo 在更改你的邮件数据之前已停止。</translation>
    </message>
    <message>
        <source>Previous Pimo Data</source>
        <translation>之前的 Pimo 数据</translation>
    </message>
    <message>
        <source>Previous local-only items stay preserved</source>
        <translation>之前仅存于本地的项目将被保留</translation>
    </message>
    <message>
        <source>Recovery copies may contain private mail. Store exported files securely.</source>
        <translation>恢复副本可能包含私人邮件。请妥善保存导出的文件。</translation>
    </message>
    <message>
        <source>Recovery copies not checked</source>
        <translation>尚未检查恢复副本</translation>
    </message>
    <message>
        <source>Review compatible data before bringing anything over.</source>
        <translation>迁移前请先检查兼容的数据。</translation>
    </message>
    <message>
        <source>Review</source>
        <translation>检查</translation>
    </message>
    <message>
        <source>Set Up Pimo</source>
        <translation>设置 Pimo</translation>
    </message>
    <message>
        <source>Set Up as New</source>
        <translation>作为新邮箱设置</translation>
    </message>
    <message>
        <source>Show Data Folder</source>
        <translation>显示数据文件夹</translation>
    </message>
    <message>
        <source>Technical Details</source>
        <translation>技术详情</translation>
    </message>
    <message>
        <source>This data can be upgraded with its local mail intact.</source>
        <translation>此数据可以升级，本地邮件将保持完整。</translation>
    </message>
    <message>
        <source>This usually takes only a moment.</source>
        <translation>这通常只需片刻。</translation>
    </message>
    <message>
        <source>This version of Pimo can start the mail core but cannot show mail yet. Accounts found: %lld.</source>
        <translation>此版本的 Pimo 可以启动邮件核心，但尚不能显示邮件。找到的账户：%lld。</translation>
    </message>
    <message>
        <source>This version of Pimo cannot add a mail account yet. No account is set up in this mailbox.</source>
        <translation>此版本的 Pimo 尚不能添加邮件账户。此邮箱中尚未设置任何账户。</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Unknown date</source>
        <translation>未知日期</translation>
    </message>
    <message>
        <source>Unknown size</source>
        <translation>未知大小</translation>
    </message>
    <message>
        <source>Use Previous Pimo Data</source>
        <translation>使用之前的 Pimo 数据</translation>
    </message>
    <message>
        <source>Validated and available to export for safekeeping.</source>
        <translation>已验证，可导出妥善保存。</translation>
    </message>
    <message>
        <source>You can try opening the mailbox again.</source>
        <translation>你可以再次尝试打开邮箱。</translation>
    </message>
    <message>
        <source>Your mail cache will be rebuilt safely from your providers.</source>
        <translation>你的邮件缓存将从邮件服务商处安全地重建。</translation>
    </message>
    <message>
        <source>Your mailbox is unchanged</source>
        <translation>你的邮箱未被更改</translation>
    </message>
    <message>
        <source>Your mailbox needs attention</source>
        <translation>你的邮箱需要处理</translation>
    </message>
    <message>
        <source>Your previous data will be preserved separately.</source>
        <translation>你之前的数据将被单独保留。</translation>
    </message>
    <message>
        <source>New Mail</source>
        <translation>新邮件</translation>
    </message>
    <message>
        <source>%lld New Messages</source>
        <translation>%lld 封新邮件</translation>
    </message>
    <message>
        <source>New mail arrived in %@.</source>
        <translation>%@ 收到了新邮件。</translation>
    </message>
    <message>
        <source>New mail arrived in Pimo.</source>
        <translation>Pimo 收到了新邮件。</translation>
    </message>
    <message>
        <source>Pimo notifications are ready</source>
        <translation>Pimo 通知已就绪</translation>
    </message>
    <message>
        <source>New mail alerts will appear here.</source>
        <translation>新邮件提醒将显示在这里。</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>The notification service did not answer.</source>
        <translation>通知服务没有响应。</translation>
    </message>
    <message>
        <source>Account Authorization</source>
        <translation>账户授权</translation>
    </message>
    <message>
        <source>Review sign-in and permissions. Cached mail remains on this computer.</source>
        <translation>请检查登录和权限。已缓存的邮件仍保留在这台电脑上。</translation>
    </message>
    <message>
        <source>Review Sign-in</source>
        <translation>检查登录</translation>
    </message>
    <message>
        <source>Mailbox Synchronization</source>
        <translation>邮箱同步</translation>
    </message>
    <message>
        <source>Some mail may be out of date. Review this account's synchronization.</source>
        <translation>部分邮件可能不是最新的。请检查此账户的同步。</translation>
    </message>
    <message>
        <source>Review Mail Synchronization</source>
        <translation>检查邮件同步</translation>
    </message>
    <message>
        <source>Message Recovery</source>
        <translation>邮件恢复</translation>
    </message>
    <message>
        <source>Some messages need another download attempt. Available mail is retained.</source>
        <translation>部分邮件需要重新下载。已有的邮件会保留。</translation>
    </message>
    <message>
        <source>Review Undownloaded Messages</source>
        <translation>检查未下载的邮件</translation>
    </message>
    <message>
        <source>Drafts Not Fully Synced</source>
        <translation>草稿未完全同步</translation>
    </message>
    <message>
        <source>Your drafts are saved on this computer. Open them to review unsynced or conflicting versions.</source>
        <translation>你的草稿已保存在这台电脑上。打开它们以检查未同步或有冲突的版本。</translation>
    </message>
    <message>
        <source>View These Drafts</source>
        <translation>查看这些草稿</translation>
    </message>
    <message>
        <source>Mail Actions Not Synced</source>
        <translation>邮件操作未同步</translation>
    </message>
    <message>
        <source>Some actions, such as marking mail read or moving it, have not synced. Pimo checks the server before retrying an uncertain result.</source>
        <translation>部分操作（例如将邮件标为已读或移动邮件）尚未同步。Pimo 会在重试结果不确定的操作前先检查服务器。</translation>
    </message>
    <message>
        <source>Check Mail Server</source>
        <translation>检查邮件服务器</translation>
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
        <source>Undo Move to Inbox</source>
        <translation>撤销移到收件箱</translation>
    </message>
    <message>
        <source>Undo Archive</source>
        <translation>撤销归档</translation>
    </message>
    <message>
        <source>Undo Move to Trash</source>
        <translation>撤销移到废纸篓</translation>
    </message>
    <message>
        <source>Undo Mark as Junk</source>
        <translation>撤销标记为垃圾邮件</translation>
    </message>
    <message>
        <source>Undo Batch Action</source>
        <translation>撤销批量操作</translation>
    </message>
    <message>
        <source>Saved on this computer, but this server change needs attention in Account Settings.</source>
        <translation>已保存在此电脑上，但这项服务器更改需要在“账户设置”中处理。</translation>
    </message>
    <message>
        <source>Saved on this computer, but the server could not be updated. Reload the mailbox and try again.</source>
        <translation>已保存在此电脑上，但无法更新服务器。请重新载入邮箱后再试。</translation>
    </message>
    <message>
        <source>Saved on this computer. Pimo will retry the server update automatically.</source>
        <translation>已保存在此电脑上。Pimo 将自动重试服务器更新。</translation>
    </message>
    <message>
        <source>A server update could not be completed.</source>
        <translation>有一项服务器更新未能完成。</translation>
    </message>
    <message>
        <source>Mail action undone.</source>
        <translation>已撤销邮件操作。</translation>
    </message>
    <message>
        <source>The server change could not be undone. Try again.</source>
        <translation>无法撤销服务器更改。请再试一次。</translation>
    </message>
    <message>
        <source>Undo saved on this computer. Pimo will retry the server update automatically.</source>
        <translation>撤销已保存在此电脑上。Pimo 将自动重试服务器更新。</translation>
    </message>
    <message>
        <source>%lld messages updated.</source>
        <translation>已更新 %lld 封邮件。</translation>
    </message>
    <message>
        <source>%lld server updates could not be completed.</source>
        <translation>有 %lld 项服务器更新未能完成。</translation>
    </message>
    <message>
        <source>The last batch action was undone.</source>
        <translation>已撤销上一次批量操作。</translation>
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
    <message>
        <source>The attachment could not be saved.</source>
        <translation>无法保存附件。</translation>
    </message>
    <message>
        <source>The local attachment exporter returned an invalid response.</source>
        <translation>本地附件导出程序返回了无效的响应。</translation>
    </message>
    <message>
        <source>The private temporary folder %@ could not be created.</source>
        <translation>无法创建私有临时文件夹 %@。</translation>
    </message>
    <message>
        <source>The private temporary folder %@ is not safe to use.</source>
        <translation>私有临时文件夹 %@ 不安全，无法使用。</translation>
    </message>
    <message>
        <source>Saved %@ (%@).</source>
        <translation>已保存 %@（%@）。</translation>
    </message>
    <message>
        <source>Attachment opened.</source>
        <translation>已打开附件。</translation>
    </message>
    <message>
        <source>The inline message image could not be verified.</source>
        <translation>无法验证邮件内嵌图片。</translation>
    </message>
    <message>
        <source>The inline message image could not be read.</source>
        <translation>无法读取邮件内嵌图片。</translation>
    </message>
    <message>
        <source>Exported raw message source (%@).</source>
        <translation>已导出邮件原始内容（%@）。</translation>
    </message>
    <message>
        <source>The raw message source could not be read.</source>
        <translation>无法读取邮件原始内容。</translation>
    </message>
    <message>
        <source>Saving was cancelled.</source>
        <translation>保存已取消。</translation>
    </message>
    <message>
        <source>Saving stopped before this file.</source>
        <translation>保存在此文件之前已停止。</translation>
    </message>
    <message>
        <source>%lld saved, %lld failed.</source>
        <translation>已保存 %lld 个，失败 %lld 个。</translation>
    </message>
    <message>
        <source>Label created.</source>
        <translation>已创建标签。</translation>
    </message>
    <message>
        <source>Label deleted.</source>
        <translation>已删除标签。</translation>
    </message>
    <message>
        <source>Trash emptied. %lld provider messages permanently deleted.</source>
        <translation>已清空废纸篓。服务商上的 %lld 封邮件已被永久删除。</translation>
    </message>
    <message>
        <source>Forwarded message opened, but attachments could not be added: %@</source>
        <translation>已打开转发的邮件，但无法添加附件：%@</translation>
    </message>
    <message>
        <source>Sender identities could not be loaded. Reply All was not opened to avoid addressing one of your aliases.</source>
        <translation>无法载入发件身份。为避免发送给您自己的别名，未打开“全部回复”。</translation>
    </message>
    <message>
        <source>Notify Only for VIP Senders</source>
        <translation>仅通知 VIP 发件人</translation>
    </message>
    <message>
        <source>VIP and muted conversations apply only to this account on this computer. Muting does not mark mail as read.</source>
        <translation>VIP 和已静音的对话仅适用于此电脑上的这个账户。静音不会将邮件标为已读。</translation>
    </message>
    <message>
        <source>Add a VIP sender from a message's More menu to receive VIP notifications.</source>
        <translation>从邮件的“更多”菜单中添加 VIP 发件人，即可接收 VIP 通知。</translation>
    </message>
    <message>
        <source>Remove VIP</source>
        <translation>移除 VIP</translation>
    </message>
    <message>
        <source>No Subject</source>
        <translation>无主题</translation>
    </message>
    <message>
        <source>Unmute Conversation</source>
        <translation>取消静音对话</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>The new language applies the next time Pimo starts.</source>
        <translation>新语言将在下次启动 Pimo 时生效。</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>通知</translation>
    </message>
    <message>
        <source>Show New Mail Notifications</source>
        <translation>显示新邮件通知</translation>
    </message>
    <message>
        <source>Play Sound</source>
        <translation>播放声音</translation>
    </message>
    <message>
        <source>Show Unread Count on the App Icon</source>
        <translation>在应用图标上显示未读数</translation>
    </message>
    <message>
        <source>Send Test Notification</source>
        <translation>发送测试通知</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>Accounts</source>
        <translation>账户</translation>
    </message>
    <message>
        <source>No mail account is set up yet.</source>
        <translation>尚未设置邮件账户。</translation>
    </message>
    <message>
        <source>Notify for New Mail</source>
        <translation>新邮件通知</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>Get Help</source>
        <translation>获取帮助</translation>
    </message>
    <message>
        <source>Google sign-in is not available.</source>
        <translation>Google 登录不可用。</translation>
    </message>
    <message>
        <source>Authorization code</source>
        <translation>授权码</translation>
    </message>
    <message>
        <source>Third-party client password</source>
        <translation>第三方客户端密码</translation>
    </message>
    <message>
        <source>App-specific password</source>
        <translation>App 专用密码</translation>
    </message>
    <message>
        <source>Password or authorization code</source>
        <translation>密码或授权码</translation>
    </message>
    <message>
        <source>Use the authorization code from 163 Mail settings.</source>
        <translation>请使用 163 邮箱设置中的授权码。</translation>
    </message>
    <message>
        <source>Use the password or authorization code required by your mail provider.</source>
        <translation>请使用邮件服务商要求的密码或授权码。</translation>
    </message>
    <message>
        <source>Use the client authorization code from 139 Mail settings, not your login password.</source>
        <translation>请使用 139 邮箱设置中的客户端授权码，而不是登录密码。</translation>
    </message>
    <message>
        <source>Use the client authorization code from 189 Mail settings, not your login password.</source>
        <translation>请使用 189 邮箱设置中的客户端授权码，而不是登录密码。</translation>
    </message>
    <message>
        <source>Use the third-party client password generated in Aliyun Mail security settings.</source>
        <translation>请使用在阿里邮箱安全设置中生成的第三方客户端密码。</translation>
    </message>
    <message>
        <source>Generate an app-specific password in Apple Account security settings.</source>
        <translation>请在 Apple 账户安全设置中生成 App 专用密码。</translation>
    </message>
    <message>
        <source>Use your Tencent Enterprise Mail password or client-specific password.</source>
        <translation>请使用腾讯企业邮箱密码或客户端专用密码。</translation>
    </message>
    <message>
        <source>Waiting for authorization…</source>
        <translation>正在等待授权…</translation>
    </message>
    <message>
        <source>Verifying account…</source>
        <translation>正在验证账户…</translation>
    </message>
    <message>
        <source>Syncing mailbox…</source>
        <translation>正在同步邮箱…</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Continue with Google</source>
        <translation>使用 Google 继续</translation>
    </message>
    <message>
        <source>Connect Account</source>
        <translation>连接账户</translation>
    </message>
    <message>
        <source>Keyring protected</source>
        <translation>钥匙串保护</translation>
    </message>
    <message>
        <source>Account Connection</source>
        <translation>账户连接</translation>
    </message>
    <message>
        <source>Account Verification</source>
        <translation>账户验证</translation>
    </message>
    <message>
        <source>Checked before saving</source>
        <translation>保存前检查</translation>
    </message>
    <message>
        <source>Pimo checks mailbox access before adding the account.</source>
        <translation>Pimo 会在添加账户前检查邮箱访问权限。</translation>
    </message>
    <message>
        <source>Incoming Mail</source>
        <translation>收件服务器</translation>
    </message>
    <message>
        <source>Outgoing Mail</source>
        <translation>发件服务器</translation>
    </message>
    <message>
        <source>IMAP server</source>
        <translation>IMAP 服务器</translation>
    </message>
    <message>
        <source>SMTP server</source>
        <translation>SMTP 服务器</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>IMAP port</source>
        <translation>IMAP 端口</translation>
    </message>
    <message>
        <source>SMTP port</source>
        <translation>SMTP 端口</translation>
    </message>
    <message>
        <source>IMAP security</source>
        <translation>IMAP 安全性</translation>
    </message>
    <message>
        <source>SMTP security</source>
        <translation>SMTP 安全性</translation>
    </message>
    <message>
        <source>SSL/TLS</source>
        <translation>SSL/TLS</translation>
    </message>
    <message>
        <source>STARTTLS</source>
        <translation>STARTTLS</translation>
    </message>
    <message>
        <source>Server Settings</source>
        <translation>服务器设置</translation>
    </message>
    <message>
        <source>Email Address</source>
        <translation>电子邮件地址</translation>
    </message>
    <message>
        <source>Checking enterprise domain…</source>
        <translation>正在检查企业域名…</translation>
    </message>
    <message>
        <source>Connection Details</source>
        <translation>连接详情</translation>
    </message>
    <message>
        <source>Custom IMAP / SMTP</source>
        <translation>自定义 IMAP / SMTP</translation>
    </message>
    <message>
        <source>Provider not recognized</source>
        <translation>无法识别服务商</translation>
    </message>
    <message>
        <source>Configure Manually</source>
        <translation>手动配置</translation>
    </message>
    <message>
        <source>Use Automatic Setup</source>
        <translation>使用自动设置</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Detected automatically</source>
        <translation>已自动识别</translation>
    </message>
    <message>
        <source>%@ detected automatically</source>
        <translation>已自动识别 %@</translation>
    </message>
    <message>
        <source>Account needs attention</source>
        <translation>账户需要处理</translation>
    </message>
    <message>
        <source>Manual Setup</source>
        <translation>手动设置</translation>
    </message>
    <message>
        <source>An authorization session is already running.</source>
        <translation>已有一个授权会话正在进行。</translation>
    </message>
    <message>
        <source>The local OAuth callback server was not prepared.</source>
        <translation>本地 OAuth 回调服务器尚未准备好。</translation>
    </message>
    <message>
        <source>The Gmail OAuth callback must use a local 127.0.0.1 address.</source>
        <translation>Gmail OAuth 回调必须使用本地 127.0.0.1 地址。</translation>
    </message>
    <message>
        <source>Google authorization timed out. Please try again.</source>
        <translation>Google 授权超时，请重试。</translation>
    </message>
    <message>
        <source>The system browser could not open the Google authorization page.</source>
        <translation>系统浏览器无法打开 Google 授权页面。</translation>
    </message>
    <message>
        <source>Google authorization was cancelled.</source>
        <translation>Google 授权已取消。</translation>
    </message>
    <message>
        <source>The local OAuth callback server could not start: %@</source>
        <translation>本地 OAuth 回调服务器无法启动：%@</translation>
    </message>
    <message>
        <source>Invalid request.</source>
        <translation>无效的请求。</translation>
    </message>
    <message>
        <source>Method not allowed.</source>
        <translation>不允许的请求方法。</translation>
    </message>
    <message>
        <source>Not found.</source>
        <translation>未找到。</translation>
    </message>
    <message>
        <source>Google sign-in is complete. You can close this tab and return to Pimo.</source>
        <translation>Google 登录已完成。你可以关闭此标签页并返回 Pimo。</translation>
    </message>
    <message>
        <source>Pimo could not read the Google authorization response.</source>
        <translation>Pimo 无法读取 Google 授权响应。</translation>
    </message>
    <message>
        <source>No local port was assigned.</source>
        <translation>未分配本地端口。</translation>
    </message>
    <message>
        <source>Google authorization failed: %@</source>
        <translation>Google 授权失败：%@</translation>
    </message>
    <message>
        <source>Google returned an invalid OAuth state or no authorization code.</source>
        <translation>Google 返回了无效的 OAuth 状态或未返回授权码。</translation>
    </message>
    <message>
        <source>Add Account</source>
        <translation>添加账户</translation>
    </message>
    <message>
        <source>NetEase 163 Mail</source>
        <translation>网易 163 邮箱</translation>
    </message>
    <message>
        <source>QQ Mail</source>
        <translation>QQ 邮箱</translation>
    </message>
    <message>
        <source>139 Mail</source>
        <translation>139 邮箱</translation>
    </message>
    <message>
        <source>189 Mail</source>
        <translation>189 邮箱</translation>
    </message>
    <message>
        <source>Aliyun Mail</source>
        <translation>阿里邮箱</translation>
    </message>
    <message>
        <source>Tencent Enterprise Mail</source>
        <translation>腾讯企业邮箱</translation>
    </message>
    <message>
        <source>Reply</source>
        <translation>回复</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>转发</translation>
    </message>
    <message>
        <source>Check these recipient addresses: %@</source>
        <translation>请检查这些收件人地址：%@</translation>
    </message>
    <message>
        <source>This draft has a synchronization conflict and is read-only until it is resolved.</source>
        <translation>此草稿存在同步冲突，解决之前为只读。</translation>
    </message>
    <message>
        <source>Mail provider version — review it alongside the retained version from this computer.</source>
        <translation>邮件服务商的版本 — 请与保留的本机版本对照查看。</translation>
    </message>
    <message>
        <source>This draft was deleted from the mail provider after you changed it on this computer. Choose whether to restore or discard it.</source>
        <translation>你在本机修改此草稿后，它已从邮件服务商处删除。请选择恢复或丢弃。</translation>
    </message>
    <message>
        <source>The mail provider reset its Drafts mailbox, so Pimo can no longer verify the old remote copy. Check another client before creating a new provider copy or discarding this computer’s copy.</source>
        <translation>邮件服务商重置了草稿邮箱，Pimo 无法再核对旧的远程副本。请先在其他客户端中检查，再创建新的服务商副本或丢弃本机副本。</translation>
    </message>
    <message>
        <source>This computer’s version — review it alongside the retained mail provider version.</source>
        <translation>本机版本 — 请与保留的邮件服务商版本对照查看。</translation>
    </message>
    <message>
        <source>Draft saved. Syncing with your mail provider…</source>
        <translation>草稿已保存。正在与邮件服务商同步…</translation>
    </message>
    <message>
        <source>Draft saved to your mail provider.</source>
        <translation>草稿已保存到邮件服务商。</translation>
    </message>
    <message>
        <source>Draft saved on this computer. Provider sync is being checked.</source>
        <translation>草稿已保存在本机。正在核对与服务商的同步。</translation>
    </message>
    <message>
        <source>Draft saved on this computer. Another version needs review.</source>
        <translation>草稿已保存在本机。另一个版本需要查看。</translation>
    </message>
    <message>
        <source>Draft saved on this computer. Provider sync failed.</source>
        <translation>草稿已保存在本机。与服务商同步失败。</translation>
    </message>
    <message>
        <source>Draft saved on this computer.</source>
        <translation>草稿已保存在本机。</translation>
    </message>
    <message>
        <source>Sending addresses could not be loaded. Retry before sending.</source>
        <translation>无法载入发件地址。请在发送前重试。</translation>
    </message>
    <message>
        <source>This draft’s sending address is unavailable. Choose another address explicitly.</source>
        <translation>此草稿的发件地址不可用。请明确选择其他地址。</translation>
    </message>
    <message>
        <source>Using the address that received this message.</source>
        <translation>使用收到此邮件的地址。</translation>
    </message>
    <message>
        <source>The original recipient is receive-only or restricted. Choose a sending address.</source>
        <translation>原收件地址仅能收信或受限。请选择发件地址。</translation>
    </message>
    <message>
        <source>The original receiving identity is uncertain. Choose a sending address.</source>
        <translation>无法确定原收件身份。请选择发件地址。</translation>
    </message>
    <message>
        <source>Draft could not be saved.</source>
        <translation>无法保存草稿。</translation>
    </message>
    <message>
        <source>The file “%@” couldn’t be opened because there is no such file.</source>
        <translation>无法打开文件“%@”，因为该文件不存在。</translation>
    </message>
    <message>
        <source>The file “%@” couldn’t be opened because it isn’t a regular file.</source>
        <translation>无法打开文件“%@”，因为它不是普通文件。</translation>
    </message>
    <message>
        <source>Could not attach the dropped file: %@</source>
        <translation>无法附加拖入的文件：%@</translation>
    </message>
    <message>
        <source>Attachments must total less than 25 MB.</source>
        <translation>附件总大小必须小于 25 MB。</translation>
    </message>
    <message>
        <source>This conversation has a draft conflict. Review it in Drafts before starting another reply.</source>
        <translation>此会话存在草稿冲突。请先在草稿中查看，再开始新的回复。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>好</translation>
    </message>
    <message>
        <source>Sidebar</source>
        <translation>边栏</translation>
    </message>
    <message>
        <source>Show Sidebar</source>
        <translation>显示边栏</translation>
    </message>
    <message>
        <source>Hide Sidebar</source>
        <translation>隐藏边栏</translation>
    </message>
    <message>
        <source>Back to Mail</source>
        <translation>返回邮件</translation>
    </message>
    <message>
        <source>Mailbox synchronization completed.</source>
        <translation>邮箱同步已完成。</translation>
    </message>
    <message>
        <source>Sidebar Is Not Built Yet</source>
        <translation>边栏尚未完成</translation>
    </message>
    <message>
        <source>This version of Pimo has no folder list yet.</source>
        <translation>此版本的 Pimo 还没有文件夹列表。</translation>
    </message>
    <message>
        <source>Thread List Is Not Built Yet</source>
        <translation>会话列表尚未完成</translation>
    </message>
    <message>
        <source>%lld conversations loaded.</source>
        <translation>已载入 %lld 个会话。</translation>
    </message>
    <message>
        <source>Reading Pane Is Not Built Yet</source>
        <translation>阅读窗格尚未完成</translation>
    </message>
    <message>
        <source>No conversation is open.</source>
        <translation>未打开任何会话。</translation>
    </message>
    <message>
        <source>Invoices Are Not Built Yet</source>
        <translation>发票尚未完成</translation>
    </message>
    <message>
        <source>This version of Pimo has no invoice library yet.</source>
        <translation>此版本的 Pimo 还没有发票库。</translation>
    </message>
    <message>
        <source>This account still has drafts, Outbox items, or pending server changes. Finish or discard that work before removing the account.</source>
        <translation>此账户仍有草稿、发件箱项目或待处理的服务器更改。请先完成或放弃这些工作，再移除账户。</translation>
    </message>
    <message>
        <source>Google did not grant all Gmail permissions Pimo needs. Reauthorize and enable every requested Gmail permission on the consent screen.</source>
        <translation>Google 未授予 Pimo 所需的全部 Gmail 权限。请重新授权，并在授权页面启用所请求的每一项 Gmail 权限。</translation>
    </message>
    <message>
        <source>Google authorized a different account. Sign in with the Gmail address selected in Pimo.</source>
        <translation>Google 授权了另一个账户。请使用在 Pimo 中选择的 Gmail 地址登录。</translation>
    </message>
    <message>
        <source>Your Google Workspace administrator blocks Gmail access for Pimo. Ask the administrator to allow the app, then try again.</source>
        <translation>你的 Google Workspace 管理员阻止了 Pimo 访问 Gmail。请让管理员允许此应用，然后重试。</translation>
    </message>
    <message>
        <source>The Gmail API is unavailable for Pimo's Google OAuth configuration.</source>
        <translation>Pimo 的 Google OAuth 配置无法使用 Gmail API。</translation>
    </message>
    <message>
        <source>Google did not grant durable offline access. Reauthorize, keep every requested permission enabled, and complete the consent screen.</source>
        <translation>Google 未授予持久的离线访问权限。请重新授权，保持所请求的每一项权限处于启用状态，并完成授权页面。</translation>
    </message>
    <message>
        <source>Google completed sign-in but still denied mailbox access. Review the requested permissions or your Workspace policy, then reauthorize.</source>
        <translation>Google 已完成登录，但仍拒绝访问邮箱。请检查所请求的权限或你的 Workspace 策略，然后重新授权。</translation>
    </message>
    <message>
        <source>The reauthorized Gmail account did not match the account selected in Pimo.</source>
        <translation>重新授权的 Gmail 账户与在 Pimo 中选择的账户不一致。</translation>
    </message>
    <message>
        <source>Default From address updated.</source>
        <translation>默认发件地址已更新。</translation>
    </message>
    <message>
        <source>Gmail Send mail as addresses synchronized.</source>
        <translation>Gmail“以此地址发送邮件”地址已同步。</translation>
    </message>
    <message>
        <source>Sending identity removed.</source>
        <translation>发件身份已移除。</translation>
    </message>
    <message>
        <source>Sending address check completed.</source>
        <translation>发件地址检查已完成。</translation>
    </message>
    <message>
        <source>Checked the latest 2,000 cached messages. Unused aliases may not be found.</source>
        <translation>已检查最近 2,000 封缓存邮件。未使用的别名可能无法找到。</translation>
    </message>
    <message>
        <source>Suggestions come from cached mail and may include group or forwarded addresses. Confirm each address before adding it.</source>
        <translation>建议来自缓存的邮件，可能包含群组或转发地址。添加前请确认每个地址。</translation>
    </message>
    <message>
        <source>%lld account cleanup task(s) still need attention.</source>
        <translation>仍有 %lld 个账户清理任务需要处理。</translation>
    </message>
    <message>
        <source>Account cleanup completed.</source>
        <translation>账户清理已完成。</translation>
    </message>
    <message>
        <source>Active account record updated.</source>
        <translation>当前账户记录已更新。</translation>
    </message>
    <message>
        <source>Default sending account updated.</source>
        <translation>默认发件账户已更新。</translation>
    </message>
    <message>
        <source>Message recovery completed.</source>
        <translation>邮件恢复已完成。</translation>
    </message>
    <message>
        <source>Server state refreshed. %lld changes still need review.</source>
        <translation>服务器状态已刷新。仍有 %lld 项更改需要检查。</translation>
    </message>
    <message>
        <source>%lld server changes still need review.</source>
        <translation>仍有 %lld 项服务器更改需要检查。</translation>
    </message>
    <message>
        <source>Server state refreshed. %lld changes are still pending.</source>
        <translation>服务器状态已刷新。仍有 %lld 项更改待处理。</translation>
    </message>
    <message>
        <source>%lld server changes remain queued for retry.</source>
        <translation>仍有 %lld 项服务器更改排队等待重试。</translation>
    </message>
    <message>
        <source>Pending server changes confirmed.</source>
        <translation>待处理的服务器更改已确认。</translation>
    </message>
    <message>
        <source>Mailbox state refreshed from the server.</source>
        <translation>已从服务器刷新邮箱状态。</translation>
    </message>
    <message>
        <source>Local mail cache is rebuilding.</source>
        <translation>正在重建本地邮件缓存。</translation>
    </message>
    <message>
        <source>Account removed. Pimo will retry unfinished local cleanup automatically; you can also retry it in Accounts settings.</source>
        <translation>账户已移除。Pimo 会自动重试未完成的本地清理；你也可以在“账户”设置中重试。</translation>
    </message>
    <message>
        <source>Account removed, but local cleanup is still pending. Retry it in Accounts settings.</source>
        <translation>账户已移除，但本地清理仍未完成。请在“账户”设置中重试。</translation>
    </message>
    <message>
        <source>Account removed.</source>
        <translation>账户已移除。</translation>
    </message>
    <message>
        <source>Mail server settings verified and saved.</source>
        <translation>邮件服务器设置已验证并保存。</translation>
    </message>
    <message>
        <source>Gmail authorization was updated, but mailbox synchronization still needs attention: %@</source>
        <translation>Gmail 授权已更新，但邮箱同步仍需处理：%@</translation>
    </message>
    <message>
        <source>Gmail authorization and mailbox synchronization completed.</source>
        <translation>Gmail 授权和邮箱同步已完成。</translation>
    </message>
    <message>
        <source>Account address</source>
        <translation>账户地址</translation>
    </message>
    <message>
        <source>Confirmed by provider</source>
        <translation>已由服务商确认</translation>
    </message>
    <message>
        <source>Received From address verified</source>
        <translation>已收到发件地址验证邮件</translation>
    </message>
    <message>
        <source>Awaiting received test message</source>
        <translation>正在等待收到测试邮件</translation>
    </message>
    <message>
        <source>Sending address was replaced</source>
        <translation>发件地址已被替换</translation>
    </message>
    <message>
        <source>Receive only</source>
        <translation>仅接收</translation>
    </message>
    <message>
        <source>Sending not verified</source>
        <translation>发件未验证</translation>
    </message>
    <message>
        <source>Synchronized</source>
        <translation>已同步</translation>
    </message>
    <message>
        <source>Not synchronized yet</source>
        <translation>尚未同步</translation>
    </message>
    <message>
        <source>Remove Account?</source>
        <translation>移除账户？</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Add Account…</source>
        <translation>添加账户…</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Historical mail import</source>
        <translation>历史邮件导入</translation>
    </message>
    <message>
        <source>Retry loading older messages</source>
        <translation>重试载入较早的邮件</translation>
    </message>
    <message>
        <source>Recent mail is ready</source>
        <translation>近期邮件已就绪</translation>
    </message>
    <message>
        <source>Continue Importing Older Mail</source>
        <translation>继续导入较早的邮件</translation>
    </message>
    <message>
        <source>Messages need recovery: %lld</source>
        <translation>需要恢复的邮件：%lld</translation>
    </message>
    <message>
        <source>Retry Missing Messages</source>
        <translation>重试缺失的邮件</translation>
    </message>
    <message>
        <source>No more messages are currently available from this mail server.</source>
        <translation>此邮件服务器目前没有更多可用的邮件。</translation>
    </message>
    <message>
        <source>Missing older mail? Some providers limit IMAP apps to recent mail. In webmail, set the IMAP or client retrieval range to “All mail,” then recheck.</source>
        <translation>缺少较早的邮件？有些服务商只允许 IMAP 应用访问近期邮件。请在网页邮箱中将 IMAP 或客户端的收取范围设为“所有邮件”，然后重新检查。</translation>
    </message>
    <message>
        <source>Recheck Older Mail</source>
        <translation>重新检查较早的邮件</translation>
    </message>
    <message>
        <source>Check Recovery Status</source>
        <translation>检查恢复状态</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>正在载入</translation>
    </message>
    <message>
        <source>Filter Messages</source>
        <translation>筛选邮件</translation>
    </message>
    <message>
        <source>Clear Filter</source>
        <translation>清除筛选</translation>
    </message>
    <message>
        <source>Sign In Again…</source>
        <translation>重新登录…</translation>
    </message>
    <message>
        <source>Remove…</source>
        <translation>移除…</translation>
    </message>
    <message>
        <source>Account Updated</source>
        <translation>账户已更新</translation>
    </message>
    <message>
        <source>Account Action Failed</source>
        <translation>账户操作失败</translation>
    </message>
    <message>
        <source>Draft could not be discarded.</source>
        <translation>无法丢弃草稿。</translation>
    </message>
    <message>
        <source>Message Body</source>
        <translation>邮件正文</translation>
    </message>
    <message>
        <source>Drop files here to attach</source>
        <translation>将文件拖到此处以添加附件</translation>
    </message>
    <message>
        <source>From</source>
        <translation>发件人</translation>
    </message>
    <message>
        <source>Choose Sending Identity</source>
        <translation>选择发件身份</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>To</source>
        <translation>收件人</translation>
    </message>
    <message>
        <source>Cc</source>
        <translation>抄送</translation>
    </message>
    <message>
        <source>Bcc</source>
        <translation>密送</translation>
    </message>
    <message>
        <source>Add a subject</source>
        <translation>添加主题</translation>
    </message>
    <message>
        <source>Choose from Contacts</source>
        <translation>从通讯录中选择</translation>
    </message>
    <message>
        <source>Type at least two characters to search Contacts.</source>
        <translation>至少输入两个字符以搜索通讯录。</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>丢弃</translation>
    </message>
    <message>
        <source>Attach Files…</source>
        <translation>添加附件…</translation>
    </message>
    <message>
        <source>Delivery is unknown. Check Sent in Outbox before sending again.</source>
        <translation>投递状态未知。再次发送前，请在发件箱中查看已发送。</translation>
    </message>
    <message>
        <source>The original delivery is still unknown. Sending this draft may deliver the message twice.</source>
        <translation>原邮件的投递状态仍未知。发送此草稿可能会使邮件被投递两次。</translation>
    </message>
    <message>
        <source>Saved </source>
        <translation>已保存 </translation>
    </message>
    <message>
        <source>Remove Attachment</source>
        <translation>移除附件</translation>
    </message>
    <message>
        <source>Draft Could Not Be Saved</source>
        <translation>无法保存草稿</translation>
    </message>
    <message>
        <source>Your changes are still in this window. Try saving again before closing it.</source>
        <translation>你的更改仍在此窗口中。请在关闭前再次尝试保存。</translation>
    </message>
    <message>
        <source>Keep Editing</source>
        <translation>继续编辑</translation>
    </message>
    <message>
        <source>Discard this draft?</source>
        <translation>要丢弃此草稿吗？</translation>
    </message>
    <message>
        <source>This message and its attachments will be removed from this computer.</source>
        <translation>此邮件及其附件将从这台电脑中移除。</translation>
    </message>
    <message>
        <source>Discard Draft</source>
        <translation>丢弃草稿</translation>
    </message>
    <message>
        <source>Formatting Unavailable</source>
        <translation>无法设置格式</translation>
    </message>
    <message>
        <source>Select some text and enter a valid web or email link.</source>
        <translation>请选择一些文字并输入有效的网页或电子邮件链接。</translation>
    </message>
    <message>
        <source>Draft conflict</source>
        <translation>草稿冲突</translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation>会话</translation>
    </message>
    <message>
        <source>Search Unavailable</source>
        <translation>搜索不可用</translation>
    </message>
    <message>
        <source>No Accounts</source>
        <translation>没有账户</translation>
    </message>
    <message>
        <source>Mail Unavailable</source>
        <translation>邮件不可用</translation>
    </message>
    <message>
        <source>Reply All</source>
        <translation>全部回复</translation>
    </message>
    <message>
        <source>Move to Inbox</source>
        <translation>移到收件箱</translation>
    </message>
    <message>
        <source>Translate Message</source>
        <translation>翻译邮件</translation>
    </message>
    <message>
        <source>Attachments</source>
        <translation>附件</translation>
    </message>
    <message>
        <source>Newsletters</source>
        <translation>简报</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>All Inboxes</source>
        <translation>所有收件箱</translation>
    </message>
    <message>
        <source>%lld selected</source>
        <translation>已选择 %lld 个</translation>
    </message>
    <message>
        <source>%lld matches</source>
        <translation>%lld 个匹配项</translation>
    </message>
    <message>
        <source>%lld conversations</source>
        <translation>%lld 个会话</translation>
    </message>
    <message>
        <source>%lld conversations · Syncing</source>
        <translation>%lld 个会话 · 正在同步</translation>
    </message>
    <message>
        <source>%lld conversations · Importing older mail</source>
        <translation>%lld 个会话 · 正在导入较早的邮件</translation>
    </message>
    <message>
        <source>Importing older mail…</source>
        <translation>正在导入较早的邮件…</translation>
    </message>
    <message>
        <source>%lld conversations · %lld of %lld messages loaded · %lld unread</source>
        <translation>%lld 个会话 · 已载入 %lld / %lld 封邮件 · %lld 封未读</translation>
    </message>
    <message>
        <source>%lld conversations · %lld unread</source>
        <translation>%lld 个会话 · %lld 封未读</translation>
    </message>
    <message>
        <source>%lld conversations · %lld messages · %lld unread</source>
        <translation>%lld 个会话 · %lld 封邮件 · %lld 封未读</translation>
    </message>
    <message>
        <source>No Messages</source>
        <translation>没有邮件</translation>
    </message>
    <message>
        <source>No messages are cached yet. Check the server for older mail.</source>
        <translation>尚未缓存任何邮件。请在服务器上检查较早的邮件。</translation>
    </message>
    <message>
        <source>Check Server</source>
        <translation>检查服务器</translation>
    </message>
    <message>
        <source>Some Messages Are Missing</source>
        <translation>部分邮件缺失</translation>
    </message>
    <message>
        <source>Pimo reached the end of the server history, but some messages could not be loaded safely.</source>
        <translation>Pimo 已读到服务器历史的末尾，但有些邮件未能安全载入。</translation>
    </message>
    <message>
        <source>Pimo cannot verify whether every server message was loaded.</source>
        <translation>Pimo 无法确认是否已载入服务器上的所有邮件。</translation>
    </message>
    <message>
        <source>This mailbox is empty.</source>
        <translation>此邮箱为空。</translation>
    </message>
    <message>
        <source>No messages are currently available from this mail server. Some providers limit IMAP apps to recent mail.</source>
        <translation>此邮件服务器目前没有可用的邮件。有些服务商只允许 IMAP 应用访问近期邮件。</translation>
    </message>
    <message>
        <source>No loaded messages match this category.</source>
        <translation>没有已载入的邮件属于此类别。</translation>
    </message>
    <message>
        <source>Check Older Messages</source>
        <translation>检查较早的邮件</translation>
    </message>
    <message>
        <source>Checking message recovery…</source>
        <translation>正在检查邮件恢复…</translation>
    </message>
    <message>
        <source>%lld of %lld messages loaded</source>
        <translation>已载入 %lld / %lld 封邮件</translation>
    </message>
    <message>
        <source>Account: %@</source>
        <translation>账户：%@</translation>
    </message>
    <message>
        <source>Mail Account</source>
        <translation>邮件账户</translation>
    </message>
    <message>
        <source>Mailbox Time</source>
        <translation>邮箱时间</translation>
    </message>
    <message>
        <source>Time Zone</source>
        <translation>时区</translation>
    </message>
    <message>
        <source>Message-ID</source>
        <translation>Message-ID</translation>
    </message>
    <message>
        <source>Unknown Sender</source>
        <translation>未知发件人</translation>
    </message>
    <message>
        <source>Exact time unavailable in this cache.</source>
        <translation>此缓存中没有确切时间。</translation>
    </message>
    <message>
        <source>Not Available</source>
        <translation>不可用</translation>
    </message>
    <message>
        <source>To </source>
        <translation>收件人 </translation>
    </message>
    <message>
        <source>Collapse message from %@</source>
        <translation>收起来自 %@ 的邮件</translation>
    </message>
    <message>
        <source>Expand message from %@</source>
        <translation>展开来自 %@ 的邮件</translation>
    </message>
    <message>
        <source>Mark Message as Read</source>
        <translation>将邮件标为已读</translation>
    </message>
    <message>
        <source>Mark Message as Unread</source>
        <translation>将邮件标为未读</translation>
    </message>
    <message>
        <source>Remove Message Star</source>
        <translation>取消邮件星标</translation>
    </message>
    <message>
        <source>Star Message</source>
        <translation>为邮件加星标</translation>
    </message>
    <message>
        <source>View Raw Source</source>
        <translation>查看原始邮件</translation>
    </message>
    <message>
        <source>Export as EML…</source>
        <translation>导出为 EML…</translation>
    </message>
    <message>
        <source>Print…</source>
        <translation>打印…</translation>
    </message>
    <message>
        <source>The mail server is taking longer than usual…</source>
        <translation>邮件服务器的响应比平时慢…</translation>
    </message>
    <message>
        <source>Download Message</source>
        <translation>下载邮件</translation>
    </message>
    <message>
        <source>Body not downloaded</source>
        <translation>正文未下载</translation>
    </message>
    <message>
        <source>VIP</source>
        <translation>VIP</translation>
    </message>
    <message>
        <source>Conversation Muted</source>
        <translation>会话已静音</translation>
    </message>
    <message>
        <source>%lld Attachments</source>
        <translation>%lld 个附件</translation>
    </message>
    <message>
        <source>Load Earlier Messages</source>
        <translation>加载更早的邮件</translation>
    </message>
    <message>
        <source>%lld Conversations Selected</source>
        <translation>已选择 %lld 个会话</translation>
    </message>
    <message>
        <source>Use the selection toolbar to archive, delete, or update them.</source>
        <translation>使用选择工具栏将它们归档、删除或更新。</translation>
    </message>
    <message>
        <source>Select a message to read it here.</source>
        <translation>选择一封邮件，在此处阅读。</translation>
    </message>
    <message>
        <source>Search results open here</source>
        <translation>搜索结果在此处打开</translation>
    </message>
    <message>
        <source>Pimo kept the message header. Check your connection and try downloading the body again.</source>
        <translation>Pimo 保留了邮件头。请检查网络连接，然后再次尝试下载正文。</translation>
    </message>
    <message>
        <source>Recipients unavailable</source>
        <translation>收件人不可用</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>收件人：</translation>
    </message>
    <message>
        <source>Show Message Details</source>
        <translation>显示邮件详细信息</translation>
    </message>
    <message>
        <source>Message Details</source>
        <translation>邮件详细信息</translation>
    </message>
    <message>
        <source>Copy Details</source>
        <translation>复制详细信息</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
    <message>
        <source>Mailbox time in your local time zone. It may differ from the sender's Date header.</source>
        <translation>邮箱时间按你的本地时区显示，可能与发件人的 Date 邮件头不同。</translation>
    </message>
    <message>
        <source>Exact time is unavailable in this cache. The original Date header may be available in Raw Source.</source>
        <translation>此缓存中没有确切时间。原始 Date 邮件头可能在原始邮件中。</translation>
    </message>
    <message>
        <source>Open Account Settings</source>
        <translation>打开账户设置</translation>
    </message>
    <message>
        <source>Message body unavailable</source>
        <translation>邮件正文不可用</translation>
    </message>
    <message>
        <source>Loading latest message…</source>
        <translation>正在加载最新邮件…</translation>
    </message>
    <message>
        <source>Loading earlier messages…</source>
        <translation>正在加载更早的邮件…</translation>
    </message>
    <message>
        <source>Reconnect this account to download message bodies.</source>
        <translation>重新连接此账户以下载邮件正文。</translation>
    </message>
    <message>
        <source>Pimo couldn't save the message body locally. Check available disk space, then try again.</source>
        <translation>Pimo 无法在本地保存邮件正文。请检查可用磁盘空间，然后重试。</translation>
    </message>
    <message>
        <source>The mail server returned a body Pimo couldn't safely decode.</source>
        <translation>邮件服务器返回的正文 Pimo 无法安全解码。</translation>
    </message>
    <message>
        <source>This message is no longer available on the mail server.</source>
        <translation>此邮件已不在邮件服务器上。</translation>
    </message>
    <message>
        <source>The mail server is limiting requests. Wait a moment, then try again.</source>
        <translation>邮件服务器正在限制请求。请稍候，然后重试。</translation>
    </message>
    <message>
        <source>The mail server took too long to send this message. Pimo stopped waiting so you can keep working.</source>
        <translation>邮件服务器发送此邮件的时间过长。Pimo 已停止等待，你可以继续工作。</translation>
    </message>
    <message>
        <source>The mail server returned an incomplete message. Try downloading it again.</source>
        <translation>邮件服务器返回的邮件不完整。请再次尝试下载。</translation>
    </message>
    <message>
        <source>This message moved while Pimo was syncing. Pimo will refresh its server location and try again.</source>
        <translation>此邮件在 Pimo 同步时被移动。Pimo 将刷新其服务器位置并重试。</translation>
    </message>
    <message>
        <source>Pimo couldn't reach the mail server. Check your connection, then try again.</source>
        <translation>Pimo 无法连接邮件服务器。请检查网络连接，然后重试。</translation>
    </message>
    <message>
        <source>The mail server could not provide this message body.</source>
        <translation>邮件服务器无法提供此邮件正文。</translation>
    </message>
    <message>
        <source>Message was delivered, but its Sent copy is still pending.</source>
        <translation>邮件已送达，但其“已发送”副本仍在等待中。</translation>
    </message>
    <message>
        <source>No matching Sent copy was found yet. Delivery is still unknown.</source>
        <translation>尚未找到匹配的“已发送”副本。投递状态仍未知。</translation>
    </message>
    <message>
        <source>Scheduled for %@.</source>
        <translation>已安排于 %@ 发送。</translation>
    </message>
    <message>
        <source>This message has no subject.</source>
        <translation>此邮件没有主题。</translation>
    </message>
    <message>
        <source>You mentioned an attachment, but no files are attached.</source>
        <translation>你提到了附件，但没有附加任何文件。</translation>
    </message>
    <message>
        <source>This sending address has not been verified. The mail provider may reject it or replace the From address.</source>
        <translation>此发件地址尚未验证。邮件服务商可能会拒绝它或替换发件人地址。</translation>
    </message>
    <message>
        <source>Check Sent before sending this draft again.</source>
        <translation>再次发送此草稿前，请先检查“已发送”。</translation>
    </message>
    <message>
        <source>Confirm the duplicate-delivery risk before sending.</source>
        <translation>发送前请确认重复投递的风险。</translation>
    </message>
    <message>
        <source>Add at least one recipient before sending.</source>
        <translation>发送前请至少添加一位收件人。</translation>
    </message>
    <message>
        <source>The message changed while saving. Review it and send again.</source>
        <translation>保存期间邮件已更改。请检查后再次发送。</translation>
    </message>
    <message>
        <source>Retrying from Outbox…</source>
        <translation>正在从发件箱重试…</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>正在发送…</translation>
    </message>
    <message>
        <source>Send failed. The message is available in Outbox for retry.</source>
        <translation>发送失败。邮件保留在发件箱中，可重试。</translation>
    </message>
    <message>
        <source>Send failed. Your draft is still saved on this computer.</source>
        <translation>发送失败。你的草稿仍保存在这台电脑上。</translation>
    </message>
    <message>
        <source>Message is already in Outbox for delivery.</source>
        <translation>邮件已在发件箱中等待投递。</translation>
    </message>
    <message>
        <source>Message sent.</source>
        <translation>邮件已发送。</translation>
    </message>
    <message>
        <source>Message handed to Outbox for delivery.</source>
        <translation>邮件已交给发件箱投递。</translation>
    </message>
    <message>
        <source>The scheduled message could not be cancelled.</source>
        <translation>无法取消已安排的邮件。</translation>
    </message>
    <message>
        <source>Scheduled send cancelled. The message is editable again.</source>
        <translation>已取消定时发送。邮件可以再次编辑。</translation>
    </message>
    <message>
        <source>Review Before Sending</source>
        <translation>发送前检查</translation>
    </message>
    <message>
        <source>Send Anyway</source>
        <translation>仍然发送</translation>
    </message>
    <message>
        <source>Message May Be Delivered Twice</source>
        <translation>邮件可能被投递两次</translation>
    </message>
    <message>
        <source>The original attempt may already have reached the recipients. Check Sent first. Only continue if sending a possible duplicate is acceptable.</source>
        <translation>最初的发送可能已经送达收件人。请先检查“已发送”。只有在可以接受可能重复发送时才继续。</translation>
    </message>
    <message>
        <source>Send Later</source>
        <translation>稍后发送</translation>
    </message>
    <message>
        <source>Send Immediately</source>
        <translation>立即发送</translation>
    </message>
    <message>
        <source>Send in 1 Hour</source>
        <translation>1 小时后发送</translation>
    </message>
    <message>
        <source>Send Tomorrow at 9:00</source>
        <translation>明天 9:00 发送</translation>
    </message>
    <message>
        <source>Schedule Send…</source>
        <translation>定时发送…</translation>
    </message>
    <message>
        <source>Undo Send</source>
        <translation>撤销发送</translation>
    </message>
    <message>
        <source>Retry Send</source>
        <translation>重试发送</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Search Mail</source>
        <translation>搜索邮件</translation>
    </message>
    <message>
        <source>Search Actions</source>
        <translation>搜索操作</translation>
    </message>
    <message>
        <source>No Actions Found</source>
        <translation>未找到操作</translation>
    </message>
    <message>
        <source>Quick Actions</source>
        <translation>快捷操作</translation>
    </message>
    <message>
        <source>Messages From This Notification</source>
        <translation>此通知中的邮件</translation>
    </message>
    <message>
        <source>Open Inbox</source>
        <translation>打开收件箱</translation>
    </message>
    <message>
        <source>This account is no longer available. Showing All Inboxes.</source>
        <translation>此账户已不可用。正在显示所有收件箱。</translation>
    </message>
    <message>
        <source>This message could not be opened. It may have been removed. Showing this account&apos;s Inbox.</source>
        <translation>无法打开此邮件，它可能已被删除。正在显示此账户的收件箱。</translation>
    </message>
</context>
</TS>
