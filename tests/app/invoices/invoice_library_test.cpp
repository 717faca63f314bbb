// The invoice library's body without a window: the categories and amount
// texts, the card's texts and spoken summary, the month sections (their
// order, the invoice calendar's month whatever the computer's zone, "This
// Month" from the clock), and the item model's rows as the invoice model's
// list grows by pages, is replaced, and changes its selection.
#include <QtTest/QtTest>

#include <string>
#include <vector>

#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceMonthSections.h"
#include "PimoMac/wire/WireCoding.h"
#include "harness/app_harness.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::invoices;

namespace {

// A library row as the core sends it, issued at an instant (none: undated).
json row(const std::string& id, std::optional<const char*> issued, json extra = json::object()) {
  // The issue time goes in before extra is merged, so extra has the last word on every key,
  // issuedAtMs included.
  json out = summary(id);
  // Without an instant this helper adds no issue time; the tests below count on such a row coming
  // out undated.
  if (issued) out["issuedAtMs"] = msAt(*issued);
  out.update(extra);
  return out;
}

// The same row passed through the wire decoder, so the tests work on records made as a reply's
// are. A row that does not decode ends the run, since later failures would then only mislead.
wire::InvoiceSummary record(const std::string& id, std::optional<const char*> issued, json extra = json::object()) {
  auto decoded = wire::decode<wire::InvoiceSummary>(row(id, issued, std::move(extra)));
  if (!decoded) qFatal("not a summary");
  return *decoded;
}

// One reply of the list call. The key and array pair makes nlohmann json build an object, and
// nextCursor is left out altogether when there is no cursor, not sent as null.
json page(std::vector<json> rows, std::optional<std::string> cursor = std::nullopt) {
  json out = {{"invoices", json(std::move(rows))}};
  if (cursor) out["nextCursor"] = *cursor;
  return out;
}

// A section holds pointers to records, not copies, so the list the sections were built from must
// still be alive when this is called.
std::vector<std::string> idsOf(const InvoiceMonthSection& section) {
  std::vector<std::string> ids;
  for (const auto* invoice : section.invoices) ids.push_back(invoice->invoiceId);
  return ids;
}

// The rows of a model by their identifiers, top to bottom.
QStringList identifiers(const QAbstractItemModel& rows) {
  // Headers read "invoices.section.<id>" and cards "invoice.<id>", so one comparison of this list
  // checks both the order and the grouping.
  QStringList out;
  for (int r = 0; r < rows.rowCount(); ++r)
    out << rows.index(r, 0).data(InvoiceLibraryItemModel::IdentifierRole).toString();
  return out;
}

// A present later than every month in the section tests, so no section turns into "This Month"
// unless a test passes another time.
const qint64 kJune2026 = msAt("2026-06-15T12:00:00+08:00");

}  // namespace

class InvoiceLibraryTest : public QObject {
  Q_OBJECT

 private:
  // The expected amounts, dates and counts are US English texts. The default locale belongs to the
  // whole process, which is why cleanupTestCase puts the system's back.
  Q_SLOT void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  Q_SLOT void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }

  Q_SLOT void categoriesFollowTheRulesInOrder() {
    struct Case {
      const char* kind;
      std::optional<QString> issuer;
      InvoiceCategory expected;
    };
    // The issuer's words are asked before the provider kind: "didi" with a catering company is
    // dining, and only without an issuer does it become taxi. An issuer that matches nothing, as
    // "Acme Trading", leaves the choice to the kind. Capitals and hyphens do not keep a kind from
    // matching, and a kind nobody knows ends as other.
    const std::vector<Case> cases = {
        {"Railway-12306", std::nullopt, InvoiceCategory::rail},
        {"railway_12306", QStringLiteral("中国东方航空股份有限公司"), InvoiceCategory::flight},
        {"didi", QStringLiteral("某某餐饮管理有限公司"), InvoiceCategory::dining},
        {"didi", std::nullopt, InvoiceCategory::taxi},
        {"vat_cn", QStringLiteral("City Youth HOSTEL"), InvoiceCategory::hotel},
        {"vat_cn", QStringLiteral("Amazon Web Services, Inc."), InvoiceCategory::softwareServices},
        {"amazon", QStringLiteral("Acme Trading"), InvoiceCategory::shopping},
        {"vat_cn", QStringLiteral("T3出行科技"), InvoiceCategory::taxi},
        {"vat_cn", QStringLiteral("北京住房租赁公司"), InvoiceCategory::rent},
        {"ctrip", std::nullopt, InvoiceCategory::travel},
        {"Aliyun-Invoice", std::nullopt, InvoiceCategory::softwareServices},
        {"jd_invoice", QStringLiteral("顺丰速运"), InvoiceCategory::logistics},
        {"unknown_vendor", std::nullopt, InvoiceCategory::other},
    };
    // QVERIFY2 leaves the slot at the first failure, so the message carries the kind, the issuer
    // and the category got; without it the failing case could not be told.
    for (const Case& c : cases) {
      const InvoiceCategory got = invoiceCategory(QString::fromLatin1(c.kind), c.issuer);
      QVERIFY2(got == c.expected,
               qPrintable(QStringLiteral("%1 / %2: %3").arg(QLatin1String(c.kind), c.issuer.value_or("-"),
                                                             QLatin1String(invoiceCategoryKey(got)))));
    }
    QCOMPARE(invoiceCategoryTitle(InvoiceCategory::other), QStringLiteral("Other"));
    QCOMPARE(invoiceCategoryTitle(InvoiceCategory::softwareServices), QStringLiteral("Software & Services"));
    // Two ways to match nothing: an empty keyword list, and a list whose one word is not in the
    // text.
    const std::u16string_view none[] = {u"x"};
    QVERIFY(!containsAnyKeyword(u"abc", {}));
    QVERIFY(!containsAnyKeyword(u"abc", none));
  }

  Q_SLOT void amountTextsUseEachCurrencysOwnUnits() {
    struct Case {
      const char* currency;
      qint64 minor;
      bool missing;
      QString expected;
    };
    // The minor amount is scaled by the currency: 12345 CNY is 123.45, while 1200 JPY stays 1,200.
    // Codes match in lower case too. The missing flag wins over any amount, zero or not. A code
    // not taken as a currency ("yuan", "C$", empty) is shown as given, then a space and the
    // unscaled number.
    const std::vector<Case> cases = {
        {"cny", 12345, false, QStringLiteral("CN¥123.45")},
        {"JPY", 1200, false, QStringLiteral("¥1,200")},
        {"krw", 5000, false, QStringLiteral("₩5,000")},
        // The core keeps TWD in whole dollars: 150 is 150, not 1.50.
        {"TWD", 150, false, QStringLiteral("NT$150.00")},
        {"USD", -1999, false, QStringLiteral("-$19.99")},
        {"EUR", 5, false, QStringLiteral("€0.05")},
        {"CNY", 0, true, QStringLiteral("Pending extraction")},
        {"CNY", 12345, true, QStringLiteral("Pending extraction")},
        {"yuan", 12345, false, QStringLiteral("yuan 12345")},
        {"C$", 700, false, QStringLiteral("C$ 700")},
        {"", 700, false, QStringLiteral(" 700")},
    };
    for (const Case& c : cases)
      QCOMPARE(invoiceAmountText(QString::fromUtf8(c.currency), c.minor, c.missing), c.expected);
    // The user's locale decides the form.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // In the Chinese locale the yuan is the home currency, so the same 12345 loses the "CN" that
    // the US form puts before the sign.
    QCOMPARE(invoiceAmountText(u"cny", 12345, false), QStringLiteral("¥123.45"));
    // The tests that follow expect US texts again.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  Q_SLOT void cardTextsFillWhatIsMissing() {
    // Nothing but an identifier: names get a placeholder text, number and date a dash. With
    // neither sourceKinds nor an account, the source falls back to a file import.
    const InvoiceCardTexts bare = invoiceCardTexts(record("a", std::nullopt), QLocale());
    QCOMPARE(bare.issuer, QStringLiteral("Unknown Issuer"));
    QCOMPARE(bare.buyer, QStringLiteral("Unrecognized Party"));
    QCOMPARE(bare.number, QStringLiteral("\u2014"));
    QCOMPARE(bare.date, QStringLiteral("\u2014"));
    QCOMPARE(bare.sources, QStringList{QStringLiteral("File Import")});
    QVERIFY(bare.formats.isEmpty());
    QVERIFY(!bare.needsReview);

    // QLocale() picks up the default set in initTestCase, which gives the date its US form.
    const InvoiceCardTexts full = invoiceCardTexts(
        record("b", "2026-03-02T10:00:00+08:00",
               {{"issuer", "<b>Acme</b> & Co"}, {"buyer", "Pimo Ltd"}, {"invoiceNumber", "0042"},
                {"accountId", "acct"}, {"systemFlags", 32}, {"sourceKinds", {"mail", "manual", "url"}},
                {"documentFormats", {"pdf", "image", "ofd"}}}),
        QLocale());
    // Markup from mail is text.
    QCOMPARE(full.issuer, QStringLiteral("<b>Acme</b> & Co"));
    // The record has an amount from the fixture, yet with systemFlags 32 the card shows the
    // pending text in its place; the same flags also set needsReview below.
    QCOMPARE(full.amount, QStringLiteral("Pending extraction"));
    QCOMPARE(full.date, QStringLiteral("Mar 2, 2026"));
    // One text for each source kind, in the given order and without merging: mail and url share a
    // text, so it appears twice.
    QCOMPARE(full.sources, (QStringList{"Collected from Mail", "File Import", "Collected from Mail"}));
    QCOMPARE(full.formats, (QStringList{"PDF", "Image", "OFD"}));
    QVERIFY(full.needsReview);
    // Without sourceKinds an account means mail.
    QCOMPARE(invoiceCardTexts(record("c", std::nullopt, {{"accountId", "acct"}}), QLocale()).sources,
             QStringList{QStringLiteral("Collected from Mail")});
    // An empty sourceKinds is an answer, not a gap: it gives no source at all, whereas a missing
    // one falls back as in the cases above.
    QCOMPARE(invoiceCardTexts(record("d", std::nullopt, {{"sourceKinds", json::array()}}), QLocale()).sources,
             QStringList());
  }

  Q_SLOT void spokenSummaryNamesFivePartsAndNeverPending() {
    // An undated invoice drops the date part, where the card would show a dash. The 1200 minor
    // units are read as CN¥12.00.
    QCOMPARE(invoiceAccessibilitySummary(record("a", std::nullopt, {{"systemFlags", 2}, {"amountTotalMinor", 1200}})),
             QStringLiteral("Unknown Issuer, CN¥12.00, Missing Original, Needs Review"));
    // With systemFlags 32 the card says "Pending extraction", but the summary still speaks the
    // amount, ¥1,200. The original's part follows hasOriginalDocument, and review comes last.
    QCOMPARE(invoiceAccessibilitySummary(record("b", "2026-03-02T10:00:00+08:00",
                                                {{"issuer", "Acme"}, {"systemFlags", 32}, {"currency", "JPY"},
                                                 {"amountTotalMinor", 1200}, {"hasOriginalDocument", true}})),
             QStringLiteral("Acme, Mar 2, 2026, ¥1,200, Original Ready, Needs Review"));
    // An empty issuer is left out, not replaced.
    QCOMPARE(invoiceAccessibilitySummary(record("c", std::nullopt, {{"issuer", ""}})),
             QStringLiteral("CN¥1.00, Missing Original"));
  }

  Q_SLOT void sectionsRunNewestMonthFirstWithUndatedLast() {
    // Months, days and undated records are mixed on purpose, so that neither the order of sections
    // nor that inside them can come from the list by chance.
    const std::vector<wire::InvoiceSummary> list = {
        record("mar-2", "2026-03-02T09:00:00+08:00"),  record("dec", "2025-12-10T09:00:00+08:00"),
        record("undated-1", std::nullopt),              record("jan", "2026-01-05T09:00:00+08:00"),
        record("mar-20", "2026-03-20T09:00:00+08:00"), record("mar-2-again", "2026-03-02T09:00:00+08:00"),
        record("undated-2", std::nullopt),
    };
    const auto sections = invoiceMonthSections(list, kJune2026);
    QCOMPARE(sections.size(), 4u);
    QCOMPARE(sections[0].id, QStringLiteral("2026-3"));
    QCOMPARE(sections[0].title, QStringLiteral("March 2026"));
    // Year times 100 plus month: 2026 and 3 give 202603. December 2025 is 202512 and so sorts
    // below January 2026, 202601. The id could not serve for this, as its month has no leading
    // zero.
    QCOMPARE(sections[0].sortKey, 202603);
    // Day 20 before day 2; equal times keep the list's order.
    QCOMPARE(idsOf(sections[0]), (std::vector<std::string>{"mar-20", "mar-2", "mar-2-again"}));
    QCOMPARE(sections[1].title, QStringLiteral("January 2026"));
    QCOMPARE(sections[2].id, QStringLiteral("2025-12"));
    QCOMPARE(sections[2].title, QStringLiteral("December 2025"));
    QCOMPARE(sections[3].title, QStringLiteral("No Date"));
    // Year and month both hold the smallest 64-bit number, joined by a hyphen, hence the two minus
    // signs in a row.
    QCOMPARE(sections[3].id, QStringLiteral("-9223372036854775808--9223372036854775808"));
    // Lower than any real month's key, which puts the undated section last when the newest comes
    // first.
    QCOMPARE(sections[3].sortKey, std::numeric_limits<qint64>::min());
    QCOMPARE(idsOf(sections[3]), (std::vector<std::string>{"undated-1", "undated-2"}));

    // The list is a temporary, gone after this statement, so only the section's own title and the
    // count are read from the result, not its invoice pointers.
    const auto onlyUndated = invoiceMonthSections(std::vector{record("u", std::nullopt)}, kJune2026);
    QCOMPARE(onlyUndated.size(), 1u);
    QCOMPARE(onlyUndated[0].title, QStringLiteral("No Date"));
    // An empty list gives no section, not an empty "No Date".
    QVERIFY(invoiceMonthSections(std::vector<wire::InvoiceSummary>{}, kJune2026).empty());
  }

  Q_SLOT void monthsAreTheInvoiceCalendarsWhateverTheZone() {
    // 31 March 2026 16:30 UTC is 1 April 00:30 in UTC+8.
    const wire::InvoiceSummary late = record("late", "2026-03-31T16:30:00Z");
    // POSIX zone strings count westward: EST5 is UTC-5 and CST-8 is UTC+8. The set thus has a zone
    // on each side of UTC and UTC itself.
    for (const char* zone : {"EST5", "CST-8", "UTC0"}) {
      // The scope lasts for one pass of the loop, so every check that depends on the zone has to
      // stay inside it.
      ZoneScope scope(zone);
      QCOMPARE(monthKey(late).id(), QStringLiteral("2026-4"));
      const auto sections = invoiceMonthSections(std::vector{late}, kJune2026);
      QCOMPARE(sections[0].title, QStringLiteral("April 2026"));
      // The month that holds now: 1 April 00:30 in UTC+8 is still 31 March in UTC-5.
      QCOMPARE(invoiceMonthSections(std::vector{late}, msAt("2026-03-31T17:00:00Z"))[0].title,
               QStringLiteral("This Month"));
    }
  }

  Q_SLOT void thisMonthFollowsTheClock() {
    InvoiceRig rig;  // the clock at 15 April 2025
    rig.reply("invoices.list",
              page({row("apr", "2025-04-02T10:00:00+08:00"), row("mar", "2025-03-30T10:00:00+08:00")}));
    finish(rig.model->reload());
    // Built after the reload has finished, so its sections come from the list the model already
    // holds.
    InvoiceLibraryItemModel rows(*rig.model);
    QCOMPARE(rows.sections()[0].title, QStringLiteral("This Month"));
    QCOMPARE(rows.sections()[1].title, QStringLiteral("March 2025"));
    QCOMPARE(rows.index(0).data(InvoiceLibraryItemModel::SectionCountTextRole).toString(),
             QStringLiteral("1 invoice"));
    // A month later, the next build names April by its name: a body made
    // again over the same list, whose sections were kept, and a new list.
    rig.clock.advance(std::chrono::hours(24 * 30));
    {
      // Thirty days after 15 April is 15 May. The titles must be worked out again from the clock
      // even though the list is the same, or April would still be called "This Month".
      InvoiceLibraryItemModel again(*rig.model);
      QCOMPARE(again.sections()[0].title, QStringLiteral("April 2025"));
      QCOMPARE(again.sections()[1].title, QStringLiteral("March 2025"));
    }
    // The first item model, built in April, is still attached and has to take its titles from the
    // new present when this list arrives.
    rig.reply("invoices.list", page({row("apr", "2025-04-02T10:00:00+08:00"), row("may", "2025-05-14T10:00:00+08:00")}));
    finish(rig.model->reload());
    QCOMPARE(rows.sections()[0].title, QStringLiteral("This Month"));
    QCOMPARE(rows.sections()[1].title, QStringLiteral("April 2025"));
  }

  Q_SLOT void appendedPagesInsertRowsWithoutReset() {
    InvoiceRig rig(std::nullopt);
    rig.reply("invoices.list", page({row("a20", "2026-03-20T10:00:00+08:00"), row("a10", "2026-03-10T10:00:00+08:00"),
                                     row("f15", "2026-02-15T10:00:00+08:00")},
                                    "c1"));
    finish(rig.model->reload());
    InvoiceLibraryItemModel rows(*rig.model);
    // Headers are rows like the cards: March's is row 0 with cards 1 and 2, February's is row 3.
    // Row numbers in these tests count them.
    QCOMPARE(identifiers(rows), (QStringList{"invoices.section.2026-3", "invoice.a20", "invoice.a10",
                                             "invoices.section.2026-2", "invoice.f15"}));
    // The spies start after the first build, so they record only what the next page causes.
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    // The next page: one into the middle of March, one at the end of
    // February, a new month before February, a new older month, undated.
    rig.reply("invoices.list",
              page({row("a15", "2026-03-15T10:00:00+08:00"), row("f01", "2026-02-01T10:00:00+08:00"),
                    row("dec", "2025-12-24T10:00:00+08:00"), row("none", std::nullopt),
                    row("f15b", "2026-02-15T10:00:00+08:00"), row("jan", "2026-01-09T10:00:00+08:00")}));
    finish(rig.model->loadMoreInvoices());
    QCOMPARE(resets.count(), 0);
    // A lower bound, because one signal may cover several adjacent rows; the exact outcome is
    // pinned by the identifiers below.
    QVERIFY(inserted.count() >= 4);
    // a15 falls between a20 and a10. f15b has the same instant as f15 and came later, so it
    // follows it. January and December go below February, and the undated section closes the list.
    const QStringList expected = {"invoices.section.2026-3", "invoice.a20", "invoice.a15", "invoice.a10",
                                  "invoices.section.2026-2", "invoice.f15", "invoice.f15b", "invoice.f01",
                                  "invoices.section.2026-1", "invoice.jan", "invoices.section.2025-12", "invoice.dec",
                                  "invoices.section.-9223372036854775808--9223372036854775808", "invoice.none"};
    QCOMPARE(identifiers(rows), expected);
    // The same rows as a model built from the whole list.
    InvoiceLibraryItemModel fresh(*rig.model);
    // Inserting page by page must end where a full build ends; otherwise the order would depend on
    // how the list was loaded.
    QCOMPARE(identifiers(fresh), expected);
    // The grown sections' headers were told.
    QStringList toldHeaders;
    // The spy keeps plain indexes, which are looked up only now. A header must therefore be
    // announced at a row that later inserts do not shift, or its index would name another row
    // here.
    for (const auto& args : changed) toldHeaders << args[0].toModelIndex().data(InvoiceLibraryItemModel::IdentifierRole).toString();
    QCOMPARE(toldHeaders, (QStringList{"invoices.section.2026-3", "invoices.section.2026-2"}));
    // March now takes rows 0 to 3, so February's header is row 4, counting f15, f15b and f01.
    QCOMPARE(rows.index(4).data(InvoiceLibraryItemModel::SectionCountTextRole).toString(), QStringLiteral("3 invoices"));

    // A new first page replaces everything: one reset.
    rig.reply("invoices.list", page({row("z", "2026-03-01T10:00:00+08:00")}));
    finish(rig.model->reload());
    QCOMPARE(resets.count(), 1);
    QCOMPARE(identifiers(rows), (QStringList{"invoices.section.2026-3", "invoice.z"}));
  }

  Q_SLOT void selectionAndOpenCardChangeOnlyTheirRows() {
    InvoiceRig rig(std::nullopt);
    rig.reply("invoices.list", page({row("a", "2026-03-20T10:00:00+08:00"), row("b", "2026-03-10T10:00:00+08:00"),
                                     row("c", std::nullopt, {{"systemFlags", 32}})}));
    finish(rig.model->reload());
    InvoiceLibraryItemModel rows(*rig.model);
    // The rows are March's header, a, b, the undated header and c. This plain index stays good
    // through the whole test because nothing below inserts rows or resets the model.
    const QModelIndex b = rows.index(rows.rowOfInvoice(QStringLiteral("b")));
    QCOMPARE(b.row(), 2);
    QCOMPARE(rows.flags(b) & Qt::ItemIsUserCheckable, Qt::ItemIsUserCheckable);
    // A header cannot be selected, so a selection made over the rows holds cards alone.
    QCOMPARE(rows.flags(rows.index(0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);
    QCOMPARE(b.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(b.data(InvoiceLibraryItemModel::SelectionToolTipRole).toString(), QStringLiteral("Add to Selection"));

    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    finish(rig.model->toggleInvoiceSelection(QStringLiteral("b")));
    // One signal whose first and last index are both b: ticking a card must not repaint its
    // neighbours.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), b);
    QCOMPARE(changed[0][1].toModelIndex(), b);
    // The role has to be named. Qt reads an empty role list as a change of everything, and that
    // would fail here.
    QVERIFY(changed[0][2].value<QList<int>>().contains(Qt::CheckStateRole));
    QCOMPARE(b.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(b.data(InvoiceLibraryItemModel::SelectionToolTipRole).toString(), QStringLiteral("Remove from Selection"));
    // The screen reader's toggle goes through the model too.
    changed.clear();
    // True means the request was taken; the selection itself changes in the invoice model, perhaps
    // later, hence the wait. The single signal shows that setData does not announce a change
    // besides the model's own.
    QVERIFY(rows.setData(b, Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(pimo::test::waitUntil([&] { return !rig.model->selectedInvoiceIDs().contains(QStringLiteral("b")); }));
    QCOMPARE(changed.count(), 1);

    // Open only while the drawer is shown.
    changed.clear();
    // An identifier with the drawer closed opens nothing, and as no row looks different, no signal
    // is sent.
    rows.setDetailState(false, QStringLiteral("b"));
    QVERIFY(!b.data(InvoiceLibraryItemModel::IsOpenRole).toBool());
    QCOMPARE(changed.count(), 0);
    rows.setDetailState(true, QStringLiteral("b"));
    QVERIFY(b.data(InvoiceLibraryItemModel::IsOpenRole).toBool());
    // Moving the open card touches two rows, the one that closes and the one that opens.
    rows.setDetailState(true, QStringLiteral("a"));
    QVERIFY(!b.data(InvoiceLibraryItemModel::IsOpenRole).toBool());
    QVERIFY(rows.index(1).data(InvoiceLibraryItemModel::IsOpenRole).toBool());
    QCOMPARE(changed.count(), 3);  // b, then b and a

    // The roles a card and a header answer.
    const QModelIndex c = rows.index(rows.rowOfInvoice(QStringLiteral("c")));
    QCOMPARE(c.data(InvoiceLibraryItemModel::IdentifierRole).toString(), QStringLiteral("invoice.c"));
    // The same summary as the spoken one: no date as c is undated, and the amount in spite of the
    // flags.
    QCOMPARE(c.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Unknown Issuer, CN¥1.00, Missing Original, Needs Review"));
    QCOMPARE(c.data(InvoiceLibraryItemModel::ReviewToolTipRole).toString(), invoiceReviewHint(32));
    // b has no flags that ask for review, so its hint is empty and no tooltip text is offered.
    QVERIFY(b.data(InvoiceLibraryItemModel::ReviewToolTipRole).toString().isEmpty());
    QCOMPARE(rows.index(0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("March 2026"));
    QCOMPARE(rows.index(0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("2 invoices"));
  }
};

// The class with Q_OBJECT is declared in this .cpp, so the .moc include has to follow it; without
// that its meta-object would be missing when linking.
PIMO_APP_TEST(InvoiceLibraryTest)
#include "invoice_library_test.moc"
