#include "markdown/textmate.hpp"

#include "markdown/regex_literals.hpp"
#include "markdown/regex_rewrite.hpp"

#include <nlohmann/json.hpp>
#include <oniguruma.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace quorvex::markdown::textmate {

namespace {

using Json = nlohmann::json;

// Backtracking bounds of one search: a pathological pattern on a hostile line gives up within
// tens of milliseconds. Ordinary lines need far less, but not little: the C++ grammar's class
// head pattern takes some 30,000 retries on "class Counter {", so tighter bounds leave ordinary
// code uncoloured.
constexpr unsigned long retry_limit_in_match = 1'000'000;
constexpr unsigned long retry_limit_in_search = 4'000'000;
constexpr std::size_t max_stack_depth = 512;
constexpr int max_capture_depth = 6;

void ensure_onig()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
    });
}

// One pattern with, when it uses \G, a variant in which \G never matches (for searches that do
// not start where the previous rule ended).
struct Regex {
    OnigRegex plain { nullptr };
    OnigRegex without_anchor { nullptr };
    bool has_anchor { false };
    std::size_t id { 0 }; // dense, for the tokenizer's per-pattern search results
    // Literals the text must hold for a match; checked before each search, which costs far less
    // than Oniguruma's own scan of a line for the large patterns. Worked out from `source` at
    // the first search, since many patterns of a grammar (and of the grammars it embeds) are
    // compiled but never searched.
    RequiredLiterals required;
    std::string source;
    bool analysed { false };

    Regex() = default;
    Regex(Regex const&) = delete;
    Regex& operator=(Regex const&) = delete;
    ~Regex()
    {
        if (plain)
            onig_free(plain);
        if (without_anchor)
            onig_free(without_anchor);
    }
};

OnigRegex compile(std::string const& source)
{
    ensure_onig();
    OnigRegex regex = nullptr;
    OnigErrorInfo error {};
    auto const* begin = reinterpret_cast<OnigUChar const*>(source.data());
    if (onig_new(&regex, begin, begin + source.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                 ONIG_SYNTAX_DEFAULT, &error)
        != ONIG_NORMAL)
        return nullptr;
    return regex;
}

// `source` with every unescaped \G replaced by `replacement`; `found` tells whether there was one.
std::string replace_anchor(std::string const& source, std::string_view replacement, bool& found)
{
    std::string out;
    found = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
            if (source[i + 1] == 'G') {
                out += replacement;
                found = true;
            } else {
                out += source[i];
                out += source[i + 1];
            }
            ++i;
            continue;
        }
        out += source[i];
    }
    return out;
}

std::unique_ptr<Regex> make_regex(std::string const& source)
{
    auto regex = std::make_unique<Regex>();
    bool anchor = false;
    // The folded form where Oniguruma accepts it: a lookbehind may take variable-length words at
    // its top level but not deeper.
    auto compiled = source;
    if (auto faster = factor_keyword_lists(source); faster != source) {
        if (auto* folded = compile(faster)) {
            regex->plain = folded;
            compiled = std::move(faster);
        }
    }
    if (!regex->plain)
        regex->plain = compile(source);
    auto const denied = replace_anchor(compiled, "(?!)", anchor);
    regex->has_anchor = anchor;
    regex->source = source;
    if (anchor)
        regex->without_anchor = compile(denied);
    return regex;
}

bool has_back_references(std::string const& source)
{
    for (std::size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] == '\\') {
            if (source[i + 1] >= '0' && source[i + 1] <= '9')
                return true;
            ++i;
        }
    }
    return false;
}

enum class RuleKind : std::uint8_t { Container, Include, Match, BeginEnd, BeginWhile };

struct Grammar;

struct Rule {
    RuleKind kind { RuleKind::Container };
    Grammar* grammar { nullptr };
    std::string name;
    std::string content_name;
    std::string include;
    int match { -1 }; // regex index: match or begin
    std::string end_source; // end or while
    int end { -1 }; // compiled end/while when it has no back-references
    bool end_has_back_references { false };
    bool apply_end_last { false };
    std::vector<int> captures; // rule per capture number, -1 for none
    std::vector<int> end_captures;
    std::vector<int> patterns;
};

struct SearchMatch {
    std::vector<std::pair<int, int>> groups;
};

// A tokenizer's search result for one pattern in the text being scanned, valid while its stamp
// is the scan's: the first match at `from` or later, when `found`. A nested scan (of a capture)
// takes a new stamp, so the outer scan searches again what the inner one replaced.
struct CachedSearch {
    std::uint64_t stamp { 0 };
    std::size_t from { 0 };
    bool found { false };
    SearchMatch match;
    // Where the pattern's literals last occur in the text of the scan with `literal_stamp`
    // (see RequiredLiterals::limit): worked out once per scan, not once per search.
    std::uint64_t literal_stamp { 0 };
    std::size_t literal_limit { 0 };
};

// A pattern a frame tries, with what the tokenizer reads of it at every position held together,
// so that the hundreds of patterns of a large grammar are not each looked up through their rule
// and their compiled form first.
struct Candidate {
    Regex* regex;
    std::size_t slot; // the regex's id: its search results
    int rule;
    bool anchored;
};

struct Grammar {
    std::string scope_name;
    std::string_view text;
    std::optional<Json> json;
    int root { -1 };
    bool failed { false };
};

}

struct Registry::Impl {
    std::vector<std::unique_ptr<Grammar>> grammars;
    std::unordered_map<std::string, Grammar*> by_scope;
    std::deque<Rule> rules; // a deque: compiling a rule never moves the others
    std::vector<std::unique_ptr<Regex>> regexes;
    std::unordered_map<Json const*, int> rule_of_node;
    std::map<std::pair<int, Grammar*>, std::vector<Candidate>> flattened;
    std::unordered_map<std::string, std::unique_ptr<Regex>> dynamic_regexes;

    Grammar* grammar(std::string_view scope)
    {
        auto it = by_scope.find(std::string(scope));
        if (it == by_scope.end())
            return nullptr;
        auto* g = it->second;
        if (!g->json && !g->failed) {
            try {
                auto const started = std::chrono::steady_clock::now();
                g->json = Json::parse(g->text);
                loading += std::chrono::steady_clock::now() - started;
            } catch (std::exception const&) {
                g->failed = true;
                return nullptr;
            }
            if (!g->json->is_object()) {
                g->failed = true;
                return nullptr;
            }
            g->root = compile_rule(*g->json, g, true);
        }
        return g->failed ? nullptr : g;
    }

    std::size_t regex_ids { 0 };

    // The search results by pattern id, kept by the registry so that their storage serves every
    // block; stamps are unique across tokenizers.
    std::vector<CachedSearch> search_cache;
    std::uint64_t scan_stamps { 0 };

    // The scope tree. Scope names built from captured text can make it grow with the documents
    // highlighted, so it is dropped whole when it gets large and no tokenizer points into it.
    std::deque<ScopeNode> scope_nodes;
    std::vector<ScopeNode const*> scope_roots;
    std::size_t live_tokenizers { 0 };
    static constexpr std::size_t max_scope_nodes = 1 << 16;
    static constexpr std::size_t max_children = 256;

    void trim_scopes()
    {
        if (live_tokenizers == 0 && scope_nodes.size() > max_scope_nodes) {
            scope_nodes.clear();
            scope_roots.clear();
        }
    }

    // The node for `scope` (one scope name; a name with blanks pushes several) under `node`.
    ScopeNode const* push_scope(ScopeNode const* node, std::string_view scope)
    {
        auto const* current = node;
        while (!scope.empty()) {
            auto const blank = scope.find(' ');
            auto const word = scope.substr(0, blank);
            scope.remove_prefix(blank == std::string_view::npos ? scope.size() : blank + 1);
            if (word.empty())
                continue;
            auto& siblings = current ? current->children : scope_roots;
            ScopeNode const* next = nullptr;
            for (auto const* child : siblings) {
                if (child->name == word) {
                    next = child;
                    break;
                }
            }
            if (!next) {
                auto& created = scope_nodes.emplace_back();
                created.name = std::string(word);
                created.parent = current;
                next = &created;
                // Past this many, names are likely made from captured text: not worth finding
                // again, and a long list would make every lookup slow.
                if (siblings.size() < max_children)
                    siblings.push_back(next);
            }
            current = next;
        }
        return current;
    }

    // Time spent parsing grammars and compiling their patterns, which happens as lines first need
    // them; it is not held against a tokenizer's deadline, so that the first block of a language
    // is not left uncoloured for the loading of its grammar.
    std::chrono::steady_clock::duration loading {};

    std::unique_ptr<Regex> new_regex(std::string const& source)
    {
        auto const started = std::chrono::steady_clock::now();
        auto regex = make_regex(source);
        loading += std::chrono::steady_clock::now() - started;
        regex->id = regex_ids++;
        return regex;
    }

    // Grammars repeat patterns (the C++ one holds 916 match and begin patterns, 237 of them
    // different), so equal sources share one compiled pattern and with it the tokenizer's
    // search results.
    std::unordered_map<std::string, int> regex_of_source;

    int add_regex(std::string const& source)
    {
        auto [it, added] = regex_of_source.try_emplace(source, int(regexes.size()));
        if (added)
            regexes.push_back(new_regex(source));
        return it->second;
    }

    Regex* dynamic_regex(std::string const& source)
    {
        auto& slot = dynamic_regexes[source];
        if (!slot) {
            // Back-referenced ends differ per document; keep the cache from growing without end.
            if (dynamic_regexes.size() > 4096) {
                dynamic_regexes.clear();
                return dynamic_regex(source);
            }
            slot = new_regex(source);
        }
        return slot.get();
    }

    std::vector<int> compile_captures(Json const& node, Grammar* g)
    {
        std::vector<int> out;
        if (!node.is_object())
            return out;
        for (auto const& [key, value] : node.items()) {
            char* end = nullptr;
            auto const index = std::strtoul(key.c_str(), &end, 10);
            if (end == key.c_str() || *end != '\0' || index > 99 || !value.is_object())
                continue;
            if (out.size() <= index)
                out.resize(index + 1, -1);
            out[index] = compile_rule(value, g, false);
        }
        return out;
    }

    int compile_rule(Json const& node, Grammar* g, bool root)
    {
        if (auto it = rule_of_node.find(&node); it != rule_of_node.end())
            return it->second;
        auto const id = int(rules.size());
        rules.emplace_back();
        rule_of_node.emplace(&node, id);
        Rule rule;
        rule.grammar = g;
        auto text = [&](char const* key) -> std::string {
            auto it = node.find(key);
            return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (root) {
            rule.name = text("scopeName");
        } else {
            rule.name = text("name");
            rule.content_name = text("contentName");
        }
        if (!root && node.contains("include") && node["include"].is_string()) {
            rule.kind = RuleKind::Include;
            rule.include = node["include"].get<std::string>();
        } else if (!root && node.contains("match") && node["match"].is_string()) {
            rule.kind = RuleKind::Match;
            rule.match = add_regex(text("match"));
            if (node.contains("captures"))
                rule.captures = compile_captures(node["captures"], g);
        } else if (!root && node.contains("begin") && node["begin"].is_string()
                   && ((node.contains("end") && node["end"].is_string()) || (node.contains("while") && node["while"].is_string()))) {
            bool const is_while = !(node.contains("end") && node["end"].is_string());
            rule.kind = is_while ? RuleKind::BeginWhile : RuleKind::BeginEnd;
            rule.match = add_regex(text("begin"));
            rule.end_source = text(is_while ? "while" : "end");
            rule.end_has_back_references = has_back_references(rule.end_source);
            if (!rule.end_has_back_references)
                rule.end = add_regex(rule.end_source);
            rule.apply_end_last = node.contains("applyEndPatternLast")
                && ((node["applyEndPatternLast"].is_boolean() && node["applyEndPatternLast"].get<bool>())
                    || (node["applyEndPatternLast"].is_number() && node["applyEndPatternLast"].get<double>() != 0));
            auto const* all = node.contains("captures") ? &node["captures"] : nullptr;
            auto const* begin = node.contains("beginCaptures") ? &node["beginCaptures"] : all;
            auto const* end = node.contains(is_while ? "whileCaptures" : "endCaptures") ? &node[is_while ? "whileCaptures" : "endCaptures"] : all;
            if (begin)
                rule.captures = compile_captures(*begin, g);
            if (end)
                rule.end_captures = compile_captures(*end, g);
        } else {
            rule.kind = RuleKind::Container;
        }
        if (rule.kind != RuleKind::Include && rule.kind != RuleKind::Match) {
            if (auto it = node.find("patterns"); it != node.end() && it->is_array())
                for (auto const& pattern : *it)
                    if (pattern.is_object())
                        rule.patterns.push_back(compile_rule(pattern, g, false));
        }
        rules[std::size_t(id)] = std::move(rule);
        return id;
    }

    // The rule an include names, or -1.
    int resolve_include(Rule const& rule, Grammar* base)
    {
        auto const& target = rule.include;
        auto* g = rule.grammar;
        if (target == "$self")
            return g->root;
        if (target == "$base")
            return base ? base->root : g->root;
        auto repository_rule = [&](Grammar* in, std::string_view name) -> int {
            if (!in || !in->json)
                return -1;
            auto it = in->json->find("repository");
            if (it == in->json->end() || !it->is_object())
                return -1;
            auto entry = it->find(std::string(name));
            if (entry == it->end() || !entry->is_object())
                return -1;
            return compile_rule(*entry, in, false);
        };
        if (target.starts_with('#'))
            return repository_rule(g, std::string_view(target).substr(1));
        auto const hash = target.find('#');
        auto* other = grammar(std::string_view(target).substr(0, hash));
        if (!other)
            return -1;
        if (hash == std::string::npos)
            return other->root;
        return repository_rule(other, std::string_view(target).substr(hash + 1));
    }

    void flatten(int id, Grammar* base, std::vector<int>& out, std::vector<int>& visiting)
    {
        if (id < 0 || std::find(visiting.begin(), visiting.end(), id) != visiting.end())
            return;
        visiting.push_back(id);
        // Copy: compiling includes may grow `rules`.
        auto const patterns = rules[std::size_t(id)].patterns;
        for (int p : patterns) {
            auto const kind = rules[std::size_t(p)].kind;
            if (kind == RuleKind::Include) {
                int target = resolve_include(rules[std::size_t(p)], base);
                if (target < 0)
                    continue;
                auto const target_kind = rules[std::size_t(target)].kind;
                if (target_kind == RuleKind::Container || target_kind == RuleKind::Include) {
                    if (target_kind == RuleKind::Include) {
                        std::vector<int> single;
                        // An include of an include: follow it through a one-pattern container.
                        int wrapped = target;
                        for (int hops = 0; hops < 16 && rules[std::size_t(wrapped)].kind == RuleKind::Include; ++hops)
                            wrapped = resolve_include(rules[std::size_t(wrapped)], base);
                        if (wrapped < 0)
                            continue;
                        if (rules[std::size_t(wrapped)].kind == RuleKind::Container)
                            flatten(wrapped, base, out, visiting);
                        else if (rules[std::size_t(wrapped)].kind != RuleKind::Include)
                            out.push_back(wrapped);
                    } else {
                        flatten(target, base, out, visiting);
                    }
                } else {
                    out.push_back(target);
                }
            } else if (kind == RuleKind::Container) {
                flatten(p, base, out, visiting);
            } else {
                out.push_back(p);
            }
        }
        visiting.pop_back();
    }

    std::vector<Candidate> const& patterns_of(int id, Grammar* base)
    {
        auto key = std::pair(id, base);
        auto it = flattened.find(key);
        if (it != flattened.end())
            return it->second;
        std::vector<int> ids;
        std::vector<int> visiting;
        flatten(id, base, ids, visiting);
        // The rules are complete once flattened, and the compiled patterns never move.
        std::vector<Candidate> out;
        for (int rule : ids) {
            auto const match = rules[std::size_t(rule)].match;
            if (match < 0)
                continue;
            auto* regex = regexes[std::size_t(match)].get();
            out.push_back({ regex, regex->id, rule, regex->has_anchor });
        }
        return flattened.emplace(key, std::move(out)).first->second;
    }
};

Registry::Registry()
    : m_impl(std::make_unique<Impl>())
{
}

Registry::~Registry() = default;

void Registry::add(std::string scope_name, std::string_view json_text)
{
    auto grammar = std::make_unique<Grammar>();
    grammar->scope_name = scope_name;
    grammar->text = json_text;
    m_impl->by_scope[scope_name] = grammar.get();
    m_impl->grammars.push_back(std::move(grammar));
}

struct Tokenizer::State {
    struct Frame {
        int rule { -1 };
        ScopeNode const* name_scopes;
        ScopeNode const* content_scopes;
        Regex* end { nullptr };
        // Where the rule's begin ended: its line and the byte in that line. The byte alone
        // would also match the same column of every later line.
        std::uint64_t enter_line { 0 };
        std::size_t enter_position { 0 };
        long saved_anchor { -1 };
        // The rule's patterns with includes resolved, looked up once per frame rather than at
        // every position of every line (the registry keeps them in place).
        std::vector<Candidate> const* patterns { nullptr };
    };

    using Match = SearchMatch;

    Registry::Impl* registry { nullptr };
    Grammar* base { nullptr };
    std::vector<Frame> stack;
    // The line being tokenized, counted from 1; the root frame's line 0 comes before them all.
    std::uint64_t line_number { 0 };
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::duration loading_at_start {};
    OnigRegion* region { onig_region_new() };
    OnigMatchParam* param { onig_new_match_param() };
    std::size_t steps { 0 };
    std::size_t step_budget { 0 };
    std::size_t searches { 0 };
    std::vector<CachedSearch>& cached;
    std::string name_buffer;
    bool failed { false };

    explicit State(Registry::Impl& impl)
        : registry(&impl)
        , cached(impl.search_cache)
    {
        onig_initialize_match_param(param);
        onig_set_retry_limit_in_match_of_match_param(param, retry_limit_in_match);
        onig_set_retry_limit_in_search_of_match_param(param, retry_limit_in_search);
    }
    ~State()
    {
        --registry->live_tokenizers;
        onig_region_free(region, 1);
        onig_free_match_param(param);
    }

    // Searches `regex` in `text` from `from`. True with the groups of the match in `match`; false
    // for none (`failed` tells an error from a mismatch).
    RequiredLiterals const& literals_of(Regex* regex)
    {
        if (!regex->analysed) {
            // Part of loading the grammar, like compiling the pattern: not held against the
            // block's deadline.
            auto const started = std::chrono::steady_clock::now();
            regex->required = required_literals(regex->source);
            regex->analysed = true;
            std::string().swap(regex->source);
            registry->loading += std::chrono::steady_clock::now() - started;
        }
        return regex->required;
    }

    enum class Literals : std::uint8_t { Check, Checked };

    bool search(Regex* regex, std::string_view text, std::size_t from, long anchor, Match& match,
                Literals literals = Literals::Check)
    {
        auto* compiled = (regex->has_anchor && long(from) != anchor) ? regex->without_anchor : regex->plain;
        if (!compiled)
            return false;
        if (literals == Literals::Check && !literals_of(regex).may_match(text, from))
            return false;
        auto const* begin = reinterpret_cast<OnigUChar const*>(text.data());
        auto const* end = begin + text.size();
        auto const result = onig_search_with_param(compiled, begin, end, begin + from, end, region, ONIG_OPTION_NONE, param);
        // One search may take milliseconds on a hostile line, so the deadline is checked every
        // few searches and not only between steps; reading the clock on every one would cost
        // more than many of the searches.
        if ((result < 0 && result != ONIG_MISMATCH) || ((++searches & 7) == 0 && deadline_passed())) {
            failed = true;
            return false;
        }
        if (result == ONIG_MISMATCH)
            return false;
        match.groups.resize(std::size_t(region->num_regs));
        for (int i = 0; i < region->num_regs; ++i)
            match.groups[std::size_t(i)] = { region->beg[i], region->end[i] };
        return true;
    }

    std::optional<Match> search(Regex* regex, std::string_view text, std::size_t from, long anchor)
    {
        Match match;
        if (!search(regex, text, from, anchor, match))
            return std::nullopt;
        return match;
    }

    bool deadline_passed() const
    {
        return std::chrono::steady_clock::now() > deadline + (registry->loading - loading_at_start);
    }

    bool over_budget()
    {
        ++steps;
        if (steps > step_budget)
            return true;
        return (steps & 63) == 0 && deadline_passed();
    }

    // The scope name of a rule, with $n replaced by what group n captured; `out` holds the text
    // when a replacement was made.
    static std::string_view scope_name(std::string const& name, std::string_view text, Match const& match, std::string& out)
    {
        if (name.find('$') == std::string::npos)
            return name;
        out.clear();
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '$' && i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9') {
                std::size_t j = i + 1;
                std::size_t number = 0;
                while (j < name.size() && name[j] >= '0' && name[j] <= '9' && number < 100)
                    number = number * 10 + std::size_t(name[j++] - '0');
                if (number < match.groups.size() && match.groups[number].first >= 0) {
                    auto [b, e] = match.groups[number];
                    for (char c : text.substr(std::size_t(b), std::size_t(e - b)))
                        if (c != ' ' && c != '\n')
                            out += c;
                }
                i = j - 1;
                continue;
            }
            out += name[i];
        }
        return out;
    }

    struct Output {
        std::vector<Token>& tokens;
        std::size_t offset;
        std::size_t emitted;
        std::size_t limit; // tokens end at most here (the line without its appended line feed)

        void emit(std::size_t upto, ScopeNode const* scopes)
        {
            upto = std::min(upto + offset, limit);
            if (upto <= emitted)
                return;
            if (!tokens.empty() && tokens.back().scopes == scopes && tokens.back().end == emitted)
                tokens.back().end = upto;
            else
                tokens.push_back({ upto, scopes });
            emitted = upto;
        }
    };

    void apply_captures(std::vector<int> const& captures, Match const& match, std::string_view text,
                        ScopeNode const* scopes, Output& out, int depth)
    {
        std::vector<std::pair<std::size_t, ScopeNode const*>> open { { std::size_t(match.groups[0].second), scopes } };
        for (std::size_t i = 0; i < captures.size() && i < match.groups.size(); ++i) {
            auto const id = captures[i];
            auto const [b, e] = match.groups[i];
            if (id < 0 || b < 0 || e <= b)
                continue;
            while (open.size() > 1 && open.back().first <= std::size_t(b)) {
                out.emit(open.back().first, open.back().second);
                open.pop_back();
            }
            out.emit(std::size_t(b), open.back().second);
            auto const& rule = registry->rules[std::size_t(id)];
            auto capture_scopes = rule.name.empty() ? open.back().second : registry->push_scope(open.back().second, scope_name(rule.name, text, match, name_buffer));
            if (!rule.patterns.empty() && depth < max_capture_depth) {
                // The captured text is tokenized on its own with the capture's patterns.
                std::vector<Frame> saved;
                saved.swap(stack);
                stack.push_back({ id, capture_scopes, capture_scopes, nullptr, line_number, 0, -1, nullptr });
                auto const piece = text.substr(std::size_t(b), std::size_t(e - b));
                Output inner { out.tokens, out.offset + std::size_t(b), out.emitted, std::min(out.limit, out.offset + std::size_t(e)) };
                scan(piece, inner, depth + 1);
                out.emitted = inner.emitted;
                stack.swap(saved);
            }
            open.emplace_back(std::size_t(e), capture_scopes);
        }
        while (!open.empty()) {
            out.emit(open.back().first, open.back().second);
            open.pop_back();
        }
    }

    Regex* end_regex(Rule const& rule, std::string_view text, Match const& begin)
    {
        if (!rule.end_has_back_references)
            return rule.end >= 0 ? registry->regexes[std::size_t(rule.end)].get() : nullptr;
        std::string source;
        auto const& s = rule.end_source;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
                std::size_t const n = std::size_t(s[i + 1] - '0');
                if (n < begin.groups.size() && begin.groups[n].first >= 0) {
                    auto [b, e] = begin.groups[n];
                    for (char c : text.substr(std::size_t(b), std::size_t(e - b))) {
                        if (std::string_view("\\|([{}]).?*+^$#-/ ").find(c) != std::string_view::npos)
                            source += '\\';
                        source += c;
                    }
                }
                ++i;
                continue;
            }
            if (s[i] == '\\' && i + 1 < s.size()) {
                source += s[i];
                source += s[++i];
                continue;
            }
            source += s[i];
        }
        return registry->dynamic_regex(source);
    }

    // Tokenizes `text` with the stack as it stands; leaves the stack as the line ends it.
    void scan(std::string_view text, Output& out, int depth, std::size_t position = 0, long anchor = 0)
    {
        std::vector<std::pair<int, std::size_t>> pushed_here;
        auto const stamp = ++registry->scan_stamps;
        // Matches of patterns with \G, which depend on the position and are not kept: the best
        // so far and the one being tried.
        Match anchored[2];
        std::size_t anchored_best = 0;
        Match chosen;

        while (position <= text.size() && !failed) {
            if (over_budget() || stack.size() > max_stack_depth) {
                failed = true;
                return;
            }
            auto& frame = stack.back();
            auto const& rule = registry->rules[std::size_t(frame.rule)];
            if (!frame.patterns)
                frame.patterns = &registry->patterns_of(frame.rule, base);
            auto const& patterns = *frame.patterns;
            bool const has_end = rule.kind == RuleKind::BeginEnd && frame.end;
            if (cached.size() < registry->regex_ids)
                cached.resize(registry->regex_ids + 64);

            Match const* best = nullptr;
            int best_rule = -2; // -1: the frame's end
            auto consider = [&](Candidate const& candidate) {
                auto* regex = candidate.regex;
                Match const* found = nullptr;
                if (candidate.anchored) {
                    auto& slot = anchored[1 - anchored_best];
                    if (search(regex, text, position, anchor, slot))
                        found = &slot;
                } else {
                    // Reused while the match found is still ahead of the position.
                    auto& entry = cached[candidate.slot];
                    bool const reusable = entry.stamp == stamp && entry.from <= position
                        && (!entry.found || std::size_t(entry.match.groups[0].first) >= position);
                    if (!reusable) {
                        entry.stamp = stamp;
                        entry.from = position;
                        if (entry.literal_stamp != stamp) {
                            entry.literal_stamp = stamp;
                            entry.literal_limit = literals_of(regex).limit(text);
                        }
                        entry.found = position < entry.literal_limit
                            && search(regex, text, position, anchor, entry.match, Literals::Checked);
                    }
                    if (entry.found)
                        found = &entry.match;
                }
                if (found && (!best || found->groups[0].first < best->groups[0].first)) {
                    best = found;
                    best_rule = candidate.rule;
                    if (candidate.anchored)
                        anchored_best = 1 - anchored_best;
                }
            };
            Candidate const end_candidate { frame.end, frame.end ? frame.end->id : 0, -1, frame.end && frame.end->has_anchor };
            if (has_end && !rule.apply_end_last)
                consider(end_candidate);
            for (auto const& candidate : patterns) {
                if (best && std::size_t(best->groups[0].first) == position)
                    break;
                consider(candidate);
            }
            if (has_end && rule.apply_end_last && !(best && std::size_t(best->groups[0].first) == position))
                consider(end_candidate);
            if (failed)
                return;
            if (best) {
                // Captures may scan nested text, which reuses the search results' storage.
                chosen.groups.assign(best->groups.begin(), best->groups.end());
                best = &chosen;
            }

            if (!best) {
                out.emit(text.size(), frame.content_scopes);
                return;
            }
            auto const start = std::size_t(best->groups[0].first);
            auto const end = std::size_t(best->groups[0].second);
            out.emit(start, frame.content_scopes);

            if (best_rule == -1) {
                apply_captures(rule.end_captures, *best, text, frame.name_scopes, out, depth);
                auto const popped = frame;
                if (stack.size() > 1)
                    stack.pop_back();
                anchor = popped.saved_anchor;
                if (end == start && popped.enter_line == line_number && popped.enter_position == start) {
                    // An empty end right where the rule began: step on so the begin cannot
                    // match again at once.
                    position = advance(text, position, out, stack.back().content_scopes);
                    continue;
                }
                position = end;
                continue;
            }

            auto const& matched = registry->rules[std::size_t(best_rule)];
            auto const name_scopes = matched.name.empty() ? frame.content_scopes : registry->push_scope(frame.content_scopes, scope_name(matched.name, text, *best, name_buffer));
            if (matched.kind == RuleKind::Match) {
                apply_captures(matched.captures, *best, text, name_scopes, out, depth);
                if (end == start) {
                    position = advance(text, position, out, frame.content_scopes);
                    continue;
                }
                position = end;
                continue;
            }
            // Begin of a begin/end or begin/while rule.
            if (end == start && std::find(pushed_here.begin(), pushed_here.end(), std::pair(best_rule, start)) != pushed_here.end()) {
                position = advance(text, position, out, frame.content_scopes);
                continue;
            }
            pushed_here.emplace_back(best_rule, start);
            apply_captures(matched.captures, *best, text, name_scopes, out, depth);
            auto content_scopes = matched.content_name.empty() ? name_scopes : registry->push_scope(name_scopes, scope_name(matched.content_name, text, *best, name_buffer));
            auto* end_pattern = end_regex(matched, text, *best);
            stack.push_back({ best_rule, name_scopes, content_scopes, end_pattern, line_number, end, anchor, nullptr });
            anchor = long(end);
            position = end;
        }
    }

    // Moves one character on, giving it the scopes.
    static std::size_t advance(std::string_view text, std::size_t position, Output& out, ScopeNode const* scopes)
    {
        if (position >= text.size())
            return text.size() + 1;
        std::size_t next = position + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        out.emit(next, scopes);
        return next;
    }

    std::optional<std::vector<Token>> line(std::string_view line_text)
    {
        if (failed)
            return std::nullopt;
        ++line_number;
        std::string text(line_text);
        text += '\n';
        std::vector<Token> tokens;
        Output out { tokens, 0, 0, line_text.size() };
        steps = 0;
        step_budget = 16 * text.size() + 1024;
        std::size_t position = 0;
        long anchor = 0;
        // begin/while rules continue only while their condition matches at the line start.
        for (std::size_t i = 1; i < stack.size(); ++i) {
            auto const& rule = registry->rules[std::size_t(stack[i].rule)];
            if (rule.kind != RuleKind::BeginWhile)
                continue;
            auto found = stack[i].end ? search(stack[i].end, text, position, anchor) : std::nullopt;
            if (failed)
                return std::nullopt;
            if (!found || std::size_t(found->groups[0].first) != position) {
                stack.resize(i);
                break;
            }
            apply_captures(rule.end_captures, *found, text, stack[i].name_scopes, out, 0);
            position = std::size_t(found->groups[0].second);
            anchor = long(position);
        }
        scan(text, out, 0, position, anchor);
        if (failed)
            return std::nullopt;
        out.emit(text.size(), stack.back().content_scopes);
        return tokens;
    }
};

Tokenizer::Tokenizer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::optional<Tokenizer> Tokenizer::create(Registry& registry, std::string_view scope_name,
                                           std::chrono::steady_clock::time_point deadline)
{
    auto& impl = registry.impl();
    auto const loading = impl.loading;
    auto* grammar = impl.grammar(scope_name);
    if (!grammar)
        return std::nullopt;
    impl.trim_scopes();
    auto state = std::make_unique<State>(impl);
    ++impl.live_tokenizers;
    state->base = grammar;
    state->deadline = deadline;
    state->loading_at_start = loading;
    auto const* root_scopes = impl.push_scope(nullptr, impl.rules[std::size_t(grammar->root)].name);
    state->stack.push_back({ grammar->root, root_scopes, root_scopes, nullptr, 0, 0, -1, nullptr });
    return Tokenizer(std::move(state));
}

std::optional<std::vector<Token>> Tokenizer::tokenize_line(std::string_view line)
{
    return m_state->line(line);
}

}
