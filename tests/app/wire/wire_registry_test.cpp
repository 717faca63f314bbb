// The registry holds every record of the command families, by the names
// their tables give them, and the core's value types.
#include <QtTest/QTest>

#include <set>
#include <string>

#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"

namespace wire = pimo::wire;

namespace {

// The record names of the families' tables.
const std::set<std::string> kNames = {
    // Account records.
    "MailAccount", "MailAccountOAuth", "AccountProfile", "AccountSyncState", "AccountHealth", "AccountCleanupStatus",
    "AccountCleanupRetryStatus", "DuplicateAccountConflict",
    // Account commands.
    "AccountListRequest", "AccountListResponse", "AccountAddRequest", "AccountAddResponse", "AddedOAuthInfo",
    "AddedServerInfo", "AccountOAuthStartRequest", "AccountOAuthStartResponse", "AccountUpdateRequest",
    "AccountUpdateResponse", "AccountRemoveRequest", "AccountRemoveResponse", "AccountSetDefaultRequest",
    "AccountSetDefaultResponse", "AccountResolveDuplicateRequest", "AccountResolveDuplicateResponse",
    "AccountRetryCleanupRequest", "AccountRetryCleanupResponse", "AccountRebuildCacheRequest",
    "AccountRebuildCacheResponse", "AccountHealthRequest", "AccountHealthResponse",
    // Thread and message records.
    "MailThreadSummary", "MailThreadDetail", "MailMessage", "MailAddress", "MailAttachment", "MailLabel",
    "MailFolderStat",
    // Mailbox reading commands.
    "ListThreadsRequest", "ListThreadsResponse", "GetThreadRequest", "GetThreadResponse", "ListFolderStatsRequest",
    "ListFolderStatsResponse", "MailListLabelsRequest", "MailListLabelsResponse", "GetAttachmentRequest",
    "GetAttachmentResponse", "MailGetInlineImageRequest", "MailGetInlineImageResponse", "MailExportRawRequest",
    "MailExportRawResponse",
    // Mailbox change commands.
    "MailThreadMutationRequest", "MailMutationResponse", "MailBatchModifyRequest", "MailBatchModifyResponse",
    "MailBatchModifyError", "MailMutationsRequest", "MailMutationsResponse", "MailRefreshRequest",
    "MailRefreshResponse", "MailRefreshReport", "MailLoadMoreRequest", "MailLoadMoreResponse",
    "MailRetryReceiveFailuresRequest", "MailRetryReceiveFailuresResponse", "MailCreateLabelRequest",
    "MailCreateLabelResponse", "MailDeleteLabelRequest", "MailDeleteLabelResponse", "MailEmptyTrashRequest",
    "MailEmptyTrashResponse", "SyncResumeAfterSystemRecoveryRequest", "SyncResumeAfterSystemRecoveryResponse",
    // Sending identities.
    "MailIdentity", "IdentityCandidate", "TencentAdminAlias", "AccountIdentitySyncReport",
    "AccountIdentitiesListRequest", "AccountIdentitiesListResponse", "AccountIdentityCreateRequest",
    "AccountIdentityCreateResponse", "AccountIdentityUpdateRequest", "AccountIdentityUpdateResponse",
    "AccountIdentityRemoveRequest", "AccountIdentityRemoveResponse", "AccountIdentitySetDefaultComposeRequest",
    "AccountIdentitySetDefaultComposeResponse", "AccountIdentitySyncGmailSendAsRequest",
    "AccountIdentitySyncGmailSendAsResponse", "AccountIdentityTencentAdminRequest",
    "AccountIdentityTencentAdminResponse", "AccountIdentityDiscoverRequest", "AccountIdentityDiscoverResponse",
    "AccountIdentityVerifyRequest", "AccountIdentityVerifyResponse",
    // Search.
    "SearchQueryRequest", "SearchQueryResponse", "MailSearchResult", "MailSearchStats",
    "SearchIndexBodyRangeRequest", "SearchIndexBodyRangeResponse",
    // Drafts.
    "ComposerDraft", "DraftListRequest", "DraftListResponse", "DraftGetRequest", "DraftGetResponse",
    "DraftUpsertRequest", "DraftUpsertResponse", "DraftDeleteRequest", "DraftDeleteResponse",
    "DraftResolveConflictRequest", "DraftResolveConflictResponse", "DraftImportAttachmentRequest",
    "DraftImportAttachmentResponse",
    // The outbox.
    "OutboxItem", "SendAttachment", "SendEnqueueRequest", "SendEnqueueResponse", "OutboxListRequest",
    "OutboxListResponse", "OutboxUndoRequest", "OutboxUndoResponse", "OutboxCancelRequest", "OutboxCancelResponse",
    "OutboxRetryRequest", "OutboxReconcileRequest", "OutboxReconcileResponse", "OutboxResolveUnknownRequest",
    "OutboxResolveUnknownResponse",
    // Invoice records.
    "InvoiceSummary", "InvoicePartyOption", "InvoiceListTotals", "InvoiceCurrencyTotal", "InvoiceDetail",
    "InvoiceSourceRef", "InvoiceRemoteOriginal", "InvoiceDocument", "InvoiceLineItem", "InvoiceVoidLink",
    "InvoiceOriginalHealth", "InvoiceMailOrigin",
    // Invoice commands, and those the invoice model exchanges with the core.
    "InvoicesListRequest", "InvoicesListResponse", "InvoicesGetRequest", "InvoicesGetResponse",
    "InvoicesFetchOriginalRequest", "InvoicesFetchOriginalResponse", "InvoicesScanRequest", "InvoicesScanResponse",
    "InvoicesScanControlRequest", "InvoicesScanControlResponse", "InvoicesScanStatusRequest",
    "InvoicesScanStatusResponse", "InvoicesFailedCandidateMessage", "InvoiceUpdateRequest", "InvoiceStatusPatch",
    "InvoiceFieldsUpdateRequest", "InvoiceFieldsPatch", "InvoiceArchiveUpdate", "InvoiceArchivePatch",
    "InvoiceArchiveResponse", "InvoiceArchiveSettings", "InvoiceManualAddRequest", "InvoiceManualAddResponse",
    "InvoiceImportMember", "InvoiceExportRequest", "InvoiceExportResponse",
    // The core's values.
    "JSONValue", "CoreEvent", "CoreErrorBody",
};

}  // namespace

// The first test holds the registry's names against kNames. The second takes one codec by name and
// runs the text functions through it; MailAddress serves well for that, as it has a required email
// and an optional name, which is enough to show a failure, a none and an empty value.
class WireRegistryTest : public QObject {
  Q_OBJECT

 private:
  // The comparison goes both ways, so registering a record, renaming it or taking it out also
  // needs the matching change in kNames.
  Q_SLOT void everyRecordIsThereByItsName() {
    std::set<std::string> registered;
    // This pass collects the names and checks the lookup for each codec; the set it fills is then
    // the registry's side of the comparison below.
    for (const auto* codec : wire::allRecords()) {
      // insert() gives false in second when the name is already in the set. Two codecs under one
      // name would otherwise merge into a single entry, and the comparison with kNames would not
      // notice.
      QVERIFY2(registered.insert(std::string(codec->name)).second, codec->name.data());
      // Compares addresses, not names: the lookup has to return the very codec that the list
      // holds.
      QVERIFY(wire::recordByName(codec->name) == codec);
    }
    // Finds a name that is expected but has no codec. The message names the record, since the loop
    // alone would not show which one failed.
    for (const auto& name : kNames) QVERIFY2(registered.count(name), ("not registered: " + name).c_str());
    // Finds the reverse, a codec whose name is not in kNames, such as a record registered without
    // being listed there.
    for (const auto& name : registered) QVERIFY2(kNames.count(name), ("no such record: " + name).c_str());
    // "MailThread" begins two registered names, MailThreadSummary and MailThreadDetail. The lookup
    // takes whole names, so a shared beginning finds nothing and gives a null pointer.
    QVERIFY(wire::recordByName("MailThread") == nullptr);
    // The empty name gets the same null pointer, so a caller has to test the result before using
    // it.
    QVERIFY(wire::recordByName("") == nullptr);
  }

  Q_SLOT void textThatIsNotJsonIsASyntaxFailure() {
    const auto* codec = wire::recordByName("MailAddress");
    // Each text breaks JSON in its own way: no value at all, an object cut short, a member without
    // a value, a bare word, and a comma with nothing after it. The empty text is a syntax failure
    // too, not a record with its members missing.
    for (const char* text : {"", "{", "{\"email\":}", "nope", "[1,]"}) {
      const auto decoded = wire::reencodeText(*codec, text);
      QVERIFY(!decoded);
      // The text fails before a member is looked at, so the path is empty. "[1,]" shows the order:
      // it would be no object for a record either, but the syntax failure comes first.
      QCOMPARE(wire::errorText(decoded.error()), std::string(R"({"error":{"kind":"syntax","path":""}})"));
    }
    // An absent name and a null one both read as none, so the texts differ while the records are
    // equal.
    QCOMPARE(wire::equalTexts(*codec, R"({"email":"a@x"})", R"({"email":"a@x","name":null})").value(), true);
    // An empty name is a value and none is not, so these two records differ.
    QCOMPARE(wire::equalTexts(*codec, R"({"email":"a@x"})", R"({"email":"a@x","name":""})").value(), false);
    // The first text decodes and the second lacks its required email. The result is then a failure
    // of kind missing and not false, so "not equal" and "could not be read" stay apart.
    QCOMPARE(wire::equalTexts(*codec, R"({"email":"a@x"})", "{}").error().kind, wire::WireErrorKind::missing);
  }
};

// The class with Q_OBJECT is defined in this .cpp and not in a header, so its meta-object code
// comes in through the .moc include that follows; without it the class would not link.
PIMO_APP_TEST(WireRegistryTest)
#include "wire_registry_test.moc"
