// Queries typed or pasted by the user against candidates such as file paths and logged commands:
// scoring must not crash, and a match reports one strictly increasing character position per
// query character, each inside the candidate.

#include "../check.hpp"
#include "palette/matcher.hpp"
#include "palette/ranking.hpp"
#include "sys/unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quorvex::palette;

namespace {


void check_positions(
    Matcher const& matcher, std::string_view candidate, std::vector<std::size_t> const& positions)
{
    fuzz::check(positions.size() == matcher.query().size(), "not one position per query character");
    std::size_t const characters = sys::unicode::code_point_count(candidate);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        fuzz::check(positions[i] < characters, "a position past the candidate");
        fuzz::check(i == 0 || positions[i - 1] < positions[i], "positions not strictly increasing");
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // The query runs to the first NUL byte, the candidate is the rest.
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const split = input.find('\0');
    if (split == std::string_view::npos)
        return 0;
    std::string_view const query = input.substr(0, split);
    std::string_view const candidate = input.substr(split + 1);

    Matcher matcher(query);
    auto const match = matcher.score(candidate);
    if (match)
        check_positions(matcher, candidate, match->positions);

    std::vector<std::size_t> positions;
    auto const score = matcher.score_into(candidate, positions);
    fuzz::check(score.has_value() == match.has_value(), "score and score_into disagree on a match");
    if (score) {
        fuzz::check(*score == match->score, "score and score_into disagree on the score");
        fuzz::check(positions == match->positions, "score and score_into disagree on the positions");
    }

    // The candidate as a path among others, and as an action label with a category.
    std::vector<std::string> const paths { std::string(candidate), std::string(query) };
    auto const hits = rank_files(paths, matcher, {});
    for (auto const& hit : hits) {
        fuzz::check(hit.index < paths.size(), "a hit outside the path list");
        if (!matcher.query_is_empty())
            check_positions(matcher, paths[hit.index], hit.positions);
    }
    static_cast<void>(best_files(paths, matcher, {}, 1));
    std::string_view const keywords[] { query, candidate };
    if (auto const action = score_action(matcher, candidate, query, keywords);
        action && !action->positions.empty())
        check_positions(matcher, candidate, action->positions);
    return 0;
}
