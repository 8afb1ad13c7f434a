#include "vt/row.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vt {
namespace {

// A row with a bit of everything a renderer reads: text, an RGB colour, a mark, an underline
// colour and a link.
Row sample_row(Rgb rgb = { 10, 20, 30 })
{
    Row row(8);
    row.write_ascii(Column { 0 }, "abc", Cell(), default_background);
    auto const [fg, bg] = row.intern_pair(Color::rgb(rgb), default_background);
    row[Column { 1 }].set_fg_ref(fg);
    row[Column { 1 }].set_bg_ref(bg);
    row.ensure_extra(Column { 2 }).zerowidth = U"\u0301";
    row.ensure_extra(Column { 3 }).underline_color = Color::indexed(4);
    return row;
}

// Renderers key laid-out rows by the appearance hash: every edit that changes what a row shows
// must change the comparison (and, but for a collision, the hash), and edits that show nothing
// must not cost a new layout.
TEST(RowAppearance, FollowsWhatTheRowShows)
{
    auto const link = std::make_shared<Hyperlink const>(Hyperlink { "id", "https://example.com" });
    struct Edit {
        char const* name;
        std::function<void(Row&)> apply;
        bool looks_the_same;
    };
    Edit const edits[] = {
        { "Character", [](Row& r) { r[Column { 0 }].set_character(U'x'); }, false },
        { "Flags", [](Row& r) { r[Column { 0 }].add_flags(CellFlags::Bold); }, false },
        // The same cell bits naming the same slot, another colour in it.
        { "RgbOfAPaletteSlot", [](Row& r) { r = sample_row({ 99, 20, 30 }); }, false },
        { "Mark", [](Row& r) { r.ensure_extra(Column { 2 }).zerowidth = U"\u0300"; }, false },
        { "UnderlineColour", [](Row& r) { r.ensure_extra(Column { 3 }).underline_color = Color::indexed(5); }, false },
        { "Width", [](Row& r) { r.resize(9, default_background); }, false },
        { "Hyperlink", [&](Row& r) { r.ensure_extra(Column { 2 }).hyperlink = link; }, true },
        { "Wrapped", [](Row& r) { r.set_wrapped(true); }, true },
    };
    auto const original = sample_row();
    EXPECT_TRUE(original.same_appearance(sample_row()));
    EXPECT_EQ(original.appearance_hash(), sample_row().appearance_hash());
    for (auto const& edit : edits) {
        SCOPED_TRACE(edit.name);
        auto row = sample_row();
        edit.apply(row);
        EXPECT_EQ(row.same_appearance(original), edit.looks_the_same);
        EXPECT_EQ(original.same_appearance(row), edit.looks_the_same);
        EXPECT_EQ(row.appearance_hash() == original.appearance_hash(), edit.looks_the_same);
    }
}

}
}
