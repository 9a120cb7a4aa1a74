// Which addresses downloads and catalogue images may come from.

#include "core/net/url.hpp"

#include <gtest/gtest.h>

#include "core/net/endpoints.hpp"

namespace qm::net {
namespace {

TEST(Url, AllowedDownloadAndImageAddresses) {
    Endpoints ep;
    for (auto ok : {"https://cdn.modrinth.com/data/x.jar", "https://CDN.Modrinth.COM/x", "https://github.com:8443/a",
                    "https://edge.forgecdn.net/files/1/2/a.jar?x=1#f"})
        EXPECT_TRUE(is_allowed_download_url(ok, ep)) << ok;
    for (auto bad : {"http://cdn.modrinth.com/x", "https://evil.cdn.modrinth.com/x", "https://cdn.modrinth.com./x",
                     "https://cdn.modrinth.com.evil.net/x", "https://user:pw@cdn.modrinth.com/x",
                     "https://cdn.modrinth.com@evil.net/x", "https://evil.net\\@cdn.modrinth.com/x",
                     "https://evil.net\\.cdn.modrinth.com/x", "https://1.2.3.4/x", "cdn.modrinth.com/x", "",
                     "https://cdn.modrinth.com/a b", "ftp://github.com/x"})
        EXPECT_FALSE(is_allowed_download_url(bad, ep)) << bad;
    auto url = allowed_download_url("https://GitHub.com/a/b", ep);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "github.com");
    EXPECT_TRUE(allowed_image_url("https://media.forgecdn.net/a.png", ep));
    EXPECT_FALSE(allowed_image_url("https://github.com/a.png", ep));
}

}  // namespace
}  // namespace qm::net
