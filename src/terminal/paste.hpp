#pragma once
// What a pane sends for pasted text and for an inserted file name. Pasted text is made safe for
// the line discipline and for bracketed paste; an inserted name is quoted for the shell. Both are
// pure so the pane only adds the session, the broadcast and the scrolling.

#include "sys/shell_word.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

inline constexpr std::string_view bracketed_paste_start = "\x1b[200~";
inline constexpr std::string_view bracketed_paste_end = "\x1b[201~";

// CR LF and lone LF become CR (what Enter sends) and every ESC is removed, so the text can
// neither end a bracketed paste early nor start a sequence of its own. Every other C0 control but
// TAB, and DEL and the C1 controls, become a space, as xterm does: the line discipline acts on ^C,
// ^Z, ^\ and ^U even inside a bracketed paste, flushing its queue (the opening marker with it),
// so the rest of the paste would run as typed commands. Ill-formed UTF-8 becomes U+FFFD. With
// `bracketed` the result is wrapped in the paste markers (also when it is empty).
[[nodiscard]] std::string paste_bytes(std::string_view text, bool bracketed);

enum class PathForm : bool { Relative, Absolute };

// The text typed for an inserted path: the path, relative to `cwd` when asked for and the path
// lies inside it ("." for `cwd` itself), as one shell word of its very bytes (shell_quote), then
// one blank. Whatever the name holds (an ESC, bytes that are not UTF-8), what is typed is text
// with no control character, so no byte of it acts as a key; only the Posix dialect, meant for a
// plain sh reading the keys, types a line feed, within single quotes, where it goes on with the
// word.
[[nodiscard]] std::string insertion_text(std::string_view path, PathForm form, std::optional<std::string_view> cwd,
                                         sys::ShellDialect dialect = sys::ShellDialect::DollarQuotes);

// `text` as one word of a shell that stands for its very bytes (sys::shell_word): single quotes,
// or $'…' (or the Posix dialect's form) for bytes that are not text; a leading "-" gets "./" so
// it is never an option.
[[nodiscard]] std::string shell_quote(std::string_view text,
                                      sys::ShellDialect dialect = sys::ShellDialect::DollarQuotes);

}
