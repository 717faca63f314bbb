<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Added</source>
        <translation>已添加</translation>
    </message>
    <message>
        <source>Original Added</source>
        <translation>已补充原件</translation>
    </message>
    <message>
        <source>Already Exists</source>
        <translation>已存在</translation>
    </message>
    <message>
        <source>Import Failed</source>
        <translation>导入失败</translation>
    </message>
    <message>
        <source>All Sources</source>
        <translation>全部来源</translation>
    </message>
    <message>
        <source>Collected from Mail</source>
        <translation>来自邮件</translation>
    </message>
    <message>
        <source>File Import</source>
        <translation>文件导入</translation>
    </message>
    <message>
        <source>Seller</source>
        <translation>销售方</translation>
    </message>
    <message>
        <source>Buyer</source>
        <translation>购买方</translation>
    </message>
    <message>
        <source>All Sellers</source>
        <translation>全部销售方</translation>
    </message>
    <message>
        <source>All Buyers</source>
        <translation>全部购买方</translation>
    </message>
    <message>
        <source>This Month</source>
        <translation>本月</translation>
    </message>
    <message>
        <source>Last Month</source>
        <translation>上月</translation>
    </message>
    <message>
        <source>Last 3 Months</source>
        <translation>最近 3 个月</translation>
    </message>
    <message>
        <source>This Year</source>
        <translation>今年</translation>
    </message>
    <message>
        <source>All Time</source>
        <translation>全部时间</translation>
    </message>
    <message>
        <source>Custom Range…</source>
        <translation>自定义范围…</translation>
    </message>
    <message>
        <source>All Status</source>
        <translation>全部状态</translation>
    </message>
    <message>
        <source>Original Ready</source>
        <translation>原件已就绪</translation>
    </message>
    <message>
        <source>Missing Original</source>
        <translation>缺少原件</translation>
    </message>
    <message>
        <source>Invoice files must be 20 MB or smaller.</source>
        <translation>发票文件不能超过 20 MB。</translation>
    </message>
    <message>
        <source>This invoice does not have a local source document.</source>
        <translation>此发票没有本地源文件。</translation>
    </message>
    <message>
        <source>There are no invoices to download.</source>
        <translation>没有可下载的发票。</translation>
    </message>
    <message>
        <source>Choose a mailbox range between one day and five years.</source>
        <translation>请选择一天到五年之间的邮箱范围。</translation>
    </message>
    <message>
        <source>There is not enough free space to save originals. Free some space and Pimo will retry.</source>
        <translation>没有足够的空间保存原件。请释放一些空间，Pimo 将重试。</translation>
    </message>
    <message>
        <source>The invoice link expired or requires provider access. Open the source email to request a fresh original.</source>
        <translation>发票链接已过期或需要服务商授权。请打开来源邮件获取新的原件。</translation>
    </message>
    <message>
        <source>The invoice provider is busy. Pimo will automatically retry later.</source>
        <translation>发票服务商繁忙。Pimo 将稍后自动重试。</translation>
    </message>
    <message>
        <source>The provider did not return a valid original. Open the source email or import the original file.</source>
        <translation>服务商未返回有效的原件。请打开来源邮件或导入原件文件。</translation>
    </message>
    <message>
        <source>The invoice provider is temporarily unavailable. Pimo will automatically retry.</source>
        <translation>发票服务商暂时不可用。Pimo 将自动重试。</translation>
    </message>
    <message>
        <source>Select up to 100 parties.</source>
        <translation>最多选择 100 个交易方。</translation>
    </message>
</context>
</TS>
