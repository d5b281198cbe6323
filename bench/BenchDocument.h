// A benchmark's own document.
#pragma once

#include <memory>

#include "control/Document.h"

namespace cx {

// A benchmark measures the program's own paths: its document is made as the
// program's start makes the one it shows (with its render session, connected
// to the process's ports until it goes), and handed on by call.
inline std::unique_ptr<TDocument> MakeBenchDocument()
{
    return MakeShownDocument();
}

} // namespace cx
