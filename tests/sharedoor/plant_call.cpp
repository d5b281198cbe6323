// A folder of the shared folder opened and read by a direct call.
#include <cstdint>
#include <string>
#include <vector>

#include "store/NoFollowFolder.h"

namespace plant {

bool ReadsAroundTheDoor(const std::string& share, std::vector<uint8_t>& bytes)
{
    cx::TNoFollowFolder folder;
    std::string why;
    return folder.Open(share, "job", false).empty() && folder.Read("house.cmz", 1 << 20, bytes, why);
}

} // namespace plant
