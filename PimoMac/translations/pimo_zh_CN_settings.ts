<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Version information unavailable</source>
        <translation>版本信息不可用</translation>
    </message>
    <message>
        <source>Product, version, and system information for this installation.</source>
        <translation>此安装的产品、版本和系统信息。</translation>
    </message>
    <message>
        <source>Pimo</source>
        <translation>Pimo</translation>
    </message>
    <message>
        <source>A focused, private workspace for mail.</source>
        <translation>专注、私密的邮件工作区。</translation>
    </message>
    <message>
        <source>System Requirement</source>
        <translation>系统要求</translation>
    </message>
    <message>
        <source>Debian 12 or later</source>
        <translation>Debian 12 或更高版本</translation>
    </message>
    <message>
        <source>Architecture</source>
        <translation>架构</translation>
    </message>
    <message>
        <source>x86-64</source>
        <translation>x86-64</translation>
    </message>
    <message>
        <source>Designed for privacy</source>
        <translation>为隐私而设计</translation>
    </message>
    <message>
        <source>Summaries and writing assistance run on this computer. Your message content is not sent to a model service.</source>
        <translation>摘要和写作辅助在这台电脑上运行。你的邮件内容不会发送到模型服务。</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Automatic checks are on</source>
        <translation>自动检查已开启</translation>
    </message>
    <message>
        <source>Automatic checks are off</source>
        <translation>自动检查已关闭</translation>
    </message>
    <message>
        <source>Disabled while testing</source>
        <translation>测试期间已停用</translation>
    </message>
    <message>
        <source>Updates Unavailable</source>
        <translation>无法更新</translation>
    </message>
    <message>
        <source>Test notification sent.</source>
        <translation>测试通知已发送。</translation>
    </message>
    <message>
        <source>The test notification could not be sent.</source>
        <translation>无法发送测试通知。</translation>
    </message>
    <message>
        <source>Pimo is now the default email app.</source>
        <translation>Pimo 现在是默认邮件应用。</translation>
    </message>
    <message>
        <source>The default email app could not be set: xdg-mime is not available.</source>
        <translation>无法设置默认邮件应用：xdg-mime 不可用。</translation>
    </message>
    <message>
        <source>The default email app could not be set (xdg-mime ended with %lld).</source>
        <translation>无法设置默认邮件应用（xdg-mime 以 %lld 结束）。</translation>
    </message>
    <message>
        <source>Account no longer available</source>
        <translation>账户已不可用</translation>
    </message>
    <message>
        <source>a mail account</source>
        <translation>一个邮件账户</translation>
    </message>
    <message>
        <source>Conversation in %@</source>
        <translation>%@ 中的对话</translation>
    </message>
    <message>
        <source>Clear All…</source>
        <translation>全部清除…</translation>
    </message>
    <message>
        <source>Privacy &amp; Local Data</source>
        <translation>隐私与本地数据</translation>
    </message>
    <message>
        <source>No image permissions saved.</source>
        <translation>未保存图片权限。</translation>
    </message>
    <message>
        <source>No senders are blocked.</source>
        <translation>没有被屏蔽的发件人。</translation>
    </message>
    <message>
        <source>Unblock</source>
        <translation>取消屏蔽</translation>
    </message>
    <message>
        <source>No reminders scheduled.</source>
        <translation>没有已安排的提醒。</translation>
    </message>
    <message>
        <source>Permissions apply only to the selected account and exact address. Junk or suspicious messages still ask.</source>
        <translation>权限仅适用于所选账户和完全相同的地址。垃圾邮件或可疑邮件仍会询问。</translation>
    </message>
    <message>
        <source>Previous global image permissions are paused. Choose a permission again from a message for the account you want.</source>
        <translation>以前的全局图片权限已暂停。请在邮件中为所需账户重新选择权限。</translation>
    </message>
    <message>
        <source>Remove Previous Permissions</source>
        <translation>移除以前的权限</translation>
    </message>
    <message>
        <source>One message</source>
        <translation>一封邮件</translation>
    </message>
    <message>
        <source>This message only · </source>
        <translation>仅此邮件 · </translation>
    </message>
    <message>
        <source>All messages from this address</source>
        <translation>来自此地址的所有邮件</translation>
    </message>
    <message>
        <source>Remote image permissions (%lld)</source>
        <translation>远程图片权限（%lld）</translation>
    </message>
    <message>
        <source>Blocked senders (%lld)</source>
        <translation>已屏蔽的发件人（%lld）</translation>
    </message>
    <message>
        <source>Remind Me items (%lld)</source>
        <translation>提醒事项（%lld）</translation>
    </message>
    <message>
        <source>General</source>
        <translation>通用</translation>
    </message>
    <message>
        <source>Manage language, updates, notifications, and default app behavior.</source>
        <translation>管理语言、更新、通知和默认应用行为。</translation>
    </message>
    <message>
        <source>App Language</source>
        <translation>应用语言</translation>
    </message>
    <message>
        <source>Follow System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>Language changes take effect the next time you open Pimo.</source>
        <translation>语言更改将在下次打开 Pimo 时生效。</translation>
    </message>
    <message>
        <source>Quit and reopen Pimo to apply the selected language.</source>
        <translation>退出并重新打开 Pimo 以应用所选语言。</translation>
    </message>
    <message>
        <source>Software Updates</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>Automatically check for updates</source>
        <translation>自动检查更新</translation>
    </message>
    <message>
        <source>Pimo checks securely in the background.</source>
        <translation>Pimo 会在后台安全地检查。</translation>
    </message>
    <message>
        <source>Update Status</source>
        <translation>更新状态</translation>
    </message>
    <message>
        <source>New Mail Alerts</source>
        <translation>新邮件提醒</translation>
    </message>
    <message>
        <source>Show notifications for new mail</source>
        <translation>显示新邮件通知</translation>
    </message>
    <message>
        <source>Notification previews never include message content.</source>
        <translation>通知预览从不包含邮件内容。</translation>
    </message>
    <message>
        <source>Play notification sound</source>
        <translation>播放通知声音</translation>
    </message>
    <message>
        <source>Send Test</source>
        <translation>发送测试</translation>
    </message>
    <message>
        <source>System Permission</source>
        <translation>系统权限</translation>
    </message>
    <message>
        <source>Allow Pimo notifications in your desktop settings to receive new mail alerts.</source>
        <translation>请在桌面设置中允许 Pimo 的通知，以接收新邮件提醒。</translation>
    </message>
    <message>
        <source>App Icon Unread Badge</source>
        <translation>应用图标未读标记</translation>
    </message>
    <message>
        <source>Show unread count on the app icon</source>
        <translation>在应用图标上显示未读数</translation>
    </message>
    <message>
        <source>Counts above 999 appear as 999+.</source>
        <translation>超过 999 的数目显示为 999+。</translation>
    </message>
    <message>
        <source>Default Email App</source>
        <translation>默认邮件应用</translation>
    </message>
    <message>
        <source>Open email links in Pimo</source>
        <translation>在 Pimo 中打开邮件链接</translation>
    </message>
    <message>
        <source>Use Pimo for mail links from your browser and other apps.</source>
        <translation>用 Pimo 打开来自浏览器和其他应用的邮件链接。</translation>
    </message>
    <message>
        <source>Use as Default</source>
        <translation>设为默认</translation>
    </message>
    <message>
        <source>Clear local data?</source>
        <translation>清除本地数据？</translation>
    </message>
    <message>
        <source>This removes %lld saved item(s) from this computer.</source>
        <translation>这将从这台电脑上移除 %lld 个已保存的项目。</translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation>全部清除</translation>
    </message>
    <message>
        <source>Private Intelligence</source>
        <translation>私密智能</translation>
    </message>
    <message>
        <source>Summaries and writing assistance that run on this computer.</source>
        <translation>在这台电脑上运行的摘要和写作辅助。</translation>
    </message>
    <message>
        <source>The on-device model is not available in this version.</source>
        <translation>此版本中没有设备端模型。</translation>
    </message>
    <message>
        <source>Preparing account setup…</source>
        <translation>正在准备账户设置…</translation>
    </message>
    <message>
        <source>Notifications Need Permission</source>
        <translation>通知需要权限</translation>
    </message>
    <message>
        <source>Notification Delivery Failed</source>
        <translation>通知发送失败</translation>
    </message>
    <message>
        <source>On-device</source>
        <translation>设备端</translation>
    </message>
    <message>
        <source>Not requested yet</source>
        <translation>尚未请求</translation>
    </message>
    <message>
        <source>Denied in System Settings</source>
        <translation>已在系统设置中拒绝</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>已允许</translation>
    </message>
    <message>
        <source>Provisionally allowed</source>
        <translation>临时允许</translation>
    </message>
    <message>
        <source>Temporarily allowed</source>
        <translation>暂时允许</translation>
    </message>
    <message>
        <source>%lld local records</source>
        <translation>%lld 条本地记录</translation>
    </message>
    <message>
        <source>%lld local records · %@</source>
        <translation>%lld 条本地记录 · %@</translation>
    </message>
    <message>
        <source>%lld mailbox folders are not up to date</source>
        <translation>%lld 个邮箱文件夹未同步到最新</translation>
    </message>
    <message>
        <source>%lld messages are not fully downloaded</source>
        <translation>%lld 封邮件未完整下载</translation>
    </message>
    <message>
        <source>%lld removed account cleanup task(s) remain. Pimo retries safely without restoring or merging those accounts.</source>
        <translation>仍有 %lld 个已移除账户的清理任务。Pimo 会安全重试，不会恢复或合并这些账户。</translation>
    </message>
    <message>
        <source>A previous cleanup attempt did not finish.</source>
        <translation>上一次清理尝试未完成。</translation>
    </message>
    <message>
        <source>Account Cleanup Recovery Unavailable</source>
        <translation>无法恢复账户清理</translation>
    </message>
    <message>
        <source>Add an account to start using Mail and Invoices in Pimo.</source>
        <translation>添加账户以开始在 Pimo 中使用邮件和发票。</translation>
    </message>
    <message>
        <source>Add and manage the mail accounts available in Pimo.</source>
        <translation>添加和管理 Pimo 中可用的邮件账户。</translation>
    </message>
    <message>
        <source>Available in the keyring</source>
        <translation>已保存在密钥环中</translation>
    </message>
    <message>
        <source>Checking provider drafts…</source>
        <translation>正在检查服务商草稿…</translation>
    </message>
    <message>
        <source>Choose the Active Account</source>
        <translation>选择活动账户</translation>
    </message>
    <message>
        <source>Choose the previous Pimo data folder containing account_store.json. Existing accounts and downloaded mail are left unchanged.</source>
        <translation>选择包含 account_store.json 的旧 Pimo 数据文件夹。现有账户和已下载的邮件保持不变。</translation>
    </message>
    <message>
        <source>Couldn't Update Account Records</source>
        <translation>无法更新账户记录</translation>
    </message>
    <message>
        <source>Credentials</source>
        <translation>凭据</translation>
    </message>
    <message>
        <source>Credentials stay in your keyring.</source>
        <translation>凭据保存在你的密钥环中。</translation>
    </message>
    <message>
        <source>Currently Syncing</source>
        <translation>正在同步</translation>
    </message>
    <message>
        <source>Drafts syncing: %lld</source>
        <translation>正在同步草稿：%lld</translation>
    </message>
    <message>
        <source>Duplicate Account Records Need Review</source>
        <translation>重复的账户记录需要检查</translation>
    </message>
    <message>
        <source>Finishing Removed Account Cleanup</source>
        <translation>正在完成已移除账户的清理</translation>
    </message>
    <message>
        <source>If you're unsure, keep the most recently synced record active.</source>
        <translation>如果不确定，请保留最近同步的记录为活动记录。</translation>
    </message>
    <message>
        <source>Last Sync</source>
        <translation>上次同步</translation>
    </message>
    <message>
        <source>Local Storage</source>
        <translation>本地存储</translation>
    </message>
    <message>
        <source>Mail Accounts</source>
        <translation>邮件账户</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>邮件</translation>
    </message>
    <message>
        <source>Needs attention</source>
        <translation>需要处理</translation>
    </message>
    <message>
        <source>Needs authorization</source>
        <translation>需要授权</translation>
    </message>
    <message>
        <source>No Mail Accounts</source>
        <translation>没有邮件账户</translation>
    </message>
    <message>
        <source>No missing accounts were found in that Pimo data folder.</source>
        <translation>在该 Pimo 数据文件夹中未找到缺失的账户。</translation>
    </message>
    <message>
        <source>Not synced yet</source>
        <translation>尚未同步</translation>
    </message>
    <message>
        <source>Pimo found more than one local record for the same mailbox. Only the selected record synchronizes. Cached mail and credentials remain isolated until you choose what to keep.</source>
        <translation>Pimo 发现同一邮箱有多条本地记录。只有选中的记录会同步。在你决定保留哪一条之前，缓存的邮件和凭据保持相互隔离。</translation>
    </message>
    <message>
        <source>Preparing your accounts…</source>
        <translation>正在准备你的账户…</translation>
    </message>
    <message>
        <source>Rebuilding mailbox…</source>
        <translation>正在重建邮箱…</translation>
    </message>
    <message>
        <source>Record ID: </source>
        <translation>记录 ID：</translation>
    </message>
    <message>
        <source>Record Updated</source>
        <translation>记录更新时间</translation>
    </message>
    <message>
        <source>Recover Accounts</source>
        <translation>恢复账户</translation>
    </message>
    <message>
        <source>Recover Previous Accounts…</source>
        <translation>恢复以前的账户…</translation>
    </message>
    <message>
        <source>Recover Previous Pimo Accounts</source>
        <translation>恢复以前的 Pimo 账户</translation>
    </message>
    <message>
        <source>Recovered %lld account(s). Reconnect credentials when prompted; %lld existing account(s) were left unchanged.</source>
        <translation>已恢复 %lld 个账户。出现提示时请重新连接凭据；%lld 个现有账户保持不变。</translation>
    </message>
    <message>
        <source>Recovering messages: %lld</source>
        <translation>正在恢复邮件：%lld</translation>
    </message>
    <message>
        <source>Recovering missed messages…</source>
        <translation>正在恢复遗漏的邮件…</translation>
    </message>
    <message>
        <source>Recovering previous account records…</source>
        <translation>正在恢复以前的账户记录…</translation>
    </message>
    <message>
        <source>Remove This Account Record?</source>
        <translation>移除此账户记录？</translation>
    </message>
    <message>
        <source>Remove and Delete Local Data</source>
        <translation>移除并删除本地数据</translation>
    </message>
    <message>
        <source>Remove but Keep Local Data</source>
        <translation>移除但保留本地数据</translation>
    </message>
    <message>
        <source>Retry Cleanup</source>
        <translation>重试清理</translation>
    </message>
    <message>
        <source>Review Needed</source>
        <translation>需要检查</translation>
    </message>
    <message>
        <source>Review…</source>
        <translation>检查…</translation>
    </message>
    <message>
        <source>Selecting an active record changes only which one syncs. Mail, drafts, Outbox items, invoices, and credentials are never merged or deleted.</source>
        <translation>选择活动记录只会改变同步哪一条。邮件、草稿、发件箱项目、发票和凭据都不会被合并或删除。</translation>
    </message>
    <message>
        <source>Server changes syncing: %lld</source>
        <translation>正在同步服务器更改：%lld</translation>
    </message>
    <message>
        <source>Stored separately in the keyring</source>
        <translation>单独保存在密钥环中</translation>
    </message>
    <message>
        <source>Synced %@</source>
        <translation>已同步 %@</translation>
    </message>
    <message>
        <source>This removes credentials from the keyring. Deleting local data also removes downloaded mail, drafts, Outbox history, and pending local changes for %@; it never deletes provider mail. Pimo blocks deletion while unresolved work exists.</source>
        <translation>这会从密钥环中移除凭据。删除本地数据还会移除 %@ 已下载的邮件、草稿、发件箱记录和待处理的本地更改；绝不会删除服务商上的邮件。存在未处理的工作时，Pimo 会阻止删除。</translation>
    </message>
    <message>
        <source>Unsupported provider</source>
        <translation>不支持的服务商</translation>
    </message>
    <message>
        <source>Updating account records…</source>
        <translation>正在更新账户记录…</translation>
    </message>
    <message>
        <source>Use This Record</source>
        <translation>使用此记录</translation>
    </message>
    <message>
        <source>Verifying full mailbox…</source>
        <translation>正在校验完整邮箱…</translation>
    </message>
    <message>
        <source>Your Data Stays Separate</source>
        <translation>你的数据保持独立</translation>
    </message>
    <message>
        <source>Your mail accounts remain usable, but account removal is disabled to protect local data. Restart Pimo after recovering its cleanup ledger or contact support.</source>
        <translation>你的邮件账户仍可使用，但为保护本地数据，已停用移除账户。恢复清理记录后请重新启动 Pimo，或联系支持人员。</translation>
    </message>
</context>
</TS>
