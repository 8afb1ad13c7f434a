// What `git status --porcelain=v1 -z` and `git rev-list --left-right --count` print, as a
// repository's file names shape it. The first byte picks whether the tree shows the whole
// repository or a folder in it; the rest is the output. Every key must be a normal path and every
// directory between a change and the tree's root must carry at least the change's state; the
// ahead/behind counts of two numbers must read back.

#include "../check.hpp"
#include "git/query.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::git;
    namespace fs = std::filesystem;
    if (size == 0)
        return 0;
    std::string_view const output(reinterpret_cast<char const*>(data + 1), size - 1);
    // Paths that do not exist, so that resolving them leaves them as they are.
    fs::path const toplevel = "/nonexistent-quorvex-fuzz/repo";
    fs::path const root = data[0] & 1 ? toplevel / "src" : toplevel;

    if (auto const map = parse_porcelain_status(output, toplevel, root)) {
        for (auto const& [key, state] : *map) {
            fs::path const path(key);
            fuzz::check(path.lexically_normal() == path, "a key that is not a normal path");
            fuzz::check(state <= GitState::Conflicted, "a state out of range");
            auto const inside = path.lexically_relative(root);
            if (inside.empty() || inside == "." || *inside.begin() == "..")
                continue;
            for (fs::path ancestor = path.parent_path(); ancestor != root && ancestor.parent_path() != ancestor;
                 ancestor = ancestor.parent_path()) {
                auto const found = map->find(ancestor.string());
                fuzz::check(found != map->end() && found->second >= state, "a directory without its change's state");
            }
        }
    }

    auto const [ahead, behind] = parse_ahead_behind(output);
    (void)ahead;
    (void)behind;
    std::uint32_t const first = size >= 5 ? (data[1] | (data[2] << 8)) : 0;
    std::uint32_t const second = size >= 5 ? (data[3] | (data[4] << 8) | (std::uint32_t { data[0] } << 16)) : 0;
    // git's output arrives trimmed.
    std::string const counts = std::to_string(first) + "\t" + std::to_string(second);
    fuzz::check(parse_ahead_behind(counts) == std::pair { first, second }, "ahead and behind do not read back");
    return 0;
}
