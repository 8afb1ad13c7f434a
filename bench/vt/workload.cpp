// Writes one generated workload of bench/vt/workloads.hpp to standard output, for
// bench/terminals/run to `cat` in each terminal.
//
// Usage: vt_workload redraw|stream|stream256|runs|runs256|sgr [megabytes, default 20]

#include "workloads.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Matches the first argument to a generator, builds the whole workload in memory and writes it in
// one call. A missing or unknown kind ends with status 2 and leaves standard output empty.
int main(int argc, char** argv)
{
    std::string_view kind = argc > 1 ? argv[1] : "";
    std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 20;
    // Binary megabytes: the default 20 asks for 20,971,520 bytes, where vt_throughput counts
    // 1,000,000 to the megabyte.
    std::size_t size = megabytes * 1024 * 1024;
    std::string data;
    if (kind == "redraw") {
        data = bench::redraw_workload(size);
    } else if (kind == "stream") {
        data = bench::redraw_stream_workload(size);
    } else if (kind == "stream256") {
        // The colour choice is the last parameter, so the arguments before it have to be spelled
        // out here.
        data = bench::redraw_stream_workload(size, 200, 50, 41, bench::Colours::Indexed);
    } else if (kind == "runs") {
        data = bench::colour_runs_workload(size, bench::Colours::Truecolour);
    } else if (kind == "runs256") {
        data = bench::colour_runs_workload(size, bench::Colours::Indexed);
    } else if (kind == "sgr") {
        data = bench::dense_sgr_workload(size);
    } else {
        std::fprintf(stderr, "usage: vt_workload redraw|stream|stream256|runs|runs256|sgr [megabytes]\n");
        return 2;
    }
    // With items of one byte the result counts bytes, so a short count gives status 1.
    return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() ? 0 : 1;
}
