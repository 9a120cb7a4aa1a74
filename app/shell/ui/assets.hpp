#pragma once
// Serving the embedded front end: the lookup of a request path, the content
// type and the security policy of a served file. Pure: no toolkit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::app::ui {

struct Asset {
    std::string key;           // the table entry served, "/index.html"
    std::string content_type;
    std::string body;          // decompressed
    std::string policy;        // the Content-Security-Policy of a page; empty for other files
};

// The file for a request path ("/", "/console.html?id=x", "/art/a.svg"):
// the query and fragment are cut, one trailing "/" dropped, the rest
// percent-decoded; then the path itself, path + ".html", path + "/index.html"
// and finally "index.html" are tried. Nullopt only when the table has no main
// page either.
std::optional<Asset> find_asset(std::string_view request_path);

// By content for recognisable formats, else by the name's ending.
std::string content_type_for(std::string_view key, std::string_view body);

// The policy sent with a page: the base policy with the script hashes (global
// list, then the page's inline ones) appended to script-src.
std::string page_policy(std::string_view key);

// A page's text with its policy (page_policy) as the first element of its
// head, for a page handed to the web view from memory rather than through the
// scheme, which sends the policy as a header. Nullopt when the page has no
// head element.
std::optional<std::string> page_with_policy(const Asset& page);

// Decompresses one table entry; throws qm::Error on a corrupt stream.
std::string decompress(std::string_view compressed, std::size_t size);

// Compares the hash lists with the digests of the embedded bytes; one line per
// mismatch, empty when all agree.
std::vector<std::string> check_embedded_hashes();

}  // namespace qm::app::ui
