#pragma once
// Asking the release manifest whether a newer version exists. `curl` fetches the manifest (so
// TLS, proxies and redirects are its business); we read its output: the body, a line feed and
// the HTTP status. Everything in the answer is untrusted: failures become a short message or
// "no update", and a release counts only with https addresses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::update {

struct UpdateInfo {
    std::string version; // the manifest's version with its leading "v"s removed
    std::string release_url; // always begins with "https://"

    bool operator==(UpdateInfo const&) const = default;
};

struct CheckError {
    std::string message; // "update check failed: …"

    bool operator==(CheckError const&) const = default;
};

struct NoUpdate {
    bool operator==(NoUpdate const&) const = default;
};

using CheckResult = std::variant<CheckError, NoUpdate, UpdateInfo>;

inline constexpr std::string_view manifest_url_variable = "QUORVEX_MANIFEST_URL";
inline constexpr std::string_view default_manifest_url = "https://quorvex.dev/releases/stable.json";

// The manifest is a few hundred bytes: a larger answer is not one, and is neither fetched (curl
// stops at a Content-Length past it) nor kept (curl's output is read up to it, for a server that
// sends no length). Such an answer fails the check.
inline constexpr std::size_t max_answer_bytes = 1024 * 1024;

// The manifest address: the environment variable when set (even empty), else the built-in one.
[[nodiscard]] std::string manifest_url();

// The arguments `curl` gets, in order, for `url`. Redirects may only lead to https.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view url);

// "linux-" and the processor architecture ("linux-x86_64").
[[nodiscard]] std::string platform_key();

// "update check failed: {}".
[[nodiscard]] std::string format_check_error(std::string_view message);

// Reads a finished curl run: its wait status and standard output.
[[nodiscard]] CheckResult read_curl_answer(int wait_status, std::string_view output);

// Reads a manifest body already known to be JSON with status 200; never an error.
[[nodiscard]] CheckResult read_manifest(std::string_view body);

// Runs curl and reads its answer; blocks until curl ends (at most about 20 s). Background pool.
[[nodiscard]] CheckResult check_for_update();

// The version text as the update pill shows it: control and bidirectional-formatting characters
// removed and at most `max_characters` characters kept.
[[nodiscard]] std::string displayable_version(std::string_view version, std::size_t max_characters = 32);

// A release page we may hand to the desktop: "https://" and no control characters.
[[nodiscard]] bool is_openable_release_url(std::string_view url);

}
