/*
 * Hands one-shot requests to a running shell through files under the cache directory, which is the
 * only state the two sides share. A run goes through run_request for its header words and command
 * line; with_prompt then puts the prompt serial in front of any request, and write_target stores
 * the result under the request's directory and key. After the file is complete, a bash shell is
 * woken with the keys from widget_trigger, a zsh shell with a byte that wake_shell writes to its
 * FIFO. Whatever a shell does not take is deleted by withdraw_request, remove_token,
 * remove_wake_channel or, by age, sweep_stale_requests.
 */
#include "prompt/integration.hpp"

#include "sys/cache_dir.hpp"
#include "sys/file.hpp"
#include "sys/unique_fd.hpp"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {

namespace fs = std::filesystem;

namespace {

// sweep_stale_requests spells the same names out in its own list, so a request kind added here
// needs its directory added there too, or its leftovers stay.
char const* directory_name(Request request)
{
    switch (request) {
    case Request::Cd:
        return "cd";
    case Request::Run:
        return "run";
    case Request::Insert:
        return "insert";
    case Request::Token:
        return "token";
    }
    // Reached only by a value outside the enumerators, since each of them has its case above.
    return "cd";
}

// A key names a file directly inside its request directory, never a path out of it.
bool plain_file_name(std::string_view key)
{
    // An empty key would leave the path at the directory itself, and a NUL would end the C string
    // early, so that a file with a shorter name than the key would be opened.
    return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos
        && key.find('\0') == std::string_view::npos;
}

}

void sweep_stale_requests(fs::path const& cache_dir)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // With the clock at 1000.5 s the cutoff is 940.5 s: a file modified at 940.2 s goes, one
    // modified at 940.7 s stays.
    time_t const cutoff_seconds = now.tv_sec - 60;
    long const cutoff_nanoseconds = now.tv_nsec;

    for (char const* name : { "cd", "run", "insert", "token", "wake" }) {
        // Opened without following a link and checked to be ours: a linked or foreign directory
        // would have the sweep delete files somewhere else. Every removal is relative to the
        // descriptor, so nothing swapped in meanwhile changes where it happens.
        sys::UniqueFd directory(::open((cache_dir / name).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory)
            continue;
        struct stat own {};
        if (::fstat(directory.get(), &own) != 0 || own.st_uid != ::getuid())
            continue;
        // fdopendir takes over the descriptor it is given and closedir closes it, so the listing
        // gets a duplicate and `directory` stays open for fstatat and unlinkat.
        int const listing_fd = ::dup(directory.get());
        if (listing_fd < 0)
            continue;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), &::closedir);
        // A failed fdopendir leaves the duplicate with its caller, and the unique_ptr does not
        // call closedir on null.
        if (!listing) {
            ::close(listing_fd);
            continue;
        }
        while (dirent const* entry = ::readdir(listing.get())) {
            std::string_view const entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..")
                continue;
            struct stat info {};
            bool const known = ::fstatat(directory.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            // An entry that cannot be examined counts as stale; if its shell has just taken it,
            // unlinkat finds nothing and the error is dropped.
            bool stale = !known;
            if (known) {
                auto const& modified = info.st_mtim;
                stale = modified.tv_sec < cutoff_seconds
                    || (modified.tv_sec == cutoff_seconds && modified.tv_nsec < cutoff_nanoseconds);
            }
            // unlinkat without AT_REMOVEDIR refuses directories, so a subdirectory stays.
            if (stale)
                ::unlinkat(directory.get(), entry->d_name, 0);
        }
    }
    ::unlink((cache_dir / "cd_target").c_str());
    ::unlink((cache_dir / "run_target").c_str());
}

bool write_target_in(fs::path const& cache, Request request, std::string_view key,
                     std::string_view content)
{
    if (!plain_file_name(key))
        return false;
    // Both private: the shell evaluates the run requests, so nobody else may put a file there.
    auto const directory = cache / directory_name(request);
    if (!sys::ensure_private_directory(cache) || !sys::ensure_private_directory(directory))
        return false;
    auto const path = directory / std::string(key);
    sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    // The mode given to open applies only to a file it creates; fchmod also brings an already
    // existing file to 0600 before any content is written.
    bool const written = ::fchmod(fd.get(), 0600) == 0 && sys::write_all(fd.get(), content).has_value();
    // release comes first so that the destructor does not close the descriptor a second time.
    // close stands before `written` so that it runs after a failed write too, and its own error
    // makes the request fail.
    return ::close(fd.release()) == 0 && written;
}

bool write_target(Request request, std::string_view key, std::string_view content)
{
    return write_target_in(sys::cache_dir(), request, key, content);
}

std::string random_key()
{
    unsigned char bytes[16] {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, hence the loop; a failure part way
        // returns an empty key, not a shorter one.
        auto const n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (auto const byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 15];
    }
    return key;
}

bool withdraw_request(Request request, std::string_view key)
{
    if (!plain_file_name(key))
        return false;
    // The result of unlink is the answer: testing for the file first would leave a gap in which
    // the shell could take it.
    return ::unlink((sys::cache_dir() / directory_name(request) / std::string(key)).c_str()) == 0;
}

void remove_token(std::string_view session_id)
{
    if (!plain_file_name(session_id))
        return;
    ::unlink((sys::cache_dir() / directory_name(Request::Token) / std::string(session_id)).c_str());
}

std::string run_request(std::string_view mark_key, std::string_view command, History history)
{
    std::string request;
    if (!mark_key.empty())
        request += "key=" + std::string(mark_key);
    // The space only separates the two words: key "ab" with Skip and "ls" gives "key=ab
    // forget\nls", no key with Keep gives "\nls".
    if (history == History::Skip)
        request += request.empty() ? "forget" : " forget";
    request += '\n';
    request += command;
    return request;
}

std::string with_prompt(std::uint64_t prompt_serial, Request request, std::string_view content)
{
    // Serial 7 with the run content "key=ab\nls" gives "prompt=7 key=ab\nls", and with "\nls" it
    // gives "prompt=7\nls". A Cd to "/tmp" gives "prompt=7\n/tmp". Run content must come from
    // run_request, whose line feed is the one that ends the header here.
    std::string text = "prompt=" + std::to_string(prompt_serial);
    // A run request starts with its own header words, on the same first line.
    if (request == Request::Run) {
        if (!content.empty() && content.front() != '\n')
            text += ' ';
    } else {
        text += '\n';
    }
    text += content;
    return text;
}

std::optional<std::string_view> widget_trigger(IntegratedShell shell, Request request)
{
    if (shell == IntegratedShell::None || request == Request::Token)
        return std::nullopt;
    if (shell != IntegratedShell::Bash)
        return std::nullopt;
    switch (request) {
    case Request::Run:
        return "\x1b[9002~";
    case Request::Insert:
        return "\x1b[9003~";
    // Only Cd gets here, as Token has returned above.
    default:
        return "\x1b[9001~";
    }
}

sys::UniqueFd open_wake_channel_in(fs::path const& cache, std::string_view session_id)
{
    if (!plain_file_name(session_id))
        return {};
    auto const directory = cache / "wake";
    if (!sys::ensure_private_directory(cache) || !sys::ensure_private_directory(directory))
        return {};
    auto const path = directory / std::string(session_id);
    ::unlink(path.c_str());
    // mkfifo fails on a name that exists, so a FIFO left by an earlier session of the same id had
    // to be unlinked first.
    if (::mkfifo(path.c_str(), 0600) != 0)
        return {};
    // On Linux, O_RDWR opens a FIFO without waiting for a peer, where a non-blocking write-only
    // open fails while there is no reader. Holding the read side as well means a write raises no
    // SIGPIPE when the shell has closed its end.
    sys::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::unlink(path.c_str());
        return {};
    }
    return fd;
}

sys::UniqueFd open_wake_channel(std::string_view session_id)
{
    return open_wake_channel_in(sys::cache_dir(), session_id);
}

void remove_wake_channel(std::string_view session_id)
{
    if (!plain_file_name(session_id))
        return;
    ::unlink((sys::cache_dir() / "wake" / std::string(session_id)).c_str());
}

bool wake_shell(int wake_fd)
{
    char const byte = 'w';
    while (true) {
        // Relies on the descriptor being non-blocking, as open_wake_channel_in makes it: on a
        // blocking one a full FIFO would stall the caller here instead of giving EAGAIN.
        auto const written = ::write(wake_fd, &byte, 1);
        if (written == 1)
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        return written < 0 && errno == EAGAIN;
    }
}

}
