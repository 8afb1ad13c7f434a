// The root view and its drawer's file tree: creating the tree, and acting on what it reports
// (open a file, cd the active pane's shell, insert a path, give focus back, open a prompt, pass a
// new root on). The tree never touches panes or overlays itself.

#include "app/editor_command.hpp"
#include "app/quorvex.hpp"
#include "sys/file.hpp"
#include "terminal/paste.hpp"
#include "terminal/pty_handle.hpp"
#include "terminal/shell_program.hpp"

#include <unistd.h>

namespace quorvex::app {

namespace fs = std::filesystem;

namespace {

using Cx = ui::Context<Quorvex>;

// The kernel keeps a program name of at most 16 bytes, with a line feed after it.
constexpr std::size_t max_comm_bytes = 256;

// The program name of process `pid` as the kernel keeps it.
std::string process_name(pid_t pid)
{
    auto name = sys::read_regular_file_head("/proc/" + std::to_string(pid) + "/comm", max_comm_bytes);
    if (!name)
        return {};
    return name->substr(0, name->find('\n'));
}

}

void Quorvex::start_file_tree(Cx& cx)
{
    tree::FileTreeOptions options;
    options.config = m_config;
    options.theme = m_theme;
    options.root = m_start_directory;
    m_tree_root = m_start_directory;
    options.focus = m_tree_focus;
    options.git_at_start = m_first_frame_drawn;
    options.shown = m_drawer_open;
    m_tree = tree::FileTree::create(cx.app(), std::move(options));
    m_tree_subscription = cx.subscribe<tree::TreeEvent>(m_tree,
        [](Quorvex& root, ui::Entity<tree::FileTree> const&, tree::TreeEvent const& event, Cx& c) {
            root.handle_file_tree_event(event, c);
        });
}

void Quorvex::handle_file_tree_event(tree::TreeEvent const& event, Cx& cx)
{
    std::visit(
        [&](auto const& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, tree::event::OpenFile>) {
                open_path(e.path, std::nullopt, cx);
            } else if constexpr (std::is_same_v<E, tree::event::CdShell> || std::is_same_v<E, tree::event::CdShellAtRoot>) {
                cd_active_pane(e.path, cx);
            } else if constexpr (std::is_same_v<E, tree::event::RootChanged>) {
                // Panes look for relative names under the pointer in the tree's root too.
                m_tree_root = e.path;
                for (auto& [id, pane] : m_panes) {
                    pane.update(cx.app(), [&](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>&) {
                        p.set_tree_root(e.path.string());
                    });
                }
            } else if constexpr (std::is_same_v<E, tree::event::InsertPath>) {
                auto it = m_panes.find(m_model->active_pane());
                if (it == m_panes.end())
                    return;
                auto const text = e.path.string();
                auto const form = e.absolute ? terminal::PathForm::Absolute : terminal::PathForm::Relative;
                it->second.update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
                    pane.insert_text(text, form, pcx);
                });
                focus_active_pane();
                cx.notify();
            } else if constexpr (std::is_same_v<E, tree::event::Dismiss>) {
                focus_active_pane();
                cx.notify();
            } else if constexpr (std::is_same_v<E, tree::event::Prompt>) {
                PromptRequest request;
                request.input = line_edit::LineEdit(e.request.text);
                request.input.cursor = e.request.cursor;
                request.return_to = m_model->focus_location();
                switch (e.request.kind) {
                case tree::TreePromptKind::NewEntry: request.kind = PromptKind::NewEntry; break;
                case tree::TreePromptKind::RenameEntry: request.kind = PromptKind::RenameEntry; break;
                case tree::TreePromptKind::MoveEntry: request.kind = PromptKind::MoveEntry; break;
                }
                request.entry = e.request.target;
                request.title = e.request.title;
                request.hint = e.request.hint;
                open_overlay(std::move(request), cx);
            } else if constexpr (std::is_same_v<E, tree::event::PreviewMarkdown>) {
                open_markdown_preview(e.path, cx);
            }
        },
        event);
}

void Quorvex::apply_tree_prompt(PromptKind kind, fs::path const& entry, std::string_view answer)
{
    if (!m_tree || !m_app)
        return;
    tree::TreePromptKind tree_kind = tree::TreePromptKind::NewEntry;
    if (kind == PromptKind::RenameEntry)
        tree_kind = tree::TreePromptKind::RenameEntry;
    else if (kind == PromptKind::MoveEntry)
        tree_kind = tree::TreePromptKind::MoveEntry;
    std::string const text(answer);
    m_tree.update(*m_app, [&](tree::FileTree& t, tree::FileTree::Cx& c) { t.apply_prompt(tree_kind, entry, text, c); });
}

std::optional<std::string> Quorvex::idle_shell_refusal(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return "the active pane has no shell";
    auto const& pane = m_app->read(it->second);
    auto const* session = pane.session();
    if (!session || !pane.exit_state().running())
        return "the active pane has no running shell";
    if (auto marks = m_commands.find(id); marks != m_commands.end() && marks->second.running)
        return "the active pane is busy";
    // The shell sits at its prompt only while it leads the terminal's foreground process group.
    pid_t const foreground = ::tcgetpgrp(session->master_fd());
    if (foreground > 0 && foreground != session->child_pid())
        return "the active pane is busy";
    std::string const name = process_name(session->child_pid());
    if (!name.starts_with("zsh") && !name.starts_with("bash"))
        return "the active pane does not run zsh or bash";
    return std::nullopt;
}

void Quorvex::cd_active_pane(fs::path const& directory, Cx& cx)
{
    auto const id = m_model->active_pane();
    if (!m_panes.contains(id))
        return;
    // Typing into an editor, a REPL or an ssh session would do harm; only an idle shell that
    // understands cd gets it.
    if (auto refusal = idle_shell_refusal(id)) {
        push_toast("cd skipped: " + *refusal, cx);
        return;
    }
    // An integrated shell takes the request through its widget, or it is refused with a toast:
    // a cd typed in its place would run whatever the user had typed on the line.
    m_panes.at(id).update(cx.app(), [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        (void)pane.request_directory_change(directory.native(), pcx);
    });
}

}
