// The update check's answer as a server, or whatever sits between us and it, may shape it: the
// first byte picks curl's exit, the rest is curl's output (the body, a line feed and the HTTP
// status), also read alone as a manifest body. A release found must carry an https address and
// a version that reads; an error must be our own short sentence in printable ASCII; the
// version the pill shows must be short and free of control and bidirectional characters.

#include "../check.hpp"
#include "sys/unicode.hpp"
#include "update/check.hpp"
#include "update/version.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {


void check_result(quorvex::update::CheckResult const& result)
{
    using namespace quorvex::update;
    if (auto const* error = std::get_if<CheckError>(&result)) {
        fuzz::check(error->message.starts_with("update check failed: "), "an error that is not ours");
        // None of the server's bytes: the JSON reader's words without its quote of what it read.
        fuzz::check(error->message.size() <= 300, "a long error");
        for (char const c : error->message)
            fuzz::check(c >= 0x20 && c < 0x7f, "an error that is not printable ASCII");
    }
    if (auto const* info = std::get_if<UpdateInfo>(&result)) {
        fuzz::check(info->release_url.starts_with("https://"), "a release address that is not https");
        fuzz::check(parse_version(info->version).has_value(), "a release version that does not read");
        fuzz::check(!info->version.starts_with('v'), "a version with its leading v");
        auto const shown = displayable_version(info->version);
        fuzz::check(sys::unicode::code_point_count(shown) <= 32, "a displayed version longer than 32 characters");
        for (std::string_view rest = shown; !rest.empty();) {
            auto const [code_point, length] = sys::unicode::decode_utf8(rest);
            rest.remove_prefix(length);
            fuzz::check(code_point >= 0x20 && !(code_point >= 0x7f && code_point <= 0x9f), "a control character in a version");
            fuzz::check(!(code_point >= 0x202a && code_point <= 0x202e) && !(code_point >= 0x2066 && code_point <= 0x2069),
                  "a bidirectional override in a version");
        }
        if (is_openable_release_url(info->release_url))
            for (char const c : info->release_url)
                fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "an openable address with a control character");
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::update;
    if (size == 0)
        return 0;
    // Exited with 0 most of the time, else another exit code or a signal.
    int const wait_status = data[0] < 0xc0 ? 0 : data[0] < 0xf0 ? (data[0] & 0x7f) << 8 : data[0] & 0x0f;
    std::string_view const output(reinterpret_cast<char const*>(data + 1), size - 1);
    check_result(read_curl_answer(wait_status, output));
    auto const manifest = read_manifest(output);
    fuzz::check(!std::holds_alternative<CheckError>(manifest), "a manifest read as an error");
    check_result(manifest);
    (void)displayable_version(output, data[0] % 40);
    return 0;
}
