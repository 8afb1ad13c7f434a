/*
 * Keeps the newest tab at the front, so push trims from the back and pop takes from the front.
 */
#include "app/closed_tabs.hpp"

namespace quorvex::app {

void ClosedTabStack::push(ClosedTab tab)
{
    m_tabs.push_front(std::move(tab));
    while (m_tabs.size() > capacity)
        m_tabs.pop_back();
}

std::optional<ClosedTab> ClosedTabStack::pop()
{
    if (m_tabs.empty())
        return std::nullopt;
    ClosedTab tab = std::move(m_tabs.front());
    m_tabs.pop_front();
    return tab;
}

}
