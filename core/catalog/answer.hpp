#pragma once
// How every catalogue request is answered: a status from 400 to 599 is the
// client's status error (the body is not read), anything else is parsed whole
// with the strict reader into T. A request that may not follow redirects
// (it carries a secret header) fails on one instead of reading its body.

#include "core/net/http_client.hpp"

namespace qm::catalog {

template <class T>
T fetch_json(const net::HttpClient& client, const net::Request& request) {
    auto response = client.send(request);
    response.error_for_status();
    if (!request.follow_redirects && response.status >= 300 && response.status < 400)
        throw Error("redirect refused for url (" + response.url + ")");
    return response.json<T>();
}

}  // namespace qm::catalog
