// Text at the Windows host's boundary: the program keeps UTF-8, the W
// functions of the system take and give UTF-16.
#pragma once

#include <string>
#include <string_view>

// False when `text` is not valid UTF-8; `out` is then empty.
bool WideFromUtf8(std::string_view text, std::wstring& out);

// False when `text` holds a lone surrogate, which has no UTF-8 form; `out`
// then shows each one as U+FFFD, for messages.
bool Utf8FromWide(std::wstring_view text, std::string& out);
