#pragma once
// The OSC 8 links of one terminal, under a total byte budget. Cells refer to a link weakly; the
// store owns it. When a new link would pass the budget the least recently set links are dropped,
// and the cells that named them fall back to no link. A program that opens a new link for every
// cell therefore costs at most the budget in link text, however long it runs. Setting a link that
// the store still holds reuses it, so a link opened again and again is kept once.
//
// Owned by a Terminal; used with the terminal lock held.

#include "vt/cell.hpp"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace vt {

class HyperlinkStore {
public:
    static constexpr std::size_t default_budget = 2 * 1024 * 1024;

    explicit HyperlinkStore(std::size_t budget = default_budget)
        : m_budget(budget)
    {
    }

    // The held link equal to `link`, made the most recently used; or a new one, after dropping
    // the least recently used links it would not fit beside.
    std::shared_ptr<Hyperlink const> intern(Hyperlink link);

    // Link text held, with a fixed cost per link for its bookkeeping.
    std::size_t bytes() const { return m_bytes; }
    std::size_t size() const { return m_links.size(); }
    void clear();

private:
    static std::size_t cost(Hyperlink const& link) { return link.id.size() + link.uri.size() + 96; }
    static std::string key_of(Hyperlink const& link) { return link.id + '\n' + link.uri; }

    std::size_t m_budget;
    std::size_t m_bytes = 0;
    // Most recently used first.
    std::list<std::shared_ptr<Hyperlink const>> m_links;
    std::unordered_map<std::string, std::list<std::shared_ptr<Hyperlink const>>::iterator> m_index;
};

}
