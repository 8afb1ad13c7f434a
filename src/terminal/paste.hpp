#pragma once
// What a pane sends for pasted text and for an inserted file name. Pasted text is made safe for
// the line discipline and for bracketed paste; an inserted name is quoted for the shell. Both are
// pure so the pane only adds the session, the broadcast and the scrolling.

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

inline constexpr std::string_view bracketed_paste_start = "\x1b[200~";
inline constexpr std::string_view bracketed_paste_end = "\x1b[201~";
inline constexpr std::string_view control_name_refused =
    "not inserted: the name contains control characters";

// CR LF and lone LF become CR (what Enter sends) and every ESC is removed, so the text can
// neither end a bracketed paste early nor start a sequence of its own. Every other C0 control but
// TAB, and DEL and the C1 controls, become a space, as xterm does: the line discipline acts on ^C,
// ^Z, ^\ and ^U even inside a bracketed paste, flushing its queue (the opening marker with it),
// so the rest of the paste would run as typed commands. Ill-formed UTF-8 becomes U+FFFD. With
// `bracketed` the result is wrapped in the paste markers (also when it is empty).
[[nodiscard]] std::string paste_bytes(std::string_view text, bool bracketed);

enum class PathForm : bool { Relative, Absolute };

// The text typed for an inserted path: the path's text (ill-formed UTF-8 replaced), relative to
// `cwd` when asked for and the path lies inside it ("." for `cwd` itself), quoted for the shell,
// then one blank. Nothing when the name holds a C0 or C1 control character or DEL: a line break
// in a file name would run a command.
[[nodiscard]] std::optional<std::string> insertion_text(std::string_view path, PathForm form,
                                                        std::optional<std::string_view> cwd);

// Single-quotes `text` for a POSIX shell; a leading "-" gets "./" so it is never an option.
[[nodiscard]] std::string shell_quote(std::string_view text);

}
