#pragma once
// The grid element's cache of shaped rows, in two generations: a frame takes what it reuses out
// of the previous frame's map into its own, so rows that scroll keep their shaping and rows that
// left the screen are dropped one frame later. Entries are found by the row key but only
// returned when the row's content is equal too: a hash collision must never show another row's
// text. What a frame drops is kept, up to a few entries, for its storage: a row that changes
// every frame (a clock, a progress counter) is copied into an entry whose text, runs and cell
// starts already have room, instead of allocating them anew.
//
// Owned by one pane; main thread only.

#include "terminal/grid_layout.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvex::terminal::element {

template<typename Shaped>
class RowCache {
public:
    // Starts a frame: the previous generation is dropped and the current one becomes it.
    void begin_frame()
    {
        // Swapped, not moved: the emptied map keeps its buckets for this frame's rows.
        while (!m_previous.empty() && m_spare.size() < max_spare) {
            auto node = m_previous.extract(m_previous.begin());
            // What it was shaped into goes now, as it would with the entry.
            node.mapped().shaped = Shaped {};
            m_spare.push_back(std::move(node));
        }
        m_previous.clear();
        std::swap(m_previous, m_current);
    }

    // Drops both generations (new fonts or colours), keeping the maps' capacity.
    void clear()
    {
        m_previous.clear();
        m_current.clear();
        m_spare.clear();
    }

    // The shaped line for `row`, moved over from the previous frame or repeated within this one,
    // or shaped with `shape(row)` and remembered.
    template<typename ShapeFunction>
    Shaped const& get_or_shape(RowText const& row, ShapeFunction&& shape)
    {
        if (auto found = m_current.find(row.key);
            found != m_current.end() && found->second.row.same_content(row))
            return found->second.shaped;
        if (auto found = m_previous.find(row.key);
            found != m_previous.end() && found->second.row.same_content(row)) {
            auto entry = std::move(found->second);
            m_previous.erase(found);
            return m_current.insert_or_assign(row.key, std::move(entry)).first->second.shaped;
        }
        // A colliding key in this frame's map is replaced: the newer row wins, both stay correct.
        if (auto found = m_current.find(row.key); found != m_current.end()) {
            found->second.shaped = shape(row);
            found->second.row = row;
            return found->second.shaped;
        }
        if (m_spare.empty())
            return m_current.try_emplace(row.key, Entry { row, shape(row) }).first->second.shaped;
        auto node = std::move(m_spare.back());
        m_spare.pop_back();
        node.key() = row.key;
        node.mapped().shaped = shape(row);
        node.mapped().row = row; // into the storage it had
        return m_current.insert(std::move(node)).position->second.shaped;
    }

    // Carries the entry for `key` into this frame without comparing content, if it still holds
    // `shaped`: the caller's own result for this very row text in the last frame (an entry that
    // a colliding row replaced holds another result and is not taken). Returns whether it did.
    bool keep(std::uint64_t key, Shaped const& shaped)
    {
        if (auto found = m_current.find(key); found != m_current.end())
            return found->second.shaped == shaped;
        auto found = m_previous.find(key);
        if (found == m_previous.end() || !(found->second.shaped == shaped))
            return false;
        auto entry = std::move(found->second);
        m_previous.erase(found);
        m_current.insert_or_assign(key, std::move(entry));
        return true;
    }

    [[nodiscard]] std::size_t size() const { return m_current.size(); }

private:
    struct Entry {
        RowText row;
        Shaped shaped;
    };
    using Map = std::unordered_map<std::uint64_t, Entry>;
    // Enough for the rows a frame of output changes in the usual case; a frame that drops more
    // frees the rest.
    static constexpr std::size_t max_spare = 8;
    Map m_current;
    Map m_previous;
    std::vector<typename Map::node_type> m_spare;
};

}
