// Overlays the root actions open that are not built: About shows nothing inside a window.

#include "app/quorvex.hpp"

namespace quorvex::app {

void Quorvex::open_about(ui::Window& window, ui::Context<Quorvex>& cx)
{
    (void)window;
    (void)cx;
}

}
