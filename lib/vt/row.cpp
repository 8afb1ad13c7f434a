#include "vt/row.hpp"

#include "sys/unicode.hpp"
#include "sys/verify.hpp"
#include "sys/word_hasher.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vt {

namespace {

// Nearest of the 256 indexed colours, for the (absurdly wide) row whose palette is full even
// after compaction.
std::uint8_t nearest_indexed(Rgb rgb)
{
    auto level = [](std::uint8_t v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    return static_cast<std::uint8_t>(16 + 36 * level(rgb.r) + 6 * level(rgb.g) + level(rgb.b));
}

constexpr std::size_t palette_capacity = color_ref::limit - color_ref::palette_base;

constexpr std::uint32_t pack_rgb(Rgb rgb)
{
    return std::uint32_t { rgb.r } | std::uint32_t { rgb.g } << 8 | std::uint32_t { rgb.b } << 16;
}

constexpr Rgb unpack_rgb(std::uint32_t packed)
{
    return { static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed >> 16) };
}

}

Row::Row(std::size_t columns)
    : m_cells(columns, Cell())
{
}

Row::Row(Row const& other)
    : m_cells(other.m_cells)
    , m_side(other.has_side_data() ? std::make_unique<Side>(*other.m_side) : nullptr)
    , m_state(other.m_state)
{
}

Row& Row::operator=(Row const& other)
{
    if (this != &other) {
        m_cells = other.m_cells;
        m_side = other.has_side_data() ? std::make_unique<Side>(*other.m_side) : nullptr;
        m_state = other.m_state;
    }
    return *this;
}

Color Row::resolve(ColorRef ref) const
{
    if (ref < color_ref::palette_base)
        return color_ref::to_color(ref);
    std::size_t slot = ref - color_ref::palette_base;
    if (m_side && slot < m_side->palette.size())
        return Color::rgb(unpack_rgb(m_side->palette[slot]));
    return default_foreground;
}

// Inlined into its callers: it runs for every run of text in a colour of its own.
[[gnu::always_inline]] inline ColorRef Row::intern_rgb(Rgb rgb, Compaction compaction)
{
    auto& palette = m_side->palette;
    std::uint32_t const key = pack_rgb(rgb);
    // A colour is looked up by its hash in the table of slots taken lately, not searched for in
    // the palette. A row rewritten in ever new colours (a full-screen program repainting in
    // truecolour) takes a slot for nearly every write, and a search of all of them cost
    // thousands of comparisons per write; a search of the newest 16, as this was before, still
    // cost a colour pair about 180 instructions, which a new colour spent in vain, and more
    // than twice what writing its run of text cost (vt_throughput's colour runs, callgrind).
    // Text that repeats a few colours finds them here; a colour whose entry another took takes
    // a second slot, which compaction merges again.
    std::uint16_t& recent = m_side->recent[recent_index(key)];
    if (recent != 0 && palette[recent - 1u] == key)
        return static_cast<ColorRef>(color_ref::palette_base + recent - 1u);
    if (compaction == Compaction::Allowed && palette.size() >= m_side->compact_at) [[unlikely]]
        compact_palette();
    if (palette.size() == palette_capacity) [[unlikely]]
        return nearest_indexed(rgb);
    m_state.look_serial = 0;
    // A colourful line takes a slot every few cells; grown from one slot, its palette went
    // through allocations of 1, 2, 4 and 8 slots on its way to its size, for every line of dense
    // colour output. The allocator's smallest chunk holds 24 bytes anyway: six slots of four
    // bytes cost a row with one colour nothing more than one slot.
    if (palette.capacity() == 0) [[unlikely]]
        palette.reserve(6);
    palette.push_back(key);
    // After any compaction, which emptied the table: the entry is free to take.
    recent = static_cast<std::uint16_t>(palette.size());
    return static_cast<ColorRef>(color_ref::palette_base + palette.size() - 1);
}

ColorRef Row::intern(Color color)
{
    if (auto direct = color_ref::direct(color))
        return *direct;
    side();
    return intern_rgb(color.as_rgb(), Compaction::Allowed);
}

std::pair<ColorRef, ColorRef> Row::intern_pair_slow(Color fg, Color bg)
{
    // Room for both first: a compaction for the second would renumber the slot of the first,
    // which no cell holds yet and which would therefore be dropped.
    if (Side& table = side(); table.palette.size() + 2 > table.compact_at) [[unlikely]]
        compact_palette();
    ColorRef const fg_ref = fg.is_rgb() ? intern_rgb(fg.as_rgb(), Compaction::Forbidden) : *color_ref::direct(fg);
    ColorRef const bg_ref = bg.is_rgb() ? intern_rgb(bg.as_rgb(), Compaction::Forbidden) : *color_ref::direct(bg);
    return { fg_ref, bg_ref };
}

void Row::make_side()
{
    m_side = std::make_unique<Side>();
}

// Compaction runs once the palette has doubled since the last one, not only when it is full: a
// full-screen program repainting in truecolour keeps a few hundred colours alive per row at most,
// and a palette let grow to its capacity of 3,811 slots before it was compacted held mostly dead
// slots, 15 KB per row, regrown from a few slots after every compaction. On the PTY reader that
// growth went through the allocator's fresh pages, a page fault each: a tenth of its time in the
// redraw run of bench/terminals/run. Kept under 2 x 256 slots or twice the live ones, a palette
// stays in the cache, and compacting it costs about what the writes it serves cost.
void Row::compact_palette()
{
    m_state.look_serial = 0;
    // Keeps the slots that cells still use, one per distinct colour, in the order first used.
    auto& palette = m_side->palette;
    std::size_t const size = palette.size();
    constexpr std::uint16_t none = 0xffff;
    // Scratch on the stack (about 40 KB at most), sized by the palette: compaction comes often
    // enough that heap buffers for it would cost an allocation each time.
    std::array<std::uint16_t, palette_capacity> remap;
    std::fill_n(remap.begin(), size, none);
    std::array<std::uint32_t, palette_capacity> kept;
    std::size_t kept_count = 0;
    // Distinct colours by value: an open-addressed table of indices into `kept`, at least twice
    // the palette's size, so that probes stay short.
    constexpr std::size_t max_table_size = 8192;
    static_assert(max_table_size >= 2 * palette_capacity && std::has_single_bit(max_table_size));
    std::array<std::uint16_t, max_table_size> table;
    std::size_t const table_size = std::max<std::size_t>(64, std::bit_ceil(2 * size));
    int const table_shift = 32 - std::countr_zero(table_size);
    std::fill_n(table.begin(), table_size, none);
    auto map = [&](ColorRef ref) -> ColorRef {
        if (ref < color_ref::palette_base)
            return ref;
        std::size_t slot = ref - color_ref::palette_base;
        if (slot >= size)
            return color_ref::foreground;
        if (remap[slot] == none) {
            std::uint32_t const key = palette[slot];
            std::size_t probe = (key * 2654435761u) >> table_shift;
            while (table[probe] != none && kept[table[probe]] != key)
                probe = (probe + 1) & (table_size - 1);
            if (table[probe] == none) {
                table[probe] = static_cast<std::uint16_t>(kept_count);
                kept[kept_count++] = key;
            }
            remap[slot] = table[probe];
        }
        return static_cast<ColorRef>(color_ref::palette_base + remap[slot]);
    };
    // Cells past the written extent are default blanks, whose references are no slots.
    for (auto& cell : std::span<Cell>(m_cells).first(written_length())) {
        cell.set_fg_ref(map(cell.fg_ref()));
        cell.set_bg_ref(map(cell.bg_ref()));
    }
    // In place: the storage stays for the slots to come.
    palette.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept_count));
    m_side->recent.fill(0);
    m_side->compact_at = static_cast<std::uint16_t>(
        std::clamp<std::size_t>(2 * kept_count, first_compaction, palette_capacity));
}

Cell Row::blank_keeping_slots(Color bg)
{
    if (auto direct = color_ref::direct(bg))
        return Cell::blank(*direct);
    side();
    return Cell::blank(intern_rgb(bg.as_rgb(), Compaction::Forbidden));
}

namespace {

// Blanks `count` cells. A new bottom row of a full history is the oldest row of the ring, far out
// of every cache, so blanking it is a run of store misses: `rep stosq` lets the processor fill
// whole cache lines without first reading them: the plain and scrolling runs of vt_throughput
// (200 columns, full history) went from about 550-750 to 1,000 MB/s and from 330-430 to 750 MB/s.
// Short runs keep the plain loop, which starts sooner.
void fill_cells(Cell* first, std::size_t count, Cell value)
{
    static_assert(sizeof(Cell) == sizeof(std::uint64_t) && std::is_trivially_copyable_v<Cell>);
#if defined(__x86_64__)
    if (count >= 64) {
        auto const bits = std::bit_cast<std::uint64_t>(value);
        asm volatile("rep stosq" : "+D"(first), "+c"(count) : "a"(bits) : "memory");
        return;
    }
#endif
    std::fill(first, first + count, value);
}

}

void Row::fill_unwritten(std::size_t from, std::size_t to)
{
    to = std::min(to, m_cells.size());
    if (from < to)
        fill_cells(m_cells.data() + from, to - from, Cell());
    // Filled from the extent to the end, the row need not fill again until its next reset.
    if (from <= m_state.written && to == m_cells.size())
        m_state.blank_past_extent = true;
}

Cell Row::blank(Color bg)
{
    return Cell::blank(intern(bg));
}

CellView Row::view(Column column) const
{
    Cell const& cell = (*this)[column];
    CellView view;
    view.character = cell.character();
    view.fg = resolve(cell.fg_ref());
    view.bg = resolve(cell.bg_ref());
    view.flags = cell.flags();
    view.extra = extra(column);
    return view;
}

std::uint64_t Row::appearance_hash() const
{
    sys::WordHasher hasher;
    for (Cell const cell : written_cells())
        hasher.add(cell.bits());
    for (std::size_t c = written_length(); c < m_cells.size(); ++c)
        hasher.add(unwritten.bits());
    hasher.add(m_cells.size());
    if (!m_side)
        return hasher.finish();
    for (std::uint32_t const rgb : m_side->palette)
        hasher.add(std::uint64_t { rgb } | 1ull << 24);
    for (auto const& [column, extra] : m_side->extras) {
        hasher.add(std::uint64_t { column } << 32 | extra.zerowidth.size());
        for (char32_t const mark : extra.zerowidth)
            hasher.add(mark);
        if (auto const color = extra.underline_color) {
            auto const rgb = color->as_rgb();
            hasher.add(std::uint64_t { 1 } << 63 | std::uint64_t(color->kind()) << 48
                       | std::uint64_t { color->is_rgb() ? 0u : static_cast<unsigned>(color->as_named()) } << 24
                       | std::uint64_t { rgb.r } | std::uint64_t { rgb.g } << 8 | std::uint64_t { rgb.b } << 16);
        }
    }
    return hasher.finish();
}

bool Row::same_appearance(Row const& other) const
{
    if (m_cells.size() != other.m_cells.size())
        return false;
    // The cells both wrote, then those only one of them wrote, which the other reads as blanks.
    auto const mine = written_cells();
    auto const theirs = other.written_cells();
    std::size_t const common = std::min(mine.size(), theirs.size());
    if (!std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(common), theirs.begin()))
        return false;
    auto const longer = mine.size() > theirs.size() ? mine : theirs;
    if (!std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(common), longer.end(),
                     [](Cell cell) { return cell.is_default_blank(); }))
        return false;
    static std::vector<std::uint32_t> const no_palette;
    static std::vector<std::pair<std::uint32_t, CellExtra>> const no_extras;
    auto const& palette = m_side ? m_side->palette : no_palette;
    auto const& other_palette = other.m_side ? other.m_side->palette : no_palette;
    auto const& extras = m_side ? m_side->extras : no_extras;
    auto const& other_extras = other.m_side ? other.m_side->extras : no_extras;
    return palette == other_palette
        && std::ranges::equal(extras, other_extras, [](auto const& a, auto const& b) {
               return a.first == b.first && a.second.zerowidth == b.second.zerowidth
                   && a.second.underline_color == b.second.underline_color;
           });
}

CellExtra const* Row::extra(Column column) const
{
    if (!(*this)[column].has(CellFlags::HasExtra) || !m_side)
        return nullptr;
    auto& extras = m_side->extras;
    auto it = std::lower_bound(extras.begin(), extras.end(), column.value,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    if (it == extras.end() || it->first != column.value)
        return nullptr;
    return &it->second;
}

CellExtra& Row::ensure_extra(Column column)
{
    m_state.look_serial = 0;
    auto& extras = side().extras;
    auto it = std::lower_bound(extras.begin(), extras.end(), column.value,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    note_written(column.value + 1);
    m_cells[column.value].add_flags(CellFlags::HasExtra);
    // The caller may give the entry anything.
    m_side->weighty = true;
    if (it != extras.end() && it->first == column.value)
        return it->second;
    // A row that gets one mark usually gets a few (accented or emoji text): skip the first
    // doublings of the storage.
    if (extras.capacity() == 0) {
        constexpr std::size_t first_capacity = 4;
        extras.reserve(first_capacity);
        it = extras.begin();
    }
    return extras.insert(it, { static_cast<std::uint32_t>(column.value), CellExtra {} })->second;
}

void Row::clear_extra(Column column)
{
    m_state.look_serial = 0;
    if (!(*this)[column].has(CellFlags::HasExtra))
        return;
    m_cells[column.value].remove_flags(CellFlags::HasExtra);
    erase_extras(column.value, column.value + 1);
}

std::size_t Row::extras_bytes() const
{
    if (!m_side)
        return 0;
    if (!m_side->weighty)
        return extras_storage_bytes();
    // A string keeps a few characters in itself and allocates past them; a link a cell still
    // names keeps its control block (24 bytes, a 32-byte chunk) alive after the store dropped it.
    constexpr std::size_t link_block = 32;
    std::weak_ptr<Hyperlink const> const none;
    std::size_t bytes = extras_storage_bytes();
    for (auto const& [column, extra] : m_side->extras) {
        if (extra.zerowidth.capacity() > inline_marks)
            bytes += ((extra.zerowidth.capacity() + 1) * sizeof(char32_t) + 15) / 16 * 16;
        if (extra.hyperlink.owner_before(none) || none.owner_before(extra.hyperlink))
            bytes += link_block;
    }
    return bytes;
}

std::size_t Row::drop_extras()
{
    if (!m_side)
        return 0;
    std::size_t const bytes = extras_bytes();
    m_state.look_serial = 0;
    for (auto const& [column, extra] : m_side->extras)
        m_cells[column].remove_flags(CellFlags::HasExtra);
    std::vector<std::pair<std::uint32_t, CellExtra>>().swap(m_side->extras);
    m_side->weighty = false;
    return bytes;
}

void Row::erase_extras(std::size_t from, std::size_t to)
{
    if (!m_side || m_side->extras.empty())
        return;
    auto& extras = m_side->extras;
    auto first = std::lower_bound(extras.begin(), extras.end(), from,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    auto last = std::lower_bound(first, extras.end(), to,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    extras.erase(first, last);
}

void Row::shift_extras(std::size_t from, std::ptrdiff_t delta)
{
    if (!m_side)
        return;
    for (auto& entry : m_side->extras) {
        if (entry.first >= from)
            entry.first = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(entry.first) + delta);
    }
}

void Row::reset(std::size_t columns, Color bg, Memory memory)
{
    m_state.look_serial = 0;
    // Rows come back from the top of the history to be reused at the bottom; one that held marks
    // or colours keeps its side table's storage, small as it is, for the next text of that kind,
    // rather than freeing and growing it again for every line. A line of truecolour output takes
    // a dozen slots on average and often more than 16 (a third of the lines of the dense colour
    // benchmark): 64 slots, 256 bytes, keep those too, while a row that grew a palette of
    // thousands of colours still gives it back.
    constexpr std::size_t kept_extras = 16;
    constexpr std::size_t kept_palette = 64;
    if (m_side && m_side->extras.capacity() <= kept_extras && m_side->palette.capacity() <= kept_palette) {
        m_side->extras.clear();
        m_side->palette.clear();
        m_side->recent.fill(0);
        m_side->weighty = false;
        m_side->compact_at = first_compaction;
    } else {
        m_side.reset();
    }
    m_state.wrapped = false;
    m_state.marked = false;
    Cell blank = this->blank(bg);
    // In the default background a row in the cache (a screen row scrolled out of a region,
    // erased, inserted or deleted) is cleared by its extent alone: the cells past it read as
    // blanks whatever their memory holds, and a write blanks only the gap it leaves before
    // itself. Filled whole, the new rows of SD and RIS took two thirds of their time
    // (vt_throughput's ESC[65535T and ESC c ran 3.6 and 3.2 times slower).
    //
    // A row recycled from the top of a full history is far out of every cache, and there the
    // fill pays: one `rep stosq` over all of it takes its cache lines without reading them, while
    // text stored into lines left cold waits for each from memory. Left alone, plain ASCII ran at
    // 0.67 times and unicode at 0.77 times the speed, and lines of 40 to 120 characters gained
    // nothing. Nor does a fill of only as much as lines of late reached: below about 1.2 KB the
    // processor reads the lines it fills too (AMD EPYC; 144 of 200 columns ran at 0.65 times).
    if (m_cells.size() != columns || !blank.is_default_blank() || memory == Memory::Blanked) {
        if (m_cells.size() == columns)
            fill_cells(m_cells.data(), m_cells.size(), blank);
        else
            m_cells.assign(columns, blank);
        m_state.blank_past_extent = true;
    } else if (m_state.written > 0) {
        m_state.blank_past_extent = false;
    }
    set_written(blank.is_default_blank() ? 0 : columns);
}

void Row::share_storage(std::span<Row> rows, std::size_t columns)
{
    CellStorage::share_block(rows.size(), columns, Cell(), [&](std::size_t i) -> CellStorage& {
        // In one write of the word, not one per field: a reflow makes every row of the history.
        State state = rows[i].m_state;
        state.look_serial = 0;
        state.written = 0;
        state.blank_past_extent = true;
        rows[i].m_state = state;
        return rows[i].m_cells;
    });
}

void Row::prefetch_for_reset(Soon soon) const
{
    if (!m_side)
        return;
    if (soon == Soon::Far) {
        // The table and its recent colours, which the reset empties: two lines.
        auto const* side = reinterpret_cast<char const*>(m_side.get());
        for (std::size_t offset = 0; offset < sizeof(Side); offset += 64)
            __builtin_prefetch(side + offset, 1);
        return;
    }
    auto const& extras = m_side->extras;
    if (extras.empty())
        return;
    // The entries a reset destroys; their strings are short and mostly kept inline.
    auto const* first = reinterpret_cast<char const*>(extras.data());
    std::size_t const bytes = std::min<std::size_t>(extras.size() * sizeof(extras[0]), 512);
    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(first + offset, 1);
}

void Row::clear_range(Column from, Column to, Color bg)
{
    m_state.look_serial = 0;
    std::size_t end = std::min(to.value, m_cells.size());
    if (from.value >= end)
        return;
    erase_extras(from.value, end);
    Cell blank = this->blank(bg);
    std::size_t const written = written_length();
    if (!blank.is_default_blank()) {
        note_overwritten(from.value, end);
    } else if (end >= written) {
        // An erase to the end in the default background (EL, ED below the cursor) leaves only
        // default blanks from `from` on: nothing past it is left for a reset to clear.
        set_written(std::min(written, from.value));
        end = std::min(end, written);
        if (from.value >= end)
            return;
    }
    fill_cells(m_cells.data() + from.value, end - from.value, blank);
}

void Row::insert_cells(Column at, std::size_t count, Color bg)
{
    m_state.look_serial = 0;
    std::size_t size = m_cells.size();
    if (at.value >= size)
        return;
    count = std::min(count, size - at.value);
    // The shift moves the memory past the extent too, which must hold blanks for that.
    blank_unwritten(written_length(), size);
    erase_extras(size - count, size);
    shift_extras(at.value, static_cast<std::ptrdiff_t>(count));
    auto first = m_cells.begin() + static_cast<std::ptrdiff_t>(at.value);
    std::copy_backward(first, m_cells.end() - static_cast<std::ptrdiff_t>(count), m_cells.end());
    Cell blank = this->blank(bg);
    std::fill(first, first + static_cast<std::ptrdiff_t>(count), blank);
    // The written cells moved right by `count`, and the gap may be written too.
    if (std::size_t const written = written_length(); at.value < written || !blank.is_default_blank())
        note_written(std::min(size, std::max(written, at.value) + count));
}

void Row::delete_cells(Column at, std::size_t count, Color bg)
{
    m_state.look_serial = 0;
    std::size_t size = m_cells.size();
    if (at.value >= size)
        return;
    count = std::min(count, size - at.value);
    // The shift moves the memory past the extent too, which must hold blanks for that.
    blank_unwritten(written_length(), size);
    erase_extras(at.value, at.value + count);
    shift_extras(at.value + count, -static_cast<std::ptrdiff_t>(count));
    auto first = m_cells.begin() + static_cast<std::ptrdiff_t>(at.value);
    std::copy(first + static_cast<std::ptrdiff_t>(count), m_cells.end(), first);
    Cell blank = this->blank(bg);
    std::fill(m_cells.end() - static_cast<std::ptrdiff_t>(count), m_cells.end(), blank);
    // The written cells moved left; only a freed end that is not a default blank adds to them.
    if (!blank.is_default_blank())
        note_written(size);
}

void Row::resize(std::size_t columns, Color bg)
{
    m_state.look_serial = 0;
    if (columns < m_cells.size()) {
        // A wide character whose right half falls off keeps neither half: a wide cell without
        // its spacer would draw past the new edge.
        if (columns > 0)
            split_wide_at_edge(Column { columns }, bg);
        erase_extras(columns, m_cells.size());
        m_cells.resize(columns);
        set_written(std::min(written_length(), columns));
    } else if (columns > m_cells.size()) {
        Cell blank = this->blank(bg);
        if (!blank.is_default_blank())
            note_written(m_cells.size());
        std::size_t const old_size = m_cells.size();
        m_cells.resize(columns, blank);
        if (!blank.is_default_blank())
            note_overwritten(old_size, columns);
    }
}

void Row::copy_cell_from(Row const& source, Column from, Column to)
{
    m_state.look_serial = 0;
    Cell cell = source[from];
    note_written(to.value + 1);
    if (&source != this && (cell.fg_ref() >= color_ref::palette_base || cell.bg_ref() >= color_ref::palette_base)) {
        auto [fg, bg] = intern_pair(source.resolve(cell.fg_ref()), source.resolve(cell.bg_ref()));
        cell.set_fg_ref(fg);
        cell.set_bg_ref(bg);
    }
    // Without entries no cell here is flagged: a reflow copies many cells into such rows.
    if (has_extras())
        clear_extra(to);
    CellExtra const* extra = cell.has(CellFlags::HasExtra) ? source.extra(from) : nullptr;
    cell.remove_flags(CellFlags::HasExtra);
    if (extra) {
        CellExtra copy = *extra; // `source` may be this row: copy before inserting
        m_cells[to.value] = cell;
        ensure_extra(to) = std::move(copy);
        return;
    }
    m_cells[to.value] = cell;
}

void Row::copy_run_from(Row const& source, Column from, std::size_t count, Column to)
{
    m_state.look_serial = 0;
    if (count == 0)
        return;
    QV_VERIFY(&source != this);
    note_overwritten(to.value, to.value + count);
    if (has_extras())
        erase_extras(to.value, to.value + count);
    // The source's cells past its extent are blanks, whatever their memory holds. (An extent
    // of `written_unknown` lies past every column.)
    if (std::size_t const readable = source.m_state.written; from.value + count > readable) {
        std::size_t const blanks = from.value + count - std::max(readable, from.value);
        fill_cells(m_cells.data() + to.value + (count - blanks), blanks, Cell());
        count -= blanks;
        if (count == 0)
            return;
    }
    Cell const* in = source.m_cells.data() + from.value;
    Cell* out = m_cells.data() + to.value;
    if (!source.m_side || source.m_side->palette.empty()) {
        std::memcpy(static_cast<void*>(out), in, count * sizeof(Cell));
    } else {
        // One cell at a time, as `copy_cell_from` does: interning may compact this row's palette,
        // which must not meet cells still holding the source's slot numbers. Neighbouring cells
        // mostly share their colours: the pair interned last is used again without a look-up,
        // and stays valid as only a look-up can renumber the slots.
        std::pair<ColorRef, ColorRef> last_source { color_ref::limit, color_ref::limit };
        std::pair<ColorRef, ColorRef> last_target {};
        for (std::size_t i = 0; i < count; ++i) {
            Cell cell = in[i];
            std::pair<ColorRef, ColorRef> const refs { cell.fg_ref(), cell.bg_ref() };
            if (refs.first >= color_ref::palette_base || refs.second >= color_ref::palette_base) {
                if (refs != last_source) {
                    last_target = intern_pair(source.resolve(refs.first), source.resolve(refs.second));
                    last_source = refs;
                }
                cell.set_fg_ref(last_target.first);
                cell.set_bg_ref(last_target.second);
            }
            out[i] = cell;
        }
    }
    if (!source.m_side || source.m_side->extras.empty())
        return;
    auto const& extras = source.m_side->extras;
    auto it = std::lower_bound(extras.begin(), extras.end(), from.value,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    for (; it != extras.end() && it->first < from.value + count; ++it) {
        ensure_extra(Column { to.value + (it->first - from.value) }) = it->second;
    }
}

void Row::prepare_ascii_run(std::size_t from, std::size_t to, std::size_t written, Color erase_bg)
{
    if (from < written && m_cells[from].has(CellFlags::WideCharSpacer) && from > 0)
        blank_orphan(from - 1, erase_bg);
    if (to - 1 < written && m_cells[to - 1].has(CellFlags::WideChar) && to < m_cells.size())
        blank_orphan(to, erase_bg);
    if (m_side && !m_side->extras.empty())
        erase_extras(from, to);
}

void Row::write_repeated(Column at, std::size_t count, Cell proto, CellExtra const* extra, Color erase_bg,
                         std::span<std::u32string const> marks)
{
    m_state.look_serial = 0;
    std::size_t const from = at.value;
    std::size_t const to = from + count;
    if (count == 0)
        return;
    std::size_t const written = m_state.written;
    note_overwritten(from, to);
    if (from < written && m_cells[from].has(CellFlags::WideCharSpacer) && from > 0)
        blank_orphan(from - 1, erase_bg);
    if (to - 1 < written && m_cells[to - 1].has(CellFlags::WideChar) && to < m_cells.size())
        blank_orphan(to, erase_bg);
    proto.remove_flags(CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::LeadingWideCharSpacer
                       | CellFlags::HasExtra);
    if (extra)
        proto.add_flags(CellFlags::HasExtra);
    fill_cells(m_cells.data() + from, count, proto);
    if (!extra) {
        erase_extras(from, to);
        return;
    }
    auto& extras = side().extras;
    auto first = std::lower_bound(extras.begin(), extras.end(), from,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    auto last = std::lower_bound(first, extras.end(), to,
        [](auto const& entry, std::size_t c) { return entry.first < c; });
    // Each entry is written once, its marks straight from `marks`: a picture's placeholder cells
    // all differ in their marks, and a copy of `extra` first would build every entry twice.
    std::weak_ptr<Hyperlink const> const none;
    bool const linked = extra->hyperlink.owner_before(none) || none.owner_before(extra->hyperlink);
    bool weighty = linked;
    auto const write = [&](std::pair<std::uint32_t, CellExtra>& entry, std::size_t column) {
        entry.first = static_cast<std::uint32_t>(column);
        if (marks.empty()) {
            entry.second = *extra;
        } else {
            entry.second.zerowidth.assign(marks[column - from]);
            entry.second.hyperlink = extra->hyperlink;
            entry.second.underline_color = extra->underline_color;
        }
        // An entry overwritten in place keeps the storage its marks had.
        weighty = weighty || entry.second.zerowidth.capacity() > inline_marks;
    };
    // The entries already in the run are overwritten in place; only the difference moves the rest.
    std::size_t c = from;
    for (; first != last && c < to; ++first, ++c)
        write(*first, c);
    if (first != last)
        extras.erase(first, last);
    if (c < to) {
        auto const offset = first - extras.begin();
        extras.insert(first, to - c, {});
        for (auto it = extras.begin() + offset; c < to; ++it, ++c)
            write(*it, c);
    }
    m_side->weighty = m_side->weighty || weighty;
}

void Row::blank_orphan(std::size_t column, Color erase_bg)
{
    clear_extra(Column { column });
    note_overwritten(column, column + 1);
    m_cells[column] = blank_keeping_slots(erase_bg);
}

void Row::prepare_overwrite_slow(Column column, Color erase_bg)
{
    m_state.look_serial = 0;
    std::size_t c = column.value;
    Cell& cell = m_cells[c];
    if (cell.has(CellFlags::WideCharSpacer) && c > 0)
        blank_orphan(c - 1, erase_bg);
    else if (cell.has(CellFlags::WideChar) && c + 1 < m_cells.size())
        blank_orphan(c + 1, erase_bg);
    clear_extra(column);
}

void Row::split_wide_at_edge_slow(Column edge, Color erase_bg)
{
    m_state.look_serial = 0;
    blank_orphan(edge.value - 1, erase_bg);
    blank_orphan(edge.value, erase_bg);
}

std::size_t Row::occupied_length() const
{
    std::size_t length = written_length();
    while (length > 0 && m_cells[length - 1].is_default_blank())
        --length;
    return length;
}

void Row::append_text(std::string& out, Column from, Column to) const
{
    std::size_t end = std::min(to.value, m_cells.size());
    for (std::size_t c = from.value; c < end; ++c) {
        Cell const& cell = (*this)[Column { c }];
        if (cell.has(CellFlags::WideCharSpacer) || cell.has(CellFlags::LeadingWideCharSpacer))
            continue;
        char32_t ch = cell.character();
        if (ch < 0x80)
            out.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
        else
            sys::unicode::append_utf8(out, ch);
        if (cell.has(CellFlags::HasExtra)) {
            if (auto const* e = extra(Column { c })) {
                for (char32_t mark : e->zerowidth)
                    sys::unicode::append_utf8(out, mark);
            }
        }
    }
}

}
