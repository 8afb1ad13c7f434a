// The pane's side of inline images: applying graphics events to the store, starting and
// finishing background decodes, the collection, and laying out image slices for the grid.
#include "terminal/pane.hpp"

#include "terminal/loop_msg.hpp"
#include "vt/terminal.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace images {

// Pixel buffers of a few MB are the largest allocations the program makes, and the allocator
// keeps buffers below its moving threshold (up to 32 MiB) in its arenas once freed, so the
// memory of pictures that left stayed with the process. From the first picture on, buffers of
// 4 MiB and more are mapped on their own and go back to the system when freed.
void hand_large_buffers_back()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 4 << 20); });
}

// Frees the GPU copies in every window, after the current update: any window may hold one.
void release_render_images(ui::App& app, RenderImages released)
{
    if (released.empty())
        return;
    app.defer([released = std::move(released)](ui::App& app) {
        for (auto const& image : released)
            app.release_image(image->id());
    });
}

}

void TerminalPane::handle_graphics_event(GraphicsEvent event, Cx& cx)
{
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, graphics_event::ImageStored>) {
                images::hand_large_buffers_back();
                RenderImages released;
                auto const sequence = m_images->begin_decoding(e.image_id, e.width, e.height, released);
                images::release_render_images(cx.app(), std::move(released));
                auto const limit = image_memory_limit(m_core.config->images.memory_limit);
                auto kind = DecodeKind::Whole;
                if (e.claim)
                    e.claim->inspect([&](ImagePayload const& payload) { kind = decode_kind(payload); });
                auto const plan = plan_decode(e.width, e.height, limit, kind);
                m_images->queue_decode({ e.image_id, sequence, e.width, e.height, std::move(e.claim), plan });
                start_image_decodes(cx);
            } else if constexpr (std::is_same_v<E, graphics_event::Placed>) {
                m_images->apply(e);
                cx.notify();
            } else if constexpr (std::is_same_v<E, graphics_event::PlacementRemoved>) {
                m_images->apply(e);
                cx.notify();
            } else if constexpr (std::is_same_v<E, graphics_event::ImageRemoved>) {
                RenderImages released;
                if (auto image = m_images->remove_image(e.image_id))
                    released.push_back(std::move(image));
                images::release_render_images(cx.app(), std::move(released));
                cx.notify();
            }
        },
        event);
}

void TerminalPane::start_image_decodes(Cx& cx)
{
    auto const limit = image_memory_limit(m_core.config->images.memory_limit);
    while (auto const* next = m_images->peek_decode()) {
        // Pictures drawn longest ago make room first, as they would for the decoded picture.
        collect_image_garbage(false, cx, next->plan.reserved);
        auto decode = m_images->start_decode(limit);
        if (!decode)
            return; // a running decode ends first and starts this one
        auto weak = cx.weak_entity();
        auto const id = decode->image_id;
        auto const sequence = decode->sequence;
        cx.app()
            .background<std::shared_ptr<ui::RenderImage const>>(
                [decode = std::move(*decode)]() mutable -> std::shared_ptr<ui::RenderImage const> {
                    auto payload = decode.claim ? decode.claim->take() : std::nullopt;
                    if (!payload)
                        return nullptr; // dropped to make room for newer pictures meanwhile
                    return decode_image_task(*payload, decode.width, decode.height, std::move(decode.claim),
                                             decode.plan);
                },
                [weak, id, sequence](std::shared_ptr<ui::RenderImage const> image, ui::App& app) {
                    // A pane closed meanwhile drops the result; its budget is already back.
                    (void)weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                        pane.await_image_decode(id, sequence, std::move(image), cx);
                    });
                })
            .detach();
    }
}

void TerminalPane::await_image_decode(std::uint32_t image_id, std::uint64_t sequence,
                                      std::shared_ptr<ui::RenderImage const> image, Cx& cx)
{
    m_images->finish_decoding(image_id, sequence, std::move(image));
    collect_image_garbage(false, cx);
    start_image_decodes(cx);
    cx.notify();
}

void TerminalPane::collect_image_garbage(bool force, Cx& cx, std::uint64_t room)
{
    auto const limit = image_memory_limit(m_core.config->images.memory_limit);
    if (!collection_needed(*m_images, limit, force, room))
        return;
    CollectionInput input { limit, force, std::nullopt, room };
    if (m_session) {
        auto terminal = lock_terminal();
        // The alternate screen's grid does not show the normal screen's cells, so nothing can be
        // called unreferenced from it.
        if (!terminal->has_mode(vt::Mode::AltScreen)) {
            std::unordered_set<std::uint32_t> referenced;
            auto const& grid = terminal->grid();
            auto const last = static_cast<std::int32_t>(terminal->screen_lines());
            for (auto line = terminal->topmost_line().value; line < last; ++line) {
                auto const& row = grid[vt::Line { line }];
                for (std::size_t c = 0; c < row.size(); ++c) {
                    if (row[vt::Column { c }].character() != graphics::placeholder_character)
                        continue;
                    auto const view = row.view(vt::Column { c });
                    if (view.fg.is_rgb()) {
                        auto const rgb = view.fg.as_rgb();
                        referenced.insert((std::uint32_t { rgb.r } << 16) | (std::uint32_t { rgb.g } << 8) | rgb.b);
                    } else if (view.fg.is_indexed()) {
                        referenced.insert(view.fg.as_indexed());
                    }
                }
            }
            input.referenced = std::move(referenced);
        }
    }
    auto result = collect_garbage(*m_images, input);
    images::release_render_images(cx.app(), std::move(result.released));
    if (!result.dropped.empty() && m_session)
        (void)m_session->send(loop_msg::ForgetImages { std::move(result.dropped) });
}

void TerminalPane::layout_images(FrameLayout& frame, std::span<RowPlaceholders const> rows, float cell_width,
                                 float cell_height, std::uint64_t columns, float scale)
{
    ++m_images->draw_frame;
    ui::Bounds const grid_area { frame.origin,
                                 { static_cast<float>(columns) * cell_width, static_cast<float>(rows.size()) * cell_height } };
    // Each slice is drawn as a quad over the whole image that shows only its clip, so a picture
    // cut into one slice per row would have the renderer go over every one of its pixels once
    // per row. A slice that continues one of the row above (the same image at the same place,
    // the same columns) widens that one's clip downwards instead: one quad per picture.
    std::vector<std::size_t> above; // this frame's slices that the previous row drew or widened
    std::vector<std::size_t> here;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        above.swap(here);
        here.clear();
        auto const& cells = rows[r];
        std::size_t i = 0;
        while (i < cells.size()) {
            // A run: neighbouring cells of one row of one placement, columns counting up.
            auto const [first_column, first] = cells[i];
            std::size_t j = i + 1;
            while (j < cells.size() && cells[j].first == cells[j - 1].first + 1
                   && cells[j].second.image_id == first.image_id
                   && cells[j].second.placement_id == first.placement_id && cells[j].second.row == first.row
                   && cells[j].second.column == cells[j - 1].second.column + 1)
                ++j;
            std::size_t const run = j - i;
            i = j;

            auto const* placement = m_images->find_placement(first.image_id, first.placement_id);
            auto entry = m_images->images.find(first.image_id);
            if (!placement || entry == m_images->images.end() || entry->second.state != ImageState::Ready
                || !entry->second.image || entry->second.width == 0 || entry->second.height == 0)
                continue;
            entry->second.last_drawn = m_images->draw_frame;

            auto const& p = *placement;
            SourceRect const source = p.source.value_or(SourceRect { 0, 0, entry->second.width, entry->second.height });
            if (source.width == 0 || source.height == 0)
                continue;
            // Device pixels of the placement's own cell size, turned into the cells drawn now.
            float const per_x = cell_width / (p.cell_width > 0 ? p.cell_width : cell_width * scale);
            float const per_y = cell_height / (p.cell_height > 0 ? p.cell_height : cell_height * scale);
            float shown_x = 0, shown_y = 0, shown_width = 0, shown_height = 0;
            if (p.size.kind == PlacementSize::Kind::Fit) {
                float const area_width = static_cast<float>(p.columns) * cell_width;
                float const area_height = static_cast<float>(p.rows) * cell_height;
                float const fit = std::min(area_width / static_cast<float>(source.width),
                                           area_height / static_cast<float>(source.height));
                shown_width = static_cast<float>(source.width) * fit;
                shown_height = static_cast<float>(source.height) * fit;
                shown_x = (area_width - shown_width) / 2;
                shown_y = (area_height - shown_height) / 2;
            } else {
                shown_width = p.size.width * per_x;
                shown_height = p.size.height * per_y;
                shown_x = static_cast<float>(p.offset_x) * per_x;
                shown_y = static_cast<float>(p.offset_y) * per_y;
            }
            float const left = frame.origin.x + (static_cast<float>(first_column) - first.column) * cell_width + shown_x;
            float const top = frame.origin.y + (static_cast<float>(r) - first.row) * cell_height + shown_y;
            float const scale_x = shown_width / static_cast<float>(source.width);
            float const scale_y = shown_height / static_cast<float>(source.height);
            ui::Bounds const whole { { left - static_cast<float>(source.x) * scale_x, top - static_cast<float>(source.y) * scale_y },
                                     { static_cast<float>(entry->second.width) * scale_x,
                                       static_cast<float>(entry->second.height) * scale_y } };
            ui::Bounds const shown { { left, top }, { shown_width, shown_height } };
            ui::Bounds const run_cells { { frame.origin.x + static_cast<float>(first_column) * cell_width,
                                           frame.origin.y + static_cast<float>(r) * cell_height },
                                         { static_cast<float>(run) * cell_width, cell_height } };
            auto const clip = shown.intersect(run_cells).intersect(grid_area);
            if (clip.empty())
                continue;
            auto const continued = std::find_if(above.begin(), above.end(), [&](std::size_t index) {
                auto const& draw = frame.images[index];
                // Row edges are sums of cell heights, so a tiny rounding difference is allowed.
                return draw.image == entry->second.image && draw.bounds == whole && draw.clip.left() == clip.left()
                    && draw.clip.size.width == clip.size.width && std::abs(draw.clip.bottom() - clip.top()) < 0.01f;
            });
            if (continued != above.end()) {
                auto& draw = frame.images[*continued];
                draw.clip.size.height = clip.bottom() - draw.clip.top();
                here.push_back(*continued);
                above.erase(continued);
                continue;
            }
            here.push_back(frame.images.size());
            frame.images.push_back({ whole, clip, entry->second.image });
        }
    }
}

}
