/*
 * Converts between file: URIs and local paths. parse_uri_list takes the text line by line, skips
 * what names no local file and percent-decodes the rest. file_uri encodes byte by byte, so an
 * absolute path comes back unchanged through the parser.
 */
#include "ui/native/uri_list.hpp"

#include <unistd.h>

#include <string>

namespace ui {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_local_host(std::string_view host)
{
    if (host.empty() || host == "localhost") return true;
    char name[256] = {};
    // The call is offered one byte less than the buffer, so the zeroed last byte still ends a
    // truncated name.
    return gethostname(name, sizeof name - 1) == 0 && host == name;
}

}

std::vector<std::filesystem::path> parse_uri_list(std::string_view text)
{
    std::vector<std::filesystem::path> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with("file:/")) continue;
        line.remove_prefix(5);
        if (line.starts_with("//")) {
            // file://host/path; an empty host or localhost is this machine.
            line.remove_prefix(2);
            auto slash = line.find('/');
            if (slash == std::string_view::npos || !is_local_host(line.substr(0, slash))) continue;
            line.remove_prefix(slash);
        }
        std::string decoded;
        decoded.reserve(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Both digits must be present and hex, otherwise the percent sign is kept as it
            // stands: "%41" gives 4 * 16 + 1 = 65, an 'A', while a trailing "%4" stays "%4".
            if (line[i] == '%' && i + 2 < line.size() && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
                decoded += char(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
                i += 2;
            } else {
                decoded += line[i];
            }
        }
        // A NUL cannot stand in a path; such an entry is malformed.
        if (decoded.find('\0') != std::string::npos) continue;
        paths.emplace_back(std::move(decoded));
    }
    return paths;
}

std::string file_uri(std::filesystem::path const& path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, so that bytes from 128 up give a valid index into the digits; a space (32) becomes
    // "%20".
    for (unsigned char c : path.native()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'
            || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}
