// Precompiled header of the test programs: what nearly every test unit uses.
#pragma once
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>
