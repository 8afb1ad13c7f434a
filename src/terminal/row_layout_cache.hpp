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
// Hashing and comparing every row of every frame cost more than laying out the one that changed,
// so a row found here is also given its entry's look serial (vt::Row::look_serial), which any
// edit of the row clears: a row that still carries one is found by it alone, wherever it moved.
// A serial stands for one entry's look for good (numbers are never reused, in any pane); an
// entry made again for that look after it was dropped gets a new one.
//
// Owned by one pane; main thread only.

#include "terminal/grid_layout.hpp"
#include "vt/row.hpp"

#include <algorithm>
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
        std::uint64_t key { 0 };    // its hash, under which the map holds it
        std::uint64_t serial { 0 }; // the look serial rows showing it carry; 0 for none yet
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
        std::swap(m_previous_serials, m_current_serials);
        m_current_serials.clear();
    }

    // The entry that shows what `row` shows, and whether it is new: a new entry holds a copy of
    // `row` and nothing else; the caller fills its cells and extra, then calls `lay_out`. Gives
    // `row` the entry's look serial (the caller holds the lock that guards the row).
    std::pair<Entry*, bool> find_or_add(vt::Row const& row)
    {
        if (auto const serial = row.look_serial(); serial != 0) {
            if (auto* entry = m_current_serials.find(serial))
                return { entry, false };
            if (auto* entry = m_previous_serials.find(serial)) {
                auto found = m_previous.find(entry->key);
                if (found != m_previous.end() && &found->second == entry && !m_current.contains(entry->key)) {
                    m_current.insert(m_previous.extract(found));
                    m_current_serials.add(serial, entry);
                    return { entry, false };
                }
            }
        }
        auto const found = find_or_add_by_look(row);
        if (found.first->key != uncached_key) {
            auto& entry = *found.first;
            if (entry.serial == 0) {
                entry.serial = ++last_serial;
                m_current_serials.add(entry.serial, &entry);
            }
            row.set_look_serial(entry.serial);
        } else {
            row.set_look_serial(0);
        }
        return found;
    }

    // Lays out a new entry's cells in the frame's context (once; later calls do nothing).
    void lay_out(Entry& entry)
    {
        if (entry.laid_out)
            return;
        std::optional<RowText> text;
        if (!m_spare_texts.empty()) {
            text = std::move(m_spare_texts.back());
            m_spare_texts.pop_back();
        }
        entry.layout = layout_row(entry.cells, 0, m_context, std::move(entry.layout), std::move(text));
        entry.laid_out = true;
    }

    // Forgets every row (a new theme or font).
    void clear()
    {
        m_current.clear();
        m_previous.clear();
        m_uncached.clear();
        m_spare.clear();
        m_spare_texts.clear();
        m_current_serials.clear();
        m_previous_serials.clear();
    }

    [[nodiscard]] RowContext const& context() const { return m_context; }
    [[nodiscard]] std::size_t size() const { return m_current.size(); }

private:
    using Map = std::unordered_map<std::uint64_t, Entry>;
    // Dropped entries kept for their storage. A frame of scrolling output replaces most rows,
    // so this saves most of their allocations without holding a third screenful for good; what
    // a frame drops beyond it is freed.
    static constexpr std::size_t max_spare = 32;

    // Rows whose key collided with another row's in this frame; never found by serial.
    static constexpr std::uint64_t uncached_key = ~std::uint64_t { 0 };
    // Unique across panes: a serial found in any pane's rows stands for one look only.
    static inline std::uint64_t last_serial = 0;

    // Entries by look serial, for one frame: a table with open addressing that keeps its storage
    // from frame to frame, so a frame's lookups allocate nothing once it has grown.
    class SerialIndex {
    public:
        Entry* find(std::uint64_t serial) const
        {
            if (m_slots.empty())
                return nullptr;
            for (std::size_t i = slot_of(serial);; i = (i + 1) & (m_slots.size() - 1)) {
                if (m_slots[i].first == serial)
                    return m_slots[i].second;
                if (m_slots[i].first == 0)
                    return nullptr;
            }
        }
        void add(std::uint64_t serial, Entry* entry)
        {
            if (2 * (m_count + 1) > m_slots.size())
                grow();
            std::size_t i = slot_of(serial);
            while (m_slots[i].first != 0 && m_slots[i].first != serial)
                i = (i + 1) & (m_slots.size() - 1);
            m_count += m_slots[i].first == 0;
            m_slots[i] = { serial, entry };
        }
        void clear()
        {
            std::ranges::fill(m_slots, std::pair<std::uint64_t, Entry*> { 0, nullptr });
            m_count = 0;
        }

    private:
        std::size_t slot_of(std::uint64_t serial) const
        {
            return static_cast<std::size_t>(serial * 0x9E3779B97F4A7C15ull >> 32) & (m_slots.size() - 1);
        }
        void grow()
        {
            auto old = std::move(m_slots);
            m_slots.assign(std::max<std::size_t>(64, old.size() * 2), { 0, nullptr });
            m_count = 0;
            for (auto const& [serial, entry] : old)
                if (serial != 0)
                    add(serial, entry);
        }

        std::vector<std::pair<std::uint64_t, Entry*>> m_slots; // a power of two in size; 0: empty
        std::size_t m_count { 0 };
    };

    // The lookup by what the row shows: its hash, confirmed by comparing the cells.
    std::pair<Entry*, bool> find_or_add_by_look(vt::Row const& row)
    {
        auto const key = row.appearance_hash();
        if (auto found = m_current.find(key); found != m_current.end()) {
            if (found->second.source.same_appearance(row))
                return { &found->second, false };
            auto& entry = fresh(m_uncached.emplace_back(), row);
            entry.key = uncached_key;
            return { &entry, true };
        }
        if (auto found = m_previous.find(key); found != m_previous.end() && found->second.source.same_appearance(row)) {
            // Moving the node keeps the entry where it is, so pointers handed out stay valid.
            auto const moved = m_current.insert(m_previous.extract(found));
            auto& entry = moved.position->second;
            if (entry.serial != 0)
                m_current_serials.add(entry.serial, &entry);
            return { &entry, false };
        }
        if (m_spare.empty()) {
            auto& entry = fresh(m_current.try_emplace(key).first->second, row);
            entry.key = key;
            return { &entry, true };
        }
        auto node = std::move(m_spare.back());
        m_spare.pop_back();
        node.key() = key;
        auto const inserted = m_current.insert(std::move(node));
        auto& entry = fresh(inserted.position->second, row);
        entry.key = key;
        return { &entry, true };
    }

    // Makes `entry` a new one for `row`, reusing whatever storage it had (its text's is kept for
    // the next layout: a changed row of many colours had its text, runs and cell starts made anew
    // every frame).
    Entry& fresh(Entry& entry, vt::Row const& row)
    {
        entry.source = row;
        entry.cells.clear();
        entry.layout.backgrounds.clear();
        entry.layout.overlays.clear();
        if (entry.layout.text && m_spare_texts.size() < max_spare)
            m_spare_texts.push_back(std::move(*entry.layout.text));
        entry.layout.text.reset();
        entry.extra = Extra {};
        entry.laid_out = false;
        entry.serial = 0;
        return entry;
    }

    RowContext m_context;
    Map m_current;
    Map m_previous;
    std::deque<Entry> m_uncached; // rows whose key collided with another row of this frame
    std::vector<typename Map::node_type> m_spare;
    std::vector<RowText> m_spare_texts; // texts of entries made new, for their storage
    SerialIndex m_current_serials;  // this frame's entries that have a serial
    SerialIndex m_previous_serials; // the last frame's
};

}
