#include "core/db_schema.h"

namespace pimo::db {

std::span<const MigrationBatch> migration_batches() { return {}; }

}  // namespace pimo::db
