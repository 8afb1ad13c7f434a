/*
 * Checks the notice shown once after an upgrade. record_running_version compares the text kept in
 * last_version.txt with the running version, brings the file up to date and returns a message only
 * when the recorded version is a readable, older one. The fixture gives each test its own
 * temporary directory and reads or writes the file directly, so both the answer and what is left
 * on disk can be compared.
 */
#include "app/version_notice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace quorvex::app {
namespace {

class VersionNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-version-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable buffer.
        m_root = ::mkdtemp(pattern.data());
        m_cache = m_root / "cache" / "quorvex"; // not created: the first run makes it
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::filesystem::path file() const { return m_cache / "last_version.txt"; }
    void write(std::string const& text) const
    {
        std::filesystem::create_directories(m_cache);
        std::ofstream(file(), std::ios::binary) << text;
    }
    // No value means the file could not be opened, which stays distinct from an empty file.
    std::optional<std::string> read() const
    {
        std::ifstream in(file(), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path m_root;
    std::filesystem::path m_cache;
};

TEST_F(VersionNotice, FirstRunRecordsTheVersionWithoutNotice)
{
    EXPECT_EQ(record_running_version(m_cache, "0.9.0"), std::nullopt);
    EXPECT_EQ(read(), "0.9.0");
    // A second window of the same version neither writes nor tells.
    auto const before = std::filesystem::last_write_time(file());
    EXPECT_EQ(record_running_version(m_cache, "0.9.0"), std::nullopt);
    // Writing the same text again would pass a comparison of contents, but it would move the write
    // time.
    EXPECT_EQ(std::filesystem::last_write_time(file()), before);
}

TEST_F(VersionNotice, RecordedTextDecidesTheNotice)
{
    struct Case {
        std::string recorded;
        std::optional<std::string> notice;
        bool rewritten { true }; // a text equal to the running version once trimmed stays as it is
    };
    // A newer recorded version, as after a downgrade, and unreadable text both give no notice yet
    // are replaced by 0.9.0, so the next start compares against a good value.
    Case const cases[] = {
        { "0.8.5\n", "updated v0.8.5 → v0.9.0 — click for what's new" },
        { "  v0.1.0  ", "updated vv0.1.0 → v0.9.0 — click for what's new" },
        { "0.9.0", std::nullopt, false },
        { " 0.9.0\n", std::nullopt, false },
        { "1.2.0", std::nullopt },
        { "not a version", std::nullopt },
        { "0.9", std::nullopt },
        { "", std::nullopt },
        { std::string("\xff\xfe", 2), std::nullopt },
    };
    for (auto const& c : cases) {
        write(c.recorded);
        EXPECT_EQ(record_running_version(m_cache, "0.9.0"), c.notice) << c.recorded;
        EXPECT_EQ(read(), c.rewritten ? "0.9.0" : c.recorded) << c.recorded;
    }
}

TEST_F(VersionNotice, OnlyTheFirstWindowAfterAnUpgradeTells)
{
    write("0.8.5");
    EXPECT_TRUE(record_running_version(m_cache, "0.9.0").has_value());
    // The first call has already stored 0.9.0, so this one finds equal versions.
    EXPECT_EQ(record_running_version(m_cache, "0.9.0"), std::nullopt);
}

}
}
