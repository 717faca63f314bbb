<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Couldn’t Connect</source>
        <translation>无法连接</translation>
    </message>
    <message>
        <source>%lld mail accounts ready</source>
        <translation>%lld 个邮件账户已就绪</translation>
    </message>
    <message>
        <source>1 mail account ready</source>
        <translation>1 个邮件账户已就绪</translation>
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
        <source>Continue with 1 Account</source>
        <translation>继续使用 1 个账户</translation>
    </message>
    <message>
        <source>Drafts %lld · Outbox %lld · Pending changes %lld</source>
        <translation>草稿 %lld · 发件箱 %lld · 待同步更改 %lld</translation>
    </message>
    <message>
        <source>Import Existing Pimo Data</source>
        <translation>导入现有 Pimo 数据</translation>
    </message>
    <message>
        <source>Pimo checks compatibility before changing anything.</source>
        <translation>Pimo 会在进行任何更改前检查兼容性。</translation>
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
        <source>This data can be upgraded with its local mail intact.</source>
        <translation>此数据可以升级，本地邮件将保持完整。</translation>
    </message>
    <message>
        <source>Use Previous Pimo Data</source>
        <translation>使用之前的 Pimo 数据</translation>
    </message>
    <message>
        <source>Your mail cache will be rebuilt safely from your providers.</source>
        <translation>你的邮件缓存将从邮件服务商处安全地重建。</translation>
    </message>
    <message>
        <source>Your previous data will be preserved separately.</source>
        <translation>你之前的数据将被单独保留。</translation>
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
        <source>Seen in Sent mail</source>
        <translation>见于已发送邮件</translation>
    </message>
    <message>
        <source>Seen in delivery headers</source>
        <translation>见于投递邮件头</translation>
    </message>
    <message>
        <source>Seen in incoming recipients</source>
        <translation>见于来信收件人</translation>
    </message>
    <message>
        <source>The mail server didn’t accept this email address and password. Check them, and that IMAP is turned on for the account; some providers need an app password or authorization code instead of the account password.</source>
        <translation>邮件服务器不接受此邮箱地址和密码。请检查它们，并确认账户已开启 IMAP；部分服务商需要使用应用专用密码或授权码，而不是账户密码。</translation>
    </message>
    <message>
        <source>The outgoing mail server didn’t accept this email address and password. Check them; some providers need an app password or authorization code for sending.</source>
        <translation>发件服务器不接受此邮箱地址和密码。请检查它们；部分服务商发信需要应用专用密码或授权码。</translation>
    </message>
    <message>
        <source>The incoming mail server refused the connection. Check its name and port.</source>
        <translation>收件服务器拒绝了连接。请检查服务器名称和端口。</translation>
    </message>
    <message>
        <source>The incoming mail server %@ refused the connection. Check its name and port.</source>
        <translation>收件服务器 %@ 拒绝了连接。请检查服务器名称和端口。</translation>
    </message>
    <message>
        <source>The outgoing mail server refused the connection. Check its name and port.</source>
        <translation>发件服务器拒绝了连接。请检查服务器名称和端口。</translation>
    </message>
    <message>
        <source>The outgoing mail server %@ refused the connection. Check its name and port.</source>
        <translation>发件服务器 %@ 拒绝了连接。请检查服务器名称和端口。</translation>
    </message>
    <message>
        <source>Pimo can’t reach the incoming mail server. Check its name and port, and your internet connection.</source>
        <translation>Pimo 无法连接到收件服务器。请检查服务器名称、端口和网络连接。</translation>
    </message>
    <message>
        <source>Pimo can’t reach the incoming mail server %@. Check its name and port, and your internet connection.</source>
        <translation>Pimo 无法连接到收件服务器 %@。请检查服务器名称、端口和网络连接。</translation>
    </message>
    <message>
        <source>Pimo can’t open a secure connection to the outgoing mail server. Check its name, port and security.</source>
        <translation>Pimo 无法与发件服务器建立安全连接。请检查服务器名称、端口和安全设置。</translation>
    </message>
    <message>
        <source>Pimo can’t open a secure connection to the outgoing mail server %@. Check its name, port and security.</source>
        <translation>Pimo 无法与发件服务器 %@ 建立安全连接。请检查服务器名称、端口和安全设置。</translation>
    </message>
    <message>
        <source>The incoming mail server answered in a way Pimo doesn’t understand. Check the server settings and try again.</source>
        <translation>收件服务器的回应无法识别。请检查服务器设置后重试。</translation>
    </message>
    <message>
        <source>IMAP is turned off for this account. Turn it on in your mail provider’s settings and try again.</source>
        <translation>此账户未开启 IMAP。请在邮件服务商的设置中开启后重试。</translation>
    </message>
    <message>
        <source>Pimo could not prepare local mail storage. Free space and try again.</source>
        <translation>Pimo 无法准备本地邮件存储。请释放空间后重试。</translation>
    </message>
    <message>
        <source>The outgoing mail server is temporarily unavailable. Try again later.</source>
        <translation>发件服务器暂时不可用。请稍后重试。</translation>
    </message>
    <message>
        <source>The outgoing mail server didn’t accept a session for sending. Check its port and security.</source>
        <translation>发件服务器不接受发信会话。请检查端口和安全设置。</translation>
    </message>
    <message>
        <source>Pimo couldn’t add this account. Check its settings and try again.</source>
        <translation>Pimo 无法添加此账户。请检查设置后重试。</translation>
    </message>
</context>
</TS>
