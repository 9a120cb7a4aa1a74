#pragma once
// The image scheme "quillmarsh": instance icons and screenshots from the data
// folder for the pages. Pure apart from reading the one file it serves.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::app {

struct SchemeResponse {
    int status = 404;
    // In order: "Content-Type", then "X-Content-Type-Options". The web view
    // ignores a separate content type once headers are set, so it is here.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

SchemeResponse protocol_response(int status, std::string_view content_type, std::string body);

// Answers one request from its host and path ("icon", "/<id>/<file>"; or the
// localhost origin "quillmarsh.localhost" with "/icon/<id>/<file>"). The file
// name segment is percent-decoded once and then checked, so "%2F" is still
// refused; everything that is not a servable file is an empty 404, and so is
// a symbolic link inside the instance (the last name or a folder on the way).
SchemeResponse serve_protocol(const std::filesystem::path& data_dir, std::string_view host, std::string_view path);

// The same for a whole address "quillmarsh://icon/<id>/<file>?query".
SchemeResponse serve_protocol_uri(const std::filesystem::path& data_dir, std::string_view uri);

}  // namespace qm::app
