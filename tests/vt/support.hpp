#pragma once
// A terminal fed through the processor, with its events recorded and its screen read back as text,
// for scenario tests: bytes in, screen and replies out.

#include "vt/vt.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

class Recorder final : public EventListener {
public:
    explicit Recorder(std::vector<Event>& events)
        : m_events(events)
    {
    }
    void send_event(Event event) override { m_events.push_back(std::move(event)); }

private:
    std::vector<Event>& m_events;
};

struct Harness {
    explicit Harness(Size size = { 10, 4 }, Options options = {})
        : terminal(std::move(options), size, std::make_unique<Recorder>(events))
    {
    }

    Harness& feed(std::string_view bytes)
    {
        processor.advance(terminal, bytes);
        return *this;
    }

    // One row as text: wide-character spacers skipped, trailing blanks trimmed.
    std::string line(std::int32_t line) const
    {
        std::string text;
        terminal.grid()[Line { line }].append_text(text, Column { 0 }, Column { terminal.columns() });
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // Screen rows joined by '\n', trailing empty rows dropped.
    std::string screen() const { return lines(0, static_cast<std::int32_t>(terminal.screen_lines())); }

    // History and screen.
    std::string all() const
    {
        return lines(terminal.topmost_line().value, static_cast<std::int32_t>(terminal.screen_lines()));
    }

    std::string lines(std::int32_t from, std::int32_t to) const
    {
        std::string out;
        for (std::int32_t l = from; l < to; ++l) {
            if (l != from)
                out += '\n';
            out += line(l);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Concatenated bytes the terminal wrote back; clears them.
    std::string replies()
    {
        std::string out;
        std::vector<Event> rest;
        for (auto& event : events) {
            if (auto* write = std::get_if<event::PtyWrite>(&event))
                out += write->text;
            else
                rest.push_back(std::move(event));
        }
        events = std::move(rest);
        return out;
    }

    Point cursor() const { return terminal.cursor_point(); }

    // "line:column " for every wide character without its spacer and every spacer without its
    // wide character, history included; empty when all pairs are whole.
    std::string broken_wide_pairs() const
    {
        std::string out;
        for (Line line = terminal.topmost_line(); line <= terminal.bottommost_line(); line += 1) {
            Row const& row = terminal.grid()[line];
            for (std::size_t c = 0; c < row.size(); ++c) {
                bool wide = row[Column { c }].has(CellFlags::WideChar);
                bool spacer_next = c + 1 < row.size() && row[Column { c + 1 }].has(CellFlags::WideCharSpacer);
                bool stray_spacer = c == 0 && row[Column { c }].has(CellFlags::WideCharSpacer);
                if (wide != spacer_next || stray_spacer)
                    out += std::to_string(line.value) + ":" + std::to_string(c) + " ";
            }
        }
        return out;
    }

    std::vector<Event> events;
    Terminal terminal;
    Processor processor;
};

}
