// Reaches no folder others write: passes.
#include <string>

namespace plant {

std::string Name()
{
    return "house.cmz";
}

} // namespace plant
