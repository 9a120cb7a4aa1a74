#pragma once
// A data folder with one instance folder and helpers to lay out its content.

#include <string>
#include <string_view>
#include <vector>

#include "core/store/paths.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

class InstanceContentTest : public DataDirTest {
protected:
    static constexpr std::string_view id = "inst";

    InstanceContentTest() { fs::create_directories(game()); }
    fs::path instance() const { return store::instance_dir(root(), id); }
    fs::path game() const { return store::instance_game_dir(root(), id); }
    // Writes a file below the game folder, creating its folders.
    void put(std::string_view relative, std::string_view bytes = "x") const { write_text(game() / relative, bytes); }
    void world(std::string_view name) const { put("saves/" + std::string(name) + "/level.dat"); }
};

// The `file` of each listed item, in order.
template <class T>
std::vector<std::string> files_of(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.file);
    return out;
}

}  // namespace qm::test
