// The pane's side of search: opening and closing the bar, its keys and options, stepping through
// matches, and drawing the bar; search.cpp holds the model.
#include "terminal/pane.hpp"

#include "terminal/colors.hpp"
#include "terminal/ui_color.hpp"
#include "sys/stage_trace.hpp"
#include "sys/unicode.hpp"
#include "ui/div.hpp"

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace {

constexpr std::string_view scrollback_hint = "\xe2\x8f\x8e older  \xe2\x87\xa7\xe2\x8f\x8e newer  esc";
constexpr std::string_view copy_mode_hint = "\xe2\x8f\x8e go  esc";

}

void TerminalPane::open_search(SearchMode mode, Cx& cx)
{
    sys::mark_stage("search.open");
    m_search.bar = SearchBar { {}, std::nullopt, false, mode };
    build_search_index_ahead(cx);
    // The hint shown with a match draws characters the terminal's font may lack (the return and
    // shift arrows); finding the font that has them through fontconfig and reading its file took
    // 6-7 ms, paid by the first key that found a match. Done once the bar is on screen, while it
    // waits for that key (the text system keeps the fonts for the process's life).
    m_search_fonts = cx.timer(std::chrono::milliseconds(12), [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
        weak.update(app, [&](TerminalPane& pane, Cx&) { pane.load_search_hint_fonts(app); });
    });
    cx.notify();
}

void TerminalPane::load_search_hint_fonts(ui::App& app) const
{
    // The bar's text inherits the root's font: the terminal's family at the regular weight.
    auto const& families = m_core.config->font.family;
    ui::Font font;
    font.family = families.empty() ? std::string(config::default_font_family) : families.front();
    auto& text_system = app.text_system();
    auto const id = text_system.resolve_font(font);
    for (std::string_view hint : { scrollback_hint, copy_mode_hint }) {
        while (!hint.empty()) {
            auto const decoded = sys::unicode::decode_utf8(hint);
            (void)text_system.font_for_char(id, decoded.code_point);
            hint.remove_prefix(decoded.length);
        }
    }
}

void TerminalPane::build_search_index_ahead(Cx& cx)
{
    // The first key of a query that reaches far into a long history would read every history row
    // before it could answer (about 10 ms for 100k rows even with the index's helper threads):
    // read them while the bar waits for that key, a slice at a time, so that output and input go
    // on in between.
    constexpr auto slice = std::chrono::milliseconds(4);
    constexpr auto pause = std::chrono::milliseconds(12);
    if (!m_session || !m_search.bar)
        return;
    bool done = false;
    if (m_search.bar->searching()) {
        // A step being read reads the same history, and its slices want the time.
        m_search_prebuild = cx.timer(pause, [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
            weak.update(app, [](TerminalPane& pane, Cx& c) { pane.build_search_index_ahead(c); });
        });
        return;
    }
    sys::mark_stage("search.ahead");
    {
        auto locked = lock_terminal();
        done = m_search.bar->index.build_ahead(locked->grid(), std::chrono::steady_clock::now() + slice);
    }
    sys::mark_stage("search.ahead_done");
    if (done) {
        m_search_prebuild = {};
        return;
    }
    m_search_prebuild = cx.timer(pause, [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
        weak.update(app, [](TerminalPane& pane, Cx& c) { pane.build_search_index_ahead(c); });
    });
}

void TerminalPane::close_search(Cx& cx)
{
    m_search_prebuild = {};
    m_search_slice = {};
    m_search_fonts = {};
    m_search.bar.reset();
    if (m_session) {
        auto terminal = lock_terminal();
        terminal->clear_selection();
    }
    cx.notify();
}

void TerminalPane::toggle_search(Cx& cx)
{
    if (m_search.is_open())
        close_search(cx);
    else
        open_search(SearchMode::Scrollback, cx);
}

void TerminalPane::toggle_search_option(SearchOption option, Cx& cx)
{
    m_search.toggle(option);
    if (m_search.bar) {
        m_search.bar->current.reset();
        search_step(default_direction(m_search.bar->mode), SearchFrom::Origin, cx);
    }
    cx.notify();
}

void TerminalPane::search_step(vt::Direction direction, SearchFrom from, Cx& cx)
{
    if (!m_session || !m_search.is_open())
        return;
    sys::mark_stage("search.step");
    {
        auto locked = lock_terminal();
        sys::mark_stage("search.locked");
        auto const deadline = std::chrono::steady_clock::now() + m_search_slice_time;
        quorvex::terminal::search_step(m_search, *locked, direction, from, near_slice(*locked));
        // Then on within the key's own slice: with the history read ahead most keys end here,
        // and their match comes in the same frame as the query.
        if (m_search.bar && m_search.bar->searching())
            search_continue(m_search, *locked, { vt::SearchLimit {}.rows, deadline });
    }
    sys::mark_stage("search.stepped");
    schedule_search_slice(cx);
    cx.notify();
}

void TerminalPane::schedule_search_slice(Cx& cx)
{
    if (!m_search.bar || !m_search.bar->searching()) {
        m_search_slice = {};
        return;
    }
    // The next turn of the loop: the frame that shows this key (and any input waiting) comes
    // first.
    m_search_slice = cx.spawn([](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
        weak.update(app, [](TerminalPane& pane, Cx& c) { pane.continue_search(c); });
    });
}

void TerminalPane::continue_search(Cx& cx)
{
    if (!m_session || !m_search.bar || !m_search.bar->searching())
        return;
    sys::mark_stage("search.slice");
    bool searching = false;
    {
        auto locked = lock_terminal();
        searching = search_continue(m_search, *locked, { vt::SearchLimit {}.rows, std::chrono::steady_clock::now() + m_search_slice_time });
    }
    schedule_search_slice(cx);
    // A slice that ends nothing changes nothing on screen: no frame for it.
    if (!searching) {
        sys::mark_stage("search.found");
        cx.notify();
    }
}

void TerminalPane::finish_search(Cx&)
{
    if (!m_session || !m_search.bar || !m_search.bar->searching())
        return;
    auto locked = lock_terminal();
    while (search_continue(m_search, *locked, vt::SearchLimit {})) {
    }
    m_search_slice = {};
}

void TerminalPane::search_bar_key(KeyPress const& press, Cx& cx)
{
    auto& bar = *m_search.bar;
    if (press.key == "escape") {
        close_search(cx);
        return;
    }
    if (press.key == "backspace") {
        if (bar.query.empty()) {
            close_search(cx);
            return;
        }
        // Drop one whole character: its continuation bytes, then its lead byte.
        while (!bar.query.empty() && (static_cast<unsigned char>(bar.query.back()) & 0xC0) == 0x80)
            bar.query.pop_back();
        if (!bar.query.empty())
            bar.query.pop_back();
        bar.current.reset();
        search_step(default_direction(bar.mode), SearchFrom::Origin, cx);
        return;
    }
    if (press.key == "enter") {
        if (bar.mode == SearchMode::Scrollback)
            search_step(press.modifiers.shift ? vt::Direction::Right : vt::Direction::Left,
                        SearchFrom::CurrentMatch, cx);
        else
            confirm_copy_mode_prompt(cx);
        return;
    }
    if (press.modifiers.control || press.modifiers.super || !press.text || press.text->empty())
        return;
    bar.query += *press.text;
    bar.current.reset();
    search_step(default_direction(bar.mode), SearchFrom::Origin, cx);
}

ui::AnyElement TerminalPane::render_search_toggle(SearchOption option, ui::WeakEntity<TerminalPane> const& weak)
{
    static constexpr std::string_view labels[] = { ".*", "Aa", "ab|" };
    auto const index = static_cast<std::size_t>(option);
    auto const& theme = *m_core.theme;
    bool const on = m_search.option(option);
    auto const dim = to_ui(element::blend(theme.foreground, theme.background, 0.45f));
    return ui::into_element(
        ui::div()
            .id(ui::ElementId("search-toggle", static_cast<std::int64_t>(index)))
            .p_x(ui::rems(0.25f))
            .rounded(ui::rems(0.25f))
            .bg(on ? to_ui(theme.ansi[4]) : to_ui(theme.ansi[0]))
            .text_color(on ? to_ui(theme.background) : dim)
            .cursor_pointer()
            .on_mouse_down(ui::MouseButton::Left,
                           [weak, option](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                               weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                                   pane.toggle_search_option(option, cx);
                               });
                               w.stop_propagation();
                           })
            .child(std::string(labels[index])));
}

ui::AnyElement TerminalPane::render_search_bar(SearchBar const& bar, ui::WeakEntity<TerminalPane> const& weak)
{
    auto const& theme = *m_core.theme;
    auto const dim = to_ui(element::blend(theme.foreground, theme.background, 0.45f));
    bool const failing = bar.invalid || (!bar.current && !bar.query.empty() && !bar.searching());
    std::string_view hint;
    if (bar.invalid)
        hint = "invalid pattern";
    else if (bar.searching())
        hint = "searching\xe2\x80\xa6";
    else if (!bar.current)
        hint = bar.query.empty() ? "type to search" : "no match";
    else if (bar.mode == SearchMode::Scrollback)
        hint = scrollback_hint;
    else
        hint = copy_mode_hint;
    std::string const prefix = bar.mode == SearchMode::Backward ? "?" : "/";
    return ui::into_element(ui::div()
                                .id("search-bar")
                                .absolute()
                                .top(ui::rems(0.5f))
                                .right(ui::rems(0.5f))
                                .flex()
                                .flex_row()
                                .items_center()
                                .gap(ui::rems(0.5f))
                                .p_y(ui::rems(0.25f))
                                .p_x(ui::rems(0.75f))
                                .rounded(ui::rems(0.375f))
                                .bg(to_ui(theme.ansi[0]))
                                .border(1)
                                .border_color(to_ui(failing ? theme.ansi[1] : theme.ansi[4]))
                                .text_size(ui::px(12))
                                .child(ui::div().id("search-query").child(prefix + bar.query))
                                .child(ui::div().id("search-hint").text_color(dim).child(std::string(hint)))
                                .child(render_search_toggle(SearchOption::Regex, weak))
                                .child(render_search_toggle(SearchOption::CaseSensitive, weak))
                                .child(render_search_toggle(SearchOption::WholeWord, weak)));
}

}
