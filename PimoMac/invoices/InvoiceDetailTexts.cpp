/*
 * Works out the names, symbols, sizes, status texts and file names shown for one invoice from its
 * wire records. The functions keep no state; most are a chain of tests in which the first match
 * wins, so the order of the tests is the rule. primaryDocument feeds the suggested file name, and
 * invoiceByteCountText feeds a document's size line. File names taken from a document or a source
 * path go through invoiceOriginalFileName before they are returned.
 */
#include "PimoMac/invoices/InvoiceDetailTexts.h"

#include <QtCore/QLocale>
#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>

#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

QString headerPartyName(const wire::InvoiceSummary& invoice) {
  if (invoice.buyer && !invoice.buyer->empty()) return QString::fromStdString(*invoice.buyer);
  if (invoice.issuer) return QString::fromStdString(*invoice.issuer);
  return tr("Unknown Issuer");
}

// Returns a copy, so the result stays valid after the vector changes. With several marked primary,
// the earliest in the list wins.
std::optional<wire::InvoiceDocument> primaryDocument(const std::vector<wire::InvoiceDocument>& documents) {
  const auto primary = std::find_if(documents.begin(), documents.end(), [](const auto& d) { return d.isPrimary; });
  if (primary != documents.end()) return *primary;
  if (!documents.empty()) return documents.front();
  return std::nullopt;
}

QString invoiceDocumentSymbol(const std::string& format) {
  if (format == "pdf") return QStringLiteral("doc.richtext.fill");
  if (format == "ofd") return QStringLiteral("doc.text.fill");
  if (format == "xml") return QStringLiteral("chevron.left.forwardslash.chevron.right");
  if (format == "image") return QStringLiteral("photo.fill");
  return QStringLiteral("doc.fill");
}

// "ofd" has a symbol of its own above but no preview, so the two lists must not be merged.
bool isPreviewableFormat(const std::string& format) {
  return format == "pdf" || format == "xml" || format == "image";
}

QString invoiceByteCountText(std::int64_t bytes) {
  const QLocale locale;
  // Counts under 1000 of either sign end here. The loop below therefore runs at least once, and
  // unit is 0 or more when it indexes kUnits.
  if (bytes < 1000 && bytes > -1000) return format(tr("%lld bytes"), bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // Index 5 is the last unit, EB; the largest 64-bit count is about 9.2 EB, so it needs no further
  // one. For example, 5,200,000 is divided twice and gives 5.2 with unit 1, MB.
  while (std::abs(value) >= 1000 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  // Whole kilobytes; one decimal from megabytes on, as the system writes them.
  const int decimals = unit == 0 ? 0 : 1;
  QString number = locale.toString(value, 'f', decimals);
  if (decimals > 0) {
    // Takes the separator and zero as this locale writes them, ".0" in English, so that 5,000,000
    // bytes read "5 MB" and not "5.0 MB". A comma locale is handled the same way.
    const QString zero = locale.toString(0.0, 'f', decimals).mid(1);
    if (number.endsWith(zero)) number.chop(zero.size());
  }
  return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString documentSizeLine(const wire::InvoiceDocument& document) {
  return format(tr("%@ · %@"), QString::fromStdString(document.format).toUpper(),
                invoiceByteCountText(document.sizeBytes));
}

InvoiceOriginalStatus invoiceOriginalStatus(const wire::InvoiceDetail& detail) {
  // A stored original is tested before a provider, so an invoice with both reports the local file.
  // Presence alone counts; the hash is not looked into.
  if (detail.blobSha256)
    return {InvoiceOriginalState::legacy, tr("Original invoice file is stored locally"),
            tr("Legacy original-file record")};
  if (detail.remoteOriginal)
    return {InvoiceOriginalState::provider, tr("Original invoice file is available from the provider"),
            format(tr("Pimo securely retrieves originals from %@ (%@). You can retry now."),
                   QString::fromStdString(detail.remoteOriginal->provider),
                   QString::fromStdString(detail.remoteOriginal->host))};
  // One literal: the catalogue's key.
  static const char* const kNotDownloaded =
      "Pimo automatically retries missing originals. You can also open the source email or import a local file.";
  return {InvoiceOriginalState::notDownloaded, tr("Original invoice file has not been downloaded"), tr(kNotDownloaded)};
}

std::optional<QString> originalRecoveryText(const std::optional<wire::InvoiceOriginalHealth>& health) {
  if (!health || health->state == "complete") return std::nullopt;
  // Any state other than "complete" and "recovering", including one added later, gets the text
  // that asks the user to act.
  if (health->state == "recovering")
    return tr("Saved originals are available. Pimo will automatically retry the remaining downloads.");
  return tr("Some originals need attention. Open the source email or import the original file.");
}

QString sourceKindTitle(const std::string& kind) {
  // An unknown or empty kind counts as mail here and in sourceKindSymbol, so title and symbol stay
  // in step.
  return kind == "manual" ? tr("File Import") : tr("Collected from Mail");
}

QString sourceKindSymbol(const std::string& kind) {
  return kind == "manual" ? QStringLiteral("square.and.arrow.down") : QStringLiteral("envelope");
}

namespace {

QString originalExtension(const wire::InvoiceDetail& detail) {
  // Looks for "ofd" anywhere in the provider kind, in any letter case; everything else is taken to
  // be a PDF.
  return QString::fromStdString(detail.providerKind).toLower().contains(QLatin1String("ofd")) ? QStringLiteral("ofd")
                                                                                             : QStringLiteral("pdf");
}

}  // namespace

QString suggestedOriginalFileName(const wire::InvoiceDetail& detail) {
  if (const auto document = primaryDocument(detail.documents))
    return invoiceOriginalFileName(QString::fromStdString(document->filename), QString::fromStdString(document->format),
                                   QString::fromStdString(document->mimeType));
  if (detail.sourceRef && detail.sourceRef->fileUri) {
    QString rest = QString::fromStdString(*detail.sourceRef->fileUri);
    rest.remove(QStringLiteral("file://"));
    const QString component = QUrl::fromLocalFile(rest).fileName();
    if (!component.isEmpty()) return invoiceOriginalFileName(component, originalExtension(detail), std::nullopt);
  }
  // Both branches are strings inside detail, so the reference copies nothing and lives as long as
  // the argument.
  const std::string& stem = detail.invoiceNumber ? *detail.invoiceNumber : detail.invoiceId;
  return QString::fromStdString(stem) + QLatin1Char('.') + originalExtension(detail);
}

QString originalsPackageFileName(const wire::InvoiceDetail& detail) {
  // The id passes through sanitizedFileNameComponent because it becomes part of a file name.
  return QStringLiteral("Invoice-") + sanitizedFileNameComponent(QString::fromStdString(detail.invoiceId)) +
         QStringLiteral(".zip");
}

}  // namespace pimo::ui
