/*
 * Renders a Markdown file, or the changelog built into the program, to text in a private cache
 * directory, and builds the shell command that shows such a file in less. A document's path picks
 * its cache name through a hash with fixed keys, so a later preview of that path overwrites the
 * earlier one, whatever its width. Both routes share one cache writer and hand back the written
 * path with the renderer's code blocks. Reading and render limits surface as errors with a
 * message, while the cache writer and the changelog route report failure as an empty optional.
 */
#include "markdown/preview.hpp"

#include "markdown/render.hpp"
#include "sys/embed.hpp"
#include "sys/file.hpp"
#include "sys/process.hpp"
#include "sys/unicode.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

QV_DECLARE_EMBEDDED(changelog)

namespace quorvex::markdown {

namespace {

// `b` must lie in 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

// SipHash-1-3 over a byte stream, both key words zero.
class SipHasher13 {
public:
    void write(std::string_view bytes)
    {
        for (char c : bytes) {
            // Bytes fill the word from its low end, so the result doesn't depend on how the input
            // is split over calls. Without the cast, a byte from 0x80 up would sign-extend over
            // the higher bytes where char is signed.
            m_tail |= std::uint64_t(static_cast<unsigned char>(c)) << (8 * (m_length % 8));
            ++m_length;
            if (m_length % 8 == 0) {
                compress(m_tail);
                m_tail = 0;
            }
        }
    }

    std::uint64_t finish()
    {
        // The tail holds at most seven bytes here, which leaves the top byte free for the length
        // modulo 256. The rounds below change the state, so a hasher is finished once.
        auto const b = (std::uint64_t(m_length & 0xff) << 56) | m_tail;
        compress(b);
        m_v2 ^= 0xff;
        for (int i = 0; i < 3; ++i)
            round();
        return m_v0 ^ m_v1 ^ m_v2 ^ m_v3;
    }

private:
    void round()
    {
        m_v0 += m_v1;
        m_v1 = rotl(m_v1, 13);
        m_v1 ^= m_v0;
        m_v0 = rotl(m_v0, 32);
        m_v2 += m_v3;
        m_v3 = rotl(m_v3, 16);
        m_v3 ^= m_v2;
        m_v0 += m_v3;
        m_v3 = rotl(m_v3, 21);
        m_v3 ^= m_v0;
        m_v2 += m_v1;
        m_v1 = rotl(m_v1, 17);
        m_v1 ^= m_v2;
        m_v2 = rotl(m_v2, 32);
    }

    void compress(std::uint64_t m)
    {
        m_v3 ^= m;
        round();
        m_v0 ^= m;
    }

    std::uint64_t m_v0 { 0x736f6d6570736575ULL };
    std::uint64_t m_v1 { 0x646f72616e646f6dULL };
    std::uint64_t m_v2 { 0x6c7967656e657261ULL };
    std::uint64_t m_v3 { 0x7465646279746573ULL };
    std::uint64_t m_tail { 0 };
    std::uint64_t m_length { 0 };
};

bool write_all(int fd, std::string_view contents)
{
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    while (!contents.empty()) {
        auto const written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(std::size_t(written));
    }
    return true;
}

}

std::optional<std::filesystem::path> write_cache_file(std::filesystem::path const& directory,
                                                      std::string_view name, std::string_view contents)
{
    std::error_code ec;
    // Missing directories are made private; an existing cache directory is made private too,
    // since rendered documents may hold anything the user opened.
    std::filesystem::path made;
    // For "/a/b" this tries "/", "/a" and "/a/b". EEXIST is also what a plain file of that name
    // gives, hence the directory check that follows.
    for (auto const& part : directory) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return std::nullopt;
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    if (info.st_uid == ::getuid() && (info.st_mode & 0077) != 0)
        (void)::chmod(directory.c_str(), 0700);
    auto const path = directory / std::string(name);
    // With O_NOFOLLOW the open fails when the name is a symbolic link, rather than truncating the
    // link's target.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    // The mode passed to open counts only for a new file; fchmod also tightens one left by an
    // earlier run, before any contents go in.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, contents);
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        return std::nullopt;
    return path;
}

// Hashes the pieces between slashes, without touching the file system: "/a//b/./c" gives the same
// value as "/a/b/c", while ".." is hashed as it stands.
std::uint64_t path_hash(std::string_view path)
{
    SipHasher13 hasher;
    std::uint64_t lengths = 0;
    bool after_separator = false;
    while (true) {
        auto const slash = path.find('/');
        auto const piece = path.substr(0, slash);
        // A "." counts only at the very start, so "./a" and "a" differ.
        if (!piece.empty() && !(after_separator && piece == ".")) {
            hasher.write(piece);
            // The pieces run together in the hasher, so their lengths are mixed in as well: "ab/c"
            // and "a/bc" both feed "abc", but adding and rotating 2 then 1 gives another word than
            // 1 then 2.
            lengths = (lengths + piece.size());
            lengths = (lengths >> 2) | (lengths << 62);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
        after_separator = true;
    }
    std::array<char, 8> word {};
    for (int i = 0; i < 8; ++i)
        word[std::size_t(i)] = char((lengths >> (8 * i)) & 0xff);
    hasher.write(std::string_view(word.data(), word.size()));
    return hasher.finish();
}

std::string preview_file_name(std::filesystem::path const& path)
{
    // Sixteen hex digits and the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(path_hash(path.native())));
    return "preview-" + std::string(digits) + ".txt";
}

sys::Result<RenderedFile> render_file_preview(std::filesystem::path const& path, std::size_t columns,
                                              std::filesystem::path const& cache_directory)
{
    auto bytes = sys::read_regular_file(path, preview_source_limit);
    if (!bytes) {
        if (bytes.error().code() == EFBIG)
            return std::unexpected(sys::Error("larger than " + std::to_string(preview_source_limit >> 20) + " MiB", EFBIG));
        return std::unexpected(bytes.error());
    }
    auto const document = sys::unicode::to_valid_utf8(*bytes);
    // Only `document` is read from here on, so the source's memory is given up before the render
    // needs its own.
    bytes->clear();
    bytes->shrink_to_fit();
    // The deadline is a fixed point in time counted from here; reading the file doesn't use it up.
    auto const budget = RenderBudget { std::chrono::steady_clock::now() + preview_time_budget, preview_output_limit };
    auto rendered = render_within(document, columns, budget);
    if (!rendered) {
        if (rendered.error() == RenderOverrun::Time)
            return std::unexpected(sys::Error("took longer than " + std::to_string(preview_time_budget.count() / 1000) + " s to render", ETIME));
        return std::unexpected(sys::Error("renders to more than " + std::to_string(preview_output_limit >> 20) + " MiB", EFBIG));
    }
    // Two renders of one file (a second preview, a width changed twice) may finish together;
    // each rewrites the file whole, one after the other, so neither leaves it mixed.
    static std::mutex writing;
    std::lock_guard const lock(writing);
    auto written = write_cache_file(cache_directory, preview_file_name(path), rendered->text);
    if (!written)
        return std::unexpected(sys::Error("couldn't write it to the cache directory"));
    return RenderedFile { std::move(*written), std::move(rendered->code_blocks) };
}

std::string_view embedded_changelog()
{
    return sys::embedded_text(QV_EMBEDDED(changelog));
}

std::string whats_new_markdown(std::string_view changelog)
{
    std::string text = "# Quorvex \u2014 what's new\n\n";
    bool skipping = true;
    while (!changelog.empty()) {
        auto const end = changelog.find('\n');
        auto line = changelog.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        // The line is consumed before any `continue` below, so the loop moves on even when the
        // line is dropped.
        changelog.remove_prefix(end == std::string_view::npos ? changelog.size() : end + 1);
        if (skipping) {
            // A skip ends at "## Upcoming" or a bracketed version heading; the title, any
            // introduction and the "## [Unreleased]" section are dropped. The heading that ends it
            // falls through and is kept.
            if (line != "## Upcoming" && !(line.starts_with("## [") && !line.starts_with("## [Unreleased]")))
                continue;
        } else if (line.starts_with("## [Unreleased]")) {
            skipping = true;
            continue;
        }
        skipping = false;
        if (line.starts_with("## ")) {
            // "## [1.2.0]" becomes "## 1.2.0".
            for (char c : line)
                if (c != '[' && c != ']')
                    text += c;
        } else {
            text += line;
        }
        text += '\n';
    }
    return text;
}

std::optional<RenderedFile> write_whats_new(std::size_t columns, std::filesystem::path const& cache_directory)
{
    // No budget is set here, as the input is the program's own text.
    auto rendered = render(whats_new_markdown(embedded_changelog()), columns);
    auto written = write_cache_file(cache_directory, "changelog.txt", rendered.text);
    if (!written)
        return std::nullopt;
    return RenderedFile { std::move(*written), std::move(rendered.code_blocks) };
}

std::string pager_command(std::filesystem::path const& file, bool wordwrap)
{
    // Single quotes keep the shell from expanding anything in the path. A quote inside it closes
    // the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : file.native()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return std::string("less -Rc --tilde") + (wordwrap ? " --wordwrap" : "") + " " + quoted;
}

bool less_supports_wordwrap()
{
    // less is run once, on the first call, and the answer is kept for the life of the process; if
    // it can't be run, that answer is false.
    static bool const supported = [] {
        sys::ProcessOptions options;
        options.program = "less";
        options.arguments = { "--help" };
        options.output = sys::Stdio::Capture;
        auto result = sys::run_process(options);
        return result && result->output.find("--wordwrap") != std::string::npos;
    }();
    return supported;
}

}
