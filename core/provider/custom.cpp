/*
 * Defines the one custom-server adapter object, whose address the kind table holds.
 */
#include "core/provider/custom.h"

namespace pimo::provider::custom {

const CustomAdapter CUSTOM_ADAPTER;

}  // namespace pimo::provider::custom
