#pragma once
// File names that come from outside (material definitions, archives, the
// online library): only the last part of the path is kept, so a name can
// never lead out of the folder it is written to or read from. Header-only:
// the host extension uses it too.

#include <string>
#include <string_view>

#include "text/AsciiText.h"

namespace cx {

// The file-name part of a name ('\' and '/' both separate, a drive prefix
// "c:" is dropped), trimmed; empty when nothing safe is left ("", ".", "..").
inline std::string SafeFileName(std::string_view name)
{
    const std::string_view v = TrimControls(name);
    const size_t cut = v.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? v : v.substr(cut + 1);
    const size_t colon = last.find_last_of(':');
    if (colon != std::string_view::npos) last.remove_prefix(colon + 1);
    last = TrimControls(last);
    if (last.empty() || last == "." || last == "..") return {};
    return std::string(last);
}

} // namespace cx
