#pragma once
// Actions, key contexts and key bindings.
//
// An action is a small value type derived from ActionBase<Derived> with a static `action_name`
// ("tab::next"). Action types are registered by name before the App starts so they can be built
// from text (the key map, the command palette). Actions compare by type and value.
//
// A key binding maps a sequence of keystrokes to an action within a context predicate ("Terminal",
// "Root", "Terminal && !TerminalVi", "Root > Overlay"). The keymap is app-wide; windows match it
// against the key contexts on the path from their root element to the focused element.

#include "ui/input.hpp"

#include "sys/error.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace ui {

class Action {
public:
    virtual ~Action() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual std::unique_ptr<Action> clone() const = 0;
    // Same type and same value.
    [[nodiscard]] virtual bool equals(Action const& other) const = 0;
};

// Derive actions from this: `struct NextTab : ui::ActionBase<NextTab> { static constexpr
// std::string_view action_name = "tab::next"; bool operator==(NextTab const&) const = default; };`
template<typename Derived>
class ActionBase : public Action {
public:
    [[nodiscard]] std::string_view name() const override { return Derived::action_name; }
    [[nodiscard]] std::unique_ptr<Action> clone() const override
    {
        return std::make_unique<Derived>(static_cast<Derived const&>(*this));
    }
    [[nodiscard]] bool equals(Action const& other) const override
    {
        auto const* o = dynamic_cast<Derived const*>(&other);
        return o && typeid(other) == typeid(Derived) && *o == static_cast<Derived const&>(*this);
    }

    // Lets a derived action default its comparison; the base holds no value.
    friend bool operator==(ActionBase const&, ActionBase const&) { return true; }
};

// Process-wide table of action types by name. Main thread; filled before the App runs.
class ActionRegistry {
public:
    static ActionRegistry& global();

    template<typename A>
    void register_action()
    {
        add(std::string(A::action_name), typeid(A), [] { return std::unique_ptr<Action>(new A()); });
    }
    // A default-constructed action of the registered name; an error names an unknown name.
    [[nodiscard]] sys::Result<std::unique_ptr<Action>> build(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;

private:
    void add(std::string name, std::type_index type, std::function<std::unique_ptr<Action>()> make);
    std::unordered_map<std::string, std::function<std::unique_ptr<Action>()>> m_by_name;
    std::vector<std::string> m_names;
};

// The key context an element declares: one or more identifiers ("Terminal", "Overlay"). Parsed
// from space-separated text.
class KeyContext {
public:
    KeyContext() = default;
    static KeyContext parse(std::string_view text);
    [[nodiscard]] bool contains(std::string_view identifier) const;
    [[nodiscard]] bool empty() const { return m_identifiers.empty(); }
    [[nodiscard]] std::vector<std::string> const& identifiers() const { return m_identifiers; }

private:
    std::vector<std::string> m_identifiers;
};

// A predicate over the stack of key contexts: identifiers, `!`, `&&`, `||`, parentheses and
// `a > b` (b here with a somewhere above it).
class KeyContextPredicate {
public:
    static sys::Result<KeyContextPredicate> parse(std::string_view text);
    // Whether the predicate holds at the innermost entry of `stack` (outermost first).
    [[nodiscard]] bool eval(std::span<KeyContext const> stack) const;
    [[nodiscard]] std::string const& source() const { return m_source; }

    struct Node;

private:
    std::shared_ptr<Node const> m_root;
    std::string m_source;
};

struct KeyBinding {
    std::vector<Keystroke> keystrokes;
    std::shared_ptr<Action const> action;
    std::optional<KeyContextPredicate> context; // none: everywhere

    // "ctrl-k ctrl-s" split on spaces; an error for a bad keystroke or predicate.
    static sys::Result<KeyBinding> create(std::string_view keystrokes, std::unique_ptr<Action> action,
                                          std::optional<std::string_view> context);
};

// Outcome of matching pending + new keystrokes against the bindings.
struct KeyMatch {
    // Bindings whose whole sequence matched, best first (deepest context, then latest added).
    std::vector<KeyBinding const*> complete;
    // Some binding continues beyond these keystrokes in a matching context.
    bool pending { false };
};

class Keymap {
public:
    void add_bindings(std::vector<KeyBinding> bindings);
    void clear();
    [[nodiscard]] std::vector<KeyBinding> const& bindings() const { return m_bindings; }
    [[nodiscard]] std::uint64_t version() const { return m_version; }

    // `stack`: key contexts from the root to the focused element. A press matches a binding as
    // Keystroke::matches says; a chord that produced no text also matches a binding written with
    // the character its key gives under shift (US layout): ctrl-shift-= fulfils "ctrl-+".
    [[nodiscard]] KeyMatch match(std::span<Keystroke const> typed, std::span<KeyContext const> stack) const;

    // Bindings of `action` (equal value) usable in `stack`, best first; for showing key hints.
    [[nodiscard]] std::vector<KeyBinding const*> bindings_for(Action const& action,
                                                             std::span<KeyContext const> stack) const;

private:
    std::vector<KeyBinding> m_bindings;
    std::uint64_t m_version { 0 };
};

}
