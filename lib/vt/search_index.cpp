#include "vt/search_index.hpp"

#include "sys/unicode.hpp"
#include "vt/cell_storage.hpp"
#include "vt/grid.hpp"
#include "vt/shared_work.hpp"

#include <re2/re2.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#    include <emmintrin.h>
#endif
#include <thread>
#include <utility>

namespace vt {

namespace {

constexpr std::uint64_t blank_bits = Cell().bits();
// Bits that, when all clear, make a cell one byte of text: a character below 0x80 that is no
// half of a wide character.
constexpr std::uint64_t not_plain_bits = [] {
    Cell high = Cell::from_bits(0);
    high.set_character(0x1fffff & ~char32_t { 0x7f });
    Cell spacer = Cell::from_bits(0);
    spacer.add_flags(CellFlags::WideCharSpacer | CellFlags::LeadingWideCharSpacer);
    return high.bits() | spacer.bits();
}();
static_assert((blank_bits & not_plain_bits) == 0, "a default blank is a plain space");

// Writes one cell's text at `at`; moves `occupied_end` past it unless it is a default blank.
inline char* append_cell(Cell const& cell, char* at, char*& occupied_end)
{
    if (cell.bits() == blank_bits) {
        *at++ = ' ';
        return at;
    }
    if (cell.has(CellFlags::WideCharSpacer) || cell.has(CellFlags::LeadingWideCharSpacer)) {
        occupied_end = at;
        return at;
    }
    char32_t const ch = cell.character();
    if (ch < 0x80) {
        *at++ = static_cast<char>(ch);
    } else {
        // Rare: the code point's UTF-8 form, at most four bytes (room for it was made).
        std::string encoded;
        sys::unicode::append_utf8(encoded, ch);
        at = std::copy(encoded.begin(), encoded.end(), at);
    }
    occupied_end = at;
    return at;
}

#if defined(__SSE2__)
// Eight cells at once when every one is a plain character (most of a history is ASCII): their
// low bytes are packed into eight bytes of text, and the last that is no default blank moves
// `occupied_end`. False, with nothing written, when one is not plain.
inline bool append_plain_eight(Cell const* cells, char*& at, char*& occupied_end)
{
    auto const* from = reinterpret_cast<__m128i const*>(cells);
    __m128i const a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    __m128i const c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    __m128i const not_plain = _mm_set1_epi64x(static_cast<long long>(not_plain_bits));
    __m128i const any = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), not_plain);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff)
        return false;
    // The character is the low byte of each 64-bit cell: keep it, then narrow 32 -> 16 -> 8 bits
    // (no value exceeds 0x7f, so the saturating packs change nothing).
    __m128i const low_byte = _mm_set1_epi64x(0xff);
    __m128i const ab = _mm_packs_epi32(_mm_and_si128(a, low_byte), _mm_and_si128(b, low_byte));
    __m128i const cd = _mm_packs_epi32(_mm_and_si128(c, low_byte), _mm_and_si128(d, low_byte));
    __m128i const abcd = _mm_packs_epi32(ab, cd);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(abcd, abcd));
    // A cell is a default blank when both its 32-bit halves are.
    __m128i const blank = _mm_set1_epi64x(static_cast<long long>(blank_bits));
    auto const blank_pair = [&](__m128i v) {
        __m128i const halves = _mm_cmpeq_epi32(v, blank);
        return _mm_movemask_pd(_mm_castsi128_pd(_mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xb1))));
    };
    unsigned const blanks = static_cast<unsigned>(blank_pair(a) | blank_pair(b) << 2 | blank_pair(c) << 4 | blank_pair(d) << 6);
    if (unsigned const occupied = ~blanks & 0xffu)
        occupied_end = at + (32 - __builtin_clz(occupied));
    at += 8;
    return true;
}
#endif

// The text of a row with no side table (no combining marks), written straight into `text`: the
// common case of a history read for the first time. One forward pass over every cell writes the
// characters and remembers where the last occupied cell ended; with `trim` the text is cut there,
// which leaves out the row's trailing default blanks without a second, backward pass over them.
// The walk over the cells' memory is most of the cost of a first search: eight plain cells are
// taken at once, which reads a history about twice as fast as a cell at a time.
void append_plain_row(Row const& row, bool trim, std::string& text)
{
    // Trimmed, the text ends before the written extent: the default blanks past it are skipped.
    // Untrimmed, they are spaces, written without reading their cells.
    auto const cells = row.written_cells();
    std::size_t const blanks = trim ? 0 : row.size() - cells.size();
    std::size_t const old_size = text.size();
    text.resize_and_overwrite(old_size + cells.size() * 4 + blanks, [&](char* out, std::size_t) {
        char* at = out + old_size;
        char* occupied_end = at;
        std::size_t c = 0;
#if defined(__SSE2__)
        for (; c + 8 <= cells.size(); c += 8) {
            if (!append_plain_eight(cells.data() + c, at, occupied_end)) {
                for (std::size_t i = c; i < c + 8; ++i)
                    at = append_cell(cells[i], at, occupied_end);
            }
        }
#endif
        for (; c < cells.size(); ++c)
            at = append_cell(cells[c], at, occupied_end);
        at = std::fill_n(at, blanks, ' ');
        return static_cast<std::size_t>((trim ? occupied_end : at) - out);
    });
}

}

Line append_logical_line(Grid const& grid, Line first, Line bottommost, std::string& text, std::vector<TextCell>* cells)
{
    Line current = first;
    while (true) {
        Row const& row = grid[current];
        bool continues = row.wrapped() && current < bottommost;
        if (!cells && !row.has_extras()) {
            append_plain_row(row, !continues, text);
            if (!continues)
                return current;
            current += 1;
            continue;
        }
        std::size_t const length = continues ? row.size() : row.occupied_length();
        for (std::size_t c = 0; c < length; ++c) {
            Cell const& cell = row[Column { c }];
            if (cell.has(CellFlags::WideCharSpacer) || cell.has(CellFlags::LeadingWideCharSpacer))
                continue;
            if (cells)
                cells->push_back({ text.size(), Point { current, Column { c } } });
            char32_t ch = cell.character();
            if (ch < 0x80)
                text.push_back(static_cast<char>(ch));
            else
                sys::unicode::append_utf8(text, ch);
            if (auto const* extra = row.extra(Column { c })) {
                for (char32_t mark : extra->zerowidth)
                    sys::unicode::append_utf8(text, mark);
            }
        }
        if (!continues)
            return current;
        current += 1;
    }
}

bool block_filter_is_sound(std::string_view pattern)
{
    // A block is searched as one text with its lines ended by '\n' and ^ and $ matching at every
    // line break, so every assertion but \A and \z sees at a line's ends what it sees on the line
    // alone ('\n' is no word character for \b). A flag group that turns `m` off brings back
    // whole-text anchors. Escaped backslashes and character classes are not told apart here: a
    // pattern that only looks like one of these is searched line by line, which is merely slower.
    if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos)
        return false;
    for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
        bool off = false;
        for (std::size_t i = at + 2; i < pattern.size() && pattern[i] != ':' && pattern[i] != ')'; ++i) {
            if (pattern[i] == '-')
                off = true;
            else if (pattern[i] == 'm' && off)
                return false;
        }
    }
    return true;
}

// A huge page of block text, filled front to back and never rewritten; unmapped when the last
// block in it and the index are done with it. The text of a long history is some megabytes
// written once: in memory fresh from the allocator that cost a page fault per 4 KiB, which on a
// virtual machine took longer than reading the cells (the first search of a process ran five
// times as long as the next).
class SearchIndex::TextChunk {
public:
    static constexpr std::size_t bytes = CellStorage::huge_page_bytes;

    // None when the system has no memory to map.
    static std::shared_ptr<TextChunk> make()
    {
        void* memory = map_huge_page();
        if (!memory)
            return nullptr;
        return std::shared_ptr<TextChunk>(new TextChunk(static_cast<char*>(memory)));
    }

    TextChunk(TextChunk const&) = delete;
    TextChunk& operator=(TextChunk const&) = delete;
    ~TextChunk() { ::munmap(m_base, bytes); }

    // Room for `size` more bytes; null when the chunk is full. Any thread may take: a copy of an
    // index (a copied search bar) goes on filling the chunk it shares with the original.
    char* take(std::size_t size)
    {
        std::size_t const at = m_used.fetch_add(size, std::memory_order_relaxed);
        if (at > bytes || size > bytes - at)
            return nullptr;
        return m_base + at;
    }

private:
    explicit TextChunk(char* base)
        : m_base(base)
    {
    }

    char* m_base;
    std::atomic<std::size_t> m_used { 0 };
};

struct SearchIndex::TextStore {
    // False: each block keeps its text in a string of its own (a short history, whose text would
    // fill a small part of one huge page).
    bool chunks = false;
    std::shared_ptr<TextChunk>* current = nullptr;
    std::mutex lock; // guards *current while several threads read blocks

    // Copies `text` into the current chunk (a new one when it is full) and points `block` at it;
    // false when the text is too large for a chunk to be worth it or no chunk could be made.
    bool keep(Block& block, std::string const& text)
    {
        if (text.size() > TextChunk::bytes / 8)
            return false;
        char* at = nullptr;
        std::shared_ptr<TextChunk> chunk;
        {
            std::lock_guard guard(lock);
            if (!*current || !(at = (*current)->take(text.size()))) {
                *current = TextChunk::make();
                if (!*current)
                    return false;
                at = (*current)->take(text.size());
            }
            chunk = *current;
        }
        std::memcpy(at, text.data(), text.size());
        block.in_chunk = std::string_view(at, text.size());
        block.chunk = std::move(chunk);
        block.owned.clear();
        return true;
    }
};

SearchIndex::TextStore SearchIndex::store_for(Grid const& grid)
{
    // A history of fewer rows than this keeps its text in strings: under about a megabyte.
    constexpr std::uint64_t chunked_rows = 32 * block_rows;
    return TextStore { grid.history_size() >= chunked_rows, &m_chunk, {} };
}

namespace {

// A printable ASCII character's place among the pairs, letters folded to lower case; 0 for
// anything else (a character beyond ASCII makes the block keep no pairs at all).
constexpr std::array<std::uint8_t, 256> pair_code = [] {
    std::array<std::uint8_t, 256> codes {};
    for (unsigned c = 0; c < 0x80; ++c)
        codes[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return codes;
}();

std::shared_ptr<std::array<std::uint64_t, 256> const> pairs_of(std::string_view text)
{
    // One byte per pair, set with a plain store, then packed into bits: setting the bits one
    // pair at a time read and wrote the same few words over and over, and cost as much as reading
    // the text from the cells. The bytes are this thread's own and stay in its cache.
    constexpr std::size_t pair_count = 128 * 128;
    thread_local std::array<std::uint8_t, pair_count> seen;
    seen.fill(0);
    unsigned char high = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        auto const a = static_cast<unsigned char>(text[i]);
        high |= a;
        seen[pair_code[a] << 7 | pair_code[static_cast<unsigned char>(text[i + 1])]] = 0xff;
    }
    if (!text.empty())
        high |= static_cast<unsigned char>(text.back());
    // Bytes beyond ASCII: RE2's case folding maps some of them to ASCII letters (the Kelvin sign
    // to k), which folding ASCII alone would miss.
    if (high & 0x80)
        return nullptr;
    auto pairs = std::make_shared<std::array<std::uint64_t, 256>>();
    for (std::size_t word = 0; word < pairs->size(); ++word) {
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        for (std::size_t part = 0; part < 4; ++part) {
            auto const* from = reinterpret_cast<__m128i const*>(seen.data() + word * 64 + part * 16);
            bits |= std::uint64_t { static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_loadu_si128(from))) } << (part * 16);
        }
#else
        for (std::size_t bit = 0; bit < 64; ++bit)
            bits |= std::uint64_t { seen[word * 64 + bit] != 0 } << bit;
#endif
        (*pairs)[word] = bits;
    }
    return pairs;
}

}

bool SearchIndex::lacks_literal(Block const& block) const
{
    if (!block.pairs || m_literal.empty())
        return false;
    auto const& bits = *block.pairs;
    if (m_literal.size() == 1) {
        // Every character of a block's text is followed by another or by its line's '\n', so it
        // is the first of some pair: its 128 pairs, two words.
        unsigned const first = pair_code[static_cast<unsigned char>(m_literal[0])] << 7;
        return (bits[first >> 6] | bits[(first >> 6) + 1]) == 0;
    }
    for (std::size_t i = 0; i + 1 < m_literal.size(); ++i) {
        unsigned const code = pair_code[static_cast<unsigned char>(m_literal[i])] << 7
            | pair_code[static_cast<unsigned char>(m_literal[i + 1])];
        if (!(bits[code >> 6] & (std::uint64_t { 1 } << (code & 63))))
            return true;
    }
    return false;
}

void SearchIndex::set_pattern(std::string_view pattern, bool narrows, std::string_view literal)
{
    // Only printable ASCII is checked by pairs; anything else leaves every block to the pattern.
    bool const printable = std::ranges::all_of(literal, [](char c) { return c >= 0x20 && c < 0x7f; });
    m_literal = printable ? std::string(literal) : std::string();
    bool const keep_no_match = narrows && m_regex;
    m_regex.reset();
    if (block_filter_is_sound(pattern)) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_encoding(RE2::Options::EncodingUTF8);
        options.set_max_mem(64 << 20);
        std::string multiline = "(?m)";
        multiline += pattern;
        auto regex = std::make_shared<re2::RE2 const>(multiline, options);
        if (regex->ok())
            m_regex = std::move(regex);
    }
    for (auto& block : m_blocks) {
        if (!keep_no_match || block.answer != Answer::NoMatch)
            block.answer = Answer::Unknown;
    }
    m_batch = 1;
    m_asked = false;
}

bool SearchIndex::build_ahead(Grid const& grid, std::chrono::steady_clock::time_point deadline)
{
    // Chunks of blocks, newest first, each read on several threads. A chunk of 32 blocks takes
    // about a millisecond on an idle machine, but the first of a bar (its text in fresh memory)
    // on a busy one took 30 ms, while the slice was 4 and the first key waited behind it: chunks
    // start small and grow only while one takes well under the time left.
    constexpr std::uint64_t max_chunk = 32;
    std::uint64_t chunk = 2;
    std::uint64_t const dropped = grid.dropped_lines();
    std::uint64_t const history_end = dropped + grid.history_size();
    // The oldest block that can be read whole: the row before it must still be there.
    std::uint64_t const oldest = dropped == 0 ? 0 : dropped / block_rows + 1;
    for (std::uint64_t end = history_end / block_rows; end > oldest;) {
        std::uint64_t const first = end - std::min(end - oldest, chunk);
        auto const started = std::chrono::steady_clock::now();
        judge_blocks(grid, first, end - 1, Pairs::Note);
        end = first;
        auto const now = std::chrono::steady_clock::now();
        if (end > oldest && now >= deadline)
            return false;
        if ((now - started) * 4 < deadline - now)
            chunk = std::min(chunk * 2, max_chunk);
        else
            chunk = std::max<std::uint64_t>(chunk / 2, 1);
    }
    return true;
}

Line SearchIndex::no_match_run_start(Grid const& grid, Line first) const
{
    std::uint64_t const index = grid.absolute(first).value / block_rows;
    // A block judged "no match" lies whole in the history, so its first row is still there.
    return grid.line_of(AbsoluteLine { index * block_rows }).value_or(first);
}

std::size_t SearchIndex::kept_blocks() const
{
    std::size_t kept = 0;
    for (auto const& block : m_blocks)
        kept += block.built ? 1 : 0;
    return kept;
}

SearchIndex::Block* SearchIndex::slot_for(Grid const& grid, std::uint64_t index)
{
    std::uint64_t const dropped = grid.dropped_lines();
    std::uint64_t const start = index * block_rows;
    std::uint64_t const history_end = dropped + grid.history_size(); // the absolute line of row 0
    // The block must lie in the history, and the row before it must still be there: its first
    // logical line is only known to start where it does while that row can be read (the very first
    // row has none and starts a line for good).
    bool const row_before_kept = start == 0 ? dropped == 0 : start > dropped;
    if (!row_before_kept || start + block_rows > history_end)
        return nullptr;

    if (grid.history_id() != m_history_id) {
        m_blocks.clear();
        m_history_id = grid.history_id();
        m_first_block = dropped / block_rows;
    }
    while (!m_blocks.empty() && m_first_block < dropped / block_rows) {
        m_blocks.pop_front();
        ++m_first_block;
    }
    if (m_blocks.empty())
        m_first_block = dropped / block_rows;
    if (index < m_first_block)
        return nullptr;
    if (index - m_first_block >= m_blocks.size())
        m_blocks.resize(index - m_first_block + 1);
    return &m_blocks[index - m_first_block];
}

bool SearchIndex::read_text(Grid const& grid, std::uint64_t index, std::string& text)
{
    std::uint64_t const start = index * block_rows;
    auto const first = *grid.line_of(AbsoluteLine { start });
    auto const end = first + static_cast<std::int32_t>(block_rows);
    Line const bottommost = grid.bottommost_line();
    text.clear();
    for (Line line = first; line < end;) {
        // A row continuing a line that started in the block before belongs to that block.
        if (start != 0 && line == first && grid[line - 1].wrapped()) {
            while (line < end && grid[line].wrapped())
                line += 1;
            line += 1;
            continue;
        }
        Line last = append_logical_line(grid, line, bottommost, text, nullptr);
        text.push_back('\n');
        if (last.value >= 0)
            return false; // its last line runs on into the screen, which may still change
        line = last + 1;
    }
    return true;
}

bool SearchIndex::build(Grid const& grid, std::uint64_t index, Block& block, std::size_t size_hint, TextStore& store)
{
    if (!store.chunks) {
        // Built in place, with room for about as much as the block before took: no copy, and
        // rarely a reallocation.
        std::string text;
        text.reserve(size_hint + size_hint / 8);
        if (!read_text(grid, index, text))
            return false;
        block.owned = std::move(text);
        block.built = true;
        return true;
    }
    // Read into this thread's own buffer, whose pages stay made from block to block, then copied
    // into the chunk.
    thread_local std::string scratch;
    if (!read_text(grid, index, scratch))
        return false;
    if (!store.keep(block, scratch))
        block.owned = scratch;
    block.built = true;
    return true;
}

SearchIndex::Block* SearchIndex::block_for(Grid const& grid, std::uint64_t index)
{
    Block* block = slot_for(grid, index);
    if (!block || block->built)
        return block;
    auto store = store_for(grid);
    if (!build(grid, index, *block, m_last_block_size, store))
        return nullptr;
    m_last_block_size = block->text().size();
    return block;
}

void SearchIndex::judge_blocks(Grid const& grid, std::uint64_t first, std::uint64_t last, Pairs pairs)
{
    // Slots are made here, on this thread; the workers then touch only their own blocks and read
    // the grid, which nothing writes while the caller holds the terminal lock.
    std::uint64_t const history_end = grid.dropped_lines() + grid.history_size();
    last = std::min(last, history_end / block_rows);
    std::vector<std::pair<std::uint64_t, Block*>> work;
    for (std::uint64_t index = first; index <= last; ++index) {
        Block* block = slot_for(grid, index);
        if (block && (!block->built || block->answer == Answer::Unknown))
            work.emplace_back(index, block);
    }
    // `slot_for` may have dropped blocks from the front: take the pointers again.
    for (auto& [index, block] : work)
        block = index >= m_first_block && index - m_first_block < m_blocks.size() ? &m_blocks[index - m_first_block] : nullptr;
    std::erase_if(work, [](auto const& item) { return item.second == nullptr; });
    // Blocks whose pairs rule the literal out are answered here, without waking a thread.
    if (m_regex && !m_literal.empty()) {
        std::erase_if(work, [&](auto const& item) {
            Block& block = *item.second;
            if (!block.built || block.answer != Answer::Unknown || !lacks_literal(block))
                return false;
            block.answer = Answer::NoMatch;
            return true;
        });
    }

    std::size_t const hint = m_last_block_size;
    auto const* regex = m_regex.get();
    // A few blocks cost less than waking a thread; many are shared out. Reading the cells is
    // bound by memory more than by arithmetic, so a few threads take most of the gain.
    constexpr std::size_t blocks_per_thread = 4;
    std::size_t const cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t const threads = std::min({ work.size() / blocks_per_thread, cores / 2, std::size_t { 4 } });
    auto store = store_for(grid);
    share_work(work.size(), threads > 1 ? threads - 1 : 0, [&](std::size_t i) {
        auto [index, block] = work[i];
        if (!block->built) {
            if (!build(grid, index, *block, hint, store))
                return;
            if (pairs == Pairs::Note)
                block->pairs = pairs_of(block->text());
            if (regex && block->answer == Answer::Unknown && lacks_literal(*block)) {
                block->answer = Answer::NoMatch;
                return;
            }
        }
        if (regex && block->answer == Answer::Unknown)
            block->answer = RE2::PartialMatch(block->text(), *regex) ? Answer::Match : Answer::NoMatch;
    });
    for (auto const& [index, block] : work) {
        if (block->built)
            m_last_block_size = block->text().size();
    }
}

bool SearchIndex::may_match(Grid const& grid, Line first)
{
    if (!m_regex)
        return true;
    std::uint64_t const index = grid.absolute(first).value / block_rows;
    bool const newer = m_asked && index > m_last_asked;
    m_asked = true;
    m_last_asked = index;
    Block* block = block_for(grid, index);
    if (!block)
        return true;
    if (block->answer == Answer::Unknown) {
        std::uint64_t const batch = m_batch;
        std::uint64_t const low = newer ? index : index - std::min(index, batch - 1);
        auto const started = std::chrono::steady_clock::now();
        judge_blocks(grid, low, newer ? index + batch - 1 : index);
        // A batch grows while it takes well under its time and shrinks when it takes longer: on
        // a busy machine 32 blocks took 7 ms, most of a sliced search's slice.
        auto const took = std::chrono::steady_clock::now() - started;
        if (took * 2 < batch_time)
            m_batch = std::min(batch * 2, max_batch);
        else if (took > batch_time)
            m_batch = std::max<std::uint64_t>(batch / 2, 1);
        block = block_for(grid, index);
        if (!block)
            return true;
    }
    return block->answer == Answer::Match;
}

}
