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
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Gmail Label</source>
        <translation>Gmail 标签</translation>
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
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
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
        <source>The native core returned data that is not valid UTF-8: %@</source>
        <translation>本地核心返回的数据不是有效的 UTF-8：%@</translation>
    </message>
    <message>
        <source>Pimo's private storage path is not a regular directory or file: %@</source>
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
        <source>Pimo could not load its mail core: %@</source>
        <translation>Pimo 无法加载其邮件核心：%@</translation>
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
        <source>Undo Mail Action</source>
        <translation>撤销邮件操作</translation>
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
        <source>%lld recovery copies are ready</source>
        <translation>%lld 份恢复副本已就绪</translation>
    </message>
    <message>
        <source>1 additional copy failed validation.</source>
        <translation>另有 1 份副本未通过验证。</translation>
    </message>
    <message>
        <source>A recovery copy is ready</source>
        <translation>恢复副本已就绪</translation>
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
        <source>Mail Workspace Is Not Built Yet</source>
        <translation>邮件工作区尚未完成</translation>
    </message>
    <message>
        <source>No validated recovery copy found</source>
        <translation>未找到已验证的恢复副本</translation>
    </message>
    <message>
        <source>Pimo stopped before making any changes to your mail data.</source>
        <translation>Pimo 在更改你的邮件数据之前已停止。</translation>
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
        <source>Show Data Folder</source>
        <translation>显示数据文件夹</translation>
    </message>
    <message>
        <source>Technical Details</source>
        <translation>技术详情</translation>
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
        <source>Validated and available to export for safekeeping.</source>
        <translation>已验证，可导出妥善保存。</translation>
    </message>
    <message>
        <source>You can try opening the mailbox again.</source>
        <translation>你可以再次尝试打开邮箱。</translation>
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
        <source>Some messages still need recovery.</source>
        <translation>部分邮件仍需恢复。</translation>
    </message>
    <message>
        <source>Initial mailbox sync failed for %@.</source>
        <translation>%@ 的首次邮箱同步失败。</translation>
    </message>
    <message>
        <source>Sender identities could not be loaded. Reply All was not opened to avoid addressing one of your aliases.</source>
        <translation>无法载入发件身份。为避免发送给您自己的别名，未打开“全部回复”。</translation>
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
        <source>Manual Setup</source>
        <translation>手动设置</translation>
    </message>
    <message>
        <source>Add Account</source>
        <translation>添加账户</translation>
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
        <source>Mailbox synchronization completed.</source>
        <translation>邮箱同步已完成。</translation>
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
        <source>Sign In Again…</source>
        <translation>重新登录…</translation>
    </message>
    <message>
        <source>Remove…</source>
        <translation>移除…</translation>
    </message>
    <message>
        <source>From</source>
        <translation>发件人</translation>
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
        <source>Open Account Settings</source>
        <translation>打开账户设置</translation>
    </message>
    <message>
        <source>Message body unavailable</source>
        <translation>邮件正文不可用</translation>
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
        <source>Search Mail</source>
        <translation>搜索邮件</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>已发送</translation>
    </message>
    <message>
        <source>Drafts</source>
        <translation>草稿</translation>
    </message>
    <message>
        <source>The mail provider didn’t accept this account’s sign-in. Sign in again in Settings ▸ Accounts.</source>
        <translation>邮件服务商未接受此账户的登录。请在“设置 ▸ 账户”中重新登录。</translation>
    </message>
    <message>
        <source>The mail server refused this request. Try again later, or check the account’s server settings.</source>
        <translation>邮件服务器拒绝了此请求。请稍后重试，或检查账户的服务器设置。</translation>
    </message>
    <message>
        <source>The mailbox is full at the mail provider. Free some space there, then try again.</source>
        <translation>邮件服务商处的邮箱已满。请在那里释放一些空间，然后重试。</translation>
    </message>
    <message>
        <source>An attachment is too large for this mail provider. Remove it or attach a smaller file.</source>
        <translation>附件对此邮件服务商来说太大。请移除它或附加较小的文件。</translation>
    </message>
    <message>
        <source>Pimo’s mail storage on this computer is busy. Try again in a moment.</source>
        <translation>Pimo 在这台电脑上的邮件存储正忙。请稍后重试。</translation>
    </message>
    <message>
        <source>Pimo couldn’t read its mail storage on this computer. Quit and reopen Pimo, then try again.</source>
        <translation>Pimo 无法读取这台电脑上的邮件存储。请退出并重新打开 Pimo，然后重试。</translation>
    </message>
    <message>
        <source>Pimo couldn’t do that with what was given. Check it and try again.</source>
        <translation>Pimo 无法按所给内容完成此操作。请检查后重试。</translation>
    </message>
    <message>
        <source>That item is no longer there. It may have been removed or moved.</source>
        <translation>该项目已不存在，可能已被删除或移动。</translation>
    </message>
    <message>
        <source>Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo.</source>
        <translation>Pimo 出了问题。请重试；如果问题持续，请退出并重新打开 Pimo。</translation>
    </message>
</context>
</TS>
