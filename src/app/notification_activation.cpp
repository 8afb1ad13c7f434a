#include "app/notification_activation.hpp"

#include "app/quorvex.hpp"
#include "notifications/notifications.hpp"
#include "sys/channel.hpp"
#include "ui/channel.hpp"

#include <map>
#include <memory>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// The root views by the entity id a window shows; a window whose root view is not among them is
// not a Quorvex and is skipped.
std::map<ui::EntityId, ui::WeakEntity<Quorvex>>& root_views()
{
    static std::map<ui::EntityId, ui::WeakEntity<Quorvex>> views;
    return views;
}

}

void register_root_view(ui::WeakEntity<Quorvex> view)
{
    auto& views = root_views();
    std::erase_if(views, [](auto const& entry) { return !entry.second.upgrade(); });
    views.insert_or_assign(view.id(), std::move(view));
}

bool Quorvex::activate_notification(std::uint64_t id, ui::Window& window, Cx& cx)
{
    switch (m_model->take_notification_pane(id)) {
    case WindowModel::NotificationTarget::NotMine:
        return false;
    case WindowModel::NotificationTarget::PaneGone:
        return true;
    case WindowModel::NotificationTarget::Shown:
        break;
    }
    cx.app().activate(true);
    window.activate();
    focus_active_pane();
    cx.notify();
    return true;
}

void apply_notification_activation(ui::App& app, std::uint64_t id)
{
    app.batch([&] {
        for (auto* window : app.windows()) {
            if (!window || window->is_closed())
                continue;
            auto const found = root_views().find(window->root_view().entity.id());
            if (found == root_views().end())
                continue;
            bool handled = false;
            found->second.update(app, [&](Quorvex& root, Cx& cx) {
                handled = root.activate_notification(id, *window, cx);
            });
            if (handled)
                return;
        }
    });
}

void start_notification_activation(ui::App& app)
{
    // The notification threads send on a plain channel; each send wakes the main loop through a
    // framework channel, whose listener then drains the ids in the order they came.
    auto [ids_sender, ids_receiver] = sys::make_channel<std::uint64_t>();
    auto [wake_sender, wake_receiver] = ui::channel<bool>();
    auto ids = std::make_shared<sys::Receiver<std::uint64_t>>(std::move(ids_receiver));
    ids->set_notifier([wake = std::move(wake_sender)]() mutable { (void)wake.send(true); });
    notifications::NotificationActivations::install(std::move(ids_sender));
    app.listen<bool>(std::move(wake_receiver), [ids](ui::Receiver<bool>& rx, ui::App& a) {
           while (rx.try_recv()) { }
           while (auto id = ids->try_receive())
               apply_notification_activation(a, *id);
           return true;
       }).detach();
}

}
