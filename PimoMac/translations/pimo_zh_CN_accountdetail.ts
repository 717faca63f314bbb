<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Some Mail Is Not Synced</source>
        <translation>部分邮件未同步</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>已是最新</translation>
    </message>
    <message>
        <source>Not yet</source>
        <translation>尚未同步</translation>
    </message>
    <message>
        <source>Drafts Syncing</source>
        <translation>正在同步的草稿</translation>
    </message>
    <message>
        <source>Mailbox Folder Sync Failures</source>
        <translation>邮箱文件夹同步失败</translation>
    </message>
    <message>
        <source>Some server folders could not be synchronized. Inbox remains available, but those folders may be incomplete.</source>
        <translation>部分服务器文件夹无法同步。收件箱仍可使用，但这些文件夹可能不完整。</translation>
    </message>
    <message>
        <source>Retry Mailbox Synchronization</source>
        <translation>重试邮箱同步</translation>
    </message>
    <message>
        <source>Messages Awaiting Recovery</source>
        <translation>等待恢复的邮件</translation>
    </message>
    <message>
        <source>Messages Requiring Recovery</source>
        <translation>需要恢复的邮件</translation>
    </message>
    <message>
        <source>Pimo kept durable recovery records for these messages and did not advance past them as if synchronization had succeeded.</source>
        <translation>Pimo 为这些邮件保留了持久的恢复记录，并未在同步未成功时越过它们。</translation>
    </message>
    <message>
        <source>Retry Message Recovery</source>
        <translation>重试邮件恢复</translation>
    </message>
    <message>
        <source>Drafts Needing Review</source>
        <translation>需要检查的草稿</translation>
    </message>
    <message>
        <source>Open Drafts &amp; Outbox to review the retained local version before making another remote change.</source>
        <translation>请先打开“草稿与发件箱”检查保留的本地版本，再进行其他远程更改。</translation>
    </message>
    <message>
        <source>Draft Sync Failures</source>
        <translation>草稿同步失败</translation>
    </message>
    <message>
        <source>The affected drafts remain saved on this computer. Review account authorization and the draft status before retrying.</source>
        <translation>受影响的草稿仍保存在这台电脑上。重试前请检查账户授权和草稿状态。</translation>
    </message>
    <message>
        <source>Mail Actions Waiting to Sync</source>
        <translation>等待同步的邮件操作</translation>
    </message>
    <message>
        <source>Retry Mail Actions</source>
        <translation>重试邮件操作</translation>
    </message>
    <message>
        <source>Mail Actions Awaiting Server Check</source>
        <translation>等待服务器确认的邮件操作</translation>
    </message>
    <message>
        <source>Mail Actions That Could Not Sync</source>
        <translation>无法同步的邮件操作</translation>
    </message>
    <message>
        <source>Review this account's authentication and server capabilities. These changes are retained and will not be discarded automatically.</source>
        <translation>请检查此账户的认证和服务器功能。这些更改会被保留，不会被自动丢弃。</translation>
    </message>
    <message>
        <source>Account settings saved.</source>
        <translation>账户设置已保存。</translation>
    </message>
    <message>
        <source>·</source>
        <translation>·</translation>
    </message>
    <message>
        <source>Account Profile</source>
        <translation>账户资料</translation>
    </message>
    <message>
        <source>Display Name</source>
        <translation>显示名称</translation>
    </message>
    <message>
        <source>Default sending account</source>
        <translation>默认发件账户</translation>
    </message>
    <message>
        <source>New messages use this account unless you choose another sender.</source>
        <translation>除非你选择其他发件人，新邮件都使用此账户发送。</translation>
    </message>
    <message>
        <source>Use this account automatically for new messages.</source>
        <translation>新邮件自动使用此账户发送。</translation>
    </message>
    <message>
        <source>Make Default</source>
        <translation>设为默认</translation>
    </message>
    <message>
        <source>New mail notifications</source>
        <translation>新邮件通知</translation>
    </message>
    <message>
        <source>Show a notification when this account receives new mail.</source>
        <translation>此账户收到新邮件时显示通知。</translation>
    </message>
    <message>
        <source>Turn on New Mail Alerts in General Settings first.</source>
        <translation>请先在“通用”设置中打开新邮件提醒。</translation>
    </message>
    <message>
        <source>Signature</source>
        <translation>签名</translation>
    </message>
    <message>
        <source>The signature is appended to new messages and replies from this account.</source>
        <translation>签名会附加到此账户发出的新邮件和回复中。</translation>
    </message>
    <message>
        <source>Mailbox Identities</source>
        <translation>邮箱身份</translation>
    </message>
    <message>
        <source>Authentication &amp; Servers</source>
        <translation>认证与服务器</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>高级</translation>
    </message>
    <message>
        <source>Account Action Failed</source>
        <translation>账户操作失败</translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation>同步</translation>
    </message>
    <message>
        <source>Automatic synchronization</source>
        <translation>自动同步</translation>
    </message>
    <message>
        <source>Keep this mailbox up to date in the background.</source>
        <translation>在后台保持此邮箱为最新状态。</translation>
    </message>
    <message>
        <source>Include in All Inboxes</source>
        <translation>包含在所有收件箱中</translation>
    </message>
    <message>
        <source>Show this account in the combined inbox.</source>
        <translation>在合并收件箱中显示此账户。</translation>
    </message>
    <message>
        <source>Download Mail</source>
        <translation>下载邮件</translation>
    </message>
    <message>
        <source>Last 90 Days</source>
        <translation>最近 90 天</translation>
    </message>
    <message>
        <source>All Mail</source>
        <translation>全部邮件</translation>
    </message>
    <message>
        <source>Choose how much message history stays on this computer.</source>
        <translation>选择在这台电脑上保留多少邮件历史。</translation>
    </message>
    <message>
        <source>This mailbox type cannot connect. Add it again using Custom IMAP / SMTP.</source>
        <translation>此类邮箱无法连接。请使用“自定义 IMAP / SMTP”重新添加。</translation>
    </message>
    <message>
        <source>Update your mailbox credentials to verify this account.</source>
        <translation>请更新邮箱凭据以验证此账户。</translation>
    </message>
    <message>
        <source>Resolve retained server changes before rebuilding the local cache.</source>
        <translation>请先处理保留的服务器更改，再重建本地缓存。</translation>
    </message>
    <message>
        <source>Discard downloaded mail data and download it again.</source>
        <translation>丢弃已下载的邮件数据并重新下载。</translation>
    </message>
    <message>
        <source>Account Status</source>
        <translation>账户状态</translation>
    </message>
    <message>
        <source>Reauthorize Gmail…</source>
        <translation>重新授权 Gmail…</translation>
    </message>
    <message>
        <source>Update Server Settings &amp; Credential…</source>
        <translation>更新服务器设置和凭据…</translation>
    </message>
    <message>
        <source>Update App Password / Credential…</source>
        <translation>更新应用专用密码 / 凭据…</translation>
    </message>
    <message>
        <source>Rebuild…</source>
        <translation>重建…</translation>
    </message>
    <message>
        <source>Rebuild local mail cache</source>
        <translation>重建本地邮件缓存</translation>
    </message>
    <message>
        <source>Download mail again without changing accounts, drafts, or invoices.</source>
        <translation>重新下载邮件，不更改账户、草稿或发票。</translation>
    </message>
    <message>
        <source>Optional Enterprise Tools</source>
        <translation>可选企业工具</translation>
    </message>
    <message>
        <source>Tencent Enterprise Alias Import…</source>
        <translation>导入腾讯企业邮别名…</translation>
    </message>
    <message>
        <source>Remove Account…</source>
        <translation>移除账户…</translation>
    </message>
    <message>
        <source>Remove this account</source>
        <translation>移除此账户</translation>
    </message>
    <message>
        <source>Provider mail is never deleted.</source>
        <translation>服务商处的邮件不会被删除。</translation>
    </message>
    <message>
        <source>Rebuild Local Mail Cache?</source>
        <translation>重建本地邮件缓存？</translation>
    </message>
    <message>
        <source>Downloaded mail and sync cursors are cleared, then fetched again. Accounts, credentials, identities, drafts, Outbox, and invoices are preserved.</source>
        <translation>已下载的邮件和同步游标将被清除并重新获取。账户、凭据、身份、草稿、发件箱和发票都会保留。</translation>
    </message>
    <message>
        <source>Rebuild</source>
        <translation>重建</translation>
    </message>
    <message>
        <source>Remove Mail Account?</source>
        <translation>移除邮件账户？</translation>
    </message>
    <message>
        <source>Credentials are removed from the keyring. Deleting local data also removes downloaded mail, drafts, Outbox history, and pending local changes; it never deletes provider mail. Pimo blocks deletion while unresolved work exists.</source>
        <translation>凭据将从密钥环中移除。删除本地数据还会移除已下载的邮件、草稿、发件箱记录和待处理的本地更改；服务商处的邮件永远不会被删除。存在未处理的工作时，Pimo 会阻止删除。</translation>
    </message>
    <message>
        <source>Remove and Delete Local Mail</source>
        <translation>移除并删除本地邮件</translation>
    </message>
    <message>
        <source>Remove but Keep Local Cache</source>
        <translation>移除但保留本地缓存</translation>
    </message>
    <message>
        <source>Add From Address…</source>
        <translation>添加发件地址…</translation>
    </message>
    <message>
        <source>Discover Addresses</source>
        <translation>查找地址</translation>
    </message>
    <message>
        <source>Sync Gmail Send Mail As</source>
        <translation>同步 Gmail“以此身份发送邮件”</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Test Sending…</source>
        <translation>测试发送…</translation>
    </message>
    <message>
        <source>Check Test Result</source>
        <translation>检查测试结果</translation>
    </message>
    <message>
        <source>Suggested Addresses</source>
        <translation>建议的地址</translation>
    </message>
    <message>
        <source>Review &amp; Add…</source>
        <translation>查看并添加…</translation>
    </message>
    <message>
        <source>Send Identity Test?</source>
        <translation>发送身份测试邮件？</translation>
    </message>
    <message>
        <source>A test message will be sent from the selected address to this account's login mailbox. Check the received copy to verify its From address.</source>
        <translation>将从所选地址向此账户的登录邮箱发送一封测试邮件。请检查收到的邮件以确认其发件人地址。</translation>
    </message>
    <message>
        <source>Send Test Message</source>
        <translation>发送测试邮件</translation>
    </message>
    <message>
        <source>Reconnect Mail Account</source>
        <translation>重新连接邮件账户</translation>
    </message>
    <message>
        <source>Verify your credentials to resume mail syncing.</source>
        <translation>验证凭据以恢复邮件同步。</translation>
    </message>
    <message>
        <source>Couldn't Reconnect</source>
        <translation>无法重新连接</translation>
    </message>
    <message>
        <source>Sign-in Details</source>
        <translation>登录信息</translation>
    </message>
    <message>
        <source>Needs Sign-in</source>
        <translation>需要登录</translation>
    </message>
    <message>
        <source>App Password or Authorization Code</source>
        <translation>应用专用密码或授权码</translation>
    </message>
    <message>
        <source>Enter your secure credential</source>
        <translation>输入您的安全凭据</translation>
    </message>
    <message>
        <source>Saved securely in your keyring.</source>
        <translation>安全保存在您的密钥环中。</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>服务器</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>安全性</translation>
    </message>
    <message>
        <source>TLS/SSL</source>
        <translation>TLS/SSL</translation>
    </message>
    <message>
        <source>Verifying…</source>
        <translation>正在验证…</translation>
    </message>
    <message>
        <source>Verify &amp; Save</source>
        <translation>验证并保存</translation>
    </message>
    <message>
        <source>Primary address</source>
        <translation>主地址</translation>
    </message>
    <message>
        <source>Edit From Address</source>
        <translation>编辑发件地址</translation>
    </message>
    <message>
        <source>Add From Address</source>
        <translation>添加发件地址</translation>
    </message>
    <message>
        <source>Choose how this address appears when you send mail.</source>
        <translation>选择发送邮件时此地址的显示方式。</translation>
    </message>
    <message>
        <source>Couldn't Save Address</source>
        <translation>无法保存地址</translation>
    </message>
    <message>
        <source>All identities share this account's mailbox and login. Adding an address here does not create a server alias or grant sending permission.</source>
        <translation>所有身份共用此账户的邮箱和登录信息。在此添加地址不会创建服务器别名，也不会授予发送权限。</translation>
    </message>
    <message>
        <source>Address Type</source>
        <translation>地址类型</translation>
    </message>
    <message>
        <source>Personal Alias</source>
        <translation>个人别名</translation>
    </message>
    <message>
        <source>Mail Group</source>
        <translation>邮件组</translation>
    </message>
    <message>
        <source>Shared Mailbox</source>
        <translation>共享邮箱</translation>
    </message>
    <message>
        <source>Use This Address for Sending</source>
        <translation>使用此地址发送邮件</translation>
    </message>
    <message>
        <source>Group and shared mailbox addresses remain recipients in Reply All.</source>
        <translation>邮件组和共享邮箱地址在“全部回复”时仍保留为收件人。</translation>
    </message>
    <message>
        <source>Address Details</source>
        <translation>地址详情</translation>
    </message>
    <message>
        <source>Email address</source>
        <translation>电子邮件地址</translation>
    </message>
    <message>
        <source>Name shown to recipients</source>
        <translation>收件人看到的名称</translation>
    </message>
    <message>
        <source>Reply-To</source>
        <translation>回复地址</translation>
    </message>
    <message>
        <source>Optional reply address</source>
        <translation>可选的回复地址</translation>
    </message>
    <message>
        <source>Added to messages sent from this address.</source>
        <translation>添加到从此地址发送的邮件中。</translation>
    </message>
    <message>
        <source>Remove this address</source>
        <translation>移除此地址</translation>
    </message>
    <message>
        <source>It will no longer appear in the composer From menu.</source>
        <translation>它将不再出现在撰写窗口的发件人菜单中。</translation>
    </message>
    <message>
        <source>Sending identity updated.</source>
        <translation>发件身份已更新。</translation>
    </message>
    <message>
        <source>Sending identity added.</source>
        <translation>发件身份已添加。</translation>
    </message>
    <message>
        <source>Remove From Address?</source>
        <translation>移除发件地址？</translation>
    </message>
    <message>
        <source>This address will no longer appear in the composer From menu.</source>
        <translation>此地址将不再出现在撰写窗口的发件人菜单中。</translation>
    </message>
</context>
</TS>
