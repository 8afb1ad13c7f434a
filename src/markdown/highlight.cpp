#include "markdown/highlight.hpp"

#include "markdown/textmate.hpp"
#include "sys/embed.hpp"
#include "sys/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <mutex>

QV_DECLARE_EMBEDDED(code_grammars)

namespace quorvex::markdown {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<ThemeRow, 18> theme_rows { {
    { "comment, punctuation.definition.comment", 16, 0 },
    { "string, punctuation.definition.string", 2, 0 },
    { "string.regexp, constant.character.escape", 6, 0 },
    { "constant.numeric, constant.language, constant.character, support.constant", 3, 0 },
    { "keyword, storage", 5, 0 },
    { "keyword.operator, punctuation", 255, 0 },
    { "entity.name.function, support.function, support.macro, variable.function", 4, 0 },
    { "entity.name.type, entity.name.class, entity.name.struct, entity.name.enum, entity.name.trait, support.type, support.class, entity.other.inherited-class", 3, 0 },
    { "entity.name.tag, variable.language, variable.other.readwrite.shell, punctuation.definition.variable.shell", 1, 0 },
    { "entity.other.attribute-name, variable.parameter.option, punctuation.definition.parameter", 6, 0 },
    { "meta.mapping.key string, meta.mapping.key punctuation.definition.string, entity.name.tag.toml, entity.name.tag.yaml, support.type.property-name", 4, 0 },
    { "entity.name.section, entity.name.table, markup.heading", 4, 1 },
    { "markup.inserted, punctuation.definition.inserted", 2, 0 },
    { "markup.deleted, punctuation.definition.deleted", 1, 0 },
    { "markup.changed", 3, 0 },
    { "meta.diff.header, meta.diff.range, punctuation.definition.range.diff", 6, 0 },
    { "markup.bold", 255, 1 },
    { "markup.italic", 255, 4 },
} };

struct Selector {
    std::vector<std::string> parts; // scopes, outermost first
    std::size_t row { 0 };
};

struct CatalogueEntry {
    std::string name;
    std::string scope;
    std::vector<std::string> extensions;
};

struct CodeTheme {
    std::vector<Selector> selectors;
    std::vector<CatalogueEntry> catalogue;
    textmate::Registry registry;
    std::mutex mutex; // the registry compiles lazily; one highlighting at a time
};

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::vector<std::string> split_words(std::string_view text, char separator)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        auto const at = text.find(separator);
        auto word = text.substr(0, at);
        while (!word.empty() && word.front() == ' ')
            word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ')
            word.remove_suffix(1);
        if (!word.empty())
            out.emplace_back(word);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return out;
}

CodeTheme& code_theme()
{
    static CodeTheme* theme = [] {
        auto* t = new CodeTheme();
        for (std::size_t row = 0; row < theme_rows.size(); ++row)
            for (auto const& selector : split_words(theme_rows[row].selectors, ','))
                t->selectors.push_back({ split_words(selector, ' '), row });
        auto const bundle = sys::embedded_text(QV_EMBEDDED(code_grammars));
        auto const newline = bundle.find('\n');
        if (newline == std::string_view::npos)
            return t;
        try {
            auto const index = nlohmann::json::parse(bundle.substr(0, newline));
            auto const blobs = bundle.substr(newline + 1);
            for (auto const& entry : index) {
                CatalogueEntry grammar { entry.at("name").get<std::string>(), entry.at("scope").get<std::string>(), {} };
                for (auto const& extension : entry.at("extensions"))
                    grammar.extensions.push_back(lower(extension.get<std::string>()));
                auto const offset = entry.at("offset").get<std::size_t>();
                auto const length = entry.at("length").get<std::size_t>();
                if (offset > blobs.size() || length > blobs.size() - offset)
                    continue;
                t->registry.add(grammar.scope, blobs.substr(offset, length));
                t->catalogue.push_back(std::move(grammar));
            }
        } catch (std::exception const&) {
            t->catalogue.clear();
        }
        return t;
    }();
    return *theme;
}

bool scope_matches(std::string_view selector, std::string_view scope)
{
    return scope.starts_with(selector) && (scope.size() == selector.size() || scope[selector.size()] == '.');
}

std::size_t atom_count(std::string_view scope)
{
    return std::size_t(std::count(scope.begin(), scope.end(), '.')) + 1;
}

// Specificity of a selector on a scope stack: for each part from the last, the depth where it
// matched and its number of atoms. None when it does not match.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> match_selector(
    Selector const& selector, std::vector<std::string_view> const& scopes)
{
    std::vector<std::pair<std::size_t, std::size_t>> score;
    std::size_t limit = scopes.size();
    for (auto part = selector.parts.rbegin(); part != selector.parts.rend(); ++part) {
        bool found = false;
        while (limit > 0) {
            --limit;
            if (scope_matches(*part, scopes[limit])) {
                score.emplace_back(limit + 1, atom_count(*part));
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return score;
}

std::string parameters_for(std::vector<std::string_view> const& scopes, CodeTheme const& theme)
{
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> best;
    std::size_t best_row = theme_rows.size();
    for (auto const& selector : theme.selectors) {
        auto score = match_selector(selector, scopes);
        if (score && (!best || *score >= *best)) {
            best = std::move(score);
            best_row = selector.row;
        }
    }
    if (best_row == theme_rows.size())
        return {};
    auto const& row = theme_rows[best_row];
    std::string out;
    auto add = [&](std::string_view parameter) {
        if (!out.empty())
            out += ';';
        out += parameter;
    };
    if (row.style & 1)
        add("1");
    if (row.style & 4)
        add("3");
    if (row.colour < 8)
        add(std::to_string(30 + row.colour));
    else if (row.colour == 16)
        add("2");
    return out;
}

std::string const& parameters_of(textmate::ScopeNode const& node, CodeTheme const& theme)
{
    // The style cache of a node holds an index into this table of parameter texts.
    static std::deque<std::string> texts; // stable: runs keep pointers to their texts
    if (!node.style) {
        std::vector<std::string_view> scopes;
        for (auto const* n = &node; n; n = n->parent)
            scopes.push_back(n->name);
        std::reverse(scopes.begin(), scopes.end());
        auto text = parameters_for(scopes, theme);
        auto it = std::find(texts.begin(), texts.end(), text);
        if (it == texts.end())
            it = texts.insert(texts.end(), std::move(text));
        node.style = std::uint16_t(it - texts.begin());
    }
    return texts[*node.style];
}

// A code line as the regular-expression engine reads it. On ill-formed UTF-8 the engine and the
// terminal disagree on where characters end: the engine takes a lead byte with whatever follows
// it as one character (D2 EF, then BF and BD alone), where the terminal and display_width take
// each maximal ill-formed subpart as one U+FFFD (D2, then EF BF BD). A colour change at a boundary
// of the engine's could then fall inside a character the terminal reads, so the colouring alone
// would change the characters shown, their width and where the line wraps; and the engine's
// behaviour on ill-formed input is undefined besides. So the engine reads a copy in which each
// ill-formed subpart is U+FFFD, and its offsets map back to character boundaries of the line.
class EngineText {
public:
    explicit EngineText(std::string_view line)
    {
        if (sys::unicode::is_valid_utf8(line)) {
            m_text = line;
            return;
        }
        m_text.reserve(line.size() + 8);
        m_line_offsets.reserve(line.size() + 9);
        for (std::size_t at = 0; at < line.size();) {
            auto const rest = line.substr(at);
            auto const [code_point, length] = sys::unicode::decode_utf8(rest);
            auto const start = m_text.size();
            if (code_point == sys::unicode::replacement_character && !rest.starts_with("\xEF\xBF\xBD"))
                sys::unicode::append_utf8(m_text, sys::unicode::replacement_character);
            else
                m_text.append(rest.substr(0, length));
            // An offset inside a character (the engine never gives one on valid text) moves to
            // the character's end, so no offset falls inside one.
            m_line_offsets.push_back(at);
            m_line_offsets.insert(m_line_offsets.end(), m_text.size() - start - 1, at + length);
            at += length;
        }
        m_line_offsets.push_back(line.size());
    }

    [[nodiscard]] std::string_view text() const { return m_text; }

    // The line's offset for an offset in the text (at most the text's size).
    [[nodiscard]] std::size_t line_offset(std::size_t offset) const
    {
        return m_line_offsets.empty() ? offset : m_line_offsets[std::min(offset, m_line_offsets.size() - 1)];
    }

private:
    std::string m_text;
    std::vector<std::size_t> m_line_offsets; // empty when the text is the line itself
};

}

void build_code_theme()
{
    (void)code_theme();
}

std::string theme_parameters(std::vector<std::string_view> const& scopes)
{
    return parameters_for(scopes, code_theme());
}

std::optional<std::string> grammar_for_fence(std::string_view info)
{
    auto const& theme = code_theme();
    while (!info.empty() && (info.front() == ' ' || info.front() == '\t'))
        info.remove_prefix(1);
    auto const token = lower(info.substr(0, std::min(info.find(' '), info.find('\t'))));
    if (token.empty())
        return std::nullopt;
    for (auto it = theme.catalogue.rbegin(); it != theme.catalogue.rend(); ++it)
        if (std::find(it->extensions.begin(), it->extensions.end(), token) != it->extensions.end())
            return it->name;
    for (auto it = theme.catalogue.rbegin(); it != theme.catalogue.rend(); ++it)
        if (lower(it->name) == token)
            return it->name;
    return std::nullopt;
}

std::optional<std::vector<std::string>> highlight_code(
    std::string_view info, std::vector<std::string> const& lines, std::chrono::milliseconds time_limit)
{
    auto name = grammar_for_fence(info);
    if (!name)
        return std::nullopt;
    auto& theme = code_theme();
    auto const entry = std::find_if(theme.catalogue.begin(), theme.catalogue.end(), [&](CatalogueEntry const& e) { return e.name == *name; });
    std::lock_guard lock(theme.mutex);
    auto tokenizer = textmate::Tokenizer::create(theme.registry, entry->scope, Clock::now() + time_limit);
    if (!tokenizer)
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (auto const& line : lines) {
        EngineText const engine_text(line);
        auto tokens = tokenizer->tokenize_line(engine_text.text());
        if (!tokens)
            return std::nullopt;
        std::string styled;
        std::string_view const text(line);
        std::string const* run_parameters = nullptr; // texts are unique, so pointers compare them
        std::size_t run_start = 0;
        auto finish_run = [&](std::size_t run_end) {
            if (run_end <= run_start)
                return;
            auto const piece = text.substr(run_start, run_end - run_start);
            if (run_parameters && !run_parameters->empty()) {
                styled += "\x1b[";
                styled += *run_parameters;
                styled += 'm';
                styled += piece;
                styled += "\x1b[0m";
            } else {
                styled += piece;
            }
        };
        std::size_t start = 0;
        for (auto const& token : *tokens) {
            auto const* parameters = &parameters_of(*token.scopes, theme);
            if (parameters != run_parameters) {
                finish_run(start);
                run_parameters = parameters;
                run_start = start;
            }
            start = engine_text.line_offset(token.end);
        }
        // The tokens cover the line; should they not, its rest still shows, in the last colour.
        finish_run(text.size());
        out.push_back(std::move(styled));
    }
    return out;
}

}
