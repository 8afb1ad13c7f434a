// Markdown views: What's New and previews of markdown files. Each is a pane running the pager
// on a rendered file in the cache directory; the pane keeps the document's code blocks for its
// copy links and a hook that renders the document again when the pane's width changes. A
// previewed file is whatever a directory held, so it is read and rendered on the background
// pool, never on the main thread, and the pane opens once its text is ready.

#include "app/cache_dir.hpp"
#include "app/quorvex.hpp"
#include "markdown/preview.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;
using Blocks = std::vector<std::string>;
using RenderAt = std::function<std::optional<Blocks>(std::size_t columns)>;

}

// The resize hook of a view whose document `render_at` renders again. Renders run on the pool one
// after another, and a render is skipped when a later width is already waiting: a window being
// dragged wider asks for many widths, and only the last one's text matters. An older render still
// running when a newer one starts has its result dropped, so the pager re-reads only the file
// that the last width wrote.
terminal::TerminalPane::ResizeHook Quorvex::render_again_hook(ui::WeakEntity<Quorvex> self, PaneId id, RenderAt render_at)
{
    struct Renders {
        std::mutex one_at_a_time;
        std::atomic<std::uint64_t> latest { 0 };
        ui::Task last;
    };
    auto renders = std::make_shared<Renders>();
    return [self, id, render_at = std::move(render_at), renders](std::size_t columns, ui::App& app) {
        auto const generation = ++renders->latest;
        renders->last = app.background<std::optional<Blocks>>(
            [render_at, columns, renders, generation]() -> std::optional<Blocks> {
                std::lock_guard const lock(renders->one_at_a_time);
                if (renders->latest.load() != generation)
                    return std::nullopt;
                return render_at(columns);
            },
            [self, id](std::optional<Blocks> blocks, ui::App& app) {
                if (blocks)
                    self.update(app, [&](Quorvex& root, Cx& cx) { root.reload_markdown_view(id, std::move(*blocks), cx); });
            });
    };
}

void Quorvex::attach_markdown_view(PaneId id, std::vector<std::string> code_blocks,
                                   terminal::TerminalPane::ResizeHook hook, Cx& cx)
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return;
    it->second.update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>&) {
        pane.code_blocks = std::move(code_blocks);
        pane.resize_hook = std::move(hook);
    });
}

void Quorvex::reload_markdown_view(PaneId id, std::vector<std::string> code_blocks, Cx& cx)
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return;
    it->second.update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>&) {
        pane.reload_markdown_view(std::move(code_blocks));
    });
}

void Quorvex::show_whats_new(Cx& cx)
{
    auto const columns = static_cast<std::size_t>(m_model->active_tab_columns());
    auto written = markdown::write_whats_new(columns, m_cache_dir);
    if (!written) {
        push_error_toast("couldn't write the changelog to ~/.cache/quorvex", cx);
        return;
    }
    auto const command = markdown::pager_command(written->path, markdown::less_supports_wordwrap());
    auto const id = open_tab_with_command(command, "what's new", m_model->new_tab_directory(), "what's new",
                                          CommandPlacement::Tab, cx);
    attach_markdown_view(id, std::move(written->code_blocks),
                         render_again_hook(m_self, id, [cache = m_cache_dir](std::size_t columns) -> std::optional<Blocks> {
                             auto again = markdown::write_whats_new(columns, cache);
                             if (!again)
                                 return std::nullopt;
                             return std::move(again->code_blocks);
                         }),
                         cx);
    cx.notify();
}

void Quorvex::open_markdown_preview(std::filesystem::path const& path, Cx& cx)
{
    bool const split = m_config->markdown.preview_in == config::OpenIn::Split;
    auto columns = static_cast<std::size_t>(m_model->active_tab_columns());
    if (split) {
        // The new pane takes half of the active one and has its own padding on both sides; one
        // column is left over for the divider. Before the active pane was laid out: 40.
        columns = 40;
        auto const active = m_model->active_pane();
        if (auto it = m_panes.find(active); it != m_panes.end())
            if (auto const& geometry = m_app->read(it->second).geometry(); geometry && geometry->cell_width > 0) {
                auto const text_width = geometry->bounds.size.width * 0.5f - 2 * m_config->window.padding.x;
                auto const fit = std::floor(std::max(text_width, 0.0f) / geometry->cell_width);
                columns = fit >= 1 ? static_cast<std::size_t>(fit) - 1 : 0;
            }
    }
    // Each request renders to its end, even when another follows: the user asked for every one.
    cx.app()
        .background<sys::Result<markdown::RenderedFile>>(
            [path, columns, cache = m_cache_dir] { return markdown::render_file_preview(path, columns, cache); },
            [self = m_self, path, split, asked_in = m_model->active_pane()](sys::Result<markdown::RenderedFile> written,
                                                                           ui::App& app) {
                self.update(app, [&](Quorvex& root, Cx& cx) {
                    root.show_markdown_preview(path, split, asked_in, std::move(written), cx);
                });
            })
        .detach();
}

void Quorvex::show_markdown_preview(std::filesystem::path const& path, bool split, PaneId asked_in,
                                    sys::Result<markdown::RenderedFile> written, Cx& cx)
{
    if (!written) {
        push_error_toast("couldn't render " + sys::unicode::to_visible_text(path.string()) + " for preview: "
                             + written.error().message(),
                         cx);
        return;
    }
    auto const command = markdown::pager_command(written->path, markdown::less_supports_wordwrap());
    auto const directory = path.has_parent_path() ? path.parent_path() : m_model->new_tab_directory();
    auto const title = "preview: " + file_name_string(path);
    auto const id = open_tab_with_command(command, title, directory, title, preview_placement(split, asked_in), cx);
    attach_markdown_view(id, std::move(written->code_blocks),
                         render_again_hook(m_self, id, [file = path, cache = m_cache_dir](std::size_t columns) -> std::optional<Blocks> {
                             auto again = markdown::render_file_preview(file, columns, cache);
                             if (!again)
                                 return std::nullopt;
                             return std::move(again->code_blocks);
                         }),
                         cx);
    cx.notify();
}

}
