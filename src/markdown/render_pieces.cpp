// Rendering a large document in pieces. cmark-gfm's tree of a megabyte of markdown is tens of
// megabytes of scattered nodes, and walking it (cmark walks it four times itself) misses the
// cache at every node; pieces of a few tens of kilobytes stay in the cache, and they render on a
// few threads at once. The joined text is the same as the whole document's: cuts are made only
// where no block can go on across them, each piece's parse is checked for a block left open at
// its end, and what a piece carries over (a blank line due, HTML centering, an open anchor or
// comment, the numbering of code blocks) is settled as the pieces are joined in order.

#include "markdown/copy_link.hpp"
#include "markdown/input_bounds.hpp"
#include "markdown/node_arena.hpp"
#include "markdown/render.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace quorvex::markdown {

namespace {

constexpr std::string_view copy_link = "\x1b]8;;quorvex-copy:";
static_assert(copy_link.ends_with(copy_link_scheme));

bool is_blank_line(std::string_view line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// A line at the left margin that no block before a blank line can take in: not indented (a
// list item or footnote could continue), not a list marker or digit (the same list could go on,
// tight becoming loose), and plain ASCII (a byte-order mark is dropped only at a document's
// start).
bool can_start_piece(std::string_view line)
{
    if (line.empty())
        return false;
    auto const c = static_cast<unsigned char>(line[0]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("#`~<|>!_[\\(\"'").find(char(c)) != std::string_view::npos;
}

std::size_t leading_spaces(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

// Whether a line may begin a link reference definition ("[label]: target"), which applies to
// the whole document: after block-container markers comes "[", and "]:" follows before the
// paragraph ends. Errs towards yes: a false one only keeps the document whole.
bool may_define_reference(std::string_view document, std::size_t line_start, std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && std::string_view(" \t>-+*.)0123456789").find(line[i]) != std::string_view::npos)
        ++i;
    if (i >= line.size() || line[i] != '[')
        return false;
    // A label holds at most 999 characters of up to four bytes.
    auto const window = document.substr(line_start + i, 4096);
    auto const label_end = window.find("]:");
    if (label_end == std::string_view::npos)
        return false;
    auto const paragraph_end = window.find("\n\n");
    return paragraph_end == std::string_view::npos || label_end < paragraph_end;
}

// A carriage return alone ends a line for cmark but not for the scan, which reads lines up to
// line feeds.
bool has_bare_carriage_return(std::string_view document)
{
    for (auto at = document.find('\r'); at != std::string_view::npos; at = document.find('\r', at + 1)) {
        if (at + 1 == document.size() || document[at + 1] != '\n')
            return true;
    }
    return false;
}

}

std::vector<std::string_view> split_document(std::string_view document, std::size_t piece_size)
{
    std::vector<std::string_view> pieces;
    if (piece_size == 0 || document.size() < 2 * piece_size || document.find("[^") != std::string_view::npos
        || has_bare_carriage_return(document)) {
        pieces.push_back(document);
        return pieces;
    }
    // Front matter can hold blank lines and lines at the margin; it stays in the first piece.
    std::size_t position = 0;
    if (auto front = split_front_matter(document))
        position = document.size() - front->second.size();

    std::size_t piece_start = 0;
    bool previous_blank = false;
    std::optional<std::pair<char, std::size_t>> fence;
    bool in_comment = false;
    while (position < document.size()) {
        auto const end = std::min(document.find('\n', position), document.size());
        auto const line = document.substr(position, end - position);
        if (may_define_reference(document, position, line)) {
            pieces.assign(1, document);
            return pieces;
        }
        if (fence) {
            auto const closing = fence_of(line);
            if (closing && closing->first == fence->first && closing->second >= fence->second
                && is_blank_line(line.substr(line.find_first_not_of(' ') + closing->second)))
                fence.reset();
        } else if (in_comment) {
            in_comment = line.find("-->") == std::string_view::npos;
        } else {
            if (previous_blank && position - piece_start >= piece_size && can_start_piece(line)) {
                pieces.push_back(document.substr(piece_start, position - piece_start));
                piece_start = position;
            }
            if (auto opening = fence_of(line)) {
                fence = opening;
            } else if (auto const indent = leading_spaces(line); indent <= 3 && line.substr(indent).starts_with("<!--")) {
                in_comment = line.find("-->", indent + 4) == std::string_view::npos;
            }
        }
        previous_blank = is_blank_line(line);
        position = end + 1;
    }
    pieces.push_back(document.substr(piece_start));
    // A short last piece is not worth its own parse.
    if (pieces.size() > 1 && pieces.back().size() < piece_size / 2) {
        auto const last = pieces.back();
        pieces.pop_back();
        pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + last.size());
    }
    return pieces;
}

namespace {

MarkdownRenderer fresh_renderer(std::size_t width, std::size_t document_size, PieceOptions const& options, BudgetTracker* budget)
{
    MarkdownRenderer renderer;
    renderer.width = std::max<std::size_t>(width, 20);
    renderer.highlight = document_size <= highlight_document_limit;
    renderer.highlight_deadline = std::chrono::steady_clock::now() + options.highlight_budget;
    renderer.highlight_block_limit = options.highlight_block_limit;
    renderer.budget = budget;
    return renderer;
}

struct Piece {
    MarkdownRenderer renderer;
    bool ends_open { false };
};

// Appends a piece's text, renumbering its copy links after the code blocks already joined.
void append_renumbered(std::string& output, std::string_view text, std::size_t offset)
{
    if (offset == 0) {
        output += text;
        return;
    }
    std::size_t position = 0;
    for (auto at = text.find(copy_link); at != std::string_view::npos; at = text.find(copy_link, position)) {
        auto digits = at + copy_link.size();
        std::size_t number = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            number = number * 10 + std::size_t(text[digits++] - '0');
        output.append(text.substr(position, at + copy_link.size() - position));
        output += std::to_string(number + offset);
        position = digits;
    }
    output += text.substr(position);
}

// Joins a piece rendered on its own to the text rendered so far, as if it had been rendered in
// place. Only valid when no HTML state was carried into the piece.
void join(MarkdownRenderer& whole, MarkdownRenderer& piece)
{
    if (!piece.output.empty()) {
        if (!whole.output.empty() && (whole.blank_pending || piece.dropped_leading_blank))
            whole.output += '\n';
        whole.blank_pending = piece.blank_pending;
    } else {
        whole.blank_pending = whole.blank_pending || piece.blank_pending;
    }
    append_renumbered(whole.output, piece.output, whole.code_blocks.size());
    for (auto& block : piece.code_blocks)
        whole.code_blocks.push_back(std::move(block));
    whole.center_tag = std::move(piece.center_tag);
    whole.html_link = std::move(piece.html_link);
    whole.in_html_comment = piece.in_html_comment;
}

// Renders `document`, within `budget` when one is given; once the budget is spent, what comes
// back is to be thrown away.
RenderedMarkdown render_bounded(std::string_view document, std::size_t width, PieceOptions options, BudgetTracker* budget)
{
    auto const escaped = bound_document(document);
    if (escaped)
        document = *escaped;
    auto whole = fresh_renderer(width, document.size(), options, budget);
    auto const texts = split_document(document, options.piece_size);
    NodeArena arena;
    auto render_whole = [&]() -> RenderedMarkdown {
        // The rendered text is about as long as the document plus its escape sequences; growing
        // the string step by step would copy it several times.
        whole.output.reserve(document.size() + document.size() / 2);
        render_run(whole, document, RunKind::Document);
        return { std::move(whole.output), std::move(whole.code_blocks) };
    };
    if (texts.size() == 1)
        return render_whole();

    std::vector<Piece> pieces(texts.size());
    auto render_piece = [&](std::size_t k) {
        auto& piece = pieces[k];
        if (budget && budget->spent())
            return;
        piece.renderer = fresh_renderer(width, document.size(), options, budget);
        piece.renderer.highlight_deadline = whole.highlight_deadline;
        piece.renderer.output.reserve(texts[k].size() + texts[k].size() / 2);
        piece.ends_open = render_run(piece.renderer, texts[k], k == 0 ? RunKind::Document : RunKind::Continuation);
    };
    // Highlighting takes a lock of its own. Threads that met at it block by block queued up for
    // longer than the highlighting took, so the pieces that may hold highlighted code (a fence,
    // or front matter) go to this thread first and the others to the helpers first; each turns
    // to the other list when its own is done.
    std::vector<std::size_t> lists[2];
    for (std::size_t k = 0; k < texts.size(); ++k) {
        bool const code = texts[k].find("```") != std::string_view::npos || texts[k].find("~~~") != std::string_view::npos
            || (k == 0 && texts[k].starts_with("---"));
        lists[code ? 0 : 1].push_back(k);
    }
    std::atomic<std::size_t> next[2] { 0, 0 };
    auto work = [&](std::size_t first) {
        NodeArena arena;
        for (auto list : { first, 1 - first }) {
            for (auto i = next[list]++; i < lists[list].size(); i = next[list]++)
                render_piece(lists[list][i]);
        }
    };
    std::vector<std::jthread> helpers;
    auto const threads = std::clamp<std::size_t>(options.threads, 1, pieces.size());
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work, 1);
        } catch (std::system_error const&) {
            break; // no thread to be had: the pieces left are rendered here
        }
    }
    work(0);
    helpers.clear();

    // A cut inside a block the scan did not see (a fence opened in an unusual way) shows as a
    // piece whose last block runs to its end: the document is then rendered whole.
    if (budget && budget->spent())
        return {};
    if (std::any_of(pieces.begin(), pieces.end() - 1, [](Piece const& piece) { return piece.ends_open; })) {
        for (auto& piece : pieces) {
            if (budget)
                budget->refund(piece.renderer.output.size());
            piece.renderer = MarkdownRenderer {};
        }
        return render_whole();
    }
    // The joined text is the pieces' texts with a line feed between two and copy links renumbered
    // (a number grows by a few digits at most); reserved once, it is copied once.
    std::size_t total = 0;
    std::size_t links = 0;
    for (auto const& piece : pieces) {
        total += piece.renderer.output.size() + 1;
        links += piece.renderer.code_blocks.size();
    }
    whole.output.reserve(total + 8 * links);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        // Centering, an anchor or a comment left open by an HTML block changes how the next piece
        // renders; that piece is rendered again, in place.
        if (whole.center_tag || whole.html_link || whole.in_html_comment) {
            if (budget)
                budget->refund(pieces[k].renderer.output.size());
            render_run(whole, texts[k], RunKind::Continuation);
        } else
            join(whole, pieces[k].renderer);
        pieces[k].renderer = MarkdownRenderer {};
    }
    return { std::move(whole.output), std::move(whole.code_blocks) };
}

}

bool BudgetTracker::charge(std::size_t bytes)
{
    if (m_output.fetch_add(bytes, std::memory_order_relaxed) + bytes > m_budget.max_output_bytes)
        spend(RenderOverrun::Size);
    return !spent();
}

void BudgetTracker::refund(std::size_t bytes)
{
    m_output.fetch_sub(bytes, std::memory_order_relaxed);
}

bool BudgetTracker::check_time()
{
    if (std::chrono::steady_clock::now() >= m_budget.deadline)
        spend(RenderOverrun::Time);
    return !spent();
}

void BudgetTracker::spend(RenderOverrun why)
{
    int expected = no_overrun;
    m_overrun.compare_exchange_strong(expected, int(why), std::memory_order_relaxed);
}

std::optional<RenderOverrun> BudgetTracker::overrun() const
{
    auto const why = m_overrun.load(std::memory_order_relaxed);
    if (why == no_overrun)
        return std::nullopt;
    return RenderOverrun(why);
}

RenderedMarkdown render(std::string_view document, std::size_t width)
{
    return render(document, width, PieceOptions {});
}

RenderedMarkdown render(std::string_view document, std::size_t width, PieceOptions options)
{
    return render_bounded(document, width, options, nullptr);
}

std::expected<RenderedMarkdown, RenderOverrun> render_within(
    std::string_view document, std::size_t width, RenderBudget budget, PieceOptions options)
{
    BudgetTracker tracker(budget);
    auto rendered = render_bounded(document, width, options, &tracker);
    // A render that ran out anywhere is abandoned as a whole, never shown cut short.
    if (auto const why = tracker.overrun())
        return std::unexpected(*why);
    return rendered;
}

}
