#include "core/apple_migration.h"

namespace pimo::apple_migration {

const record::Enumeration<LegacyImportStrategy>& record_enum(record::Tag<LegacyImportStrategy>) {
  static const record::Enumeration<LegacyImportStrategy> e{
      "LegacyImportStrategy",
      {{LegacyImportStrategy::full_database, "fullDatabase"}, {LegacyImportStrategy::accounts_only, "accountsOnly"}}};
  return e;
}

std::string_view to_string(LegacyImportStrategy strategy) { return record::enum_text(strategy); }

const record::Schema<LegacyMigrationReport>& record_schema(record::Tag<LegacyMigrationReport>) {
  using R = LegacyMigrationReport;
  static const record::Schema<R> schema{"LegacyMigrationReport",
                                        {record::required("importedAccounts", &R::imported_accounts),
                                         record::required("importedDatabase", &R::imported_database),
                                         record::required("importedBlobs", &R::imported_blobs),
                                         record::required("strategy", &R::strategy),
                                         record::required("rebuiltMailCache", &R::rebuilt_mail_cache),
                                         record::optional("sourceSchemaVersion", &R::source_schema_version),
                                         record::required("localDraftCount", &R::local_draft_count),
                                         record::required("outboxItemCount", &R::outbox_item_count),
                                         record::required("pendingChangeCount", &R::pending_change_count),
                                         record::required("preservedLegacyCopy", &R::preserved_legacy_copy)}};
  return schema;
}

nlohmann::json to_json_object(const LegacyMigrationReport& report) { return record::to_value(report); }

}  // namespace pimo::apple_migration
