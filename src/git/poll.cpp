#include "git/poll.hpp"

#include "git/stamp.hpp"
#include "sys/word_hasher.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quorvex::git {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A window's pollers look at one or two repositories; a few more cover several windows. Each
// answer may hold a large status, so the oldest goes first past this.
constexpr std::size_t max_shared_answers = 4;

// The last answer for a repository, with both of its stamps as they were before git ran.
struct SharedAnswer {
    fs::path work_tree;
    std::optional<std::uint64_t> tracked;
    std::optional<std::uint64_t> work_tree_stamp;
    Clock::time_point answered_at;
    std::shared_ptr<RepositoryStatus const> answer;
    bool untracked { false }; // whether the answer lists untracked files: only then does it serve the tree
};

struct SharedAnswers {
    std::mutex mutex;
    std::condition_variable run_ended;
    std::vector<SharedAnswer> entries;
    std::vector<fs::path> running; // work trees git runs for now
};

SharedAnswers& shared_answers()
{
    static SharedAnswers answers;
    return answers;
}

// The poller's stamp: the repository's, tied to the polled directory (an answer for one
// directory of a repository is the tree's colours for that directory alone).
std::optional<std::uint64_t> directory_stamp(fs::path const& dir, PollScope scope, RepositoryStamp const& repository)
{
    if (!repository.value)
        return std::nullopt;
    std::error_code error;
    fs::path const start = fs::absolute(dir, error).lexically_normal();
    if (error)
        return std::nullopt;
    sys::WordHasher hash;
    hash.add_bytes(start.native());
    hash.add(static_cast<std::uint64_t>(scope));
    hash.add(*repository.value);
    return hash.finish();
}

}

RepositoryPoll poll_repository(fs::path const& dir, PollScope scope, std::optional<std::uint64_t> known,
                               Clock::time_point now, Clock::duration trust)
{
    RepositoryPoll poll;
    if (!inside_repository(dir)) {
        poll.outside = true;
        return poll;
    }
    bool const untracked = scope == PollScope::WorkTree;
    // The repository is found from the directory's real path, so that two spellings of one place
    // (a symbolic link, a trailing separator) meet at one work tree and one stamp.
    std::error_code error;
    fs::path real = fs::canonical(dir, error);
    if (error)
        real = dir;
    auto const repository = repository_stamp(real, untracked);
    poll.stamp = directory_stamp(dir, scope, repository);
    if (poll.stamp && poll.stamp == known) {
        poll.unchanged = true;
        return poll;
    }
    auto& shared = shared_answers();
    // One git at a time for a repository, even where its stamp cannot be trusted; answers are
    // shared only where it can.
    bool const one_at_a_time = !repository.work_tree.empty();
    bool const shareable = one_at_a_time && repository.value;
    // Whatever happens to the run, polls waiting for it go on.
    struct EndRun {
        SharedAnswers& shared;
        fs::path const* work_tree;
        ~EndRun()
        {
            if (!work_tree)
                return;
            {
                std::lock_guard lock(shared.mutex);
                std::erase(shared.running, *work_tree);
            }
            shared.run_ended.notify_all();
        }
    } end_run { shared, nullptr };
    if (one_at_a_time) {
        // A poll of the same repository running git now (the other poller's, at the same
        // moment) answers this one too: wait for it rather than start a second git.
        std::unique_lock lock(shared.mutex);
        shared.run_ended.wait(lock, [&] { return std::ranges::find(shared.running, repository.work_tree) == shared.running.end(); });
        for (auto const& entry : shared.entries) {
            if (!shareable)
                break;
            auto const& stamp = untracked ? entry.work_tree_stamp : entry.tracked;
            if (entry.work_tree == repository.work_tree && stamp == repository.value && (entry.untracked || !untracked)
                && now - entry.answered_at < trust && now >= entry.answered_at) {
                poll.answer = entry.answer;
                poll.answered_at = entry.answered_at;
                return poll;
            }
        }
        shared.running.push_back(repository.work_tree);
        end_run.work_tree = &repository.work_tree;
    }
    // Both stamps before git runs, so that a change during the run shows at the next poll of
    // either poller.
    std::optional<std::uint64_t> other;
    if (shareable) {
        auto const second = repository_stamp(real, !untracked);
        if (second.work_tree == repository.work_tree)
            other = second.value;
    }
    poll.answer = std::make_shared<RepositoryStatus const>(repository_status(dir, untracked));
    poll.answered_at = now;
    if (shareable) {
        {
            std::lock_guard lock(shared.mutex);
            auto& entries = shared.entries;
            std::erase_if(entries, [&](SharedAnswer const& entry) { return entry.work_tree == repository.work_tree; });
            if (entries.size() >= max_shared_answers)
                entries.erase(std::ranges::min_element(entries, {}, &SharedAnswer::answered_at));
            entries.push_back({ repository.work_tree, untracked ? other : repository.value,
                                untracked ? repository.value : other, now, poll.answer, untracked });
        }
    }
    return poll;
}

void forget_repository_answers()
{
    auto& shared = shared_answers();
    std::lock_guard lock(shared.mutex);
    shared.entries.clear();
}

}
