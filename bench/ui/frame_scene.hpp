/*
 * Builds a synthetic window whose content is the same on each run, since nothing here reads files,
 * a clock or random numbers. make_root creates one Root entity owning four Pane entities, their
 * text generated up front. Rendering the Root builds the chrome and places the panes through
 * cached_view; each pane then yields a canvas whose callback paints the grid once its bounds are
 * known. Pane text is plain shared state: whoever edits it must notify or repaint the pane, as
 * frame_bench.cpp does. Root::render indexes four panes unchecked, so a Root needs them before its
 * first render.
 */
#pragma once
// The frame that the ui core's benchmark (frame_bench.cpp) and the renderer's benchmark both lay
// out and paint, so the two figures describe the same window: a tab bar, a drawer of 200 entries in a
// virtualised list, a status bar, and four panes of 120 x 40 cells painted through canvases.

#include "ui/ui.hpp"

#include "resources/fonts.hpp"

#include <string>
#include <vector>

namespace render_bench {

using namespace ui;

// Counted in bytes when the lines are made; the generated text is ASCII, so bytes and cells agree.
inline constexpr int columns = 120;
inline constexpr int rows = 40;
inline constexpr float font_size = 14;

// lines must hold at least 40 strings, because paint indexes it by row without a check.
struct Pane {
    std::vector<std::string> lines;
    int index;

    AnyElement render(Window&, Context<Pane>&)
    {
        // The callback holds a bare this and runs after render has returned, so the Pane must
        // still be alive at its address when the window paints.
        return into_element(canvas([this](Bounds bounds, Window& window, App&) { paint(bounds, window); }).flex_1().h_full());
    }

    void paint(Bounds bounds, Window& window)
    {
        TextStyle style;
        style.font.family = std::string(resources::default_font_family);
        style.font_size = font_size;
        style.color = Rgba::rgb(0xd0d0d0);
        // Cells come from fixed ratios, not from measuring the font: 14 gives 8.4 wide, and 16.8
        // rounded to 17 high, which keeps rows a whole number of units apart.
        float cell_width = font_size * 0.6f;
        float line_height = std::round(font_size * 1.2f);
        auto& ts = window.text_system();
        // The grid ignores the size of bounds: it is 120 x 8.4 = 1008 wide and 40 x 17 = 680 high.
        // The mask keeps it out of neighbouring views in a smaller pane, and needs the matching
        // pop at the end.
        window.push_content_mask(bounds);
        for (int row = 0; row < rows; ++row) {
            Point origin { bounds.origin.x, bounds.origin.y + float(row) * line_height };
            // Two background runs per row, as a prompt line with a highlighted segment would have.
            Quad quad;
            // Columns 0 to 19, 168 wide; the second run starts at column 60, 504 from the left,
            // and covers ten cells. Both are painted before the row's text.
            quad.bounds = { origin, { cell_width * 20, line_height } };
            quad.background = Rgba::rgb(0x203040);
            window.paint_quad(quad);
            quad.bounds = { { origin.x + cell_width * 60, origin.y }, { cell_width * 10, line_height } };
            quad.background = Rgba::rgb(0x402020);
            window.paint_quad(quad);
            auto const& text = lines[std::size_t(row)];
            auto runs = runs_for(text, style, {});
            auto shaped = ts.shape_line(text, font_size, runs);
            paint_line(window, *shaped, origin, line_height);
        }
        // Painted once, after the rows, on column 5 of the first row, where the generated text has
        // the pane's number.
        Quad cursor;
        cursor.bounds = { { bounds.origin.x + cell_width * 5, bounds.origin.y }, { cell_width, line_height } };
        cursor.background = Rgba::white();
        window.paint_quad(cursor);
        window.pop_content_mask();
    }
};

// Panes are laid out in index order: top left, top right, bottom left, bottom right. The scroll
// handle lives here because each render builds a new list, which has to pick up the same scroll
// state.
struct Root {
    std::vector<Entity<Pane>> panes;
    ScrollHandle drawer_scroll;

    AnyElement render(Window&, Context<Root>&)
    {
        std::vector<AnyElement> tabs;
        for (int i = 0; i < 6; ++i)
            tabs.push_back(into_element(div()
                                            .id(ElementId("tab", i))
                                            .flex()
                                            .items_center()
                                            .gap(px(6))
                                            .p_x(px(10))
                                            .rounded(px(6))
                                            .bg(i == 0 ? Rgba::rgb(0x303030) : Rgba::rgb(0x202020))
                                            .hover([](Style& s) { s.background = Rgba::rgb(0x404040); })
                                            .truncate()
                                            .max_w(px(180))
                                            .child("~/src/project-" + std::to_string(i) + " — zsh")
                                            .child(div().id("tab-close").child("\u00d7"))));
        // Builds just the rows asked for, from begin up to but not including end. Each has the
        // same height, as a uniform list needs; the indent cycles through four depths, so row 5
        // gets 8 + 1 x 12 = 20.
        auto drawer = uniform_list("tree", 200, [](std::size_t begin, std::size_t end, Window&, App&) {
                          std::vector<AnyElement> out;
                          for (auto i = begin; i < end; ++i)
                              out.push_back(into_element(div()
                                                             .id(ElementId("row", std::int64_t(i)))
                                                             .h(px(22))
                                                             .flex()
                                                             .items_center()
                                                             .gap(px(4))
                                                             .pl(px(8 + float(i % 4) * 12))
                                                             .child("\uF07B")
                                                             .child("entry_" + std::to_string(i) + ".txt")));
                          return out;
                      })
                          .track_scroll(drawer_scroll)
                          .size_full();
        // The tab and status bars have fixed heights and the middle takes the rest: a 1450 high
        // window leaves 1450 - 32 - 24 = 1394 for the drawer and panes.
        return into_element(
            div()
                .size_full()
                .flex_col()
                .bg(Rgba::rgb(0x101010))
                .text_color(Rgba::rgb(0xe0e0e0))
                .font_family(std::string(resources::default_font_family))
                .text_size(px(13))
                .child(div().id("tab-bar").h(px(32)).flex().items_center().gap(px(4)).p_x(px(8)).border_b(1).border_color(Rgba::rgb(0x333333)).children(std::move(tabs)))
                .child(div()
                           .flex()
                           .flex_1()
                           .child(div().id("drawer").w(px(250)).h_full().border_r(1).border_color(Rgba::rgb(0x333333)).child(std::move(drawer)))
                           .child(div()
                                      .flex_1()
                                      .flex_col()
                                      .child(div().flex().flex_1().gap(px(2)).child(cached_view(panes[0]).flex_1().h_full()).child(cached_view(panes[1]).flex_1().h_full()))
                                      .child(div().flex().flex_1().gap(px(2)).child(cached_view(panes[2]).flex_1().h_full()).child(cached_view(panes[3]).flex_1().h_full()))))
                .child(div()
                           .id("status-bar")
                           .h(px(24))
                           .flex()
                           .items_center()
                           .justify_between()
                           .p_x(px(8))
                           .child(div().child("~/src/project-0"))
                           .child(div().flex().gap(px(8)).child("main \u2191 2").child("ssh host"))));
    }
};

inline Entity<Root> make_root(App& app)
{
    return app.new_entity<Root>([](Context<Root>& rcx) {
        Root r;
        for (int p = 0; p < 4; ++p) {
            r.panes.push_back(rcx.app().new_entity<Pane>([p](Context<Pane>&) {
                Pane pane;
                pane.index = p;
                for (int row = 0; row < rows; ++row) {
                    // The prefix makes each row's text unique across the four panes, so no row can
                    // pass for another when shaped.
                    std::string line = "pane " + std::to_string(p) + " row " + std::to_string(row) + ": ";
                    while (int(line.size()) < columns)
                        line += "lorem ipsum dolor sit amet ";
                    // Filler is added in whole 27-byte pieces and overshoots: a 14-byte prefix
                    // grows to 122 after four, then is cut to 120.
                    line.resize(columns);
                    pane.lines.push_back(std::move(line));
                }
                return pane;
            }));
        }
        return r;
    });
}

}
