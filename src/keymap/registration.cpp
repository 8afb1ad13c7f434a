/*
 * Connects catalogue actions with the framework's action objects in both directions. One walk over
 * the action types fills a table of maker functions at compile time, and another registers the
 * counterparts at run time. Building from an identifier finds the catalogue row and then goes
 * through the same table, while the way back starts from the action's name.
 */
#include "keymap/registration.hpp"

#include "keymap/registry.hpp"

#include <array>
#include <string>

namespace quorvex::keymap {

namespace {

using Maker = std::unique_ptr<ui::Action> (*)();

template<ActionType T>
std::unique_ptr<ui::Action> make_one()
{
    return std::make_unique<UiAction<T>>();
}

// Makers by type index, so building an action is one indexed call.
struct MakerTable {
    std::array<Maker, action_type_count> makers {};
    template<typename T>
    constexpr void operator()()
    {
        makers[action_type_index<T>] = &make_one<T>;
    }
};

constexpr std::array<Maker, action_type_count> makers = [] {
    MakerTable table;
    for_each_action_type(table);
    return table.makers;
}();

struct Registrar {
    ui::ActionRegistry* registry;
    template<typename T>
    void operator()()
    {
        registry->register_action<UiAction<T>>();
    }
};

}

void register_actions(ui::ActionRegistry& registry)
{
    for_each_action_type(Registrar { &registry });
}

std::unique_ptr<ui::Action> make_ui_action(Action action)
{
    return makers[action.type_index()]();
}

sys::Result<std::unique_ptr<ui::Action>> make_ui_action(std::string_view id)
{
    auto const* info = registry::find_action(id);
    if (!info)
        return std::unexpected(sys::Error("unknown action \"" + std::string(id) + "\""));
    return make_ui_action(info->make());
}

std::optional<Action> catalogue_action(ui::Action const& action)
{
    // The name yields just a candidate: a new counterpart is built from it and compared with
    // `action`, and as UiAction has no fields, equality comes down to the type.
    auto const found = Action::from_name(action.name());
    // A foreign action could carry one of our names; only our own type counts.
    if (!found || !make_ui_action(*found)->equals(action))
        return std::nullopt;
    return found;
}

}
