<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>System Language Model</source>
        <translation>系统语言模型</translation>
    </message>
    <message>
        <source>Available</source>
        <translation>可用</translation>
    </message>
    <message>
        <source>Model download required</source>
        <translation>需要下载模型</translation>
    </message>
    <message>
        <source>Available on This Computer</source>
        <translation>在这台电脑上可用</translation>
    </message>
    <message>
        <source>Before You Download</source>
        <translation>下载之前</translation>
    </message>
    <message>
        <source>On-device model</source>
        <translation>设备端模型</translation>
    </message>
    <message>
        <source>Restore Previous Model</source>
        <translation>恢复上一个模型</translation>
    </message>
    <message>
        <source>Remove Model…</source>
        <translation>移除模型…</translation>
    </message>
    <message>
        <source>Cancel Download</source>
        <translation>取消下载</translation>
    </message>
    <message>
        <source>Install Verified Model</source>
        <translation>安装经过验证的模型</translation>
    </message>
    <message>
        <source>Download cancelled. Your installed model is unchanged. You can try again.</source>
        <translation>下载已取消。已安装的模型保持不变。你可以重试。</translation>
    </message>
    <message>
        <source>Try Local Intelligence</source>
        <translation>试用本地智能</translation>
    </message>
    <message>
        <source>Run a short sample to check model loading and generation. This test uses sample text and does not read your mail.</source>
        <translation>运行一个简短示例，检查模型的加载和生成。此测试使用示例文本，不会读取你的邮件。</translation>
    </message>
    <message>
        <source>Run Sample Test</source>
        <translation>运行示例测试</translation>
    </message>
    <message>
        <source>Private by Design</source>
        <translation>设计即私密</translation>
    </message>
    <message>
        <source>Mail content stays on this computer</source>
        <translation>邮件内容保留在这台电脑上</translation>
    </message>
    <message>
        <source>Model packages are verified before activation</source>
        <translation>模型包在启用前经过验证</translation>
    </message>
    <message>
        <source>Model packages are signed and checked before Pimo can use them.</source>
        <translation>模型包经过签名，并在 Pimo 使用前经过检查。</translation>
    </message>
    <message>
        <source>Remove Downloaded Model?</source>
        <translation>移除已下载的模型？</translation>
    </message>
    <message>
        <source>This removes the local model and its previous version to free space. You can download it again. Mail and drafts are kept.</source>
        <translation>这会移除本地模型及其上一个版本以释放空间。你可以再次下载。邮件和草稿会保留。</translation>
    </message>
    <message>
        <source>Remove Model</source>
        <translation>移除模型</translation>
    </message>
    <message>
        <source>Active Model</source>
        <translation>当前模型</translation>
    </message>
    <message>
        <source>Private summaries are available. Requests use the first ready local model.</source>
        <translation>私密摘要可用。请求会使用第一个就绪的本地模型。</translation>
    </message>
    <message>
        <source>Install a verified local model when a download source is available.</source>
        <translation>有可用的下载来源时，请安装经过验证的本地模型。</translation>
    </message>
    <message>
        <source>Checking this computer…</source>
        <translation>正在检查这台电脑…</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>模型</translation>
    </message>
    <message>
        <source>Download Source</source>
        <translation>下载来源</translation>
    </message>
    <message>
        <source>Processor</source>
        <translation>处理器</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>内存</translation>
    </message>
    <message>
        <source>Download Size</source>
        <translation>下载大小</translation>
    </message>
    <message>
        <source>Required Free Space</source>
        <translation>所需可用空间</translation>
    </message>
    <message>
        <source>Available Space</source>
        <translation>可用空间</translation>
    </message>
    <message>
        <source>This computer can run the local model</source>
        <translation>这台电脑可以运行本地模型</translation>
    </message>
    <message>
        <source>This computer needs attention</source>
        <translation>这台电脑需要处理</translation>
    </message>
    <message>
        <source>The model downloads directly from this source. After installation, summaries work offline. 8 GB memory is required; 16 GB is recommended.</source>
        <translation>模型直接从此来源下载。安装后，摘要可离线使用。需要 8 GB 内存；建议 16 GB。</translation>
    </message>
    <message>
        <source>Model License</source>
        <translation>模型许可</translation>
    </message>
    <message>
        <source>Install a verified local model to enable private summaries and writing assistance.</source>
        <translation>安装经过验证的本地模型，以启用私密摘要和写作辅助。</translation>
    </message>
    <message>
        <source>Local model downloads are unavailable in this version of Pimo.</source>
        <translation>此版本的 Pimo 无法下载本地模型。</translation>
    </message>
    <message>
        <source>Checking signature and available disk space…</source>
        <translation>正在检查签名和可用磁盘空间…</translation>
    </message>
    <message>
        <source>Verifying model files…</source>
        <translation>正在验证模型文件…</translation>
    </message>
    <message>
        <source>%@ of %@</source>
        <translation>%@ / %@</translation>
    </message>
    <message>
        <source>You can keep using mail while the model downloads. Closing Settings does not cancel the download.</source>
        <translation>模型下载期间你可以继续使用邮件。关闭设置不会取消下载。</translation>
    </message>
    <message>
        <source>%@ · rollback available</source>
        <translation>%@ · 可回滚</translation>
    </message>
    <message>
        <source>Model version</source>
        <translation>模型版本</translation>
    </message>
    <message>
        <source>Your installed model is unchanged and remains available. Check your connection and try again.</source>
        <translation>已安装的模型保持不变并且仍可使用。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Restoring previous model…</source>
        <translation>正在恢复上一个模型…</translation>
    </message>
    <message>
        <source>Reinstall Model</source>
        <translation>重新安装模型</translation>
    </message>
    <message>
        <source>Loading model and testing…</source>
        <translation>正在加载模型并测试…</translation>
    </message>
    <message>
        <source>Local intelligence test passed</source>
        <translation>本地智能测试通过</translation>
    </message>
    <message>
        <source>%@ · %@ s</source>
        <translation>%@ · %@ 秒</translation>
    </message>
    <message>
        <source>Not installed</source>
        <translation>未安装</translation>
    </message>
    <message>
        <source>Checking</source>
        <translation>正在检查</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>正在下载</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>已安装</translation>
    </message>
    <message>
        <source>Restoring</source>
        <translation>正在恢复</translation>
    </message>
    <message>
        <source>Removing</source>
        <translation>正在移除</translation>
    </message>
    <message>
        <source>Model status</source>
        <translation>模型状态</translation>
    </message>
    <message>
        <source>Automatic provider selection</source>
        <translation>自动选择提供方</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Test could not finish</source>
        <translation>测试未能完成</translation>
    </message>
</context>
</TS>
