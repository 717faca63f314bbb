/*
 * Defines the one 189 Mail adapter object, whose address the kind table holds.
 */
#include "core/provider/mail189.h"

namespace pimo::provider::mail189 {

const Mail189Adapter MAIL189_ADAPTER;

}  // namespace pimo::provider::mail189
