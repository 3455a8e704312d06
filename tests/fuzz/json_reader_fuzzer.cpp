// Any input either fails to read, or reads to a value whose text reads back
// to the very same text: the writer's output is always valid, canonical input
// for the reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
    std::fprintf(stderr, "json_reader_fuzzer: %s\n  text: %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool ok = false;
    const kst::Json value = kst::Json::parse(reinterpret_cast<const char*>(data), size, &ok);
    if (!ok) {
        if (value.kind != kst::Json::Null) fault("a failed read gave a value", "");
        return 0;
    }
    const std::string first = value.dump();
    if (first.find('\n') != std::string::npos) fault("the text holds a line feed", first);

    bool againOk = false;
    const kst::Json again = kst::Json::parse(first.data(), first.size(), &againOk);
    if (!againOk) fault("the written text does not read back", first);
    const std::string second = again.dump();
    if (second != first) fault("the text changed on a second round", first + "\n  then: " + second);
    return 0;
}
