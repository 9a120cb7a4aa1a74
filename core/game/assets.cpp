#include "core/game/assets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/game/download_stage.hpp"
#include "core/game/versions.hpp"
#include "core/net/download.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::game {
namespace {

// "<head>/<hh>/<hash>" in one allocation, the hash as the index writes it.
std::string object_under(std::string_view head, std::string_view hash) {
    std::string out;
    out.reserve(head.size() + hash.size() + 4);
    out.append(head).append("/").append(hash.substr(0, 2)).append("/").append(hash);
    return out;
}

fs::path objects_dir(const fs::path& data) { return store::assets_dir(data) / "objects"; }

// The index file read and parsed; every error names it.
AssetIndex read_asset_index(const fs::path& path) {
    const std::string text = with_context("read " + path.string(), [&] { return store::read_file(path); });
    return with_context("parse " + path.string(), [&] { return parse_asset_index(text); });
}

// Copies `from` to `to` so that `to` only ever appears complete: the bytes go
// into a unique sibling that is then renamed. A copy cut short (a full disk, a
// killed launcher) would otherwise stay for good, since copies are never
// refreshed.
// The bytes go through store::copy_bytes, which keeps the system's errno (a
// full disk is named as such).
void copy_whole(const fs::path& from, const fs::path& to) {
    const fs::path tmp = to.string() + "." + store::hex_lower(crypto::random_bytes(6)) + ".tmp";
    bool made = false;
    try {
        const platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) throw os_error(errno);
        platform::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out) throw os_error(errno);
        made = true;
        store::copy_bytes(in.get(), out.get());
        if (::close(out.release()) != 0) throw os_error(errno);
        if (::rename(tmp.c_str(), to.c_str()) != 0) throw os_error(errno);
    } catch (Error& e) {
        if (made) ::unlink(tmp.c_str());
        e.add_context(to.string());
        throw;
    }
}

}  // namespace

void install_assets(const AssetsInstall& install, const VersionJson& version) {
    if (!version.assetIndex) return;
    const AssetIndexRef& ref = *version.assetIndex;
    if (!is_valid_version_id(ref.id)) throw Error("bad asset id");

    const fs::path index_path = store::assets_dir(install.data) / "indexes" / (ref.id + ".json");
    const net::DownloadJob index_job{ref.url, index_path, ref.size, ref.sha1};
    net::download_verified(install.client, index_job, install.stop);
    const AssetIndex index = [&] {
        try {
            return read_asset_index(index_path);
        } catch (const Error&) {
            // Present at its size, the file counted as fetched, yet it does
            // not read as an index (zeros a crash left): fetched again unless
            // it is the very file the version names.
            if (!ref.sha1) throw;
            net::download_verified_by_digest(install.client, index_job, install.stop);
            return read_asset_index(index_path);
        }
    }();

    // Each object once, in name order (names sharing an object share its
    // file); every hash is checked before anything is fetched.
    std::vector<const AssetObject*> targets;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(index.objects.size());
        for (const auto& [name, object] : index.objects) {
            if (!is_sha1_hex(object.hash)) throw Error("bad asset hash");
            if (seen.insert(object.hash).second) targets.push_back(&object);
        }
    }
    // The objects already in place are found without a download job each: on
    // most launches that is all of a version's thousands.
    const std::string objects = objects_dir(install.data).string();
    const std::vector<unsigned char> present = net::check_each(targets.size(), [&](std::size_t i) {
        return net::file_has_size(object_under(objects, targets[i]->hash).c_str(), targets[i]->size);
    });
    std::vector<net::DownloadJob> missing;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (!present[i])
            missing.push_back({object_under(install.endpoints.resources, targets[i]->hash),
                               object_under(objects, targets[i]->hash), targets[i]->size, targets[i]->hash});
    download_stage(install.sink, install.client, "assets", std::move(missing), install.parallel, install.stop,
                   targets.size() - missing.size());
    copy_legacy_assets(install.data, install.game_dir, ref.id, index);
}

void copy_legacy_assets(const fs::path& data, const fs::path& game_dir, const std::string& index_id,
                        const AssetIndex& index) {
    fs::path folder;
    if (index.map_to_resources) {
        folder = game_dir / "resources";
    } else if (index.virtual_) {
        folder = store::assets_dir(data) / "virtual" / index_id;
    } else {
        return;
    }
    const std::string objects = objects_dir(data).string();
    for (const auto& [name, object] : index.objects) {
        fs::path target = store::safe_join(folder, name);
        // Anything already there, a link included, is left alone: copies are
        // made once and never refreshed, and never written through a link.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw os_error(target.parent_path().string(), ec.value());
        copy_whole(object_under(objects, object.hash), target);
    }
}

}  // namespace qm::game
