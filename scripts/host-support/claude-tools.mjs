// Reads the first event of `claude -p --output-format stream-json` from
// standard input: the session's start, which Claude Code writes once it has
// connected its MCP servers and before it asks any model anything. Prints the
// named server's status and its tools. Usage: ... | node claude-tools.mjs NAME

import readline from 'node:readline';

const name = process.argv[2];
const prefix = `mcp__${name}__`;
const lines = readline.createInterface({ input: process.stdin });
process.exitCode = 1;
lines.on('line', (line) => {
    let event;
    try {
        event = JSON.parse(line);
    } catch {
        return;
    }
    if (event.type !== 'system' || event.subtype !== 'init') return;
    const server = (event.mcp_servers ?? []).find((entry) => entry.name === name);
    const tools = (event.tools ?? []).filter((tool) => tool.startsWith(prefix)).map((tool) => tool.slice(prefix.length));
    console.log(`${name}: ${server?.status ?? 'not listed'}, ${tools.length} tools: ${tools.join(' ')}`);
    process.exitCode = server?.status === 'connected' && tools.length > 0 ? 0 : 1;
    lines.close();
    process.stdin.destroy();
});
