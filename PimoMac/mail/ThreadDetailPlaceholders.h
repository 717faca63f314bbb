// The reading pane's content when it shows no open conversation: several
// threads selected, a detail loading, a detail that failed, a search with
// nothing open, and nothing selected.
//
//   content = makeBatchSelectionState(3);            // "3 Conversations Selected"
//   content = makeUnavailableState(error, retry);    // "Try again" only with a retry
//   content = makeLoadingPlaceholder(mailbox.selectedThreadSummary());
#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include "PimoMac/wire/MailRecords.h"

class QLabel;
class QWidget;

namespace pimo::ui {

QWidget* makeBatchSelectionState(qint64 count);
QWidget* makeNoSelectionState();
// The error text shown unchanged and selectable; no action without a retry.
QWidget* makeUnavailableState(const QString& errorText, std::function<void()> retry);
// "Search results open here" ("threadDetail.searchPlaceholder").
QWidget* makeSearchPlaceholder();
// The summary's subject and sender when the thread is listed, then
// "Loading latest message…" ("threadDetail.loadingLatestMessage"), in a
// vertical scroll view on the surface colour.
QWidget* makeLoadingPlaceholder(const std::optional<wire::MailThreadSummary>& summary);
// A small turning indicator beside a status text (13 px, secondary colour),
// read as the text; label, when given, receives the text's label.
QWidget* makeProgressRow(const QString& text, QLabel** label = nullptr);

}  // namespace pimo::ui
