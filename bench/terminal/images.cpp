// Inline images: the streaming sixel decoder on a full-screen 1920 × 1080 picture shaped like
// img2sixel's output (256 registers, run-length repeats, one colour pass per register and band),
// and the background decode of a 4096 × 4096 PNG as the kitty protocol delivers it.
#include "terminal/image_store.hpp"
#include "terminal/sixel.hpp"

#include "../../tests/sys/image_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace quorvex::terminal;

std::string sixel_picture(int width, int height)
{
    std::mt19937 random(7);
    std::string out = "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int r = 0; r < 256; ++r)
        out += "#" + std::to_string(r) + ";2;" + std::to_string(random() % 101) + ";" + std::to_string(random() % 101)
            + ";" + std::to_string(random() % 101);
    for (int band = 0; band < (height + 5) / 6; ++band) {
        // A few registers per band, each painting runs across the row, as quantised photos do.
        for (int pass = 0; pass < 12; ++pass) {
            out += "#" + std::to_string(random() % 256);
            int x = 0;
            while (x < width) {
                int const run = 1 + static_cast<int>(random() % 40);
                char const sixel = static_cast<char>('?' + random() % 64);
                out += run > 3 ? "!" + std::to_string(run) + sixel : std::string(static_cast<std::size_t>(run), sixel);
                x += run;
            }
            out += "$";
        }
        out += "-";
    }
    return out;
}

void BM_SixelDecodeFullHd(benchmark::State& state)
{
    auto const data = sixel_picture(1920, 1080);
    for (auto _ : state) {
        SixelDecoder decoder("0;1");
        decoder.feed({ reinterpret_cast<std::uint8_t const*>(data.data()), data.size() });
        auto image = decoder.finish();
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stream_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_SixelDecodeFullHd)->Unit(benchmark::kMillisecond);

void BM_DecodePng4096(benchmark::State& state)
{
    fixtures::Bytes rgba(std::size_t(4096) * 4096 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 12));
    ImagePayload payload { ImagePayload::Kind::EncodedFile, true, false, fixtures::png(4096, 4096, rgba) };
    for (auto _ : state) {
        auto image = decode_image_task(payload, 4096, 4096, nullptr);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DecodePng4096)->Unit(benchmark::kMillisecond)->Iterations(3);

}

BENCHMARK_MAIN();
