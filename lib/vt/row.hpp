#pragma once
// One row of the grid: its cells, a soft-wrap flag, and a side table that exists only when the row
// needs it: the palette of RGB colours its cells refer to and the rare per-cell data (combining
// marks, hyperlinks, underline colours). Invariant: a cell carries `HasExtra` exactly when the side
// table has an entry for its column, every palette reference of a cell is a slot of the palette, and
// every cell from the written extent on reads as a default blank (see `State::written`), whatever
// an older line left in its memory.

#include "vt/cell.hpp"
#include "vt/cell_storage.hpp"
#include "vt/index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#    include <emmintrin.h>
#endif

namespace vt {

// A cell resolved against its row: what the renderer and text extraction read.
struct CellView {
    char32_t character = U' ';
    Color fg = default_foreground;
    Color bg = default_background;
    CellFlags flags = CellFlags::None;
    CellExtra const* extra = nullptr;

    std::u32string_view zerowidth() const { return extra ? std::u32string_view(extra->zerowidth) : std::u32string_view(); }
    // Valid while the terminal lock is held: only the terminal's link store drops links.
    Hyperlink const* hyperlink() const { return extra ? extra->hyperlink.lock().get() : nullptr; }
    std::optional<Color> underline_color() const { return extra ? extra->underline_color : std::nullopt; }
};

class Row {
public:
    Row() = default;
    explicit Row(std::size_t columns);
    Row(Row&&) noexcept = default;
    Row& operator=(Row&&) noexcept = default;
    Row(Row const& other);
    Row& operator=(Row const& other);

    // Scrolling a region swaps rows; this keeps it to a few pointer exchanges.
    friend void swap(Row& a, Row& b) noexcept
    {
        a.m_cells.swap(b.m_cells);
        a.m_side.swap(b.m_side);
        std::swap(a.m_state, b.m_state);
    }

    std::size_t size() const { return m_cells.size(); }
    // Writable cells count as an edit (see `look_serial`), and as written (see `State::written`).
    Cell& operator[](Column column)
    {
        m_state.look_serial = 0;
        note_written(column.value + 1);
        return m_cells[column.value];
    }
    // A cell past the written extent reads as the default blank, without its memory read.
    Cell const& operator[](Column column) const
    {
        return column.value < m_state.written ? m_cells[column.value] : unwritten;
    }
    std::span<Cell> cells()
    {
        m_state.look_serial = 0;
        note_written(m_cells.size());
        return m_cells;
    }
    // The cells up to the written extent (see `written_length`); every cell after them is a
    // default blank, which a reader must take as such: their memory may hold an older line's.
    std::span<Cell const> written_cells() const { return { m_cells.data(), written_length() }; }
    // The cells [0, end), for a caller that writes some of them through the span: only those
    // count as written, where `cells()` counts the whole row.
    std::span<Cell> cells_before(Column end)
    {
        m_state.look_serial = 0;
        note_written(end.value);
        return { m_cells.data(), end.value };
    }

    // A number a renderer gives what the row shows, so that later frames know the row unchanged,
    // or only moved, without reading its cells. Every edit of the row's cells, colours or side
    // table sets it back to 0 ("not known"); copies, moves and swaps carry it with the cells, and
    // the wrap flag, which draws nothing, leaves it. Set and read under the terminal's lock; the
    // renderer that sets it must make each number stand for one look only.
    std::uint64_t look_serial() const { return m_state.look_serial; }
    void set_look_serial(std::uint64_t serial) const { m_state.look_serial = serial & max_look_serial; }
    static constexpr std::uint64_t max_look_serial = (std::uint64_t { 1 } << 45) - 1;

    // The row continues on the next one (it was filled by auto-wrap, not ended by a line break).
    bool wrapped() const { return m_state.wrapped; }
    void set_wrapped(bool wrapped) { m_state.wrapped = wrapped; }

    // The embedder's mark on the row (a shell's prompt starts on it). It stays with the row's
    // text wherever that goes (scrolled, into the history, to the first row of its line when
    // reflowed) and goes when the row is erased whole (ED, EL 2, RIS, reused by a scroll), so a
    // mark never names text written after an erase. Like the wrap flag, it draws nothing.
    bool marked() const { return m_state.marked; }
    void set_marked(bool marked) { m_state.marked = marked; }

    // Colour of a reference held by one of this row's cells.
    Color resolve(ColorRef ref) const;
    // A reference for `color` usable by cells of this row; RGB colours take a palette slot. Taking
    // one may renumber the slots (compaction), which leaves a reference taken earlier and not yet
    // stored in a cell stale: for both colours of one cell, use `intern_pair`.
    ColorRef intern(Color color);
    // References for the foreground and background of one cell, with no renumbering in between.
    std::pair<ColorRef, ColorRef> intern_pair(Color fg, Color bg)
    {
        auto direct_fg = color_ref::direct(fg);
        auto direct_bg = color_ref::direct(bg);
        if (direct_fg && direct_bg)
            return { *direct_fg, *direct_bg };
        return intern_pair_slow(fg, bg);
    }

    CellView view(Column column) const;
    CellExtra const* extra(Column column) const;
    // Creates the side-table entry if needed and flags the cell.
    CellExtra& ensure_extra(Column column);
    void clear_extra(Column column);
    bool has_extras() const { return m_side && !m_side->extras.empty(); }
    // Heap bytes the rare per-cell data holds: the entries, marks past the few a string keeps
    // inline, and the bookkeeping of each link a cell still names. Walks the entries.
    std::size_t extras_bytes() const;
    // A quick lower bound of `extras_bytes`, from the entries' storage alone.
    std::size_t extras_storage_bytes() const
    {
        return m_side ? m_side->extras.capacity() * sizeof(m_side->extras[0]) : 0;
    }
    // Drops the combining marks, links and underline colours of every cell, which keep their
    // characters and colours; returns the bytes `extras_bytes` counted.
    std::size_t drop_extras();

    // Blanks below are spaces in the background colour `bg` (erasing keeps the current
    // background, as xterm does).
    Cell blank(Color bg);

    // Every cell becomes blank, the wrap flag and the mark are cleared, the side table is
    // dropped, and the row gets `columns` cells. In the default background this writes no cell:
    // the extent goes back to 0 and the cells' memory is left as it was.
    void reset(std::size_t columns, Color bg) { reset(columns, bg, Memory::Left); }
    // As `reset`, for a row whose memory has left every cache (the oldest row of a full history,
    // recycled): every cell's memory is written at once, which takes its cache lines without
    // reading them. See the definition.
    void reset_cold(std::size_t columns, Color bg) { reset(columns, bg, Memory::Blanked); }
    // Gives every row of `rows` `columns` default blank cells from one allocation, for a grid
    // that adds many rows at once; each row still edits, resizes and frees its cells alone.
    static void share_storage(std::span<Row> rows, std::size_t columns);
    // Gives a row whose cells came from `share_storage` memory of its own (see CellStorage).
    void unshare_storage() { m_cells.unshare(); }
    // Whether the row's cells came from `share_storage` (for tests of the sharing).
    bool shares_storage() const { return m_cells.shares_block(); }
    // Hints that `reset` comes soon, for a row that has long left every cache. Dropping the side
    // table chases two pointers into cold memory (the table, then its entries), so the hint comes
    // in two steps, each a row ahead of the next: `Far` fetches the table, `Near` its entries,
    // whose address is only at hand once the table arrived.
    enum class Soon : std::uint8_t { Far, Near };
    void prefetch_for_reset(Soon soon) const;
    // Cells [from, to) become blank (their side-table entries go).
    void clear_range(Column from, Column to, Color bg);
    // Shifts cells right from `at`, dropping those pushed past the end; the gap becomes blank.
    void insert_cells(Column at, std::size_t count, Color bg);
    // Removes cells at `at`, shifting the rest left; the freed end becomes blank.
    void delete_cells(Column at, std::size_t count, Color bg);
    // Truncates or extends with blanks, without reflow.
    void resize(std::size_t columns, Color bg);

    // The half of a wide character that an edit leaves behind becomes a blank in `erase_bg`, the
    // background an erase would use now, as in xterm: it never keeps the colours and attributes
    // of the character it was part of.

    // Writes printable ASCII from `at` (the text must fit), each cell `proto` with its character.
    // Wide characters cut in half at either end are blanked; side-table entries of the
    // overwritten cells go.
    [[gnu::always_inline]] void write_ascii(Column at, std::string_view text, Cell proto, Color erase_bg)
    {
        // Inline: colour output writes a few characters at a time, each run with its own pen.
        m_state.look_serial = 0;
        std::size_t const from = at.value;
        std::size_t const to = from + text.size();
        if (text.empty())
            return;
        // Only the cells written before can be halves of a wide character: the run's cells past
        // the extent are not read, as their memory may hold an older line's, or be far from the
        // cache in a row just recycled.
        std::size_t const written = m_state.written;
        note_overwritten(from, to);
        if ((from < written && m_cells[from].has(CellFlags::WideCharSpacer))
            || (to - 1 < written && m_cells[to - 1].has(CellFlags::WideChar)) || (m_side && !m_side->extras.empty()))
            [[unlikely]]
            prepare_ascii_run(from, to, written, erase_bg);
        std::uint64_t const base = proto.bits() & ~std::uint64_t { 0x1fffff };
        Cell* out = m_cells.data() + from;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Eight characters at a time, each byte widened to a cell's word and the pen's bits
        // added: the loop a cell at a time, which the compiler leaves as it is, took seven
        // instructions per character, a tenth of the library's time on colour output.
        static_assert(sizeof(Cell) == sizeof(std::uint64_t));
        __m128i const pen = _mm_set1_epi64x(static_cast<long long>(base));
        __m128i const zero = _mm_setzero_si128();
        for (; i + 8 <= text.size(); i += 8) {
            __m128i const bytes = _mm_loadl_epi64(reinterpret_cast<__m128i const*>(text.data() + i));
            __m128i const words = _mm_unpacklo_epi8(bytes, zero);
            __m128i const low = _mm_unpacklo_epi16(words, zero);
            __m128i const high = _mm_unpackhi_epi16(words, zero);
            auto* const cells = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(cells, _mm_or_si128(_mm_unpacklo_epi32(low, zero), pen));
            _mm_storeu_si128(cells + 1, _mm_or_si128(_mm_unpackhi_epi32(low, zero), pen));
            _mm_storeu_si128(cells + 2, _mm_or_si128(_mm_unpacklo_epi32(high, zero), pen));
            _mm_storeu_si128(cells + 3, _mm_or_si128(_mm_unpackhi_epi32(high, zero), pen));
        }
#endif
        for (; i < text.size(); ++i)
            out[i] = Cell::from_bits(base | static_cast<unsigned char>(text[i]));
    }
    // Writes `count` copies of the narrow cell `proto` from `at` (they must fit), each with a copy
    // of `extra` in the side table when given, its marks replaced by `marks[i]` for the i-th cell
    // when `marks` is not empty (it then holds `count` entries). Wide characters cut in half at either end are
    // blanked; side-table entries of the overwritten cells go. The side table is edited once for
    // the whole run: one cell at a time, each write erased and inserted an entry in the middle of
    // it, which cost a shift of the rest of the row per cell.
    void write_repeated(Column at, std::size_t count, Cell proto, CellExtra const* extra, Color erase_bg,
                        std::span<std::u32string const> marks = {});
    // Makes the cell at `column` safe to overwrite with one narrow character: a wide character or
    // spacer it belongs to is blanked, and its side-table entry goes.
    void prepare_overwrite(Column column, Color erase_bg)
    {
        if (column.value < m_state.written
            && m_cells[column.value].has(CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::HasExtra))
            prepare_overwrite_slow(column, erase_bg);
    }

    // Blanks both halves of a wide character that straddles the edge between `edge - 1` and
    // `edge`, for edits that move or clear the cells on one side of that edge only.
    void split_wide_at_edge(Column edge, Color erase_bg)
    {
        if (edge.value > 0 && edge.value < m_cells.size() && (*this)[edge].has(CellFlags::WideCharSpacer))
            split_wide_at_edge_slow(edge, erase_bg);
    }

    // Copies one cell from another row (or this one), carrying its colours and side-table data.
    void copy_cell_from(Row const& source, Column from, Column to);
    // Copies cells [from, from + count) of another row to [to, to + count) of this one, as
    // `copy_cell_from` would one by one, for a reflow that moves whole runs: the cells in one
    // copy, colours re-interned only where the source row has a palette, side-table entries only
    // where the run holds some. Wide characters and spacers are copied as they are: the caller
    // keeps a wide character and its spacer together.
    void copy_run_from(Row const& source, Column from, std::size_t count, Column to);

    // A hash of what the row shows: its cells, its colour palette, and the combining marks and
    // underline colours of its side table (not hyperlinks or the wrap flag, which draw nothing).
    // A renderer keys laid-out rows by it, so a row that only moved keeps its layout; equal hashes
    // must still be confirmed with `same_appearance`.
    std::uint64_t appearance_hash() const;
    // Whether `other` shows exactly what this row shows, by the parts `appearance_hash` reads. Two
    // rows that look alike but number their palette slots differently compare unequal; that
    // costs a cache miss, never a wrong picture.
    bool same_appearance(Row const& other) const;

    // Number of columns up to the last cell that is not a default blank.
    std::size_t occupied_length() const;
    // Columns up to which cells may have been written since the row was last blank: every cell
    // from here on reads as a default blank. At least `occupied_length`, at most `size`.
    std::size_t written_length() const
    {
        return m_state.written == written_unknown ? m_cells.size() : std::min<std::size_t>(m_state.written, m_cells.size());
    }

    // Plain text of [from, to), wide-character spacers skipped, combining marks included.
    void append_text(std::string& out, Column from, Column to) const;

private:
    // A palette this large is compacted before it takes another slot.
    static constexpr std::uint16_t first_compaction = 256;
    // Entries of the table of colours taken lately, a power of two: 64 bytes.
    static constexpr std::size_t recent_slots = 32;
    static_assert(std::has_single_bit(recent_slots));

    struct Side {
        // Packed as `pack_rgb` does, so that a search compares one word per slot.
        std::vector<std::uint32_t> palette;
        std::vector<std::pair<std::uint32_t, CellExtra>> extras; // sorted by column
        // Some entry may hold marks past those a string keeps in itself, or name a link:
        // `extras_bytes` must walk the entries. False only while none can, so that a row of
        // placeholder cells (two or three marks each, no link) weighs its side table at once.
        bool weighty = false;
        // The palette's size at which a new colour compacts it first: twice the live slots of the
        // last compaction, so that each compaction frees at least as many slots as it kept.
        std::uint16_t compact_at = first_compaction;
        // Slots of colours taken lately, one past the slot, 0 for none, at a hash of the colour
        // (see `intern_rgb`). Every entry names a slot of the palette: emptied with it.
        std::array<std::uint16_t, recent_slots> recent {};
    };
    // The marks a string keeps in itself, with no allocation of its own.
    static constexpr std::size_t inline_marks
        = (sizeof(std::u32string) - 2 * sizeof(std::size_t)) / sizeof(char32_t) - 1;

    enum class Compaction : std::uint8_t { Allowed, Forbidden };
    enum class Memory : std::uint8_t { Left, Blanked };
    void reset(std::size_t columns, Color bg, Memory memory);
    // The side table must exist.
    ColorRef intern_rgb(Rgb rgb, Compaction compaction);
    std::pair<ColorRef, ColorRef> intern_pair_slow(Color fg, Color bg);
    // A blank in `bg` for a cell written next to one whose colour references were taken already:
    // it never compacts the palette, which would leave those references stale.
    Cell blank_keeping_slots(Color bg);
    bool has_side_data() const { return m_side && (!m_side->extras.empty() || !m_side->palette.empty()); }
    void prepare_overwrite_slow(Column column, Color erase_bg);
    // Blanks the wide characters that a write of [from, to) cuts in half and drops the side-table
    // entries of the cells it overwrites; `written` is the extent before the write.
    void prepare_ascii_run(std::size_t from, std::size_t to, std::size_t written, Color erase_bg);
    void split_wide_at_edge_slow(Column edge, Color erase_bg);
    void blank_orphan(std::size_t column, Color erase_bg);
    Side& side()
    {
        if (!m_side) [[unlikely]]
            make_side();
        return *m_side;
    }
    // Apart, so that `side` stays small enough to inline into the colour paths.
    void make_side();
    static std::size_t recent_index(std::uint32_t packed_rgb)
    {
        return (packed_rgb * 2654435761u) >> (32 - std::countr_zero(recent_slots));
    }
    void compact_palette();
    // Cells [0, end) may now differ from a default blank; those up to `end` that were past the
    // extent become default blanks in memory too, for the caller to read or edit.
    void note_written(std::size_t end)
    {
        if (end > m_state.written) {
            blank_unwritten(m_state.written, end);
            set_written(end);
        }
    }
    // As `note_written(to)`, for a caller that overwrites all of [from, to) without reading it:
    // only the cells between the extent and `from` are blanked in memory.
    void note_overwritten(std::size_t from, std::size_t to)
    {
        if (to > m_state.written) {
            if (from > m_state.written)
                blank_unwritten(m_state.written, from);
            set_written(to);
        }
    }
    // Gives the cells [from, to), past the extent, the default blank's bits in memory.
    void blank_unwritten(std::size_t from, std::size_t to)
    {
        if (!m_state.blank_past_extent)
            fill_unwritten(from, to);
    }
    void fill_unwritten(std::size_t from, std::size_t to);
    // Cells from `end` on read as default blanks.
    void set_written(std::size_t end) { m_state.written = static_cast<std::uint16_t>(std::min<std::size_t>(end, written_unknown)); }
    void erase_extras(std::size_t from, std::size_t to);
    void shift_extras(std::size_t from, std::ptrdiff_t delta);

    // The written extent's field counts this far; a row of more columns than that is taken as
    // written to its end once written past it.
    static constexpr std::size_t written_unknown = 0xffff;

    // What a cell past the written extent reads as.
    static constexpr Cell unwritten {};

    CellStorage m_cells;
    std::unique_ptr<Side> m_side;
    // What the row knows besides its cells, in one word: a history holds many rows, and a
    // scroll swaps this whole.
    struct State {
        // The written extent: every cell from this column on reads as a default blank (`Cell()`),
        // or, at `written_unknown`, any cell may be written. A line of output seldom fills its row,
        // and readers that look for the end of a row's text (the trimming of a reflow or a search,
        // palette compaction) scanned the blanks after it, cell by cell, in every row of the
        // history. Every edit of a cell through the row moves the extent up (a writable reference
        // too, as far as it reaches); only a reset and an erase to the end in the default background
        // bring it down. No reader outside the row sees the memory past it: `operator[]` and
        // `written_cells` stop there. A plain field, not bits: every write of a run moves it.
        std::uint16_t written = 0;
        bool wrapped : 1 = false;
        bool marked : 1 = false;
        // The memory past the extent holds default blanks. Cleared by a reset that left the cells
        // of the line before as they were (see `reset`): whatever then extends the extent over them
        // blanks them first (`note_written`), which a row filled at its reset, or never written
        // past its extent, need not do.
        bool blank_past_extent : 1 = true;
        // In the bits the extent and the flags leave. 45 bits last: a renderer that laid out
        // 3,000 new rows a second (50 a frame at 60 frames a second) would take 350 years to use
        // them up.
        std::uint64_t look_serial : 45 = 0;
    };
    // Mutable for the look serial alone, which a renderer sets on a row it reads.
    mutable State m_state;
};

static_assert(sizeof(Row) == 40, "the look serial shares its word with the extent and the flags");

}
