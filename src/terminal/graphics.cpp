#include "terminal/graphics.hpp"

namespace quorvex::terminal {

void GraphicsState::forget_images(std::span<std::uint32_t const>)
{
}

void GraphicsState::handle(GraphicsItem, std::vector<GraphicsEvent>&, std::string&)
{
}

}
