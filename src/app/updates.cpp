// The update check of one window: the poller that asks for a check 15 s after the window opens
// and then every six hours, the check itself on the background pool, what its result does to
// the window's update state, and the pill that shows an available release.

#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr std::chrono::seconds first_poll_delay { 15 };
constexpr std::chrono::seconds poll_interval { 21600 };

}

void Quorvex::poll_updates(Cx& cx)
{
    m_update_poll = cx.timer(first_poll_delay, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
        self.update(app, [](Quorvex& root, Cx& cx) {
            root.check_for_updates(false, cx);
            root.m_update_poll = cx.timer(poll_interval, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
                self.update(app, [](Quorvex& root, Cx& cx) { root.poll_updates(cx); });
            });
        });
    });
}

void Quorvex::check_for_updates(bool user_initiated, Cx& cx)
{
    switch (request_check(m_update_state, user_initiated)) {
    case CheckRequest::Ignore:
        return;
    case CheckRequest::NoticeReady:
        push_toast(std::string(already_downloaded_notice), cx);
        return;
    case CheckRequest::Start:
        break;
    }
    m_update_state = UpdateChecking {};
    cx.notify();
    auto check = m_check_updates ? m_check_updates : std::function<update::CheckResult()>(update::check_for_update);
    m_update_check = cx.app().background<update::CheckResult>(
        [check = std::move(check)] { return check(); },
        [self = m_self, user_initiated](update::CheckResult result, ui::App& app) {
            self.update(app, [&](Quorvex& root, Cx& cx) { root.finish_update_check(result, user_initiated, cx); });
        });
}

void Quorvex::finish_update_check(update::CheckResult const& result, bool user_initiated, Cx& cx)
{
    auto finish = finish_check(result, user_initiated);
    m_update_state = std::move(finish.state);
    if (finish.error)
        push_error_toast(std::move(*finish.error), cx);
    if (finish.notice)
        push_toast(std::move(*finish.notice), cx);
    if (finish.repaint)
        cx.notify();
}

void Quorvex::on_update_pill_click(ui::App& app) const
{
    // The address came from the network: only a plain https address reaches the desktop's
    // opener, which takes it as one argument and never through a shell.
    if (auto url = pill_release_url(m_update_state))
        app.open_url(*url);
}

std::optional<ui::AnyElement> Quorvex::render_update_pill()
{
    auto pill = update_pill(m_update_state);
    if (!pill)
        return std::nullopt;
    auto const& theme = *m_theme;
    auto const background = pill->muted ? chrome::blend(theme.background, theme.foreground, 0.08f) : chrome::to_ui(theme.ansi[4]);
    auto const text = pill->muted ? chrome::blend(theme.foreground, theme.background, 0.4f) : chrome::to_ui(theme.background);
    auto element = ui::div()
                       .absolute()
                       .top(ui::px(5))
                       .right(ui::px(8))
                       .p_x(ui::rems(0.75f))
                       .p_y(ui::rems(0.125f))
                       .rounded(ui::px(9999))
                       .text_size(ui::px(11))
                       .bg(background)
                       .text_color(text)
                       .child(ui::text(pill->text));
    if (!pill->id.empty()) {
        element = std::move(element)
                      .id(ui::ElementId(pill->id))
                      .cursor_pointer()
                      .on_mouse_down(ui::MouseButton::Left, [self = m_self](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                          if (auto root = self.upgrade())
                              app.read(*root).on_update_pill_click(app);
                      });
    }
    return ui::into_element(std::move(element));
}

}
