#include "vt/hyperlink_store.hpp"

namespace vt {

std::shared_ptr<Hyperlink const> HyperlinkStore::intern(Hyperlink link)
{
    auto key = key_of(link);
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_links.splice(m_links.begin(), m_links, found->second);
        return *found->second;
    }
    std::size_t const size = cost(link);
    while (!m_links.empty() && m_bytes + size > m_budget) {
        auto const& oldest = m_links.back();
        m_bytes -= cost(*oldest);
        m_index.erase(key_of(*oldest));
        m_links.pop_back();
    }
    // Allocated apart from its control block, so that the text is freed as soon as the store
    // drops the link, while cells still hold their weak references.
    std::shared_ptr<Hyperlink const> stored(new Hyperlink(std::move(link)));
    m_links.push_front(stored);
    m_index.emplace(std::move(key), m_links.begin());
    m_bytes += size;
    return stored;
}

void HyperlinkStore::clear()
{
    m_links.clear();
    m_index.clear();
    m_bytes = 0;
}

}
