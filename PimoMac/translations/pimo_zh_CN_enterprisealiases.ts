<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Selected aliases were added as receive-only addresses.</source>
        <translation>所选别名已添加为仅接收地址。</translation>
    </message>
    <message>
        <source>Administrator access disconnected. Your existing identities are kept.</source>
        <translation>已断开管理员访问。现有身份将保留。</translation>
    </message>
    <message>
        <source>Tencent denied access. Ask your administrator to check the application credentials and permission to view this member.</source>
        <translation>腾讯拒绝了访问。请让管理员检查应用凭据以及查看此成员的权限。</translation>
    </message>
    <message>
        <source>The keyring is unavailable. Try again when it is unlocked.</source>
        <translation>钥匙环不可用。请在其解锁后重试。</translation>
    </message>
    <message>
        <source>Enter both CorpID and CorpSecret, or leave both empty to use the saved connection.</source>
        <translation>请同时填写 CorpID 和 CorpSecret，或将两者都留空以使用已保存的连接。</translation>
    </message>
    <message>
        <source>Tencent's request limit was reached. Try again later.</source>
        <translation>已达到腾讯的请求次数上限。请稍后重试。</translation>
    </message>
    <message>
        <source>Tencent did not return a valid alias list for this mailbox. No credentials or identities were replaced.</source>
        <translation>腾讯未返回此邮箱的有效别名列表。凭据和身份均未被替换。</translation>
    </message>
    <message>
        <source>The selected aliases could not be imported. Preview the current list and try again.</source>
        <translation>无法导入所选别名。请预览当前列表后重试。</translation>
    </message>
    <message>
        <source>Unable to connect to Tencent. Check the network or try again later.</source>
        <translation>无法连接到腾讯。请检查网络或稍后重试。</translation>
    </message>
    <message>
        <source>Tencent Enterprise Alias Import</source>
        <translation>腾讯企业邮别名导入</translation>
    </message>
    <message>
        <source>Optional. Local discovery and manual addresses work without administrator access.</source>
        <translation>可选。无需管理员访问，本地发现和手动添加地址同样可用。</translation>
    </message>
    <message>
        <source>How to Get Administrator Access</source>
        <translation>如何获取管理员访问权限</translation>
    </message>
    <message>
        <source>1. Ask an enterprise mail administrator to obtain the enterprise CorpID and a system application's CorpSecret from Tencent's administration console.</source>
        <translation>1. 请企业邮箱管理员在腾讯管理后台获取企业 CorpID 以及一个系统应用的 CorpSecret。</translation>
    </message>
    <message>
        <source>2. Grant that application permission to view this mailbox member. Pimo only queries this member's aliases.</source>
        <translation>2. 为该应用授予查看此邮箱成员的权限。Pimo 只查询此成员的别名。</translation>
    </message>
    <message>
        <source>3. Enter the credentials below and preview aliases. Credentials are saved in this device's keyring only after a successful check.</source>
        <translation>3. 在下方输入凭据并预览别名。只有在检查成功后，凭据才会保存到本设备的钥匙环中。</translation>
    </message>
    <message>
        <source>Tencent Official Setup Guide</source>
        <translation>腾讯官方设置指南</translation>
    </message>
    <message>
        <source>Member Lookup Permissions</source>
        <translation>成员查询权限</translation>
    </message>
    <message>
        <source>Connected on This Device</source>
        <translation>已在本设备上连接</translation>
    </message>
    <message>
        <source>Replace Administrator Credentials</source>
        <translation>替换管理员凭据</translation>
    </message>
    <message>
        <source>CorpID</source>
        <translation>CorpID</translation>
    </message>
    <message>
        <source>CorpSecret</source>
        <translation>CorpSecret</translation>
    </message>
    <message>
        <source>CorpSecret is an application credential, not your mailbox password. Do not share it in chat or email.</source>
        <translation>CorpSecret 是应用凭据，而不是您的邮箱密码。请勿在聊天或邮件中分享。</translation>
    </message>
    <message>
        <source>Connect &amp; Preview</source>
        <translation>连接并预览</translation>
    </message>
    <message>
        <source>Preview Aliases</source>
        <translation>预览别名</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开连接</translation>
    </message>
    <message>
        <source>You can continue using local discovery and manual addresses.</source>
        <translation>您仍可继续使用本地发现和手动添加的地址。</translation>
    </message>
    <message>
        <source>Aliases for This Mailbox</source>
        <translation>此邮箱的别名</translation>
    </message>
    <message>
        <source>Select addresses to add. Imported aliases are receive-only; enable and verify sending separately if needed.</source>
        <translation>选择要添加的地址。导入的别名仅用于接收；如需发送，请另行启用并验证。</translation>
    </message>
    <message>
        <source>This mailbox has no additional aliases.</source>
        <translation>此邮箱没有其他别名。</translation>
    </message>
    <message>
        <source>Import Selected Aliases</source>
        <translation>导入所选别名</translation>
    </message>
    <message>
        <source>Already Added</source>
        <translation>已添加</translation>
    </message>
</context>
</TS>
