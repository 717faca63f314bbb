<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>No on-device intelligence provider is available.</source>
        <translation>没有可用的设备端智能服务。</translation>
    </message>
    <message>
        <source>The local Qwen model must be installed before using this feature.</source>
        <translation>使用此功能前，必须先安装本地 Qwen 模型。</translation>
    </message>
    <message>
        <source>There is no message content to analyze.</source>
        <translation>没有可分析的邮件内容。</translation>
    </message>
    <message>
        <source>Provider is not configured.</source>
        <translation>未配置此服务。</translation>
    </message>
    <message>
        <source>This computer has no system language model.</source>
        <translation>这台电脑没有系统语言模型。</translation>
    </message>
    <message>
        <source>The system language model is not enabled on this computer.</source>
        <translation>这台电脑未启用系统语言模型。</translation>
    </message>
    <message>
        <source>The system language model is not ready yet.</source>
        <translation>系统语言模型尚未就绪。</translation>
    </message>
    <message>
        <source>The system language model is unavailable.</source>
        <translation>系统语言模型不可用。</translation>
    </message>
    <message>
        <source>The system language model returned an empty response.</source>
        <translation>系统语言模型返回了空回复。</translation>
    </message>
    <message>
        <source>There is no message content to translate.</source>
        <translation>没有可翻译的邮件内容。</translation>
    </message>
    <message>
        <source>This conversation is too long to translate at once. Open a shorter conversation.</source>
        <translation>此对话太长，无法一次翻译。请打开较短的对话。</translation>
    </message>
    <message>
        <source>This computer returned an empty translation. Please try again.</source>
        <translation>此电脑返回了空的翻译。请重试。</translation>
    </message>
    <message>
        <source>This computer has no translator for this language pair.</source>
        <translation>此电脑没有适用于此语言对的翻译器。</translation>
    </message>
    <message>
        <source>This computer has no translator installed. Install apertium to translate mail.</source>
        <translation>此电脑未安装翻译器。请安装 apertium 以翻译邮件。</translation>
    </message>
    <message>
        <source>The translator of this computer stopped. Please try again.</source>
        <translation>此电脑的翻译器已停止。请重试。</translation>
    </message>
    <message>
        <source>The translator of this computer gave an answer out of turn. Please try again.</source>
        <translation>此电脑的翻译器返回了不合时序的结果。请重试。</translation>
    </message>
</context>
</TS>
