/* The C bridge of the mail core: the only interface the application layer
 * uses. Arguments are borrowed for the call (the core copies what it keeps).
 * Every returned text, and every text passed to a PimoReplyFn, belongs to the
 * receiver and is released with pimo_string_free. Each asynchronous call
 * completes exactly once, on a core thread. */
#ifndef PIMO_CORE_H
#define PIMO_CORE_H

#include <stdbool.h>

/* The core is built with hidden visibility; these are its exports. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PimoCore PimoCore;

/* Receives the result text of an asynchronous call. */
typedef void (*PimoReplyFn)(void* context, char* text);

PimoCore* pimo_core_new(const char* storage_root);
void pimo_core_free(PimoCore* core);
char* pimo_core_version(const PimoCore* core);

void pimo_core_invoke(void* context, PimoReplyFn done, PimoCore* core, const char* method,
                      const char* params_json);
void pimo_core_invoke_registered(void* context, PimoReplyFn done, PimoCore* core,
                                 const char* request_id, const char* method,
                                 const char* params_json);
bool pimo_core_begin_request(PimoCore* core, const char* request_id);
bool pimo_core_cancel_request(PimoCore* core, const char* request_id);

void pimo_core_next_event(void* context, PimoReplyFn done, PimoCore* core);

char* pimo_core_prepare_for_termination(PimoCore* core);

/* Direct file operations: synchronous, no core needed, one JSON result text
 * {"data":...,"error":null|{"message":...},"ok":bool}. */
char* pimo_export_blob(const char* blob_reference, const char* destination_path);
char* pimo_export_mail_recovery_set(const char* storage_root, const char* recovery_set_id,
                                    const char* destination_path);
char* pimo_list_mail_recovery_sets(const char* storage_root);
char* pimo_inspect_legacy_storage(const char* legacy_root);
char* pimo_migrate_legacy_storage(const char* legacy_root, const char* storage_root);
char* pimo_recover_legacy_accounts(const char* storage_root);
char* pimo_replace_failed_legacy_import_with_fresh_storage(const char* storage_root);
char* pimo_run_provider_manifest_acceptance(const char* storage_root, const char* request_json);

/* Registers the text-recognition callback used by invoice extraction. The
 * callback returns NULL or a malloc'ed UTF-8 text that the core frees. */
bool pimo_invoice_register_ocr(char* (*recognize)(const char* document_path));

void pimo_string_free(char* text);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* PIMO_CORE_H */
