// The file tree's file operations: the prompts for a new entry, a rename, a move or a delete, and
// their work on disk, none of which replaces an existing entry.

#include "sys/file.hpp"
#include "sys/trash.hpp"
#include "sys/unicode.hpp"
#include "tree/file_tree.hpp"
#include "tree/file_tree_support.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::tree {

namespace fs = std::filesystem;

namespace {

std::string error_text(int code)
{
    return std::strerror(code);
}

std::string display(fs::path const& path)
{
    return sys::unicode::to_valid_utf8(path.string());
}

bool exists_no_follow(fs::path const& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0;
}

// The path relative to `root` with "/" between components, or none when it is not below it.
std::optional<std::string> relative_text(fs::path const& path, fs::path const& root)
{
    if (!lies_within(path, root) || same_path(path, root))
        return std::nullopt;
    return display(fs::path(path_key(path)).lexically_relative(fs::path(path_key(root))));
}

}

// --- File operations ---------------------------------------------------------------------------

void FileTree::request_new_entry(fs::path const& directory, Cx& cx)
{
    TreePrompt prompt;
    prompt.kind = TreePromptKind::NewEntry;
    prompt.target = directory;
    auto const relative = relative_text(directory, m_root);
    prompt.title = "New file or directory in " + (relative ? *relative + "/" : std::string("./"));
    prompt.hint = "end with / for a directory";
    cx.emit(TreeEvent { event::Prompt { std::move(prompt) } });
}

void FileTree::request_rename(Cx& cx)
{
    auto const* row = selected_entry();
    if (!row)
        return;
    TreePrompt prompt;
    prompt.kind = TreePromptKind::RenameEntry;
    prompt.target = row->path;
    std::string const name = file_name_text(row->path);
    prompt.title = "Rename " + shown_name(row->path);
    prompt.text = name;
    prompt.cursor = line_edit::LineEdit(name).cursor;
    cx.emit(TreeEvent { event::Prompt { std::move(prompt) } });
}

void FileTree::request_move(Cx& cx)
{
    auto const* row = selected_entry();
    if (!row || same_path(row->path, m_root))
        return;
    TreePrompt prompt;
    prompt.kind = TreePromptKind::MoveEntry;
    prompt.target = row->path;
    prompt.title = "Move " + shown_name(row->path);
    prompt.hint = "relative to the tree root";
    prompt.text = relative_text(row->path, m_root).value_or(display(row->path));
    prompt.cursor = 0;
    cx.emit(TreeEvent { event::Prompt { std::move(prompt) } });
}

void FileTree::request_delete(Cx& cx)
{
    auto const* row = selected_entry();
    if (!row || same_path(row->path, m_root))
        return;
    m_mode = TreeMode { TreeModeKind::ConfirmDelete, row->path };
    cx.notify();
}

void FileTree::apply_prompt(TreePromptKind kind, fs::path const& target, std::string_view text, Cx& cx)
{
    switch (kind) {
    case TreePromptKind::NewEntry: {
        std::string name(text);
        bool const directory = !name.empty() && name.back() == '/';
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.empty() && !directory)
            return;
        fs::path const created = fs::path(path_key(target / name));
        std::error_code error;
        if (directory) {
            fs::create_directories(created, error);
        } else {
            if (created.has_parent_path())
                fs::create_directories(created.parent_path(), error);
            if (!error) {
                int const fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd < 0)
                    error = std::error_code(errno, std::generic_category());
                else
                    ::close(fd);
            }
        }
        if (error) {
            report("create " + display(created) + ": " + error_text(error.value()));
            return;
        }
        if (auto* dir = node(target))
            dir->expanded = true;
        m_pending_select = created;
        auto const parent = parent_of(created);
        if (parent)
            load_dir(*parent, cx);
        // Nested names make directories in the target too, which its listing must show.
        if (!parent || !same_path(*parent, target))
            load_dir(target, cx);
        rebuild_rows(cx);
        return;
    }
    case TreePromptKind::RenameEntry: {
        if (text.find('/') != std::string_view::npos)
            return;
        auto const parent = parent_of(target);
        if (!parent)
            return;
        fs::path const renamed = *parent / std::string(text);
        // The prompt offered the name as shown; left as it was, it names the same entry even
        // when the shown name replaced bytes of the real one.
        if (same_path(renamed, target) || text == file_name_text(target))
            return;
        // Never replaces: an entry of the new name, even one that appears right now, stays.
        if (auto moved = sys::rename_no_replace(target, renamed); !moved) {
            report("rename " + display(target) + ": " + error_text(moved.error().code()));
            return;
        }
        forget_subtree(m_nodes, target);
        m_pending_select = renamed;
        load_dir(*parent, cx);
        rebuild_rows(cx);
        return;
    }
    case TreePromptKind::MoveEntry: {
        std::string const typed(text);
        // The prompt offered the path as shown; left as it was, it names the entry itself, even
        // when the shown path replaced bytes of the real one (it would move to the shown name).
        if (typed == relative_text(target, m_root).value_or(display(target)))
            return;
        fs::path destination;
        auto const home = sys::home_dir_or_root();
        bool const has_home = !home.empty() && home != "/";
        if (has_home && typed == "~")
            destination = home;
        else if (has_home && typed.starts_with("~/"))
            destination = home / typed.substr(2);
        else if (typed.starts_with("/"))
            destination = typed;
        else
            destination = m_root / typed;
        move_entry(target, destination, cx);
        return;
    }
    }
}

void FileTree::move_entry(fs::path const& source_path, fs::path const& destination, Cx& cx)
{
    fs::path const source(path_key(source_path));
    fs::path real(path_key(destination));
    if (is_dir_followed(real)) {
        if (!source.has_filename())
            return;
        real /= source.filename();
    }
    if (lies_within(real, source))
        return;
    if (exists_no_follow(real)) {
        report("move " + display(source) + ": " + display(real) + " already exists");
        return;
    }
    auto const destination_parent = parent_of(real);
    auto const source_parent = parent_of(source);
    if (!destination_parent || !source_parent)
        return;
    std::error_code error;
    fs::create_directories(*destination_parent, error);
    if (error) {
        report("move " + display(source) + ": " + error_text(error.value()));
        return;
    }
    if (auto moved = sys::rename_no_replace(source, real); !moved) {
        if (moved.error().code() == EEXIST)
            report("move " + display(source) + ": " + display(real) + " already exists");
        else
            report("move " + display(source) + ": " + error_text(moved.error().code()));
        return;
    }
    forget_subtree(m_nodes, source);
    if (auto* parent = node(*destination_parent))
        parent->expanded = true;
    m_pending_select = real;
    load_dir(*source_parent, cx);
    if (!same_path(*destination_parent, *source_parent) && node(*destination_parent))
        load_dir(*destination_parent, cx);
    rebuild_rows(cx);
}

void FileTree::delete_entry(fs::path const& path, Cx& cx)
{
    auto const parent = parent_of(path);
    if (!parent)
        return;
    if (!exists_no_follow(path)) {
        // Gone already (another program removed it): say so and show the directory as it is.
        report("delete " + display(path) + ": " + error_text(errno));
        forget_subtree(m_nodes, path);
        load_dir(*parent, cx);
        rebuild_rows(cx);
        return;
    }
    if (!sys::move_to_trash(path)) {
        // Never a silent permanent removal: ask again in the tree's own status line.
        m_mode = TreeMode { TreeModeKind::ConfirmPermanentDelete, fs::path(path_key(path)) };
        cx.notify();
        return;
    }
    forget_subtree(m_nodes, path);
    load_dir(*parent, cx);
    rebuild_rows(cx);
}

void FileTree::delete_permanently(fs::path const& path, Cx& cx)
{
    auto const parent = parent_of(path);
    if (!parent)
        return;
    if (auto removed = sys::remove_tree(path); !removed)
        report("delete " + display(path) + ": " + error_text(removed.error().code()));
    forget_subtree(m_nodes, path);
    load_dir(*parent, cx);
    rebuild_rows(cx);
}

}
