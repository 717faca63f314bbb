<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>%lld new message(s) received.</source>
        <translation>收到 %lld 封新邮件。</translation>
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
        <source>Unread</source>
        <translation>未读</translation>
    </message>
    <message>
        <source>Starred</source>
        <translation>已加星标</translation>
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
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Clear Search</source>
        <translation>清除搜索</translation>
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
        <source>Conversation Unavailable</source>
        <translation>会话不可用</translation>
    </message>
    <message>
        <source>Add a mail account to start receiving messages.</source>
        <translation>添加邮件账户即可开始接收邮件。</translation>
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
        <source>Account Setup Is Not Built Yet</source>
        <translation>账户设置尚未完成</translation>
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
        <source>This version of Pimo cannot add a mail account yet. No account is set up in this mailbox.</source>
        <translation>此版本的 Pimo 尚不能添加邮件账户。此邮箱中尚未设置任何账户。</translation>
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
        <source>Missing messages recovered.</source>
        <translation>缺失的邮件已恢复。</translation>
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
        <source>Sidebar Is Not Built Yet</source>
        <translation>边栏尚未完成</translation>
    </message>
    <message>
        <source>This version of Pimo has no folder list yet.</source>
        <translation>此版本的 Pimo 还没有文件夹列表。</translation>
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
        <source>Loading Mail…</source>
        <translation>正在载入邮件…</translation>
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
        <source>Loading latest message…</source>
        <translation>正在加载最新邮件…</translation>
    </message>
    <message>
        <source>Loading earlier messages…</source>
        <translation>正在加载更早的邮件…</translation>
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
        <source>This message could not be opened. It may have been removed. Showing this account's Inbox.</source>
        <translation>无法打开此邮件，它可能已被删除。正在显示此账户的收件箱。</translation>
    </message>
    <message>
        <source>Sending soon</source>
        <translation>即将发送</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <translation>不可用</translation>
    </message>
    <message>
        <source>Raw Message Source</source>
        <translation>原始邮件源码</translation>
    </message>
    <message>
        <source>Original headers and MIME content.</source>
        <translation>原始邮件头和 MIME 内容。</translation>
    </message>
    <message>
        <source>May contain private routing data.</source>
        <translation>可能包含私密的路由信息。</translation>
    </message>
    <message>
        <source>Copy Source</source>
        <translation>拷贝源码</translation>
    </message>
    <message>
        <source>More Message Actions</source>
        <translation>更多邮件操作</translation>
    </message>
    <message>
        <source>Mute Conversation</source>
        <translation>将对话设为静音</translation>
    </message>
    <message>
        <source>Add Sender to VIP</source>
        <translation>将发件人添加为 VIP</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>移到废纸篓</translation>
    </message>
    <message>
        <source>Mark as Junk</source>
        <translation>标记为垃圾邮件</translation>
    </message>
    <message>
        <source>Unstar</source>
        <translation>取消星标</translation>
    </message>
    <message>
        <source>Star</source>
        <translation>加星标</translation>
    </message>
    <message>
        <source>Summarize on This Computer</source>
        <translation>在这台电脑上总结</translation>
    </message>
    <message>
        <source>Stop Generating</source>
        <translation>停止生成</translation>
    </message>
    <message>
        <source>Summary</source>
        <translation>摘要</translation>
    </message>
    <message>
        <source>Out of Date</source>
        <translation>已过时</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隐藏</translation>
    </message>
    <message>
        <source>Regenerate</source>
        <translation>重新生成</translation>
    </message>
    <message>
        <source>Summarizing…</source>
        <translation>正在总结…</translation>
    </message>
    <message>
        <source>Downloading model files: %lld of %lld</source>
        <translation>正在下载模型文件：第 %lld 个，共 %lld 个</translation>
    </message>
    <message>
        <source>Checking model signature and disk space…</source>
        <translation>正在检查模型签名和磁盘空间…</translation>
    </message>
    <message>
        <source>Restoring the previous local model…</source>
        <translation>正在恢复之前的本地模型…</translation>
    </message>
    <message>
        <source>Removing local model…</source>
        <translation>正在移除本地模型…</translation>
    </message>
    <message>
        <source>Summary Unavailable</source>
        <translation>摘要不可用</translation>
    </message>
    <message>
        <source>Set Up Private Intelligence</source>
        <translation>设置私密智能</translation>
    </message>
    <message>
        <source>Working…</source>
        <translation>正在处理…</translation>
    </message>
    <message>
        <source>Summarize</source>
        <translation>总结</translation>
    </message>
    <message>
        <source>No Matches</source>
        <translation>无匹配项</translation>
    </message>
    <message>
        <source>Find in loaded messages</source>
        <translation>在已载入的邮件中查找</translation>
    </message>
    <message>
        <source>Previous Match</source>
        <translation>上一个匹配项</translation>
    </message>
    <message>
        <source>Next Match</source>
        <translation>下一个匹配项</translation>
    </message>
    <message>
        <source>Reply to %@</source>
        <translation>回复 %@</translation>
    </message>
    <message>
        <source>Write a reply</source>
        <translation>撰写回复</translation>
    </message>
    <message>
        <source>More Reply Options</source>
        <translation>更多回复选项</translation>
    </message>
</context>
</TS>
