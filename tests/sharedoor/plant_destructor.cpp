// The folder type made and dropped, only its inline members used: its
// destructor is still referred to.
#include <string>

#include "store/NoFollowFolder.h"

namespace plant {

bool Opened()
{
    cx::TNoFollowFolder folder;
    return folder.IsOpen();
}

} // namespace plant
