/*
 * Defines the shared QQ adapter; the header's extern declaration gives this const object external
 * linkage.
 */
#include "core/provider/qq.h"

namespace pimo::provider::qq {

const QqAdapter QQ_ADAPTER;

}  // namespace pimo::provider::qq
