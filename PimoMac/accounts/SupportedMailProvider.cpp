/*
 * Maps each mail provider kind to its raw identifier, localised name and badge text, and turns an
 * identifier back into the kind. Identifiers and monograms share one constant table, read by index
 * in one direction and by search in the other, while display names come from a switch that
 * translates at call time.
 */
#include "PimoMac/accounts/SupportedMailProvider.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

struct ProviderRow {
  SupportedMailProvider provider;
  const char* raw;
  const char* monogram;
};

// Rows must stand in the enum's declaration order, since rowOf uses the enum value as the index:
// qq is 2 and so reads the third row. A provider inserted in the enum alone would shift the
// lookups after it.
constexpr ProviderRow providerRows[] = {
    {SupportedMailProvider::gmail, "gmail", "G"},
    {SupportedMailProvider::netease163, "netease163", "163"},
    {SupportedMailProvider::qq, "qq", "Q"},
    {SupportedMailProvider::mail139, "mail139", "139"},
    {SupportedMailProvider::mail189, "mail189", "189"},
    {SupportedMailProvider::aliyun, "aliyun", "A"},
    {SupportedMailProvider::icloud, "icloud", "i"},
    {SupportedMailProvider::tencentEnterprise, "tencentEnterprise", "T"},
    {SupportedMailProvider::custom, "custom", "@"},
};

const ProviderRow& rowOf(SupportedMailProvider provider) { return providerRows[static_cast<int>(provider)]; }

}  // namespace

QString rawValue(SupportedMailProvider provider) { return QString::fromLatin1(rowOf(provider).raw); }

std::optional<SupportedMailProvider> supportedMailProvider(const QString& raw) {
  for (const ProviderRow& row : providerRows)
    if (raw == QLatin1String(row.raw)) return row.provider;
  return std::nullopt;
}

QString displayName(SupportedMailProvider provider) {
  switch (provider) {
    case SupportedMailProvider::gmail:
      return QStringLiteral("Gmail");
    case SupportedMailProvider::netease163:
      return tr("NetEase 163 Mail");
    case SupportedMailProvider::qq:
      return tr("QQ Mail");
    case SupportedMailProvider::mail139:
      return tr("139 Mail");
    case SupportedMailProvider::mail189:
      return tr("189 Mail");
    case SupportedMailProvider::aliyun:
      return tr("Aliyun Mail");
    case SupportedMailProvider::icloud:
      return QStringLiteral("iCloud Mail");
    case SupportedMailProvider::tencentEnterprise:
      return tr("Tencent Enterprise Mail");
    case SupportedMailProvider::custom:
      return tr("Custom IMAP / SMTP");
  }
  // Reached only by a value outside the enum; each named kind returns above.
  return {};
}

QString monogram(SupportedMailProvider provider) { return QString::fromLatin1(rowOf(provider).monogram); }

}  // namespace pimo::ui
