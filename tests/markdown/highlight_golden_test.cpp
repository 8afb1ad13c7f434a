// The highlighter's output for a sample of each of a set of languages, compared byte for byte with
// the output recorded in tests/markdown/highlight_golden. The samples exercise the engine broadly
// (begin/end and begin/while rules, captures with patterns, back-references, embedded languages)
// so that work on its speed cannot change what it produces unnoticed.
//
// After an intended change of output, QV_UPDATE_GOLDEN=1 rewrites the recorded files.

#include "markdown/highlight.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvex::markdown {
namespace {

namespace fs = std::filesystem;

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> split_lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HighlightGolden, SamplesMatchTheRecordedOutput)
{
    auto const* source = std::getenv("QV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto const directory = fs::path(source) / "tests/markdown/highlight_golden";
    bool const update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
    std::size_t samples = 0;
    for (auto const& entry : fs::directory_iterator(directory)) {
        auto const path = entry.path();
        if (path.extension() == ".golden")
            continue;
        ++samples;
        auto const word = path.extension().string().substr(1);
        auto const lines = split_lines(read_file(path));
        // The tokens are compared here, not the time limit: a block normally has a quarter of a
        // second, which a sanitizer build on a busy machine can pass.
        auto const highlighted = highlight_code(word, lines, std::chrono::minutes(1));
        ASSERT_TRUE(highlighted.has_value()) << path.filename() << " was not highlighted";
        std::string text;
        for (auto const& line : *highlighted)
            text += line + "\n";
        auto const golden = fs::path(path).concat(".golden");
        if (update)
            std::ofstream(golden, std::ios::binary) << text;
        EXPECT_EQ(text, read_file(golden)) << path.filename();
    }
    EXPECT_GE(samples, 20U);
}

}
}
