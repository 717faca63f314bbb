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
    <message>
        <source>The total amount has not been recognized. Retrieve the original or edit the amount before confirming.</source>
        <translation>尚未识别出总金额。请获取原件或编辑金额后再确认。</translation>
    </message>
    <message>
        <source>Check the recognized information against the original, then confirm it. The original file can be complete while recognition still needs review.</source>
        <translation>请对照原件核对识别出的信息，然后确认。原件文件可能已完整，但识别结果仍需复核。</translation>
    </message>
    <message>
        <source>The invoice is no longer available.</source>
        <translation>该发票已不可用。</translation>
    </message>
    <message>
        <source>Invoice information confirmed.</source>
        <translation>发票信息已确认。</translation>
    </message>
    <message>
        <source>Invoice information saved.</source>
        <translation>发票信息已保存。</translation>
    </message>
    <message>
        <source>The archive folder could not be used. Choose an available folder with write permission.</source>
        <translation>无法使用归档文件夹。请选择一个可用且有写入权限的文件夹。</translation>
    </message>
    <message>
        <source>Unknown scan error.</source>
        <translation>未知的扫描错误。</translation>
    </message>
    <message>
        <source>Sign in to the affected mail account again.</source>
        <translation>请重新登录受影响的邮件账户。</translation>
    </message>
    <message>
        <source>The mail provider was temporarily unavailable.</source>
        <translation>邮件服务商暂时不可用。</translation>
    </message>
    <message>
        <source>The scan reached its 10,000-candidate safety limit; use a smaller date range.</source>
        <translation>扫描已达到 10,000 封候选邮件的安全上限；请使用更小的日期范围。</translation>
    </message>
    <message>
        <source>Some message bodies or original files could not be downloaded.</source>
        <translation>部分邮件正文或原件文件无法下载。</translation>
    </message>
    <message>
        <source>The local invoice database could not finish the scan.</source>
        <translation>本地发票数据库无法完成扫描。</translation>
    </message>
    <message>
        <source>Current view originals: %lld ready, %lld missing.</source>
        <translation>当前视图原件：%lld 份就绪，%lld 份缺失。</translation>
    </message>
    <message>
        <source>Processing Invoices</source>
        <translation>正在处理发票</translation>
    </message>
    <message>
        <source>Searching Mailboxes</source>
        <translation>正在搜索邮箱</translation>
    </message>
    <message>
        <source>Mailbox Scan Paused</source>
        <translation>邮箱扫描已暂停</translation>
    </message>
    <message>
        <source>Checked %lld messages and matched %lld invoice emails. %@</source>
        <translation>已检查 %lld 封邮件，匹配到 %lld 封发票邮件。%@</translation>
    </message>
    <message>
        <source>Mailbox scan cancelled.</source>
        <translation>邮箱扫描已取消。</translation>
    </message>
    <message>
        <source>Checked %lld messages and matched %lld invoice emails. %@ %lld candidate emails could not be processed. Retry Candidate Emails processes only those exact emails. Issue: %@</source>
        <translation>已检查 %lld 封邮件，匹配到 %lld 封发票邮件。%@ 有 %lld 封候选邮件无法处理。“重试候选邮件”只会处理这些邮件。问题：%@</translation>
    </message>
    <message>
        <source>Checked %lld messages and matched %lld invoice emails. %@ %lld mailbox time ranges were not checked. Retry Failed Ranges checks only those ranges. Issue: %@</source>
        <translation>已检查 %lld 封邮件，匹配到 %lld 封发票邮件。%@ 有 %lld 个邮箱时间段未检查。“重试失败的时间段”只会检查这些时间段。问题：%@</translation>
    </message>
    <message>
        <source>Checked %lld messages and matched %lld invoice emails. %@ %lld mailbox time ranges were not checked, and %lld candidate emails could not be processed. Retry Failed Ranges checks only the incomplete ranges. Issue: %@</source>
        <translation>已检查 %lld 封邮件，匹配到 %lld 封发票邮件。%@ 有 %lld 个邮箱时间段未检查，且有 %lld 封候选邮件无法处理。“重试失败的时间段”只会检查未完成的时间段。问题：%@</translation>
    </message>
    <message>
        <source>Mailbox scan stopped before it completed. Issue: %@</source>
        <translation>邮箱扫描在完成前停止。问题：%@</translation>
    </message>
    <message>
        <source>The mailbox scan could not be started.</source>
        <translation>无法开始邮箱扫描。</translation>
    </message>
    <message>
        <source>Retrying only the mailbox time ranges that did not finish.</source>
        <translation>仅重试未完成的邮箱时间段。</translation>
    </message>
    <message>
        <source>Retrying only the candidate emails that failed.</source>
        <translation>仅重试失败的候选邮件。</translation>
    </message>
    <message>
        <source>%@ invoice</source>
        <translation>%@ 张发票</translation>
    </message>
    <message>
        <source>%@ invoices</source>
        <translation>%@ 张发票</translation>
    </message>
    <message>
        <source>%@ original file</source>
        <translation>%@ 个原件文件</translation>
    </message>
    <message>
        <source>%@ original files</source>
        <translation>%@ 个原件文件</translation>
    </message>
    <message>
        <source>Saved %lld original files from the invoice provider: %@.</source>
        <translation>已从发票服务商保存 %lld 个原件文件：%@。</translation>
    </message>
    <message>
        <source>The provider did not supply a PDF. Other available originals were saved.</source>
        <translation>服务商未提供 PDF。已保存其他可用的原件。</translation>
    </message>
    <message>
        <source>A package can hold up to 10,000 invoices. Narrow the filters or select fewer invoices.</source>
        <translation>一个文件包最多可包含 10,000 张发票。请缩小筛选范围或选择更少的发票。</translation>
    </message>
    <message>
        <source>Downloaded %@ with %@.</source>
        <translation>已下载 %@，共 %@。</translation>
    </message>
    <message>
        <source>Downloaded %@ with %@. Missing originals: %@.</source>
        <translation>已下载 %@，共 %@。缺少原件：%@。</translation>
    </message>
    <message>
        <source>This original could not be imported. Retry the file or check its format.</source>
        <translation>此原件无法导入。请重试该文件或检查其格式。</translation>
    </message>
    <message>
        <source>This file could not be read.</source>
        <translation>无法读取此文件。</translation>
    </message>
    <message>
        <source>This file could not be imported. Choose a valid PDF, OFD, XML, image, or ZIP containing invoice originals.</source>
        <translation>无法导入此文件。请选择有效的 PDF、OFD、XML、图片，或包含发票原件的 ZIP 文件。</translation>
    </message>
    <message>
        <source>Select up to 128 files per import.</source>
        <translation>每次导入最多选择 128 个文件。</translation>
    </message>
    <message>
        <source>Added %lld · Originals added %lld · Existing %lld · Needs review %lld · Failed %lld</source>
        <translation>已添加 %lld · 已补充原件 %lld · 已存在 %lld · 需要复核 %lld · 失败 %lld</translation>
    </message>
    <message>
        <source>%lld checked · %lld candidates · %lld recognized</source>
        <translation>已检查 %lld · 候选 %lld · 已识别 %lld</translation>
    </message>
    <message>
        <source>%lld currencies</source>
        <translation>%lld 种货币</translation>
    </message>
    <message>
        <source>%lld invoices · %lld originals ready</source>
        <translation>%lld 张发票 · %lld 份原件就绪</translation>
    </message>
    <message>
        <source>%lld invoices</source>
        <translation>%lld 张发票</translation>
    </message>
    <message>
        <source>%lld missing</source>
        <translation>缺少 %lld 份</translation>
    </message>
    <message>
        <source>%lld need review</source>
        <translation>%lld 张需要复核</translation>
    </message>
    <message>
        <source>%lld originals ready</source>
        <translation>%lld 份原件就绪</translation>
    </message>
    <message>
        <source>%lld/%lld</source>
        <translation>%lld/%lld</translation>
    </message>
    <message>
        <source>Archiving will resume when the folder is available</source>
        <translation>文件夹可用后将继续归档</translation>
    </message>
    <message>
        <source>Automatic Archive</source>
        <translation>自动归档</translation>
    </message>
    <message>
        <source>Automatic archiving is enabled</source>
        <translation>已开启自动归档</translation>
    </message>
    <message>
        <source>Automatically copy invoice originals to a chosen local folder.</source>
        <translation>自动将发票原件复制到所选的本地文件夹。</translation>
    </message>
    <message>
        <source>Choose Automatic Archive Folder…</source>
        <translation>选择自动归档文件夹…</translation>
    </message>
    <message>
        <source>Choose Folder…</source>
        <translation>选择文件夹…</translation>
    </message>
    <message>
        <source>Clear Selection</source>
        <translation>清除选择</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详情</translation>
    </message>
    <message>
        <source>Dismiss Import Results</source>
        <translation>关闭导入结果</translation>
    </message>
    <message>
        <source>Download Current Invoice Results</source>
        <translation>下载当前发票结果</translation>
    </message>
    <message>
        <source>Download Package</source>
        <translation>下载发票包</translation>
    </message>
    <message>
        <source>Import Complete</source>
        <translation>导入完成</translation>
    </message>
    <message>
        <source>Import Invoice</source>
        <translation>导入发票</translation>
    </message>
    <message>
        <source>Import PDF, OFD, XML, images, or ZIP files</source>
        <translation>导入 PDF、OFD、XML、图片或 ZIP 文件</translation>
    </message>
    <message>
        <source>Import Results</source>
        <translation>导入结果</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Importing invoices…</source>
        <translation>正在导入发票…</translation>
    </message>
    <message>
        <source>Invoice Assistant</source>
        <translation>发票助手</translation>
    </message>
    <message>
        <source>Invoice Files</source>
        <translation>发票文件</translation>
    </message>
    <message>
        <source>Invoices Unavailable</source>
        <translation>发票不可用</translation>
    </message>
    <message>
        <source>Load More Invoices</source>
        <translation>加载更多发票</translation>
    </message>
    <message>
        <source>Needs Review</source>
        <translation>需要复核</translation>
    </message>
    <message>
        <source>No Invoices</source>
        <translation>没有发票</translation>
    </message>
    <message>
        <source>Open Invoice</source>
        <translation>打开发票</translation>
    </message>
    <message>
        <source>Originals are saved locally.</source>
        <translation>原件保存在本地。</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>Pending extraction</source>
        <translation>等待提取</translation>
    </message>
    <message>
        <source>Retry Failed Files</source>
        <translation>重试失败的文件</translation>
    </message>
    <message>
        <source>Scan Mailboxes</source>
        <translation>扫描邮箱</translation>
    </message>
    <message>
        <source>Scan Progress</source>
        <translation>扫描进度</translation>
    </message>
    <message>
        <source>Scanning Mailboxes</source>
        <translation>正在扫描邮箱</translation>
    </message>
    <message>
        <source>Show Archive in File Manager</source>
        <translation>在文件管理器中显示归档</translation>
    </message>
    <message>
        <source>Show Invoices Needing Review</source>
        <translation>显示需要复核的发票</translation>
    </message>
    <message>
        <source>Show Other Matching Invoices</source>
        <translation>显示其他匹配的发票</translation>
    </message>
    <message>
        <source>Showing loaded invoices. Load more to continue browsing.</source>
        <translation>正在显示已加载的发票。加载更多以继续浏览。</translation>
    </message>
    <message>
        <source>Stop Automatic Archiving</source>
        <translation>停止自动归档</translation>
    </message>
    <message>
        <source>This sheet is not built yet.</source>
        <translation>此面板尚未完成。</translation>
    </message>
    <message>
        <source>View Results</source>
        <translation>查看结果</translation>
    </message>
</context>
</TS>
