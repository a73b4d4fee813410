// Text at the Windows host's boundary: the program keeps UTF-8, the W
// functions of the system take and give UTF-16.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// False when `text` is not valid UTF-8; `out` is then empty.
bool WideFromUtf8(std::string_view text, std::wstring& out);

// False when `text` holds a lone surrogate, which has no UTF-8 form; `out`
// then shows each one as U+FFFD, for messages.
bool Utf8FromWide(std::wstring_view text, std::string& out);

// A command line taken apart into arguments as Windows programs take it
// (CommandLineToArgvW, which would bring the shell's library in): the
// program's name first, up to a blank or inside its quotes; then arguments
// split at blanks and tabs outside quotes, a quote preceded by 2n
// backslashes giving n of them and opening or closing a quoted part, by
// 2n+1 giving n and a quote, and backslashes elsewhere kept; inside quotes
// two quotes give one and end the quoted part.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);
