/*
 * Gives each test a folder made by mkdtemp that is removed with everything in it afterwards, plus
 * small file helpers that throw std::runtime_error on failure. DataDirTest saves four environment
 * variables, points them into its folder, and when the test ends restores each one or unsets it.
 * Its TempDir member is built before the constructor body runs, so the folder exists before any
 * variable points at it.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/platform/platform.hpp"

namespace qm::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qm-test-XXXXXX").string();
    // mkdtemp replaces the trailing six X characters in place, so the string must be writable; it
    // then holds the created name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Removing an entry needs write and search permission on the folder holding it. Symlinks
        // are skipped so that a permission change never follows a link out of the folder. Errors
        // go to ec, so the destructor never throws.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    // Without an error code, directory_iterator throws when dir is missing.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
constexpr const char* kVars[4] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
}

DataDirTest::DataDirTest() {
    for (int i = 0; i < 4; ++i) {
        if (const char* v = std::getenv(kVars[i])) {
            saved_[i] = v;
            had_[i] = true;
        }
    }
    ::setenv("HOME", tmp_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    // Sockets a test looks for (the Discord client's) stay inside the temp home.
    fs::create_directories(tmp_.path() / "run");
    // Replaced rather than added, so the mode is exactly 0700, as the XDG base directory rules
    // require of the runtime folder.
    fs::permissions(tmp_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (tmp_.path() / "run").c_str(), 1);
    // Called only after all four variables point into the temporary home.
    root_ = platform::data_root();
}

DataDirTest::~DataDirTest() {
    for (int i = 0; i < 4; ++i) {
        // A variable that was unset before the test is unset again, rather than left pointing at
        // the removed folder.
        if (had_[i])
            ::setenv(kVars[i], saved_[i].c_str(), 1);
        else
            ::unsetenv(kVars[i]);
    }
}

}  // namespace qm::test
