#pragma once
// What a window knows about newer releases, and the pure decisions around it: whether a check
// may start, what a check's result does to the state, and what the update pill shows. The root
// view holds one `UpdateState` and applies these on the main thread.

#include "update/check.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quorvex::app {

struct UpdateIdle {
    bool operator==(UpdateIdle const&) const = default;
};
struct UpdateChecking {
    bool operator==(UpdateChecking const&) const = default;
};
struct UpdateAvailable {
    std::string version; // as the manifest wrote it
    std::string release_url;
    bool operator==(UpdateAvailable const&) const = default;
};
struct UpdateDownloading {
    std::string version;
    bool operator==(UpdateDownloading const&) const = default;
};
struct UpdateReady {
    std::string version;
    std::string installer;
    bool operator==(UpdateReady const&) const = default;
};

using UpdateState = std::variant<UpdateIdle, UpdateChecking, UpdateAvailable, UpdateDownloading, UpdateReady>;

inline constexpr std::string_view up_to_date_notice = "Quorvex is up to date (v0.9.0)";
inline constexpr std::string_view already_downloaded_notice = "update already downloaded \u2014 click the button to install";

// A request for a check: start it (the state becomes Checking), ignore it, or only tell the user
// that an update is waiting to be installed.
enum class CheckRequest : std::uint8_t { Start, Ignore, NoticeReady };
[[nodiscard]] CheckRequest request_check(UpdateState const& state, bool user_initiated);

// What a finished check does: the new state and, for a check the user asked for, a toast.
struct CheckFinish {
    UpdateState state;
    std::optional<std::string> notice; // 4 s
    std::optional<std::string> error; // 8 s
    bool repaint { false };
};
[[nodiscard]] CheckFinish finish_check(update::CheckResult const& result, bool user_initiated);

// The pill of a state: none for Idle and Checking. The version is shown cleaned of control and
// bidirectional characters and cut to a bounded length.
struct UpdatePill {
    std::string id; // "update-available", "install-update", or empty (no listener)
    std::string text;
    bool muted { false };
};
[[nodiscard]] std::optional<UpdatePill> update_pill(UpdateState const& state);

// The release page a press on the pill opens: the Available state's address when it is safe
// to hand to the desktop.
[[nodiscard]] std::optional<std::string> pill_release_url(UpdateState const& state);

// Whether a program at this path polls for updates: not when run from a build tree ("target").
[[nodiscard]] bool polls_updates(std::filesystem::path const& program);

}
