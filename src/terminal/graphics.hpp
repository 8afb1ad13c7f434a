#pragma once
// The image side of a session as the reader/writer thread sees it: the registry of one thread
// (GraphicsState), the events it reports to the pane (GraphicsEvent) and the incremental sixel
// decoder the pre-scanner feeds.
//
// FIXME: these are placeholders until the image protocols are built; they accept the scanner's
// items and drop them, so images never show but every byte is still accounted for.

#include "terminal/scan_item.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::terminal {

struct ImageStored {
    std::uint32_t image_id { 0 };
    bool operator==(ImageStored const&) const = default;
};

// What the image handlers report to the pane; only a placeholder alternative exists for now.
using GraphicsEvent = std::variant<ImageStored>;

struct CellSize {
    float width { 0 };
    float height { 0 };
};

// Owned by one reader/writer thread.
struct GraphicsState {
    CellSize cell_size; // device pixels
    bool images_enabled { true };

    void forget_images(std::span<std::uint32_t const> ids);
    // Hands one item to its protocol handler, which may add events and reply bytes.
    void handle(GraphicsItem item, std::vector<GraphicsEvent>& events, std::string& replies);
};

// Decodes a sixel payload as it arrives; the canvas is bounded by the decoder itself.
class SixelDecoder {
public:
    explicit SixelDecoder(std::string parameters)
        : m_parameters(std::move(parameters))
    {
    }
    void feed(std::span<std::uint8_t const> bytes) { m_bytes += bytes.size(); }
    [[nodiscard]] graphics_item::SixelImage finish() { return { m_parameters, m_bytes }; }

private:
    std::string m_parameters;
    std::uint64_t m_bytes { 0 };
};

}
