// Placeholder translation unit so quillmarsh_app always has a source.
namespace qm::app {
const char* app_version() { return QM_VERSION; }
}  // namespace qm::app
