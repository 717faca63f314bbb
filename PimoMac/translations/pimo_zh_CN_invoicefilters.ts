<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>%lld parties selected</source>
        <translation>已选择 %lld 个交易方</translation>
    </message>
    <message>
        <source>Clear Filters</source>
        <translation>清除筛选</translation>
    </message>
    <message>
        <source>Collect invoices from mail or import PDF, OFD, XML, images, and ZIP files. You can also drag files here.</source>
        <translation>从邮件中收集发票，或导入 PDF、OFD、XML、图片和 ZIP 文件。也可以将文件拖到这里。</translation>
    </message>
    <message>
        <source>Filter by Invoice Date</source>
        <translation>按开票日期筛选</translation>
    </message>
    <message>
        <source>Filter by Invoice Status</source>
        <translation>按发票状态筛选</translation>
    </message>
    <message>
        <source>Filter by Source</source>
        <translation>按来源筛选</translation>
    </message>
    <message>
        <source>Import Invoice…</source>
        <translation>导入发票…</translation>
    </message>
    <message>
        <source>Next Month</source>
        <translation>下个月</translation>
    </message>
    <message>
        <source>No Invoices Need Review</source>
        <translation>没有待复核的发票</translation>
    </message>
    <message>
        <source>No Matching Invoices</source>
        <translation>没有匹配的发票</translation>
    </message>
    <message>
        <source>No invoices match the current account, date, status, and search filters.</source>
        <translation>没有发票符合当前的账户、日期、状态和搜索筛选条件。</translation>
    </message>
    <message>
        <source>No invoices need review with the current filters. Your other invoices are still in the library.</source>
        <translation>在当前筛选条件下没有需要复核的发票。其他发票仍在发票库中。</translation>
    </message>
    <message>
        <source>No matching parties</source>
        <translation>没有匹配的交易方</translation>
    </message>
    <message>
        <source>Only Invoices Needing Review</source>
        <translation>仅显示待复核的发票</translation>
    </message>
    <message>
        <source>Party counts include all invoices in this library.</source>
        <translation>交易方数量包含本发票库中的所有发票。</translation>
    </message>
    <message>
        <source>Previous Month</source>
        <translation>上个月</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Search invoice number, party or tax ID</source>
        <translation>搜索发票号码、交易方或税号</translation>
    </message>
    <message>
        <source>Search name or tax ID</source>
        <translation>搜索名称或税号</translation>
    </message>
    <message>
        <source>Search: %@</source>
        <translation>搜索：%@</translation>
    </message>
</context>
</TS>
