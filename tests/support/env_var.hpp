#pragma once
// Sets (or, with nullptr, unsets) one environment variable for the life of the
// object and puts back what was there before.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::test {

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    EnvVar(const char* name, const std::string& value) : EnvVar(name, value.c_str()) {}
    ~EnvVar() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// What the runtime of an AppImage sets for the program inside it, with this
// test program standing for that program: APPIMAGE names `image` and APPDIR
// is a folder that holds the running executable.
class RunningFromAppImage {
public:
    explicit RunningFromAppImage(const std::filesystem::path& image)
        : image_("APPIMAGE", image.string()),
          dir_("APPDIR", std::filesystem::canonical("/proc/self/exe").parent_path().string()) {}

private:
    EnvVar image_;
    EnvVar dir_;
};

}  // namespace qm::test
