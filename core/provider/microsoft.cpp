/*
 * Defines the one Microsoft adapter object, whose address the kind table holds.
 */
#include "core/provider/microsoft.h"

namespace pimo::provider::microsoft {

const MicrosoftAdapter MICROSOFT_ADAPTER;

}  // namespace pimo::provider::microsoft
