#pragma once
// A file name, or any other bytes, as one word of the user's shell that stands for exactly those
// bytes, written as text that can be typed at a prompt, put in a command line or shown: valid
// UTF-8 and no control character (the plain-sh form alone keeps a line feed, inside quotes). A
// name that is not UTF-8 must reach the program as itself, not as its U+FFFD twin; an ESC or a
// ^C typed raw would act as a key.

#include <string>
#include <string_view>

namespace sys {

// Whether `bytes` are such text already: valid UTF-8 with no C0 control, DEL or C1 control.
// Only then does plain single quoting keep them exact and safe to type.
[[nodiscard]] bool is_plain_text(std::string_view bytes);

// How a shell reads a word that is not plain text.
enum class ShellDialect : bool {
    // $'…': bash, zsh, ksh93, mksh (and POSIX.1-2024, which dash 0.5.12 predates).
    DollarQuotes,
    // Plain sh (dash, ash): only quotes and command substitution.
    Posix,
};

// Plain text between single quotes, each ' written '\'' (as every POSIX shell reads it). Other
// bytes in the $'…' form: the text characters as they are, \\ and \' for a backslash and a
// quote, and \xHH for each byte of a control character or of an ill-formed sequence. In the
// Posix dialect, text and line feeds between single quotes (a line feed inside quotes only goes
// on with the word) and each run of other bytes as "$(printf '\ooo…')".
[[nodiscard]] std::string shell_word(std::string_view bytes, ShellDialect dialect = ShellDialect::DollarQuotes);

// Whether the shell named by `program` (a path or a file name, a login shell's leading "-"
// allowed) reads the $'…' form: bash, zsh, ksh, mksh.
[[nodiscard]] bool reads_dollar_quotes(std::string_view program);

// Whether it is a plain sh that does not (sh, dash, ash, posh).
[[nodiscard]] bool is_plain_sh(std::string_view program);

}
