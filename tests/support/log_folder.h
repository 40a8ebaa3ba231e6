#pragma once
// uplog.txt is appended in the working folder: a test program that logs
// runs in a fresh temporary folder of its own, removed at the end, so no
// log lands in the build tree. Register it once per program:
//
//   [[maybe_unused]] ::testing::Environment* const logFolder =
//       ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("qsa_ops_"));
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

class LogFolder : public ::testing::Environment {
public:
    explicit LogFolder(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        std::random_device seed;
        folder_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(seed()));
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string prefix_;
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

}  // namespace testsupport
