<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Translate</source>
        <translation>翻译</translation>
    </message>
    <message>
        <source>Show Original</source>
        <translation>显示原文</translation>
    </message>
    <message>
        <source>Show Translation</source>
        <translation>显示译文</translation>
    </message>
    <message>
        <source>Copy Translation</source>
        <translation>拷贝译文</translation>
    </message>
    <message>
        <source>Translate To</source>
        <translation>翻译为</translation>
    </message>
    <message>
        <source>Always Translate %@</source>
        <translation>始终翻译%@</translation>
    </message>
    <message>
        <source>Original Language</source>
        <translation>原文语言</translation>
    </message>
    <message>
        <source>Detect Automatically</source>
        <translation>自动检测</translation>
    </message>
    <message>
        <source>Change Translation Language</source>
        <translation>更改翻译语言</translation>
    </message>
    <message>
        <source>Translate This Message on This Computer</source>
        <translation>在这台电脑上翻译这封邮件</translation>
    </message>
    <message>
        <source>This message is already in the selected language.</source>
        <translation>这封邮件已是所选语言。</translation>
    </message>
    <message>
        <source>Translating %lld of %lld…</source>
        <translation>正在翻译第 %lld 部分，共 %lld 部分…</translation>
    </message>
    <message>
        <source>Preparing translation languages…</source>
        <translation>正在准备翻译语言…</translation>
    </message>
    <message>
        <source>Checking language availability…</source>
        <translation>正在检查语言可用性…</translation>
    </message>
    <message>
        <source>Translating on this computer…</source>
        <translation>正在这台电脑上翻译…</translation>
    </message>
    <message>
        <source>Automatic translation uses installed language packs. You can still view the original.</source>
        <translation>自动翻译使用已安装的语言包。你仍可查看原文。</translation>
    </message>
</context>
</TS>
