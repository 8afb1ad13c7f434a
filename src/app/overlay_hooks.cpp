// Overlays the root actions open. Until the overlay layer exists these do nothing: asking before
// closing other panes leaves them open, and About shows nothing inside a window.

#include "app/quorvex.hpp"

namespace quorvex::app {

void Quorvex::confirm_close_others(std::size_t others, ui::Window& window, ui::Context<Quorvex>& cx)
{
    (void)others;
    (void)window;
    (void)cx;
}

void Quorvex::open_about(ui::Window& window, ui::Context<Quorvex>& cx)
{
    (void)window;
    (void)cx;
}

}
