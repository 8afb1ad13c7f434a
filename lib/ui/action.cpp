/*
 * Turns key presses into actions: text names an action through a registry, key sequences and
 * context predicates are parsed into bindings, and the keymap ranks the bindings that fit what was
 * typed. A predicate becomes a shared tree, evaluated against the stack of key contexts, outermost
 * first. The depth at which it holds decides precedence, and at equal depth a full match prefers
 * the binding added last. Hints for a given stack run the same matching, so keys that would
 * trigger something else are left out.
 */
#include "ui/action.hpp"

#include <algorithm>
#include <cctype>

namespace ui {

ActionRegistry& ActionRegistry::global()
{
    static ActionRegistry registry;
    return registry;
}

void ActionRegistry::add(std::string name, std::type_index, std::function<std::unique_ptr<Action>()> make)
{
    // Registering a name again replaces its maker but keeps its one place in m_names. The copy
    // into the list comes first because the next line moves the name away.
    if (!m_by_name.contains(name)) m_names.push_back(name);
    m_by_name[std::move(name)] = std::move(make);
}

sys::Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name) const
{
    auto it = m_by_name.find(std::string(name));
    if (it == m_by_name.end()) return std::unexpected(sys::Error("unknown action \"" + std::string(name) + "\""));
    return it->second();
}

bool ActionRegistry::contains(std::string_view name) const
{
    return m_by_name.contains(std::string(name));
}

std::vector<std::string> ActionRegistry::names() const
{
    return m_names;
}

KeyContext KeyContext::parse(std::string_view text)
{
    KeyContext out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.m_identifiers.emplace_back(text.substr(start, i - start));
    }
    return out;
}

bool KeyContext::contains(std::string_view identifier) const
{
    return std::find(m_identifiers.begin(), m_identifiers.end(), identifier) != m_identifiers.end();
}

// Identifier nodes use the string, Not uses left alone, and the two-sided kinds use both. Nodes
// are const once made, so copies of a predicate can share one tree.
struct KeyContextPredicate::Node {
    enum class Kind { Identifier, Not, And, Or, Child };
    Kind kind;
    std::string identifier;
    std::shared_ptr<Node const> left;
    std::shared_ptr<Node const> right;
};

namespace {

using NodePtr = std::shared_ptr<KeyContextPredicate::Node const>;
using Kind = KeyContextPredicate::Node::Kind;

// Recursive descent, lowest precedence first: `>` < `||` < `&&` < `!`.
class PredicateParser {
public:
    explicit PredicateParser(std::string_view text)
        : m_text(text)
    {
    }

    sys::Result<NodePtr> parse()
    {
        auto node = parse_child();
        if (!node) return node;
        skip_spaces();
        // Text left after a whole expression is an error: in "a b" the parse stops after a, and b
        // is rejected rather than ignored.
        if (m_pos != m_text.size()) return error("unexpected text");
        return node;
    }

private:
    sys::Result<NodePtr> error(char const* what)
    {
        return std::unexpected(sys::Error(std::string("bad context predicate \"") + std::string(m_text)
                                          + "\": " + what));
    }
    void skip_spaces()
    {
        while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
    }
    bool eat(std::string_view token)
    {
        skip_spaces();
        // A failed match leaves the token in place for the caller to try another; substr shortens
        // at the end of the text, so a final lone "&" does not pass for "&&".
        if (m_text.substr(m_pos, token.size()) != token) return false;
        m_pos += token.size();
        return true;
    }
    static NodePtr make(Kind kind, NodePtr left, NodePtr right, std::string id = {})
    {
        return std::make_shared<KeyContextPredicate::Node const>(
            KeyContextPredicate::Node { kind, std::move(id), std::move(left), std::move(right) });
    }
    sys::Result<NodePtr> parse_child()
    {
        auto left = parse_or();
        if (!left) return left;
        // Chains group to the left: "a > b > c" becomes (a > b) > c, so c must hold innermost, b
        // at some shorter stack and a at one shorter still.
        while (eat(">")) {
            auto right = parse_or();
            if (!right) return right;
            left = make(Kind::Child, *left, *right);
        }
        return left;
    }
    sys::Result<NodePtr> parse_or()
    {
        auto left = parse_and();
        if (!left) return left;
        while (eat("||")) {
            auto right = parse_and();
            if (!right) return right;
            left = make(Kind::Or, *left, *right);
        }
        return left;
    }
    sys::Result<NodePtr> parse_and()
    {
        auto left = parse_unary();
        if (!left) return left;
        while (eat("&&")) {
            auto right = parse_unary();
            if (!right) return right;
            left = make(Kind::And, *left, *right);
        }
        return left;
    }
    sys::Result<NodePtr> parse_unary()
    {
        // Recursing into parse_unary binds `!` to the next operand only, so "!a && b" is (!a) &&
        // b, and "!!a" nests.
        if (eat("!")) {
            auto inner = parse_unary();
            if (!inner) return inner;
            return make(Kind::Not, *inner, nullptr);
        }
        if (eat("(")) {
            auto inner = parse_child();
            if (!inner) return inner;
            if (!eat(")")) return error("missing )");
            return inner;
        }
        skip_spaces();
        std::size_t start = m_pos;
        while (m_pos < m_text.size()
               && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
            ++m_pos;
        if (m_pos == start) return error("expected an identifier");
        return make(Kind::Identifier, nullptr, nullptr, std::string(m_text.substr(start, m_pos - start)));
    }

    std::string_view m_text;
    std::size_t m_pos { 0 };
};

bool eval_node(KeyContextPredicate::Node const& node, std::span<KeyContext const> stack)
{
    // Tested before the kind, so that with no contexts even a negated predicate is false.
    if (stack.empty()) return false;
    switch (node.kind) {
    case Kind::Identifier: return stack.back().contains(node.identifier);
    case Kind::Not: return !eval_node(*node.left, stack);
    case Kind::And: return eval_node(*node.left, stack) && eval_node(*node.right, stack);
    case Kind::Or: return eval_node(*node.left, stack) || eval_node(*node.right, stack);
    case Kind::Child:
        // The right side must hold at the full stack and the left at some strictly shorter prefix.
        // For "Root > Overlay" on Root, Pane, Overlay: Overlay holds, Root fails at Root, Pane,
        // then holds at Root alone.
        if (!eval_node(*node.right, stack)) return false;
        for (std::size_t n = stack.size() - 1; n > 0; --n)
            if (eval_node(*node.left, stack.first(n))) return true;
        return false;
    }
    return false;
}

}

sys::Result<KeyContextPredicate> KeyContextPredicate::parse(std::string_view text)
{
    auto root = PredicateParser(text).parse();
    if (!root) return std::unexpected(root.error());
    KeyContextPredicate out;
    out.m_root = std::move(*root);
    out.m_source = std::string(text);
    return out;
}

bool KeyContextPredicate::eval(std::span<KeyContext const> stack) const
{
    return m_root && eval_node(*m_root, stack);
}

sys::Result<KeyBinding> KeyBinding::create(std::string_view keystrokes, std::unique_ptr<Action> action,
                                           std::optional<std::string_view> context)
{
    KeyBinding out;
    auto parsed = Keystroke::parse_sequence(keystrokes);
    if (!parsed) return std::unexpected(sys::Error("bad keystroke \"" + std::string(keystrokes) + "\""));
    out.keystrokes = std::move(*parsed);
    if (out.keystrokes.empty()) return std::unexpected(sys::Error("empty keystroke"));
    out.action = std::shared_ptr<Action const>(std::move(action));
    if (context) {
        auto predicate = KeyContextPredicate::parse(*context);
        if (!predicate) return std::unexpected(predicate.error());
        out.context = std::move(*predicate);
    }
    return out;
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings)
{
    for (auto& b : bindings)
        m_bindings.push_back(std::move(b));
    // Bumped here and in clear, so a caller that keeps a derived result can compare version() to
    // see that the bindings may have changed.
    ++m_version;
}

void Keymap::clear()
{
    m_bindings.clear();
    ++m_version;
}

namespace {

// The character a key gives with shift on a US layout, for the keys whose shifted form is
// punctuation. Back ends leave `key_char` empty for ctrl and alt chords, so this is the only way
// "ctrl-+" can know that ctrl-shift-= produces "+".
std::optional<char> us_shifted(std::string_view key)
{
    static constexpr std::string_view plain = "1234567890-=[]\\;',./`";
    static constexpr std::string_view shifted = "!@#$%^&*()_+{}|:\"<>?~";
    static_assert(plain.size() == shifted.size());
    if (key.size() != 1) return std::nullopt;
    // The two tables pair by index: "=" sits at 11 in plain, and index 11 of shifted is "+".
    auto at = plain.find(key[0]);
    if (at == std::string_view::npos) return std::nullopt;
    return shifted[at];
}

// A press fulfils a binding as Keystroke::matches says, or, for a chord that produced no text,
// when the binding names the shifted character of the pressed key without shift: "ctrl-+" is
// what ctrl-shift-= types. A press that did produce text is judged by that text alone, so other
// layouts are not second-guessed.
bool press_matches(Keystroke const& press, Keystroke const& binding)
{
    if (press.matches(binding)) return true;
    if (press.key_char || !press.modifiers.shift || binding.modifiers.shift) return false;
    auto shifted = us_shifted(press.key);
    if (!shifted || binding.key != std::string_view(&*shifted, 1)) return false;
    // For ctrl-shift-= against "ctrl-+", the key gives "+" and dropping shift leaves ctrl, equal
    // to the binding; ctrl-alt-shift-= leaves ctrl and alt and fails.
    Modifiers without_shift = press.modifiers;
    without_shift.shift = false;
    return without_shift == binding.modifiers;
}

// The depth (1-based count of contexts) at which the binding's predicate holds, 0 if nowhere.
// A binding without a predicate applies at depth 0.5, below every context-bound binding.
int binding_depth(KeyBinding const& binding, std::span<KeyContext const> stack)
{
    // 0 ranks a binding without a predicate below the 1 or more of a predicate that holds, while
    // -1 at the end tells callers to drop the binding.
    if (!binding.context) return 0;
    // Tries the deepest prefix first: for "Root" on Root, Terminal, depth 2 fails since Terminal
    // is innermost, depth 1 holds, and 1 is returned.
    for (std::size_t depth = stack.size(); depth > 0; --depth)
        if (binding.context->eval(stack.first(depth))) return int(depth);
    return -1;
}

}

// The returned pointers lead into m_bindings, so a later add_bindings or clear can leave them
// dangling.
KeyMatch Keymap::match(std::span<Keystroke const> typed, std::span<KeyContext const> stack) const
{
    KeyMatch out;
    struct Candidate {
        int depth;
        std::size_t index;
    };
    std::vector<Candidate> complete;
    for (std::size_t i = 0; i < m_bindings.size(); ++i) {
        auto const& b = m_bindings[i];
        if (b.keystrokes.size() < typed.size()) continue;
        bool prefix = true;
        for (std::size_t k = 0; k < typed.size() && prefix; ++k)
            prefix = press_matches(typed[k], b.keystrokes[k]);
        if (!prefix) continue;
        int depth = binding_depth(b, stack);
        if (depth < 0) continue;
        // One press can have both outcomes: with ctrl-k typed, a "ctrl-k" binding is complete
        // while "ctrl-k ctrl-s" sets pending, and the caller sees both.
        if (b.keystrokes.size() == typed.size())
            complete.push_back({ depth, i });
        else
            out.pending = true;
    }
    std::sort(complete.begin(), complete.end(), [](Candidate const& a, Candidate const& b) {
        // Depths 1, 2, 2 at indices 5, 0, 3 come out as indices 3, 0, 5. Indices are distinct, so
        // no tie is left to std::sort, which does not keep the order of equals.
        return a.depth != b.depth ? a.depth > b.depth : a.index > b.index;
    });
    for (auto const& c : complete)
        out.complete.push_back(&m_bindings[c.index]);
    return out;
}

std::vector<KeyBinding const*> Keymap::bindings_for(Action const& action, std::span<KeyContext const> stack) const
{
    std::vector<std::pair<int, std::size_t>> found;
    for (std::size_t i = 0; i < m_bindings.size(); ++i) {
        auto const& b = m_bindings[i];
        if (!b.action || !b.action->equals(action)) continue;
        // With an empty stack no context is judged: each binding of an equal action is listed at
        // depth 0, in the order added.
        int depth = stack.empty() ? 0 : binding_depth(b, stack);
        if (!stack.empty() && depth < 0) continue;
        // A binding whose keys run something else here would mislead as a hint.
        if (!stack.empty()) {
            // Replays the binding's own keys; a different action in front means a deeper or later
            // binding takes those keys here. If the winner is another binding with an equal
            // action, this one stays.
            KeyMatch m = match(b.keystrokes, stack);
            if (!m.complete.empty() && !m.complete.front()->action->equals(action)) continue;
        }
        found.emplace_back(depth, i);
    }
    std::stable_sort(found.begin(), found.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    std::vector<KeyBinding const*> out;
    for (auto const& [d, i] : found)
        out.push_back(&m_bindings[i]);
    return out;
}

}
