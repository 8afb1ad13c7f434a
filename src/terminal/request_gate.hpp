#pragma once
// RequestGate: the writer's side of a request to the shell's line editor. The reader/writer
// thread alone writes to the terminal, the user's keys included, so a look at who would read the
// keys (ReaderProbe, judged by judge_reader) followed at once by the trigger's write on that same
// thread leaves no room for a key of the user's between them. The gate holds the requests not yet
// written, what the checks need from the session (the lines the user entered, the rc's jobs from
// the first prompt, when the writer last wrote) and when it looks again: within the limits of
// judge_reader for what may pass in a moment, and for a start-up command at every prompt drawn
// and every 50 ms. After a cd or run bash was made to accept, a request waits for the prompt
// after it (see TypedLines::request_accepted). The user's input is not held back for a request
// still waiting: a key typed then refuses the request the user asked for (its keys would go after
// the key, out of the order the user gave them), and a start-up command simply looks again later.
// Only once zsh is woken for a run do the user's keys wait, until the shell has taken it (KeyHold).
//
// Owned by the Runner of the session's reader/writer thread; not thread-safe.

#include "prompt/integration.hpp"
#include "sys/unique_fd.hpp"
#include "terminal/loop_msg.hpp"
#include "terminal/mark_token.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/reader_probe.hpp"
#include "terminal/scan_item.hpp"
#include "terminal/typed_lines.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::terminal {

// What the session hands the gate as it starts.
struct RequestGateSetup {
    // The token the shell's own marks carry; empty when it has none (no requests go then).
    std::string mark_token;
    // Names the session's request files.
    std::string session_id;
    // zsh's wake channel, shared with the pane's handle; none for other shells.
    std::shared_ptr<sys::UniqueFd const> wake;
    // The shell whose integration the session runs.
    prompt::integration::IntegratedShell shell { prompt::integration::IntegratedShell::None };
};

class RequestGate {
public:
    using Clock = std::chrono::steady_clock;
    // How often a start-up command is looked at again while its prompt does not pass.
    static constexpr std::chrono::milliseconds startup_interval { 50 };
    // How soon a look that may pass in a moment is taken again.
    static constexpr std::chrono::milliseconds retry_interval { 10 };
    // How many of bash's first prompts are looked at to learn how its line editor waits.
    static constexpr int editor_wait_prompts = 8;

    RequestGate(RequestGateSetup setup, int master, pid_t shell);

    // What an attempt asks of the writer: a request's trigger keys to queue (the queue is empty
    // when a look passes) and outcomes for the pane.
    struct Step {
        std::vector<loop_msg::Input> inputs;
        std::vector<RequestOutcome> outcomes;
        // zsh was woken for a run: the user's keys wait until its status query is answered
        // (see KeyHold).
        bool hold_keys { false };
    };

    void receive(loop_msg::ShellRequest request, Clock::time_point now);
    // Forgets the request; nothing is reported for it.
    void withdraw(std::uint64_t id, Clock::time_point now);
    // The user's input has come to the writer, to be queued: the request the user asked for
    // that still waits is refused, if any.
    [[nodiscard]] std::optional<RequestOutcome> user_input(Clock::time_point now);

    // A mark the scanner read from the shell's output.
    void observe(OscEvent const& event, Clock::time_point now);
    // Whether the mark is the shell's own refusal of a request.
    [[nodiscard]] bool own_refusal(OscEvent const& event) const;
    // Whether `event` is the integration's own status query, with the session's token.
    [[nodiscard]] bool own_status_query(OscEvent const& event) const;
    // Bytes the writer has just written to the terminal.
    void written(loop_msg::InputSource source, std::string_view bytes, Clock::time_point now);

    // When the next look is due; none while no request waits.
    [[nodiscard]] std::optional<Clock::time_point> next_attempt() const;
    // Looks for each request due, and writes or wakes for those that pass. `writes_waiting`:
    // the writer still holds input it has not written.
    [[nodiscard]] Step attempt(Clock::time_point now, bool writes_waiting);

private:
    struct Pending {
        loop_msg::ShellRequest request;
        // When the current round of looks began: the request's arrival, or for a start-up
        // command the last prompt drawn.
        Clock::time_point since;
        Clock::time_point next_try;
        // When a look last found a child of the shell in its group running.
        std::optional<Clock::time_point> child_ran;
        // The last look waited for the prompt after a request's accepted line.
        bool prompt_waited { false };
    };
    // One look; true when the request was settled (written, refused or not woken).
    bool try_request(Pending& pending, Clock::time_point now, bool writes_waiting, Step& step);
    // The next request the user asked for, after the one looked at was settled.
    void next_asked(Clock::time_point now);
    [[nodiscard]] bool own_mark(osc::MarkToken const& token) const;
    // Where the shell sleeps, from any look: true when it shows bash's line editor in select.
    bool saw_editor_wait(std::optional<std::string> const& wchan);
    // One look at where bash sleeps while it may be waiting at the prompt just drawn.
    void learn_editor_wait(Clock::time_point now);

    RequestGateSetup m_setup;
    ReaderProbe m_probe;
    TypedLines m_lines;
    std::optional<RcJobs> m_rc;
    // How the shell's line editor waits for a key. bash's readline waits in select since 7.0;
    // one older sleeps in a read, as a `read` of a key binding's does, so a read tells something
    // only once the line editor was seen in select: a look at each of the first prompts drawn,
    // every retry_interval until reader_retry_limit after its last mark, learns it, and so does
    // any look for a request.
    EditorWait m_editor_wait { EditorWait::Unknown };
    int m_editor_wait_prompts_left { editor_wait_prompts };
    struct EditorWaitLook {
        Clock::time_point next;
        Clock::time_point until;
    };
    std::optional<EditorWaitLook> m_editor_wait_look;
    Clock::time_point m_last_write {};
    std::optional<Pending> m_asked;
    std::optional<Pending> m_startup;
    // The last start-up send whose trigger went out.
    std::uint64_t m_written_startup_send { 0 };
    // The runs whose trigger went out.
    std::uint64_t m_runs_written { 0 };
    // The cd or run whose accepted line bash has drawn no prompt after yet (see
    // TypedLines::request_accepted), to be told by its refusal or withdrawal.
    struct Accepted {
        std::uint64_t id { 0 };
        prompt::integration::Request kind { prompt::integration::Request::Cd };
    };
    std::optional<Accepted> m_accepted;
    // The prompt at which bash last accepted such a line.
    std::optional<std::uint64_t> m_accepted_at;
    // Requests the user asked for behind the one looked at.
    std::deque<loop_msg::ShellRequest> m_queued;
};

}
