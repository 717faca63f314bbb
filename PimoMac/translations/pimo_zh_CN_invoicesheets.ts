<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Current Results</source>
        <translation>当前结果</translation>
    </message>
    <message>
        <source>Selected Invoices</source>
        <translation>所选发票</translation>
    </message>
    <message>
        <source>Last 12 Months</source>
        <translation>最近 12 个月</translation>
    </message>
    <message>
        <source>Last 24 Months</source>
        <translation>最近 24 个月</translation>
    </message>
    <message>
        <source>Custom Range</source>
        <translation>自定义范围</translation>
    </message>
    <message>
        <source>All Connected Accounts</source>
        <translation>所有已连接账户</translation>
    </message>
    <message>
        <source>Search this mailbox only</source>
        <translation>仅搜索此邮箱</translation>
    </message>
    <message>
        <source>Search every connected mailbox</source>
        <translation>搜索所有已连接邮箱</translation>
    </message>
    <message>
        <source>Scan Paused</source>
        <translation>扫描已暂停</translation>
    </message>
    <message>
        <source>Processing Candidate Emails</source>
        <translation>正在处理候选邮件</translation>
    </message>
    <message>
        <source>%lld candidate emails remaining</source>
        <translation>剩余 %lld 封候选邮件</translation>
    </message>
    <message>
        <source>Time segment %lld of %lld</source>
        <translation>时间段 %lld / %lld</translation>
    </message>
    <message>
        <source>Recognizing Invoices</source>
        <translation>正在识别发票</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Checked</source>
        <translation>已检查</translation>
    </message>
    <message>
        <source>Candidates</source>
        <translation>候选</translation>
    </message>
    <message>
        <source>Recognized</source>
        <translation>已识别</translation>
    </message>
    <message>
        <source>Ranges Failed</source>
        <translation>失败时间段</translation>
    </message>
    <message>
        <source>Emails Failed</source>
        <translation>失败邮件</translation>
    </message>
    <message>
        <source>Untitled email</source>
        <translation>无标题邮件</translation>
    </message>
    <message>
        <source>Scan Mailboxes for Invoices</source>
        <translation>扫描邮箱中的发票</translation>
    </message>
    <message>
        <source>Choose how far back Pimo should look for invoice attachments.</source>
        <translation>选择 Pimo 向前查找发票附件的时间范围。</translation>
    </message>
    <message>
        <source>Headers First</source>
        <translation>先查邮件头</translation>
    </message>
    <message>
        <source>In Progress</source>
        <translation>进行中</translation>
    </message>
    <message>
        <source>Mail Source</source>
        <translation>邮件来源</translation>
    </message>
    <message>
        <source>Received Time</source>
        <translation>收件时间</translation>
    </message>
    <message>
        <source>Through</source>
        <translation>至</translation>
    </message>
    <message>
        <source>Check the Date Range</source>
        <translation>请检查日期范围</translation>
    </message>
    <message>
        <source>The start date must be before the end date.</source>
        <translation>开始日期必须早于结束日期。</translation>
    </message>
    <message>
        <source>Private by Default</source>
        <translation>默认保护隐私</translation>
    </message>
    <message>
        <source>Pimo checks headers and attachment types first, then opens full content only for likely invoices.</source>
        <translation>Pimo 先检查邮件头和附件类型，只对可能是发票的邮件打开完整内容。</translation>
    </message>
    <message>
        <source>Scan Update</source>
        <translation>扫描动态</translation>
    </message>
    <message>
        <source>Candidate Emails Needing Review</source>
        <translation>需要检查的候选邮件</translation>
    </message>
    <message>
        <source>Open Email</source>
        <translation>打开邮件</translation>
    </message>
    <message>
        <source>Runs in background</source>
        <translation>在后台运行</translation>
    </message>
    <message>
        <source>The scan runs locally and can continue in the background.</source>
        <translation>扫描在本地运行，可在后台继续。</translation>
    </message>
    <message>
        <source>You can close this window while the scan continues.</source>
        <translation>扫描继续时可以关闭此窗口。</translation>
    </message>
    <message>
        <source>Retry Failed Ranges</source>
        <translation>重试失败的时间段</translation>
    </message>
    <message>
        <source>Retry Candidate Emails</source>
        <translation>重试候选邮件</translation>
    </message>
    <message>
        <source>Start Scan</source>
        <translation>开始扫描</translation>
    </message>
    <message>
        <source>Cancel Scan</source>
        <translation>取消扫描</translation>
    </message>
    <message>
        <source>Safe to Close</source>
        <translation>可以关闭</translation>
    </message>
    <message>
        <source>The scan keeps running in the background and progress remains available from Invoice Assistant.</source>
        <translation>扫描会在后台继续运行，进度可随时在发票助手中查看。</translation>
    </message>
    <message>
        <source>Download Invoice Package</source>
        <translation>下载发票包</translation>
    </message>
    <message>
        <source>Original files and an Excel list, ready as one ZIP.</source>
        <translation>原始文件和 Excel 清单，打包为一个 ZIP。</translation>
    </message>
    <message>
        <source>ZIP + Excel</source>
        <translation>ZIP + Excel</translation>
    </message>
    <message>
        <source>Choose what to include</source>
        <translation>选择要包含的内容</translation>
    </message>
    <message>
        <source>Uses the filters visible in the invoice workspace.</source>
        <translation>使用发票工作区中当前可见的筛选条件。</translation>
    </message>
    <message>
        <source>Exports only the cards you explicitly selected.</source>
        <translation>仅导出你明确选中的卡片。</translation>
    </message>
    <message>
        <source>Included</source>
        <translation>已包含</translation>
    </message>
    <message>
        <source>Include this range</source>
        <translation>包含此范围</translation>
    </message>
    <message>
        <source>Package Summary</source>
        <translation>发票包摘要</translation>
    </message>
    <message>
        <source>Originals Ready</source>
        <translation>原件已就绪</translation>
    </message>
    <message>
        <source>Missing</source>
        <translation>缺失</translation>
    </message>
    <message>
        <source>Package Ready</source>
        <translation>发票包已就绪</translation>
    </message>
    <message>
        <source>Every invoice in this package has a local original file.</source>
        <translation>此包中的每张发票都有本地原始文件。</translation>
    </message>
    <message>
        <source>Those invoices stay in the Excel list and are identified in the package.</source>
        <translation>这些发票仍保留在 Excel 清单中，并会在包中标明。</translation>
    </message>
    <message>
        <source>Created locally at the location you choose.</source>
        <translation>在你选择的位置本地创建。</translation>
    </message>
    <message>
        <source>Choose Location…</source>
        <translation>选择位置…</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
</context>
</TS>
