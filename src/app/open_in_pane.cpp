// The root view's ways of putting a file or a command in front of the user: a picture preview,
// the editor through the active pane's shell, a command at an idle prompt, and a tab or split
// made for a command.

#include "app/cache_dir.hpp"
#include "app/path_text.hpp"
#include "app/picture_preview.hpp"
#include "app/quorvex.hpp"
#include "config/load.hpp"
#include "sys/file.hpp"
#include "sys/unicode.hpp"
#include "terminal/foreground.hpp"
#include "terminal/shell.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr std::size_t recent_files_limit = 30;
constexpr std::string_view no_integration_notice
    = "shell integration is off, so Quorvex can't ask the shell for $EDITOR \xe2\x80\x94 revealed in the tree instead";

// A file's name in a toast or a command's label: one line, whatever the name holds, now that
// such names are opened too.
std::string shown_name(std::filesystem::path const& path)
{
    return sys::unicode::to_visible_text(file_name_string(path));
}

// What a path names when it is neither a file nor a directory: a FIFO with no writer holds any
// reader (the picture probe, an editor in the pane) until one comes, and a device such as
// /dev/zero never ends. Only the metadata is read, which never waits on the content.
std::optional<std::string_view> special_file_kind(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return std::nullopt;
    if (S_ISFIFO(info.st_mode))
        return "a named pipe";
    if (S_ISSOCK(info.st_mode))
        return "a socket";
    return "a device";
}

}

void Quorvex::open_path(std::filesystem::path const& path, std::optional<FilePosition> position, Cx& cx)
{
    std::erase_if(m_recent_files, [&](std::filesystem::path const& known) { return same_directory(known, path); });
    m_recent_files.insert(m_recent_files.begin(), path);
    if (m_recent_files.size() > recent_files_limit)
        m_recent_files.resize(recent_files_limit);

    if (auto const kind = special_file_kind(path)) {
        push_toast(shown_name(path) + " is " + std::string(*kind) + ", not a regular file \xe2\x80\x94 not opened", cx);
        return;
    }
    // A picture is read on the pool: whatever its name, the file may be large or slow, and the
    // window never waits on a file's content. What the preview shows is a private copy of the
    // bytes that were checked, written there too, so nothing opens the path again. The preview,
    // or the editor for a file that turns out to be no picture, follows when the answer comes.
    if (m_config->images.enabled && has_picture_name(path)) {
        struct Prepared {
            PictureSize size;
            sys::Result<std::filesystem::path> copy;
        };
        cx.app()
            .background<std::optional<Prepared>>(
                [path, directory = m_cache_dir / "pictures"]() -> std::optional<Prepared> {
                    auto picture = read_picture(path);
                    if (!picture)
                        return std::nullopt;
                    return Prepared { picture->size, keep_preview_copy(picture->bytes, directory) };
                },
                [self = m_self, path, position, asked_in = m_model->active_pane()](std::optional<Prepared> prepared,
                                                                                     ui::App& app) {
                    self.update(app, [&](Quorvex& root, Cx& cx) {
                        if (!prepared)
                            root.open_in_editor(path, position, cx);
                        else if (!prepared->copy)
                            root.push_error_toast("couldn't prepare " + sys::unicode::to_visible_text(path.string())
                                                      + " for preview: " + prepared->copy.error().message(),
                                                  cx);
                        else
                            root.show_picture_preview(path, prepared->size, *prepared->copy, asked_in, cx);
                    });
                })
            .detach();
        return;
    }
    open_in_editor(path, position, cx);
}

void Quorvex::open_in_editor(std::filesystem::path const& path, std::optional<FilePosition> position, Cx& cx)
{
    auto const shell = terminal::shell_program(m_config->shell.program);
    auto const name = std::filesystem::path(shell).filename().string();
    if (m_config->shell.integration && (name.starts_with("zsh") || name.starts_with("bash"))) {
        auto const& line_template = m_config->editor.open_at_line;
        auto command = integrated_editor_call(path, position, line_template);
        run_in_active_pane(command ? *command : editor_command(path, position, shell, line_template),
                           "open " + shown_name(path), cx);
        return;
    }
    set_drawer_open(true);
    if (m_tree)
        m_tree.update(cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& tcx) { t.reveal(path, tcx); });
    push_toast(std::string(no_integration_notice), cx);
    cx.notify();
}

// The settings file goes straight to the editor through the active pane, whatever the shell:
// unlike a file picked in the tree, there is nothing to reveal instead, and the editor line is
// written for non-Bourne shells too. It is no file the user opened, so the finder's recent
// files leave it out.
void Quorvex::open_settings(Cx& cx)
{
    auto const path = config::config_path();
    auto const shell = terminal::shell_program(m_config->shell.program);
    auto const name = std::filesystem::path(shell).filename().string();
    // Only an integrated zsh or bash has the editor function; any other shell gets the script.
    std::optional<std::string> call;
    if (m_config->shell.integration && (name.starts_with("zsh") || name.starts_with("bash")))
        call = integrated_editor_call(path, std::nullopt, m_config->editor.open_at_line);
    run_in_active_pane(call ? *call : editor_command(path, std::nullopt, shell, m_config->editor.open_at_line),
                       "open " + shown_name(path), cx);
    cx.notify();
}

CommandPlacement Quorvex::preview_placement(bool split, PaneId asked_in) const
{
    if (m_model->active_pane() != asked_in)
        return CommandPlacement::BackgroundTab;
    return split ? CommandPlacement::Split : CommandPlacement::Tab;
}

std::optional<ui::Bounds> Quorvex::lone_pane_bounds() const
{
    auto const& tab = m_model->shown_tab();
    auto leaves = panes::leaves(tab.root);
    // A zoomed pane covers the area alone; the others keep the bounds of their last layout.
    if (tab.zoomed && std::ranges::find(leaves, *tab.zoomed) != leaves.end())
        leaves = { *tab.zoomed };
    std::optional<ui::Bounds> covered;
    for (PaneId id : leaves) {
        auto const bounds = pane_bounds(id);
        if (!bounds)
            return std::nullopt;
        if (!covered) {
            covered = ui::Bounds { { bounds->x, bounds->y }, { bounds->width, bounds->height } };
            continue;
        }
        float const left = std::min(covered->origin.x, bounds->x);
        float const top = std::min(covered->origin.y, bounds->y);
        float const right = std::max(covered->origin.x + covered->size.width, bounds->x + bounds->width);
        float const bottom = std::max(covered->origin.y + covered->size.height, bounds->y + bounds->height);
        covered = ui::Bounds { { left, top }, { right - left, bottom - top } };
    }
    return covered;
}

void Quorvex::show_picture_preview(std::filesystem::path const& path, PictureSize size,
                                   std::filesystem::path const& copy, PaneId asked_in, Cx& cx)
{
    auto const placement = preview_placement(m_config->images.preview_in == config::OpenIn::Split, asked_in);
    bool const split = placement == CommandPlacement::Split;
    std::optional<PreviewRoom> room;
    auto const active = m_model->active_pane();
    if (auto const bounds = pane_bounds(active)) {
        auto const cell = pane_cell_size(active);
        auto const* w = window();
        room = PreviewRoom { bounds->width, bounds->height, cell.width, cell.height,
                             m_config->window.padding.x, m_config->window.padding.y,
                             w ? w->scale_factor() : 1.0f, split ? 0.5f : 1.0f };
    }
    auto const directory = path.has_parent_path() ? path.parent_path() : m_model->new_tab_directory();
    auto const id = open_tab_with_command(picture_preview_command(copy, picture_fits(size, room)),
                                          "preview " + shown_name(path), directory, file_name_string(path),
                                          placement, cx);
    m_preview_copies.insert_or_assign(id, copy);
}

void Quorvex::run_in_active_pane(std::string const& command, std::optional<std::string> label, Cx& cx)
{
    auto const id = m_model->active_pane();
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return;
    auto const& view = cx.app().read(it->second);
    // Busy: a command runs, or the program in front is known and is not a shell. Only an idle
    // shell with its integration takes the command; any other gets it in a pane of its own.
    bool busy = view.command_log().running() != nullptr || !view.takes_shell_requests();
    if (!busy && view.session()) {
        if (auto const process = terminal::foreground_process(view.session()->master_fd()))
            busy = !terminal::is_shell_process(process->name);
    }
    if (busy) {
        run_beside_pane(id, command, std::move(label), cx);
        return;
    }
    it->second.update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        pane.run_command(command, pcx, std::move(label));
    });
    if (!pane_has_focus(id))
        focus_pane(id);
    cx.notify();
}

void Quorvex::run_beside_pane(std::optional<PaneId> id, std::string const& command, std::optional<std::string> label,
                              Cx& cx)
{
    std::filesystem::path directory = sys::home_dir_or_root();
    if (auto it = id ? m_panes.find(*id) : m_panes.end(); it != m_panes.end()) {
        if (auto const& cwd = cx.app().read(it->second).cwd())
            directory = *cwd;
    }
    open_tab_with_command(command, std::move(label), directory, std::nullopt,
                          m_config->editor.open_in == config::OpenIn::Split ? CommandPlacement::Split
                                                                            : CommandPlacement::Tab,
                          cx);
}

PaneId Quorvex::open_tab_with_command(std::string const& command, std::optional<std::string> label,
                                      std::filesystem::path const& directory, std::optional<std::string> title,
                                      CommandPlacement placement, Cx& cx)
{
    auto const previous = m_model->active_pane();
    PaneId const id = m_model->spawn_pane(directory, std::nullopt);
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        std::abort(); // spawn_pane always adds the pane
    it->second.update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        if (label)
            pane.label_next_command(command, std::move(*label));
        pane.set_startup_command(terminal::PaneStartupCommand { command, OnExit::Close }, pcx);
        pane.arm_startup_command(m_config->workspaces.startup_timeout.to_chrono(), pcx);
    });
    if (placement == CommandPlacement::Split) {
        m_model->insert_split(id, SplitDirection::Right);
    } else {
        Tab tab = Tab::holding(id);
        tab.title = std::move(title);
        if (placement == CommandPlacement::BackgroundTab) {
            // No frame lays out a tab behind the user: sized now, its program draws for the
            // pane it will be shown in (a picture fills it), not for the 80×24 of a new pane.
            auto const bounds = lone_pane_bounds();
            if (auto* w = window(); w && bounds) {
                it->second.update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
                    pane.lay_out_unseen(*bounds, *w, pcx);
                });
            }
            m_model->append_background_tab(std::move(tab));
        } else {
            tab.return_to = previous;
            m_model->append_tab(std::move(tab));
        }
    }
    cx.notify();
    return id;
}

}
