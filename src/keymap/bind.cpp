/*
 * Turns the resolved keymap into the ui framework's bindings and installs them in the application.
 * The resolver first yields parsed bindings; each of these becomes a framework binding made of its
 * copied keystrokes, a newly built action and the parsed predicate of its context. Installing at
 * start adds to what is bound, while a reload converts, clears and then binds.
 */
#include "keymap/bind.hpp"

#include "keymap/registration.hpp"
#include "sys/verify.hpp"
#include "ui/app.hpp"

#include <array>
#include <optional>

namespace quorvex::keymap {

ui::Keystroke ui_keystroke(Keystroke const& keystroke)
{
    ui::Keystroke out;
    out.modifiers.control = keystroke.modifiers.control;
    out.modifiers.alt = keystroke.modifiers.alt;
    out.modifiers.shift = keystroke.modifiers.shift;
    out.modifiers.super = keystroke.modifiers.super;
    out.modifiers.function = keystroke.modifiers.function;
    out.key = keystroke.key;
    out.key_char = keystroke.key_char;
    return out;
}

std::vector<ui::KeyBinding> ui_bindings(std::span<KeyBinding const> bindings)
{
    // One predicate per context, shared by all of its bindings.
    std::array<std::optional<ui::KeyContextPredicate>, key_context_count> predicates;
    auto predicate_of = [&](KeyContext context) -> ui::KeyContextPredicate const& {
        auto const index = static_cast<std::size_t>(context);
        QV_VERIFY_MSG(index < key_context_count, "static context name");
        // The index check above must come first, since indexing the array does not check. A slot
        // stays empty until its context first occurs, so ten Root bindings cost one parse and an
        // unused context none.
        auto& slot = predicates[index];
        if (!slot) {
            auto parsed = ui::KeyContextPredicate::parse(context_name(context));
            QV_VERIFY_MSG(parsed.has_value(), "static context name");
            slot = std::move(*parsed);
        }
        return *slot;
    };

    std::vector<ui::KeyBinding> out;
    out.reserve(bindings.size());
    for (auto const& binding : bindings) {
        ui::KeyBinding converted;
        converted.keystrokes.reserve(binding.keystrokes.size());
        for (auto const& keystroke : binding.keystrokes)
            converted.keystrokes.push_back(ui_keystroke(keystroke));
        converted.action = make_ui_action(binding.action);
        converted.context = predicate_of(binding.context);
        out.push_back(std::move(converted));
    }
    return out;
}

std::vector<ui::KeyBinding> ui_bindings(ResolvedKeymap const& keymap)
{
    auto const bindings = resolve::key_bindings(keymap.entries);
    return ui_bindings(bindings);
}

void bind_keymap(ui::App& app, ResolvedKeymap const& keymap)
{
    app.bind_keys(ui_bindings(keymap));
}

void rebind_keymap(ui::App& app, ResolvedKeymap const& keymap)
{
    // Convert first: the old set stays bound until the new one is ready.
    auto bindings = ui_bindings(keymap);
    // Binding adds to the set, so the clear has to come before it; the other way round would drop
    // the new bindings too.
    app.clear_key_bindings();
    app.bind_keys(std::move(bindings));
}

}
