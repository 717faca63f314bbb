// Precompiled header of the test programs: what nearly every test unit uses
// (core/runtime.h brings the Asio headers of two test units in three).
#pragma once
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime.h"
