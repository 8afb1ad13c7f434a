#include "terminal/request_gate.hpp"

#include "prompt/integration.hpp"

#include <algorithm>

namespace quorvex::terminal {

RequestGate::RequestGate(RequestGateSetup setup, int master, pid_t shell)
    : m_setup(std::move(setup))
    , m_probe(master, shell)
{
}

bool RequestGate::own_mark(osc::MarkToken const& token) const
{
    return !m_setup.mark_token.empty() && token == m_setup.mark_token;
}

void RequestGate::receive(loop_msg::ShellRequest request, Clock::time_point now)
{
    if (request.origin == loop_msg::ShellRequest::Origin::Startup) {
        // The pane offers a send again at each new prompt; once its trigger went, the pane
        // hears of that, and the later offer is for the same command.
        if (request.startup_send != 0 && request.startup_send == m_written_startup_send)
            return;
        m_startup = Pending { std::move(request), now, now, std::nullopt };
        return;
    }
    if (m_asked) {
        m_queued.push_back(std::move(request));
        return;
    }
    m_asked = Pending { std::move(request), now, now, std::nullopt };
}

void RequestGate::next_asked(Clock::time_point now)
{
    m_asked.reset();
    if (m_queued.empty())
        return;
    m_asked = Pending { std::move(m_queued.front()), now, now, std::nullopt };
    m_queued.pop_front();
}

void RequestGate::withdraw(std::uint64_t id, Clock::time_point now)
{
    if (m_startup && m_startup->request.id == id)
        m_startup.reset();
    if (m_asked && m_asked->request.id == id)
        next_asked(now);
    std::erase_if(m_queued, [&](loop_msg::ShellRequest const& request) { return request.id == id; });
    // Its trigger went, and the shell never took it: no prompt is coming for it.
    if (m_accepted && m_accepted->id == id) {
        m_accepted.reset();
        m_accepted_at.reset();
        m_lines.request_answered();
    }
}

std::optional<RequestOutcome> RequestGate::user_input(Clock::time_point now)
{
    if (!m_asked)
        return std::nullopt;
    RequestOutcome refused { m_asked->request.id, RequestOutcome::Result::Refused, ReaderBusy::KeysUnread };
    next_asked(now);
    return refused;
}

void RequestGate::observe(OscEvent const& event, Clock::time_point now)
{
    auto const* token = mark_token_of(event);
    if (!token || !own_mark(*token))
        return;
    if (auto const* refusal = std::get_if<osc::RequestRefused>(&event)) {
        // The widget of the request whose prompt is awaited accepted nothing.
        bool const cd = m_accepted && m_accepted->kind == prompt::integration::Request::Cd;
        if (m_accepted && refusal->request == (cd ? "cd" : "run")) {
            m_accepted.reset();
            m_accepted_at.reset();
            m_lines.request_answered();
        }
        return;
    }
    bool prompt_drawn = false;
    if (auto const* prompt = std::get_if<osc::PromptStart>(&event)) {
        if (prompt->secondary) {
            m_lines.continuation_started();
        } else {
            m_lines.prompt_started(prompt->serial);
            // Only the session's first report counts: the rc files ran once.
            if (!m_rc && prompt->rc_time_us && prompt->rc_jobs) {
                RcJobs rc;
                rc.tick = ReaderProbe::boot_tick_of_real_time(*prompt->rc_time_us);
                rc.pids.assign(prompt->rc_jobs->begin(), prompt->rc_jobs->end());
                m_rc = std::move(rc);
            }
            prompt_drawn = true;
        }
    } else if (std::holds_alternative<osc::CommandStart>(event)) {
        m_lines.input_started();
        prompt_drawn = true;
        // The end of bash's prompt string: its line editor is about to wait for a key.
        if (m_setup.shell == prompt::integration::IntegratedShell::Bash && m_editor_wait == EditorWait::Unknown
            && m_editor_wait_prompts_left > 0) {
            --m_editor_wait_prompts_left;
            m_editor_wait_look = EditorWaitLook { now, now + reader_retry_limit };
        }
    }
    // A start-up command is looked at again as soon as the line editor has drawn its prompt.
    if (prompt_drawn && m_startup) {
        m_startup->since = now;
        m_startup->next_try = now;
        m_startup->child_ran.reset();
    }
}

bool RequestGate::own_refusal(OscEvent const& event) const
{
    auto const* refused = std::get_if<osc::RequestRefused>(&event);
    return refused && own_mark(refused->token);
}

bool RequestGate::own_status_query(OscEvent const& event) const
{
    auto const* query = std::get_if<osc::StatusWanted>(&event);
    return query && own_mark(query->token);
}

void RequestGate::written(loop_msg::InputSource source, std::string_view bytes, Clock::time_point now)
{
    if (bytes.empty())
        return;
    m_last_write = now;
    if (source == loop_msg::InputSource::User)
        m_lines.written(bytes, m_probe.interrupt_key());
}

std::optional<RequestGate::Clock::time_point> RequestGate::next_attempt() const
{
    std::optional<Clock::time_point> next;
    for (auto const* pending : { &m_asked, &m_startup }) {
        if (*pending && (!next || (*pending)->next_try < *next))
            next = (*pending)->next_try;
    }
    if (m_editor_wait_look && (!next || m_editor_wait_look->next < *next))
        next = m_editor_wait_look->next;
    return next;
}

bool RequestGate::saw_editor_wait(std::optional<std::string> const& wchan)
{
    if (m_setup.shell != prompt::integration::IntegratedShell::Bash || !waits_in_select(wchan))
        return false;
    m_editor_wait = EditorWait::Select;
    m_editor_wait_look.reset();
    return true;
}

void RequestGate::learn_editor_wait(Clock::time_point now)
{
    if (saw_editor_wait(m_probe.wchan()))
        return;
    if (now + retry_interval > m_editor_wait_look->until)
        m_editor_wait_look.reset();
    else
        m_editor_wait_look->next = now + retry_interval;
}

bool RequestGate::try_request(Pending& pending, Clock::time_point now, bool writes_waiting, Step& step)
{
    // The pane sent it taking the shell to be at its prompt, before it heard that a run was
    // handed over meanwhile: the command is about to start, and the prompt the request names
    // will be gone. A start-up command's offer is made anew at the next prompt.
    if (pending.request.runs_known < m_runs_written) {
        if (pending.request.origin == loop_msg::ShellRequest::Origin::Asked)
            step.outcomes.push_back({ pending.request.id, RequestOutcome::Result::CommandStarting, ReaderBusy::ProgramReading });
        return true;
    }
    if (pending.request.origin == loop_msg::ShellRequest::Origin::Startup
        && m_lines.prompt_serial() > pending.request.prompt_serial) {
        pending.next_try = now + startup_interval;
        return false;
    }
    auto snapshot = m_probe.look();
    saw_editor_wait(snapshot.wchan);
    snapshot.editor_wait = m_editor_wait;
    snapshot.since_write = now - m_last_write;
    snapshot.writes_waiting = writes_waiting;
    snapshot.line_unsettled = m_lines.unsettled();
    if (!m_lines.awaiting_prompt())
        m_accepted.reset();
    snapshot.prompt_pending = m_lines.awaiting_prompt();
    // Once the prompt it waited for has come, the rest of the look has its own time again: the
    // shell is only now coming back to its line editor.
    if (pending.prompt_waited && !snapshot.prompt_pending) {
        pending.prompt_waited = false;
        pending.since = now;
        pending.child_ran.reset();
    }
    pending.prompt_waited = snapshot.prompt_pending;
    auto const& request = pending.request;
    if (child_running(snapshot, m_rc))
        pending.child_ran = now;
    ReaderWait const waited { now - pending.since, now - pending.child_ran.value_or(pending.since) };
    auto const verdict = judge_reader(snapshot, m_rc, request.lines, waited);
    switch (verdict.kind) {
    case ReaderVerdict::Kind::Pass:
        break;
    case ReaderVerdict::Kind::Retry: {
        auto next = now + retry_interval;
        // Keys written a moment ago: no look can pass before they have had their time.
        if (snapshot.since_write < write_settle_time)
            next = std::max(next, m_last_write + write_settle_time);
        pending.next_try = next;
        return false;
    }
    case ReaderVerdict::Kind::Refuse:
        if (request.origin == loop_msg::ShellRequest::Origin::Startup) {
            pending.next_try = now + startup_interval;
            return false;
        }
        step.outcomes.push_back({ request.id, RequestOutcome::Result::Refused, verdict.why });
        return true;
    }
    namespace integration = prompt::integration;
    // Asked for at the prompt where bash accepted the terminal's own cd or run, and held until
    // the prompt that line brought: that prompt is the one it is for (a key of the user's meanwhile
    // refused it). Past a later one, or where the shell refused the cd or run, a line the user
    // entered ran meanwhile, and the shell refuses it as meant for a prompt gone.
    auto content = std::string_view(request.content);
    std::string carried;
    if (request.origin == loop_msg::ShellRequest::Origin::Asked && m_accepted_at
        && request.prompt_serial == *m_accepted_at && m_lines.prompt_serial() == *m_accepted_at + 1) {
        auto const named = "prompt=" + std::to_string(*m_accepted_at);
        if (content.starts_with(named)) {
            carried = "prompt=" + std::to_string(*m_accepted_at + 1);
            carried += content.substr(named.size());
            content = carried;
        }
    }
    auto result = RequestOutcome::Result::Written;
    if (!integration::write_target(request.kind, m_setup.session_id, content)) {
        result = RequestOutcome::Result::NotWritten;
    } else if (request.keys.empty()) {
        if (!m_setup.wake || !integration::wake_shell(m_setup.wake->get())) {
            (void)integration::withdraw_request(request.kind, m_setup.session_id);
            result = RequestOutcome::Result::NotWoken;
        } else {
            m_last_write = now;
            step.hold_keys = request.kind == integration::Request::Run;
        }
    } else {
        // Queued first: the writer writes it before it looks at anything else.
        step.inputs.push_back(loop_msg::Input { request.keys, 0, loop_msg::InputSource::Request });
    }
    if (request.origin == loop_msg::ShellRequest::Origin::Startup && result == RequestOutcome::Result::Written)
        m_written_startup_send = request.startup_send;
    if (request.kind == integration::Request::Run && result == RequestOutcome::Result::Written)
        ++m_runs_written;
    // bash accepts a line for a cd or a run (zsh's cd keeps its prompt, and its run's own marks
    // follow): the next request waits for the prompt after it.
    if (m_setup.shell == integration::IntegratedShell::Bash && !request.keys.empty()
        && result == RequestOutcome::Result::Written
        && (request.kind == integration::Request::Cd || request.kind == integration::Request::Run)) {
        m_lines.request_accepted();
        m_accepted = Accepted { request.id, request.kind };
        m_accepted_at = m_lines.prompt_serial();
    }
    step.outcomes.push_back({ request.id, result, ReaderBusy::ProgramReading });
    return true;
}

RequestGate::Step RequestGate::attempt(Clock::time_point now, bool writes_waiting)
{
    Step step;
    if (m_editor_wait_look && now >= m_editor_wait_look->next)
        learn_editor_wait(now);
    if (m_asked && now >= m_asked->next_try && try_request(*m_asked, now, writes_waiting, step))
        next_asked(now);
    // After a request the user asked for, whose keys (if any) are now queued: its own write makes
    // this look wait.
    if (m_startup && now >= m_startup->next_try
        && try_request(*m_startup, now, writes_waiting || !step.inputs.empty(), step))
        m_startup.reset();
    return step;
}

}
