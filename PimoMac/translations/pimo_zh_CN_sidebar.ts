<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Invoices</source>
        <translation>发票</translation>
    </message>
    <message>
        <source>Smart Views</source>
        <translation>智能视图</translation>
    </message>
    <message>
        <source>Pinned Searches</source>
        <translation>已固定的搜索</translation>
    </message>
    <message>
        <source>Workspace</source>
        <translation>工作区</translation>
    </message>
    <message>
        <source>Add account</source>
        <translation>添加账户</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>已展开</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>已折叠</translation>
    </message>
    <message>
        <source>Empty Trash…</source>
        <translation>清空废纸篓…</translation>
    </message>
    <message>
        <source>New Label…</source>
        <translation>新建标签…</translation>
    </message>
    <message>
        <source>Delete Label…</source>
        <translation>删除标签…</translation>
    </message>
    <message>
        <source>This account needs attention</source>
        <translation>此账户需要处理</translation>
    </message>
    <message>
        <source>Delete Gmail Label?</source>
        <translation>删除 Gmail 标签？</translation>
    </message>
    <message>
        <source>Delete "%@" from Gmail? Messages keep their other labels.</source>
        <translation>要从 Gmail 删除“%@”吗？邮件会保留其他标签。</translation>
    </message>
    <message>
        <source>Permanently Empty Trash?</source>
        <translation>永久清空废纸篓？</translation>
    </message>
    <message>
        <source>Every message in this account's Trash will be permanently deleted from the mail provider. This cannot be undone.</source>
        <translation>此账户废纸篓中的所有邮件都将从邮件服务商处永久删除。此操作无法撤销。</translation>
    </message>
    <message>
        <source>Permanently Delete</source>
        <translation>永久删除</translation>
    </message>
    <message>
        <source>The label could not be created.</source>
        <translation>无法创建该标签。</translation>
    </message>
    <message>
        <source>New Gmail Label</source>
        <translation>新建 Gmail 标签</translation>
    </message>
    <message>
        <source>Organize messages across Pimo and Gmail.</source>
        <translation>在 Pimo 和 Gmail 中整理邮件。</translation>
    </message>
    <message>
        <source>Label Name</source>
        <translation>标签名称</translation>
    </message>
    <message>
        <source>e.g. Receipts</source>
        <translation>例如：收据</translation>
    </message>
    <message>
        <source>Available in Gmail and batch filing.</source>
        <translation>可在 Gmail 和批量归档中使用。</translation>
    </message>
    <message>
        <source>Changes sync to Gmail.</source>
        <translation>更改会同步到 Gmail。</translation>
    </message>
    <message>
        <source>Creating…</source>
        <translation>正在创建…</translation>
    </message>
    <message>
        <source>Create Label</source>
        <translation>创建标签</translation>
    </message>
    <message>
        <source>Gmail</source>
        <translation>Gmail</translation>
    </message>
    <message>
        <source>Inbox</source>
        <translation>收件箱</translation>
    </message>
    <message>
        <source>Junk</source>
        <translation>垃圾邮件</translation>
    </message>
    <message>
        <source>Trash</source>
        <translation>废纸篓</translation>
    </message>
</context>
</TS>
