// The mail web views of a program that links them (test, tool and benchmark
// programs): PimoMac/views/MailWebModule.h answered in the process.
#include "PimoMac/views/MailWebModule.h"

extern "C" pimo::ui::MailWebModule* pimo_mail_web_module();

namespace pimo::ui {

MailWebModule* mailWebModule() { return pimo_mail_web_module(); }

void prepareMailWebModulePreload() {}

void preloadMailWebModule() {}

void finishMailWebModulePreload() {}

}  // namespace pimo::ui
