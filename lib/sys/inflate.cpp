/*
 * Inflates a zlib stream held in memory into a buffer that grows up to `limit` bytes. One loop
 * makes room, hands zlib the next slice and counts what came out; once the buffer is full at the
 * limit it probes instead, which tells output ending exactly there from output cut short.
 */
#include "sys/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace sys::zlib {

namespace {

struct StreamDeleter {
    void operator()(z_stream* stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

}

std::optional<Inflated> inflate(std::span<std::uint8_t const> data, std::size_t limit)
{
    auto* raw = new z_stream {};
    if (inflateInit(raw) != Z_OK) {
        delete raw;
        return std::nullopt;
    }
    // Owned only from here, because the deleter's inflateEnd needs a stream that inflateInit has
    // set up.
    std::unique_ptr<z_stream, StreamDeleter> stream(raw);
    Inflated out;
    // Start small and double: the input tells nothing trustworthy about the output's length.
    out.bytes.resize(std::min<std::size_t>(limit, std::max<std::size_t>(data.size() * 2, 4096)));
    std::size_t produced = 0;
    std::span<std::uint8_t const> rest = data;
    std::uint8_t probe_byte = 0;
    while (true) {
        // With 1000 bytes in and a limit of 10000 the buffer goes 4096, 8192, 10000, then probing
        // starts; a limit of 0 probes at once.
        bool const probing = produced == out.bytes.size() && produced >= limit;
        if (produced == out.bytes.size() && !probing)
            out.bytes.resize(std::min(limit, std::max<std::size_t>(out.bytes.size() * 2, 4096)));
        // Once the limit is reached, one more byte is asked for only to learn whether there is more.
        stream->next_out = probing ? &probe_byte : out.bytes.data() + produced;
        auto const room = probing ? std::size_t { 1 } : out.bytes.size() - produced;
        // zlib counts in uInt, so larger spans go through in slices of at most 1 GiB.
        stream->avail_out = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
        auto const in_now = std::min<std::size_t>(rest.size(), 1u << 30);
        stream->next_in = const_cast<Bytef*>(rest.data());
        stream->avail_in = static_cast<uInt>(in_now);
        auto const before_out = stream->avail_out;
        int const result = ::inflate(stream.get(), Z_NO_FLUSH);
        rest = rest.subspan(in_now - stream->avail_in);
        auto const written = before_out - stream->avail_out;
        if (probing) {
            if (written > 0) {
                // The probed byte is dropped, leaving exactly `limit` bytes.
                out.truncated = true;
                break;
            }
        } else {
            produced += written;
        }
        if (result == Z_STREAM_END)
            break;
        if (result == Z_BUF_ERROR && written == 0 && rest.empty())
            return std::nullopt; // the input ended before the stream did
        // Corrupt data or a needed preset dictionary discards the output made so far.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return std::nullopt;
        if (written == 0 && rest.empty() && stream->avail_out > 0)
            return std::nullopt;
    }
    out.bytes.resize(produced);
    return out;
}

}
