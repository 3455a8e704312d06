#include "mcp/envelope.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "json/json_grammar.h"

namespace kst::mcp {

namespace {

// The members the envelope looks for, by name.
struct Member {
    std::string_view name;
    Json Envelope::*value;
};
constexpr Member members[] = {
    {"jsonrpc", &Envelope::jsonrpc}, {"id", &Envelope::id},         {"method", &Envelope::method},
    {"params", &Envelope::params},   {"result", &Envelope::result}, {"error", &Envelope::error},
};
constexpr std::size_t memberCount = std::size(members);
constexpr std::size_t idMember = 1;
static_assert(members[idMember].name == "id");

// The longest of those names: a longer name read is counted on, not kept.
constexpr std::size_t longestName = 7;
static_assert(std::all_of(std::begin(members), std::end(members),
                          [](const Member& member) { return member.name.size() <= longestName; }));

// Takes the grammar's events for the whole text. Scalars that are members of
// the top object are built in place; a container member is only marked, by
// where its text begins and ends, and built afterwards from that stretch of
// text. Nothing below the top object's members is built at all.
class EnvelopeSink : public json_grammar::StructureIgnored {
public:
    explicit EnvelopeSink(Envelope& envelope) : envelope_(envelope) {}

    // Builds the container members from the text they were marked in.
    bool finish() {
        for (Marked& member : marked_) {
            if (member.value == nullptr) continue;
            bool parsed = false;
            *member.value = Json::parse(member.begin, static_cast<std::size_t>(member.end - member.begin), &parsed);
            // The whole text was read, so each part of it reads too.
            if (!parsed) return false;
        }
        return true;
    }

    void null() {
        if (Json* value = scalar()) *value = Json();
    }
    void boolean(bool b) {
        if (Json* value = scalar()) *value = Json(b);
    }
    void number(double n) {
        if (Json* value = scalar()) *value = Json(n);
    }

    void beginString(bool key) {
        if (open_ != 1) return;
        if (key) {
            nameLength_ = 0;
            readingName_ = true;
        } else {
            text_ = scalar();
            textBytes_.clear();
        }
    }
    void stringPiece(const char* bytes, std::size_t size) {
        if (open_ != 1) return;
        if (readingName_) {
            if (nameLength_ + size <= longestName) std::memcpy(name_ + nameLength_, bytes, size);
            nameLength_ += size;
        } else if (text_ != nullptr) {
            textBytes_.append(bytes, size);
        }
    }
    void endString(bool key) {
        if (open_ != 1) return;
        if (key) {
            readingName_ = false;
            target_ = slotFor();
        } else if (text_ != nullptr) {
            *text_ = Json(textBytes_);
        }
        text_ = nullptr;
    }

    void beginArray(int depth) { beginContainer(Json::Array, depth); }
    void endArray(int depth) { open_ = depth; }
    void beginObject(int depth) {
        if (depth == 0) envelope_.isObject = true;
        beginContainer(Json::Object, depth);
    }
    void endObject(int depth) { open_ = depth; }

    void valueBegin(const char* at, int depth) {
        if (depth == 1 && containerTarget_ == nullptr) begin_ = at;
    }
    void valueEnd(const char* at, int depth) {
        if (depth != 1) return;
        if (containerTarget_ != nullptr) {
            marked_[markedCount_++] = Marked{containerTarget_, begin_, at};
            containerTarget_ = nullptr;
        }
        target_ = nullptr;
    }

private:
    struct Marked {
        Json* value = nullptr;
        const char* begin = nullptr;
        const char* end = nullptr;
    };

    // The member the name just read stands for, when it is the first of
    // that name; else nullptr.
    Json* slotFor() {
        const std::string_view name(name_, nameLength_ <= longestName ? nameLength_ : 0);
        for (std::size_t i = 0; i < memberCount; ++i) {
            if (name != members[i].name) continue;
            if (i == idMember) envelope_.hasId = true;
            if (seen_[i]) return nullptr;
            seen_[i] = true;
            return &(envelope_.*members[i].value);
        }
        return nullptr;
    }

    // The value of the member being read, when it is one of the envelope's
    // and a member of the top object.
    Json* scalar() {
        if (open_ != 1 || target_ == nullptr) return nullptr;
        return target_;
    }

    void beginContainer(Json::Kind kind, int depth) {
        if (depth == 1 && target_ != nullptr) {
            containerTarget_ = target_;
            target_ = nullptr;
            *containerTarget_ = Json(kind);
        }
        open_ = depth + 1;
    }

    Envelope& envelope_;
    int open_ = 0;  // containers open around the next event: the innermost one's depth + 1
    char name_[longestName] = {};
    std::size_t nameLength_ = 0;
    bool readingName_ = false;
    bool seen_[memberCount] = {};
    Json* target_ = nullptr;           // the envelope member whose value comes next
    Json* text_ = nullptr;             // the String member being read
    std::string textBytes_;            // its bytes so far
    Json* containerTarget_ = nullptr;  // the container member being read
    const char* begin_ = nullptr;      // where the member's value began
    Marked marked_[memberCount];  // each member is marked once at most
    std::size_t markedCount_ = 0;
};

}  // namespace

bool readEnvelope(const char* text, std::size_t length, Envelope& envelope) {
    if (text == nullptr) length = 0;
    EnvelopeSink sink(envelope);
    return json_grammar::readText(text, length, sink) && sink.finish();
}

}  // namespace kst::mcp
