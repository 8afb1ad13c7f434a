#include "prompt/integration.hpp"

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {

namespace fs = std::filesystem;

void sweep_stale_requests(fs::path const& cache_dir)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t const cutoff_seconds = now.tv_sec - 60;
    long const cutoff_nanoseconds = now.tv_nsec;

    for (char const* name : { "cd", "run" }) {
        std::error_code error;
        fs::directory_iterator entries(cache_dir / name, error);
        if (error)
            continue;
        for (auto const& entry : entries) {
            struct stat info {};
            bool const known = ::lstat(entry.path().c_str(), &info) == 0;
            bool stale = !known;
            if (known) {
                auto const& modified = info.st_mtim;
                stale = modified.tv_sec < cutoff_seconds
                    || (modified.tv_sec == cutoff_seconds && modified.tv_nsec < cutoff_nanoseconds);
            }
            // unlink refuses directories, so a subdirectory stays, as it should.
            if (stale)
                ::unlink(entry.path().c_str());
        }
    }
    ::unlink((cache_dir / "cd_target").c_str());
    ::unlink((cache_dir / "run_target").c_str());
}

}
