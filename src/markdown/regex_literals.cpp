#include "markdown/regex_literals.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace quorvex::markdown::textmate {

namespace {

// Bounds that keep the analysis of the largest patterns cheap; past them a node knows less.
constexpr std::size_t max_exact = 16;
constexpr std::size_t max_required = 32;
constexpr std::size_t max_class = 8;
constexpr std::size_t max_also = 4;

// What is known of a piece of a pattern.
struct Facts {
    // Every text the piece can match, when they are few and known (a zero-width piece matches
    // only the empty text).
    std::optional<std::vector<std::string>> exact;
    // Every match of the piece contains one of these; empty when nothing is known.
    std::vector<std::string> required;
    // Every match starts with one of `prefix` and ends with one of `suffix`; empty when nothing
    // is known. They let literals join across pieces that are not exact ("\s+/\*" needs "/*").
    std::vector<std::string> prefix;
    std::vector<std::string> suffix;
    // Further sets of which every match holds one string each, besides `required`: a pattern
    // may need "::" and "~", and a line with only the first cannot match.
    std::vector<std::vector<std::string>> also;
    bool ignore_case { false };

    static Facts anything() { return {}; }
    static Facts exactly(std::vector<std::string> texts)
    {
        Facts facts;
        facts.exact = std::move(texts);
        return facts;
    }
    static Facts empty() { return exactly({ std::string() }); }
};

bool useful(std::vector<std::string> const& set)
{
    return !set.empty() && std::none_of(set.begin(), set.end(), [](std::string const& s) { return s.empty(); });
}

// The better of two requirements: the one whose shortest string is longer (rarer in text), then
// the one with fewer strings.
std::vector<std::string> const& better(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    if (!useful(a))
        return b;
    if (!useful(b))
        return a;
    auto shortest = [](std::vector<std::string> const& set) {
        std::size_t n = set.front().size();
        for (auto const& s : set)
            n = std::min(n, s.size());
        return n;
    };
    auto const sa = shortest(a);
    auto const sb = shortest(b);
    if (sa != sb)
        return sa > sb ? a : b;
    return a.size() <= b.size() ? a : b;
}

void unique(std::vector<std::string>& set)
{
    if (set.size() < 2)
        return;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
}

std::optional<std::vector<std::string>> product(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    if (a.size() * b.size() > max_exact)
        return std::nullopt;
    std::vector<std::string> out;
    for (auto const& x : a)
        for (auto const& y : b)
            out.push_back(x + y);
    return out;
}

// Makes the sets consistent with `exact` and `required` at least as good as what the others say.
Facts settle(Facts facts)
{
    if (facts.exact) {
        unique(*facts.exact);
        if (facts.exact->size() > max_exact) {
            facts.exact.reset();
        } else {
            facts.prefix = *facts.exact;
            facts.suffix = *facts.exact;
        }
    }
    for (auto* set : { &facts.prefix, &facts.suffix }) {
        unique(*set);
        if (!useful(*set) || set->size() > max_exact)
            set->clear();
    }
    facts.required = better(better(facts.prefix, facts.suffix), facts.required);
    if (!useful(facts.required))
        facts.required.clear();
    return facts;
}

// What is left of a piece repeated at least once: its ends and what it requires.
Facts repeated(Facts const& piece)
{
    auto facts = piece;
    facts.exact.reset();
    return settle(std::move(facts));
}

Facts concatenate(Facts const& a, Facts const& b)
{
    Facts out;
    out.ignore_case = a.ignore_case || b.ignore_case;
    if (a.exact && b.exact)
        out.exact = product(*a.exact, *b.exact);
    out.prefix = a.prefix;
    if (a.exact) {
        // Every match starts with a's text, followed by b's start when that is known.
        out.prefix = *a.exact;
        if (!b.prefix.empty()) {
            if (auto joined = product(*a.exact, b.prefix))
                out.prefix = std::move(*joined);
        }
    }
    out.suffix = b.suffix;
    if (b.exact) {
        out.suffix = *b.exact;
        if (!a.suffix.empty()) {
            if (auto joined = product(a.suffix, *b.exact))
                out.suffix = std::move(*joined);
        }
    }
    out.required = better(a.required, b.required);
    if (auto across = product(a.suffix, b.prefix)) {
        unique(*across);
        out.required = better(out.required, *across);
    }
    out = settle(std::move(out));
    // Whatever either side requires, the whole requires.
    auto& also = out.also;
    also = a.also;
    also.insert(also.end(), b.also.begin(), b.also.end());
    for (auto const* set : { &a.required, &b.required })
        if (useful(*set))
            also.push_back(*set);
    for (auto& set : also)
        unique(set);
    std::sort(also.begin(), also.end());
    also.erase(std::unique(also.begin(), also.end()), also.end());
    std::erase_if(also, [&](auto const& set) { return set == out.required || !useful(set); });
    if (also.size() > max_also) {
        std::stable_sort(also.begin(), also.end(), [](auto const& x, auto const& y) { return &better(x, y) == &x && x != y; });
        also.resize(max_also);
    }
    return out;
}

// The union of the branches' sets of one kind, or none when it would pass `limit` (keyword lists
// of hundreds of words are common, and their sets are of no use).
template<typename Get>
std::optional<std::vector<std::string>> union_of(std::vector<Facts> const& branches, std::size_t limit, Get get)
{
    std::size_t total = 0;
    for (auto const& branch : branches) {
        auto const* set = get(branch);
        if (!set)
            return std::nullopt;
        total += set->size();
    }
    if (total > limit)
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(total);
    for (auto const& branch : branches) {
        auto const* set = get(branch);
        out.insert(out.end(), set->begin(), set->end());
    }
    unique(out);
    return out;
}

Facts alternate(std::vector<Facts> const& branches)
{
    Facts out;
    for (auto const& branch : branches)
        out.ignore_case = out.ignore_case || branch.ignore_case;
    using Set = std::vector<std::string>;
    out.exact = union_of(branches, max_exact, [](Facts const& f) -> Set const* { return f.exact ? &*f.exact : nullptr; });
    // A branch that says nothing of its ends makes the union say nothing.
    if (auto prefix = union_of(branches, max_exact, [](Facts const& f) -> Set const* { return f.prefix.empty() ? nullptr : &f.prefix; }))
        out.prefix = std::move(*prefix);
    if (auto suffix = union_of(branches, max_exact, [](Facts const& f) -> Set const* { return f.suffix.empty() ? nullptr : &f.suffix; }))
        out.suffix = std::move(*suffix);
    auto required = union_of(branches, max_required * 4, [](Facts const& f) -> Set const* { return f.required.empty() ? nullptr : &f.required; });
    if (required && required->size() <= max_required)
        out.required = std::move(*required);
    return settle(std::move(out));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the UTF-8 character at `at`, or 0 when the bytes there are not one: Oniguruma reads
// such bytes its own way, so the analysis gives up on them.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    auto const lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

class Analyzer {
public:
    explicit Analyzer(std::string_view pattern)
        : m_pattern(pattern)
    {
    }

    std::optional<Facts> run()
    {
        auto facts = alternation();
        if (m_failed || m_at < m_pattern.size())
            return std::nullopt;
        return facts;
    }

private:
    struct Options {
        bool ignore_case { false };
        bool extended { false };
    };

    std::string_view m_pattern;
    std::size_t m_at { 0 };
    bool m_failed { false };
    Options m_options;
    // Whether the atom being read follows another in its branch, and whether a bare option group
    // did so: Oniguruma then takes the rest of the group, later branches included, as that
    // option group's body, which is not the structure read here.
    bool m_mid_branch { false };
    bool m_options_mid_branch { false };

    bool at_end() const { return m_at >= m_pattern.size(); }
    char peek(std::size_t ahead = 0) const { return m_at + ahead < m_pattern.size() ? m_pattern[m_at + ahead] : '\0'; }

    Facts fail()
    {
        m_failed = true;
        m_at = m_pattern.size();
        return Facts::anything();
    }

    // Comment groups, and in the extended form blanks and comments, mean nothing between
    // tokens: a quantifier after them applies to the atom before them.
    void skip_ignored()
    {
        while (!at_end()) {
            char const c = peek();
            if (c == '(' && peek(1) == '?' && peek(2) == '#') {
                // A backslash in a comment escapes what follows, so "\)" does not end it.
                auto end = m_at + 3;
                while (end < m_pattern.size() && m_pattern[end] != ')')
                    end += m_pattern[end] == '\\' ? 2 : 1;
                if (end >= m_pattern.size()) {
                    fail();
                    return;
                }
                m_at = end + 1;
            } else if (!m_options.extended) {
                break;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                ++m_at;
            } else if (c == '\v') {
                // Oniguruma keeps a vertical tab in the extended form; not worth a case.
                fail();
                return;
            } else if (c == '#') {
                while (!at_end() && peek() != '\n')
                    ++m_at;
            } else {
                break;
            }
        }
    }

    // Up to the closing parenthesis of the current group, or the end.
    Facts alternation()
    {
        auto const saved = m_options;
        auto const saved_mid_branch = m_options_mid_branch;
        m_options_mid_branch = false;
        std::vector<Facts> branches;
        branches.push_back(sequence());
        while (!m_failed && peek() == '|' && !at_end()) {
            if (m_options_mid_branch)
                return fail();
            ++m_at;
            branches.push_back(sequence());
        }
        m_options = saved;
        m_options_mid_branch = saved_mid_branch;
        return branches.size() == 1 ? branches.front() : alternate(branches);
    }

    Facts sequence()
    {
        Facts out = Facts::empty();
        skip_ignored();
        auto const begin = m_at;
        while (!m_failed) {
            skip_ignored();
            if (at_end() || peek() == '|' || peek() == ')')
                break;
            m_mid_branch = m_at != begin;
            auto piece = plain_run();
            if (!piece)
                piece = atom();
            quantifiers(*piece);
            out = concatenate(out, *piece);
        }
        return out;
    }

    static bool is_plain(char c)
    {
        return c > ' ' && c < 0x7F && std::string_view("\\[](){}|*+?.^$#").find(c) == std::string_view::npos;
    }

    static bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

    // Two or more plain characters in a row (the words of keyword lists, most of a grammar's
    // patterns) as one literal, leaving out a last one that a quantifier applies to; none when
    // there is no such run. Taking them one by one would cost a set operation per character.
    std::optional<Facts> plain_run()
    {
        if (m_options.extended)
            return std::nullopt;
        auto end = m_at;
        while (end < m_pattern.size() && is_plain(m_pattern[end]))
            ++end;
        if (end < m_pattern.size() && is_quantifier(m_pattern[end]) && end > m_at)
            --end;
        if (end - m_at < 2)
            return std::nullopt;
        auto text = std::string(m_pattern.substr(m_at, end - m_at));
        m_at = end;
        return literal(std::move(text));
    }

    // Reads the quantifiers after an atom and weakens what is known of it accordingly.
    void quantifiers(Facts& piece)
    {
        while (!m_failed) {
            skip_ignored();
            std::size_t minimum = 1;
            char const c = peek();
            if (c == '*' || c == '?' || c == '+') {
                minimum = c == '+' ? 1 : 0;
                ++m_at;
                // A lazy or possessive mark does not change the least number of repetitions.
                if (peek() == '?' || peek() == '+')
                    ++m_at;
            } else if (c == '{') {
                // After an interval a '?' may make the whole optional ("{2}?" in Oniguruma's
                // syntax), so marks after it are read as quantifiers of their own.
                auto const interval = read_interval();
                if (!interval)
                    return;
                minimum = *interval;
            } else {
                return;
            }
            if (minimum == 0)
                piece = Facts::anything();
            else
                piece = repeated(piece);
        }
    }

    // "{n}", "{n,}", "{,m}" or "{n,m}" at the position: its least count, the position moved past
    // it. Anything else is a literal brace and is left alone.
    std::optional<std::size_t> read_interval()
    {
        std::size_t i = m_at + 1;
        std::size_t minimum = 0;
        bool digits = false;
        while (i < m_pattern.size() && is_digit(m_pattern[i])) {
            minimum = std::min<std::size_t>(minimum * 10 + std::size_t(m_pattern[i] - '0'), 100000);
            digits = true;
            ++i;
        }
        bool comma = false;
        std::optional<std::size_t> maximum;
        if (i < m_pattern.size() && m_pattern[i] == ',') {
            comma = true;
            ++i;
            while (i < m_pattern.size() && is_digit(m_pattern[i])) {
                maximum = std::min<std::size_t>(maximum.value_or(0) * 10 + std::size_t(m_pattern[i] - '0'), 100000);
                digits = true;
                ++i;
            }
        }
        if (i >= m_pattern.size() || m_pattern[i] != '}' || (!digits && !comma))
            return std::nullopt;
        m_at = i + 1;
        // Oniguruma reads "{n,m}" with m below n as the possessive "{m,n}", so "a{1,0}" may
        // match nothing at all.
        if (maximum && *maximum < minimum)
            return *maximum;
        return minimum;
    }

    Facts literal(std::string text)
    {
        if (m_options.ignore_case) {
            for (char c : text)
                if (static_cast<unsigned char>(c) >= 0x80)
                    return Facts::anything();
            for (auto& c : text)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            auto facts = Facts::exactly({ std::move(text) });
            facts.ignore_case = true;
            return settle(std::move(facts));
        }
        return settle(Facts::exactly({ std::move(text) }));
    }

    Facts atom()
    {
        char const c = peek();
        switch (c) {
        case '(':
            return group();
        case '[':
            return character_class();
        case '\\':
            return escape();
        case '.':
            ++m_at;
            return Facts::anything();
        case '^':
        case '$':
            ++m_at;
            return Facts::empty();
        case '*':
        case '+':
        case '?':
            return fail();
        case '{':
            // Not an interval, so a literal brace; in the extended form, where blanks inside
            // braces are a doubtful case, the analysis gives up.
            if (read_interval() || m_options.extended)
                return fail();
            ++m_at;
            return literal("{");
        default:
            break;
        }
        auto const length = utf8_length(m_pattern, m_at);
        if (length == 0)
            return fail();
        auto text = std::string(m_pattern.substr(m_at, length));
        m_at += length;
        return literal(std::move(text));
    }

    // Skips a name or number in the given brackets at the position; false when there is none.
    // Only a name, number or code inside: anything else means Oniguruma reads the brackets as
    // ordinary tokens ("\\x{||}" holds two alternations) or rejects the pattern.
    bool skip_bracketed(char open, char close, std::string_view also = {})
    {
        if (peek() != open)
            return false;
        auto const end = m_pattern.find(close, m_at + 1);
        if (end == std::string_view::npos || end == m_at + 1)
            return false;
        for (auto i = m_at + 1; i < end; ++i) {
            char const c = m_pattern[i];
            if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '-' && c != '+' && c != '^'
                && also.find(c) == std::string_view::npos)
                return false;
        }
        m_at = end + 1;
        return true;
    }

    Facts escape()
    {
        ++m_at;
        if (at_end())
            return fail();
        char const c = peek();
        ++m_at;
        switch (c) {
        case 't': return literal("\t");
        case 'n': return literal("\n");
        case 'r': return literal("\r");
        case 'f': return literal("\f");
        case 'v': return literal("\v");
        case 'a': return literal("\a");
        case 'e': return literal("\x1b");
        case 'A': case 'z': case 'Z': case 'G': case 'b': case 'B': case 'K':
            return Facts::empty();
        case 'x':
            // Braces may hold several code points apart ("\x{41 42}" is "AB"); only one is
            // read here, anything else in braces gives up rather than read them as literals.
            if (peek() == '{') {
                if (!skip_bracketed('{', '}'))
                    return fail();
            } else {
                for (int n = 0; n < 2 && is_hex(peek()); ++n)
                    ++m_at;
            }
            return Facts::anything();
        case 'u':
            for (int n = 0; n < 4 && is_hex(peek()); ++n)
                ++m_at;
            return Facts::anything();
        case 'o':
        case 'p':
        case 'P':
            if (!skip_bracketed('{', '}'))
                return fail();
            return Facts::anything();
        case 'k':
        case 'g':
            if (!skip_bracketed('<', '>') && !skip_bracketed('\'', '\''))
                return fail();
            return Facts::anything();
        case 'c':
            if (at_end() || peek() == '\\' || static_cast<unsigned char>(peek()) >= 0x80)
                return fail();
            ++m_at;
            return Facts::anything();
        case 'y':
        case 'Y':
            // Text-segment boundaries, "\y{g}" or "\y{w}".
            if (peek() == '{' && !skip_bracketed('{', '}'))
                return fail();
            return Facts::empty();
        case 'C':
        case 'M':
            return fail();
        default:
            break;
        }
        if (is_digit(c)) {
            while (is_digit(peek()))
                ++m_at;
            return Facts::anything();
        }
        if (is_alpha(c))
            return Facts::anything();
        auto const length = utf8_length(m_pattern, m_at - 1);
        if (length == 0)
            return fail();
        auto text = std::string(m_pattern.substr(m_at - 1, length));
        m_at += length - 1;
        return literal(std::move(text));
    }

    Facts group()
    {
        ++m_at;
        auto close = [&](Facts facts) {
            if (peek() != ')')
                return fail();
            ++m_at;
            return facts;
        };
        if (peek() != '?')
            return close(alternation());
        ++m_at;
        char const kind = peek();
        if (kind == ':' || kind == '>') {
            ++m_at;
            return close(alternation());
        }
        if (kind == '=') {
            ++m_at;
            // Zero width, so it joins its neighbours like an empty text, but its own content is
            // required too.
            auto inner = alternation();
            auto facts = Facts::empty();
            facts.required = inner.required;
            facts.ignore_case = inner.ignore_case;
            return close(settle(std::move(facts)));
        }
        if (kind == '!') {
            ++m_at;
            (void)alternation();
            return close(Facts::empty());
        }
        if (kind == '<' && (peek(1) == '=' || peek(1) == '!')) {
            m_at += 2;
            (void)alternation();
            return close(Facts::empty());
        }
        if (kind == '<' || kind == '\'') {
            if (!skip_bracketed(kind, kind == '<' ? '>' : '\''))
                return fail();
            return close(alternation());
        }
        if (kind == '~') {
            ++m_at;
            (void)alternation();
            return close(Facts::anything());
        }
        if (kind == '(') {
            // A conditional: what it requires depends on an earlier group.
            if (!skip_bracketed('(', ')', "<>'"))
                return fail();
            (void)alternation();
            return close(Facts::anything());
        }
        return options();
    }

    // "(?imx-imx)" for the rest of the group, or "(?imx-imx:...)" for its own.
    Facts options()
    {
        auto options = m_options;
        bool on = true;
        while (!at_end()) {
            char const c = peek();
            if (c == '-') {
                on = false;
            } else if (c == 'i') {
                options.ignore_case = on;
            } else if (c == 'x') {
                options.extended = on;
            } else if (c == 'm' || c == 'W' || c == 'D' || c == 'S' || c == 'P' || c == 'a') {
                // Dot-all and the ASCII-only classes do not change what literals mean.
            } else {
                break;
            }
            ++m_at;
        }
        if (peek() == ')') {
            ++m_at;
            m_options = options;
            if (m_mid_branch)
                m_options_mid_branch = true;
            // What a quantifier right after it would apply to is a doubtful case.
            skip_ignored();
            if (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')
                return fail();
            return Facts::empty();
        }
        if (peek() != ':')
            return fail();
        ++m_at;
        auto const saved = m_options;
        m_options = options;
        auto inner = alternation();
        m_options = saved;
        if (peek() != ')')
            return fail();
        ++m_at;
        return inner;
    }

    // A bracketed class is known only when it is a short list of plain ASCII characters.
    Facts character_class()
    {
        ++m_at;
        bool simple = true;
        if (peek() == '^') {
            simple = false;
            ++m_at;
        }
        std::vector<std::string> members;
        if (peek() == ']') {
            members.emplace_back("]");
            ++m_at;
        }
        while (true) {
            if (at_end())
                return fail();
            char const c = peek();
            if (c == ']') {
                ++m_at;
                break;
            }
            if (c == '[') {
                // Only a POSIX bracket is accepted inside; nested classes are left to Oniguruma.
                if (peek(1) != ':')
                    return fail();
                auto const end = m_pattern.find(":]", m_at + 2);
                if (end == std::string_view::npos)
                    return fail();
                for (auto i = m_at + 2; i < end; ++i)
                    if (!is_alpha(m_pattern[i]) && m_pattern[i] != '^')
                        return fail();
                m_at = end + 2;
                simple = false;
                continue;
            }
            if (c == '\\') {
                if (m_at + 1 >= m_pattern.size())
                    return fail();
                char const e = m_pattern[m_at + 1];
                auto const length = utf8_length(m_pattern, m_at + 1);
                if (length == 0)
                    return fail();
                if (length == 1 && !is_alpha(e) && !is_digit(e))
                    members.emplace_back(1, e);
                else
                    simple = false;
                m_at += 1 + length;
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Oniguruma takes the whole character, which may not hold a ']'.
                auto const length = utf8_length(m_pattern, m_at);
                if (length == 0)
                    return fail();
                m_at += length;
                simple = false;
                continue;
            }
            if (c == '-' || c == '&')
                simple = false;
            else
                members.emplace_back(1, c);
            ++m_at;
        }
        if (!simple || members.empty() || members.size() > max_class)
            return Facts::anything();
        if (m_options.ignore_case) {
            for (auto const& member : members)
                if (is_alpha(member.front()))
                    return Facts::anything();
        }
        return settle(Facts::exactly(std::move(members)));
    }
};

// Where `literal` last starts in `text`, or npos; ignoring ASCII case when `ignore_case` is set
// (`literal` is then in lower case). Candidates are found with memrchr, since most literals'
// first characters are rare in a line.
std::size_t last_occurrence(std::string_view text, std::string_view literal, bool ignore_case)
{
    if (literal.empty() || literal.size() > text.size())
        return literal.empty() ? text.size() : std::string_view::npos;
    auto const first = literal.front();
    auto const other = ignore_case && first >= 'a' && first <= 'z' ? char(first - 'a' + 'A') : first;
    auto same = [&](std::size_t at) {
        for (std::size_t k = 1; k < literal.size(); ++k) {
            char c = text[at + k];
            if (ignore_case && c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != literal[k])
                return false;
        }
        return true;
    };
    auto end = text.size() - literal.size() + 1; // candidates start before this
    while (end > 0) {
        auto const* a = static_cast<char const*>(::memrchr(text.data(), first, end));
        auto const* b = other == first ? nullptr : static_cast<char const*>(::memrchr(text.data(), other, end));
        auto const* p = std::max(a, b, [](char const* x, char const* y) { return std::less<char const*>()(x, y); });
        if (!p)
            return std::string_view::npos;
        auto const at = std::size_t(p - text.data());
        if (same(at))
            return at;
        end = at;
    }
    return std::string_view::npos;
}

}

std::size_t RequiredLiterals::limit(std::string_view text) const
{
    constexpr auto anywhere = std::numeric_limits<std::size_t>::max();
    if (any_of.empty())
        return anywhere;
    // Unicode case folding lets some ASCII letters match other characters (k and the Kelvin
    // sign, "ss" and sharp s); on ASCII text it is plain ASCII case.
    if (ignore_case && std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return anywhere;
    auto limit_of = [&](std::vector<std::string> const& set) {
        std::size_t out = 0;
        for (auto const& literal : set) {
            auto const at = last_occurrence(text, literal, ignore_case);
            if (at != std::string_view::npos)
                out = std::max(out, at + 1);
        }
        return out;
    };
    // A search must start before the last of each set's strings.
    auto out = limit_of(any_of);
    for (auto const& set : also) {
        if (out == 0)
            break;
        out = std::min(out, limit_of(set));
    }
    return out;
}

RequiredLiterals required_literals(std::string_view pattern)
{
    auto facts = Analyzer(pattern).run();
    if (!facts || facts->required.empty())
        return {};
    if (facts->ignore_case) {
        // Some strings may come from a part of the pattern that respects case; comparing them
        // without it only finds more.
        auto lower = [](std::vector<std::string>& set) {
            for (auto& text : set)
                for (auto& c : text)
                    if (c >= 'A' && c <= 'Z')
                        c = char(c - 'A' + 'a');
        };
        lower(facts->required);
        for (auto& set : facts->also)
            lower(set);
    }
    return { std::move(facts->required), facts->ignore_case, std::move(facts->also) };
}

}
