// The provider kinds the add-account form offers, in the form's order.
//
//   auto provider = supportedMailProvider("qq");        // SupportedMailProvider::qq
//   rawValue(SupportedMailProvider::tencentEnterprise);  // "tencentEnterprise"
//
// Construction is exact (case-sensitive, untrimmed); isUnsupportedProviderID
// (CoreAccountRepository.h) is the lenient test for ids the core stored.
// `tencentEnterprise` lives in the application alone: the core receives and
// stores such an account as "custom" with the enterprise servers.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <array>
#include <optional>

namespace pimo::ui {

enum class SupportedMailProvider { gmail, netease163, qq, mail139, mail189, aliyun, icloud, tencentEnterprise, custom };

inline constexpr std::array<SupportedMailProvider, 9> allSupportedMailProviders = {
    SupportedMailProvider::gmail,   SupportedMailProvider::netease163, SupportedMailProvider::qq,
    SupportedMailProvider::mail139, SupportedMailProvider::mail189,    SupportedMailProvider::aliyun,
    SupportedMailProvider::icloud,  SupportedMailProvider::tencentEnterprise, SupportedMailProvider::custom};

QString rawValue(SupportedMailProvider provider);
std::optional<SupportedMailProvider> supportedMailProvider(const QString& raw);
// Hashes as its raw value does.
inline size_t qHash(SupportedMailProvider provider, size_t seed = 0) { return qHash(rawValue(provider), seed); }

// The localised name the form shows ("QQ Mail"; "Gmail" and "iCloud Mail"
// stay as they are in every language).
QString displayName(SupportedMailProvider provider);
// The badge's monogram ("Q", "163", "@").
QString monogram(SupportedMailProvider provider);

}  // namespace pimo::ui
