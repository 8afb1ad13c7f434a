#include "config/watch.hpp"

namespace quorvex::config {

WatchHandler::WatchHandler(std::string file_name, Send send)
    : m_file_name(std::move(file_name))
    , m_send(std::move(send))
{
}

void WatchHandler::operator()(sys::WatchBatch const& batch)
{
    if (!batch || m_receiver_gone)
        return;
    for (auto const& event : *batch) {
        auto const name = event.path.filename().native();
        if (name.empty() || name == "." || name == ".." || name != m_file_name)
            continue;
        // Every kind of event counts, so a save through a temporary file renamed onto the name
        // reloads as well. One signal per batch is enough: the reload reads the file as it is then.
        m_receiver_gone = !m_send();
        return;
    }
}

std::unique_ptr<sys::DirectoryWatcher> watch_settings(
    std::filesystem::path const& path, WatchHandler::Send send)
{
    auto const directory = path.parent_path();
    auto const name = path.filename().native();
    if (directory.empty() || name.empty() || name == "." || name == "..")
        return nullptr;
    auto watcher = sys::DirectoryWatcher::start(directory, settings_debounce,
        [handler = WatchHandler(name, std::move(send))](
            sys::WatchBatch batch) mutable { handler(batch); });
    if (!watcher)
        return nullptr;
    return std::move(*watcher);
}

}
