#pragma once
// The catalogue access of the commands: the shared client, the endpoints and
// the CurseForge client from the settings of the moment.

#include "app/app.hpp"
#include "core/catalog/search.hpp"
#include "core/content/install.hpp"

namespace qm::app {

// The lock is held only while the availability is asked and the key copied,
// never across a request.
inline catalog::CurseForgeAccess curseforge_access(App& app) {
    return [&app] {
        auto settings = app.settings.lock();
        return catalog::available_curseforge_client(*settings, app.endpoints);
    };
}

inline content::Catalogs catalogs(App& app) { return {*app.http, app.endpoints, curseforge_access(app)}; }

}  // namespace qm::app
