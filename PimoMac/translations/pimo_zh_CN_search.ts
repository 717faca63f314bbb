<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Search Scope</source>
        <translation>搜索范围</translation>
    </message>
    <message>
        <source>Search Options</source>
        <translation>搜索选项</translation>
    </message>
    <message>
        <source>Search Options and Saved Searches</source>
        <translation>搜索选项和已存搜索</translation>
    </message>
    <message>
        <source>Close Search</source>
        <translation>关闭搜索</translation>
    </message>
    <message>
        <source>Search this mailbox</source>
        <translation>搜索此邮箱</translation>
    </message>
    <message>
        <source>Search this account</source>
        <translation>搜索此账户</translation>
    </message>
    <message>
        <source>Search all accounts</source>
        <translation>搜索所有账户</translation>
    </message>
    <message>
        <source>Search Filters</source>
        <translation>搜索过滤条件</translation>
    </message>
    <message>
        <source>Save Current Search</source>
        <translation>保存当前搜索</translation>
    </message>
    <message>
        <source>Save and Pin Search</source>
        <translation>保存并固定搜索</translation>
    </message>
    <message>
        <source>Saved Searches</source>
        <translation>已存搜索</translation>
    </message>
    <message>
        <source>Manage Saved Searches</source>
        <translation>管理已存搜索</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>重命名…</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>取消固定</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>固定</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Clear Saved Searches</source>
        <translation>清除已存搜索</translation>
    </message>
    <message>
        <source>Remove Filter</source>
        <translation>移除过滤条件</translation>
    </message>
    <message>
        <source>Download Search Coverage</source>
        <translation>下载搜索覆盖范围</translation>
    </message>
    <message>
        <source>Last 7 Days</source>
        <translation>最近 7 天</translation>
    </message>
    <message>
        <source>Last 30 Days</source>
        <translation>最近 30 天</translation>
    </message>
    <message>
        <source>Pause Download</source>
        <translation>暂停下载</translation>
    </message>
    <message>
        <source>Downloads message text only. Attachments are not downloaded.</source>
        <translation>仅下载邮件正文，不下载附件。</translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation>正在搜索…</translation>
    </message>
    <message>
        <source>Continue Search</source>
        <translation>继续搜索</translation>
    </message>
    <message>
        <source>Loading more results…</source>
        <translation>正在载入更多结果…</translation>
    </message>
    <message>
        <source>More remote mail can be searched</source>
        <translation>还可以搜索更多远程邮件</translation>
    </message>
    <message>
        <source>No match was returned in this provider page. Continue with older mail.</source>
        <translation>服务商的这一页没有返回匹配结果。请继续搜索更早的邮件。</translation>
    </message>
    <message>
        <source>No matches</source>
        <translation>没有匹配结果</translation>
    </message>
    <message>
        <source>Try a different sender, subject, or keyword.</source>
        <translation>请尝试其他发件人、主题或关键词。</translation>
    </message>
    <message>
        <source>Rename Saved Search</source>
        <translation>重命名已存搜索</translation>
    </message>
    <message>
        <source>Give this search a name to find it quickly.</source>
        <translation>为此搜索命名，以便快速找到它。</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
</context>
</TS>
