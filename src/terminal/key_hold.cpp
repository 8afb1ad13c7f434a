/*
 * Queues user input between a start and a release: an answer written or a refusal marks the hold
 * ended, and release hands the queue over once that mark is set or the deadline has come.
 */
#include "terminal/key_hold.hpp"

#include <utility>

namespace quorvex::terminal {

void KeyHold::start(Clock::time_point now, Clock::duration length)
{
    m_until = now + length;
    m_ended = false;
}

bool KeyHold::take(loop_msg::Input& input)
{
    if (!m_until || input.source != loop_msg::InputSource::User)
        return false;
    m_held.push_back(std::move(input));
    return true;
}

void KeyHold::written(loop_msg::InputSource source, std::string_view bytes)
{
    if (m_until && source == loop_msg::InputSource::Reply && bytes.find(status_answer) != std::string_view::npos)
        m_ended = true;
}

void KeyHold::refused()
{
    if (m_until)
        m_ended = true;
}

std::deque<loop_msg::Input> KeyHold::release(Clock::time_point now)
{
    // The ended mark alone doesn't stop queueing: take keeps input until this call clears the
    // deadline, which preserves its order.
    if (!m_until || (!m_ended && now < *m_until))
        return {};
    m_until.reset();
    m_ended = false;
    return std::exchange(m_held, {});
}

void KeyHold::drop()
{
    m_until.reset();
    m_ended = false;
    m_held.clear();
}

}
