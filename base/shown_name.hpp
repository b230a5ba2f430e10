// Names as every message and listing shows them: the bytes a terminal would act on are escaped, much as
// `ls -b` does, so that an archive cannot drive the user's terminal through the names it holds.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// Backslash as "\\"; BEL, BS, TAB, LF, VT, FF and CR as C escapes; every other byte below 32, 127, the
// C1 controls (U+0080 to U+009F) and bytes that are not part of UTF-8 as three octal digits ("\033").
// Printable ASCII, spaces included, and the rest of UTF-8 are shown as they are.
std::string shown(std::string_view name);

}  // namespace zarvo
