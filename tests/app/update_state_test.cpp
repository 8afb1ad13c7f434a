/*
 * Checks the decisions behind the update check as plain function calls, with no window or network.
 * request_check decides whether a request may start a check, finish_check turns the result into
 * the next state plus an optional notice or error, and update_pill and pill_release_url derive
 * from that state what is shown and which page a press opens. Most tests walk a table of cases,
 * and the user flag separates a check somebody asked for from a silent one.
 */
#include "app/update_state.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

TEST(UpdateState, CheckRequests)
{
    struct Case {
        UpdateState state;
        bool user;
        CheckRequest expected;
    };
    Case const cases[] = {
        { UpdateIdle {}, false, CheckRequest::Start },
        { UpdateAvailable { "1.0.0", "https://x" }, true, CheckRequest::Start },
        { UpdateChecking {}, true, CheckRequest::Ignore },
        { UpdateDownloading { "1.0.0" }, true, CheckRequest::Ignore },
        { UpdateReady { "1.0.0", "" }, true, CheckRequest::NoticeReady },
        { UpdateReady { "1.0.0", "" }, false, CheckRequest::Ignore },
    };
    // The checking and downloading rows are asked for by the user and still ignored, so a running
    // job is never started twice. Only for a ready update does the flag change the answer: the
    // user gets a notice, a silent request gets nothing.
    for (auto const& c : cases)
        EXPECT_EQ(request_check(c.state, c.user), c.expected) << c.state.index() << c.user;
}

TEST(UpdateState, FinishedChecks)
{
    using update::CheckError;
    using update::NoUpdate;
    using update::UpdateInfo;
    struct Case {
        char const* name;
        update::CheckResult result;
        bool user;
        UpdateState state;
        std::optional<std::string> notice;
        std::optional<std::string> error;
    };
    std::string const up = std::string(up_to_date_notice);
    // The rows turn on a running version of 0.9.0. Parts compare as numbers: 0.10.0 is newer
    // because 10 > 9, although as text it would sort before 0.9.0. A two-part 1.0 is not taken as
    // newer, and a newer version keeps its text exactly as received.
    Case const cases[] = {
        { "ErrorAsked", CheckError { "update check failed: server said 500" }, true, UpdateIdle {}, {}, "update check failed: server said 500" },
        { "ErrorSilent", CheckError { "update check failed: server said 500" }, false, UpdateIdle {}, {}, {} },
        { "NoUpdateAsked", NoUpdate {}, true, UpdateIdle {}, up, {} },
        { "NoUpdateSilent", NoUpdate {}, false, UpdateIdle {}, {}, {} },
        { "SameVersion", UpdateInfo { "0.9.0", "https://x" }, true, UpdateIdle {}, up, {} },
        { "OlderVersion", UpdateInfo { "0.8.9", "https://x" }, false, UpdateIdle {}, {}, {} },
        { "TwoParts", UpdateInfo { "1.0", "https://x" }, true, UpdateIdle {}, up, {} },
        { "NewerMinor", UpdateInfo { "0.10.0", "https://x" }, true, UpdateAvailable { "0.10.0", "https://x" }, {}, {} },
        { "NewerKeepsItsText", UpdateInfo { "v1.0.0-beta", "https://x" }, false, UpdateAvailable { "v1.0.0-beta", "https://x" }, {}, {} },
        { "NewerPatch", UpdateInfo { "0.9.1", "https://x" }, true, UpdateAvailable { "0.9.1", "https://x" }, {}, {} },
    };
    for (auto const& c : cases) {
        auto const finish = finish_check(c.result, c.user);
        EXPECT_EQ(finish.state, c.state) << c.name;
        EXPECT_EQ(finish.notice, c.notice) << c.name;
        EXPECT_EQ(finish.error, c.error) << c.name;
        // Only a result that ends in UpdateAvailable asks for a repaint; the other rows all end
        // idle.
        EXPECT_EQ(finish.repaint, std::holds_alternative<UpdateAvailable>(c.state)) << c.name;
    }
}

TEST(UpdateState, Pills)
{
    struct Case {
        UpdateState state;
        // Unset means the state shows no pill, and then the row's text and muted are not compared.
        std::optional<std::string> id;
        std::string text;
        bool muted;
    };
    // In the long case the bidi mark and the escape byte go first, then the limit applies: "1.2.3"
    // and "[2J" make 8 characters, leaving room for 24 of the 60 nines.
    Case const cases[] = {
        { UpdateIdle {}, {}, "", false },
        { UpdateChecking {}, {}, "", false },
        { UpdateAvailable { "1.2.3", "https://x" }, "update-available", "\u2191 v1.2.3 available \u2014 click for the release", false },
        { UpdateAvailable { "v1.2.3", "https://x" }, "update-available", "\u2191 vv1.2.3 available \u2014 click for the release", false },
        // Controls and bidi marks go; 32 characters stay.
        { UpdateAvailable { "1.2.3\u202e\x1b[2J" + std::string(60, '9'), "https://x" }, "update-available",
          "\u2191 v1.2.3[2J" + std::string(24, '9') + " available \u2014 click for the release", false },
        { UpdateDownloading { "1.2.3" }, "", "downloading v1.2.3\u2026", true },
        { UpdateReady { "1.2.3", "" }, "install-update", "\u2193 v1.2.3 ready \u2014 click to install", false },
    };
    for (auto const& c : cases) {
        auto const pill = update_pill(c.state);
        // A mismatch ends the test here, so past this check a pill implies that c.id is set and
        // may be dereferenced.
        ASSERT_EQ(pill.has_value(), c.id.has_value()) << c.state.index();
        if (!pill)
            continue;
        EXPECT_EQ(pill->id, *c.id);
        EXPECT_EQ(pill->text, c.text);
        EXPECT_EQ(pill->muted, c.muted);
    }
}

TEST(UpdateState, OnlySafeReleasePagesOpen)
{
    EXPECT_EQ(pill_release_url(UpdateAvailable { "1.0.0", "https://example.org/r" }), "https://example.org/r");
    // A line break makes the whole address refused, unlike the version text, where such characters
    // are just dropped.
    EXPECT_EQ(pill_release_url(UpdateAvailable { "1.0.0", "https://example.org/\n--x" }), std::nullopt);
    EXPECT_EQ(pill_release_url(UpdateReady { "1.0.0", "https://example.org/r" }), std::nullopt);
    EXPECT_EQ(pill_release_url(UpdateIdle {}), std::nullopt);
    EXPECT_FALSE(polls_updates("/src/quorvex/target/release/quorvex"));
    EXPECT_TRUE(polls_updates("/usr/bin/quorvex"));
    // A directory whose name merely begins with "target" does not count as a build directory.
    EXPECT_TRUE(polls_updates("/opt/targets/quorvex"));
}

}
}
