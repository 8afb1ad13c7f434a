#pragma once
// ComposeTable: the compose sequences a keyboard follows, either the locale's (read on a thread of
// its own) or given as rules. The locale's table depends on the locale and the Compose files, never
// on the keymap, so a keyboard reads it once and keeps it across keymap changes. Owned by one
// `Keyboard`; main thread only, apart from the reading thread it starts and joins.

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string_view>
#include <thread>

namespace ui::x11 {

class ComposeTable {
public:
    // Starts reading the table of the locale the environment names (LC_ALL, LC_CTYPE, LANG; XCOMPOSEFILE
    // and ~/.XCompose override it, as in every X client). The system's table takes 20-50 ms to read,
    // which would hold up the first frame and every key behind it; a thread of its own reads it.
    [[nodiscard]] static ComposeTable read_locale_in_background();
    // `rules` in Compose file syntax, read at once.
    [[nodiscard]] static ComposeTable from_rules(std::string_view rules);

    ComposeTable(ComposeTable&&) noexcept;
    ComposeTable& operator=(ComposeTable&&) noexcept;
    ~ComposeTable();

    // The table, or null when there is none (a locale without one: compose sequences are off).
    // Waits for the reading thread the first time, if it has not finished: a key pressed before
    // then would otherwise lose the sequence it starts. It happens at most once, in the first tens
    // of milliseconds after start.
    [[nodiscard]] xkb_compose_table* get();

private:
    struct TableDeleter {
        void operator()(xkb_compose_table* t) const { xkb_compose_table_unref(t); }
    };
    using Table = std::unique_ptr<xkb_compose_table, TableDeleter>;

    ComposeTable() = default;
    void join();

    // Written by the reading thread alone until it is joined.
    std::unique_ptr<Table> m_table;
    std::thread m_reader;
};

}
