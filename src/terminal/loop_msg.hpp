#pragma once
// LoopMsg: what the user-interface side sends to a session's reader/writer thread.

#include "prompt/integration.hpp"
#include "terminal/reader_check.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::terminal {

namespace loop_msg {

// Who bytes for the child come from.
enum class InputSource : std::uint8_t {
    // Keys, pastes, broadcast input: what may end a line the shell has yet to read.
    User,
    // An answer to the program's query.
    Reply,
    // A request's trigger keys, which the writer writes itself once its checks pass.
    Request,
};

// Bytes for the child: owned, or fixed bytes that live as long as the program.
struct Input {
    std::variant<std::string, std::string_view> bytes;
    // For a reply to the program: what it holds of the session's reply budget, released once
    // written (or dropped).
    std::size_t reply_reserve { 0 };
    InputSource source { InputSource::User };

    [[nodiscard]] std::string_view view() const
    {
        if (auto const* owned = std::get_if<std::string>(&bytes))
            return *owned;
        return std::get<std::string_view>(bytes);
    }
};

struct Shutdown { };

// The grid in cells and the cell size in logical pixels; device pixels = logical × scale.
struct Resize {
    std::uint64_t cols { 0 };
    std::uint64_t rows { 0 };
    float cell_width { 0 };
    float cell_height { 0 };
    float scale { 1 };
};

// [images] enabled and memory_limit (in bytes) changed.
struct SetImages {
    bool enabled { true };
    std::uint64_t memory_limit { UINT64_MAX };
};

struct ForgetImages {
    std::vector<std::uint32_t> ids;
};

// A request for the shell's line editor (a cd, a run, an insert, a start-up command's run). The
// writer writes its file and makes the shell act on it (bash: the trigger keys; zsh: a byte on
// its wake channel) only once a look at the terminal and the shell finds the line editor alone at
// its prompt with nothing typed waiting (see ReaderCheck), and reports what it did
// (RequestOutcome). Until then no file exists: zsh's wake widget takes every file it finds, a
// wake-up for another request's included.
struct ShellRequest {
    enum class Origin : std::uint8_t {
        // The user asked: looked at for up to reader_retry_limit, then refused.
        Asked,
        // A start-up command: looked at whenever the shell's prompt is drawn and every 50 ms
        // until it goes or the pane withdraws it; input does not wait for it.
        Startup,
    };
    std::uint64_t id { 0 };
    prompt::integration::Request kind { prompt::integration::Request::Cd };
    // The request file's whole content (see prompt::integration::with_prompt).
    std::string content;
    // bash's trigger keys; empty for zsh, which is woken through its channel instead.
    std::string_view keys;
    Origin origin { Origin::Asked };
    EnteredLines lines { EnteredLines::Hold };
    // Startup: the command's send (every offer of one send shares its key); an offer of a send
    // already written is dropped.
    std::uint64_t startup_send { 0 };
    // The primary prompt the request file names. A start-up command's offer does not go once a
    // later prompt was drawn (the shell would refuse it as stale): the pane offers it anew.
    std::uint64_t prompt_serial { 0 };
    // How many runs' triggers the pane knew had gone when it sent this. One sent before the pane
    // heard of a later run's is refused (a command is about to run); its offer dropped.
    std::uint64_t runs_known { 0 };
};

// The pane no longer wants the request (a start-up command's time ran out); nothing is
// reported for it.
struct WithdrawRequest {
    std::uint64_t id { 0 };
};

}

// Alternatives in tag order: Input (0), Shutdown (1), Resize (2), SetImages (3),
// ForgetImages (4), ShellRequest (5), WithdrawRequest (6).
using LoopMsg = std::variant<loop_msg::Input, loop_msg::Shutdown, loop_msg::Resize,
                             loop_msg::SetImages, loop_msg::ForgetImages, loop_msg::ShellRequest,
                             loop_msg::WithdrawRequest>;

}
