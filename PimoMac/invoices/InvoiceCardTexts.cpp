/*
 * Turns an invoice record into the texts its card and its accessibility summary show: party names,
 * amount, number, category, date, source and format labels. invoiceCardTexts and
 * invoiceAccessibilitySummary are the entry points for a whole record and share the amount and
 * date helpers. A category is chosen by searching the issuer's name for keywords, with the
 * provider kind mostly as the second choice, and is then turned into a title. Currency formatters,
 * day texts and categories are remembered in thread_local tables, so no locking is needed. Each
 * table is emptied whole once it passes its size limit, which costs only recomputation.
 */
#include "PimoMac/invoices/InvoiceCardTexts.h"

#include <unicode/currunit.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <QtCore/QDateTime>
#include <QtCore/QHash>

#include <array>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/support/Localization.h"
#include "core/invoice/money.h"

namespace pimo::ui {

namespace {

using namespace std::string_view_literals;

// Keywords are compared with a lower-cased issuer, so Latin entries in this and the following
// lists must be lower case: "Airways" here would never match.
constexpr std::array<std::u16string_view, 13> kAirline = {
    u"中国国际航空"sv, u"中国南方航空"sv, u"中国东方航空"sv, u"海南航空"sv, u"春秋航空"sv, u"吉祥航空"sv, u"深圳航空"sv,
    u"厦门航空"sv,     u"四川航空"sv,     u"山东航空"sv,     u"航空公司"sv, u"airline"sv,  u"airways"sv};
constexpr std::array<std::u16string_view, 5> kRail = {u"中国铁路"sv, u"铁路局"sv, u"12306"sv, u"高铁"sv, u"火车票"sv};
// "hostel" needs its own entry because it does not contain "hotel".
constexpr std::array<std::u16string_view, 7> kHotel = {u"酒店"sv, u"宾馆"sv, u"旅馆"sv,  u"住宿"sv,
                                                       u"民宿"sv, u"hotel"sv, u"hostel"sv};
// Whole phrases rather than the bare word for leasing, so a car rental firm such as "汽车租赁" is not
// taken for rent.
constexpr std::array<std::u16string_view, 5> kRent = {u"住房租赁"sv, u"房屋租赁"sv, u"不动产租赁"sv, u"物业管理"sv,
                                                      u"长租公寓"sv};
constexpr std::array<std::u16string_view, 7> kTaxi = {u"滴滴"sv,     u"出租汽车"sv, u"网约车"sv,  u"首汽约车"sv,
                                                      u"曹操出行"sv, u"t3出行"sv,   u"嘀嗒出行"sv};
constexpr std::array<std::u16string_view, 10> kDining = {u"餐饮"sv, u"餐厅"sv, u"酒楼"sv, u"咖啡"sv,       u"茶饮"sv,
                                                         u"小吃"sv, u"烘焙"sv, u"快餐"sv, u"restaurant"sv, u"cafe"sv};
constexpr std::array<std::u16string_view, 5> kOffice = {u"办公用品"sv, u"文具"sv, u"办公耗材"sv, u"图文"sv,
                                                        u"打印服务"sv};
constexpr std::array<std::u16string_view, 6> kTelecom = {u"中国移动"sv, u"中国联通"sv, u"中国电信"sv,
                                                         u"宽带"sv,     u"通信服务"sv, u"通讯服务"sv};
constexpr std::array<std::u16string_view, 7> kLogistics = {u"顺丰"sv,     u"快递"sv,     u"物流"sv,     u"中国邮政"sv,
                                                           u"货运"sv,     u"delivery"sv, u"logistics"sv};
constexpr std::array<std::u16string_view, 6> kUtilities = {u"供电"sv, u"电力"sv,   u"水务"sv,
                                                           u"燃气"sv, u"自来水"sv, u"热力"sv};
constexpr std::array<std::u16string_view, 7> kMedical = {u"医院"sv, u"医疗"sv, u"医药"sv, u"药房"sv,
                                                         u"药店"sv, u"体检"sv, u"诊所"sv};
constexpr std::array<std::u16string_view, 6> kEducation = {u"教育"sv, u"培训"sv, u"学校"sv,
                                                           u"大学"sv, u"学院"sv, u"课程"sv};
// The cloud seller is spelled in full: an issuer that merely contains "amazon" does not match here
// and can still become shopping through its provider kind.
constexpr std::array<std::u16string_view, 10> kSoftware = {
    u"openai"sv, u"github"sv,   u"microsoft"sv, u"阿里云"sv,   u"腾讯云"sv,
    u"华为云"sv, u"amazon web services"sv, u"cloudflare"sv, u"软件服务"sv, u"云计算"sv};

// The issuer's lists in the order of the rules (rail sits between airline
// and hotel, behind the 12306 key).
struct IssuerRule {
  // A view of one of the constant arrays above, which live as long as the program; a span over a
  // temporary list would dangle.
  std::span<const std::u16string_view> keywords;
  InvoiceCategory category;
};
// The order is the precedence, as the first list that matches wins. "大学医院" holds a medical and an
// education keyword and comes out as medical; "酒店餐饮" comes out as hotel, not dining. Moving a row
// changes the category of such names.
const std::array<IssuerRule, 11> kIssuerRulesAfterRail = {{
    {kHotel, InvoiceCategory::hotel},
    {kRent, InvoiceCategory::rent},
    {kTaxi, InvoiceCategory::taxi},
    {kDining, InvoiceCategory::dining},
    {kOffice, InvoiceCategory::officeSupplies},
    {kTelecom, InvoiceCategory::communications},
    {kLogistics, InvoiceCategory::logistics},
    {kUtilities, InvoiceCategory::utilities},
    {kMedical, InvoiceCategory::medical},
    {kEducation, InvoiceCategory::education},
    {kSoftware, InvoiceCategory::softwareServices},
}};

// Wraps the characters without copying them, so the result is valid only as long as the text
// behind it.
QStringView view(std::u16string_view text) { return QStringView(text.data(), static_cast<qsizetype>(text.size())); }

// Whole-string, case-sensitive equality, unlike the substring search used for issuers; the key
// must already be normalised.
bool isOneOf(const QString& key, std::initializer_list<std::u16string_view> keys) {
  for (std::u16string_view k : keys)
    if (key == view(k)) return true;
  return false;
}

// Exactly three ASCII letters: what ICU takes as a currency (it reads the
// first three letters of anything longer and XXX for nothing).
bool isCurrencyCode(const QString& code) {
  if (code.size() != 3) return false;
  for (const QChar c : code)
    if (c.unicode() > 127 || !c.isLetter()) return false;
  return true;
}

// The minor units as a plain decimal of the currency's units ("-123.45").
std::string decimalOf(std::int64_t minor, int exponent) {
  // Works on digits as text, so no amount is rounded on the way. With minor -5 and exponent 2, "5"
  // is padded to "005", the point goes in before the last two digits to give "0.05", and the sign
  // makes it "-0.05".
  const bool negative = minor < 0;
  // The magnitude in unsigned arithmetic: the smallest value has no positive twin.
  std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(minor) : std::uint64_t(minor);
  std::string digits = std::to_string(magnitude);
  if (exponent > 0) {
    // Pads until one digit is left in front of the point; without it the insert position below
    // would be zero or wrap below zero.
    if (static_cast<int>(digits.size()) <= exponent)
      digits.insert(0, std::string(static_cast<std::size_t>(exponent) - digits.size() + 1, '0'));
    digits.insert(digits.size() - static_cast<std::size_t>(exponent), 1, '.');
  }
  return negative ? "-" + digits : digits;
}

// One formatter per locale and code on each thread: making one costs far
// more than formatting with it.
const icu::number::LocalizedNumberFormatter* currencyFormatter(const QString& localeName, const QString& code) {
  // Callers get a pointer into this map. Map nodes stay put when others are added, but the clear
  // below frees them all, so a pointer must be used before the next call on the same thread and
  // not stored.
  thread_local std::map<QString, icu::number::LocalizedNumberFormatter> formatters;
  const QString key = localeName + QLatin1Char('|') + code;
  if (auto found = formatters.find(key); found != formatters.end()) return &found->second;
  UErrorCode status = U_ZERO_ERROR;
  const icu::CurrencyUnit unit(reinterpret_cast<const char16_t*>(code.utf16()), status);
  // A failure is not remembered, so the same code is tried again at the next call.
  if (U_FAILURE(status)) return nullptr;
  icu::number::LocalizedNumberFormatter formatter =
      icu::number::NumberFormatter::withLocale(icu::Locale(localeName.toUtf8().constData())).unit(unit);
  // Emptied before the new entry goes in, so the pointer returned is never one that was just
  // freed.
  if (formatters.size() >= 64) formatters.clear();
  return &formatters.emplace(key, std::move(formatter)).first->second;
}

// The day's text, kept per day of the invoice calendar for the locale last
// asked: a library of cards names the same few hundred days again and again.
QString dateText(std::int64_t ms, const QLocale& locale) {
  constexpr std::int64_t kDayMs = 86'400'000;
  thread_local QString cachedLocale;
  thread_local QHash<std::int64_t, QString> days;
  const QString name = locale.name();
  // The table holds one locale at a time, since its key is the day alone; without this reset,
  // texts of the former locale would be returned. Alternating between two locales therefore
  // empties it at every switch.
  if (name != cachedLocale || days.size() > 4096) {
    days.clear();
    cachedLocale = name;
  }
  // The invoice calendar's zone is a fixed offset (read once): whole days of it.
  static const std::int64_t offsetMs =
      std::int64_t(invoiceTimeZone().offsetFromUtc(QDateTime::fromMSecsSinceEpoch(0))) * 1000;
  // Moves the instant into the invoice calendar, so that the division below cuts at that
  // calendar's midnight and not at UTC's.
  const std::int64_t shifted = ms + offsetMs;
  // Rounds down for times before 1970 too. A shifted value of -1 gives -((1 + 86399999) /
  // 86400000) = -1, and so does -86400000. Plain division would turn -1 into 0 and mix the last
  // day of 1969 with the first of 1970.
  const std::int64_t day = shifted >= 0 ? shifted / kDayMs : -((-shifted + kDayMs - 1) / kDayMs);
  if (auto found = days.constFind(day); found != days.constEnd()) return *found;
  // The text made for the first instant seen on a day serves every later one of that day, so it
  // may depend on nothing finer than the day.
  return *days.insert(day, invoiceDateText(ms, locale));
}

}  // namespace

// A keyword may stand anywhere in the text, and case matters, so callers lower-case the text
// first. Empty text matches none of the lists here.
bool containsAnyKeyword(QStringView text, std::span<const std::u16string_view> keywords) {
  for (std::u16string_view keyword : keywords)
    if (text.contains(view(keyword))) return true;
  return false;
}

// The first match decides, and the issuer's name mostly outranks the provider: a "didi" invoice
// whose issuer contains "酒店" is a hotel. The exception is the railway provider, which is tested
// ahead of every issuer list but the airlines.
InvoiceCategory invoiceCategory(QStringView providerKind, const std::optional<QString>& issuer) {
  // Brings spellings together before the exact comparisons: "Railway-12306" becomes
  // "railway_12306".
  const QString key = providerKind.toString().toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
  // A missing issuer becomes an empty name, which matches no keyword and leaves the choice to the
  // provider.
  const QString name = issuer ? issuer->toLower() : QString();
  if (containsAnyKeyword(name, kAirline)) return InvoiceCategory::flight;
  if (key == QStringView(u"railway_12306") || containsAnyKeyword(name, kRail)) return InvoiceCategory::rail;
  for (const IssuerRule& rule : kIssuerRulesAfterRail)
    if (containsAnyKeyword(name, rule.keywords)) return rule.category;
  // Reached only when no issuer keyword matched.
  if (key == QStringView(u"didi")) return InvoiceCategory::taxi;
  if (key == QStringView(u"ctrip")) return InvoiceCategory::travel;
  if (isOneOf(key, {u"apple", u"openai", u"github", u"microsoft", u"aliyun_invoice"}))
    return InvoiceCategory::softwareServices;
  if (isOneOf(key, {u"jd_invoice", u"amazon"})) return InvoiceCategory::shopping;
  return InvoiceCategory::other;
}

// The cached way in for whole records; the overload above does the deciding. Its result depends on
// nothing but the provider and issuer, so an entry never goes stale.
InvoiceCategory invoiceCategory(const wire::InvoiceSummary& invoice) {
  // Kept per provider and issuer on each thread: a library names the same
  // sellers again and again, and the keyword lists cost far more than a look-up.
  thread_local std::unordered_map<std::string, InvoiceCategory> known;
  // The provider's length first, so no two provider and issuer pairs share a key.
  std::string key = std::to_string(invoice.providerKind.size()) + ':' + invoice.providerKind;
  // Marks whether an issuer is present: "didi" without one is "4:didi0", with issuer "abc" it is
  // "4:didi1abc".
  key += invoice.issuer ? '1' : '0';
  if (invoice.issuer) key += *invoice.issuer;
  // A hit returns before any conversion to QString is made.
  if (auto found = known.find(key); found != known.end()) return found->second;
  const QString kind = QString::fromStdString(invoice.providerKind);
  const InvoiceCategory category = invoiceCategory(
      kind, invoice.issuer ? std::optional<QString>(QString::fromStdString(*invoice.issuer)) : std::nullopt);
  if (known.size() >= 16384) known.clear();
  known.emplace(std::move(key), category);
  return category;
}

// Returns untranslated literals, which the caller must not free. They must stay the same as the
// texts passed to tr in invoiceCategoryTitle. The switch has no default, so compilers that check
// enum switches can point out a category added without a case.
const char* invoiceCategoryKey(InvoiceCategory category) {
  switch (category) {
    case InvoiceCategory::rent: return "Rent";
    case InvoiceCategory::hotel: return "Hotel";
    case InvoiceCategory::flight: return "Flight";
    case InvoiceCategory::rail: return "Rail";
    case InvoiceCategory::taxi: return "Taxi";
    case InvoiceCategory::dining: return "Dining";
    case InvoiceCategory::officeSupplies: return "Office Supplies";
    case InvoiceCategory::softwareServices: return "Software & Services";
    case InvoiceCategory::communications: return "Communications";
    case InvoiceCategory::logistics: return "Logistics";
    case InvoiceCategory::utilities: return "Utilities";
    case InvoiceCategory::medical: return "Medical";
    case InvoiceCategory::education: return "Education";
    case InvoiceCategory::shopping: return "Shopping";
    case InvoiceCategory::travel: return "Travel";
    // Leaves the switch for the shared return below, which also catches a value outside the
    // enumerators.
    case InvoiceCategory::other: break;
  }
  return "Other";
}

QString invoiceCategoryTitle(InvoiceCategory category) {
  // Each title spelled out, so the catalogue check sees every key.
  switch (category) {
    case InvoiceCategory::rent: return tr("Rent");
    case InvoiceCategory::hotel: return tr("Hotel");
    case InvoiceCategory::flight: return tr("Flight");
    case InvoiceCategory::rail: return tr("Rail");
    case InvoiceCategory::taxi: return tr("Taxi");
    case InvoiceCategory::dining: return tr("Dining");
    case InvoiceCategory::officeSupplies: return tr("Office Supplies");
    case InvoiceCategory::softwareServices: return tr("Software & Services");
    case InvoiceCategory::communications: return tr("Communications");
    case InvoiceCategory::logistics: return tr("Logistics");
    case InvoiceCategory::utilities: return tr("Utilities");
    case InvoiceCategory::medical: return tr("Medical");
    case InvoiceCategory::education: return tr("Education");
    case InvoiceCategory::shopping: return tr("Shopping");
    case InvoiceCategory::travel: return tr("Travel");
    case InvoiceCategory::other: break;
  }
  return tr("Other");
}

// Tries the locale's currency format and drops to a plain text at each step that can fail, so the
// result is never empty. With code "USD", 1250 minor units and exponent 2, the formatter receives
// "12.50".
QString invoiceAmountText(QStringView currency, std::int64_t amountMinor, bool amountMissing) {
  // Checked first, so a missing amount is never shown as a number, whatever the currency holds.
  if (amountMissing) return tr("Pending extraction");
  const QString code = currency.toString().toUpper();
  // Shows the currency as it was given, not upper-cased, and the unscaled minor units: "rmb1" with
  // 1250 reads "rmb1 1250".
  auto fallback = [&] { return currency.toString() + QLatin1Char(' ') + QString::number(amountMinor); };
  if (!isCurrencyCode(code)) return fallback();
  // The default locale's name is read at each call and is part of the cache key, so a changed
  // default takes effect at once.
  const icu::number::LocalizedNumberFormatter* formatter = currencyFormatter(QLocale().name(), code);
  if (!formatter) return fallback();
  const int exponent = invoice::money::exponent_for_code(code.toStdString());
  // Passed on as decimal text rather than a double, which cannot hold every whole number above
  // 2^53 exactly.
  const std::string decimal = decimalOf(amountMinor, exponent);
  UErrorCode status = U_ZERO_ERROR;
  const icu::number::FormattedNumber formatted = formatter->formatDecimal(icu::StringPiece(decimal), status);
  if (U_FAILURE(status)) return fallback();
  const icu::UnicodeString text = formatted.toString(status);
  if (U_FAILURE(status) || text.isEmpty()) return fallback();
  // Copies by explicit length, because the ICU buffer belongs to a local string and need not end
  // in a zero.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A list that is present is taken as it stands, even when empty; only an absent one is replaced by
// a kind derived from whether the invoice has an account.
QStringList invoiceSourceKinds(const wire::InvoiceSummary& invoice) {
  QStringList kinds;
  if (invoice.sourceKinds) {
    for (const std::string& kind : *invoice.sourceKinds) kinds << QString::fromStdString(kind);
  } else {
    kinds << (invoice.accountId ? QStringLiteral("mail") : QStringLiteral("manual"));
  }
  return kinds;
}

// Any kind other than "manual" reads as collected from mail, including kinds not known here.
QString invoiceSourceTitle(const QString& kind) {
  return kind == QLatin1String("manual") ? tr("File Import") : tr("Collected from Mail");
}

// The match is exact and case-sensitive; everything else is upper-cased, so "pdf" becomes "PDF".
QString invoiceFormatLabel(const QString& format) {
  return format == QLatin1String("image") ? tr("Image") : format.toUpper();
}

// Fills each text on its own, so one missing field does not affect the others. An absent number or
// date becomes a dash and an absent party a translated phrase, while a party that is present but
// empty stays empty.
InvoiceCardTexts invoiceCardTexts(const wire::InvoiceSummary& invoice, const QLocale& locale) {
  static const QString dash = QStringLiteral("\u2014");
  InvoiceCardTexts texts;
  texts.issuer = invoice.issuer ? QString::fromStdString(*invoice.issuer) : tr("Unknown Issuer");
  texts.buyer = invoice.buyer ? QString::fromStdString(*invoice.buyer) : tr("Unrecognized Party");
  texts.amount = invoiceAmountText(QString::fromStdString(invoice.currency), invoice.amountTotalMinor,
                                   invoice.totalNotRecognised());
  texts.number = invoice.invoiceNumber ? QString::fromStdString(*invoice.invoiceNumber) : dash;
  texts.category = invoiceCategoryTitle(invoiceCategory(invoice));
  texts.date = invoice.issuedAtMs ? dateText(*invoice.issuedAtMs, locale) : dash;
  // One title per kind in the invoice's order, repeats kept.
  for (const QString& kind : invoiceSourceKinds(invoice)) texts.sources << invoiceSourceTitle(kind);
  if (invoice.documentFormats)
    for (const std::string& format : *invoice.documentFormats)
      texts.formats << invoiceFormatLabel(QString::fromStdString(format));
  texts.hasOriginal = invoice.hasOriginalDocument;
  texts.needsReview = invoice.needsReview();
  return texts;
}

// Builds one spoken line from the parts that apply. Unlike the card, it leaves out an absent date
// instead of putting a dash in its place.
QString invoiceAccessibilitySummary(const wire::InvoiceSummary& invoice) {
  QStringList parts;
  parts << (invoice.issuer ? QString::fromStdString(*invoice.issuer) : tr("Unknown Issuer"));
  if (invoice.issuedAtMs) parts << dateText(*invoice.issuedAtMs, QLocale());
  parts << invoiceAmountText(QString::fromStdString(invoice.currency), invoice.amountTotalMinor, false);
  parts << (invoice.hasOriginalDocument ? tr("Original Ready") : tr("Missing Original"));
  if (invoice.needsReview()) parts << tr("Needs Review");
  // A null QString equals an empty one, so this drops both, for instance an issuer that is present
  // but blank; otherwise the joined line would hold a stray comma.
  parts.removeAll(QString());
  return parts.join(QStringLiteral(", "));
}

}  // namespace pimo::ui
