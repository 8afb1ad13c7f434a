#include "markdown/regex_rewrite.hpp"

#include <map>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::markdown::textmate {
namespace {

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The words of `body` when it is two or more plain words separated by bars, else nothing.
bool split_words(std::string_view body, std::vector<std::string_view>& words)
{
    words.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == '|') {
            if (i == start)
                return false; // an empty alternative matches anywhere: not a keyword list
            words.push_back(body.substr(start, i - start));
            start = i + 1;
        } else if (!is_word_char(body[i])) {
            return false;
        }
    }
    return words.size() >= 2;
}

// The alternatives that match what `words` match, with the words of a shared first character
// folded into one alternative. Two words of which neither begins the other never both match at a
// place, so the order in which they are tried cannot show and they may be brought together; a
// word that begins others (below: the empty rest of a word that is a prefix of the others)
// keeps its place among them unless `any_order` (where only whether some word matches counts).
// A repeated word is dropped: it is tried only after the same word led to no match.
std::vector<std::string> alternatives(std::vector<std::string_view> const& words, bool any_order)
{
    std::vector<std::string> out;
    // The words since the last empty one, grouped by first character in order of appearance.
    std::vector<std::pair<char, std::vector<std::string_view>>> run;
    bool empty_seen = false;
    auto flush = [&] {
        for (auto& [c, rests] : run) {
            auto const inner = alternatives(rests, any_order);
            std::string alternative(1, c);
            if (inner.size() == 1) {
                alternative += inner.front();
            } else {
                alternative += "(?:";
                for (std::size_t i = 0; i < inner.size(); ++i)
                    alternative += (i ? "|" : "") + inner[i];
                alternative += ')';
            }
            out.push_back(std::move(alternative));
        }
        run.clear();
    };
    for (auto word : words) {
        if (word.empty()) {
            // Any later empty word repeats this one.
            if (empty_seen)
                continue;
            empty_seen = true;
            if (!any_order) {
                flush();
                out.emplace_back();
            }
            continue;
        }
        auto it = std::find_if(run.begin(), run.end(), [&](auto const& group) { return group.first == word.front(); });
        if (it == run.end())
            it = run.insert(run.end(), { word.front(), {} });
        it->second.push_back(word.substr(1));
    }
    flush();
    if (any_order && empty_seen)
        out.emplace_back();
    return out;
}

std::string folded(std::vector<std::string_view> const& words, bool any_order)
{
    // The whole content of a group, so the alternatives need no group of their own.
    std::string out;
    auto const list = alternatives(words, any_order);
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? "|" : "") + list[i];
    return out;
}

// Transparent: capturing, atomic and positive lookaround groups.
enum class Group : std::uint8_t { NegativeLook, NonCapturing, Transparent, Other };

struct Open {
    std::size_t body; // where the group's content starts
    Group kind;
};

struct Replacement {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

}

std::string factor_keyword_lists(std::string_view pattern)
{
    // Options such as (?i) or (?x) change what a word matches; not worth following.
    for (std::size_t i = 0; i + 2 < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
            continue;
        }
        if (pattern[i] == '(' && pattern[i + 1] == '?' && (pattern[i + 2] == '-' || (pattern[i + 2] >= 'a' && pattern[i + 2] <= 'z')))
            return std::string(pattern);
    }

    std::vector<Open> open;
    std::vector<Replacement> replacements;
    std::vector<std::string_view> words;
    int class_depth = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char const c = pattern[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (class_depth > 0) {
            if (c == '[') {
                ++class_depth;
            } else if (c == ']') {
                --class_depth;
            }
            continue;
        }
        if (c == '[') {
            class_depth = 1;
            // A bracket right after the opening one (or after ^) is a literal member.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                ++i;
            continue;
        }
        if (c == '(') {
            auto const rest = pattern.substr(i);
            if (rest.starts_with("(?#")) {
                // A comment ends at the first closing parenthesis, whatever it holds.
                auto const close = pattern.find(')', i);
                if (close == std::string_view::npos)
                    return std::string(pattern);
                i = close;
                continue;
            }
            // Groups whose content starts at a known place; the rest (named groups, absent
            // operators, options) are only counted.
            std::pair<std::string_view, Group> const kinds[] = {
                { "(?:", Group::NonCapturing }, { "(?!", Group::NegativeLook }, { "(?<!", Group::NegativeLook },
                { "(?=", Group::Transparent }, { "(?<=", Group::Transparent }, { "(?>", Group::Transparent },
            };
            Open group { i + 1, rest.starts_with("(?") ? Group::Other : Group::Transparent };
            for (auto const& [opening, kind] : kinds) {
                if (rest.starts_with(opening)) {
                    group = { i + opening.size(), kind };
                    break;
                }
            }
            open.push_back(group);
            i = group.body - 1;
            continue;
        }
        if (c == ')') {
            if (open.empty())
                return std::string(pattern); // unbalanced: leave it to the compiler to reject
            auto const group = open.back();
            open.pop_back();
            if (group.kind == Group::Other || !split_words(pattern.substr(group.body, i - group.body), words))
                continue;
            bool const inside_negative = group.kind == Group::NegativeLook
                || (group.kind == Group::NonCapturing && !open.empty() && open.back().kind == Group::NegativeLook);
            // A quantifier would make the group's choice matter (a possessive one above all).
            bool const quantified = i + 1 < pattern.size() && std::string_view("*+?{").find(pattern[i + 1]) != std::string_view::npos;
            replacements.push_back({ group.body, i, folded(words, inside_negative && !quantified) });
        }
    }
    if (replacements.empty() || class_depth != 0 || !open.empty())
        return std::string(pattern);
    std::string out;
    std::size_t copied = 0;
    for (auto const& r : replacements) {
        out.append(pattern.substr(copied, r.begin - copied));
        out += r.text;
        copied = r.end;
    }
    out.append(pattern.substr(copied));
    return out;
}

}
