<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Drafts and Outbox</source>
        <translation>草稿与发件箱</translation>
    </message>
    <message>
        <source>Get New Mail for All Accounts</source>
        <translation>为所有账户收取新邮件</translation>
    </message>
    <message>
        <source>Mail Status</source>
        <translation>邮件状态</translation>
    </message>
    <message>
        <source>More Mail Actions</source>
        <translation>更多邮件操作</translation>
    </message>
    <message>
        <source>Selected Conversations</source>
        <translation>所选会话</translation>
    </message>
    <message>
        <source>Delete Selected</source>
        <translation>删除所选</translation>
    </message>
    <message>
        <source>More Selected Actions</source>
        <translation>更多所选操作</translation>
    </message>
    <message>
        <source>Add Star</source>
        <translation>添加星标</translation>
    </message>
    <message>
        <source>Remove Star</source>
        <translation>移除星标</translation>
    </message>
    <message>
        <source>Apply Label</source>
        <translation>添加标签</translation>
    </message>
    <message>
        <source>Remove Label</source>
        <translation>移除标签</translation>
    </message>
    <message>
        <source>Move to Junk</source>
        <translation>移到垃圾邮件</translation>
    </message>
    <message>
        <source>Checking account status…</source>
        <translation>正在检查账户状态…</translation>
    </message>
    <message>
        <source>Account status is unavailable. Cached mail may be old.</source>
        <translation>账户状态不可用。缓存的邮件可能不是最新的。</translation>
    </message>
    <message>
        <source>View Details</source>
        <translation>查看详情</translation>
    </message>
    <message>
        <source>Working on this account…</source>
        <translation>正在处理此账户…</translation>
    </message>
    <message>
        <source>This account still needs attention. Review its details in Settings.</source>
        <translation>此账户仍需处理。请在设置中查看详情。</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>打开设置</translation>
    </message>
    <message>
        <source>Server checked. %lld mail actions are still unsynced. View details for the next step.</source>
        <translation>已检查服务器。仍有 %lld 项邮件操作未同步。查看详情了解下一步。</translation>
    </message>
    <message>
        <source>%lld mail actions will retry automatically.</source>
        <translation>%lld 项邮件操作将自动重试。</translation>
    </message>
    <message>
        <source>Mail actions are now synced.</source>
        <translation>邮件操作已同步。</translation>
    </message>
    <message>
        <source>The mail server could not be checked. Local changes are saved. View details to see the cause.</source>
        <translation>无法检查邮件服务器。本地更改已保存。查看详情了解原因。</translation>
    </message>
    <message>
        <source>%lld mail items waiting for retry</source>
        <translation>%lld 项邮件等待重试</translation>
    </message>
    <message>
        <source>Retry Sync</source>
        <translation>重试同步</translation>
    </message>
    <message>
        <source>Outbox status unavailable</source>
        <translation>发件箱状态不可用</translation>
    </message>
    <message>
        <source>%lld queued to send · %lld need review</source>
        <translation>%lld 封排队待发送 · %lld 封需要检查</translation>
    </message>
    <message>
        <source>Reminders are stored on this computer. They do not sync with your mail provider or other devices.</source>
        <translation>提醒保存在这台电脑上，不会与邮件服务商或其他设备同步。</translation>
    </message>
    <message>
        <source>No Reminders</source>
        <translation>没有提醒</translation>
    </message>
    <message>
        <source>Snoozed messages will appear here until their reminder time.</source>
        <translation>稍后提醒的邮件会显示在这里，直到提醒时间。</translation>
    </message>
    <message>
        <source>Subject unavailable in local cache</source>
        <translation>本地缓存中没有主题</translation>
    </message>
    <message>
        <source>Restore Now</source>
        <translation>立即恢复</translation>
    </message>
</context>
</TS>
