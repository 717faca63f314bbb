<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Attachment</source>
        <translation>附件</translation>
    </message>
    <message>
        <source>Preview Attachment</source>
        <translation>预览附件</translation>
    </message>
    <message>
        <source>Open Attachment</source>
        <translation>打开附件</translation>
    </message>
    <message>
        <source>Save…</source>
        <translation>存储…</translation>
    </message>
    <message>
        <source>Save All…</source>
        <translation>全部存储…</translation>
    </message>
    <message>
        <source>Show in Files</source>
        <translation>在文件管理器中显示</translation>
    </message>
    <message>
        <source>Open in Default App</source>
        <translation>在默认应用中打开</translation>
    </message>
    <message>
        <source>Saving attachments: %lld of %lld</source>
        <translation>正在存储附件：第 %lld 个，共 %lld 个</translation>
    </message>
    <message>
        <source>Retry Failed Attachments</source>
        <translation>重试失败的附件</translation>
    </message>
    <message>
        <source>Stop Saving</source>
        <translation>停止存储</translation>
    </message>
    <message>
        <source>Show Saved Files</source>
        <translation>显示已存储的文件</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>已存储</translation>
    </message>
    <message>
        <source>Saving</source>
        <translation>正在存储</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>Saved Attachments</source>
        <translation>已存储的附件</translation>
    </message>
    <message>
        <source>Previous Attachment</source>
        <translation>上一个附件</translation>
    </message>
    <message>
        <source>Next Attachment</source>
        <translation>下一个附件</translation>
    </message>
    <message>
        <source>%lld / %lld</source>
        <translation>%lld / %lld</translation>
    </message>
    <message>
        <source>Preparing Preview…</source>
        <translation>正在准备预览…</translation>
    </message>
    <message>
        <source>Attachment Preview</source>
        <translation>附件预览</translation>
    </message>
    <message>
        <source>This PDF could not be shown.</source>
        <translation>无法显示此 PDF。</translation>
    </message>
    <message>
        <source>This picture could not be shown.</source>
        <translation>无法显示此图片。</translation>
    </message>
    <message>
        <source>Preview Unavailable</source>
        <translation>无法预览</translation>
    </message>
    <message>
        <source>Pimo cannot show attachment previews. Save the attachment to open it.</source>
        <translation>Pimo 无法显示附件预览。请存储附件后再打开。</translation>
    </message>
</context>
</TS>
