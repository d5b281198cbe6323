// The opener of a path in a folder others write, held as a function
// pointer and called through it.
#include <string>

#include "store/NoFollowFolder.h"

namespace plant {

int Open(const std::string& path)
{
    int (*const open)(const std::string&, std::string&) = &cx::OpenPlainFileForReading;
    std::string why;
    return open(path, why);
}

} // namespace plant
