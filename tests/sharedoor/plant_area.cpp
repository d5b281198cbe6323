// Which folder others write holds a path: asked only to go round the door.
#include <string>

#include "store/NoFollowFolder.h"

namespace plant {

bool InShare(const std::string& path)
{
    return !cx::NoFollowAreaOf(path).empty();
}

} // namespace plant
