#include "terminal/osc.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <unistd.h>

namespace quorvex::terminal::osc {

namespace {

std::optional<std::int32_t> parse_i32(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char const character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        value = value * 10 + (character - '0');
        if (value > std::int64_t { INT32_MAX } + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The field of `text` that starts at `start` and runs to the next ";" or the end.
std::string_view field_at(std::string_view text, std::size_t start)
{
    auto const rest = text.substr(start);
    return rest.substr(0, rest.find(';'));
}

// Keys and tokens are short hex; anything longer is not one of ours.
constexpr std::size_t max_key_size = 64;

// The value of the first "name=" field of the ";"-separated `fields`, looking no further than a
// "cmdline=" or "cmdline_url=" field: the command line runs to the end of the body and may hold
// any text, a typed ";token=" included. An empty or overlong value is none.
std::optional<std::string> named_field(std::string_view fields, std::string_view name)
{
    for (std::size_t start = 0; start <= fields.size();) {
        auto const field = field_at(fields, start);
        if (field.starts_with("cmdline=") || field.starts_with("cmdline_url="))
            break;
        if (field.starts_with(name)) {
            auto const value = field.substr(name.size());
            if (value.empty() || value.size() > max_key_size)
                return std::nullopt;
            return std::string(value);
        }
        start += field.size() + 1;
    }
    return std::nullopt;
}

int hex_value(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

// The command line of a C mark, from whichever of its two forms comes first. "cmdline_url=" is
// the exact text, every byte that is not printable ASCII (and "%" itself) written as "%" and two
// hex digits, so line breaks and tabs survive the trip: the OSC body itself cannot carry them.
// "cmdline=" is the plain text other integrations send, which has lost its control characters
// on the way, and so is only ever shown.
void command_line(std::string_view after_mark, CommandExecuted& event)
{
    constexpr std::string_view encoded_key = ";cmdline_url=";
    constexpr std::string_view plain_key = ";cmdline=";
    auto const encoded = after_mark.find(encoded_key);
    auto const plain = after_mark.find(plain_key);
    if (encoded != std::string_view::npos && (plain == std::string_view::npos || encoded < plain)) {
        event.cmdline = decode_command_line(after_mark.substr(encoded + encoded_key.size()));
        event.exact = event.cmdline.has_value();
        return;
    }
    if (plain != std::string_view::npos) {
        auto text = trimmed_string(after_mark.substr(plain + plain_key.size()));
        if (!text.empty())
            event.cmdline = std::move(text);
    }
}

// The raw text of the first "name=" field, up to `limit` bytes, looking no further than a
// command line (see named_field); an empty value is returned as empty.
std::optional<std::string_view> raw_field(std::string_view fields, std::string_view name, std::size_t limit)
{
    for (std::size_t start = 0; start <= fields.size();) {
        auto const field = field_at(fields, start);
        if (field.starts_with("cmdline=") || field.starts_with("cmdline_url="))
            break;
        if (field.starts_with(name)) {
            auto const value = field.substr(name.size());
            if (value.size() > limit)
                return std::nullopt;
            return value;
        }
        start += field.size() + 1;
    }
    return std::nullopt;
}

// "S.U" (or "S,U" under a locale whose decimal mark is a comma): seconds and up to six digits of
// their fraction, as bash's and zsh's EPOCHREALTIME give them, in microseconds.
std::optional<std::int64_t> parse_epoch_micros(std::string_view text)
{
    auto const mark = text.find_first_of(".,");
    auto const whole = text.substr(0, mark);
    auto fraction = mark == std::string_view::npos ? std::string_view {} : text.substr(mark + 1);
    if (whole.empty() || whole.size() > 12 || fraction.size() > 9)
        return std::nullopt;
    std::int64_t seconds = 0;
    for (char const digit : whole) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        seconds = seconds * 10 + (digit - '0');
    }
    std::int64_t micros = 0;
    for (std::size_t index = 0; index < 6; ++index) {
        char const digit = index < fraction.size() ? fraction[index] : '0';
        if (digit < '0' || digit > '9')
            return std::nullopt;
        micros = micros * 10 + (digit - '0');
    }
    for (std::size_t index = 6; index < fraction.size(); ++index) {
        if (fraction[index] < '0' || fraction[index] > '9')
            return std::nullopt;
    }
    return seconds * 1'000'000 + micros;
}

// The most pids "rcjobs=" may list; a longer list is not the scripts'.
constexpr std::size_t max_rc_jobs = 32;

// "p1,p2,...": positive pids, possibly none.
std::optional<std::vector<std::int32_t>> parse_pid_list(std::string_view text)
{
    std::vector<std::int32_t> pids;
    if (text.empty())
        return pids;
    for (std::size_t start = 0; start <= text.size();) {
        auto const end = std::min(text.find(',', start), text.size());
        auto const pid = parse_i32(text.substr(start, end - start));
        if (!pid || *pid <= 0 || text[start] == '+' || text[start] == '-' || pids.size() == max_rc_jobs)
            return std::nullopt;
        pids.push_back(*pid);
        start = end + 1;
    }
    return pids;
}

std::optional<ScanItem> shell_mark(std::string_view rest)
{
    auto const mark = field_at(rest, 0);
    if (mark.size() != 1)
        return std::nullopt;
    auto const after_mark = rest.substr(1);
    auto token = named_field(after_mark, "token=");
    switch (mark.front()) {
    case 'A': {
        PromptStart event;
        event.token = std::move(token);
        event.secondary = named_field(after_mark, "k=") == "s";
        if (auto const serial = named_field(after_mark, "prompt=")) {
            std::uint64_t value = 0;
            auto const* end = serial->data() + serial->size();
            if (auto const [at, error] = std::from_chars(serial->data(), end, value); error == std::errc {} && at == end)
                event.serial = value;
        }
        if (auto const rc = named_field(after_mark, "rc="))
            event.rc_time_us = parse_epoch_micros(*rc);
        if (auto const jobs = raw_field(after_mark, "rcjobs=", max_rc_jobs * 11))
            event.rc_jobs = parse_pid_list(*jobs);
        return OscEvent { std::move(event) };
    }
    case 'B':
        return OscEvent { CommandStart { std::move(token) } };
    case 'C': {
        CommandExecuted event;
        event.token = std::move(token);
        event.key = named_field(after_mark, "key=");
        event.check_screen = named_field(after_mark, "check=") == "screen";
        command_line(after_mark, event);
        return OscEvent { std::move(event) };
    }
    case 'D': {
        CommandFinished event;
        event.token = std::move(token);
        if (rest.size() > 1 && rest[1] == ';') {
            event.exit = parse_i32(trimmed_string(field_at(rest, 2)));
            event.key = named_field(after_mark, "key=");
            event.partial = named_field(after_mark, "partial=") == "1";
        }
        return OscEvent { std::move(event) };
    }
    case 'Q': {
        RequestRefused event;
        event.token = std::move(token);
        event.request = named_field(after_mark, "refused=").value_or("");
        event.reason = named_field(after_mark, "why=").value_or("");
        return OscEvent { std::move(event) };
    }
    case 'S':
        return OscEvent { StatusWanted { std::move(token) } };
    default:
        return std::nullopt;
    }
}

std::optional<ScanItem> working_directory(std::string_view rest, HostNameSource host_name)
{
    // Quorvex's scripts put the session's token after the URL. Their paths are percent-encoded,
    // so a ";" of theirs is never part of the path; a raw one from another program still is,
    // unless what follows it reads as a token.
    MarkToken token;
    constexpr std::string_view suffix = ";token=";
    if (auto const found = rest.rfind(suffix); found != std::string_view::npos) {
        auto const value = rest.substr(found + suffix.size());
        if (value.find(';') == std::string_view::npos && value.size() <= max_key_size) {
            if (!value.empty())
                token = std::string(value);
            rest = rest.substr(0, found);
        }
    }
    auto path = local_file_url_path(rest, host_name);
    if (!path)
        return std::nullopt;
    return OscEvent { Cwd { std::move(*path), std::move(token) } };
}

std::optional<ScanItem> notification(std::string_view rest)
{
    if (rest.empty() || rest.starts_with("4;"))
        return std::nullopt;
    return OscEvent { Notify { std::nullopt, std::string(rest) } };
}

std::optional<ScanItem> notify_777(std::string_view rest)
{
    auto const first_end = rest.find(';');
    if (rest.substr(0, first_end) != "notify")
        return std::nullopt;
    std::string_view title, body;
    if (first_end != std::string_view::npos) {
        auto const after = rest.substr(first_end + 1);
        auto const second_end = after.find(';');
        title = after.substr(0, second_end);
        if (second_end != std::string_view::npos)
            body = after.substr(second_end + 1);
    }
    if (title.empty() && body.empty())
        return std::nullopt;
    Notify event;
    if (!title.empty())
        event.title = std::string(title);
    event.body = std::string(body);
    return OscEvent { std::move(event) };
}

}

std::optional<std::string> machine_host_name()
{
    char buffer[256] {};
    if (::gethostname(buffer, sizeof buffer) != 0)
        return std::nullopt;
    std::string_view name(buffer, sizeof buffer);
    name = name.substr(0, name.find('\0'));
    if (!sys::unicode::is_valid_utf8(name))
        return std::nullopt;
    return std::string(name);
}

std::optional<ScanItem> classify_payload(std::string_view body, HostNameSource host_name)
{
    constexpr std::string_view multipart = "1337;MultipartFile=";
    if (body.starts_with(multipart)) {
        auto const arguments = body.substr(multipart.size());
        return GraphicsItem { graphics_item::ItermMultipartBegin {
            graphics_item::Bytes(arguments.begin(), arguments.end()) } };
    }
    if (body == "1337;FileEnd")
        return GraphicsItem { graphics_item::ItermFileEnd {} };
    if (!sys::unicode::is_valid_utf8(body))
        return std::nullopt;

    auto const separator = body.find(';');
    auto const number = body.substr(0, separator);
    auto const rest = separator == std::string_view::npos ? std::string_view {}
                                                          : body.substr(separator + 1);
    if (number == "133")
        return shell_mark(rest);
    if (number == "7")
        return working_directory(rest, host_name);
    if (number == "9")
        return notification(rest);
    if (number == "777")
        return notify_777(rest);
    return std::nullopt;
}

std::optional<std::string> local_file_url_path(std::string_view url, HostNameSource host_name)
{
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    auto const slash = url.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto const host = url.substr(0, slash);
    if (!host.empty() && host != "localhost") {
        auto const machine = host_name ? host_name() : std::nullopt;
        if (!machine || short_host_name(host) != short_host_name(*machine))
            return std::nullopt;
    }
    return percent_decode(url.substr(slash));
}

std::string short_host_name(std::string_view host)
{
    std::string out(host.substr(0, host.find('.')));
    for (char& character : out) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return out;
}

std::string trimmed_string(std::string_view text)
{
    return std::string(sys::unicode::trim(text));
}

std::optional<std::string> decode_command_line(std::string_view encoded)
{
    if (encoded.empty() || encoded.size() > max_encoded_command_bytes)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t index = 0; index < encoded.size(); ++index) {
        auto const character = static_cast<unsigned char>(encoded[index]);
        if (character < 0x20 || character > 0x7e)
            return std::nullopt;
        if (character != '%') {
            bytes += static_cast<char>(character);
            continue;
        }
        if (index + 2 >= encoded.size())
            return std::nullopt;
        int const high = hex_value(encoded[index + 1]);
        int const low = hex_value(encoded[index + 2]);
        // A NUL cannot be part of a shell's command line; one here is not a shell's encoding.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        index += 2;
    }
    if (bytes.size() > max_command_bytes)
        return std::nullopt;
    return bytes;
}

std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size()) {
            int const high = hex_value(text[index + 1]);
            int const low = hex_value(text[index + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                index += 2;
                continue;
            }
        }
        bytes += text[index];
    }
    // Raw bytes: a directory whose name is not UTF-8 must still be opened by its real name; only
    // what is shown of it is made valid.
    return bytes;
}

}
