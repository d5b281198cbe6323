// A stand-in of the door, named as it: it may reach the shared folder.
#include <string>

#include "store/NoFollowFolder.h"

namespace plant {

std::string OpenJob(const std::string& share)
{
    cx::TNoFollowFolder folder;
    return folder.Open(share, "job", false);
}

} // namespace plant
