// The triangle-filter resampling of sys/image.hpp: RowScaler, which takes its source a row at a
// time, and resize() on top of it.
#include "sys/image.hpp"

#include <algorithm>
#include <cmath>

namespace sys::image {

// Weights of a triangle filter from `from` samples to `to` samples, normalised per output.
std::vector<RowScaler::Tap> RowScaler::taps(std::uint32_t from, std::uint32_t to)
{
    std::vector<Tap> result(to);
    double const scale = double(from) / double(to);
    double const support = std::max(scale, 1.0);
    for (std::uint32_t i = 0; i < to; ++i) {
        double const center = (i + 0.5) * scale - 0.5;
        auto const low = static_cast<std::int64_t>(std::floor(center - support));
        auto const high = static_cast<std::int64_t>(std::ceil(center + support));
        auto& tap = result[i];
        tap.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(low, 0, from - 1));
        double sum = 0;
        std::vector<double> weights;
        for (std::int64_t s = tap.first; s <= std::min<std::int64_t>(high, from - 1); ++s) {
            double const w = std::max(0.0, 1.0 - std::abs(double(s) - center) / support);
            weights.push_back(w);
            sum += w;
        }
        if (sum <= 0) { // the centre fell between taps at an edge: take the nearest sample
            weights.assign(1, 1.0);
            tap.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(center), 0, from - 1));
            sum = 1;
        }
        for (double w : weights)
            tap.weights.push_back(static_cast<float>(w / sum));
    }
    return result;
}

RowScaler::RowScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                     std::uint32_t height)
    : m_source_width(source_width)
    , m_source_height(source_height)
    , m_out { std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), {} }
{
    m_out.pixels.resize(std::size_t(m_out.width) * m_out.height * 4);
    if (source_width == 0 || source_height == 0)
        return;
    m_across = taps(source_width, m_out.width);
    m_down = taps(source_height, m_out.height);
    // An output row is made as soon as its last source row arrives; the source rows it reads
    // then all lie within its own taps, and the first tap of a later row never comes before an
    // earlier one's, so a ring as long as the longest taps holds every row still to be read.
    for (auto const& tap : m_down)
        m_ring_rows = std::max(m_ring_rows, static_cast<std::uint32_t>(tap.weights.size()));
    m_ring.resize(std::size_t(m_ring_rows) * m_out.width * 4);
}

void RowScaler::push_row(std::span<std::uint8_t const> row)
{
    if (m_rows_in >= m_source_height || row.size() < std::size_t(m_source_width) * 4)
        return;
    float* middle = &m_ring[std::size_t(m_rows_in % m_ring_rows) * m_out.width * 4];
    for (std::uint32_t x = 0; x < m_out.width; ++x) {
        float sum[4] = { 0, 0, 0, 0 };
        auto const& tap = m_across[x];
        for (std::size_t k = 0; k < tap.weights.size(); ++k)
            for (int c = 0; c < 4; ++c)
                sum[c] += tap.weights[k] * row[(tap.first + k) * 4 + c];
        std::copy(sum, sum + 4, &middle[std::size_t(x) * 4]);
    }
    ++m_rows_in;
    emit_ready_rows();
}

void RowScaler::emit_ready_rows()
{
    while (m_rows_out < m_out.height) {
        auto const& tap = m_down[m_rows_out];
        if (tap.first + tap.weights.size() > m_rows_in)
            return;
        auto* out = &m_out.pixels[std::size_t(m_rows_out) * m_out.width * 4];
        for (std::uint32_t x = 0; x < m_out.width; ++x) {
            float sum[4] = { 0, 0, 0, 0 };
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                float const* middle = &m_ring[std::size_t((tap.first + k) % m_ring_rows) * m_out.width * 4];
                for (int c = 0; c < 4; ++c)
                    sum[c] += tap.weights[k] * middle[std::size_t(x) * 4 + c];
            }
            for (int c = 0; c < 4; ++c)
                out[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0l, 255l));
        }
        ++m_rows_out;
    }
}

Rgba RowScaler::finish()
{
    m_ring = {};
    return std::move(m_out);
}

Rgba resize(Rgba const& image, std::uint32_t width, std::uint32_t height)
{
    RowScaler scaler(image.width, image.height, width, height);
    std::size_t const stride = std::size_t(image.width) * 4;
    for (std::uint32_t y = 0; y < image.height; ++y)
        scaler.push_row(std::span(image.pixels).subspan(y * stride, stride));
    return scaler.finish();
}

}
