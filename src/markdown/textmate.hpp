#pragma once
// A TextMate grammar engine on Oniguruma: grammars in their JSON form, rules compiled lazily as
// lines reach them, and a tokenizer that carries a state stack from line to line. Supports match
// rules, begin/end with back-references from begin into end, begin/while, captures (with their
// own patterns), includes of the repository, "$self", "$base" and other grammars by scope name,
// and \G anchored where the previous rule ended.
//
// Grammars come from files we ship, but a document can drive any of their regular expressions
// over any text: every search has Oniguruma's retry limits, and every tokenizer has a budget of
// steps and a deadline; exceeding either is an error, never a hang.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::markdown::textmate {

class Registry;

// A scope stack as a tree: each node names one scope under its parent. The registry owns the
// nodes and keeps them across tokenizers, so that tokens can point to them and the style the
// theme gives a node is worked out once, not once per code block.
struct ScopeNode {
    std::string name;
    ScopeNode const* parent { nullptr };
    mutable std::optional<std::uint16_t> style;
    // Children seen so far, for finding them again.
    mutable std::vector<ScopeNode const*> children;
};

struct Token {
    std::size_t end { 0 }; // byte offset in the line where the token ends
    ScopeNode const* scopes { nullptr }; // valid while the tokenizer that made it lives
};

class Tokenizer {
public:
    // A tokenizer for the grammar with this scope name; none when it is not in the registry.
    [[nodiscard]] static std::optional<Tokenizer> create(Registry& registry, std::string_view scope_name,
                                                         std::chrono::steady_clock::time_point deadline);
    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // The tokens of the next line (without its line end); none when a limit was hit or a
    // regular expression failed.
    [[nodiscard]] std::optional<std::vector<Token>> tokenize_line(std::string_view line);

private:
    struct State;
    explicit Tokenizer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The grammars that can refer to each other. Not thread-safe: callers serialise use.
class Registry {
public:
    Registry();
    ~Registry();
    Registry(Registry const&) = delete;
    Registry& operator=(Registry const&) = delete;

    // Makes the grammar in `json_text` (which must outlive the registry) known by its scope
    // name; it is parsed and compiled when a tokenizer first needs it.
    void add(std::string scope_name, std::string_view json_text);

    struct Impl;
    [[nodiscard]] Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

}
