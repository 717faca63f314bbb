/*
 * Turns the invoice model's visible list into one flat list of rows: month sections one after
 * another, each a header row followed by its cards. The rows are arithmetic over the sections and
 * an array of header rows, which must be recounted whenever a section changes size. Changes of the
 * visible list come in through rebuild, which inserts rows when the list only grew at its end and
 * otherwise resets; selection and open card changes end in dataChanged for the rows concerned.
 * Full groupings are kept per invoice model and shared between item models; the invoices
 * themselves are pointed to, not copied, so the list held must outlive the sections.
 */
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// Up to this many rows changed are told one by one; more as one range.
constexpr std::size_t kRowByRowLimit = 8;

// The roles whose values depend on the selection. The spoken summary is left out because it is
// made from the invoice alone.
const QList<int> kSelectionRoles = {InvoiceLibraryItemModel::IsSelectedRole, Qt::CheckStateRole,
                                    InvoiceLibraryItemModel::SelectionToolTipRole};
// What a header shows from its title or its count; its id and identifier stay the same when those
// change.
const QList<int> kHeaderRoles = {InvoiceLibraryItemModel::SectionTitleRole,
                                 InvoiceLibraryItemModel::SectionCountTextRole, Qt::DisplayRole,
                                 Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole};

// Strict, so two invoices of equal time are not later than each other either way. The merge in
// insertAppended leans on this to keep held invoices ahead of new ones.
bool later(const wire::InvoiceSummary* a, const wire::InvoiceSummary* b) {
  return invoiceSectionTime(*a) > invoiceSectionTime(*b);
}

// The sections last built over an invoice model's list, for the next body
// made over the same list (the workspace shown again): kept until that
// model's list changes or the model goes. GUI thread only.
struct KeptSections {
  // Held beside the sections because they carry bare pointers to invoices of this list.
  SharedValue<InvoiceSummaryList> list;
  qint64 month = 0;  // the first instant of now's month ("This Month")
  QString titles;    // the locale and catalogue the titles came from
  std::vector<InvoiceMonthSection> sections;
};
// A static inside the function, so the table is made at first use. The key is the model's address,
// which is why an entry must go when its model goes.
QHash<const InvoiceModel*, KeptSections>& keptSections() {
  static QHash<const InvoiceModel*, KeptSections> kept;
  return kept;
}

// The locale's name and the translated words together, such as "en_US|This Month", so a change of
// either one makes the kept titles stale.
QString titlesLook() { return QLocale().name() + QLatin1Char('|') + tr("This Month"); }

// The sections of the model's list at nowMs, grouped again only when that
// list, now's month or the titles' language differ from the last grouping.
std::vector<InvoiceMonthSection> sectionsOf(InvoiceModel& model, const SharedValue<InvoiceSummaryList>& list,
                                            qint64 nowMs) {
  QHash<const InvoiceModel*, KeptSections>& kept = keptSections();
  const qint64 month = invoiceCalendar().startOfMonth(nowMs);
  const QString titles = titlesLook();
  if (auto found = kept.constFind(&model);
      found != kept.constEnd() && found->list.sharesWith(list) && found->month == month && found->titles == titles)
    return found->sections;
  std::vector<InvoiceMonthSection> sections = invoiceMonthSections(*list, nowMs);
  // One pair of connections per invoice model, however many item models are made over it or
  // however often its list is grouped.
  static QSet<const InvoiceModel*> watched;
  if (!watched.contains(&model)) {
    // Dropped when the model holds another list (and no body grouped it
    // yet) or goes.
    watched.insert(&model);
    const InvoiceModel* key = &model;
    // Works whichever slot runs first. If an item model's rebuild has already kept a grouping of
    // the new list, the entry shares that list and stays; if not, it goes here and rebuild groups
    // afresh. After an append, which bypasses sectionsOf, the stale entry goes too.
    QObject::connect(&model, &InvoiceModel::visibleInvoicesChanged, &model, [key, &model] {
      QHash<const InvoiceModel*, KeptSections>& kept = keptSections();
      if (auto found = kept.find(key); found != kept.end() && !found->list.sharesWith(model.sharedVisibleInvoices()))
        kept.erase(found);
    });
    // The key is only looked up here, never followed, as the model is already being destroyed.
    // Leaving it in watched would cost a later model at the same address its connections.
    QObject::connect(&model, &QObject::destroyed, [key] {
      keptSections().remove(key);
      watched.remove(key);
    });
  }
  // Replaces any earlier entry for this model. The kept sections are a copy, so an item model may
  // insert into its own without changing these.
  kept.insert(&model, KeptSections{list, month, titles, sections});
  return sections;
}

}  // namespace

InvoiceLibraryItemModel::InvoiceLibraryItemModel(InvoiceModel& invoices, QObject* parent)
    : QAbstractListModel(parent), invoices_(&invoices) {
  connect(&invoices, &InvoiceModel::visibleInvoicesChanged, this, &InvoiceLibraryItemModel::rebuild);
  connect(&invoices, &InvoiceModel::selectedInvoiceIDsChanged, this, &InvoiceLibraryItemModel::selectionDidChange);
  // The list comes first because the sections point into it, and the recount last because it reads
  // the sections.
  list_ = invoices.sharedVisibleInvoices();
  sections_ = sectionsOf(invoices, list_, nowMs());
  selected_ = invoices.selectedInvoiceIDs();
  recountRows();
}

InvoiceLibraryItemModel::~InvoiceLibraryItemModel() = default;

// Reads invoices_ without a check, so a caller that may run after the invoice model has gone must
// test it first, as rebuild does.
qint64 InvoiceLibraryItemModel::nowMs() const { return invoices_->clock().wallNow().toMSecsSinceEpoch(); }

// Must follow every change in the number of sections or of their invoices, since all row lookups
// rest on headerRows_ and rowCount_. Sections of 3 and 2 invoices give headers at rows 0 and 4 and
// a row count of 7.
void InvoiceLibraryItemModel::recountRows() {
  headerRows_.resize(sections_.size());
  int row = 0;
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    headerRows_[s] = row;
    row += 1 + static_cast<int>(sections_[s].invoices.size());
  }
  rowCount_ = row;
}

// A row has no children, hence 0 under a valid parent, as Qt expects of a flat list.
int InvoiceLibraryItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

QModelIndex InvoiceLibraryItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || column != 0 || row < 0 || row >= rowCount_) return {};
  return createIndex(row, 0);
}

// The last header at or before the row names its section. With headers at 0 and 4, row 3 finds the
// header at 4 as the first one after it and so yields section 0; row 4 finds none after it and
// yields section 1. Returns -1 outside the rows.
int InvoiceLibraryItemModel::sectionOfRow(int row) const {
  if (row < 0 || row >= rowCount_) return -1;
  const auto after = std::upper_bound(headerRows_.begin(), headerRows_.end(), row);
  return static_cast<int>(after - headerRows_.begin()) - 1;
}

// Zero for a section's first card. A header gives -1, the same as a row out of range.
int InvoiceLibraryItemModel::positionInSection(int row) const {
  const int section = sectionOfRow(row);
  return section < 0 ? -1 : row - headerRows_[static_cast<std::size_t>(section)] - 1;
}

bool InvoiceLibraryItemModel::isHeaderRow(int row) const {
  const int section = sectionOfRow(row);
  return section >= 0 && headerRows_[static_cast<std::size_t>(section)] == row;
}

// Null for a header or a row out of range. The pointer is borrowed from the list, so don't keep it
// across a rebuild.
const wire::InvoiceSummary* InvoiceLibraryItemModel::invoiceAt(int row) const {
  const int section = sectionOfRow(row);
  if (section < 0) return nullptr;
  const int at = row - headerRows_[static_cast<std::size_t>(section)] - 1;
  return at < 0 ? nullptr : sections_[static_cast<std::size_t>(section)].invoices[static_cast<std::size_t>(at)];
}

// A linear walk over the sections, -1 when no card shows the invoice. The id is converted once up
// front so the loop compares plain std::strings.
int InvoiceLibraryItemModel::rowOfInvoice(const QString& invoiceID) const {
  const std::string id = invoiceID.toStdString();
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const auto& rows = sections_[s].invoices;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->invoiceId == id) return headerRows_[s] + 1 + static_cast<int>(i);
  }
  return -1;
}

QString InvoiceLibraryItemModel::countText(int section) const {
  // The cast makes the argument the 64-bit integer that %lld calls for.
  return format(tr("%lld invoices"), static_cast<qint64>(sectionInvoiceCount(section)));
}

QVariant InvoiceLibraryItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  const int row = index.row();
  const int section = sectionOfRow(row);
  if (section < 0) return {};
  const InvoiceMonthSection& s = sections_[static_cast<std::size_t>(section)];
  // A header row comes out as -1 here, a section's first card as 0.
  const int at = row - headerRows_[static_cast<std::size_t>(section)] - 1;
  if (at < 0) {
    switch (role) {
      case IsHeaderRole: return true;
      case SectionIDRole: return s.id;
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
      case SectionTitleRole: return s.title;
      case Qt::AccessibleDescriptionRole:
      case SectionCountTextRole: return countText(section);
      case IdentifierRole: return QStringLiteral("invoices.section.") + s.id;
      default: return {};
    }
  }
  const wire::InvoiceSummary& invoice = *s.invoices[static_cast<std::size_t>(at)];
  // A lambda, so the conversion is paid only by roles that need the id; painting asks for many
  // roles per card.
  auto id = [&] { return QString::fromStdString(invoice.invoiceId); };
  switch (role) {
    // Hands out the pointer, not a copy, so the receiver must not hold it past the next change of
    // the list.
    case SummaryRole: return QVariant::fromValue(&invoice);
    case IsHeaderRole: return false;
    case InvoiceIDRole: return id();
    case SectionIDRole: return s.id;
    case SectionTitleRole: return s.title;
    case IsOpenRole: return openID_.has_value() && *openID_ == id();
    case IsSelectedRole: return selected_.contains(id());
    case Qt::CheckStateRole: return selected_.contains(id()) ? Qt::Checked : Qt::Unchecked;
    case IdentifierRole: return QStringLiteral("invoice.") + id();
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return invoiceAccessibilitySummary(invoice);
    case SelectionToolTipRole: return selected_.contains(id()) ? tr("Remove from Selection") : tr("Add to Selection");
    case ReviewToolTipRole: return invoice.needsReview() ? invoiceReviewHint(invoice.systemFlags) : QString();
    default: return {};
  }
}

// Headers are enabled but neither selectable nor checkable, which matches setData turning them
// down.
Qt::ItemFlags InvoiceLibraryItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return Qt::NoItemFlags;
  if (isHeaderRow(index.row())) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// Asks the invoice model to toggle and leaves selected_ alone; the new state arrives through
// selectionDidChange. The comparison makes this a set rather than a toggle: checking a card
// already checked changes nothing, yet still returns true. A value other than Qt::Checked,
// partially checked included, counts as unchecked.
bool InvoiceLibraryItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.model() != this || !invoices_) return false;
  const wire::InvoiceSummary* invoice = invoiceAt(index.row());
  if (!invoice) return false;
  const QString id = QString::fromStdString(invoice->invoiceId);
  const bool checked = value.toInt() == Qt::Checked;
  if (checked != selected_.contains(id)) (void)invoices_->toggleInvoiceSelection(id);
  return true;
}

QHash<int, QByteArray> InvoiceLibraryItemModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(SummaryRole, "summary");
  names.insert(IsHeaderRole, "isHeader");
  names.insert(InvoiceIDRole, "invoiceID");
  names.insert(SectionIDRole, "sectionID");
  names.insert(SectionTitleRole, "sectionTitle");
  names.insert(SectionCountTextRole, "sectionCountText");
  names.insert(IsOpenRole, "isOpen");
  names.insert(IsSelectedRole, "isSelected");
  names.insert(IdentifierRole, "identifier");
  names.insert(SelectionToolTipRole, "selectionToolTip");
  names.insert(ReviewToolTipRole, "reviewToolTip");
  return names;
}

// Three outcomes: the same list does nothing, a list that continues the held one inserts rows, and
// anything else resets. Inserting spares views the reset, which would cost them their current row.
void InvoiceLibraryItemModel::rebuild() {
  if (!invoices_) return;
  const SharedValue<InvoiceSummaryList> next = invoices_->sharedVisibleInvoices();
  if (next.sharesWith(list_)) return;
  const std::size_t held = list_->size();
  if (held > 0 && next->size() > held && next->sharesPagesOf(*list_)) {
    // Only the rows after the held ones are grouped; the held rows stay
    // where they are (their pages are shared).
    list_ = next;
    // The iterators and the new pointers belong to list_, so it has to be replaced before this.
    // With 200 invoices held and 260 in the new list, only the last 60 are grouped.
    insertAppended(invoiceMonthSections(list_->begin() + static_cast<std::ptrdiff_t>(held), list_->end(), nowMs()));
    return;
  }
  beginResetModel();
  // Until the next line the sections still point into the former list, so nothing may read rows
  // between the two; the reset around them keeps views away.
  list_ = next;
  sections_ = sectionsOf(*invoices_, list_, nowMs());
  selected_ = invoices_->selectedInvoiceIDs();
  recountRows();
  endResetModel();
  Q_EMIT openRowChanged();
}

// Expects list_ to hold the new invoices already, and both the sections and the invoices within
// each to run newest first. Each insertion leaves the row arrays consistent before views hear of
// it, so the next one computes its rows from current numbers.
void InvoiceLibraryItemModel::insertAppended(std::vector<InvoiceMonthSection> added) {
  const std::vector<std::size_t> countsBefore = [&] {
    std::vector<std::size_t> counts;
    for (const auto& s : sections_) counts.push_back(s.invoices.size());
    return counts;
  }();
  // Paired by position with countsBefore. Sections are matched by id afterwards because inserting
  // one shifts the positions of those behind it.
  std::vector<QString> idsBefore;
  for (const auto& s : sections_) idsBefore.push_back(s.id);
  // Newest section first, as the sections stand.
  for (InvoiceMonthSection& group : added) {
    // The keys descend, so this finds the first section whose key is not above the group's. Among
    // keys 9, 7 and 4, a group of 7 lands on the second and merges; a group of 5 lands on the
    // third and is inserted before it.
    const auto place = std::lower_bound(sections_.begin(), sections_.end(), group.sortKey,
                                        [](const InvoiceMonthSection& s, qint64 key) { return s.sortKey > key; });
    const std::size_t at = static_cast<std::size_t>(place - sections_.begin());
    if (place == sections_.end() || place->sortKey != group.sortKey) {
      // The new header takes the row of the header it pushes down, or the end of the list if its
      // month is the oldest.
      const int first = at < sections_.size() ? headerRows_[at] : rowCount_;
      // The last row is inclusive and the header adds one: a group of 3 at row 10 fills rows 10 to
      // 13.
      beginInsertRows({}, first, first + static_cast<int>(group.invoices.size()));
      sections_.insert(place, std::move(group));
      recountRows();
      endInsertRows();
      continue;
    }
    // A stable merge of the held invoices and the new ones (held first on
    // equal times: they came first in the list), inserted run by run.
    std::vector<const wire::InvoiceSummary*>& rows = sections_[at].invoices;
    // Held times 50, 30 and new times 40, 35, 10: the first run is 40 and 35, put in at position
    // 1; i then moves past them and past 30, and 10 goes in at position 4. That makes two
    // insertions instead of three.
    std::size_t i = 0;
    std::size_t j = 0;
    const auto& incoming = group.invoices;
    while (j < incoming.size()) {
      while (i < rows.size() && !later(incoming[j], rows[i])) ++i;
      std::size_t end = j + 1;
      while (end < incoming.size() && (i == rows.size() || later(incoming[end], rows[i]))) ++end;
      const int first = headerRows_[at] + 1 + static_cast<int>(i);
      beginInsertRows({}, first, first + static_cast<int>(end - j) - 1);
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), incoming.begin() + static_cast<std::ptrdiff_t>(j),
                  incoming.begin() + static_cast<std::ptrdiff_t>(end));
      // Before endInsertRows, because views ask for the new row count as soon as that is called.
      recountRows();
      endInsertRows();
      // Steps over the run just inserted, so i again stands at the held invoice that followed it.
      i += end - j;
      j = end;
    }
  }
  // Headers whose count grew, and titles that moved on ("This Month").
  const qint64 now = nowMs();
  const InvoiceCalendar calendar = invoiceCalendar();
  std::vector<int> changed;
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    InvoiceMonthSection& section = sections_[s];
    QString title = invoiceMonthSectionTitle(section.key, now, calendar);
    const auto before = std::find(idsBefore.begin(), idsBefore.end(), section.id);
    const bool grew =
        before != idsBefore.end() && countsBefore[static_cast<std::size_t>(before - idsBefore.begin())] !=
                                         section.invoices.size();
    if (grew || title != section.title) {
      section.title = std::move(title);
      // A section absent before was announced whole by its insertion, so only older headers are
      // reported.
      if (before != idsBefore.end()) changed.push_back(headerRows_[s]);
    }
  }
  // Sent after the loop, when all the titles are in place, so a listener reading other headers
  // meets no old one.
  for (const int row : changed) Q_EMIT dataChanged(index(row), index(row), kHeaderRoles);
  Q_EMIT openRowChanged();
}

void InvoiceLibraryItemModel::selectionDidChange() {
  if (!invoices_) return;
  const QSet<QString> now = invoices_->selectedInvoiceIDs();
  if (now == selected_) return;
  // Ids that are in just one of the two sets: going from {A, B} to {B, C} leaves A and C.
  QSet<QString> diff = now;
  diff.subtract(selected_);
  for (const QString& id : selected_)
    if (!now.contains(id)) diff.insert(id);
  selected_ = now;
  std::vector<int> rows;
  // Each rowOfInvoice walks the list, which is fine for a few ids; beyond the limit, one pass
  // against a hash set avoids a walk per id.
  if (static_cast<std::size_t>(diff.size()) <= kRowByRowLimit) {
    for (const QString& id : diff)
      if (const int row = rowOfInvoice(id); row >= 0) rows.push_back(row);
  } else {
    std::unordered_set<std::string> ids;
    for (const QString& id : diff) ids.insert(id.toStdString());
    for (std::size_t s = 0; s < sections_.size(); ++s)
      for (std::size_t i = 0; i < sections_[s].invoices.size(); ++i)
        if (ids.contains(sections_[s].invoices[i]->invoiceId))
          rows.push_back(headerRows_[s] + 1 + static_cast<int>(i));
  }
  changedRows(std::move(rows), kSelectionRoles);
}

// When no detail is presented the id is ignored and no card is open. Both the card that closes and
// the one that opens are reported. An invoice without a card adds no row, but openRowChanged is
// still sent.
void InvoiceLibraryItemModel::setDetailState(bool isDetailPresented, std::optional<QString> detailInvoiceID) {
  std::optional<QString> open = isDetailPresented ? std::move(detailInvoiceID) : std::nullopt;
  if (open == openID_) return;
  std::vector<int> rows;
  if (openID_)
    if (const int row = rowOfInvoice(*openID_); row >= 0) rows.push_back(row);
  // Set before any signal goes out, since views answer dataChanged by reading IsOpenRole, which
  // looks here.
  openID_ = std::move(open);
  if (openID_)
    if (const int row = rowOfInvoice(*openID_); row >= 0) rows.push_back(row);
  changedRows(std::move(rows), {IsOpenRole});
  Q_EMIT openRowChanged();
}

void InvoiceLibraryItemModel::changedRows(std::vector<int> rows, const QList<int>& roles) {
  if (rows.empty()) return;
  // Sorted so that front and back bound the single range below.
  std::sort(rows.begin(), rows.end());
  if (rows.size() <= kRowByRowLimit) {
    for (const int row : rows) Q_EMIT dataChanged(index(row), index(row), roles);
    return;
  }
  // One signal over the whole span, untouched rows and headers included: nine changed rows between
  // 3 and 400 are told as 3 to 400. Views may refresh more than changed, but handle one signal.
  Q_EMIT dataChanged(index(rows.front()), index(rows.back()), roles);
}

}  // namespace pimo::ui

#include "moc_InvoiceLibraryItemModel.cpp"
