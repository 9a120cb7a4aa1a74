#pragma once
// A temporary folder per test, removed afterwards. The home and XDG variables
// point into it, so nothing a test does reaches the real home folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qm::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

// Writes `bytes` to `path`, creating parent folders.
void write_text(const fs::path& path, std::string_view bytes);
std::string read_text(const fs::path& path);
// The names in a folder, sorted.
std::vector<std::string> list_names(const fs::path& dir);

// A test fixture with a temporary home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point inside it; `root()` is the launcher's data folder there.
class DataDirTest : public ::testing::Test {
protected:
    DataDirTest();
    ~DataDirTest() override;
    const fs::path& root() const { return root_; }
    const fs::path& home() const { return tmp_.path(); }

private:
    TempDir tmp_;
    fs::path root_;
    std::string saved_[4];
    bool had_[4] = {};
};

}  // namespace qm::test
