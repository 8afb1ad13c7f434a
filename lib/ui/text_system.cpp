#include "ui/text_system.hpp"

#include "sys/mapped_file.hpp"
#include "sys/unicode.hpp"
#include "sys/verify.hpp"
#include "sys/word_hasher.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <utf8proc.h>

namespace ui {

namespace {

struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct HbFontDeleter {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbBufferDeleter {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// Decodes one UTF-8 scalar at `i`, advancing it; invalid bytes yield U+FFFD and advance by one.
char32_t decode(std::string_view text, std::size_t& i)
{
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(reinterpret_cast<utf8proc_uint8_t const*>(text.data() + i),
                              utf8proc_ssize_t(text.size() - i), &c);
    if (n <= 0) {
        ++i;
        return 0xFFFD;
    }
    i += std::size_t(n);
    return char32_t(c);
}

// Characters that belong with the character before them for font selection.
bool joins_previous(char32_t c)
{
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
    auto category = utf8proc_category(utf8proc_int32_t(c));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME
        || category == UTF8PROC_CATEGORY_MC;
}

// A combining mark proper: joins the character before it, but is no joiner or selector.
bool is_combining_mark(char32_t c)
{
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return false;
    return joins_previous(c);
}

// Characters drawn as emoji unless a text variation selector follows: Emoji_Presentation, which
// is the pictographs that are also East Asian wide, plus the regional indicators.
bool has_emoji_presentation(char32_t c)
{
    if (c >= 0x1F1E6 && c <= 0x1F1FF) return true;
    if (c < 0x231A) return false;
    auto const* property = utf8proc_get_property(utf8proc_int32_t(c));
    return property->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC
        && utf8proc_charwidth(utf8proc_int32_t(c)) == 2;
}

constexpr char32_t emoji_variation_selector = 0xFE0F;
constexpr char32_t zero_width_joiner = 0x200D;

// The skin tones: after an emoji they are part of it, and they make a base that is text by
// default an emoji too.
bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// The tag characters that spell a subdivision flag after U+1F3F4.
bool is_emoji_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

// The code point at `i` without advancing, or 0 at the end.
char32_t peek(std::string_view text, std::size_t i)
{
    if (i >= text.size()) return 0;
    if (static_cast<unsigned char>(text[i]) < 0x80) return char32_t(text[i]);
    return decode(text, i);
}


std::uint64_t line_hash(std::string_view text, float font_size, std::span<TextRun const> runs)
{
    sys::WordHasher hasher; // lookups compare the content as well
    hasher.add_bytes(text);
    hasher.add_object(font_size);
    for (auto const& r : runs) {
        hasher.add(r.length);
        hasher.add(r.font.family->size() | std::uint64_t(r.font.weight) << 32 | std::uint64_t(r.font.style) << 48);
        hasher.add_object(r.color);
        if (r.background) hasher.add_object(*r.background);
        if (r.strikethrough) hasher.add_object(*r.strikethrough);
        if (r.underline) hasher.add_object(r.underline->color);
    }
    return hasher.finish();
}

bool same_request(ShapedLine const& line, std::string_view text, float font_size, std::span<TextRun const> runs)
{
    if (line.font_size != font_size || line.text != text || line.runs.size() != runs.size()) return false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto const& a = line.runs[i];
        auto const& b = runs[i];
        if (a.length != b.length || a.color != b.color || a.background != b.background
            || a.underline != b.underline || a.strikethrough != b.strikethrough || !(a.font == b.font))
            return false;
    }
    return true;
}

std::string lowercase(std::string_view s)
{
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return out;
}

}

struct TextSystem::Impl {
    struct Face {
        std::string family;
        bool bold { false };
        bool italic { false };
        sys::MappedFile mapped; // the file of a face fontconfig found
        std::span<std::byte const> data;
        std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter> ft;
        std::unique_ptr<hb_font_t, HbFontDeleter> hb;
        float units_per_em { 1000 };
        bool color { false };
        FT_F26Dot6 current_size { 0 };
    };

    FT_Library library { nullptr };
    bool fontconfig_ready { false };
    std::vector<std::unique_ptr<Face>> faces;
    std::vector<FontId> fallbacks;
    std::unordered_map<std::string, FontId> resolved;
    std::unordered_map<std::string, FontId> by_file;
    std::unordered_map<std::uint64_t, FontId> char_fallback;
    std::unordered_map<std::uint64_t, std::optional<FontId>> fontconfig_char;
    std::unordered_map<std::uint64_t, FontId> emoji_fallback;
    std::unordered_map<char32_t, std::optional<FontId>> fontconfig_emoji;
    // Glyphs' horizontal ink in font units (left, right) by face and glyph: a terminal row asks
    // again for every mark and fallback letter each time it is shaped.
    std::unordered_map<std::uint64_t, std::pair<hb_position_t, hb_position_t>> ink;

    // The last few font requests and their faces, so that a line of many runs in the same font
    // skips building the resolution key for each.
    struct RecentFont {
        SharedValue<std::string> family;
        FontWeight weight;
        FontStyle style;
        FontId id;
    };
    std::vector<RecentFont> recent_fonts;

    // Printable ASCII whose glyphs no substitution or positioning lookup of a face can reach
    // under a set of features. A stretch of such characters shapes to the nominal glyphs at their
    // advances, exactly what HarfBuzz returns, so it is laid out without running the shaper.
    // A glyph id of 0 marks a character that must go through HarfBuzz.
    struct PlainAscii {
        std::array<std::uint32_t, 95> glyph {};
        std::array<hb_position_t, 95> advance {};
    };
    // Shaped short stretches of printable ASCII. Such a stretch shapes the same wherever it
    // stands: it is in one script with no joining, and lookups never see past the shaped stretch,
    // so the glyphs are a function of the face, the features and the bytes alone.
    struct MemoGlyph {
        std::uint32_t glyph;
        std::uint32_t cluster; // from the stretch's start
        hb_position_t x_offset;
        hb_position_t y_offset;
        hb_position_t x_advance;
    };
    static constexpr std::size_t memo_max_length = 32;
    static constexpr std::size_t memo_max_entries = 8192;
    struct Shaping {
        FontId face;
        SharedValue<std::vector<FontFeature>> features;
        std::unique_ptr<PlainAscii> plain;
        // Single characters, the commonest stretch between colour changes, by character.
        std::array<std::optional<std::vector<MemoGlyph>>, 95> single;
        // Up to eight bytes, packed into the key (printable ASCII has no zero byte).
        std::unordered_map<std::uint64_t, std::vector<MemoGlyph>> short_memo;
        std::unordered_map<std::string, std::vector<MemoGlyph>> memo;
    };
    std::vector<std::unique_ptr<Shaping>> shapings;

    struct MetricsKey {
        FontId face;
        float size;
        FontMetrics metrics;
    };
    std::vector<MetricsKey> recent_metrics;
    std::unique_ptr<hb_buffer_t, HbBufferDeleter> buffer { hb_buffer_create() };

    // Lines by a hash of what they were shaped from; a hit must also match that content.
    std::unordered_multimap<std::uint64_t, std::shared_ptr<ShapedLine const>> lines;
    std::unordered_multimap<std::uint64_t, std::shared_ptr<ShapedLine const>> previous_lines;

    // A colour glyph asked for with a room is keyed by the room's whole pixels, which decide
    // the size its tile is drawn at.
    struct SpriteKey {
        std::uint64_t atlas;
        AtlasKey key;
        std::uint32_t room_width { 0 };
        std::uint32_t room_height { 0 };
        bool fitted { false };
        friend bool operator==(SpriteKey const&, SpriteKey const&) = default;
    };
    struct SpriteKeyHash {
        std::size_t operator()(SpriteKey const& k) const noexcept
        {
            std::uint64_t const room = (std::uint64_t(k.room_width) << 32 | k.room_height) + k.fitted;
            return AtlasKeyHash()(k.key) ^ (k.atlas * 0x9E3779B97F4A7C15ull) ^ (room * 0xC2B2AE3D27D4EB4Full);
        }
    };
    std::unordered_map<SpriteKey, std::optional<GlyphSprite>, SpriteKeyHash> sprites;
    // The sprites asked for last, one per slot picked by the key's hash, in front of the map:
    // painting a screen of new text asks for the same few hundred glyphs thousands of times a
    // frame, and a node of the map is rarely in the cache. Entries of the map never change once
    // made, so a copy here cannot go stale.
    struct RecentSprite {
        SpriteKey key {};
        std::optional<GlyphSprite> sprite;
        bool valid { false };
    };
    static constexpr int recent_sprite_bits = 11;
    std::vector<RecentSprite> recent_sprites = std::vector<RecentSprite>(std::size_t { 1 } << recent_sprite_bits);
    RecentSprite& recent_sprite(SpriteKey const& key)
    {
        return recent_sprites[SpriteKeyHash()(key) >> (64 - recent_sprite_bits)];
    }

    ~Impl()
    {
        faces.clear();
        if (library) FT_Done_FreeType(library);
        // fontconfig keeps process-wide caches; the last text system that used it frees them so
        // leak checkers see a clean exit.
        if (fontconfig_ready && --fontconfig_users == 0) FcFini();
    }

    static inline int fontconfig_users = 0;

    sys::Result<FontId> load(std::string family, bool bold, bool italic, std::span<std::byte const> data,
                             sys::MappedFile mapped, int index = 0)
    {
        auto face = std::make_unique<Face>();
        face->family = std::move(family);
        face->bold = bold;
        face->italic = italic;
        face->mapped = std::move(mapped);
        face->data = face->mapped.bytes().empty() ? data : face->mapped.bytes();
        FT_Face ft = nullptr;
        if (FT_New_Memory_Face(library, reinterpret_cast<FT_Byte const*>(face->data.data()),
                               FT_Long(face->data.size()), index, &ft))
            return std::unexpected(sys::Error("cannot read font face \"" + face->family + "\""));
        face->ft.reset(ft);
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<char const*>(face->data.data()),
                                         unsigned(face->data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hb_face = hb_face_create(blob, unsigned(index));
        hb_blob_destroy(blob);
        face->units_per_em = float(std::max(1u, hb_face_get_upem(hb_face)));
        face->hb.reset(hb_font_create(hb_face));
        hb_face_destroy(hb_face);
        // Shape in font units; positions are scaled to the requested size afterwards.
        hb_font_set_scale(face->hb.get(), int(face->units_per_em), int(face->units_per_em));
        face->color = FT_HAS_COLOR(ft);
        faces.push_back(std::move(face));
        return FontId(faces.size() - 1);
    }

    // The largest font file read: collections of CJK faces run to a few tens of MiB.
    static constexpr std::size_t max_font_file_bytes = std::size_t(256) << 20;

    std::optional<FontId> load_file(std::string const& path, int index)
    {
        std::string key = path + "#" + std::to_string(index);
        if (auto it = by_file.find(key); it != by_file.end()) return it->second;
        // Mapped rather than read: a fallback font is loaded on the way to a frame (the first, or
        // the one that shows a search hint or the first emoji), and reading a whole CJK or emoji
        // font (5-11 MB here) copied it twice and faulted in fresh memory for all of it, of which
        // shaping and drawing a few glyphs touch a small part.
        auto mapped = sys::MappedFile::map(path, max_font_file_bytes);
        if (!mapped || mapped->bytes().empty()) return std::nullopt;
        FT_Face probe = nullptr;
        std::string family;
        auto id = load("", false, false, {}, std::move(*mapped), index);
        if (!id) return std::nullopt;
        probe = faces[*id]->ft.get();
        if (probe->family_name) family = probe->family_name;
        faces[*id]->family = family;
        faces[*id]->bold = probe->style_flags & FT_STYLE_FLAG_BOLD;
        faces[*id]->italic = probe->style_flags & FT_STYLE_FLAG_ITALIC;
        by_file.emplace(key, *id);
        return *id;
    }

    bool ensure_fontconfig()
    {
        if (!fontconfig_ready) {
            fontconfig_ready = FcInit();
            if (fontconfig_ready) ++fontconfig_users;
        }
        return fontconfig_ready;
    }

    std::optional<FontId> fontconfig_match(FcPattern* pattern, std::optional<char32_t> must_have)
    {
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        std::optional<FontId> out;
        if (match) {
            FcChar8* file = nullptr;
            int index = 0;
            FcCharSet* charset = nullptr;
            bool covers = !must_have
                || (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch
                    && FcCharSetHasChar(charset, FcChar32(*must_have)));
            if (covers && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                out = load_file(reinterpret_cast<char const*>(file), index);
            }
            FcPatternDestroy(match);
        }
        return out;
    }

    // What is known of shaping with `face` under `features`; the plain table is null when the face
    // shapes in ways the table cannot follow (AAT tables, legacy kerning, tracking, variations).
    Shaping& shaping_for(FontId face, SharedValue<std::vector<FontFeature>> const& features)
    {
        for (auto const& shaping : shapings)
            if (shaping->face == face && shaping->features == features) return *shaping;
        auto shaping = std::make_unique<Shaping>();
        shaping->face = face;
        shaping->features = features;
        shaping->plain = analyse_plain_ascii(face, features);
        shapings.push_back(std::move(shaping));
        return *shapings.back();
    }

    std::unique_ptr<PlainAscii> analyse_plain_ascii(FontId id, std::vector<FontFeature> const& features)
    {
        hb_font_t* font = faces[id]->hb.get();
        hb_face_t* face = hb_font_get_face(font);
        for (char const* tag : { "morx", "mort", "kerx", "kern", "trak" }) {
            hb_blob_t* blob = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
            bool const present = hb_blob_get_length(blob) > 0;
            hb_blob_destroy(blob);
            if (present) return nullptr;
        }
        if (hb_ot_var_has_data(face)) return nullptr;

        // What HarfBuzz turns on for horizontal left-to-right text of any script, then the
        // requested features on top (a feature set to 0 is off).
        std::vector<hb_tag_t> tags;
        for (char const* tag : { "abvm", "blwm", "ccmp", "locl", "mark", "mkmk", "rlig", "calt",
                                 "clig", "curs", "dist", "kern", "liga", "rclt", "rvrn", "ltra",
                                 "ltrm", "rand", "frac", "numr", "dnom", "Harf", "HARF", "Buzz",
                                 "BUZZ" })
            tags.push_back(hb_tag_from_string(tag, 4));
        for (auto const& f : features) {
            if (f.tag.size() != 4) continue;
            auto const tag = hb_tag_from_string(f.tag.data(), 4);
            std::erase(tags, tag);
            if (f.value != 0) tags.push_back(tag);
        }
        tags.push_back(HB_TAG_NONE);

        hb_set_t* reached = hb_set_create();
        for (hb_tag_t table : { HB_OT_TAG_GSUB, HB_OT_TAG_GPOS }) {
            hb_set_t* lookups = hb_set_create();
            hb_ot_layout_collect_lookups(face, table, nullptr, nullptr, tags.data(), lookups);
            add_required_feature_lookups(face, table, lookups);
            for (hb_codepoint_t lookup = HB_SET_VALUE_INVALID; hb_set_next(lookups, &lookup);)
                hb_ot_layout_lookup_collect_glyphs(face, table, lookup, nullptr, reached, nullptr, nullptr);
            hb_set_destroy(lookups);
        }

        auto table = std::make_unique<PlainAscii>();
        for (char32_t c = 0x20; c < 0x7F; ++c) {
            hb_codepoint_t glyph = 0;
            if (!hb_font_get_nominal_glyph(font, c, &glyph) || glyph == 0 || hb_set_has(reached, glyph)
                || hb_ot_layout_get_glyph_class(face, glyph) == HB_OT_LAYOUT_GLYPH_CLASS_MARK)
                continue;
            table->glyph[c - 0x20] = glyph;
            table->advance[c - 0x20] = hb_font_get_glyph_h_advance(font, glyph);
        }
        hb_set_destroy(reached);
        return table;
    }

    // Lookups of the features every language system applies whatever is asked.
    static void add_required_feature_lookups(hb_face_t* face, hb_tag_t table, hb_set_t* lookups)
    {
        auto const add_feature = [&](unsigned feature) {
            std::array<unsigned, 64> indexes {};
            for (unsigned start = 0;; start += unsigned(indexes.size())) {
                unsigned count = unsigned(indexes.size());
                hb_ot_layout_feature_get_lookups(face, table, feature, start, &count, indexes.data());
                for (unsigned i = 0; i < count; ++i) hb_set_add(lookups, indexes[i]);
                if (count < indexes.size()) break;
            }
        };
        unsigned const scripts = hb_ot_layout_table_get_script_tags(face, table, 0, nullptr, nullptr);
        for (unsigned script = 0; script < scripts; ++script) {
            unsigned const languages = hb_ot_layout_script_get_language_tags(face, table, script, 0, nullptr, nullptr);
            for (unsigned language = 0; language <= languages; ++language) {
                unsigned const index = language == languages ? HB_OT_LAYOUT_DEFAULT_LANGUAGE_INDEX : language;
                unsigned feature = 0;
                hb_tag_t tag = 0;
                if (hb_ot_layout_language_get_required_feature(face, table, script, index, &feature, &tag))
                    add_feature(feature);
            }
        }
    }

    FontMetrics cached_metrics(FontId face, float size)
    {
        for (auto const& m : recent_metrics)
            if (m.face == face && m.size == size) return m.metrics;
        if (recent_metrics.size() >= 16) recent_metrics.erase(recent_metrics.begin());
        recent_metrics.push_back({ face, size, metrics(face, size) });
        return recent_metrics.back().metrics;
    }

    // The face for a character drawn as emoji: a colour face that has it (the requested font,
    // a registered fallback, then fontconfig's colour emoji font), else the usual fallback.
    FontId font_for_emoji(FontId font, char32_t c)
    {
        std::uint64_t key = (std::uint64_t(font) << 32) | c;
        if (auto it = emoji_fallback.find(key); it != emoji_fallback.end()) return it->second;
        std::optional<FontId> chosen;
        if (faces[font]->color && has_glyph(font, c)) chosen = font;
        for (FontId f : fallbacks)
            if (!chosen && faces[f]->color && has_glyph(f, c)) chosen = f;
        if (!chosen) {
            std::optional<FontId> fc;
            if (auto cached = fontconfig_emoji.find(c); cached != fontconfig_emoji.end()) {
                fc = cached->second;
            } else if (ensure_fontconfig()) {
                FcPattern* pattern = FcPatternCreate();
                FcCharSet* charset = FcCharSetCreate();
                FcCharSetAddChar(charset, FcChar32(c));
                FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>("emoji"));
                FcPatternAddBool(pattern, FC_COLOR, FcTrue);
                FcPatternAddCharSet(pattern, FC_CHARSET, charset);
                fc = fontconfig_match(pattern, c);
                FcCharSetDestroy(charset);
                FcPatternDestroy(pattern);
                fontconfig_emoji.emplace(c, fc);
            }
            if (fc && faces[*fc]->color && has_glyph(*fc, c)) chosen = fc;
        }
        FontId const out = chosen ? *chosen : font_for_char(font, c);
        emoji_fallback.emplace(key, out);
        return out;
    }

    // The face for the character `c` followed by `next`: emoji presentation (by default or asked
    // for with VS16) prefers a colour face.
    FontId font_for(FontId font, char32_t c, char32_t next)
    {
        if (c < 0x80 && next != emoji_variation_selector) return font;
        if (next == emoji_variation_selector || is_emoji_modifier(next) || has_emoji_presentation(c))
            return font_for_emoji(font, c);
        return font_for_char(font, c);
    }

    bool has_glyph(FontId font, char32_t c)
    {
        hb_codepoint_t glyph = 0;
        return hb_font_get_nominal_glyph(faces[font]->hb.get(), c, &glyph) && glyph != 0;
    }

    FontId font_for_char(FontId font, char32_t c)
    {
        if (c < 0x80 || has_glyph(font, c)) return font;
        std::uint64_t key = (std::uint64_t(font) << 32) | c;
        if (auto it = char_fallback.find(key); it != char_fallback.end()) return it->second;
        FontId chosen = font;
        bool found = false;
        for (FontId f : fallbacks)
            if (has_glyph(f, c)) {
                chosen = f;
                found = true;
                break;
            }
        if (!found) {
            auto cached = fontconfig_char.find(c);
            std::optional<FontId> fc;
            if (cached != fontconfig_char.end()) {
                fc = cached->second;
            } else if (ensure_fontconfig()) {
                FcPattern* pattern = FcPatternCreate();
                FcCharSet* charset = FcCharSetCreate();
                FcCharSetAddChar(charset, FcChar32(c));
                FcPatternAddCharSet(pattern, FC_CHARSET, charset);
                fc = fontconfig_match(pattern, c);
                FcCharSetDestroy(charset);
                FcPatternDestroy(pattern);
                fontconfig_char.emplace(c, fc);
            }
            if (fc && has_glyph(*fc, c)) chosen = *fc;
        }
        char_fallback.emplace(key, chosen);
        return chosen;
    }

    FontMetrics metrics(FontId font, float size)
    {
        Face& f = *faces[font];
        FontMetrics m;
        float scale = size / f.units_per_em;
        hb_font_extents_t extents {};
        hb_font_get_h_extents(f.hb.get(), &extents);
        m.ascent = float(extents.ascender) * scale;
        m.descent = float(-extents.descender) * scale;
        m.line_gap = float(extents.line_gap) * scale;
        m.units_per_em = f.units_per_em;
        FT_Face ft = f.ft.get();
        if (FT_IS_SCALABLE(ft) && ft->underline_thickness > 0) {
            m.underline_position = float(-ft->underline_position) * scale;
            m.underline_thickness = std::max(1.f, float(ft->underline_thickness) * scale);
        } else {
            m.underline_position = m.descent / 2;
            m.underline_thickness = std::max(1.f, size / 14);
        }
        hb_position_t strike = 0, strike_size = 0;
        if (hb_ot_metrics_get_position(f.hb.get(), HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &strike)
            && hb_ot_metrics_get_position(f.hb.get(), HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &strike_size)) {
            m.strikeout_position = float(strike) * scale;
            m.strikeout_thickness = std::max(1.f, float(strike_size) * scale);
        } else {
            m.strikeout_position = m.ascent * 0.3f;
            m.strikeout_thickness = m.underline_thickness;
        }
        return m;
    }
};

TextSystem::TextSystem()
    : m_impl(std::make_unique<Impl>())
{
    QV_VERIFY_MSG(FT_Init_FreeType(&m_impl->library) == 0, "FreeType cannot start");
}

TextSystem::~TextSystem() = default;

sys::Result<void> TextSystem::add_font_face(std::string_view family, bool bold, bool italic,
                                            std::span<std::byte const> data)
{
    auto id = m_impl->load(std::string(family), bold, italic, data, {});
    if (!id) return std::unexpected(id.error());
    m_impl->resolved.clear();
    m_impl->recent_fonts.clear();
    return {};
}

sys::Result<void> TextSystem::add_fallback_face(std::string_view name, std::span<std::byte const> data)
{
    auto id = m_impl->load(std::string(name), false, false, data, {});
    if (!id) return std::unexpected(id.error());
    m_impl->fallbacks.push_back(*id);
    m_impl->char_fallback.clear();
    m_impl->emoji_fallback.clear();
    return {};
}

FontId TextSystem::resolve_font(Font const& font)
{
    for (auto const& recent : m_impl->recent_fonts)
        if (recent.weight == font.weight && recent.style == font.style && recent.family == font.family)
            return recent.id;
    auto const id = resolve_font_uncached(font);
    if (m_impl->recent_fonts.size() >= 8) m_impl->recent_fonts.erase(m_impl->recent_fonts.begin());
    m_impl->recent_fonts.push_back({ font.family, font.weight, font.style, id });
    return id;
}

FontId TextSystem::resolve_font_uncached(Font const& font)
{
    bool want_bold = font.weight >= FontWeight::Semibold;
    bool want_italic = font.style == FontStyle::Italic;
    std::string key = lowercase(*font.family) + "\x1f" + std::to_string(int(font.weight)) + (want_italic ? "i" : "r");
    if (auto it = m_impl->resolved.find(key); it != m_impl->resolved.end()) return it->second;

    std::optional<FontId> chosen;
    int best = -1;
    std::string wanted = lowercase(*font.family);
    for (std::size_t i = 0; i < m_impl->faces.size(); ++i) {
        auto const& f = *m_impl->faces[i];
        if (!f.mapped.bytes().empty() || lowercase(f.family) != wanted) continue;
        bool is_fallback = std::find(m_impl->fallbacks.begin(), m_impl->fallbacks.end(), FontId(i)) != m_impl->fallbacks.end();
        if (is_fallback) continue;
        int score = (f.bold == want_bold ? 2 : 0) + (f.italic == want_italic ? 1 : 0);
        if (score > best) {
            best = score;
            chosen = FontId(i);
        }
    }
    if (!chosen && m_impl->ensure_fontconfig()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(font.family->c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(int(font.weight)));
        FcPatternAddInteger(pattern, FC_SLANT, want_italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        chosen = m_impl->fontconfig_match(pattern, std::nullopt);
        FcPatternDestroy(pattern);
    }
    if (!chosen) {
        // No such family and no fontconfig answer: any face beats drawing nothing.
        QV_VERIFY_MSG(!m_impl->faces.empty(), "no font face is available");
        chosen = 0;
    }
    m_impl->resolved.emplace(key, *chosen);
    return *chosen;
}

FontMetrics TextSystem::metrics(FontId font, float font_size)
{
    return m_impl->metrics(font, font_size);
}

std::string TextSystem::family_name(FontId font) const
{
    return font < m_impl->faces.size() ? m_impl->faces[font]->family : std::string();
}

FontId TextSystem::font_for_char(FontId font, char32_t c)
{
    return m_impl->font_for(font, c, 0);
}

bool TextSystem::has_glyph(FontId font, char32_t c)
{
    return m_impl->has_glyph(font, c);
}

float TextSystem::advance(FontId font, float font_size, char32_t c)
{
    FontId f = m_impl->font_for(font, c, 0);
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(m_impl->faces[f]->hb.get(), c, &glyph);
    return float(hb_font_get_glyph_h_advance(m_impl->faces[f]->hb.get(), glyph)) * font_size / m_impl->faces[f]->units_per_em;
}

GlyphInk TextSystem::ink(FontId font, std::uint32_t glyph_id, float font_size)
{
    if (font >= m_impl->faces.size()) return {};
    auto const& face = *m_impl->faces[font];
    auto const key = std::uint64_t { font } << 32 | glyph_id;
    auto found = m_impl->ink.find(key);
    if (found == m_impl->ink.end()) {
        hb_glyph_extents_t extents {};
        if (!hb_font_get_glyph_extents(face.hb.get(), glyph_id, &extents)) extents = {};
        auto const a = extents.x_bearing, b = extents.x_bearing + extents.width;
        found = m_impl->ink.emplace(key, std::pair { std::min(a, b), std::max(a, b) }).first;
    }
    float const scale = font_size / face.units_per_em;
    return { float(found->second.first) * scale, float(found->second.second) * scale };
}

std::shared_ptr<ShapedLine const> TextSystem::shape_line(std::string_view text, float font_size,
                                                         std::span<TextRun const> runs)
{
    // The cache key holds everything that changes glyphs or positions; colours and decorations
    // are kept in the runs of the cached line, so they are part of the key too.
    std::uint64_t const key = line_hash(text, font_size, runs);
    auto const find = [&](auto& map) -> std::shared_ptr<ShapedLine const> {
        auto [first, last] = map.equal_range(key);
        for (; first != last; ++first)
            if (same_request(*first->second, text, font_size, runs)) return first->second;
        return nullptr;
    };
    if (auto line = find(m_impl->lines)) return line;
    if (auto line = find(m_impl->previous_lines)) {
        m_impl->lines.emplace(key, line);
        return line;
    }
    std::shared_ptr<ShapedLine const> out = shape_line_uncached(text, font_size, { runs.begin(), runs.end() });
    m_impl->lines.emplace(key, out);
    return out;
}

std::shared_ptr<ShapedLine> TextSystem::shape_line_uncached(std::string_view text, float font_size,
                                                            std::vector<TextRun> runs_in)
{
    auto line = std::make_shared<ShapedLine>();
    line->text = std::string(text);
    line->font_size = font_size;
    line->runs = std::move(runs_in);
    std::span<TextRun const> const runs = line->runs;

    // Segments of one face and one run, shaped with the whole text as context.
    hb_buffer_t* buffer = m_impl->buffer.get();
    float pen = 0;
    std::size_t run_start = 0;
    std::vector<FontId> used;
    line->glyphs.reserve(text.size());
    std::vector<hb_feature_t> features;
    for (auto const& run : runs) {
        std::size_t run_end = std::min(text.size(), run_start + run.length);
        FontId requested = resolve_font(run.font);
        bool features_ready = false;
        auto& shaping = m_impl->shaping_for(requested, run.font.features);
        auto const* plain = shaping.plain.get();
        std::size_t i = run_start;
        while (i < run_end) {
            std::size_t seg_start = i;
            std::size_t j = i;
            char32_t c = decode(text, j);
            FontId face = m_impl->font_for(requested, c, peek(text, j));
            i = j;
            char32_t last = c;
            bool const colour_face = m_impl->faces[face]->color;
            // Printable ASCII stays in the requested face and joins nothing, so it needs no
            // decoding; `all_plain` and `all_ascii` say whether the fast paths below apply.
            bool const ascii_start = face == requested && c >= 0x20 && c < 0x7F;
            bool all_ascii = ascii_start;
            bool all_plain = ascii_start && plain && plain->glyph[c - 0x20];
            while (i < run_end) {
                auto const byte = static_cast<unsigned char>(text[i]);
                if (byte >= 0x20 && byte < 0x7F && (i + 1 >= text.size() || static_cast<unsigned char>(text[i + 1]) != 0xEF)) {
                    if (face != requested) break;
                    all_plain = all_plain && plain->glyph[byte - 0x20];
                    last = byte;
                    ++i;
                    continue;
                }
                std::size_t k = i;
                char32_t const previous = last;
                char32_t next = decode(text, k);
                last = next;
                // A skin tone, a flag's tags and whatever a joiner joins belong to the emoji
                // before them wherever the colour face has them: the face shapes the sequence
                // into one glyph, which a symbol face with a plain glyph for the tone (Symbola)
                // would otherwise break into pieces.
                bool const extends_emoji = colour_face
                    && (is_emoji_modifier(next) || is_emoji_tag(next) || previous == zero_width_joiner)
                    && m_impl->has_glyph(face, next);
                bool const joins = joins_previous(next) || extends_emoji;
                if (!joins && m_impl->font_for(requested, next, peek(text, k)) != face) break;
                // A combining mark the face lacks is shaped in a face that has it, as a base
                // character would be, rather than becoming a box in this one.
                if (joins && is_combining_mark(next) && !m_impl->has_glyph(face, next)) {
                    FontId const other = m_impl->font_for(requested, next, peek(text, k));
                    if (other != face && m_impl->has_glyph(other, next)) break;
                }
                all_plain = false;
                all_ascii = false;
                i = k;
            }
            auto& f = *m_impl->faces[face];
            float scale = font_size / f.units_per_em;
            auto const emit = [&](std::uint32_t glyph_id, std::size_t cluster, hb_position_t x_offset,
                                  hb_position_t y_offset, hb_position_t x_advance) {
                ShapedGlyph glyph;
                glyph.font = face;
                glyph.glyph_id = glyph_id;
                glyph.x = pen + float(x_offset) * scale;
                glyph.y_offset = float(y_offset) * scale;
                glyph.advance = float(x_advance) * scale;
                glyph.index = cluster;
                glyph.is_color = f.color;
                pen += glyph.advance;
                line->glyphs.push_back(glyph);
            };
            if (all_plain) {
                for (std::size_t b = seg_start; b < i; ++b) {
                    auto const index = static_cast<unsigned char>(text[b]) - 0x20;
                    emit(plain->glyph[index], b, 0, 0, plain->advance[index]);
                }
            } else {
                std::string_view const segment = text.substr(seg_start, i - seg_start);
                bool const memoise = all_ascii && segment.size() <= Impl::memo_max_length;
                std::string memo_key;
                std::uint64_t short_key = 0;
                std::optional<std::vector<Impl::MemoGlyph>>* single = nullptr;
                if (memoise) {
                    std::vector<Impl::MemoGlyph> const* known = nullptr;
                    if (segment.size() == 1) {
                        single = &shaping.single[static_cast<unsigned char>(segment[0]) - 0x20];
                        if (*single) known = &**single;
                    } else if (segment.size() <= 8) {
                        std::memcpy(&short_key, segment.data(), segment.size());
                        if (auto found = shaping.short_memo.find(short_key); found != shaping.short_memo.end())
                            known = &found->second;
                    } else {
                        memo_key.assign(segment);
                        if (auto found = shaping.memo.find(memo_key); found != shaping.memo.end())
                            known = &found->second;
                    }
                    if (known) {
                        for (auto const& g : *known)
                            emit(g.glyph, seg_start + g.cluster, g.x_offset, g.y_offset, g.x_advance);
                        if (std::find(used.begin(), used.end(), face) == used.end()) used.push_back(face);
                        continue;
                    }
                }
                if (!features_ready) {
                    features.clear();
                    for (auto const& feature : *run.font.features) {
                        if (feature.tag.size() != 4) continue;
                        features.push_back({ hb_tag_from_string(feature.tag.data(), 4), feature.value,
                                             HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END });
                    }
                    features_ready = true;
                }
                hb_buffer_clear_contents(buffer);
                hb_buffer_add_utf8(buffer, text.data(), int(text.size()), unsigned(seg_start), int(i - seg_start));
                hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
                hb_buffer_guess_segment_properties(buffer);
                // A variation selector or joiner the face did not use draws nothing, yet it would
                // stay an invisible glyph at the pen after its base, past the cell once the base
                // is fitted to it.
                hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
                hb_shape(f.hb.get(), buffer, features.data(), unsigned(features.size()));
                unsigned count = 0;
                hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
                hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
                std::vector<Impl::MemoGlyph> memo;
                if (memoise) memo.reserve(count);
                // A mark that no face has would be a missing-glyph box beside its base, over
                // whatever follows: it is left out, also where it starts a segment of marks shaped
                // apart from their base, or where the shaper put it ahead of its base (a Hebrew
                // accent, which then advances nothing; a Syriac point, whose box keeps its advance
                // and pushes its base out of the cell). A base character keeps its box.
                auto const missing_mark = [&](unsigned g) {
                    if (infos[g].codepoint != 0) return false;
                    if (g > 0 && infos[g].cluster == infos[g - 1].cluster) return true;
                    std::size_t at = infos[g].cluster;
                    char32_t const first = decode(text, at);
                    if (g + 1 < count && infos[g].cluster == infos[g + 1].cluster
                        && (positions[g].x_advance == 0 || m_impl->has_glyph(face, first)))
                        return true;
                    return is_combining_mark(first);
                };
                for (unsigned g = 0; g < count; ++g) {
                    if (missing_mark(g)) continue;
                    emit(infos[g].codepoint, infos[g].cluster, positions[g].x_offset, positions[g].y_offset,
                         positions[g].x_advance);
                    if (memoise)
                        memo.push_back({ infos[g].codepoint, std::uint32_t(infos[g].cluster - seg_start),
                                         positions[g].x_offset, positions[g].y_offset, positions[g].x_advance });
                }
                if (single) {
                    *single = std::move(memo);
                } else if (memoise && segment.size() <= 8) {
                    if (shaping.short_memo.size() >= Impl::memo_max_entries) shaping.short_memo.clear();
                    shaping.short_memo.emplace(short_key, std::move(memo));
                } else if (memoise) {
                    if (shaping.memo.size() >= Impl::memo_max_entries) shaping.memo.clear();
                    shaping.memo.emplace(std::move(memo_key), std::move(memo));
                }
            }
            if (std::find(used.begin(), used.end(), face) == used.end()) used.push_back(face);
        }
        run_start = run_end;
    }
    if (used.empty() && !runs.empty()) used.push_back(resolve_font(runs.front().font));
    if (used.empty()) used.push_back(resolve_font(Font {}));
    line->width = pen;
    for (FontId f : used) {
        auto m = m_impl->cached_metrics(f, font_size);
        line->ascent = std::max(line->ascent, m.ascent);
        line->descent = std::max(line->descent, m.descent);
    }
    return line;
}

void TextSystem::end_frame()
{
    // Swapped, not moved: the emptied table keeps its buckets for the next frame's lines.
    std::swap(m_impl->previous_lines, m_impl->lines);
    m_impl->lines.clear();
}

namespace {

struct Cluster {
    std::size_t index;
    float x;
};

// Cluster starts in text order with their pen positions, plus an end sentinel.
std::vector<Cluster> clusters_of(ShapedLine const& line)
{
    std::vector<Cluster> out;
    float pen = 0;
    for (auto const& g : line.glyphs) {
        if (out.empty() || g.index != out.back().index) out.push_back({ g.index, pen });
        pen += g.advance;
    }
    out.push_back({ line.text.size(), line.width });
    return out;
}

}

float ShapedLine::x_for_index(std::size_t index) const
{
    if (index >= text.size()) return width;
    float pen = 0;
    for (auto const& g : glyphs) {
        if (g.index >= index) return pen;
        pen += g.advance;
    }
    return width;
}

std::size_t ShapedLine::closest_index_for_x(float x) const
{
    auto clusters = clusters_of(*this);
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i) {
        float mid = (clusters[i].x + clusters[i + 1].x) / 2;
        if (x < mid) return clusters[i].index;
    }
    return text.size();
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const
{
    if (x < 0 || x >= width) return std::nullopt;
    auto clusters = clusters_of(*this);
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i)
        if (x >= clusters[i].x && x < clusters[i + 1].x) return clusters[i].index;
    return std::nullopt;
}

std::vector<WrapSegment> TextSystem::wrap(ShapedLine const& line, float width) const
{
    std::vector<WrapSegment> out;
    auto clusters = clusters_of(line);
    std::size_t seg_index = 0;
    float seg_x = 0;
    std::optional<Cluster> last_break;
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i) {
        auto const& c = clusters[i];
        char ch = line.text[c.index];
        if (ch == ' ' || ch == '\t') {
            last_break = clusters[i + 1];
            continue;
        }
        float end_x = clusters[i + 1].x;
        if (end_x - seg_x > width && c.index > seg_index) {
            Cluster brk = (last_break && last_break->index > seg_index) ? *last_break : c;
            // Spaces before the break hang past the edge; they do not count in the width.
            float visible_end = brk.x;
            for (std::size_t k = brk.index; k > seg_index && line.text[k - 1] == ' ';) {
                --k;
                visible_end = line.x_for_index(k);
            }
            out.push_back({ seg_index, brk.index, seg_x, visible_end - seg_x });
            seg_index = brk.index;
            seg_x = brk.x;
            last_break.reset();
        }
    }
    out.push_back({ seg_index, line.text.size(), seg_x, line.width - seg_x });
    return out;
}

std::shared_ptr<ShapedLine const> TextSystem::truncate(std::shared_ptr<ShapedLine const> line, float width)
{
    if (line->width <= width + 0.01f || line->runs.empty()) return line;
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    TextRun const& last_run = line->runs.back();
    FontId font = resolve_font(last_run.font);
    float ellipsis_width = advance(font, line->font_size, U'\u2026');
    auto clusters = clusters_of(*line);
    std::size_t cut = 0;
    for (auto const& c : clusters)
        if (c.x + ellipsis_width <= width + 0.01f) cut = c.index;
    std::string text = line->text.substr(0, cut);
    text.append(ellipsis);
    std::vector<TextRun> runs;
    std::size_t covered = 0;
    for (auto const& r : line->runs) {
        if (covered >= cut) break;
        TextRun copy = r;
        copy.length = std::min(r.length, cut - covered);
        covered += copy.length;
        runs.push_back(copy);
    }
    TextRun tail = last_run;
    if (!runs.empty()) tail = runs.back();
    tail.length = ellipsis.size();
    runs.push_back(tail);
    return shape_line(text, line->font_size, runs);
}

namespace {

// The scale and whole-pixel size of a colour glyph of `natural` size drawn in a room of `room`
// size. Only the room's whole pixels count, so the size is the same wherever the room starts
// between pixels, and the tile made for it serves every column.
struct ColorGlyphSize {
    float scale;
    Size size;
};
ColorGlyphSize color_glyph_size(Size natural, Size room)
{
    float const across = std::floor(room.width), down = std::floor(room.height);
    float scale = 1;
    if (across >= 1 && natural.width > 0) scale = std::min(scale, across / natural.width);
    if (down >= 1 && natural.height > 0) scale = std::min(scale, down / natural.height);
    auto const whole = [](float extent, float limit) {
        float const rounded = std::max(1.f, std::round(extent));
        return limit >= 1 ? std::min(rounded, limit) : rounded;
    };
    return { scale, { whole(natural.width * scale, across), whole(natural.height * scale, down) } };
}

// The average over the area of `source` (premultiplied BGRA) that each pixel of a `width` x
// `height` bitmap covers. An emoji strike is several times the size of the cells it is drawn in,
// where the GPU's bilinear sample would read four of the dozens of texels under a pixel.
std::vector<std::byte> resample_bgra(FT_Bitmap const& source, int width, int height)
{
    // Which source pixels each target pixel of an axis covers, and by how much.
    struct Share {
        int target;
        int source;
        float weight;
    };
    auto const shares = [](int from, int to) {
        std::vector<Share> out;
        float const ratio = float(from) / float(to);
        for (int t = 0; t < to; ++t) {
            float const a = float(t) * ratio, b = float(t + 1) * ratio;
            for (int s = int(a); s < from && float(s) < b; ++s) {
                float const weight = (std::min(b, float(s + 1)) - std::max(a, float(s))) / ratio;
                if (weight > 0) out.push_back({ t, s, weight });
            }
        }
        return out;
    };
    int const source_width = int(source.width), source_height = int(source.rows);
    auto const columns = shares(source_width, width);
    auto const rows = shares(source_height, height);
    std::vector<float> across(std::size_t(source_height) * std::size_t(width) * 4, 0.f);
    for (int y = 0; y < source_height; ++y) {
        auto const* line = source.buffer + std::ptrdiff_t(y) * source.pitch;
        float* out = &across[std::size_t(y) * std::size_t(width) * 4];
        for (auto const& share : columns)
            for (int c = 0; c < 4; ++c)
                out[share.target * 4 + c] += share.weight * float(line[share.source * 4 + c]);
    }
    std::vector<float> both(std::size_t(width) * std::size_t(height) * 4, 0.f);
    for (auto const& share : rows) {
        float const* in = &across[std::size_t(share.source) * std::size_t(width) * 4];
        float* out = &both[std::size_t(share.target) * std::size_t(width) * 4];
        for (int i = 0; i < width * 4; ++i)
            out[i] += share.weight * in[i];
    }
    std::vector<std::byte> pixels(both.size());
    for (std::size_t i = 0; i < both.size(); ++i)
        pixels[i] = std::byte(std::clamp(int(std::lround(both[i])), 0, 255));
    return pixels;
}

}

Bounds fit_color_glyph(Bounds natural, Bounds room)
{
    auto const [scale, size] = color_glyph_size(natural.size, room.size);
    bool const scaled = scale < 1;
    // Scaled, the glyph is centred in the room; else it keeps its own place. Then it is moved
    // in, if need be, so that the centre of every pixel it covers lies in the room (a pixel whose
    // centre is on the room's far edge is the neighbour's).
    auto const place = [&](float own, float extent, float from, float length) {
        float at = std::round(scaled ? from + (length - extent) / 2 : own);
        if (std::floor(length) < 1) return at;
        float const lowest = std::ceil(from - 0.5f);
        float const highest = std::ceil(from + length - 0.5f) - extent;
        return std::max(lowest, std::min(at, highest));
    };
    return { { place(natural.left(), size.width, room.left(), room.size.width),
               place(natural.top(), size.height, room.top(), room.size.height) },
             size };
}

std::optional<GlyphSprite> TextSystem::rasterize(SpriteAtlas& atlas, FontId font, std::uint32_t glyph_id,
                                                 float device_size, std::uint8_t subpixel_x, bool color,
                                                 std::optional<Size> room)
{
    AtlasKey key;
    key.kind = color ? AtlasKey::Kind::Polychrome : AtlasKey::Kind::Monochrome;
    key.font_id = font;
    key.glyph_id = glyph_id;
    key.size_64ths = std::uint32_t(std::lround(device_size * 64));
    key.subpixel_x = color ? 0 : subpixel_x;
    // The drawn size of a colour glyph depends on the room's whole pixels alone.
    auto const room_pixels = [](float extent) {
        return std::uint32_t(std::clamp(std::floor(extent), 0.f, 65535.f));
    };
    Impl::SpriteKey sprite_key { atlas.atlas_id(), key, color && room ? room_pixels(room->width) : 0,
                                 color && room ? room_pixels(room->height) : 0, color && room };
    auto& recent = m_impl->recent_sprite(sprite_key);
    if (recent.valid && recent.key == sprite_key) return recent.sprite;
    if (auto it = m_impl->sprites.find(sprite_key); it != m_impl->sprites.end()) {
        recent = { sprite_key, it->second, true };
        return it->second;
    }

    auto& face = *m_impl->faces[font];
    FT_Face ft = face.ft.get();
    std::optional<GlyphSprite> out;
    float bitmap_scale = 1;
    if (FT_IS_SCALABLE(ft)) {
        FT_Set_Char_Size(ft, 0, FT_F26Dot6(key.size_64ths), 72, 72);
    } else if (ft->num_fixed_sizes > 0) {
        // Bitmap-only colour fonts come in fixed strikes; pick the first and scale the sprite.
        FT_Select_Size(ft, 0);
        bitmap_scale = device_size / std::max(1.f, float(ft->available_sizes[0].y_ppem) / 64.f);
    }
    FT_Vector delta { FT_Pos(subpixel_x) * 16, 0 };
    FT_Set_Transform(ft, nullptr, &delta);
    FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT | (color ? FT_LOAD_COLOR : 0);
    if (FT_Load_Glyph(ft, glyph_id, flags) == 0 && FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        FT_Bitmap const& bitmap = ft->glyph->bitmap;
        if (bitmap.width > 0 && bitmap.rows > 0) {
            GlyphSprite sprite;
            sprite.left = float(ft->glyph->bitmap_left) * bitmap_scale;
            sprite.top = float(ft->glyph->bitmap_top) * bitmap_scale;
            sprite.width = float(bitmap.width) * bitmap_scale;
            sprite.height = float(bitmap.rows) * bitmap_scale;
            sprite.color = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
            key.kind = sprite.color ? AtlasKey::Kind::Polychrome : AtlasKey::Kind::Monochrome;
            // Drawn smaller than the face's bitmap, the tile is resampled to the drawn size;
            // larger (a huge font), the bitmap itself is scaled as it is drawn.
            bool resampled = false;
            if (sprite.color && room) {
                sprite.drawn = color_glyph_size({ sprite.width, sprite.height }, *room).size;
                resampled = sprite.drawn.width <= float(bitmap.width) && sprite.drawn.height <= float(bitmap.rows);
                if (resampled) {
                    key.drawn_width = std::uint16_t(sprite.drawn.width);
                    key.drawn_height = std::uint16_t(sprite.drawn.height);
                }
            }
            auto tile = atlas.get_or_insert(key, [&]() -> std::optional<RasterizedGlyph> {
                RasterizedGlyph g;
                if (resampled) {
                    g.width = key.drawn_width;
                    g.height = key.drawn_height;
                    g.pixels = resample_bgra(bitmap, g.width, g.height);
                    return g;
                }
                g.width = std::int32_t(bitmap.width);
                g.height = std::int32_t(bitmap.rows);
                std::size_t bpp = sprite.color ? 4 : 1;
                g.pixels.resize(std::size_t(g.width) * std::size_t(g.height) * bpp);
                for (unsigned row = 0; row < bitmap.rows; ++row) {
                    auto const* src = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
                    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                        for (unsigned x = 0; x < bitmap.width; ++x)
                            g.pixels[row * bitmap.width + x] = std::byte((src[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
                    } else {
                        std::memcpy(g.pixels.data() + std::size_t(row) * bitmap.width * bpp, src, bitmap.width * bpp);
                    }
                }
                return g;
            });
            if (tile) {
                sprite.tile = *tile;
                out = sprite;
            }
        }
    }
    FT_Set_Transform(ft, nullptr, nullptr);
    m_impl->sprites.emplace(sprite_key, out);
    recent = { sprite_key, out, true };
    return out;
}

}
