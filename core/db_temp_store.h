// Where a store connection keeps its temporary data.
#pragma once

#include <string_view>

namespace pimo::db {

// Runs on every connection of the store's pool after its initialisation
// batch: temporary storage stays in memory. A statement inside a
// transaction that may fail midway (a message row write, which its insert
// and update triggers make one) keeps the pages it changes in a statement
// journal; past 64 KiB in one statement, which one message row with its
// indexes often reaches, that journal would otherwise move to a temporary
// file for the rest of the transaction, each page changed after that
// costing two file writes. (Raising SQLite's spill bound instead fails with
// SQLite 3.40 past 128 KiB: the move writes the whole buffer in one call,
// the unix file layer keeps only the low 17 bits of a write's length, and
// the statement ends with "database or disk is full".) Sorts and temporary
// b-trees stay in memory too.
// The price is heap while a statement runs: its journal holds every page it
// changes that existed before it (the cut-over's purge of the messages a
// run did not see changes most pages of the message table and its indexes,
// about 15 MB more at the peak on a store of 100,000 messages), a sort holds
// all its keys, and a connection's temporary tables live in its memory.
inline constexpr std::string_view kTemporaryStorageInMemory = "PRAGMA temp_store=MEMORY;";

}  // namespace pimo::db
