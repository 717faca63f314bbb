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
</context>
</TS>
