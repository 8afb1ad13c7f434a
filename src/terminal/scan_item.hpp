#pragma once
// The values that travel from the output pre-scanner towards the pane: classified commands
// (OscEvent), image items (GraphicsItem), the queries the scanner answers itself (QueryKind) and
// the first pass's list items (ScanItem).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::terminal {

namespace osc {

// "token=...": the session's mark token, which Quorvex's own scripts send with every mark that
// moves the command log. A program the shell runs cannot know it, so once the pane has seen it,
// a mark without it is a program's, not the shell's.
using MarkToken = std::optional<std::string>;

struct PromptStart { // OSC 133;A
    MarkToken token;
    // "k=s": a secondary (continuation) prompt, PS2, where a command is half entered.
    bool secondary { false };
    // "prompt=N": which primary prompt of the shell this is. A request names the prompt it was
    // meant for, and the shell refuses it at any other.
    std::optional<std::uint64_t> serial;
    // "rc=S.U": when the shell's rc files returned, in microseconds of the real-time clock, and
    // "rcjobs=p1,p2,...": the shell's children at that moment (none when the field is absent,
    // malformed, or "?": the shell could not list them). Taken from the session's first prompt
    // only: they tell the jobs an rc file left running (`x &`) from a program the prompt started.
    std::optional<std::int64_t> rc_time_us;
    std::optional<std::vector<std::int32_t>> rc_jobs;
    bool operator==(PromptStart const&) const = default;
};
struct CommandStart { // OSC 133;B
    MarkToken token;
    bool operator==(CommandStart const&) const = default;
};
struct CommandExecuted { // OSC 133;C
    std::optional<std::string> cmdline;
    // The command line came percent-encoded ("cmdline_url="), byte for byte as the shell ran it,
    // line breaks included; plain "cmdline=" text has lost its control characters on the way.
    bool exact { false };
    // "key=...": the key of the run request that started the command; none for a command the
    // user typed.
    std::optional<std::string> key;
    // "check=screen": the line is exactly this only if the screen shows it so (bash read it off
    // its history where it may have left the line out, and the newest entry is then another's).
    bool check_screen { false };
    MarkToken token;
    bool operator==(CommandExecuted const&) const = default;
};
struct CommandFinished { // OSC 133;D
    std::optional<std::int32_t> exit;
    // "key=...": what the integration's run widget hands back for a command Quorvex ran.
    std::optional<std::string> key;
    // "partial=1": the C mark's command line was only the start of what the shell ran (bash's
    // first history entry of a line that got several), so it is shown but never run again.
    bool partial { false };
    MarkToken token;
    bool operator==(CommandFinished const&) const = default;
};
// OSC 133;Q: the shell's widget did not carry out a request ("refused=cd|run|insert") and says
// why ("why=continuation|editor|stale|untrusted|completion"); it typed nothing.
struct RequestRefused {
    std::string request;
    std::string reason;
    MarkToken token;
    bool operator==(RequestRefused const&) const = default;
};
// OSC 133;S: the integration's own status query, which brings back a line a request put aside.
// It is answered as a status report (DSR 5) is, but only for a mark with the session's token,
// and only once the shell's line editor has the terminal (canonical mode and echo off): an
// answer that came while the shell still ran its prompt commands would be echoed as text.
struct StatusWanted {
    MarkToken token;
    bool operator==(StatusWanted const&) const = default;
};
struct Cwd { // OSC 7; the decoded path, always starting with "/"
    std::string path;
    MarkToken token; // a ";token=..." after the URL
    bool operator==(Cwd const&) const = default;
};
struct Notify { // OSC 9 and OSC 777;notify
    std::optional<std::string> title;
    std::string body;
    bool operator==(Notify const&) const = default;
};

}

// A classified operating-system command; the alternatives' indices are their tags.
using OscEvent = std::variant<osc::PromptStart, osc::CommandStart, osc::CommandExecuted,
                              osc::CommandFinished, osc::Cwd, osc::Notify, osc::RequestRefused,
                              osc::StatusWanted>;

namespace graphics_item {

using Bytes = std::vector<std::uint8_t>;

struct KittyData { // the bytes after ESC "_G"
    Bytes bytes;
    bool operator==(KittyData const&) const = default;
};
struct ItermFileData { // the bytes after "1337;File="
    Bytes bytes;
    bool operator==(ItermFileData const&) const = default;
};
struct ItermMultipartBegin { // the argument bytes after "1337;MultipartFile="
    Bytes arguments;
    bool operator==(ItermMultipartBegin const&) const = default;
};
struct ItermFilePartData { // the bytes after "1337;FilePart="
    Bytes bytes;
    bool operator==(ItermFilePartData const&) const = default;
};
struct ItermFileEnd {
    bool operator==(ItermFileEnd const&) const = default;
};
// A finished sixel image: RGBA pixels, red first, row after row.
struct SixelImage {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> pixels;
    bool operator==(SixelImage const&) const = default;
};

}

using GraphicsItem
    = std::variant<graphics_item::KittyData, graphics_item::ItermFileData,
                   graphics_item::ItermMultipartBegin, graphics_item::ItermFilePartData,
                   graphics_item::ItermFileEnd, graphics_item::SixelImage>;

enum class QueryKind : std::uint8_t {
    CellSizePixels = 0,  // CSI 16 t
    TextAreaPixels = 1,  // CSI 14 t
    Version = 2,         // CSI > q (XTVERSION)
    SixelColorRegisters = 3, // CSI ? 1 ; 1 S (XTSMGRAPHICS)
    SixelGeometry = 4,   // CSI ? 2 ; 1 S
};

namespace scan_item {

// Bytes start..end of the chunk, for the parser.
struct PassThrough {
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    bool operator==(PassThrough const&) const = default;
};

}

using ScanItem = std::variant<scan_item::PassThrough, OscEvent, GraphicsItem, QueryKind>;

}
