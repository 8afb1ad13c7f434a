/*
 * Parses URI lists into local paths, then turns a path into a URI and back. An entry that gives no
 * local path is left out without stopping the ones after it.
 */
#include "ui/native/uri_list.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(UriList, KeepsLocalFilesDecoded)
{
    struct Case {
        char const* name;
        char const* list;
        Paths expected;
    };
    // %zz has no hex digits and %4 only one, so both stay as text, while %00 drops its whole
    // entry.
    Case const cases[] = {
        { "CrLfAndComments", "# from a file manager\r\nfile:///tmp/a\r\nfile:///tmp/b\r\n", { "/tmp/a", "/tmp/b" } },
        { "PercentEscapes", "file:///home/me/My%20File%C3%A9.txt\n", { "/home/me/My File\xC3\xA9.txt" } },
        { "LocalhostAndShortForm", "file://localhost/x\nfile:/y\n", { "/x", "/y" } },
        { "OtherHostsAndSchemesSkipped", "file://elsewhere.example/x\nhttps://example.com/\nfile:///z", { "/z" } },
        { "BrokenEscapeKeptAsText", "file:///a%zz%4", { "/a%zz%4" } },
        { "EncodedNulRejected", "file:///a%00b\nfile:///ok", { "/ok" } },
        { "Empty", "", {} },
    };
    for (auto const& c : cases) EXPECT_EQ(parse_uri_list(c.list), c.expected) << c.name;
}

TEST(UriList, FileUriRoundTrips)
{
    // Unescaped, # and ? would start a fragment or a query.
    std::filesystem::path const path = "/tmp/a b/%c\xC3\xA9#?.txt";
    auto uri = file_uri(path);
    EXPECT_EQ(uri, "file:///tmp/a%20b/%25c%C3%A9%23%3F.txt");
    EXPECT_EQ(parse_uri_list(uri), Paths { path });
}

}
}
