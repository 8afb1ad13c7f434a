/*
 * Builds an xkb compose table either on a background thread, from the locale, or at once, from
 * text, and hands out both through get(). The result lives in a heap slot that the thread fills;
 * reading, replacing or destroying that slot joins the thread first, so no lock is needed.
 */
#include "ui/x11/compose_table.hpp"

#include "sys/stage_trace.hpp"

#include <cstdlib>
#include <string>

namespace ui::x11 {

namespace {

struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

// The first variable that is set and not empty wins: with LC_ALL empty and LC_CTYPE "de_DE.UTF-8",
// the result is "de_DE.UTF-8".
std::string compose_locale()
{
    for (char const* name : { "LC_ALL", "LC_CTYPE", "LANG" })
        if (char const* value = std::getenv(name); value && *value) return value;
    return "C";
}

}

ComposeTable ComposeTable::read_locale_in_background()
{
    ComposeTable compose;
    // The slot is on the heap so that its address, which the thread holds, stays the same when the
    // ComposeTable is moved.
    compose.m_table = std::make_unique<Table>();
    // The locale is read here: the environment belongs to the main thread.
    compose.m_reader = std::thread([table = compose.m_table.get(), locale = compose_locale()] {
        // A context of this thread's own: contexts are not shared between threads. The table keeps
        // a reference to it.
        std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (context)
            table->reset(xkb_compose_table_new_from_locale(context.get(), locale.c_str(),
                                                           XKB_COMPOSE_COMPILE_NO_FLAGS));
        sys::mark_stage("keyboard.compose");
    });
    return compose;
}

ComposeTable ComposeTable::from_rules(std::string_view rules)
{
    ComposeTable compose;
    compose.m_table = std::make_unique<Table>();
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (context)
        compose.m_table->reset(xkb_compose_table_new_from_buffer(context.get(), rules.data(), rules.size(), "C",
                                                                 XKB_COMPOSE_FORMAT_TEXT_V1,
                                                                 XKB_COMPOSE_COMPILE_NO_FLAGS));
    return compose;
}

ComposeTable::ComposeTable(ComposeTable&&) noexcept = default;

ComposeTable& ComposeTable::operator=(ComposeTable&& other) noexcept
{
    if (this != &other) {
        // Must come first: the thread may still be writing to the slot the next line frees, and
        // assigning over a joinable std::thread terminates the program.
        join();
        m_table = std::move(other.m_table);
        m_reader = std::move(other.m_reader);
    }
    return *this;
}

ComposeTable::~ComposeTable() { join(); }

void ComposeTable::join()
{
    if (m_reader.joinable()) m_reader.join();
}

xkb_compose_table* ComposeTable::get()
{
    // Later calls find nothing to join and return at once.
    join();
    return m_table ? m_table->get() : nullptr;
}

}
