#include "core/mail/thread_list_cursor.h"

namespace pimo::mail {

const record::Schema<ThreadListAccountPosition>& record_schema(record::Tag<ThreadListAccountPosition>) {
  using R = ThreadListAccountPosition;
  static const auto& schema = *new record::Schema<R>{"ThreadListAccountPosition",
                                        {record::required("internalTs", &R::internal_ts),
                                         record::required("accountId", &R::account_id),
                                         record::required("threadId", &R::thread_id)},
                                        record::strict};
  return schema;
}

const record::Schema<ThreadListKeysetCursor>& record_schema(record::Tag<ThreadListKeysetCursor>) {
  using R = ThreadListKeysetCursor;
  static const auto& schema = *new record::Schema<R>{
      "ThreadListKeysetCursor",
      {record::required("version", &R::version), record::required("positions", &R::positions)},
      record::strict};
  return schema;
}

record::Result<ThreadListKeysetCursor> read_thread_list_cursor(std::string_view json) {
  return record::read<ThreadListKeysetCursor>(json);
}

std::string write_thread_list_cursor(const ThreadListKeysetCursor& cursor) { return record::to_text(cursor); }

}  // namespace pimo::mail
