// A fresh directory under the system's temporary directory, removed with
// everything in it afterwards; for the platform tests that also build for
// Windows (the test support's TempDir does not build there yet).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace zrtest {

struct ScratchDir {
    std::filesystem::path dir;
    explicit ScratchDir(const std::string& prefix) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(tick));
        std::filesystem::create_directories(dir);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The directory, or a name in it, in the system's spelling.
    std::string path(const std::string& name = "") const {
        return name.empty() ? dir.string() : (dir / name).string();
    }
};

}  // namespace zrtest
