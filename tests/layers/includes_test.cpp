// The lower layers know nothing of the ones above them: the OS layer only
// itself, the data store only itself and the OS layer (and both the few
// shared pieces at the top of core/, such as errors and hashing).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path source_root = fs::path(QM_FIXTURES_DIR).parent_path().parent_path();

// The project headers a file includes, as written.
std::vector<std::string> includes_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    const std::string marker = "#include \"";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(marker)) out.push_back(line.substr(marker.size(), line.find('"', marker.size()) - marker.size()));
    return out;
}

bool is_shared_core_file(const std::string& header) {
    return header.starts_with("core/") && header.find('/', 5) == std::string::npos;
}

TEST(Layers, LowerLayersIncludeNothingFromAbove) {
    struct Layer {
        const char* folder;
        std::vector<std::string> may_include;
    } layers[] = {
        {"core/platform", {"core/platform/"}},
        {"core/store", {"core/store/", "core/platform/"}},
    };
    for (const auto& layer : layers) {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(source_root / layer.folder)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            for (const auto& header : includes_of(entry.path())) {
                bool allowed = is_shared_core_file(header);
                for (const auto& prefix : layer.may_include) allowed = allowed || header.starts_with(prefix);
                EXPECT_TRUE(allowed) << entry.path().lexically_relative(source_root).string() << " includes " << header;
            }
        }
        EXPECT_GT(files, 0u) << layer.folder;
    }
}

}  // namespace
}  // namespace qm
