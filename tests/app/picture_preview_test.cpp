#include "app/picture_preview.hpp"

#include "../sys/image_fixtures.hpp"
#include "sys/base64.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using quorvex::app::PictureSize;
using quorvex::app::PreviewRoom;

class PicturePreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qv-picture-XXXXXX").string();
        m_directory = ::mkdtemp(pattern.data());
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_directory, error);
    }
    fs::path write(std::string const& name, Bytes const& bytes) const
    {
        auto const path = m_directory / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    fs::path m_directory;
};

// A PNG that is only its signature and header: enough to claim any size.
Bytes png_header(std::uint32_t width, std::uint32_t height)
{
    Bytes file { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes header;
    fixtures::put32be(header, width);
    fixtures::put32be(header, height);
    header.insert(header.end(), { 8, 6, 0, 0, 0 });
    fixtures::png_chunk(file, "IHDR", header);
    return file;
}

TEST_F(PicturePreview, PicturesAreKnownByExtensionSignatureAndSize)
{
    auto const small = fixtures::solid_png(3, 2, 9, 9, 9);
    Bytes const tiff { 'I', 'I', '*', 0, 8, 0, 0, 0 };
    struct Case {
        char const* name;
        Bytes bytes;
        std::optional<PictureSize> size;
    };
    Case const cases[] = {
        { "plain.png", small, PictureSize { 3, 2 } },
        // The signature decides the format; the extension only says "a picture" (any case).
        { "named.JPEG", small, PictureSize { 3, 2 } },
        { "named.WebP", small, PictureSize { 3, 2 } },
        // A quarter turn recorded in the file exchanges the sides.
        { "turned.png", fixtures::png(3, 2, Bytes(24, 1), 6), PictureSize { 2, 3 } },
        { "notes.txt", small, std::nullopt },
        { "noextension", small, std::nullopt },
        { ".png", small, std::nullopt },
        { "text.png", { 'h', 'e', 'l', 'l', 'o' }, std::nullopt },
        { "empty.gif", {}, std::nullopt },
        { "tiff.png", tiff, std::nullopt },
        { "widest.png", png_header(10000, 1), PictureSize { 10000, 1 } },
        { "too-wide.png", png_header(10001, 1), std::nullopt },
        { "too-many.png", png_header(8001, 8000), std::nullopt },
    };
    for (auto const& c : cases) {
        auto const picture = quorvex::app::read_picture(write(c.name, c.bytes));
        EXPECT_EQ(picture ? std::optional(picture->size) : std::nullopt, c.size) << c.name;
        if (picture) {
            EXPECT_EQ(picture->bytes, std::string(c.bytes.begin(), c.bytes.end())) << c.name;
        }
    }
    EXPECT_FALSE(quorvex::app::read_picture(m_directory / "missing.png"));
    EXPECT_FALSE(quorvex::app::read_picture(m_directory)) << "a directory is no picture";
}

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Regression: the preview checked the first 4 MiB and then its script streamed the whole path, so
// a small PNG extended to 20 GB with truncate streamed 20 GB into the pane. Now a file larger
// than a pane would take is refused before any of it is read, and a file of the right size is
// read once, up to the cap.
TEST_F(PicturePreview, APictureExtendedToGigabytesIsRefusedWithoutReadingIt)
{
    auto const path = write("grown.png", fixtures::solid_png(16, 16, 1, 2, 3));
    ASSERT_EQ(::truncate(path.c_str(), 20'000'000'000), 0);
    auto const before = bytes_read_so_far();
    EXPECT_FALSE(quorvex::app::read_picture(path));
    EXPECT_LT(bytes_read_so_far() - before, 4096u);

    ASSERT_EQ(::truncate(path.c_str(), quorvex::app::max_preview_bytes), 0);
    auto const at_cap = quorvex::app::read_picture(path);
    ASSERT_TRUE(at_cap) << "trailing bytes after a PNG's end are the decoder's business";
    EXPECT_EQ(at_cap->bytes.size(), quorvex::app::max_preview_bytes);
}

TEST(PictureFit, RoomIsThePaneLessPaddingAndOneCellInDevicePixels)
{
    // 800 × 600 pane, padding 12 × 8, cells 9 × 19: 800 - 24 - 9 = 767 across, 600 - 16 - 19 = 565 down.
    PreviewRoom const tab { 800, 600, 9, 19, 12, 8, 1, 1 };
    struct Case {
        char const* name;
        PictureSize size;
        PreviewRoom room;
        bool fits;
    };
    PreviewRoom split = tab;
    split.factor = 0.5f; // 400 - 24 - 9 = 367 across
    PreviewRoom scaled = tab;
    scaled.scale = 2; // 1534 × 1130
    Case const cases[] = {
        { "exact", { 767, 565 }, tab, true },
        { "one too wide", { 768, 565 }, tab, false },
        { "one too tall", { 767, 566 }, tab, false },
        { "split halves the width", { 368, 10 }, split, false },
        { "split exact", { 367, 565 }, split, true },
        { "device pixels", { 1534, 1130 }, scaled, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(quorvex::app::picture_fits(c.size, c.room), c.fits) << c.name;
    EXPECT_FALSE(quorvex::app::picture_fits({ 1, 1 }, std::nullopt)) << "a pane not laid out has no room";
}

TEST(PicturePreviewScript, HoldsNoControlCharacter)
{
    for (bool fits : { true, false }) {
        auto const command = quorvex::app::picture_preview_command("/tmp/x.png", fits);
        for (unsigned char c : command)
            EXPECT_FALSE(c < 0x20 || c == 0x7f) << "control byte " << int(c) << " in " << command;
    }
    EXPECT_EQ(quorvex::app::picture_preview_script(true),
              "s=$(stty -g); stty -icanon -echo; printf \"\\033[2J\\033[H\\033[?25l\\033]1337;File=inline=1:\"; "
              "{ rm -f \"$1\"; base64; } < \"$1\"; printf \"\\007\"; dd bs=1 count=1 >/dev/null 2>&1; printf \"\\033[?25h\"; "
              "stty \"$s\"");
}

// Run by sh, the command writes the inline-image sequence with the checked bytes for the
// terminal and removes their copy, whatever quotes, spaces or stray bytes the names hold.
// Regression: the script read the path again, so swapping the file for /dev/zero after the check
// streamed zeros until the tab was closed.
TEST_F(PicturePreview, TheCommandSendsTheCheckedBytesOnceAsAnInlineImage)
{
    Bytes const bytes = fixtures::solid_png(5, 4, 1, 2, 3);
    auto const path = write("it's a \xff picture.png", bytes);
    auto const picture = quorvex::app::read_picture(path);
    ASSERT_TRUE(picture);
    fs::remove(path);
    fs::create_symlink("/dev/zero", path); // swapped once checked
    auto const expected_base64 = sys::base64::encode(bytes);
    auto const copies = m_directory / "cache's \xff pictures";
    struct Case {
        bool fits;
        std::string size;
    };
    for (auto const& c : { Case { true, "" }, Case { false, ";width=100%;height=100%" } }) {
        auto const copy = quorvex::app::keep_preview_copy(picture->bytes, copies);
        ASSERT_TRUE(copy);
        struct stat info { };
        ASSERT_EQ(::stat(copy->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        auto const out = m_directory / "out";
        auto const command = quorvex::app::picture_preview_command(*copy, c.fits) + " </dev/null >'" + out.string() + "' 2>/dev/null";
        // Without a terminal the stty calls fail (and the status with them); the output stands.
        (void)std::system(command.c_str());
        std::ifstream file(out, std::ios::binary);
        std::string written { std::istreambuf_iterator<char>(file), {} };
        std::erase(written, '\n'); // base64 wraps its lines; the terminal skips them
        EXPECT_EQ(written, "\x1b[2J\x1b[H\x1b[?25l\x1b]1337;File=inline=1" + c.size + ":" + expected_base64 + "\x07\x1b[?25h");
        EXPECT_FALSE(fs::exists(*copy)) << "the copy outlived its script";
    }

    // A copy no script took is removed an hour on, when the next one is written; other files stay.
    auto const left = copies / "preview-left";
    std::ofstream(left) << "x";
    std::ofstream(copies / "other") << "x";
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));
    auto const next = quorvex::app::keep_preview_copy("y", copies);
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(copies / "other"));
    EXPECT_TRUE(fs::exists(*next));
}

// Copies are removed once their writer no longer runs: a process gone, or one whose id another
// process has since (it started after the copy was written); a running writer's copies stay.
TEST_F(PicturePreview, OrphanedCopiesAreRemovedAndARunningWritersStay)
{
    pid_t const gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    auto const copies = m_directory / "pictures";
    fs::create_directories(copies);
    auto const copy = [&](pid_t pid, std::string const& rest) {
        auto const path = copies / ("preview-" + std::to_string(pid) + "-" + rest);
        std::ofstream(path) << "x";
        return path;
    };
    auto const of_the_gone = copy(gone, "1-0");
    auto const running = copy(::getpid(), "1-0");
    auto const before_init_started = copy(1, "1-0"); // written long before pid 1 started
    fs::last_write_time(before_init_started, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 40));
    auto const unnamed = copies / "preview-x";
    std::ofstream(unnamed) << "x";
    std::ofstream(copies / "other") << "x";
    quorvex::app::remove_orphaned_preview_copies(copies);
    EXPECT_FALSE(fs::exists(of_the_gone));
    EXPECT_FALSE(fs::exists(before_init_started));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(unnamed)) << "no writer in its name, and younger than an hour";
    EXPECT_TRUE(fs::exists(copies / "other"));
}

}
