/*
 * Turns Markdown into styled terminal text by walking cmark's tree once and feeding a
 * MarkdownRenderer, which holds the state that the walk and its helpers share. A run first takes
 * off front matter (whole documents only), parses the rest, marks alerts, then handles the enter
 * and exit event of each node. Inline nodes append text and escape codes to `pending`; block nodes
 * push and pop prefixes, lists and tables. flush_paragraph wraps `pending` to the free width and
 * emit_line writes each line behind the open prefixes into `output`. A block calls start_block
 * before it pushes its own style or prefix, because start_block flushes what came before and
 * clears the style, link and image stacks.
 */
#include "markdown/render.hpp"

#include "markdown/ansi_text.hpp"
#include "markdown/node_arena.hpp"
#include "sys/unicode.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace quorvex::markdown {

namespace {

constexpr std::string_view reset = "\x1b[0m";
// Used as both the first and the later prefix of a quote, so each line of it shows the bar. It
// resets itself, so the dim style does not spread to the text after it.
constexpr std::string_view quote_bar = "\x1b[2m\u2502\x1b[0m ";

// Returns a view into the caller's text, so the result lives no longer than that text does.
std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && sys::unicode::is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls `line` for each line of `text`: split at line feeds, a carriage return before one
// dropped, no line after a final line feed.
template<typename F>
void for_each_line(std::string_view text, F&& line)
{
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto piece = text.substr(0, end);
        // Only a return that stands before a line feed is dropped; one at the very end of a text
        // without a final line feed stays. "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && piece.ends_with('\r'))
            piece.remove_suffix(1);
        line(piece);
        if (end == std::string_view::npos)
            break;
        // After a final line feed this leaves nothing and the loop ends, while an empty line in
        // the middle still reaches the callback: "a\n\nb\n" gives "a", "" and "b".
        text.remove_prefix(end + 1);
    }
}

// Changes A to Z only and leaves other bytes alone, so the bytes of UTF-8 characters pass through
// and the locale has no say.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// --- Our passes on cmark's tree -------------------------------------------------------------------

struct AlertStyle {
    // Compared with the lower-cased kind from the document, so an entry here has to be lower case
    // to match.
    std::string_view marker;
    std::string_view colour;
    std::string_view title;
};

constexpr std::array<AlertStyle, 5> alert_styles { {
    { "note", "\x1b[34m", "Note" },
    { "tip", "\x1b[32m", "Tip" },
    { "important", "\x1b[35m", "Important" },
    { "warning", "\x1b[33m", "Warning" },
    { "caution", "\x1b[31m", "Caution" },
} };

// The two kinds of piece a definition list is cut into: a title is written bold, a definition is
// indented.
enum class Segment : std::uint8_t { Title, Definition };

// What the passes found, kept beside the tree and keyed by node address. An entry is good only
// while its node is alive. `alerts` is filled before the walk, the other two maps while the walk
// enters paragraphs.
struct Passes {
    // Block quotes that are alerts, with the index of their style.
    std::map<cmark_node*, std::size_t> alerts;
    // Paragraphs that are definition lists: the kind of their first segment.
    std::map<cmark_node*, Segment> definition_lists;
    // Soft breaks inside them that start the next segment, with its kind.
    std::map<cmark_node*, Segment> segment_breaks;
};

// The node's text, valid while the node is unchanged.
std::string_view literal_of(cmark_node* node)
{
    auto const* text = cmark_node_get_literal(node);
    return text ? std::string_view(text) : std::string_view();
}

// GitHub's alert syntax: the first line of a quote is "[!KIND]" alone. The marker's text nodes
// and the line end after it are removed from the tree.
void find_alert(cmark_node* quote, Passes& passes)
{
    auto* paragraph = cmark_node_first_child(quote);
    if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH)
        return;
    // cmark may split "[!NOTE]" over several text nodes, as brackets are parsed apart from words,
    // so the pieces are joined before they are compared and remembered so that they can be removed
    // together.
    std::string marker;
    std::vector<cmark_node*> marker_nodes;
    auto* node = cmark_node_first_child(paragraph);
    for (; node && cmark_node_get_type(node) == CMARK_NODE_TEXT; node = cmark_node_next(node)) {
        marker += literal_of(node);
        marker_nodes.push_back(node);
        // The longest marker, "[!IMPORTANT]", has 12 characters, so a longer run of text cannot be
        // one unless padded; giving up here avoids gathering a whole paragraph.
        if (marker.size() > 16)
            return;
    }
    // The marker has to fill its line: the text run must end at a line end or at the end of the
    // paragraph. Emphasis, code or a link after it means an ordinary quote.
    if (node && cmark_node_get_type(node) != CMARK_NODE_SOFTBREAK && cmark_node_get_type(node) != CMARK_NODE_LINEBREAK)
        return;
    auto const word = sys::unicode::trim_ascii(marker);
    if (!word.starts_with("[!") || !word.ends_with("]"))
        return;
    std::string kind;
    // Drops the two characters in front and the one behind: "[!TIP]" has 6, so 3 are taken from
    // position 2. The checks above ensure at least 3 characters, so the length cannot wrap below
    // zero; "[!]" gives an empty kind, which matches no style.
    for (char c : word.substr(2, word.size() - 3))
        kind += ascii_lower(c);
    for (std::size_t i = 0; i < alert_styles.size(); ++i) {
        if (alert_styles[i].marker != kind)
            continue;
        // The line end goes too, or the alert's text would start with the space that a soft break
        // turns into.
        if (node)
            marker_nodes.push_back(node);
        // Nothing is removed until a style has matched, so a quote with an unknown kind such as
        // "[!FOO]" keeps its text and is shown as a plain quote.
        for (auto* dropped : marker_nodes) {
            cmark_node_unlink(dropped);
            cmark_node_free(dropped);
        }
        // A marker alone in its paragraph leaves an empty one behind. It is removed here, before
        // the render's iterator exists, so no iterator can be left pointing at a freed node.
        if (!cmark_node_first_child(paragraph)) {
            cmark_node_unlink(paragraph);
            cmark_node_free(paragraph);
        }
        passes.alerts.emplace(quote, i);
        return;
    }
}

// A paragraph of title lines followed by lines that start with ": " is a definition list; a line
// without the colon continues the definition before it.
void find_definition_list(cmark_node* paragraph, Passes& passes)
{
    std::vector<cmark_node*> breaks;
    // One entry more than `breaks`: line i starts right after breaks[i - 1]. An entry may be null
    // when nothing follows, which starts_definition accepts. Only the paragraph's direct children
    // are looked at, so a soft break inside emphasis or a link does not start a line here.
    std::vector<cmark_node*> line_starts { cmark_node_first_child(paragraph) };
    for (auto* node = cmark_node_first_child(paragraph); node; node = cmark_node_next(node)) {
        if (cmark_node_get_type(node) == CMARK_NODE_SOFTBREAK) {
            breaks.push_back(node);
            line_starts.push_back(cmark_node_next(node));
        }
    }
    if (breaks.empty())
        return;
    auto starts_definition = [](cmark_node* node) {
        if (!node || cmark_node_get_type(node) != CMARK_NODE_TEXT)
            return false;
        auto const text = literal_of(node);
        // A lone ":" counts as a definition that is empty or begins with another inline node.
        // ":word" does not count, since the space is required.
        return text.starts_with(": ") || text == ":";
    };
    // A definition needs a title before it, so a paragraph that opens with ": " stays an ordinary
    // one.
    if (starts_definition(line_starts[0]))
        return;
    std::size_t first_definition = 0;
    for (std::size_t i = 1; i < line_starts.size(); ++i) {
        if (starts_definition(line_starts[i])) {
            first_definition = i;
            break;
        }
    }
    if (first_definition == 0)
        return;
    passes.definition_lists.emplace(paragraph, Segment::Title);
    for (std::size_t i = 1; i < line_starts.size(); ++i) {
        bool const definition = starts_definition(line_starts[i]);
        if (i < first_definition)
            passes.segment_breaks.emplace(breaks[i - 1], Segment::Title);
        else if (definition)
            passes.segment_breaks.emplace(breaks[i - 1], Segment::Definition);
        if (definition) {
            // Copied before the node is changed, because setting the literal releases the text
            // that the view points to. The colon goes first, then the space if there is one: ": x"
            // becomes "x" and ":" becomes empty. Only the text changes, not the tree's shape, so
            // this is allowed while the render's iterator is running.
            auto text = std::string(literal_of(line_starts[i]).substr(1));
            if (!text.empty())
                text.erase(0, 1);
            cmark_node_set_literal(line_starts[i], text.c_str());
        }
    }
}

// Finds the alerts before the walk, since it takes nodes out of the tree. Only the block structure
// is visited (quotes hold alerts, and only lists, items, footnotes and quotes hold quotes): the
// inline nodes, most of the tree, are left to the render's own walk. Definition lists are found
// there too, as each paragraph is entered.
Passes run_passes(cmark_node* document)
{
    Passes passes;
    // An explicit stack instead of recursion, so deeply nested quotes and lists cannot use up the
    // call stack. The order of visits does not matter, since each quote is judged by its own first
    // paragraph.
    std::vector<cmark_node*> pending { document };
    while (!pending.empty()) {
        auto* node = pending.back();
        pending.pop_back();
        for (auto* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            switch (cmark_node_get_type(child)) {
            case CMARK_NODE_BLOCK_QUOTE:
                // Changes only what lies inside the quote, so the sibling loop can go on from
                // `child`, and the quote is searched for inner quotes after its marker is gone.
                find_alert(child, passes);
                pending.push_back(child);
                break;
            case CMARK_NODE_LIST:
            case CMARK_NODE_ITEM:
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                pending.push_back(child);
                break;
            default:
                break;
            }
        }
    }
    return passes;
}

}

// Splits a leading block between "---" and a closing "---" or "..." into its content and the text
// after it, both views into `text`. Without a closing line there is no front matter and the whole
// text stays Markdown.
std::optional<std::pair<std::string_view, std::string_view>> split_front_matter(std::string_view text)
{
    auto first_end = text.find('\n');
    if (first_end == std::string_view::npos || trim_end(text.substr(0, first_end)) != "---")
        return std::nullopt;
    std::size_t position = first_end + 1;
    while (position < text.size()) {
        auto end = text.find('\n', position);
        auto const line = trim_end(text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
        if (line == "---" || line == "...") {
            // The content keeps its last line feed and leaves out both fences. In "---\na:
            // 1\n---\nText" the closing fence starts at 9, so the content is the 5 characters from
            // 4, "a: 1\n", and the rest is "Text".
            auto const yaml = text.substr(first_end + 1, position - first_end - 1);
            auto const rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            return std::pair(yaml, rest);
        }
        if (end == std::string_view::npos)
            break;
        position = end + 1;
    }
    return std::nullopt;
}

namespace {

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
// A tree in a node arena is dropped with its run, not freed.
struct NodeDeleter {
    // Set from the allocator the parser was given: calling cmark_node_free on an arena tree would
    // be wrong, and skipping it for a heap tree would leak.
    bool in_arena;
    void operator()(cmark_node* node) const
    {
        if (!in_arena)
            cmark_node_free(node);
    }
};

// An arena holds every buffer cmark ever grew, several times the document; texts larger than
// this are parsed on the heap, where a tree takes less.
constexpr std::size_t arena_text_limit = 512 * 1024;

// Call inside a `NodeArena::Run` that outlives the tree.
std::unique_ptr<cmark_node, NodeDeleter> parse(std::string_view text)
{
    // The registry of extensions is shared by the whole process, so it is filled once even when
    // several threads parse their first text together.
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    // A null arena selects cmark's own allocator. The same choice is handed to the deleter at the
    // end, so the two have to stay in step.
    auto* const arena = text.size() <= arena_text_limit ? NodeArena::memory() : nullptr;
    int const options = CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(arena ? cmark_parser_new_with_mem(options, arena) : cmark_parser_new(options));
    // The extensions must be attached before the text is fed, because tables are recognised during
    // block parsing. A name that is not found is skipped and its syntax stays plain text.
    for (char const* name : { "table", "strikethrough", "autolink", "tasklist" }) {
        if (auto* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    // While it parses inlines, cmark-gfm switches its extensions' characters ("~", ":", "w") on
    // in a table that all parsers share, and off when it is done: a parser finishing on one
    // thread would switch strikethrough and autolinks off under another. Block parsing, above,
    // touches no shared state and runs in parallel.
    static std::mutex inline_pass;
    std::lock_guard const lock(inline_pass);
    return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()), NodeDeleter { arena != nullptr });
}

// Several codes are joined into one string so that a heading takes a single push and a single pop.
// Levels past 3 share plain bold.
std::string_view heading_style(int level)
{
    switch (level) {
    case 1: return "\x1b[1m\x1b[4m";
    case 2: return "\x1b[1m\x1b[36m";
    case 3: return "\x1b[1m\x1b[33m";
    default: return "\x1b[1m";
    }
}

// The events of one run, taken from cmark's tree.
class EventWalker {
public:
    EventWalker(MarkdownRenderer& renderer, RunKind kind)
        : r(renderer)
        , m_nested(kind == RunKind::Nested)
    {
    }

    // Returns whether the run's last top-level block is a fenced code block or an HTML block
    // that the end of `text` cut off rather than closed.
    bool walk(std::string_view text, RunKind kind)
    {
        // Runs of other kinds may start in the middle of something, where "---" is a rule and not
        // front matter. The YAML goes through the same path as a fenced block marked "yaml".
        if (kind == RunKind::Document) {
            if (auto front = split_front_matter(text)) {
                r.start_block();
                r.code_block = std::pair(std::string("yaml"), std::string(front->first));
                end_code_block(r);
                text = front->second;
            }
        }
        // Declared before `document` so that it is destroyed after it; the tree may live in the
        // arena this run holds.
        NodeArena::Run const run;
        auto document = parse(text);
        bool const ends_open = last_block_reaches_end(document.get(), text);
        auto passes = run_passes(document.get());
        // Points at a local, so enter and exit may be called only from within this function.
        m_passes = &passes;
        auto* iter = cmark_iter_new(document.get());
        std::size_t events = 0;
        for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
            // The clock is read every so many nodes: a node costs far less than reading it.
            if (r.budget && ++events % 256 == 0 && !r.budget->check_time())
                break;
            auto* node = cmark_iter_get_node(iter);
            if (event == CMARK_EVENT_ENTER)
                enter(node);
            else if (event == CMARK_EVENT_EXIT)
                exit(node);
        }
        cmark_iter_free(iter);
        // Writes inline text that no later block flushed, such as what was gathered before an
        // early stop.
        r.flush_paragraph();
        return ends_open;
    }

private:
    // A closed fence or HTML block ends before the text's last line; one that runs to the end
    // of the text may go on in what follows it.
    static bool last_block_reaches_end(cmark_node* document, std::string_view text)
    {
        auto* last = cmark_node_last_child(document);
        if (!last)
            return false;
        auto const type = cmark_node_get_type(last);
        if (type == CMARK_NODE_CODE_BLOCK) {
            int length = 0;
            int offset = 0;
            // Indented code has no closing line to wait for, so it is never reported as cut off.
            char fence = 0;
            if (cmark_node_get_fenced(last, &length, &offset, &fence) == 0)
                return false;
        } else if (type != CMARK_NODE_HTML_BLOCK) {
            return false;
        }
        // Counts a last line without a line feed too, so "a\nb" and "a\nb\n" both have 2 lines.
        auto const lines = std::count(text.begin(), text.end(), '\n') + (text.ends_with('\n') ? 0 : 1);
        return cmark_node_get_end_line(last) >= lines;
    }

    // True only for a paragraph that is a direct child of an item; one in a quote inside a tight
    // item is spaced like any other.
    static bool in_tight_list(cmark_node* paragraph)
    {
        auto* item = cmark_node_parent(paragraph);
        if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
            return false;
        auto* list = cmark_node_parent(item);
        return list && cmark_node_get_list_tight(list);
    }

    void start_segment(Segment segment)
    {
        r.start_block();
        if (segment == Segment::Title) {
            r.push_style("\x1b[1m");
        } else {
            r.prefixes.push_back({ "    ", "    ", false, false, false });
        }
        m_segment = segment;
    }

    // Closes what start_segment opened, by m_segment. A title pops its style before the flush, or
    // the reset that pop_style writes would be left in `pending` for the next block. A definition
    // flushes before its prefix goes, so that its lines are still indented. Only a definition asks
    // for a blank line, which keeps a title right above its definition.
    void end_segment()
    {
        if (m_segment == Segment::Title) {
            r.pop_style();
            r.flush_paragraph();
        } else {
            r.flush_paragraph();
            if (!r.prefixes.empty())
                r.prefixes.pop_back();
            r.blank_pending = true;
        }
    }

    void enter(cmark_node* node)
    {
        auto const type = cmark_node_get_type(node);
        if (type == CMARK_NODE_PARAGRAPH) {
            // Has to run before the children are visited, since it decides how their soft breaks
            // are treated and removes the colons from their text.
            find_definition_list(node, *m_passes);
            if (auto it = m_passes->definition_lists.find(node); it != m_passes->definition_lists.end()) {
                r.start_block();
                start_segment(it->second);
                return;
            }
            r.start_block();
            return;
        }
        if (type == CMARK_NODE_SOFTBREAK) {
            if (auto it = m_passes->segment_breaks.find(node); it != m_passes->segment_breaks.end()) {
                end_segment();
                start_segment(it->second);
            } else {
                // Source line ends become spaces because the paragraph is wrapped afresh to the
                // terminal's width.
                r.pending += ' ';
            }
            return;
        }
        std::string_view const kind = cmark_node_get_type_string(node);
        switch (type) {
        case CMARK_NODE_HEADING:
            r.start_block();
            r.push_style(heading_style(cmark_node_get_heading_level(node)));
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            r.start_block();
            r.prefixes.push_back({ std::string(quote_bar), std::string(quote_bar), false, false, false });
            // The title is written after the quote's prefix is pushed, so it stands behind the bar
            // as the quote's first line.
            if (auto it = m_passes->alerts.find(node); it != m_passes->alerts.end()) {
                auto const& alert = alert_styles[it->second];
                r.emit_line(std::string("\x1b[1m").append(alert.colour).append(alert.title).append(reset));
            }
            return;
        case CMARK_NODE_LIST:
            r.start_block();
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
                r.lists.emplace_back(true, std::uint64_t(std::max(0, cmark_node_get_list_start(node))));
            else
                r.lists.emplace_back(false, 0);
            return;
        case CMARK_NODE_ITEM:
            r.start_block();
            // A task item has the same node type as a plain one here, so only the type's name
            // tells them apart.
            start_item(node, kind == "tasklist");
            return;
        case CMARK_NODE_CODE_BLOCK: {
            r.start_block();
            auto const* info = cmark_node_get_fence_info(node);
            int length = 0;
            int offset = 0;
            char fence = 0;
            bool const fenced = cmark_node_get_fenced(node, &length, &offset, &fence) != 0;
            r.code_block = std::pair(std::string(fenced && info ? info : ""), std::string(literal_of(node)));
            end_code_block(r);
            return;
        }
        case CMARK_NODE_HTML_BLOCK:
            r.start_block();
            r.html_block = literal_of(node);
            end_html_block(r, m_nested);
            return;
        case CMARK_NODE_THEMATIC_BREAK:
            r.start_block();
            render_rule(r);
            return;
        case CMARK_NODE_FOOTNOTE_DEFINITION: {
            r.start_block();
            // Definitions take the labels of the references in order of first use: after
            // references a, b, a the first definition is labelled a and the second b. This relies
            // on definitions being visited after the references and in that order. One with no
            // label left is numbered from 1.
            std::string label = m_next_definition < m_footnote_labels.size() ? m_footnote_labels[m_next_definition] : std::to_string(m_next_definition + 1);
            ++m_next_definition;
            auto first = "\x1b[2m[" + sanitize_text(label) + "]\x1b[0m ";
            // Later lines are indented by the width on screen and not by the byte count, which
            // includes the escape codes: "[1] " gives 4 spaces.
            r.prefixes.push_back({ first, std::string(display_width(first), ' '), false, false, false });
            return;
        }
        case CMARK_NODE_TEXT:
            r.pending += sanitize_text(literal_of(node));
            return;
        case CMARK_NODE_CODE:
            r.push_style("\x1b[36m");
            r.pending += sanitize_text(literal_of(node));
            r.pop_style();
            return;
        case CMARK_NODE_LINEBREAK:
            r.pending += '\n';
            return;
        case CMARK_NODE_HTML_INLINE:
            inline_html(r, literal_of(node));
            return;
        case CMARK_NODE_FOOTNOTE_REFERENCE: {
            auto label = std::string(literal_of(node));
            if (m_seen_labels.insert(label).second)
                m_footnote_labels.push_back(label);
            r.push_style("\x1b[2m");
            r.pending += "[" + sanitize_text(label) + "]";
            r.pop_style();
            return;
        }
        case CMARK_NODE_EMPH:
            r.push_style("\x1b[3m");
            return;
        case CMARK_NODE_STRONG:
            r.push_style("\x1b[1m");
            return;
        case CMARK_NODE_LINK: {
            auto const* url = cmark_node_get_url(node);
            r.open_link(url ? url : "");
            return;
        }
        case CMARK_NODE_IMAGE:
            // Marks where the alternative text starts. The image's children write into `pending`
            // as usual, and the exit event takes that text back out.
            r.images.push_back(r.pending.size());
            return;
        default:
            break;
        }
        if (kind == "strikethrough") {
            r.push_style("\x1b[9m");
        } else if (kind == "table") {
            r.start_block();
            TableState table;
            auto const columns = cmark_gfm_extensions_get_table_columns(node);
            auto const* alignments = cmark_gfm_extensions_get_table_alignments(node);
            for (std::uint16_t i = 0; i < columns; ++i) {
                auto const a = alignments ? alignments[i] : 0;
                table.alignments.push_back(a == 'c' ? Alignment::Center : a == 'r' ? Alignment::Right : Alignment::Left);
            }
            r.table = std::move(table);
        } else if (kind == "table_header" || kind == "table_row") {
            if (r.table)
                r.table->rows.emplace_back();
        } else if (kind == "table_cell") {
            // A cell is gathered in `pending` like a paragraph, then moved into its row on exit.
            // It is not flushed, because the table is laid out only once all its rows are known.
            r.pending.clear();
        }
    }

    void exit(cmark_node* node)
    {
        auto const type = cmark_node_get_type(node);
        std::string_view const kind = cmark_node_get_type_string(node);
        switch (type) {
        case CMARK_NODE_PARAGRAPH:
            if (m_passes->definition_lists.contains(node)) {
                end_segment();
                r.blank_pending = true;
                return;
            }
            // The text stays in `pending` and asks for no blank line; the item's exit or the next
            // block flushes it, so tight items follow each other directly.
            if (in_tight_list(node))
                return;
            r.flush_paragraph();
            r.blank_pending = true;
            // A spaced paragraph makes the innermost open item loose, passing over quotes or other
            // prefixes in between. The exit of a list nested in that item reads the mark.
            for (auto it = r.prefixes.rbegin(); it != r.prefixes.rend(); ++it) {
                if (it->is_item) {
                    it->loose = true;
                    break;
                }
            }
            return;
        case CMARK_NODE_HEADING:
            r.pop_style();
            r.flush_paragraph();
            r.blank_pending = true;
            return;
        case CMARK_NODE_BLOCK_QUOTE:
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            r.flush_paragraph();
            if (!r.prefixes.empty())
                r.prefixes.pop_back();
            r.blank_pending = true;
            return;
        case CMARK_NODE_LIST: {
            r.flush_paragraph();
            if (!r.lists.empty())
                r.lists.pop_back();
            // The list's own items have been popped by now, so the nearest item is the one around
            // this list. A list outside an item asks for a blank line; one inside a tight item
            // does not, so the outer item's next sibling follows at once.
            bool blank = true;
            for (auto it = r.prefixes.rbegin(); it != r.prefixes.rend(); ++it) {
                if (it->is_item) {
                    blank = it->loose;
                    break;
                }
            }
            r.blank_pending = blank;
            return;
        }
        case CMARK_NODE_ITEM:
            r.flush_paragraph();
            if (!r.prefixes.empty()) {
                // An item without content has written no line yet, so an empty one is written to
                // show its marker before the prefix is dropped.
                if (!r.prefixes.back().used)
                    r.emit_line("");
                r.prefixes.pop_back();
            }
            return;
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
            r.pop_style();
            return;
        case CMARK_NODE_LINK:
            r.close_link();
            return;
        case CMARK_NODE_IMAGE: {
            if (r.images.empty())
                return;
            // The position is capped in case `pending` has become shorter since the image was
            // entered, so neither the view nor the resize goes past the end.
            auto const position = std::min(r.images.back(), r.pending.size());
            r.images.pop_back();
            // Styles used inside the alternative text leave escape codes behind, and these would
            // break the italic that is put around it.
            auto const alt = strip_ansi(std::string_view(r.pending).substr(position));
            r.pending.resize(position);
            r.write_italic(alt.empty() ? std::string("[image]") : "[image: " + alt + "]");
            return;
        }
        default:
            break;
        }
        if (kind == "strikethrough") {
            r.pop_style();
        } else if (kind == "table") {
            end_table(r);
        } else if (kind == "table_cell") {
            auto cell = std::move(r.pending);
            // A moved-from string is valid but its content is not specified, so it is cleared
            // before the next cell uses it.
            r.pending.clear();
            if (r.table && !r.table->rows.empty())
                r.table->rows.back().push_back(std::move(cell));
        }
    }

    void start_item(cmark_node* node, bool task)
    {
        // Only an outermost item gets the two extra spaces; an inner one is already indented by
        // the prefix of the item around it.
        bool const top_level = std::none_of(r.prefixes.begin(), r.prefixes.end(), [](BlockPrefix const& p) { return p.is_item; });
        std::string marker;
        if (!r.lists.empty() && r.lists.back().first) {
            marker = std::to_string(r.lists.back().second) + ". ";
            ++r.lists.back().second;
        } else {
            marker = "\u2022 ";
        }
        if (task) {
            std::string_view const box = cmark_gfm_extensions_get_tasklist_item_checked(node) ? "\u2611" : "\u2610";
            std::string replaced;
            for (std::size_t i = 0; i < marker.size();) {
                // The bullet takes three bytes in UTF-8, so it is compared and skipped as three.
                // The other bytes are copied one at a time.
                if (marker.compare(i, 3, "\u2022") == 0) {
                    replaced += box;
                    i += 3;
                } else {
                    replaced += marker[i++];
                }
            }
            marker = std::move(replaced);
        }
        auto first = (top_level ? std::string("  ") : std::string()) + marker;
        // Measured before `first` is moved away. A top-level bullet, two spaces, the bullet and a
        // space, is 4 columns wide, so its later lines start with 4 spaces.
        auto const width = display_width(first);
        r.prefixes.push_back({ std::move(first), std::string(width, ' '), false, true, false });
    }

    MarkdownRenderer& r;
    bool m_nested;
    Passes* m_passes { nullptr };
    // The kind of the open segment. One value is enough, since paragraphs do not nest and so only
    // one definition list is open at a time.
    Segment m_segment { Segment::Title };
    std::vector<std::string> m_footnote_labels;
    std::set<std::string> m_seen_labels;
    std::size_t m_next_definition { 0 };
};

}

std::size_t MarkdownRenderer::free_width() const
{
    std::size_t used = 0;
    for (auto const& prefix : prefixes)
        used += display_width(prefix.rest);
    // At least 10 columns are kept however deep the nesting, and the comparison stops the unsigned
    // subtraction from wrapping: width 80 with 4 used gives 76, width 12 with 4 used gives 10.
    return used + 10 > width ? 10 : width - used;
}

// Styles open deeper than this are kept for their pops but not written: they show nothing new,
// and each pop writes every style still open again, so emphasis opened a hundred thousand times
// in one paragraph made the text grow with the square of the depth (gigabytes at the source limit).
constexpr std::size_t max_written_styles = 32;

void MarkdownRenderer::push_style(std::string_view code)
{
    if (styles.size() < max_written_styles)
        pending += code;
    styles.emplace_back(code);
}

void MarkdownRenderer::pop_style()
{
    // With 33 styles open the last was never written, so nothing on screen has to change. With 32
    // it was, and the full reset below is needed.
    if (styles.size() > max_written_styles) {
        styles.pop_back();
        return;
    }
    if (!styles.empty())
        styles.pop_back();
    // A reset ends all styles at once, so those still open are written again: closing italic
    // inside bold writes the reset and then bold.
    pending += reset;
    for (auto const& style : styles)
        pending += style;
}

void MarkdownRenderer::write_italic(std::string_view text)
{
    push_style("\x1b[3m");
    pending += text;
    pop_style();
}

void MarkdownRenderer::open_link(std::string_view target)
{
    // The start is taken before the underline is written. It is an offset into `pending`, which is
    // why start_block drops open links when it flushes.
    links.emplace_back(pending.size(), sanitize_text(target));
    push_style("\x1b[4m");
}

void MarkdownRenderer::close_link()
{
    // Comes before the check for a recorded link, so the underline ends even when start_block has
    // cleared `links` in between.
    pop_style();
    if (links.empty())
        return;
    auto [start, target] = std::move(links.back());
    links.pop_back();
    // A target inside the same document, such as "#usage", is of no use in a terminal, so only the
    // link's text is shown.
    if (target.empty() || target.starts_with('#'))
        return;
    auto const visible = strip_ansi(std::string_view(pending).substr(std::min(start, pending.size())));
    std::string_view bare = target;
    while (bare.starts_with("mailto:"))
        bare.remove_prefix(7);
    // An autolink shows its own target, which would only be repeated. For [docs](guide.md) the two
    // differ, and the result is "docs (guide.md)" with the target dimmed.
    if (visible == bare)
        return;
    pending += ' ';
    push_style("\x1b[2m");
    pending += "(" + target + ")";
    pop_style();
}

void MarkdownRenderer::flush_paragraph()
{
    auto text = std::move(pending);
    pending.clear();
    // Measured by width and not by length, because `pending` may hold nothing but escape codes,
    // such as the reset of a style that closed after the last flush. That gives no line, and
    // flushing twice does no harm.
    if (display_width(sys::unicode::trim_ascii(text)) == 0)
        return;
    std::string body(trim_end(text));
    // Styles still open here (an unclosed tag in the document) end with the paragraph, so they
    // cannot carry over to the lines the terminal shows after it.
    if (!styles.empty())
        body += reset;
    for (auto const& line : wrap_ansi(body, free_width(), WrapMode::Words))
        emit_line(line);
}

void MarkdownRenderer::emit_line(std::string_view line)
{
    if (budget && budget->spent())
        return;
    // Taken before the blank line and the prefixes are added, so the budget is charged for these
    // too and not just for the text.
    auto const before = output.size();
    if (blank_pending) {
        blank_pending = false;
        // Several blocks may have asked for a blank line, but one is written at most, and none at
        // the top of the output. There the request is only recorded.
        if (output.empty()) {
            dropped_leading_blank = true;
        } else {
            std::string blank;
            for (auto const& prefix : prefixes)
                if (prefix.used)
                    blank += prefix.rest;
            output += trim_end(blank);
            output += '\n';
        }
    }
    for (auto& prefix : prefixes) {
        // Each prefix shows its marker once and its continuation from then on, and this applies to
        // all nesting levels on one line: a list in a list can write two markers side by side.
        output += prefix.used ? prefix.rest : prefix.first;
        prefix.used = true;
    }
    // An explicit override wins over an open centring tag; the tag counts only while the override
    // is unset.
    bool const centered = center_override == CenterOverride::On
        || (center_override == CenterOverride::Unset && center_tag.has_value());
    if (centered) {
        auto const free = free_width();
        auto const line_width = display_width(line);
        if (line_width < free)
            output.append((free - line_width) / 2, ' ');
    }
    output += line;
    output += '\n';
    if (budget)
        (void)budget->charge(output.size() - before);
}

void MarkdownRenderer::emit_lines(std::string_view text)
{
    for_each_line(text, [&](std::string_view line) { emit_line(line); });
}

void MarkdownRenderer::start_block()
{
    // Has to come before the clearing: flush_paragraph looks at `styles` to decide whether the
    // text needs a closing reset.
    flush_paragraph();
    styles.clear();
    links.clear();
    images.clear();
}

void render_events(MarkdownRenderer& renderer, std::string_view text, bool nested)
{
    // The answer about an open last block is dropped; a caller that needs it uses render_run.
    render_run(renderer, text, nested ? RunKind::Nested : RunKind::Document);
}

bool render_run(MarkdownRenderer& renderer, std::string_view text, RunKind kind)
{
    // Each run has a walker of its own, so footnote labels and definition lists start empty, while
    // open prefixes, lists and styles carry over in the renderer.
    return EventWalker(renderer, kind).walk(text, kind);
}

}
