// One mail carrying one VAT invoice twice, as a scanned PDF and as its XML,
// received from the test peers' Dovecot by a real core in this process with
// the program's recognition callback registered: the core's worker reads
// the scan through the recognition (tesseract), whose text gives the
// seller's tax id with an O where the XML has a 0, and the XML through its
// extractor. The library holds one invoice with both documents, its fields
// the XML's, counted once in the totals and listed once in an export.
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/app/PimoMacApp.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "invoices/document_pictures.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;

#define CORE_JSON_EQ(actual, expected)                                                                \
  do {                                                                                                \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);                              \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

namespace invoicemaildocumentstest {

// What the XML says; the scan says the same but for one letter.
constexpr const char* kNumber = "24112000000012345678";
constexpr const char* kSellerTaxId = "91110108MA0102345X";
constexpr const char* kScannedSellerTaxId = "91110108MAO102345X";

QByteArray invoiceXml() {
  return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>)") + kNumber + R"(</InvoiceNumber></Header>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>北京测试科技有限公司</SellerName><SellerIdNum>)" + kSellerTaxId + R"(</SellerIdNum>
  <BuyerName>上海买方有限公司</BuyerName><BuyerIdNum>91310000MA1FL00001</BuyerIdNum>
  <TotalTax-includedAmount>1234.56</TotalTax-includedAmount>
</EInvoice>)";
}

// A PDF whose one page is a picture of the invoice's lines (no text layer):
// only a recognition reads it.
QByteArray scannedPdf() {
  const QStringList lines{QStringLiteral("电子发票（增值税专用发票）"),
                          QStringLiteral("发票号码：%1").arg(QLatin1String(kNumber)),
                          QStringLiteral("开票日期：2024年03月01日"),
                          QStringLiteral("购买方名称：上海买方有限公司"),
                          QStringLiteral("购买方纳税人识别号：91310000MA1FL00001"),
                          QStringLiteral("销售方名称：北京测试科技有限公司"),
                          QStringLiteral("销售方纳税人识别号：%1").arg(QLatin1String(kScannedSellerTaxId)),
                          QStringLiteral("价税合计（小写）¥1234.56")};
  return pimo::test::invoices::pdfBytes(
      {{QString(), pimo::test::invoices::linesImage(lines, QStringLiteral("Noto Sans CJK SC"), 42, {1700, 2200})}});
}

std::string base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  std::string out;
  for (qsizetype at = 0; at < encoded.size(); at += 76) out += encoded.mid(at, 76).toStdString() + "\r\n";
  return out;
}

std::string attachmentPart(const char* mime, const char* name, const QByteArray& bytes) {
  return std::string("--pair\r\nContent-Type: ") + mime + "; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(bytes);
}

std::string invoiceMail(const std::string& to) {
  const std::string date = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::RFC2822Date).toStdString();
  return "From: 北京测试科技有限公司 <billing@seller.pimo.test>\r\nTo: " + to +
         "\r\nSubject: =?UTF-8?B?" + QByteArray("您的电子发票").toBase64().toStdString() + "?=\r\nDate: " + date +
         "\r\nMessage-ID: <pair-" + std::to_string(::getpid()) +
         "@seller.pimo.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"pair\"\r\n\r\n"
         "--pair\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nInvoice attached.\r\n" +
         attachmentPart("application/pdf", "fapiao.pdf", scannedPdf()) +
         attachmentPart("application/xml", "fapiao.xml", invoiceXml()) + "--pair--\r\n";
}

}  // namespace invoicemaildocumentstest

using namespace invoicemaildocumentstest;

class InvoiceMailDocumentsCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/invoice-pair-XXXXXX"};
  QString root_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    QVERIFY(pimo::client::registerTextRecognition(&invoiceTextRecognitionCallback));
    peers_ = pimo::test::mailbox::startImapPeers();
    const auto user = peers_->add_user("pair" + std::to_string(::getpid()));
    pimo::test::mailbox::appendToInbox(*peers_, user, invoiceMail(user.email),
                                       QDateTime::currentSecsSinceEpoch() - 600);
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.invoice-pair");
    root_ = data_.path() + "/io.tesmor.pimo";
    QVERIFY(!pimo::test::mailbox::addSyncedAccount(*peers_, user, root_).empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  Q_SLOT void theScanAndItsXmlAreOneInvoice() {
    auto service = pimo::client::PimoCoreService::create(root_);
    auto send = [&](const char* method, const ordered_json& params) {
      return ordered_json::parse(pimo::test::mailbox::finishCoreTask(
                                     service->send(method, QByteArray::fromStdString(params.dump())))
                                     .toStdString());
    };
    // Both documents are attached once the worker has handled the message.
    ordered_json listed;
    std::vector<ordered_json> details;
    auto handled = [&] {
      listed = send("invoices.list", {{"includeFacets", true}});
      details.clear();
      std::size_t documents = 0;
      for (const auto& invoice : listed["data"]["invoices"]) {
        details.push_back(send("invoices.get", {{"invoiceId", invoice["invoiceId"]}})["data"]["invoice"]);
        documents += details.back()["documents"].size();
      }
      return documents >= 2;
    };
    const QDeadlineTimer deadline(240000);
    bool done = false;
    while (!(done = handled()) && !deadline.hasExpired()) QTest::qWait(1000);
    QVERIFY2(done, listed.dump().c_str());
    QTest::qWait(2000);  // a second invoice of the job would be stored by now
    QVERIFY(handled());

    std::string held;  // what the library holds, for a failure's message
    for (const auto& d : details) {
      held += d["issuerTaxId"].dump() + " " + std::to_string(d["amountTotalMinor"].get<std::int64_t>()) + " [";
      for (const auto& document : d["documents"]) held += document["format"].get<std::string>() + " ";
      held += "]; ";
    }
    held += "totals " + listed["data"]["totals"].dump();
    QVERIFY2(details.size() == 1, held.c_str());
    const ordered_json& invoice = details[0];
    CORE_JSON_EQ(invoice["invoiceNumber"], ordered_json(kNumber));
    CORE_JSON_EQ(invoice["issuerTaxId"], ordered_json(kSellerTaxId));
    CORE_JSON_EQ(invoice["issuer"], ordered_json("北京测试科技有限公司"));
    CORE_JSON_EQ(invoice["providerKind"], ordered_json("vat_cn_xml"));
    CORE_JSON_EQ(invoice["amountTotalMinor"], ordered_json(123456));
    std::set<std::string> formats;
    for (const auto& document : invoice["documents"]) formats.insert(document["format"].get<std::string>());
    QVERIFY2((formats == std::set<std::string>{"pdf", "xml"}), invoice["documents"].dump().c_str());
    const ordered_json totals = listed["data"]["totals"];
    CORE_JSON_EQ(totals["totalCount"], ordered_json(1));
    CORE_JSON_EQ(totals["amounts"], ordered_json::parse(R"([{"amountTotalMinor":123456,"currency":"CNY"}])"));
    // The duplicate review has nothing to offer: there is one invoice.
    QCOMPARE(send("invoices.duplicates.listCandidates", ordered_json::object())["data"]["groups"].size(),
             std::size_t(0));
    // The list an export writes names it once.
    const QString list = data_.filePath("list.csv");
    const ordered_json exported =
        send("invoices.export", {{"template", "csv"}, {"includeNeedsReview", true}, {"destinationPath", list.toStdString()}});
    QVERIFY2(exported["ok"] == true, exported.dump().c_str());
    CORE_JSON_EQ(exported["data"]["count"], ordered_json(1));
    QFile written(list);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll().count(kNumber), qsizetype(1));

    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(InvoiceMailDocumentsCoreTest)
#include "invoice_mail_documents_core_test.moc"
