// How addresses are read, and which ones downloads and catalogue images may
// come from.

#include "core/net/url.hpp"

#include <gtest/gtest.h>

#include "core/net/endpoints.hpp"

namespace qm::net {
namespace {

using namespace std::string_literals;

TEST(Url, ReadsAddressesTheWayABrowserDoes) {
    struct Case {
        std::string text;
        const char* parsed;  // nullptr: refused
    };
    const std::vector<Case> cases{
        // Real catalogue file names: spaces are escaped, brackets and parentheses stay.
        {"https://edge.forgecdn.net/files/1234/567/My Mod 1.2.jar",
         "https://edge.forgecdn.net/files/1234/567/My%20Mod%201.2.jar"},
        {"https://cdn.modrinth.com/data/x/versions/y/Mod [Fabric] (1.20).jar",
         "https://cdn.modrinth.com/data/x/versions/y/Mod%20[Fabric]%20(1.20).jar"},
        {"https://a.example/\"q\" <b> `c` {d}|^.jar",
         "https://a.example/%22q%22%20%3Cb%3E%20%60c%60%20%7Bd%7D|^.jar"},
        {"https://a.example/Über ü.jar", "https://a.example/%C3%9Cber%20%C3%BC.jar"},
        // Escapes already there stay as written, a stray "%" too.
        {"https://a.example/My%20Mod%5b1%5D.jar", "https://a.example/My%20Mod%5b1%5D.jar"},
        {"https://a.example/100%zz", "https://a.example/100%zz"},
        // Surrounding spaces and controls go; tabs and line breaks go anywhere.
        {"  https://a.example/a.jar \n", "https://a.example/a.jar"},
        {"\x01\x1f https://a.example/a.jar\x1f"s, "https://a.example/a.jar"},
        {"ht\ttps://a.exa\nmple/a\r.jar", "https://a.example/a.jar"},
        {"https://a b.example/", nullptr},
        // Scheme and host in capitals, a default port, escapes in the host.
        {"HTTPS://CDN.Modrinth.COM/Data/A.jar", "https://cdn.modrinth.com/Data/A.jar"},
        {"https://a.example:443/x", "https://a.example/x"},
        {"https://a.example:08443/x", "https://a.example:8443/x"},
        {"https://ex%41mple.com/", "https://example.com/"},
        // Query and fragment each escape their own characters.
        {"https://a.example/x?q=a b&n='1'#at the end", "https://a.example/x?q=a%20b&n=%271%27#at%20the%20end"},
        {"https://a.example/x?a\\b=\"c\"", "https://a.example/x?a\\b=%22c%22"},
        // Dot segments, backslashes and missing slashes.
        {"https://a.example/a/./b/../c", "https://a.example/a/c"},
        {"https://a.example/a/%2E%2e/b/%2e", "https://a.example/b/"},
        {"https://a.example/../../x", "https://a.example/x"},
        {"https:\\\\a.example\\x\\y.jar", "https://a.example/x/y.jar"},
        {"https:a.example", "https://a.example/"},
        {"https://a.example", "https://a.example/"},
        // IPv6 addresses in brackets; a zone or anything after the "]" is refused.
        {"https://[::1]:8443/a/b?q#f", "https://[::1]:8443/a/b?q#f"},
        {"https://[0:0::1]/", "https://[::1]/"},
        {"https://[::1]x/", nullptr},
        {"https://[::1] :8443/", nullptr},
        {"https://[fe80::1%25eth0]/", nullptr},
        {"https://[]/", nullptr},
        // http and ftp parse too; web sockets do not.
        {"HTTP://a.example:80/x", "http://a.example/x"},
        {"ftp://a.example:21/x", "ftp://a.example/x"},
        {"ws://a.example/x", nullptr},
        {"wss://a.example/x", nullptr},
        // Refused: no host, user information, bad ports, other schemes, no scheme.
        {"https://", nullptr},
        {"https://:8443/x", nullptr},
        {"https://user@a.example/", nullptr},
        {"https://a.example:99999/", nullptr},
        {"https://a.example:8x/", nullptr},
        {"https://a%2fb.example/", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"a.example/x", nullptr},
        {"  ", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        if (!c.parsed) {
            EXPECT_FALSE(url) << c.text << " -> " << url->text();
            continue;
        }
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->text(), c.parsed) << c.text;
        // What a checker passes on parses back to the very same address.
        auto again = Url::parse(url->text());
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(again->text(), url->text());
        EXPECT_EQ(again->host(), url->host());
    }
}

TEST(Url, AControlLeftInsideRefusesTheWholeLink) {
    // Once the ends are trimmed and tabs and line breaks dropped, a control
    // left anywhere refuses the link; none is read up to the control.
    const std::vector<std::string> templates{
        "https://[::1]@:8443/a/b?q#f",      // after a bracketed host
        "https://[::@1]/a",                 // inside one
        "https://a@.example/a",             // in a host
        "https://a.example:84@43/a",        // in the port
        "https://a.example:8443@/a",        // after it
        "https://a.example/a@b/c.jar",      // in the path
        "https://a.example/a.jar?q=@&n=1",  // in the query
        "https://a.example/a.jar#f@x",      // in the fragment
        "ht@tps://a.example/a.jar",         // in the scheme
        "https://a.example/a.jar@",         // last, where only spaces and C0 controls are trimmed
    };
    for (char control : {'\0', '\x01', '\x08', '\x0b', '\x0c', '\x1b', '\x1f', '\x7f'}) {
        for (const auto& t : templates) {
            std::string text = t;
            text[text.find('@')] = control;
            if (control != '\x7f' && text.back() == control) continue;  // trimmed as a browser does
            auto url = Url::parse(text);
            EXPECT_FALSE(url) << shown_url(text) << " -> " << url->text();
        }
    }
    // The ends are still trimmed, and what is shown of a refused link is whole.
    EXPECT_EQ(Url::parse("\0https://a.example/a.jar\x1f"s)->text(), "https://a.example/a.jar");
    EXPECT_EQ(shown_url("https://[::1]\0:8443/a\x7f\tb?q#f"s), "https://[::1]%00:8443/a%7F%09b?q#f");
}

TEST(Url, AllowedDownloadAndImageAddresses) {
    Endpoints ep;
    for (auto ok : {"https://cdn.modrinth.com/data/x.jar", "https://CDN.Modrinth.COM/x", "https://github.com:8443/a",
                    "https://edge.forgecdn.net/files/1/2/a.jar?x=1#f", "https://cdn.modrinth.com/a b",
                    " HTTPS://edge.forgecdn.net/files/1/2/My Mod [1.2].jar "})
        EXPECT_TRUE(is_allowed_download_url(ok, ep)) << ok;
    for (auto bad : {"http://cdn.modrinth.com/x", "https://evil.cdn.modrinth.com/x", "https://cdn.modrinth.com./x",
                     "https://cdn.modrinth.com.evil.net/x", "https://user:pw@cdn.modrinth.com/x",
                     "https://cdn.modrinth.com@evil.net/x", "https://evil.net\\@cdn.modrinth.com/x",
                     "https://evil.net\\.cdn.modrinth.com/x", "https://1.2.3.4/x", "cdn.modrinth.com/x", "",
                     "ftp://github.com/x"})
        EXPECT_FALSE(is_allowed_download_url(bad, ep)) << bad;
    auto url = allowed_download_url("https://GitHub.com/a/b", ep);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "github.com");
    EXPECT_TRUE(allowed_image_url("https://media.forgecdn.net/a.png", ep));
    EXPECT_FALSE(allowed_image_url("https://github.com/a.png", ep));
}

}  // namespace
}  // namespace qm::net
