#include "terminal/pane_event.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

// What the pane would handle for the next queued event: a replaceable one as its newest content.
std::string take_next(PaneEventReceiver& receiver)
{
    auto event = receiver.try_receive();
    if (!event)
        return "none";
    auto const describe = [](TermEvent const& term) -> std::string {
        if (auto const* title = std::get_if<vt::event::Title>(&term))
            return "title " + title->title;
        if (std::holds_alternative<vt::event::ResetTitle>(term))
            return "reset title";
        if (auto const* store = std::get_if<vt::event::ClipboardStore>(&term))
            return "clipboard " + store->text;
        if (std::holds_alternative<vt::event::Bell>(term))
            return "bell";
        return "other";
    };
    if (auto* latest = std::get_if<LatestTermEvent>(&*event))
        return describe(latest->latest->take());
    if (auto const* term = std::get_if<TermEvent>(&*event))
        return describe(*term);
    return "other";
}

// Titles and clipboard writes a pane has not taken yet are replaced by newer ones, however many
// come: what waits stays one of each, and the pane gets the newest. Once it took one, the next
// is queued anew.
TEST(PaneEventProxy, TitlesAndClipboardWritesWaitingAreReplacedByNewerOnes)
{
    auto [sender, receiver] = sys::make_channel<PaneEvent>();
    PaneEventProxy proxy(sender, std::make_shared<ReplyBudget>());
    for (int n = 0; n < 1000; ++n) {
        proxy.send_event(vt::event::Title { "title " + std::to_string(n) });
        proxy.send_event(vt::event::ClipboardStore { vt::ClipboardKind::Clipboard, "text " + std::to_string(n) });
    }
    proxy.send_event(vt::event::Bell {});
    EXPECT_EQ(sender.queued(), 3u);
    EXPECT_EQ(take_next(receiver), "title title 999");
    proxy.send_event(vt::event::ResetTitle {});
    proxy.send_event(vt::event::ClipboardStore { vt::ClipboardKind::Clipboard, "last" });
    EXPECT_EQ(take_next(receiver), "clipboard last");
    EXPECT_EQ(take_next(receiver), "bell");
    EXPECT_EQ(take_next(receiver), "reset title");
    EXPECT_EQ(take_next(receiver), "none");
}

}
}
