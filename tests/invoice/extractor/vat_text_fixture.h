// The text of a made-up VAT electronic invoice with every labelled field,
// as its text layer reads line by line.
#pragma once

#include <string>
#include <vector>

namespace pimo::test {

inline std::vector<std::string> vat_invoice_lines() {
  return {"电子发票（普通发票）",
          "发票号码：24442000000012345678",
          "发票代码：044001900111",
          "开票日期：2024年03月01日",
          "购买方名称：北京测试科技有限公司 纳税人识别号：91110000MA01ABCD1X",
          "销售方名称：上海示例贸易有限公司 纳税人识别号：91310000MA02WXYZ9K",
          "项目名称 技术服务费",
          "价税合计（大写）壹仟贰佰叁拾肆圆伍角陆分（小写）¥1,234.56",
          "校验码：1234 5678 9012 3456 7890"};
}

inline std::string vat_invoice_text() {
  std::string out;
  for (const auto& l : vat_invoice_lines()) out += l + "\n";
  return out;
}

}  // namespace pimo::test
