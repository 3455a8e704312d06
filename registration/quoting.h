// The path of the helper written as a value of the formats a host's settings
// use besides JSON (which the program's JSON writer writes). Each gives the
// text that the format's own reader turns back into exactly the bytes given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kst::registration {

// True when `text` is well-formed UTF-8 (no overlong form, no surrogate,
// nothing past U+10FFFF). Only such text can be written as a TOML or YAML
// string, and a settings file must name the very file the helper is.
bool isWellFormedUtf8(std::string_view text);

// A TOML basic string, which is also a YAML double-quoted scalar: the quote
// and the backslash escaped with a backslash, and \uXXXX for every character
// that either format wants escaped or might read as something else (the C0
// controls, DEL, the C1 controls, U+2028 and U+2029, which a YAML 1.1 reader
// takes for line breaks and folds, and the noncharacters U+FFFE and U+FFFF,
// which YAML does not allow as they are). Both grammars read this subset of
// their escapes the same way. Nothing when `text` is not well-formed UTF-8.
std::optional<std::string> quotedScalar(std::string_view text);

// One word for a POSIX shell, in single quotes, inside which nothing is
// special but the single quote itself; that one closes the quotes, is
// written as \' and opens them again.
std::string shellWord(std::string_view text);

}  // namespace kst::registration
