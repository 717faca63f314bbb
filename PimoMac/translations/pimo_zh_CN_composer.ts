<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Reply</source>
        <translation>回复</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>转发</translation>
    </message>
    <message>
        <source>Check these recipient addresses: %@</source>
        <translation>请检查这些收件人地址：%@</translation>
    </message>
    <message>
        <source>This draft has a synchronization conflict and is read-only until it is resolved.</source>
        <translation>此草稿存在同步冲突，解决之前为只读。</translation>
    </message>
    <message>
        <source>Mail provider version — review it alongside the retained version from this computer.</source>
        <translation>邮件服务商的版本 — 请与保留的本机版本对照查看。</translation>
    </message>
    <message>
        <source>This computer’s version — review it alongside the retained mail provider version.</source>
        <translation>本机版本 — 请与保留的邮件服务商版本对照查看。</translation>
    </message>
    <message>
        <source>Draft saved. Syncing with your mail provider…</source>
        <translation>草稿已保存。正在与邮件服务商同步…</translation>
    </message>
    <message>
        <source>Draft saved to your mail provider.</source>
        <translation>草稿已保存到邮件服务商。</translation>
    </message>
    <message>
        <source>Draft saved on this computer. Provider sync is being checked.</source>
        <translation>草稿已保存在本机。正在核对与服务商的同步。</translation>
    </message>
    <message>
        <source>Draft saved on this computer. Another version needs review.</source>
        <translation>草稿已保存在本机。另一个版本需要查看。</translation>
    </message>
    <message>
        <source>Draft saved on this computer. Provider sync failed.</source>
        <translation>草稿已保存在本机。与服务商同步失败。</translation>
    </message>
    <message>
        <source>Draft saved on this computer.</source>
        <translation>草稿已保存在本机。</translation>
    </message>
    <message>
        <source>Sending addresses could not be loaded. Retry before sending.</source>
        <translation>无法载入发件地址。请在发送前重试。</translation>
    </message>
    <message>
        <source>This draft’s sending address is unavailable. Choose another address explicitly.</source>
        <translation>此草稿的发件地址不可用。请明确选择其他地址。</translation>
    </message>
    <message>
        <source>Using the address that received this message.</source>
        <translation>使用收到此邮件的地址。</translation>
    </message>
    <message>
        <source>The original recipient is receive-only or restricted. Choose a sending address.</source>
        <translation>原收件地址仅能收信或受限。请选择发件地址。</translation>
    </message>
    <message>
        <source>The original receiving identity is uncertain. Choose a sending address.</source>
        <translation>无法确定原收件身份。请选择发件地址。</translation>
    </message>
    <message>
        <source>Draft could not be saved.</source>
        <translation>无法保存草稿。</translation>
    </message>
    <message>
        <source>The file “%@” couldn’t be opened because there is no such file.</source>
        <translation>无法打开文件“%@”，因为该文件不存在。</translation>
    </message>
    <message>
        <source>The file “%@” couldn’t be opened because it isn’t a regular file.</source>
        <translation>无法打开文件“%@”，因为它不是普通文件。</translation>
    </message>
    <message>
        <source>Could not attach the dropped file: %@</source>
        <translation>无法附加拖入的文件：%@</translation>
    </message>
    <message>
        <source>Attachments must total less than 25 MB.</source>
        <translation>附件总大小必须小于 25 MB。</translation>
    </message>
    <message>
        <source>This conversation has a draft conflict. Review it in Drafts before starting another reply.</source>
        <translation>此会话存在草稿冲突。请先在草稿中查看，再开始新的回复。</translation>
    </message>
    <message>
        <source>Account address</source>
        <translation>账户地址</translation>
    </message>
    <message>
        <source>Confirmed by provider</source>
        <translation>已由服务商确认</translation>
    </message>
    <message>
        <source>Received From address verified</source>
        <translation>已收到发件地址验证邮件</translation>
    </message>
    <message>
        <source>Awaiting received test message</source>
        <translation>正在等待收到测试邮件</translation>
    </message>
    <message>
        <source>Sending address was replaced</source>
        <translation>发件地址已被替换</translation>
    </message>
    <message>
        <source>Receive only</source>
        <translation>仅接收</translation>
    </message>
    <message>
        <source>Sending not verified</source>
        <translation>发件未验证</translation>
    </message>
    <message>
        <source>Draft could not be discarded.</source>
        <translation>无法丢弃草稿。</translation>
    </message>
    <message>
        <source>Message Body</source>
        <translation>邮件正文</translation>
    </message>
    <message>
        <source>Drop files here to attach</source>
        <translation>将文件拖到此处以添加附件</translation>
    </message>
    <message>
        <source>Choose Sending Identity</source>
        <translation>选择发件身份</translation>
    </message>
    <message>
        <source>Add a subject</source>
        <translation>添加主题</translation>
    </message>
    <message>
        <source>Choose from Contacts</source>
        <translation>从通讯录中选择</translation>
    </message>
    <message>
        <source>Type at least two characters to search Contacts.</source>
        <translation>至少输入两个字符以搜索通讯录。</translation>
    </message>
    <message>
        <source>No address book is available on this computer.</source>
        <translation>此电脑上没有可用的通讯录。</translation>
    </message>
    <message>
        <source>Contact Suggestions</source>
        <translation>联系人建议</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>丢弃</translation>
    </message>
    <message>
        <source>Attach Files…</source>
        <translation>添加附件…</translation>
    </message>
    <message>
        <source>Delivery is unknown. Check Sent in Outbox before sending again.</source>
        <translation>投递状态未知。再次发送前，请在发件箱中查看已发送。</translation>
    </message>
    <message>
        <source>The original delivery is still unknown. Sending this draft may deliver the message twice.</source>
        <translation>原邮件的投递状态仍未知。发送此草稿可能会使邮件被投递两次。</translation>
    </message>
    <message>
        <source>Saved </source>
        <translation>已保存 </translation>
    </message>
    <message>
        <source>Remove Attachment</source>
        <translation>移除附件</translation>
    </message>
    <message>
        <source>Draft Could Not Be Saved</source>
        <translation>无法保存草稿</translation>
    </message>
    <message>
        <source>Your changes are still in this window. Try saving again before closing it.</source>
        <translation>你的更改仍在此窗口中。请在关闭前再次尝试保存。</translation>
    </message>
    <message>
        <source>Keep Editing</source>
        <translation>继续编辑</translation>
    </message>
    <message>
        <source>Discard this draft?</source>
        <translation>要丢弃此草稿吗？</translation>
    </message>
    <message>
        <source>This message and its attachments will be removed from this computer.</source>
        <translation>此邮件及其附件将从这台电脑中移除。</translation>
    </message>
    <message>
        <source>Discard Draft</source>
        <translation>丢弃草稿</translation>
    </message>
    <message>
        <source>Formatting Unavailable</source>
        <translation>无法设置格式</translation>
    </message>
    <message>
        <source>Select some text and enter a valid web or email link.</source>
        <translation>请选择一些文字并输入有效的网页或电子邮件链接。</translation>
    </message>
    <message>
        <source>Draft conflict</source>
        <translation>草稿冲突</translation>
    </message>
    <message>
        <source>Message was delivered, but its Sent copy is still pending.</source>
        <translation>邮件已送达，但其“已发送”副本仍在等待中。</translation>
    </message>
    <message>
        <source>No matching Sent copy was found yet. Delivery is still unknown.</source>
        <translation>尚未找到匹配的“已发送”副本。投递状态仍未知。</translation>
    </message>
    <message>
        <source>Scheduled for %@.</source>
        <translation>已安排于 %@ 发送。</translation>
    </message>
    <message>
        <source>This message has no subject.</source>
        <translation>此邮件没有主题。</translation>
    </message>
    <message>
        <source>You mentioned an attachment, but no files are attached.</source>
        <translation>你提到了附件，但没有附加任何文件。</translation>
    </message>
    <message>
        <source>This sending address has not been verified. The mail provider may reject it or replace the From address.</source>
        <translation>此发件地址尚未验证。邮件服务商可能会拒绝它或替换发件人地址。</translation>
    </message>
    <message>
        <source>Check Sent before sending this draft again.</source>
        <translation>再次发送此草稿前，请先检查“已发送”。</translation>
    </message>
    <message>
        <source>Confirm the duplicate-delivery risk before sending.</source>
        <translation>发送前请确认重复投递的风险。</translation>
    </message>
    <message>
        <source>Add at least one recipient before sending.</source>
        <translation>发送前请至少添加一位收件人。</translation>
    </message>
    <message>
        <source>The message changed while saving. Review it and send again.</source>
        <translation>保存期间邮件已更改。请检查后再次发送。</translation>
    </message>
    <message>
        <source>Retrying from Outbox…</source>
        <translation>正在从发件箱重试…</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>正在发送…</translation>
    </message>
    <message>
        <source>Send failed. The message is available in Outbox for retry.</source>
        <translation>发送失败。邮件保留在发件箱中，可重试。</translation>
    </message>
    <message>
        <source>Send failed. Your draft is still saved on this computer.</source>
        <translation>发送失败。你的草稿仍保存在这台电脑上。</translation>
    </message>
    <message>
        <source>Message is already in Outbox for delivery.</source>
        <translation>邮件已在发件箱中等待投递。</translation>
    </message>
    <message>
        <source>Message sent.</source>
        <translation>邮件已发送。</translation>
    </message>
    <message>
        <source>Message handed to Outbox for delivery.</source>
        <translation>邮件已交给发件箱投递。</translation>
    </message>
    <message>
        <source>The scheduled message could not be cancelled.</source>
        <translation>无法取消已安排的邮件。</translation>
    </message>
    <message>
        <source>Scheduled send cancelled. The message is editable again.</source>
        <translation>已取消定时发送。邮件可以再次编辑。</translation>
    </message>
    <message>
        <source>Review Before Sending</source>
        <translation>发送前检查</translation>
    </message>
    <message>
        <source>Send Anyway</source>
        <translation>仍然发送</translation>
    </message>
    <message>
        <source>Message May Be Delivered Twice</source>
        <translation>邮件可能被投递两次</translation>
    </message>
    <message>
        <source>The original attempt may already have reached the recipients. Check Sent first. Only continue if sending a possible duplicate is acceptable.</source>
        <translation>最初的发送可能已经送达收件人。请先检查“已发送”。只有在可以接受可能重复发送时才继续。</translation>
    </message>
    <message>
        <source>Send Later</source>
        <translation>稍后发送</translation>
    </message>
    <message>
        <source>Send Immediately</source>
        <translation>立即发送</translation>
    </message>
    <message>
        <source>Send in 1 Hour</source>
        <translation>1 小时后发送</translation>
    </message>
    <message>
        <source>Send Tomorrow at 9:00</source>
        <translation>明天 9:00 发送</translation>
    </message>
    <message>
        <source>Schedule Send…</source>
        <translation>定时发送…</translation>
    </message>
    <message>
        <source>Undo Send</source>
        <translation>撤销发送</translation>
    </message>
    <message>
        <source>Retry Send</source>
        <translation>重试发送</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Bold</source>
        <translation>粗体</translation>
    </message>
    <message>
        <source>Italic</source>
        <translation>斜体</translation>
    </message>
    <message>
        <source>Underline</source>
        <translation>下划线</translation>
    </message>
    <message>
        <source>Insert Link</source>
        <translation>插入链接</translation>
    </message>
    <message>
        <source>Bulleted List</source>
        <translation>项目符号列表</translation>
    </message>
    <message>
        <source>Numbered List</source>
        <translation>编号列表</translation>
    </message>
    <message>
        <source>Inline Image…</source>
        <translation>内嵌图片…</translation>
    </message>
    <message>
        <source>Fonts</source>
        <translation>字体</translation>
    </message>
    <message>
        <source>Templates and Quick Replies</source>
        <translation>模板和快速回复</translation>
    </message>
    <message>
        <source>Formatting</source>
        <translation>格式</translation>
    </message>
    <message>
        <source>Images</source>
        <translation>图片</translation>
    </message>
    <message>
        <source>The selected image could not be inserted.</source>
        <translation>无法插入所选图片。</translation>
    </message>
    <message>
        <source>Quick Replies</source>
        <translation>快速回复</translation>
    </message>
    <message>
        <source>Thanks — received</source>
        <translation>谢谢——已收到</translation>
    </message>
    <message>
        <source>Thanks — received. I’ll review this and follow up shortly.</source>
        <translation>谢谢——已收到。我会查看并尽快跟进。</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>已批准</translation>
    </message>
    <message>
        <source>Approved. Please proceed.</source>
        <translation>已批准，请继续。</translation>
    </message>
    <message>
        <source>Need more information</source>
        <translation>需要更多信息</translation>
    </message>
    <message>
        <source>Thanks. Could you share a little more information so I can help?</source>
        <translation>谢谢。能否再提供一些信息，以便我提供帮助？</translation>
    </message>
    <message>
        <source>Saved Templates</source>
        <translation>已存储的模板</translation>
    </message>
    <message>
        <source>Delete Template</source>
        <translation>删除模板</translation>
    </message>
    <message>
        <source>Save Current Message as Template…</source>
        <translation>将当前邮件存储为模板…</translation>
    </message>
    <message>
        <source>Schedule Send</source>
        <translation>定时发送</translation>
    </message>
    <message>
        <source>Choose when this message should leave your Outbox.</source>
        <translation>选择这封邮件何时离开发件箱。</translation>
    </message>
    <message>
        <source>Local Queue</source>
        <translation>本地队列</translation>
    </message>
    <message>
        <source>Scheduled messages are queued on this computer.</source>
        <translation>定时邮件在这台电脑上排队。</translation>
    </message>
    <message>
        <source>Quick choices</source>
        <translation>快速选择</translation>
    </message>
    <message>
        <source>In 1 Hour</source>
        <translation>1 小时后</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>明天</translation>
    </message>
    <message>
        <source>Monday</source>
        <translation>星期一</translation>
    </message>
    <message>
        <source>Delivery Time</source>
        <translation>发送时间</translation>
    </message>
    <message>
        <source>Delivery time</source>
        <translation>送达时间</translation>
    </message>
    <message>
        <source>Easy to Change</source>
        <translation>随时可改</translation>
    </message>
    <message>
        <source>The message stays in Outbox until this time, and you can undo it before delivery.</source>
        <translation>邮件会留在发件箱直到此时，送出前你可以撤销。</translation>
    </message>
    <message>
        <source>Save as Template</source>
        <translation>存储为模板</translation>
    </message>
    <message>
        <source>Reuse this subject and message body later.</source>
        <translation>以后可重复使用此主题和邮件正文。</translation>
    </message>
    <message>
        <source>Templates are stored locally.</source>
        <translation>模板存储在本地。</translation>
    </message>
    <message>
        <source>Save Template</source>
        <translation>存储模板</translation>
    </message>
    <message>
        <source>Template Name</source>
        <translation>模板名称</translation>
    </message>
    <message>
        <source>e.g. Project follow-up</source>
        <translation>例如：项目跟进</translation>
    </message>
    <message>
        <source>An existing template with this name will be replaced.</source>
        <translation>将替换同名的现有模板。</translation>
    </message>
    <message>
        <source>Recipients and attachments aren’t included.</source>
        <translation>不包括收件人和附件。</translation>
    </message>
    <message>
        <source>Add a destination to the selected text.</source>
        <translation>为所选文字添加链接地址。</translation>
    </message>
    <message>
        <source>Web + Email</source>
        <translation>网页 + 邮件</translation>
    </message>
    <message>
        <source>Applies to selected text only.</source>
        <translation>仅应用于所选文字。</translation>
    </message>
    <message>
        <source>Web or Email Address</source>
        <translation>网页或电子邮件地址</translation>
    </message>
    <message>
        <source>Clear Address</source>
        <translation>清除地址</translation>
    </message>
    <message>
        <source>Domains use HTTPS automatically.</source>
        <translation>域名自动使用 HTTPS。</translation>
    </message>
</context>
</TS>
