#pragma once
// Screenshots compared with the committed references in tests/e2e/reference, for scenarios whose
// pixels say more than a colour or a box can: glyphs, strokes, layouts.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace e2e {

// Compares `shot` with the committed reference `name`.png (QV_E2E_UPDATE_REFERENCES=1 rewrites
// it). lavapipe draws the same pixels run after run; the tolerance only absorbs anti-aliasing
// that may move by a few levels with another Mesa or FreeType build: at most 1% of the pixels may
// differ by more than 48 levels in a channel, far less than a missing glyph, colour or line.
inline ::testing::AssertionResult matches_reference(Image const& shot, std::string const& name)
{
    namespace fs = std::filesystem;
    auto const path = fs::path(QV_E2E_SOURCE_DIR) / "reference" / (name + ".png");
    if (std::getenv("QV_E2E_UPDATE_REFERENCES")) {
        if (!write_png(path, shot))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    auto const expected = read_png(path);
    if (!expected)
        return ::testing::AssertionFailure() << "no reference " << path;
    double const differing = differing_fraction(shot, *expected, 48);
    if (differing < 0.01)
        return ::testing::AssertionSuccess();
    auto const kept = fs::current_path() / ("e2e-" + name + ".png");
    write_png(kept, shot);
    return ::testing::AssertionFailure()
        << differing * 100 << "% of the pixels differ from " << path << "; screenshot: " << kept;
}

}
