#include "code_signing.h"

namespace kst::kit {

bool signBundle(const std::string&, const std::string&, const std::string&, std::string& whyNot) {
    whyNot.clear();
    return true;
}

bool makeAnotherProgram(const std::string&, const std::string&) { return true; }

}  // namespace kst::kit
