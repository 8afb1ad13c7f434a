// What a window starts only once its first frame is drawn. At start the graphics driver loads
// and compiles its shaders (hundreds of milliseconds of CPU with a software rasteriser), and
// the first frame waits for it: git processes started meanwhile (the git probe, the status
// bar's query, the tree's colours, each pane's repository) only take CPU from it on a busy
// machine. None of them shows in the first frame, which has no answer yet anyway.

#include "app/quorvex.hpp"

namespace quorvex::app {

void Quorvex::schedule_after_first_frame(ui::Context<Quorvex>& cx)
{
    if (m_after_first_frame_scheduled)
        return;
    m_after_first_frame_scheduled = true;
    // Called from the render: the frame is drawn and presented before the loop runs the task,
    // unless the device is still being made (the window then shows its first fill and the
    // frame waits for the device): the task looks again a little later.
    cx.spawn([](ui::WeakEntity<Quorvex> self, ui::App& app) {
          // Not before: see the window's constructor.
          self.update(app, [](Quorvex& root, ui::Context<Quorvex>& c) { root.start_settings_watcher(c); });
          start_when_frames_show(std::move(self), app);
      }).detach();
}

void Quorvex::start_when_frames_show(ui::WeakEntity<Quorvex> self, ui::App& app)
{
    self.update(app, [](Quorvex& root, ui::Context<Quorvex>& c) {
        // The first frame laid out every pane it shows; those it does not (other tabs) start
        // now, at the size they were made with.
        for (auto& [id, pane] : root.m_panes)
            pane.update(c.app(), [](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pc) {
                p.start_session_now(pc);
            });
        auto* window = c.app().window(root.m_window);
        if (window && !window->shows_frames()) {
            c.timer(std::chrono::milliseconds(15), [](ui::WeakEntity<Quorvex> weak, ui::App& a) {
                 start_when_frames_show(std::move(weak), a);
             }).detach();
            return;
        }
        root.start_after_first_frame(c);
    });
}

void Quorvex::start_after_first_frame(ui::Context<Quorvex>& cx)
{
    m_first_frame_drawn = true;
    refresh_status_git();
    if (m_tree)
        m_tree.update(cx.app(), [](tree::FileTree& tree, ui::Context<tree::FileTree>& c) { tree.refresh_git(c); });
    for (auto& [id, pane] : m_panes)
        pane.update(cx.app(), [](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& c) { p.refresh_repo_root(c); });
}

}
