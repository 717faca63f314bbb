// Precompiled header of the test programs: what nearly every test unit uses
// (core/runtime.h brings the Asio headers of two test units in three;
// core/extern_templates.h, the templates that the core compiles once).
#pragma once
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <filesystem>
#include <string>
#include <vector>

#include "core/extern_templates.h"
#include "core/runtime.h"
