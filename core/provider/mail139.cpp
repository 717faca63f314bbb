/*
 * Defines the one 139 Mail adapter object, whose address the kind table holds.
 */
#include "core/provider/mail139.h"

namespace pimo::provider::mail139 {

const Mail139Adapter MAIL139_ADAPTER;

}  // namespace pimo::provider::mail139
