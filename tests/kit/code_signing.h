// Signing a laid-out test bundle the way the helper's peer check expects.
// On macOS the helper accepts only a peer whose running code satisfies the
// designated requirement of the bundle around it, so a test bundle is signed
// ad hoc from the inside out: the helper under its own identifier, then the
// bundle, which seals the application and Info.plist (linux/code_signing.cpp
// and macos/code_signing.cpp). On Linux the peer check compares files, so
// there is nothing to sign.
#pragma once

#include <string>

namespace kst::kit {

// Signs the bundle at `bundlePath`, whose helper lies at `helperPath` and
// whose identifier is `identifier`. Must run again after anything in the
// bundle changed. False, with the reason, when signing failed.
bool signBundle(const std::string& bundlePath, const std::string& helperPath, const std::string& identifier,
                std::string& whyNot);

// Makes the executable at `path`, a copy of a bundle's application placed
// elsewhere, a program of its own to the peer check: on Linux a copy is
// another file already; on macOS an ad-hoc signature under `identifier`
// gives it another code hash (an unchanged copy would carry the genuine one).
bool makeAnotherProgram(const std::string& path, const std::string& identifier);

}  // namespace kst::kit
