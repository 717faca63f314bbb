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
// costing two file writes. Sorts and temporary b-trees stay in memory too.
inline constexpr std::string_view kTemporaryStorageInMemory = "PRAGMA temp_store=MEMORY;";

}  // namespace pimo::db
