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

// Whether no word is the beginning of another (nor equal to one): then at most one of them
// matches at any place, and their order cannot change which match is found, or how.
bool prefix_free(std::vector<std::string_view> words)
{
    std::sort(words.begin(), words.end());
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i].starts_with(words[i - 1]))
            return false;
    return true;
}

struct Node {
    bool terminal { false };
    std::map<char, std::unique_ptr<Node>> children;
};

void emit(Node const& node, std::string& out)
{
    if (node.children.empty())
        return;
    if (node.children.size() == 1 && !node.terminal) {
        auto const& [c, child] = *node.children.begin();
        out += c;
        emit(*child, out);
        return;
    }
    out += "(?:";
    bool first = true;
    for (auto const& [c, child] : node.children) {
        if (!first)
            out += '|';
        first = false;
        out += c;
        emit(*child, out);
    }
    if (node.terminal)
        out += '|';
    out += ')';
}

std::string folded(std::vector<std::string_view> const& words)
{
    Node root;
    for (auto word : words) {
        auto* node = &root;
        for (char c : word) {
            auto& child = node->children[c];
            if (!child)
                child = std::make_unique<Node>();
            node = child.get();
        }
        node->terminal = true;
    }
    // The whole content of a group, so the alternatives need no group of their own.
    std::string out;
    for (auto const& [c, child] : root.children) {
        if (!out.empty())
            out += '|';
        out += c;
        emit(*child, out);
    }
    return out;
}

// Transparent: capturing, atomic and positive lookaround groups, where a list is folded only
// when at most one of its words can match at a place.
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
            if (prefix_free(words) || (inside_negative && !quantified))
                replacements.push_back({ group.body, i, folded(words) });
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
