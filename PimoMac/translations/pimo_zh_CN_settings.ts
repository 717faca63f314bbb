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
        <source>Manage mail accounts and their notifications.</source>
        <translation>管理邮件账户及其通知。</translation>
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
</context>
</TS>
