// Another Wayland client's selection or drag: the types it announces and the bytes it writes
// into our pipe. Up to the first NUL, the input is the types, one a line; the rest is what the
// peer sends. We must follow at most the capped number of types, ask only for a text type it
// offered, and read its bytes whole or not at all when they pass the cap; a drop's list gives
// absolute paths.

#include "../check.hpp"
#include "ui/native/uri_list.hpp"
#include "ui/wayland/wayland_platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using ui::wayland::WaylandPlatform;
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const split = input.find('\0');
    std::string_view types = input.substr(0, split);
    std::string_view const sent = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    WaylandPlatform::Offer offer;
    std::size_t announced = 0;
    while (!types.empty()) {
        auto const end = types.find('\n');
        offer.add_type(std::string(types.substr(0, end)).c_str());
        ++announced;
        types = end == std::string_view::npos ? std::string_view() : types.substr(end + 1);
    }
    fuzz::check(offer.mime_types.size() == std::min(announced, WaylandPlatform::Offer::max_types), "types not capped");
    if (char const* type = offer.text_type())
        fuzz::check(offer.offers(type), "asked for a type that was not offered");

    // The peer's whole answer is in the pipe, its end closed, before we read: a writer thread
    // would make each run wait on the scheduler.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    if (::fcntl(fds[1], F_SETPIPE_SZ, int(std::max<std::size_t>(sent.size(), 4096))) < 0
        || ::write(fds[1], sent.data(), sent.size()) != ssize_t(sent.size())) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]);
    std::size_t const cap = sent.size() / 2 + (sent.empty() ? 0 : data[0] % 2) * sent.size();
    auto const received = ui::wayland::read_pipe(fds[0], cap, std::chrono::seconds(5));
    if (sent.size() <= cap)
        fuzz::check(received && *received == sent, "a transfer within the cap was not read whole");
    else
        fuzz::check(!received, "a transfer past the cap was kept");

    for (auto const& path : ui::parse_uri_list(sent))
        fuzz::check(path.is_absolute(), "a dropped path that is not absolute");
    return 0;
}
