// Json::dump: compact text, members in stored order, no white space.
#include "json/json.h"
#include "json/json_text_output.h"
#include "json/json_text_writers.h"

namespace kst {

namespace {

void writeValue(const Json& value, TextOutput& out) {
    switch (value.kind) {
        case Json::Null:
            out.write("null", 4);
            return;
        case Json::Boolean:
            // A NaN is not 0, so it counts as true.
            if (value.number != 0) {
                out.write("true", 4);
            } else {
                out.write("false", 5);
            }
            return;
        case Json::Number:
            writeNumberText(value.number, out);
            return;
        case Json::String:
            writeStringText(value.text, out);
            return;
        case Json::Array: {
            out.put('[');
            const std::size_t count = value.items.size();
            for (std::size_t i = 0; i < count; ++i) {
                if (i != 0) out.put(',');
                writeValue(value.items[i], out);
            }
            out.put(']');
            return;
        }
        case Json::Object: {
            out.put('{');
            const std::size_t count = value.keys.size();
            for (std::size_t i = 0; i < count; ++i) {
                if (i != 0) out.put(',');
                writeStringText(value.keys[i], out);
                out.put(':');
                writeValue(value.values[i], out);
            }
            out.put('}');
            return;
        }
    }
    // A kind outside the enumeration holds nothing that could be written.
    out.write("null", 4);
}

}  // namespace

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

void Json::dumpTo(std::string& out) const {
    TextOutput output(out);
    writeValue(*this, output);
}

}  // namespace kst
