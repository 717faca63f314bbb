// What the libzip sources of the archives written here (the backup package,
// the invoice export package) answer alike. An entry source answers OPEN,
// READ and CLOSE itself and hands every other command to
// answer_entry_command; the archive's file, a writable source that starts
// empty, answers the write commands itself and hands the others to
// answer_sink_command.
#pragma once

#include <zip.h>

#include <cstdint>

namespace pimo::zip_source {

// SUPPORTS (OPEN, READ, CLOSE, STAT, ERROR, FREE), STAT (`size`), ERROR
// (`error`) and FREE; any other command is refused as unsupported in `error`.
zip_int64_t answer_entry_command(zip_error_t& error, std::uint64_t size, void* data, zip_uint64_t length,
                                 zip_source_cmd_t command);

// SUPPORTS (writable), STAT (empty), ERROR (`error`), and the reading
// commands with nothing to read: OPEN, CLOSE, FREE, READ, SEEK, TELL and
// REMOVE (only asked of an archive without entries) succeed; any other
// command is refused as unsupported in `error`.
zip_int64_t answer_sink_command(zip_error_t& error, void* data, zip_uint64_t length, zip_source_cmd_t command);

}  // namespace pimo::zip_source
