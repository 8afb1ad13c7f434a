// Overlays the root actions open that the overlay layer does not have yet: About shows nothing
// inside a window.

#include "app/quorvex.hpp"

namespace quorvex::app {

void Quorvex::open_about(ui::Window& window, ui::Context<Quorvex>& cx)
{
    (void)window;
    (void)cx;
}

}
