#pragma once
// The grid element's cache of laid-out rows, keyed by what a row shows rather than where it is:
// a row that did not change since the last frame, or only moved (output scrolled it up), keeps
// its copied cells, its layout and whatever the caller made from them (its shaped text), so a
// frame copies, lays out and shapes only the rows whose content is new. Layouts are made at the
// origin of row 0 and without a selection, which makes them valid at any position: the caller
// moves them into place, and lays the rows a selection touches out again on their own.
//
// Entries live two frames, as in RowCache: a frame takes what it reuses out of the previous
// frame's map, and what no frame took is dropped (its storage kept for the next new row). A key
// is a hash, so an entry is only returned when its source row looks the same; a colliding row of
// the same frame gets an entry of its own that is not kept.
//
// Owned by one pane; main thread only.

#include "terminal/grid_layout.hpp"
#include "vt/row.hpp"

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvex::terminal::element {

template<typename Extra>
class RowLayoutCache {
public:
    struct Entry {
        vt::Row source;                // the row as copied, to confirm a hash match
        std::vector<LayoutCell> cells; // filled by the caller for a new entry
        RowLayout layout;              // at the origin of row 0, no selection
        Extra extra {};
        bool laid_out { false };
    };

    // Starts a frame. `context` is what every layout depends on besides the cells; a frame with
    // another one (a new theme, cell size or font size) drops every entry. Its origin, row offset
    // and selection are not part of it: the caller passes them as zero and none.
    void begin_frame(RowContext const& context)
    {
        if (!(m_context == context)) {
            clear();
            m_context = context;
        }
        for (auto it = m_previous.begin(); it != m_previous.end();) {
            auto next = std::next(it);
            if (m_spare.size() < max_spare)
                m_spare.push_back(m_previous.extract(it));
            it = next;
        }
        m_previous.clear();
        std::swap(m_previous, m_current);
        m_uncached.clear();
    }

    // The entry that shows what `row` shows, and whether it is new: a new entry holds a copy of
    // `row` and nothing else; the caller fills its cells and extra, then calls `lay_out`.
    std::pair<Entry*, bool> find_or_add(vt::Row const& row)
    {
        auto const key = row.appearance_hash();
        if (auto found = m_current.find(key); found != m_current.end()) {
            if (found->second.source.same_appearance(row))
                return { &found->second, false };
            return { &fresh(m_uncached.emplace_back(), row), true };
        }
        if (auto found = m_previous.find(key); found != m_previous.end() && found->second.source.same_appearance(row)) {
            // Moving the node keeps the entry where it is, so pointers handed out stay valid.
            auto const moved = m_current.insert(m_previous.extract(found));
            return { &moved.position->second, false };
        }
        if (m_spare.empty())
            return { &fresh(m_current.try_emplace(key).first->second, row), true };
        auto node = std::move(m_spare.back());
        m_spare.pop_back();
        node.key() = key;
        auto const inserted = m_current.insert(std::move(node));
        return { &fresh(inserted.position->second, row), true };
    }

    // Lays out a new entry's cells in the frame's context (once; later calls do nothing).
    void lay_out(Entry& entry) const
    {
        if (entry.laid_out)
            return;
        entry.layout = layout_row(entry.cells, 0, m_context);
        entry.laid_out = true;
    }

    // Forgets every row (a new theme or font).
    void clear()
    {
        m_current.clear();
        m_previous.clear();
        m_uncached.clear();
        m_spare.clear();
    }

    [[nodiscard]] RowContext const& context() const { return m_context; }
    [[nodiscard]] std::size_t size() const { return m_current.size(); }

private:
    using Map = std::unordered_map<std::uint64_t, Entry>;
    // Dropped entries kept for their storage. A frame of scrolling output replaces most rows,
    // so this saves most of their allocations without holding a third screenful for good; what
    // a frame drops beyond it is freed.
    static constexpr std::size_t max_spare = 32;

    // Makes `entry` a new one for `row`, reusing whatever storage it had.
    static Entry& fresh(Entry& entry, vt::Row const& row)
    {
        entry.source = row;
        entry.cells.clear();
        entry.layout.backgrounds.clear();
        entry.layout.overlays.clear();
        entry.layout.text.reset();
        entry.extra = Extra {};
        entry.laid_out = false;
        return entry;
    }

    RowContext m_context;
    Map m_current;
    Map m_previous;
    std::deque<Entry> m_uncached; // rows whose key collided with another row of this frame
    std::vector<typename Map::node_type> m_spare;
};

}
