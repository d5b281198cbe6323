// A member of the folder type reached through a pointer to it, never called
// by its name at the call.
#include <string>

#include "store/NoFollowFolder.h"

namespace plant {

using TOpener = int (cx::TNoFollowFolder::*)(const std::string&, std::string&, bool*) const;

TOpener Opener()
{
    return &cx::TNoFollowFolder::OpenForReading;
}

} // namespace plant
