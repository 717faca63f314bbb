#pragma once
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>
