#include "app/commands/app_commands.hpp"

namespace qm::app {

// The launcher's version, set once by the build.
const char* app_version() { return QM_VERSION; }

}  // namespace qm::app
