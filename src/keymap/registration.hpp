#pragma once
// The catalogue's action types as the ui framework sees them. Each of the 131 types has a
// framework counterpart `UiAction<T>`, registered under the type's name ("quorvex::NewTab") so
// bindings, menus and the palette can build it from text; views handle it with
// `.on_action<keymap::UiAction<NewTab>>(...)`. Main thread: the framework's registry is not
// synchronised.

#include "keymap/actions.hpp"

#include "sys/error.hpp"
#include "ui/action.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace quorvex::keymap {

// The framework action of catalogue type T. Empty like T, so any two are equal.
template<ActionType T>
class UiAction final : public ui::ActionBase<UiAction<T>> {
public:
    static constexpr std::string_view action_name = T::name;
    bool operator==(UiAction const&) const = default;
};

// Registers all 131 types with `registry`. Idempotent; call before the first key binding is
// bound or the first menu is built.
void register_actions(ui::ActionRegistry& registry = ui::ActionRegistry::global());

// The framework action of `action`'s type.
[[nodiscard]] std::unique_ptr<ui::Action> make_ui_action(Action action);

// The framework action of the catalogue row with identifier `id` ("tab::new"); an error names an
// unknown identifier.
[[nodiscard]] sys::Result<std::unique_ptr<ui::Action>> make_ui_action(std::string_view id);

// The catalogue action a framework action stands for; none for an action of another origin.
[[nodiscard]] std::optional<Action> catalogue_action(ui::Action const& action);

}
