/*
 * Defines the one iCloud adapter object, whose address the kind table holds.
 */
#include "core/provider/icloud.h"

namespace pimo::provider::icloud {

const ICloudAdapter ICLOUD_ADAPTER;

}  // namespace pimo::provider::icloud
