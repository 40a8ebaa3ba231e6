#pragma once
// Scratch folders for tests: every folder a test writes into is a fresh one
// under the system's temporary folder, so nothing lands in the build tree
// and parallel test programs never share one.
//
// uplog.txt is appended in the working folder: a test program that logs
// runs in a scratch folder of its own, removed at the end. Register it once
// per program:
//
//   [[maybe_unused]] ::testing::Environment* const logFolder =
//       ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("qsa_ops_"));
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh empty folder named prefix plus a unique suffix under TMPDIR (or
// /tmp); "" when none could be made.
inline std::string MakeScratchFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return {};
    return std::string(buffer.data());
}

// A scratch folder removed with all it holds when the object goes; when
// entered, it is also the working folder meanwhile.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix, bool enter = false) : path_(MakeScratchFolder(prefix)) {
        if (enter && !path_.empty()) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::filesystem::path previous_;
};

// A whole test program working in a scratch folder.
class LogFolder : public ::testing::Environment {
public:
    explicit LogFolder(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override { folder_.emplace(prefix_, true); }
    void TearDown() override { folder_.reset(); }

private:
    std::string prefix_;
    std::optional<ScratchFolder> folder_;
};

}  // namespace testsupport
