#include "core/db_schema.h"

#include <array>

namespace pimo::db {
namespace {

#include "core/db_schema_sql.inc"

constexpr std::array<MigrationBatch, kLatestSchemaVersion> kBatches{{
    {1, kV01},  {2, kV02},  {3, kV03},  {4, kV04},  {5, kV05},  {6, kV06},
    {7, kV07},  {8, kV08},  {9, kV09},  {10, kV10}, {11, kV11}, {12, kV12},
    {13, kV13}, {14, kV14}, {15, kV15}, {16, kV16}, {17, kV17}, {18, kV18},
    {19, kV19}, {20, kV20}, {21, kV21}, {22, kV22}, {23, kV23}, {24, kV24},
    {25, kV25}, {26, kV26}, {27, kV27}, {28, kV28}, {29, kV29}, {30, kV30},
    {31, kV31}, {32, kV32}, {33, kV33}, {34, kV34}, {35, kV35}, {36, kV36},
    {37, kV37}, {38, kV38}, {39, kV39}, {40, kV40}, {41, kV41}, {42, kV42},
    {43, kV43}, {44, kV44}, {45, kV45}, {46, kV46}, {47, kV47}, {48, kV48},
    {49, kV49}, {50, kV50}, {51, kV51}, {52, kV52}, {53, kV53}, {54, kV54},
    {55, kV55}, {56, kV56}, {57, kV57}, {58, kV58}, {59, kV59}, {60, kV60},
    {61, kV61}, {62, kV62},
}};

constexpr bool versions_are_dense() {
  for (std::size_t i = 0; i < kBatches.size(); ++i) {
    if (kBatches[i].version != static_cast<int>(i) + 1) return false;
  }
  return true;
}
static_assert(versions_are_dense(), "schema versions must run 1..N without gaps");

}  // namespace

std::span<const MigrationBatch> migration_batches() { return kBatches; }

}  // namespace pimo::db
