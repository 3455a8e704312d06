// Every host's registration text, exact, for a plain path and for one that
// each format must escape; each text read back as its host would read it
// and the path found unchanged.
#include "registration/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "json/json.h"
#include "registration/quoting.h"

namespace {

using kst::registration::Form;
using kst::registration::Registration;

// A path and its forms, written out by hand.
struct Path {
    const char* raw;
    const char* json;         // a JSON string
    const char* quoted;       // a TOML basic string and YAML double-quoted scalar
    const char* shell;        // a single-quoted shell word
    const char* jsonInShell;  // the JSON string, inside a single-quoted shell word
};

const Path plainPath{
    "/Applications/Kestrum.app/Contents/Helpers/kestrum-mcp",
    R"("/Applications/Kestrum.app/Contents/Helpers/kestrum-mcp")",
    R"("/Applications/Kestrum.app/Contents/Helpers/kestrum-mcp")",
    R"('/Applications/Kestrum.app/Contents/Helpers/kestrum-mcp')",
    R"("/Applications/Kestrum.app/Contents/Helpers/kestrum-mcp")",
};

// A space, a quotation mark, a backslash, an apostrophe and letters beyond
// ASCII (two bytes, and three).
const Path awkwardPath{
    R"(/Users/Zoë Ångström/音楽/"Kestrel" \ O'Brien/Kestrum.app/Contents/Helpers/kestrum-mcp)",
    R"("/Users/Zoë Ångström/音楽/\"Kestrel\" \\ O'Brien/Kestrum.app/Contents/Helpers/kestrum-mcp")",
    R"("/Users/Zoë Ångström/音楽/\"Kestrel\" \\ O'Brien/Kestrum.app/Contents/Helpers/kestrum-mcp")",
    R"('/Users/Zoë Ångström/音楽/"Kestrel" \ O'\''Brien/Kestrum.app/Contents/Helpers/kestrum-mcp')",
    R"("/Users/Zoë Ångström/音楽/\"Kestrel\" \\ O'\''Brien/Kestrum.app/Contents/Helpers/kestrum-mcp")",
};

// How the test reads a text back: a JSON document, the words a shell makes
// of a command (the last one, for VS Code, a JSON document itself), or not
// here (TOML and YAML).
enum class Reading { Json, Shell, ShellThenJson, Elsewhere };

struct Case {
    const char* host;
    Form form;
    // The exact text, with {json}, {quoted}, {shell} and {jsonInShell} for
    // the path's forms.
    const char* text;
    Reading reading;
    // Where the path lies in the JSON document: member names, or an
    // element's index.
    std::vector<std::string> at;
};

const char* const mcpServers = "{\"mcpServers\":{\"kestrum\":{\"command\":{json}}}}\n";

const std::vector<Case> cases = {
    {"claude-desktop", Form::Entry, mcpServers, Reading::Json, {"mcpServers", "kestrum", "command"}},
    {"claude-code", Form::Command, "claude mcp add --scope user kestrum -- {shell}\n", Reading::Shell, {}},
    {"cursor", Form::Entry, mcpServers, Reading::Json, {"mcpServers", "kestrum", "command"}},
    {"windsurf", Form::Entry, mcpServers, Reading::Json, {"mcpServers", "kestrum", "command"}},
    {"lm-studio", Form::Entry, mcpServers, Reading::Json, {"mcpServers", "kestrum", "command"}},
    {"vscode", Form::Command, "code --add-mcp '{\"name\":\"kestrum\",\"command\":{jsonInShell}}'\n",
     Reading::ShellThenJson, {"command"}},
    {"zed", Form::Entry, "{\"context_servers\":{\"kestrum\":{\"command\":{json},\"args\":[]}}}\n", Reading::Json,
     {"context_servers", "kestrum", "command"}},
    {"gemini", Form::Command, "gemini mcp add --scope user kestrum {shell}\n", Reading::Shell, {}},
    {"qwen", Form::Command, "qwen mcp add --scope user kestrum {shell}\n", Reading::Shell, {}},
    {"codex", Form::Entry, "[mcp_servers.kestrum]\ncommand = {quoted}\n", Reading::Elsewhere, {}},
    {"copilot", Form::Command, "copilot mcp add kestrum -- {shell}\n", Reading::Shell, {}},
    {"cline", Form::Command, "cline mcp add kestrum --yes -- {shell}\n", Reading::Shell, {}},
    {"opencode", Form::Entry,
     "{\"$schema\":\"https://opencode.ai/config.json\",\"mcp\":{\"kestrum\":{\"type\":\"local\",\"command\":["
     "{json}],\"enabled\":true}}}\n",
     Reading::Json, {"mcp", "kestrum", "command", "0"}},
    {"continue", Form::OwnFile,
     "name: Kestrum\nversion: 1.0.0\nschema: v1\nmcpServers:\n  - name: kestrum\n    command: {quoted}\n",
     Reading::Elsewhere, {}},
    {"goose", Form::Entry,
     "extensions:\n  kestrum:\n    type: stdio\n    name: kestrum\n    enabled: true\n    cmd: {quoted}\n"
     "    args: []\n    envs: {}\n    env_keys: []\n    timeout: 300\n",
     Reading::Elsewhere, {}},
};

void replaceAll(std::string& text, std::string_view mark, std::string_view with) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
        text.replace(at, mark.size(), with);
    }
}

std::string expectedText(const Case& c, const Path& path) {
    std::string text = c.text;
    replaceAll(text, "{jsonInShell}", path.jsonInShell);
    replaceAll(text, "{json}", path.json);
    replaceAll(text, "{quoted}", path.quoted);
    replaceAll(text, "{shell}", path.shell);
    return text;
}

// The string at `at` in the JSON document `text`; empty when not there.
std::string jsonStringAt(const std::string& text, const std::vector<std::string>& at) {
    bool ok = false;
    kst::Json value = kst::Json::parse(text.data(), text.size(), &ok);
    EXPECT_TRUE(ok) << text;
    const kst::Json* here = &value;
    for (const std::string& step : at) {
        if (here->kind() == kst::Json::Array) {
            const auto items = here->itemsOrEmpty();
            const std::size_t index = std::stoul(step);
            here = index < items.size() ? &items[index] : &kst::Json::sharedNull();
        } else {
            here = &here->get(step);
        }
    }
    EXPECT_EQ(here->kind(), kst::Json::String) << text;
    return std::string(here->textOrEmpty());
}

// The words a POSIX shell makes of `command`, one a line.
std::vector<std::string> shellWords(const std::string& command) {
    kst::kit::ChildProcess shell("/bin/sh", {"-c", "printf '%s\\n' " + command});
    EXPECT_TRUE(shell.started());
    const std::string output = shell.readAllOutput(10);
    int status = -1;
    EXPECT_TRUE(shell.waitForExit(status, 10));
    EXPECT_EQ(status, 0) << shell.readAllErrors(1);
    std::vector<std::string> words;
    for (std::size_t from = 0, end; (end = output.find('\n', from)) != std::string::npos; from = end + 1) {
        words.push_back(output.substr(from, end - from));
    }
    return words;
}

TEST(Registration, EveryHostHasItsExactTextAndReadsBackThePath) {
    ASSERT_EQ(kst::registration::hosts().size(), cases.size());
    for (const Path& path : {plainPath, awkwardPath}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.host) + " for " + path.raw);
            const Registration made = kst::registration::registrationFor(c.host, path.raw);
            ASSERT_EQ(made.failure, Registration::Failure::None);
            EXPECT_EQ(made.host.name, c.host);
            EXPECT_EQ(made.host.form, c.form);
            EXPECT_EQ(made.host.place.empty(), c.form == Form::Command);
            EXPECT_EQ(made.text, expectedText(c, path));

            switch (c.reading) {
                case Reading::Json:
                    EXPECT_EQ(jsonStringAt(made.text, c.at), path.raw);
                    break;
                case Reading::Shell:
                case Reading::ShellThenJson: {
                    // The shell makes the words before the path what they
                    // read, and the path (or the JSON that holds it) one
                    // word, last.
                    const std::string text = c.text;
                    std::vector<std::string> expected;
                    const std::size_t last = text.rfind(' ', text.find('{')) + 1;
                    for (std::size_t from = 0, end; (end = text.find(' ', from)) < last; from = end + 1) {
                        expected.push_back(text.substr(from, end - from));
                    }
                    expected.push_back(c.reading == Reading::Shell
                                           ? std::string(path.raw)
                                           : "{\"name\":\"kestrum\",\"command\":" + std::string(path.json) + "}");
                    const std::vector<std::string> words = shellWords(made.text);
                    EXPECT_EQ(words, expected);
                    if (c.reading == Reading::ShellThenJson && !words.empty()) {
                        EXPECT_EQ(jsonStringAt(words.back(), c.at), path.raw);
                    }
                    break;
                }
                case Reading::Elsewhere:
                    break;
            }
        }
    }
}

TEST(Registration, WithoutAHostTheCommonDocumentIsTheOneOfClaudeDesktop) {
    const Registration common = kst::registration::commonDocument(awkwardPath.raw);
    ASSERT_EQ(common.failure, Registration::Failure::None);
    EXPECT_EQ(common.text, kst::registration::registrationFor("claude-desktop", awkwardPath.raw).text);
    EXPECT_TRUE(common.host.name.empty());
}

TEST(Registration, RefusesAnUnknownHostAndAPathNoFileCouldNameExactly) {
    EXPECT_EQ(kst::registration::registrationFor("Codex", plainPath.raw).failure,
              Registration::Failure::UnknownHost);
    EXPECT_FALSE(kst::registration::hostNamed("").has_value());
    for (const std::string_view path : {
             std::string_view(""),
             std::string_view("Kestrum.app/Contents/Helpers/kestrum-mcp"),  // relative
             std::string_view("/a\0b", 4),                                   // a NUL
             std::string_view("/caf\xE9"),                                   // Latin-1, not UTF-8
             std::string_view("/\xC0\xAF"),                                  // an overlong "/"
             std::string_view("/\xED\xA0\x80"),                              // a surrogate
             std::string_view("/\xF4\x90\x80\x80"),                          // past U+10FFFF
             std::string_view("/\xE2\x82"),                                  // cut short
         }) {
        for (const auto& host : {"codex", "claude-code", "cursor"}) {
            const Registration made = kst::registration::registrationFor(host, path);
            EXPECT_EQ(made.failure, Registration::Failure::UnusablePath) << host << " " << path;
            EXPECT_TRUE(made.text.empty());
        }
        EXPECT_EQ(kst::registration::commonDocument(path).failure, Registration::Failure::UnusablePath);
    }
}

// What TOML and YAML would not take as they are, or a YAML 1.1 reader would
// fold as a line break, is escaped; everything else stays as it is.
TEST(Registration, QuotedScalarEscapesWhatEitherFormatWouldMisread) {
    const struct {
        std::string_view text;
        const char* quoted;
    } escapes[] = {
        {"\t\n\x1F", R"("\u0009\u000A\u001F")"},
        {"\x7F\xC2\x80\xC2\x85\xC2\x9F", R"("\u007F\u0080\u0085\u009F")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", R"("\uFFFE\uFFFF")"},
        {"\"\\", R"("\"\\")"},
        {"\xC2\xA0\xEF\xBF\xBD\xF0\x9F\x8E\xB5 ~'", "\"\xC2\xA0\xEF\xBF\xBD\xF0\x9F\x8E\xB5 ~'\""},
    };
    for (const auto& escape : escapes) {
        EXPECT_EQ(kst::registration::quotedScalar(escape.text).value_or("(refused)"), escape.quoted);
    }
    EXPECT_FALSE(kst::registration::quotedScalar("\xFF").has_value());
}

}  // namespace
