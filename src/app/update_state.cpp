/*
 * Turns update states and check results into decisions, while the caller stores the state and does
 * the work. check_for_updates asks request_check first and sets UpdateChecking itself; the result
 * later passes through finish_check, whose state replaces the stored one. update_pill and
 * pill_release_url then read that stored state for drawing and clicks.
 */
#include "app/update_state.hpp"

#include "update/version.hpp"

namespace quorvex::app {

namespace {

// finish_check offers a release when it parses as greater than this. up_to_date_notice spells the
// same number as text, so the two change together.
constexpr update::Version running { 0, 9, 0 };

}

CheckRequest request_check(UpdateState const& state, bool user_initiated)
{
    if (std::holds_alternative<UpdateChecking>(state) || std::holds_alternative<UpdateDownloading>(state))
        return CheckRequest::Ignore;
    // A waiting installer makes a new check pointless: the poller stays silent, while a user who
    // asked is reminded of it.
    if (std::holds_alternative<UpdateReady>(state))
        return user_initiated ? CheckRequest::NoticeReady : CheckRequest::Ignore;
    return CheckRequest::Start;
}

CheckFinish finish_check(update::CheckResult const& result, bool user_initiated)
{
    // Idle without a repaint is the starting point, since neither Checking nor Idle has a pill to
    // draw or remove.
    CheckFinish finish { UpdateIdle {}, std::nullopt, std::nullopt, false };
    if (auto const* error = std::get_if<update::CheckError>(&result)) {
        if (user_initiated)
            finish.error = error->message;
        return finish;
    }
    if (auto const* info = std::get_if<update::UpdateInfo>(&result)) {
        auto const offered = update::parse_version(info->version);
        if (offered && *offered > running) {
            finish.state = UpdateAvailable { info->version, info->release_url };
            finish.repaint = true;
            return finish;
        }
    }
    if (user_initiated)
        finish.notice = std::string(up_to_date_notice);
    return finish;
}

std::optional<UpdatePill> update_pill(UpdateState const& state)
{
    if (auto const* available = std::get_if<UpdateAvailable>(&state))
        return UpdatePill { "update-available", "\u2191 v" + update::displayable_version(available->version) + " available \u2014 click for the release", false };
    if (auto const* ready = std::get_if<UpdateReady>(&state))
        return UpdatePill { "install-update", "\u2193 v" + update::displayable_version(ready->version) + " ready \u2014 click to install", false };
    if (auto const* downloading = std::get_if<UpdateDownloading>(&state))
        return UpdatePill { "", "downloading v" + update::displayable_version(downloading->version) + "\u2026", true };
    return std::nullopt;
}

std::optional<std::string> pill_release_url(UpdateState const& state)
{
    auto const* available = std::get_if<UpdateAvailable>(&state);
    if (!available || !update::is_openable_release_url(available->release_url))
        return std::nullopt;
    return available->release_url;
}

bool polls_updates(std::filesystem::path const& program)
{
    // Whole path components are compared, so /src/target/app does not poll while /opt/targets/app
    // does.
    for (auto const& part : program)
        if (part == "target")
            return false;
    return true;
}

}
