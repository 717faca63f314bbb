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
        <source>Invalid Qwen model manifest: %@</source>
        <translation>Qwen 模型清单无效：%@</translation>
    </message>
    <message>
        <source>The Qwen model could not be authenticated: %@</source>
        <translation>无法验证 Qwen 模型的真实性：%@</translation>
    </message>
    <message>
        <source>The Qwen model is missing %@.</source>
        <translation>Qwen 模型缺少 %@。</translation>
    </message>
    <message>
        <source>The Qwen model contains an unverified file: %@.</source>
        <translation>Qwen 模型包含未经验证的文件：%@。</translation>
    </message>
    <message>
        <source>The Qwen model failed its integrity check for %@.</source>
        <translation>Qwen 模型的 %@ 未通过完整性检查。</translation>
    </message>
    <message>
        <source>Unsupported Qwen model: %@</source>
        <translation>不支持的 Qwen 模型：%@</translation>
    </message>
    <message>
        <source>Invalid signed model manifest: %@</source>
        <translation>签名的模型清单无效：%@</translation>
    </message>
    <message>
        <source>Unsupported model signature algorithm: %@</source>
        <translation>不支持的模型签名算法：%@</translation>
    </message>
    <message>
        <source>The model manifest was signed by an untrusted key: %@</source>
        <translation>模型清单由不受信任的密钥签名：%@</translation>
    </message>
    <message>
        <source>The model manifest signature is invalid.</source>
        <translation>模型清单的签名无效。</translation>
    </message>
    <message>
        <source>The signed model manifest does not match the installed manifest.</source>
        <translation>签名的模型清单与已安装的清单不一致。</translation>
    </message>
    <message>
        <source>The model server returned HTTP %lld.</source>
        <translation>模型服务器返回了 HTTP %lld。</translation>
    </message>
    <message>
        <source>The signed model manifest contains an invalid file: %@</source>
        <translation>签名的模型清单包含无效文件：%@</translation>
    </message>
    <message>
        <source>The model requires %@, which exceeds Pimo's model limit.</source>
        <translation>该模型需要 %@，超出了 Pimo 的模型上限。</translation>
    </message>
    <message>
        <source>The model requires %@ of free space, but only %@ is available.</source>
        <translation>该模型需要 %@ 的可用空间，但只有 %@ 可用。</translation>
    </message>
    <message>
        <source>The verified Qwen model could not be activated: %@</source>
        <translation>无法启用已验证的 Qwen 模型：%@</translation>
    </message>
    <message>
        <source>A model operation is already in progress.</source>
        <translation>已有一项模型操作正在进行。</translation>
    </message>
    <message>
        <source>The Qwen model release URL must use HTTPS.</source>
        <translation>Qwen 模型发布地址必须使用 HTTPS。</translation>
    </message>
    <message>
        <source>The model server response exceeded its allowed size.</source>
        <translation>模型服务器的响应超出了允许的大小。</translation>
    </message>
    <message>
        <source>There is no previous Qwen model available to restore.</source>
        <translation>没有可恢复的先前 Qwen 模型。</translation>
    </message>
    <message>
        <source>This local model requires a 64-bit x86 processor.</source>
        <translation>此本地模型需要 64 位 x86 处理器。</translation>
    </message>
    <message>
        <source>The local model runtime is not installed.</source>
        <translation>未安装本地模型运行环境。</translation>
    </message>
    <message>
        <source>This local model requires at least 8 GB of memory.</source>
        <translation>此本地模型至少需要 8 GB 内存。</translation>
    </message>
    <message>
        <source>Free more disk space before downloading the model.</source>
        <translation>下载模型前请释放更多磁盘空间。</translation>
    </message>
    <message>
        <source>16 GB of memory is recommended. Close other large apps for faster results.</source>
        <translation>建议使用 16 GB 内存。关闭其他大型应用可加快速度。</translation>
    </message>
    <message>
        <source>Power saver mode may slow local intelligence.</source>
        <translation>省电模式可能会降低本地智能的速度。</translation>
    </message>
    <message>
        <source>This computer is warm. Local intelligence may run more slowly.</source>
        <translation>这台电脑温度较高。本地智能可能会运行得更慢。</translation>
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
    <message>
        <source>The on-device assistant failed.</source>
        <translation>设备端助手出错。</translation>
    </message>
    <message>
        <source>Checking availability…</source>
        <translation>正在检查可用性…</translation>
    </message>
    <message>
        <source>Setup needed</source>
        <translation>需要设置</translation>
    </message>
    <message>
        <source>Ready on this computer</source>
        <translation>已在这台电脑上就绪</translation>
    </message>
    <message>
        <source>The model answered, but the sample lost key facts. Try again before relying on summaries.</source>
        <translation>模型已回答，但示例丢失了关键信息。请先重试，再依赖摘要。</translation>
    </message>
    <message>
        <source>Expand Summary</source>
        <translation>展开摘要</translation>
    </message>
    <message>
        <source>Collapse Summary</source>
        <translation>收起摘要</translation>
    </message>
    <message>
        <source>Copy Summary</source>
        <translation>拷贝摘要</translation>
    </message>
    <message>
        <source>Regenerate Summary</source>
        <translation>重新生成摘要</translation>
    </message>
    <message>
        <source>Message content changed. Refresh this summary.</source>
        <translation>邮件内容已更改。请刷新此摘要。</translation>
    </message>
    <message>
        <source>Refreshing Summary…</source>
        <translation>正在刷新摘要…</translation>
    </message>
    <message>
        <source>Processing on-device</source>
        <translation>正在设备端处理</translation>
    </message>
    <message>
        <source>Creating a concise summary…</source>
        <translation>正在生成简明摘要…</translation>
    </message>
    <message>
        <source>Quick Summary</source>
        <translation>快速摘要</translation>
    </message>
    <message>
        <source>Local AI needs attention</source>
        <translation>本地 AI 需要处理</translation>
    </message>
    <message>
        <source>Install Pimo’s verified local model to create summaries privately on this computer.</source>
        <translation>安装 Pimo 经过验证的本地模型，即可在这台电脑上私密地生成摘要。</translation>
    </message>
    <message>
        <source>Local model downloads are currently unavailable.</source>
        <translation>本地模型下载目前不可用。</translation>
        <source>Local intelligence is already working. Please try again when it finishes.</source>
        <translation>本地智能正在工作。请在它完成后重试。</translation>
    </message>
    <message>
        <source>The local Qwen model could not be loaded: %@</source>
        <translation>无法载入本地 Qwen 模型：%@</translation>
    </message>
    <message>
        <source>The local Qwen model returned an empty response.</source>
        <translation>本地 Qwen 模型返回了空回复。</translation>
    </message>
    <message>
        <source>The local model runtime stopped unexpectedly.</source>
        <translation>本地模型运行环境意外停止。</translation>
    </message>
    <message>
        <source>The local model runtime could not start.</source>
        <translation>本地模型运行环境无法启动。</translation>
        <source>Choose the original language so this computer can prepare the right language pack.</source>
        <translation>请选择原文语言，以便这台电脑准备相应的语言包。</translation>
    </message>
    <message>
        <source>The translation was cancelled.</source>
        <translation>翻译已取消。</translation>
    </message>
    <message>
        <source>The translator of this computer did not answer. Please try again.</source>
        <translation>此电脑的翻译器没有响应。请重试。</translation>
    </message>
    <message>
        <source>Local intelligence is already working. Please try again when it finishes.</source>
        <translation>本地智能正在工作。请在它完成后重试。</translation>
    </message>
    <message>
        <source>Choose the original language so this computer can prepare the right language pack.</source>
        <translation>请选择原文语言，以便这台电脑准备相应的语言包。</translation>
    </message>
    <message>
        <source>This computer has no translator from %@ to %@.</source>
        <translation>这台电脑没有从%@到%@的翻译程序。</translation>
    </message>
    <message>
        <source>This computer has no translators installed.</source>
        <translation>这台电脑没有安装翻译程序。</translation>
    </message>
    <message>
        <source>Not available in this version of Pimo</source>
        <translation>此版本的 Pimo 不提供</translation>
    </message>
    <message>
        <source>Summaries need a local model, which this version of Pimo can’t download. You can still read, search and reply to your mail as usual.</source>
        <translation>摘要需要本地模型，而此版本的 Pimo 无法下载。你仍可像往常一样阅读、搜索和回复邮件。</translation>
    </message>
</context>
</TS>
