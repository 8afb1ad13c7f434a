#pragma once
// What one search bar remembers between its steps, so that typing a query does not read and match
// the whole history again on every key. History rows are grouped in blocks by absolute line; a
// block that only history rows make up cannot change any more, so its text is extracted once and
// kept, and whether the current pattern can match in it is decided once per pattern. A block the
// pattern cannot match in is skipped line by line without extracting or matching anything.
// A pattern that only narrows the previous one (a literal query that grew) keeps the blocks known
// to hold no match. Owned by the caller; used under the terminal lock.

#include "vt/index.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vt {

class Grid;

// The byte offset of one character of a logical line's text and its cell.
struct TextCell {
    std::size_t offset;
    Point point;
};

// Appends the text of the logical line that starts at `first` (rows joined where they soft-wrap,
// trailing blanks of its last row left out so that `$` finds its end) to `text`, and, given
// `cells`, every character's offset and cell to it. Returns the line's last row, at most
// `bottommost`.
Line append_logical_line(Grid const& grid, Line first, Line bottommost, std::string& text, std::vector<TextCell>* cells);

class SearchIndex {
public:
    // Rows per block: a block's text is a few kilobytes to some tens, large enough that one
    // regular-expression pass over it costs far more than the call, small enough that a block
    // holding a match is cheap to search line by line.
    static constexpr std::uint64_t block_rows = 256;

    // Starts a search with `pattern` (the RE2 pattern a RegexSearch was made from, after
    // translation). `narrows`: every line the new pattern matches in, the previous one matched in
    // as well, so the blocks known to hold no match keep that answer. `literal`, when not empty:
    // text every match contains, ASCII letters in either case (a query searched as plain text).
    // A block read ahead that lacks one of its pairs of neighbouring characters is known to hold
    // no match without running the pattern over it.
    void set_pattern(std::string_view pattern, bool narrows, std::string_view literal = {});

    // The most blocks one call judges at once (about a millisecond of reading on an idle
    // machine), and the time a batch should take: a search read in slices between frames stops
    // near the end of its slice instead of in the middle of the rest of the history.
    static constexpr std::uint64_t max_batch = 32;
    static constexpr std::chrono::microseconds batch_time { 2000 };

    // False when the logical line starting at `first` certainly holds no match of the pattern;
    // true when it may. `first` must start a logical line of `grid`. A block met without an answer
    // is judged together with the blocks beyond it in the direction the calls move (older by
    // default): one block the first time, then twice as many each time up to max_batch while a
    // batch takes under batch_time, the larger batches read and matched on several threads. A match near the view costs one block; one far
    // away costs at most the blocks on its way and one batch beyond, spread over the threads.
    bool may_match(Grid const& grid, Line first);

    // After may_match(grid, first) said no: the first row of the block that holds the line, every
    // line starting from there to `first` holding no match either. A search toward older lines
    // steps over them at once instead of asking about each.
    Line no_match_run_start(Grid const& grid, Line first) const;

    // Reads the text of history blocks not read yet, newest first (a search from the view meets
    // them first), until `deadline` passes; true when none is left. The text does not depend on
    // the pattern, so it can be read while the bar waits for its first key.
    bool build_ahead(Grid const& grid, std::chrono::steady_clock::time_point deadline);

    // Blocks whose text is kept (for tests and benchmarks).
    std::size_t kept_blocks() const;

private:
    enum class Answer : std::uint8_t { Unknown, Match, NoMatch };
    class TextChunk;
    struct Block {
        // The logical lines starting in the block, each ended by '\n': in a chunk shared with
        // other blocks of a long history, else in `owned`.
        std::string_view text() const { return chunk ? in_chunk : std::string_view(owned); }
        std::string owned;
        std::string_view in_chunk;
        std::shared_ptr<TextChunk const> chunk;
        // Every pair of neighbouring characters of the text, letters folded to lower case, as
        // one bit each of 128 x 128; none for a block read by a search rather than ahead, or one
        // with a character beyond ASCII (whose case folding the pairs do not follow).
        std::shared_ptr<std::array<std::uint64_t, 256> const> pairs;
        bool built = false;
        Answer answer = Answer::Unknown;
    };
    // Where the blocks read by one call put their text, shared by the threads that read them.
    struct TextStore;

    // The block's slot, made if need be; none when the block cannot be kept (see block_for).
    Block* slot_for(Grid const& grid, std::uint64_t index);
    Block* block_for(Grid const& grid, std::uint64_t index);
    // Reads the block's text into `block`; false when it cannot be kept. Touches nothing but
    // `block` and `store`, so several blocks can be read at once while the grid does not change.
    static bool build(Grid const& grid, std::uint64_t index, Block& block, std::size_t size_hint, TextStore& store);
    // Reads the block's text into `text` (emptied first); false when it cannot be kept.
    static bool read_text(Grid const& grid, std::uint64_t index, std::string& text);
    TextStore store_for(Grid const& grid);
    // Reads and judges blocks [first, last] that lack an answer, on several threads when many.
    // Blocks read ahead also note their pairs of characters: that costs a pass over the text
    // while the bar waits, and saves running the pattern over it on the key that counts.
    enum class Pairs : std::uint8_t { Skip, Note };
    void judge_blocks(Grid const& grid, std::uint64_t first, std::uint64_t last, Pairs pairs = Pairs::Skip);
    // Whether the block's pairs show that it cannot hold `m_literal`.
    bool lacks_literal(Block const& block) const;

    std::shared_ptr<re2::RE2 const> m_regex; // none: no block can be judged, every line may match
    std::string m_literal; // printable ASCII; empty when the pattern gives none to check
    std::uint64_t m_history_id = 0;
    std::uint64_t m_first_block = 0; // the index of m_blocks.front()
    std::deque<Block> m_blocks;
    std::size_t m_last_block_size = 0;
    std::shared_ptr<TextChunk> m_chunk; // the chunk new text goes to while it has room
    // The batch the next block without an answer starts, and the block the last call asked about
    // (which way the search moves); both start over with each pattern.
    std::uint64_t m_batch = 1;
    std::uint64_t m_last_asked = 0;
    bool m_asked = false;
};

// Whether one block-wide pass of `pattern`, with ^ and $ at every line break, finds a match
// wherever a line-by-line search finds one. False for patterns that anchor to the whole text
// (\A, \z) or turn the multi-line flag off; those are searched line by line.
bool block_filter_is_sound(std::string_view pattern);

}
