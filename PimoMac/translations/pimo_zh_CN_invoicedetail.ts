<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>%@ · %@</source>
        <translation>%@ · %@</translation>
    </message>
    <message>
        <source>%lld bytes</source>
        <translation>%lld 字节</translation>
    </message>
    <message>
        <source>All Source Emails</source>
        <translation>所有来源邮件</translation>
    </message>
    <message>
        <source>Amount</source>
        <translation>金额</translation>
    </message>
    <message>
        <source>Amounts</source>
        <translation>金额</translation>
    </message>
    <message>
        <source>Basic Information</source>
        <translation>基本信息</translation>
    </message>
    <message>
        <source>Before Tax</source>
        <translation>不含税</translation>
    </message>
    <message>
        <source>Buyer name</source>
        <translation>购买方名称</translation>
    </message>
    <message>
        <source>Check Code</source>
        <translation>校验码</translation>
    </message>
    <message>
        <source>Check Invoice Information</source>
        <translation>检查发票信息</translation>
    </message>
    <message>
        <source>Check Provider for PDF</source>
        <translation>向服务商查询 PDF</translation>
    </message>
    <message>
        <source>Confirm Information</source>
        <translation>确认信息</translation>
    </message>
    <message>
        <source>Corrections stay local and won't be overwritten automatically.</source>
        <translation>更正只保存在本地，不会被自动覆盖。</translation>
    </message>
    <message>
        <source>Currency</source>
        <translation>货币</translation>
    </message>
    <message>
        <source>Edit Invoice Information</source>
        <translation>编辑发票信息</translation>
    </message>
    <message>
        <source>Enter a tax rate between 0 and 100%.</source>
        <translation>请输入 0 到 100% 之间的税率。</translation>
    </message>
    <message>
        <source>Enter a three-letter currency code.</source>
        <translation>请输入三个字母的货币代码。</translation>
    </message>
    <message>
        <source>Enter a valid amount before tax or leave it blank.</source>
        <translation>请输入有效的不含税金额，或留空。</translation>
    </message>
    <message>
        <source>Enter a valid tax amount or leave it blank.</source>
        <translation>请输入有效的税额，或留空。</translation>
    </message>
    <message>
        <source>Enter a valid total amount.</source>
        <translation>请输入有效的总金额。</translation>
    </message>
    <message>
        <source>Enter invoice number</source>
        <translation>输入发票号码</translation>
    </message>
    <message>
        <source>Enter the total amount shown on the original invoice.</source>
        <translation>请输入发票原件上显示的总金额。</translation>
    </message>
    <message>
        <source>Expand Invoice Drawer</source>
        <translation>展开发票抽屉</translation>
    </message>
    <message>
        <source>Get Original from Provider</source>
        <translation>从服务商获取原件</translation>
    </message>
    <message>
        <source>Invoice Code</source>
        <translation>发票代码</translation>
    </message>
    <message>
        <source>Invoice Details</source>
        <translation>发票详情</translation>
    </message>
    <message>
        <source>Invoice Title</source>
        <translation>发票抬头</translation>
    </message>
    <message>
        <source>Invoice Unavailable</source>
        <translation>发票不可用</translation>
    </message>
    <message>
        <source>Issue Date</source>
        <translation>开票日期</translation>
    </message>
    <message>
        <source>Legacy original-file record</source>
        <translation>旧版原件记录</translation>
    </message>
    <message>
        <source>Loading Invoice…</source>
        <translation>正在载入发票…</translation>
    </message>
    <message>
        <source>Local Correction</source>
        <translation>本地更正</translation>
    </message>
    <message>
        <source>No Invoice Selected</source>
        <translation>未选择发票</translation>
    </message>
    <message>
        <source>Open Source Email</source>
        <translation>打开来源邮件</translation>
    </message>
    <message>
        <source>Open the message that contained this invoice.</source>
        <translation>打开包含此发票的邮件。</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>可选</translation>
    </message>
    <message>
        <source>Original Files</source>
        <translation>原件文件</translation>
    </message>
    <message>
        <source>Original invoice file has not been downloaded</source>
        <translation>发票原件尚未下载</translation>
    </message>
    <message>
        <source>Original invoice file is available from the provider</source>
        <translation>可从服务商获取发票原件</translation>
    </message>
    <message>
        <source>Original invoice file is stored locally</source>
        <translation>发票原件已保存在本地</translation>
    </message>
    <message>
        <source>PDF has not been saved locally yet.</source>
        <translation>PDF 尚未保存到本地。</translation>
    </message>
    <message>
        <source>Pimo automatically retries missing originals. You can also open the source email or import a local file.</source>
        <translation>Pimo 会自动重试缺失的原件。你也可以打开来源邮件或导入本地文件。</translation>
    </message>
    <message>
        <source>Pimo securely retrieves originals from %@ (%@). You can retry now.</source>
        <translation>Pimo 会从 %@（%@）安全获取原件。你可以立即重试。</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>预览</translation>
    </message>
    <message>
        <source>Preview Original</source>
        <translation>预览原件</translation>
    </message>
    <message>
        <source>Primary</source>
        <translation>主要</translation>
    </message>
    <message>
        <source>Restore Invoice Drawer</source>
        <translation>还原发票抽屉</translation>
    </message>
    <message>
        <source>Review extracted values and correct only what needs attention.</source>
        <translation>核对识别出的值，只更正需要处理的内容。</translation>
    </message>
    <message>
        <source>Save All Originals…</source>
        <translation>存储所有原件…</translation>
    </message>
    <message>
        <source>Save Original</source>
        <translation>存储原件</translation>
    </message>
    <message>
        <source>Save Original…</source>
        <translation>存储原件…</translation>
    </message>
    <message>
        <source>Saved original document (%@).</source>
        <translation>已存储原件（%@）。</translation>
    </message>
    <message>
        <source>Saved originals are available. Pimo will automatically retry the remaining downloads.</source>
        <translation>已保存的原件可用。Pimo 会自动重试其余下载。</translation>
    </message>
    <message>
        <source>Saving changes…</source>
        <translation>正在存储更改…</translation>
    </message>
    <message>
        <source>Select an invoice to view its original file and extracted information.</source>
        <translation>选择一张发票以查看其原件和识别出的信息。</translation>
    </message>
    <message>
        <source>Seller &amp; Buyer</source>
        <translation>销售方与购买方</translation>
    </message>
    <message>
        <source>Seller name</source>
        <translation>销售方名称</translation>
    </message>
    <message>
        <source>Some originals need attention. Open the source email or import the original file.</source>
        <translation>部分原件需要处理。请打开来源邮件或导入原件文件。</translation>
    </message>
    <message>
        <source>Source Email</source>
        <translation>来源邮件</translation>
    </message>
    <message>
        <source>Source email is no longer cached. The saved original is retained.</source>
        <translation>来源邮件已不在缓存中。已保存的原件会保留。</translation>
    </message>
    <message>
        <source>Sources</source>
        <translation>来源</translation>
    </message>
    <message>
        <source>Tax</source>
        <translation>税额</translation>
    </message>
    <message>
        <source>Tax ID</source>
        <translation>税号</translation>
    </message>
    <message>
        <source>Tax Rate (%)</source>
        <translation>税率 (%)</translation>
    </message>
    <message>
        <source>This file cannot be previewed in Pimo. Open it in its default app.</source>
        <translation>Pimo 无法预览此文件。请用默认应用打开。</translation>
    </message>
    <message>
        <source>This file could not be shown.</source>
        <translation>无法显示此文件。</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>总额</translation>
    </message>
    <message>
        <source>Use YYYY-MM-DD for the issue date.</source>
        <translation>开票日期请使用 YYYY-MM-DD 格式。</translation>
    </message>
    <message>
        <source>ZIP Archive (*.zip)</source>
        <translation>ZIP 归档 (*.zip)</translation>
    </message>
</context>
</TS>
