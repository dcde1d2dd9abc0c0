// Text between the seam's UTF-8 names and the wide names of the Win32 API,
// shared by the Windows implementation files.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// UTF-8 to UTF-16, with "/" turned into "\\". Invalid UTF-8 is refused rather
// than replaced: a replacement character would make two different names one.
bool widen(std::string_view s, std::wstring& out);

// UTF-16 to UTF-8; false for text that is not valid UTF-16.
bool narrow(const wchar_t* s, std::string& out);

}  // namespace plat
