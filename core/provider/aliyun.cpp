/*
 * Defines the one Aliyun adapter object, whose address the kind table holds.
 */
#include "core/provider/aliyun.h"

namespace pimo::provider::aliyun {

const AliyunAdapter ALIYUN_ADAPTER;

}  // namespace pimo::provider::aliyun
