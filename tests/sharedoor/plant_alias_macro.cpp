// The folder type under another name, its member behind a macro.
#include <string>

#include "store/NoFollowFolder.h"

#define CX_PLANT_REPLACE(folder, name, bytes) folder.Replace(name, bytes)

namespace plant {

using TShareFolder = cx::TNoFollowFolder;

std::string Writes(TShareFolder& folder)
{
    return CX_PLANT_REPLACE(folder, "house.ini", std::string_view("ViewWidth = 5"));
}

} // namespace plant
