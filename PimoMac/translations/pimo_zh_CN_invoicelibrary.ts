<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Pimo</name>
    <message>
        <source>Rent</source>
        <translation>房租</translation>
    </message>
    <message>
        <source>Hotel</source>
        <translation>酒店</translation>
    </message>
    <message>
        <source>Flight</source>
        <translation>机票</translation>
    </message>
    <message>
        <source>Rail</source>
        <translation>火车</translation>
    </message>
    <message>
        <source>Taxi</source>
        <translation>打车</translation>
    </message>
    <message>
        <source>Dining</source>
        <translation>餐饮</translation>
    </message>
    <message>
        <source>Office Supplies</source>
        <translation>办公用品</translation>
    </message>
    <message>
        <source>Software &amp; Services</source>
        <translation>软件与服务</translation>
    </message>
    <message>
        <source>Communications</source>
        <translation>通信</translation>
    </message>
    <message>
        <source>Logistics</source>
        <translation>物流</translation>
    </message>
    <message>
        <source>Utilities</source>
        <translation>水电燃气</translation>
    </message>
    <message>
        <source>Medical</source>
        <translation>医疗</translation>
    </message>
    <message>
        <source>Education</source>
        <translation>教育</translation>
    </message>
    <message>
        <source>Shopping</source>
        <translation>购物</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>出行</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>其他</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>图片</translation>
    </message>
    <message>
        <source>Unknown Issuer</source>
        <translation>未知开票方</translation>
    </message>
    <message>
        <source>Unrecognized Party</source>
        <translation>未识别的购买方</translation>
    </message>
    <message>
        <source>No Date</source>
        <translation>无日期</translation>
    </message>
    <message>
        <source>Add to Selection</source>
        <translation>加入所选</translation>
    </message>
    <message>
        <source>Remove from Selection</source>
        <translation>从所选中移除</translation>
    </message>
    <message>
        <source>Invoice Number</source>
        <translation>发票号码</translation>
    </message>
    <message>
        <source>Category</source>
        <translation>类别</translation>
    </message>
    <message>
        <source>Quick Look</source>
        <translation>快速查看</translation>
    </message>
</context>
</TS>
