// Events of an input method (zwp_text_input_v3) in any order, with any text and cursor offsets,
// against the bookkeeping the window keeps. Each input byte is an event; texts and offsets come
// from the bytes after it. What `done` applies must be what was sent since the last one, a shown
// cursor must lie within the composed text, and requests wait until every commit is answered.

#include "../check.hpp"
#include "ui/wayland/text_input.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {


struct Reader {
    std::string_view rest;

    std::uint8_t byte()
    {
        if (rest.empty())
            return 0;
        auto const value = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return value;
    }
    std::int32_t offset()
    {
        // Mostly small offsets, sometimes negative or far past the text.
        auto const value = byte();
        if (value >= 0xf0)
            return value == 0xff ? INT32_MIN : -std::int32_t(value - 0xef);
        if (value >= 0xe0)
            return INT32_MAX - (value - 0xe0);
        return value;
    }
    // A text up to a NUL (which ends it, as the protocol's strings end), or none.
    std::string text()
    {
        auto const length = std::min<std::size_t>(byte() % 32, rest.size());
        std::string out(rest.substr(0, length));
        rest.remove_prefix(length);
        if (auto const nul = out.find('\0'); nul != std::string::npos)
            out.resize(nul);
        return out;
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using ui::wayland::Preedit;
    using ui::wayland::TextInputState;
    TextInputState state;
    Reader input { std::string_view(reinterpret_cast<char const*>(data), size) };
    // What a correct bookkeeping holds: the events since the last done.
    std::optional<Preedit> preedit;
    std::string commit;
    std::uint32_t commits = 0;
    std::uint32_t answered = 0;
    bool deferred = false;
    while (!input.rest.empty()) {
        switch (input.byte() % 8) {
        case 0: {
            auto const text = input.text();
            bool const none = input.byte() & 1;
            auto const begin = input.offset();
            auto const end = input.offset();
            state.preedit_string(none ? nullptr : text.c_str(), begin, end);
            if (none || text.empty()) {
                preedit.reset();
            } else {
                preedit = Preedit { text, std::nullopt };
                auto const length = std::int64_t(text.size());
                if (begin >= 0 && end >= 0 && begin <= length && end <= length)
                    preedit->cursor = std::size_t(end);
            }
            break;
        }
        case 1: {
            auto const text = input.text();
            bool const none = input.byte() & 1;
            state.commit_string(none ? nullptr : text.c_str());
            commit = none ? std::string() : text;
            break;
        }
        case 2: {
            std::uint32_t const serial = input.byte() & 1 ? commits : commits + input.byte();
            auto const update = state.done(serial);
            fuzz::check(update.commit == commit, "done applied another commit");
            fuzz::check(update.preedit == preedit, "done applied another preedit");
            if (update.preedit) {
                fuzz::check(!update.preedit->text.empty(), "an empty preedit shown");
                fuzz::check(!update.preedit->cursor || *update.preedit->cursor <= update.preedit->text.size(),
                      "a cursor past the preedit");
            }
            commit.clear();
            preedit.reset();
            answered = serial;
            break;
        }
        case 3:
            state.committed();
            ++commits;
            break;
        case 4:
            state.defer();
            deferred = true;
            break;
        case 5: {
            bool const expected = deferred && answered == commits;
            fuzz::check(state.take_deferred() == expected, "deferred state sent out of step");
            if (expected)
                deferred = false;
            break;
        }
        case 6:
            state.reset();
            commit.clear();
            preedit.reset();
            break;
        default:
            fuzz::check(state.in_step() == (answered == commits), "out of step with the commits answered");
            break;
        }
    }
    return 0;
}
