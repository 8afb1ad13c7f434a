#pragma once
// The markdown renderer: a document becomes text with SGR styling and OSC 8 links, wrapped for a
// terminal of a given width, for a pager to show. cmark-gfm parses (tables, strikethrough,
// autolinks, task lists, footnotes); what it lacks, front matter, blockquote alerts and
// definition lists, our own passes add on its tree. Code blocks are framed with a copy link
// whose target names the block's index in `code_blocks`.
//
// Every output line ends with a line feed; its display width stays within the width except where
// block prefixes alone leave less than 10 columns free (the text then keeps 10).

#include "markdown/highlight.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::markdown {

struct RenderedMarkdown {
    std::string text;
    std::vector<std::string> code_blocks;
};

// Documents larger than this are shown without code highlighting.
inline constexpr std::size_t highlight_document_limit = 2 * 1024 * 1024;
// Highlighting stops for the rest of a document after this long; later blocks stay uncoloured.
inline constexpr std::chrono::milliseconds highlight_time_budget { 2000 };

// Renders `document` at `width` columns (raised to 20 when smaller). Never fails. A large
// document is cut into pieces that render on a few threads (see render_pieces.cpp); the text is
// the same as rendering it whole.
[[nodiscard]] RenderedMarkdown render(std::string_view document, std::size_t width);

// How `render` cuts a document: into pieces of at least `piece_size` bytes, rendered by at most
// `threads` threads (the caller's among them). A document shorter than two pieces stays whole.
struct PieceOptions {
    std::size_t piece_size { 32 * 1024 };
    std::size_t threads { 4 };
    // How long highlighting may take, for the whole document and for one block. Tests that
    // compare two renders byte for byte raise both: on a loaded machine one render could run out
    // of time and leave a block uncoloured that the other coloured.
    std::chrono::milliseconds highlight_budget { highlight_time_budget };
    std::chrono::milliseconds highlight_block_limit { block_time_limit };
};
[[nodiscard]] RenderedMarkdown render(std::string_view document, std::size_t width, PieceOptions options);

// What rendering a document from outside may cost. The parse itself is kept linear by bounding
// its input (see input_bounds.hpp); the walk over the tree stops once the deadline has passed or
// the text would grow past `max_output_bytes`, which deep nesting can make many times the document.
struct RenderBudget {
    std::chrono::steady_clock::time_point deadline;
    std::size_t max_output_bytes;
};
enum class RenderOverrun : std::uint8_t { Time, Size };
// As `render`, abandoned (no text at all) when the budget runs out.
[[nodiscard]] std::expected<RenderedMarkdown, RenderOverrun> render_within(
    std::string_view document, std::size_t width, RenderBudget budget, PieceOptions options = {});

// A render's budget as its pieces share it: any of the rendering threads charges what it writes
// and looks at the clock; once spent, the budget stays spent.
class BudgetTracker {
public:
    explicit BudgetTracker(RenderBudget budget)
        : m_budget(budget)
    {
    }
    // Adds `bytes` of output; false once the budget is spent.
    bool charge(std::size_t bytes);
    // Takes back output that was charged and then thrown away (a piece rendered again in place).
    void refund(std::size_t bytes);
    // False once the deadline has passed or the budget is otherwise spent.
    bool check_time();
    [[nodiscard]] bool spent() const { return m_overrun.load(std::memory_order_relaxed) != no_overrun; }
    [[nodiscard]] std::optional<RenderOverrun> overrun() const;

private:
    static constexpr int no_overrun = -1;
    void spend(RenderOverrun why);

    RenderBudget const m_budget;
    std::atomic<std::size_t> m_output { 0 };
    std::atomic<int> m_overrun { no_overrun };
};

// Where `document` may be cut so that every piece renders on its own as it does in place: each
// cut is a line at the left margin after a blank line that starts no list item, outside fenced
// code and HTML comments, and none is made when footnotes or link reference definitions may tie
// the pieces together. The pieces cover the document in order; one piece means no cut.
[[nodiscard]] std::vector<std::string_view> split_document(std::string_view document, std::size_t piece_size);

// Front matter: a first line "---", then YAML up to a line "---" or "...". Returns the YAML and
// the rest of the document.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_front_matter(std::string_view text);

// One open block container: quote bar, list item, footnote or definition indentation.
struct BlockPrefix {
    std::string first;
    std::string rest;
    bool used { false };
    bool is_item { false };
    bool loose { false };
};

enum class Alignment : std::uint8_t { Left, Center, Right };
enum class CenterOverride : std::uint8_t { Unset, Off, On };

struct TableState {
    std::vector<Alignment> alignments;
    std::vector<std::vector<std::string>> rows;
};

// The state of one render; nested runs over HTML converted to markdown share it.
struct MarkdownRenderer {
    std::string output;
    std::vector<std::string> code_blocks;
    std::vector<BlockPrefix> prefixes;
    std::string pending;
    std::vector<std::string> styles;
    std::vector<std::pair<std::size_t, std::string>> links;
    std::vector<std::size_t> images;
    std::vector<std::pair<bool, std::uint64_t>> lists;
    std::string html_block;
    std::optional<std::pair<std::string, std::string>> code_block;
    std::optional<TableState> table;
    std::optional<std::string> center_tag;
    std::optional<std::string> html_link;
    bool in_html_comment { false };
    std::size_t width { 20 };
    bool blank_pending { false };
    CenterOverride center_override { CenterOverride::Unset };
    // A blank line was due before the first line, which has none before it; a piece rendered on
    // its own needs it back when it is joined after other text.
    bool dropped_leading_blank { false };
    // Code blocks are highlighted only while this is set and the deadline has not passed.
    bool highlight { true };
    std::chrono::steady_clock::time_point highlight_deadline { std::chrono::steady_clock::time_point::max() };
    std::chrono::milliseconds highlight_block_limit { block_time_limit };
    // Set for a render within a budget; lines are no longer written once it is spent.
    BudgetTracker* budget { nullptr };

    [[nodiscard]] std::size_t free_width() const;

    void push_style(std::string_view code);
    void pop_style();
    void write_italic(std::string_view text);
    void open_link(std::string_view target);
    void close_link();
    void flush_paragraph();
    void emit_line(std::string_view line);
    void emit_lines(std::string_view text);
    // A block starts: the paragraph is flushed and inline styles, links and images left open by
    // unbalanced HTML are dropped, so they cannot leak into the blocks that follow.
    void start_block();
};

// Parses `text` and renders its events on `renderer`; `nested` is set for markdown converted
// from an HTML block, whose own HTML blocks are then shown as text.
void render_events(MarkdownRenderer& renderer, std::string_view text, bool nested);

// What a run renders: a whole document (front matter allowed), a later piece of one, or markdown
// converted from an HTML block.
enum class RunKind : std::uint8_t { Document, Continuation, Nested };
// Renders one run; returns whether its last top-level block is a fenced code block or an HTML
// block that the end of `text` left open, so text after it might still belong to it.
bool render_run(MarkdownRenderer& renderer, std::string_view text, RunKind kind);

// --- Pieces of tables, code blocks and HTML (render_blocks.cpp) -----------------------------------

[[nodiscard]] std::string draw_rule(std::vector<std::size_t> const& widths, std::string_view left,
                                    std::string_view junction, std::string_view right);

struct HtmlTag {
    std::string name;
    std::string attributes;
    bool closing { false };
    std::size_t length { 0 };
};

// The whitelisted tag at the start of `text` (which begins with "<"), or none.
[[nodiscard]] std::optional<HtmlTag> parse_html_tag(std::string_view text);
// The quoted value of `name="…"` or `name='…'` in an attribute text.
[[nodiscard]] std::optional<std::string> html_attribute(std::string_view attributes, std::string_view name);

void render_rule(MarkdownRenderer& renderer);
void end_table(MarkdownRenderer& renderer);
void end_code_block(MarkdownRenderer& renderer);
void inline_html(MarkdownRenderer& renderer, std::string_view fragment);
void end_html_block(MarkdownRenderer& renderer, bool nested);

}
