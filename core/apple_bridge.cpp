#include "core/apple_bridge.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/errors.h"
#include "core/pimo_core.h"
#include "core/runtime.h"

namespace pimo::apple_bridge {

std::string file_operation_success(const nlohmann::json& data) {
  nlohmann::json out = {{"ok", true}, {"data", data}, {"error", nullptr}};
  return out.dump();
}

std::string file_operation_failure(const std::string& message) {
  nlohmann::json out = {{"ok", false}, {"data", nullptr}, {"error", {{"message", message}}}};
  return out.dump();
}

std::string bridge_error(const std::string& provider_code, const std::string& debug_message) {
  auto error = errors::build_error(errors::DomainCode::Internal, provider_code, 500, debug_message);
  nlohmann::json out = {{"ok", false}, {"data", nullptr}, {"error", errors::to_json_value(error)}};
  return out.dump();
}

std::string cancelled_bridge_response() {
  nlohmann::json error = {{"domainCode", "CANCELLED"},         {"providerCode", "REQUEST_CANCELLED"},
                          {"httpOrProtoCode", 499},            {"retryable", false},
                          {"displayKey", "error.cancelled"},   {"debugMessage", "The native request was cancelled"}};
  nlohmann::json out = {{"ok", false}, {"data", nullptr}, {"error", error}};
  return out.dump();
}

char* to_c_string(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace pimo::apple_bridge

using namespace pimo;

struct PimoCore {
  std::string storage_root;
};

namespace {
std::string not_built(const char* what) {
  return apple_bridge::file_operation_failure(std::string(what) + " is not available in this build");
}
std::string unknown_method_reply() {
  auto error = errors::build_error(errors::DomainCode::UnknownMethod, std::string("UNKNOWN_METHOD"), 404,
                                   std::string("Unsupported method"));
  return std::string(R"({"ok":false,"data":null,"error":)") + errors::to_json_declared(error) + "}";
}
}  // namespace

extern "C" {

PimoCore* pimo_core_new(const char* storage_root) {
  return new PimoCore{storage_root ? storage_root : ""};
}
void pimo_core_free(PimoCore* core) { delete core; }
char* pimo_core_version(const PimoCore*) { return apple_bridge::to_c_string(apple_bridge::kCoreVersion); }

void pimo_core_invoke(void* context, PimoReplyFn done, PimoCore*, const char*, const char*) {
  boost::asio::post(runtime::blocking_pool(), [context, done] {
    done(context, apple_bridge::to_c_string(unknown_method_reply()));
  });
}
void pimo_core_invoke_registered(void* context, PimoReplyFn done, PimoCore* core, const char*,
                                 const char* method, const char* params_json) {
  pimo_core_invoke(context, done, core, method, params_json);
}
bool pimo_core_begin_request(PimoCore*, const char*) { return false; }
bool pimo_core_cancel_request(PimoCore*, const char*) { return false; }
void pimo_core_next_event(void* context, PimoReplyFn done, PimoCore*) {
  boost::asio::post(runtime::blocking_pool(), [context, done] { done(context, apple_bridge::to_c_string("")); });
}
char* pimo_core_prepare_for_termination(PimoCore*) {
  return apple_bridge::to_c_string(R"({"graceful":true})");
}

char* pimo_export_blob(const char*, const char*) { return apple_bridge::to_c_string(not_built("Blob export")); }
char* pimo_export_mail_recovery_set(const char*, const char*, const char*) {
  return apple_bridge::to_c_string(not_built("Recovery package export"));
}
char* pimo_list_mail_recovery_sets(const char*) {
  return apple_bridge::to_c_string(not_built("Recovery set listing"));
}
char* pimo_inspect_legacy_storage(const char*) {
  return apple_bridge::to_c_string(not_built("Legacy storage inspection"));
}
char* pimo_migrate_legacy_storage(const char*, const char*) {
  return apple_bridge::to_c_string(not_built("Legacy storage import"));
}
char* pimo_recover_legacy_accounts(const char*) {
  return apple_bridge::to_c_string(not_built("Legacy account recovery"));
}
char* pimo_replace_failed_legacy_import_with_fresh_storage(const char*) {
  return apple_bridge::to_c_string(not_built("Replacing a failed legacy import"));
}
char* pimo_run_provider_manifest_acceptance(const char*, const char*) {
  return apple_bridge::to_c_string(R"({"exitCode":2,"outputJson":"{}"})");
}
bool pimo_invoice_register_ocr(char* (*)(const char*)) { return false; }
void pimo_string_free(char* text) { std::free(text); }

}  // extern "C"
