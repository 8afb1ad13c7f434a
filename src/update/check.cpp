/*
 * Runs curl on the release manifest and turns the outcome into an error text, no update, or a
 * version with its release page. check_for_update builds the arguments, captures the output and
 * hands it with the wait status to read_curl_answer, which settles exit status, HTTP status and
 * JSON syntax in that order before read_manifest_value looks at the fields. Broken JSON is an
 * error, while a well-formed manifest lacking something required is just no update. The last two
 * functions stand apart and check or filter single texts.
 */
#include "update/check.hpp"

#include "sys/process.hpp"
#include "sys/unicode.hpp"
#include "update/version.hpp"
#include "../version.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace quorvex::update {

namespace {

std::optional<unsigned> parse_status(std::string_view text)
{
    if (!sys::unicode::is_valid_utf8(text))
        return std::nullopt;
    text = sys::unicode::trim_ascii(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Five digits at most keep the sum at or below 99999, so it cannot overflow before the 65535
    // test: "+200" gives 200, "70000" gives nothing.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

// The JSON reader's message says what went wrong and where, then quotes the bytes it read last
// ("…; last read: '…'"). Those bytes are the server's, unbounded and unfiltered: a toast showing
// them would print any text a server chose (bidi overrides, DEL, invalid UTF-8, a megabyte).
// Keep the reader's own words, up to the quote; anything else the reader might say that is not
// short printable ASCII gives the fixed message.
std::string json_error_message(std::string_view reader_message)
{
    constexpr std::string_view quote = "; last read:";
    constexpr std::size_t max_length = 240;
    if (auto const at = reader_message.find(quote); at != std::string_view::npos)
        reader_message = reader_message.substr(0, at);
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7e).
    bool const plain = std::ranges::all_of(reader_message, [](char c) { return c >= 0x20 && c < 0x7f; });
    if (reader_message.empty() || reader_message.size() > max_length || !plain)
        return "bad response";
    return std::string(reader_message);
}

std::string const* string_member(nlohmann::json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<std::string const*>();
}

}

std::string manifest_url()
{
    if (auto const* value = std::getenv(std::string(manifest_url_variable).c_str()))
        return value;
    return std::string(default_manifest_url);
}

std::vector<std::string> curl_arguments(std::string_view url)
{
    // -w makes curl print a line feed and the status code after the body, the layout
    // read_curl_answer splits. -L follows redirects, so that code belongs to the last response.
    return { "-sSL", "--max-time", "20", "--max-filesize", std::to_string(max_answer_bytes), "--proto-redir", "=https",
             "-w", "\n%{http_code}", "-A", "quorvex/" + std::string(quorvex::version), std::string(url) };
}

std::string platform_key()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-x86";
#else
    return "linux-unknown";
#endif
}

std::string format_check_error(std::string_view message)
{
    return "update check failed: " + std::string(message);
}

namespace {

CheckResult read_manifest_value(nlohmann::json const& manifest)
{
    auto const* version = string_member(manifest, "version");
    if (!version)
        return NoUpdate {};
    std::string_view offered = *version;
    while (offered.starts_with('v'))
        offered.remove_prefix(1);
    if (!parse_version(offered))
        return NoUpdate {};
    auto assets = manifest.find("assets");
    if (assets == manifest.end() || !assets->is_object())
        return NoUpdate {};
    auto entry = assets->find(platform_key());
    if (entry == assets->end())
        return NoUpdate {};
    auto const* url = string_member(*entry, "url");
    // The download address must be there but is not returned: a release without one for this
    // platform counts as no update.
    if (!url || url->size() < 8 || !url->starts_with("https://"))
        return NoUpdate {};
    auto const* release = string_member(manifest, "release_url");
    if (!release || !release->starts_with("https://"))
        return NoUpdate {};
    // Both strings are copied because `offered` and `release` point into the manifest, which does
    // not outlive the caller. The running version plays no part here, so the result is a usable
    // offer, not necessarily a newer one.
    return UpdateInfo { std::string(offered), *release };
}

}

CheckResult read_manifest(std::string_view body)
{
    try {
        return read_manifest_value(nlohmann::json::parse(body));
    } catch (std::exception const&) {
        return NoUpdate {};
    }
}

CheckResult read_curl_answer(int wait_status, std::string_view output)
{
    // curl's exit status when the announced size passes --max-filesize.
    constexpr int file_too_large = 63;
    // Tested before the general non-zero case, which would report 63 as an unreachable network.
    // WEXITSTATUS has a meaning only when WIFEXITED holds; a curl killed by a signal falls to the
    // next test.
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == file_too_large)
        return CheckError { format_check_error("answer too large") };
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
        return CheckError { format_check_error("network unreachable") };
    // The body may hold line feeds of its own, so the split is at the last one: "{}\n200" gives
    // body "{}" and status 200.
    auto const last_line = output.rfind('\n');
    if (last_line == std::string_view::npos)
        return CheckError { format_check_error("bad response") };
    auto const status = parse_status(output.substr(last_line + 1));
    if (!status)
        return CheckError { format_check_error("bad response") };
    if (*status == 404)
        return NoUpdate {};
    if (*status != 200)
        return CheckError { format_check_error("server said " + std::to_string(*status)) };
    auto const body = output.substr(0, last_line);
    nlohmann::json manifest;
    // Parsed here and not through read_manifest, which would turn a syntax error into no update
    // and lose the reader's message.
    try {
        manifest = nlohmann::json::parse(body);
    } catch (std::exception const& error) {
        return CheckError { format_check_error(json_error_message(error.what())) };
    }
    return read_manifest_value(manifest);
}

CheckResult check_for_update()
{
    sys::ProcessOptions options;
    options.program = "curl";
    options.arguments = curl_arguments(manifest_url());
    options.output = sys::Stdio::Capture;
    // The body, a line feed and the status code.
    options.max_output_bytes = max_answer_bytes + 8;
    auto result = run_process(options);
    if (!result)
        return CheckError { format_check_error(result.error().message()) };
    // Must come before the answer is read: the status code is printed last, so output cut short no
    // longer ends in it.
    if (result->output_cut)
        return CheckError { format_check_error("answer too large") };
    return read_curl_answer(result->wait_status, result->output);
}

std::string displayable_version(std::string_view version, std::size_t max_characters)
{
    std::string out;
    std::size_t kept = 0;
    while (!version.empty() && kept < max_characters) {
        auto const [cp, length] = sys::unicode::decode_utf8(version);
        auto const piece = version.substr(0, length);
        version.remove_prefix(length);
        bool const control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        bool const bidi = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)
            || cp == 0x200E || cp == 0x200F || cp == 0x061C;
        // Dropped characters do not count towards the limit: with a limit of 3, "1", U+202E, ".2"
        // still gives "1.2".
        if (control || bidi)
            continue;
        // U+FFFD decoded from bytes other than its own encoding stands for malformed input; the
        // replacement goes out in place of the raw bytes.
        if (cp == 0xFFFD && piece != "\uFFFD")
            out += "\uFFFD";
        else
            out += piece;
        ++kept;
    }
    return out;
}

bool is_openable_release_url(std::string_view url)
{
    if (!url.starts_with("https://") || url.size() <= 8)
        return false;
    for (char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and any
        // non-ASCII address would be refused.
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    // C1 controls, encoded in UTF-8 as C2 80..9F.
    for (std::size_t i = 0; i + 1 < url.size(); ++i)
        if (static_cast<unsigned char>(url[i]) == 0xC2 && static_cast<unsigned char>(url[i + 1]) >= 0x80
            && static_cast<unsigned char>(url[i + 1]) <= 0x9F)
            return false;
    return true;
}

}
