<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>In progress</source>
        <translation>正在进行</translation>
    </message>
    <message>
        <source>Outbox</source>
        <translation>发件箱</translation>
    </message>
    <message>
        <source>Drafts &amp; Outbox sections</source>
        <translation>草稿与发件箱分区</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>重新载入</translation>
    </message>
    <message>
        <source>Local Mailbox Unavailable</source>
        <translation>本地邮箱不可用</translation>
    </message>
    <message>
        <source>No Drafts</source>
        <translation>没有草稿</translation>
    </message>
    <message>
        <source>Start writing and Pimo will save it here.</source>
        <translation>开始撰写，Pimo 会把草稿保存在这里。</translation>
    </message>
    <message>
        <source>Outbox Is Empty</source>
        <translation>发件箱为空</translation>
    </message>
    <message>
        <source>Failed and recently sent messages will appear here.</source>
        <translation>发送失败和最近发送的邮件会显示在这里。</translation>
    </message>
    <message>
        <source>No Recipient</source>
        <translation>无收件人</translation>
    </message>
    <message>
        <source>Check Sent first. A missing copy does not prove the message was not delivered.</source>
        <translation>请先检查“已发送”。找不到副本并不能证明邮件未送达。</translation>
    </message>
    <message>
        <source>Attempts: %lld</source>
        <translation>尝试次数：%lld</translation>
    </message>
    <message>
        <source>Delivery May Already Have Succeeded</source>
        <translation>邮件可能已经送达</translation>
    </message>
    <message>
        <source>The provider did not confirm whether the original message was delivered. A new draft keeps the original evidence, but sending it may deliver the message twice.</source>
        <translation>邮件服务商未确认原邮件是否已送达。新草稿会保留原始记录，但发送它可能使邮件送达两次。</translation>
    </message>
    <message>
        <source>Create New Draft</source>
        <translation>创建新草稿</translation>
    </message>
    <message>
        <source>Keep Checking Sent</source>
        <translation>继续检查已发送</translation>
    </message>
    <message>
        <source>Syncing Draft</source>
        <translation>正在同步草稿</translation>
    </message>
    <message>
        <source>Synced</source>
        <translation>已同步</translation>
    </message>
    <message>
        <source>Checking Draft Sync</source>
        <translation>正在检查草稿同步</translation>
    </message>
    <message>
        <source>Draft Needs Review</source>
        <translation>草稿需要复核</translation>
    </message>
    <message>
        <source>Draft Sync Failed</source>
        <translation>草稿同步失败</translation>
    </message>
    <message>
        <source>On This Computer</source>
        <translation>在本机上</translation>
    </message>
    <message>
        <source>Drafts Mailbox Reset</source>
        <translation>草稿邮箱已重置</translation>
    </message>
    <message>
        <source>Deleted from Mail Provider</source>
        <translation>已从邮件服务商删除</translation>
    </message>
    <message>
        <source>Mail Provider Version</source>
        <translation>邮件服务商版本</translation>
    </message>
    <message>
        <source>This Computer Version</source>
        <translation>本机版本</translation>
    </message>
    <message>
        <source>The mail provider reset its Drafts mailbox. Check another client, then create a new provider copy or discard this computer’s copy.</source>
        <translation>邮件服务商重置了草稿邮箱。请先在其他客户端中检查，然后创建新的服务商副本或丢弃本机副本。</translation>
    </message>
    <message>
        <source>Create New Provider Copy</source>
        <translation>创建新的服务商副本</translation>
    </message>
    <message>
        <source>Discard This Computer’s Copy</source>
        <translation>丢弃本机副本</translation>
    </message>
    <message>
        <source>Choose whether to restore this draft or accept its deletion.</source>
        <translation>请选择恢复此草稿，还是接受它已被删除。</translation>
    </message>
    <message>
        <source>Restore to Mail Provider</source>
        <translation>恢复到邮件服务商</translation>
    </message>
    <message>
        <source>Discard This Computer’s Draft</source>
        <translation>丢弃本机草稿</translation>
    </message>
    <message>
        <source>Choose which version to keep before editing or sending.</source>
        <translation>编辑或发送前，请选择要保留的版本。</translation>
    </message>
    <message>
        <source>Keep This Computer’s Version</source>
        <translation>保留本机版本</translation>
    </message>
    <message>
        <source>Use Mail Provider Version</source>
        <translation>使用邮件服务商版本</translation>
    </message>
    <message>
        <source>Resolve Draft Conflict</source>
        <translation>解决草稿冲突</translation>
    </message>
    <message>
        <source>Create a New Provider Copy?</source>
        <translation>要创建新的服务商副本吗？</translation>
    </message>
    <message>
        <source>The old provider identity can no longer be verified. Pimo will create one new provider draft from this computer’s copy; check another client first to avoid a duplicate.</source>
        <translation>旧的服务商副本已无法核实。Pimo 会用本机副本创建一份新的服务商草稿；请先在其他客户端中检查，以免重复。</translation>
    </message>
    <message>
        <source>Discard This Computer’s Copy?</source>
        <translation>要丢弃本机副本吗？</translation>
    </message>
    <message>
        <source>This computer’s copy will be deleted. Choose this only after confirming the draft is available in another client or is no longer needed.</source>
        <translation>本机副本将被删除。请在确认其他客户端中仍有此草稿或已不再需要后再选择此项。</translation>
    </message>
    <message>
        <source>Restore This Draft?</source>
        <translation>要恢复此草稿吗？</translation>
    </message>
    <message>
        <source>A new provider draft will be created from this computer’s version after a guarded absence check.</source>
        <translation>经过受保护的缺失检查后，将用本机版本创建一份新的服务商草稿。</translation>
    </message>
    <message>
        <source>Discard This Computer’s Draft?</source>
        <translation>要丢弃本机草稿吗？</translation>
    </message>
    <message>
        <source>The locally changed draft will be discarded. No provider write will be made.</source>
        <translation>本地修改过的草稿将被丢弃，不会写入邮件服务商。</translation>
    </message>
    <message>
        <source>Replace the Mail Provider Version?</source>
        <translation>要替换邮件服务商版本吗？</translation>
    </message>
    <message>
        <source>The retained version from this computer will replace the current provider draft after one guarded synchronization.</source>
        <translation>经过一次受保护的同步后，保留的本机版本将替换服务商当前的草稿。</translation>
    </message>
    <message>
        <source>Use the Mail Provider Version?</source>
        <translation>要使用邮件服务商版本吗？</translation>
    </message>
    <message>
        <source>The retained version from this computer will be discarded. The provider version is already synchronized and will become editable.</source>
        <translation>保留的本机版本将被丢弃。服务商版本已同步，并将变为可编辑。</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>排队中</translation>
    </message>
    <message>
        <source>Sending</source>
        <translation>正在发送</translation>
    </message>
    <message>
        <source>Delivery Unknown</source>
        <translation>投递状态未知</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Check Sent</source>
        <translation>检查已发送</translation>
    </message>
    <message>
        <source>Save Sent Copy</source>
        <translation>保存已发送副本</translation>
    </message>
    <message>
        <source>Open New Draft</source>
        <translation>打开新草稿</translation>
    </message>
    <message>
        <source>Create New Draft…</source>
        <translation>创建新草稿…</translation>
    </message>
    <message>
        <source>Open Compose Window</source>
        <translation>在撰写窗口中打开</translation>
    </message>
    <message>
        <source>Reply Message</source>
        <translation>回复内容</translation>
    </message>
    <message>
        <source>To: %@</source>
        <translation>收件人：%@</translation>
    </message>
</context>
</TS>
