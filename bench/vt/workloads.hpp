#pragma once
// Output of programs that redraw a full screen in colour, generated rather than recorded: the
// same bytes for the same seed, so that vt_throughput (the library alone) and bench/terminals/run
// (the whole program beside other terminals, through vt_workload) measure one thing.
//
// - redraw: a program repainting a 200x50 screen in place: a cursor move to a random cell, a
//   colour change (indexed, 24-bit or one of the 16 named, sometimes a background and an
//   attribute too) and a short run of text that stays on its row, so nothing scrolls.
// - dense sgr: lines of text with an SGR every 1 to 5 characters, 256-colour and truecolour,
//   foreground and sometimes background, as a syntax highlighter or a colour test dumps them.
// - redraw stream: a program updating a 200x50 screen with auto-wrap off, short runs at random
//   places, much of them truecolour; every 2,000 updates it repaints all rows. Each update moves
//   the cursor to a random cell and sets one SGR: a 256-colour pair (40 %), a truecolour
//   foreground (30 %), bold with a basic colour (15 %) or a reset (15 %), then writes 1 to 20
//   characters; a run past the right edge overwrites the last column, as wrap off has it.
// - colour runs: lines of runs of 1 to 8 characters, each after an SGR of a foreground and, for
//   half of them, a background, as a syntax highlighter writes them: 70 % of the colours from a
//   theme of 12, the others anything.
// The stream and the colour runs come in twins that differ only in how each colour is written:
// as 24-bit RGB (`Colours::Truecolour`) or as the 256-colour index nearest to it
// (`Colours::Indexed`), from the same draws, so that the two cost the same but for the colours.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace bench {

class WorkloadRandom {
public:
    explicit WorkloadRandom(std::uint32_t seed)
        : m_engine(seed)
    {
    }

    // Uniform in [low, high]; written out, not std::uniform_int_distribution, so that the bytes
    // do not depend on the standard library's choice of algorithm.
    std::size_t pick(std::size_t low, std::size_t high)
    {
        return low + static_cast<std::size_t>(m_engine() % static_cast<std::uint32_t>(high - low + 1));
    }

private:
    std::mt19937 m_engine;
};

inline void append_number(std::string& out, std::size_t value) { out += std::to_string(value); }

// One colour as SGR parameters: `base` 38 (foreground) or 48 (background).
inline void append_colour(std::string& out, WorkloadRandom& random, std::size_t base)
{
    std::size_t kind = random.pick(0, 9);
    if (kind < 5) {
        out += base == 38 ? "38;5;" : "48;5;";
        append_number(out, random.pick(0, 255));
    } else if (kind < 8) {
        out += base == 38 ? "38;2;" : "48;2;";
        append_number(out, random.pick(0, 255));
        out += ';';
        append_number(out, random.pick(0, 255));
        out += ';';
        append_number(out, random.pick(0, 255));
    } else {
        append_number(out, (base == 38 ? 30 : 40) + random.pick(0, 7) + (random.pick(0, 1) ? 60 : 0));
    }
}

inline char printable(WorkloadRandom& random) { return static_cast<char>(random.pick(0x21, 0x7e)); }

enum class Colours : std::uint8_t { Truecolour, Indexed };

// `base` 38 or 48, then the colour as `colours` writes it. `shortfall` counts the bytes an index
// took fewer than the RGB form would have: a twin ends where its truecolour form ends.
inline void append_rgb(std::string& out, std::size_t base, std::uint8_t r, std::uint8_t g, std::uint8_t b, Colours colours,
                       std::size_t& shortfall)
{
    append_number(out, base);
    if (colours == Colours::Truecolour) {
        out += ";2;";
        append_number(out, r);
        out += ';';
        append_number(out, g);
        out += ';';
        append_number(out, b);
        return;
    }
    auto const level = [](std::uint8_t v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    std::size_t const before = out.size();
    out += ";5;";
    append_number(out, static_cast<std::size_t>(16 + 36 * level(r) + 6 * level(g) + level(b)));
    std::size_t const rgb_length = 3 + std::to_string(r).size() + std::to_string(g).size() + std::to_string(b).size() + 2;
    shortfall += rgb_length - (out.size() - before);
}

inline std::string redraw_workload(std::size_t size, std::size_t columns = 200, std::size_t lines = 50, std::uint32_t seed = 31)
{
    WorkloadRandom random(seed);
    std::string out;
    out.reserve(size + 256);
    out += "\x1b[H\x1b[2J";
    while (out.size() < size) {
        std::size_t line = random.pick(1, lines);
        std::size_t column = random.pick(1, columns);
        out += "\x1b[";
        append_number(out, line);
        out += ';';
        append_number(out, column);
        out += 'H';
        out += "\x1b[";
        if (random.pick(0, 3) == 0)
            out += "0;";
        append_colour(out, random, 38);
        if (random.pick(0, 1) == 0) {
            out += ';';
            append_colour(out, random, 48);
        }
        if (std::size_t attribute = random.pick(0, 15); attribute < 4) {
            static char const* const attributes[] = { ";1", ";3", ";4", ";7" };
            out += attributes[attribute];
        }
        out += 'm';
        // Up to the last column at most: a pending wrap is all that can follow, and the next
        // cursor move ends it, so the screen never scrolls.
        std::size_t length = std::min(random.pick(1, 24), columns - column + 1);
        for (std::size_t i = 0; i < length; ++i)
            out += random.pick(0, 7) == 0 ? ' ' : printable(random);
    }
    return out;
}

inline std::string redraw_stream_workload(std::size_t size, std::size_t columns = 200, std::size_t lines = 50,
                                          std::uint32_t seed = 41, Colours colours = Colours::Truecolour)
{
    WorkloadRandom random(seed);
    std::string out;
    out.reserve(size + columns * lines * 2);
    std::size_t shortfall = 0;
    out += "\x1b[?7l\x1b[H\x1b[2J";
    auto const sgr = [&] {
        out += "\x1b[";
        std::size_t const kind = random.pick(0, 99);
        if (kind < 40) {
            out += "38;5;";
            append_number(out, random.pick(0, 255));
            out += ";48;5;";
            append_number(out, random.pick(0, 255));
        } else if (kind < 70) {
            auto const r = static_cast<std::uint8_t>(random.pick(0, 255));
            auto const g = static_cast<std::uint8_t>(random.pick(0, 255));
            auto const b = static_cast<std::uint8_t>(random.pick(0, 255));
            append_rgb(out, 38, r, g, b, colours, shortfall);
        } else if (kind < 85) {
            out += "1;";
            append_number(out, 30 + random.pick(0, 7));
        } else {
            out += '0';
        }
        out += 'm';
    };
    for (std::size_t update = 0; out.size() + shortfall < size; ++update) {
        if (update % 2000 == 0) {
            // The full repaint: every row from its first column, in runs of one SGR each.
            for (std::size_t line = 1; line <= lines; ++line) {
                out += "\x1b[";
                append_number(out, line);
                out += ";1H";
                for (std::size_t column = 0; column < columns;) {
                    sgr();
                    std::size_t const run = std::min(random.pick(1, 20), columns - column);
                    for (std::size_t i = 0; i < run; ++i)
                        out += random.pick(0, 7) == 0 ? ' ' : printable(random);
                    column += run;
                }
            }
        }
        out += "\x1b[";
        append_number(out, random.pick(1, lines));
        out += ';';
        append_number(out, random.pick(1, columns));
        out += 'H';
        sgr();
        for (std::size_t i = 0, length = random.pick(1, 20); i < length; ++i)
            out += random.pick(0, 7) == 0 ? ' ' : printable(random);
    }
    out += "\x1b[0m\x1b[?7h";
    return out;
}

inline std::string dense_sgr_workload(std::size_t size, std::size_t columns = 200, std::uint32_t seed = 37)
{
    WorkloadRandom random(seed);
    std::string out;
    out.reserve(size + 1024);
    while (out.size() < size) {
        std::size_t length = random.pick(1, columns);
        for (std::size_t written = 0; written < length;) {
            out += "\x1b[";
            append_colour(out, random, 38);
            if (random.pick(0, 3) == 0) {
                out += ';';
                append_colour(out, random, 48);
            }
            if (random.pick(0, 9) == 0)
                out += random.pick(0, 1) ? ";1" : ";4";
            out += 'm';
            std::size_t run = std::min(random.pick(1, 5), length - written);
            for (std::size_t i = 0; i < run; ++i)
                out += random.pick(0, 5) == 0 ? ' ' : printable(random);
            written += run;
        }
        out += "\x1b[m\r\n";
    }
    return out;
}

inline std::string colour_runs_workload(std::size_t size, Colours colours, std::size_t columns = 200, std::uint32_t seed = 43)
{
    WorkloadRandom random(seed);
    std::uint8_t theme[12][3];
    for (auto& entry : theme)
        for (auto& part : entry)
            part = static_cast<std::uint8_t>(random.pick(0, 255));
    std::string out;
    out.reserve(size + 1024);
    std::size_t shortfall = 0;
    auto const colour = [&](std::size_t base) {
        std::uint8_t rgb[3];
        if (random.pick(0, 9) < 7) {
            auto const& entry = theme[random.pick(0, 11)];
            std::copy(entry, entry + 3, rgb);
        } else {
            for (auto& part : rgb)
                part = static_cast<std::uint8_t>(random.pick(0, 255));
        }
        append_rgb(out, base, rgb[0], rgb[1], rgb[2], colours, shortfall);
    };
    while (out.size() + shortfall < size) {
        std::size_t const length = random.pick(1, columns);
        for (std::size_t written = 0; written < length;) {
            out += "\x1b[";
            colour(38);
            if (random.pick(0, 1) == 0) {
                out += ';';
                colour(48);
            }
            out += 'm';
            std::size_t const run = std::min(random.pick(1, 8), length - written);
            for (std::size_t i = 0; i < run; ++i)
                out += random.pick(0, 5) == 0 ? ' ' : printable(random);
            written += run;
        }
        out += "\x1b[m\r\n";
    }
    return out;
}

}
