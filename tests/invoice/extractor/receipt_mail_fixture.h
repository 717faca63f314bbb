// A receipt mail for the extractor tests: the owned strings behind one
// ExtractInput (an HTML body with its sender domain, subject and file name).
#pragma once

#include <optional>
#include <string>

#include "core/invoice/extractor/interface.h"

namespace pimo::test {

struct ReceiptMail {
  std::optional<std::string> domain;
  std::optional<std::string> subject;
  std::optional<std::string> body{};
  std::optional<std::string> filename{};
  invoice::extractor::ExtractHints hints{};
  invoice::extractor::MailFacts facts{};
  invoice::extractor::ExtractInput input() {
    facts.subject = subject;
    invoice::extractor::ExtractInput in;
    in.mime = "text/html";
    in.hints = &hints;
    in.mail = &facts;
    if (domain) in.sender_domain = *domain;
    if (body) in.body_text = *body;
    if (filename) in.filename = *filename;
    return in;
  }
};

}  // namespace pimo::test
