#include "registration/registration.h"

#include <array>

#include "json/json.h"
#include "registration/quoting.h"

namespace kst::registration {

namespace {

// The text of a host for a path that isUsable; each writes its own format.
using TextMaker = std::string (*)(std::string_view path);

struct Row {
    Host host;
    TextMaker text;
};

// {"<name>": member}
Json named(Json member) {
    Json object(Json::Object);
    object.set(serverName, std::move(member));
    return object;
}

Json commandMember(std::string_view path) {
    Json server(Json::Object);
    server.set("command", Json(path));
    return server;
}

std::string documentText(const Json& document) {
    return document.dump() + "\n";
}

std::string mcpServersText(std::string_view path) {
    Json document(Json::Object);
    document.set("mcpServers", named(commandMember(path)));
    return documentText(document);
}

// The host's own command: `<before> kestrum <after> '<path>'`.
std::string commandText(std::string_view before, std::string_view after, std::string_view path) {
    std::string text = std::string(before) + " " + std::string(serverName) + " ";
    if (!after.empty()) text += std::string(after) + " ";
    return text + shellWord(path) + "\n";
}

std::string vsCodeText(std::string_view path) {
    Json server(Json::Object);
    server.set("name", Json(serverName));
    server.set("command", Json(path));
    return "code --add-mcp " + shellWord(server.dump()) + "\n";
}

std::string openCodeText(std::string_view path) {
    Json command(Json::Array);
    command.push(Json(path));
    Json server(Json::Object);
    server.set("type", Json("local"));
    server.set("command", std::move(command));
    server.set("enabled", Json(true));
    Json document(Json::Object);
    document.set("$schema", Json("https://opencode.ai/config.json"));
    document.set("mcp", named(std::move(server)));
    return documentText(document);
}

std::string zedText(std::string_view path) {
    Json server = commandMember(path);
    server.set("args", Json(Json::Array));
    Json document(Json::Object);
    document.set("context_servers", named(std::move(server)));
    return documentText(document);
}

// The texts below quote a path that isUsable, which quotedScalar always
// takes.
std::string scalar(std::string_view path) {
    return quotedScalar(path).value_or(std::string());
}

std::string codexText(std::string_view path) {
    return "[mcp_servers." + std::string(serverName) + "]\ncommand = " + scalar(path) + "\n";
}

std::string continueText(std::string_view path) {
    return "name: Kestrum\nversion: 1.0.0\nschema: v1\nmcpServers:\n  - name: " + std::string(serverName) +
           "\n    command: " + scalar(path) + "\n";
}

std::string gooseText(std::string_view path) {
    const std::string name(serverName);
    return "extensions:\n  " + name + ":\n    type: stdio\n    name: " + name +
           "\n    enabled: true\n    cmd: " + scalar(path) +
           "\n    args: []\n    envs: {}\n    env_keys: []\n    timeout: 300\n";
}

// Hosts that add a server with a command of their own. Claude Code, Gemini
// CLI and Qwen Code add it to one project unless told the user's scope;
// Cline asks before it writes unless given --yes. A "--" ends the host's
// own options where it takes one, so that nothing in the path is read as
// one of them.
std::string claudeCodeText(std::string_view path) {
    return commandText("claude mcp add --scope user", "--", path);
}
std::string geminiText(std::string_view path) {
    return commandText("gemini mcp add --scope user", "", path);
}
std::string qwenText(std::string_view path) {
    return commandText("qwen mcp add --scope user", "", path);
}
std::string copilotText(std::string_view path) {
    return commandText("copilot mcp add", "--", path);
}
std::string clineText(std::string_view path) {
    return commandText("cline mcp add", "--yes --", path);
}

const std::array<Row, 15> rows = {{
    {{"claude-desktop", "Claude Desktop", Form::Entry,
      "~/Library/Application Support/Claude/claude_desktop_config.json"},
     mcpServersText},
    {{"claude-code", "Claude Code", Form::Command, ""}, claudeCodeText},
    {{"cursor", "Cursor", Form::Entry, "~/.cursor/mcp.json"}, mcpServersText},
    {{"windsurf", "Windsurf", Form::Entry, "~/.codeium/windsurf/mcp_config.json"}, mcpServersText},
    {{"lm-studio", "LM Studio", Form::Entry, "~/.lmstudio/mcp.json"}, mcpServersText},
    {{"vscode", "VS Code", Form::Command, ""}, vsCodeText},
    {{"zed", "Zed", Form::Entry, "~/.config/zed/settings.json"}, zedText},
    {{"gemini", "Gemini CLI", Form::Command, ""}, geminiText},
    {{"qwen", "Qwen Code", Form::Command, ""}, qwenText},
    {{"codex", "Codex CLI", Form::Entry, "~/.codex/config.toml"}, codexText},
    {{"copilot", "GitHub Copilot CLI", Form::Command, ""}, copilotText},
    {{"cline", "Cline CLI", Form::Command, ""}, clineText},
    {{"opencode", "opencode", Form::Entry, "~/.config/opencode/opencode.json"}, openCodeText},
    {{"continue", "Continue", Form::OwnFile, "~/.continue/mcpServers/kestrum.yaml"}, continueText},
    {{"goose", "Goose", Form::Entry, "~/.config/goose/config.yaml"}, gooseText},
}};

const std::array<Host, rows.size()> hostList = [] {
    std::array<Host, rows.size()> list{};
    for (std::size_t i = 0; i < rows.size(); ++i) list[i] = rows[i].host;
    return list;
}();

bool isUsable(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos &&
           isWellFormedUtf8(path);
}

const Row* rowNamed(std::string_view name) {
    for (const Row& row : rows) {
        if (row.host.name == name) return &row;
    }
    return nullptr;
}

Registration made(const Host& host, TextMaker text, std::string_view path) {
    Registration registration;
    registration.host = host;
    if (!isUsable(path)) {
        registration.failure = Registration::Failure::UnusablePath;
        return registration;
    }
    registration.text = text(path);
    return registration;
}

}  // namespace

std::span<const Host> hosts() {
    return hostList;
}

std::optional<Host> hostNamed(std::string_view name) {
    const Row* row = rowNamed(name);
    if (row == nullptr) return std::nullopt;
    return row->host;
}

Registration registrationFor(std::string_view hostName, std::string_view helperPath) {
    if (const Row* row = rowNamed(hostName)) return made(row->host, row->text, helperPath);
    Registration unknown;
    unknown.failure = Registration::Failure::UnknownHost;
    return unknown;
}

Registration commonDocument(std::string_view helperPath) {
    return made(Host{}, mcpServersText, helperPath);
}

}  // namespace kst::registration
