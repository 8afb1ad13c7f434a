#include "vt/shared_work.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vt {

namespace {

constexpr std::size_t max_helpers = 3;

struct List {
    std::function<void(std::size_t)> const* job;
    std::size_t count;
    std::atomic<std::ptrdiff_t> seats; // helpers that may still join
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> done { 0 };

    // Takes items until none is left; true when this call finished the last one.
    bool work()
    {
        bool finished_last = false;
        for (std::size_t i = next++; i < count; i = next++) {
            (*job)(i);
            finished_last = ++done == count;
        }
        return finished_last;
    }
};

class Helpers {
public:
    ~Helpers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    // Offers `list` to up to `wanted` helpers; false when another list is on offer.
    bool offer(std::shared_ptr<List> const& list, std::size_t wanted)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_list)
                return false;
            try {
                while (m_threads.size() < wanted)
                    m_threads.emplace_back([this] { run(); });
            } catch (std::system_error const&) {
                // Fewer helpers than wanted, perhaps none: the caller does the rest.
            }
            m_list = list;
            ++m_generation;
        }
        m_wake.notify_all();
        return true;
    }

    void withdraw()
    {
        std::lock_guard lock(m_mutex);
        m_list.reset();
    }

private:
    void run()
    {
        std::uint64_t seen = 0;
        while (true) {
            std::shared_ptr<List> list;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || (m_list && m_generation != seen); });
                if (m_stopping)
                    return;
                seen = m_generation;
                list = m_list;
            }
            if (list->seats-- > 0 && list->work())
                list->done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::thread> m_threads;
    std::shared_ptr<List> m_list; // the list on offer, if any
    std::uint64_t m_generation = 0;
    bool m_stopping = false;
};

Helpers& helpers()
{
    static Helpers instance;
    return instance;
}

}

void share_work(std::size_t count, std::size_t wanted, std::function<void(std::size_t)> const& job)
{
    wanted = std::min(wanted, max_helpers);
    auto list = std::make_shared<List>();
    list->job = &job;
    list->count = count;
    list->seats = static_cast<std::ptrdiff_t>(wanted);
    bool const offered = wanted > 0 && count > 1 && helpers().offer(list, wanted);
    list->work();
    if (offered) {
        // Items a helper took are finished by it; wait for those alone.
        for (std::size_t done = list->done.load(); done < count; done = list->done.load())
            list->done.wait(done);
        helpers().withdraw();
    }
}

}
