// Linux: the helper spawns the application itself.
#include "launching.h"

namespace kst::kit {

const std::string& launchingWhyNot() {
    static const std::string nothing;
    return nothing;
}

}  // namespace kst::kit
