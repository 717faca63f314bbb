/*
 * Answers the libzip source commands that need no data of their own, for entries being read and
 * for the archive being written. Each call is one command: the result is a byte count, a bitmap or
 * 0, and a refusal is -1 with the reason left in `error`. libzip then fetches that reason through
 * the ERROR command, so the caller must pass the same error object each time.
 */
#include "core/zip_source.h"

namespace pimo::zip_source {

namespace {

zip_int64_t answer_stat(zip_error_t& error, std::uint64_t size, void* data, zip_uint64_t length) {
  // Gives null and sets `error` when `length` is too small for the structure.
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
  if (st == nullptr) return -1;
  zip_stat_init(st);
  // libzip reads only the fields flagged as valid, so the size would be ignored without this bit.
  st->valid |= ZIP_STAT_SIZE;
  st->size = size;
  return sizeof(zip_stat_t);
}

zip_int64_t unsupported(zip_error_t& error) {
  zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
  return -1;
}

}  // namespace

zip_int64_t answer_entry_command(zip_error_t& error, std::uint64_t size, void* data, zip_uint64_t length,
                                 zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // The argument list is variadic and the -1 ends it.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT:
      return answer_stat(error, size, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_FREE:
      // Nothing is released here; `size` and `error` remain the caller's.
      return 0;
    default:
      return unsupported(error);
  }
}

zip_int64_t answer_sink_command(zip_error_t& error, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      return answer_stat(error, 0, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_REMOVE:
      // For READ, 0 means end of data, and for TELL it is the position at the start, which fits an
      // empty file.
      return 0;
    default:
      return unsupported(error);
  }
}

}  // namespace pimo::zip_source
