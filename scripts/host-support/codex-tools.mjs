// Asks Codex's own app server, over its JSON-RPC on standard input and output,
// for the MCP servers it has connected and their tools, and prints one line
// for the server named on the command line: its tool count and names.
// Nothing here reaches a model. Usage: node codex-tools.mjs CODEX NAME

import { spawn } from 'node:child_process';
import readline from 'node:readline';

const [codex, name] = process.argv.slice(2);
const server = spawn(codex, ['app-server'], { stdio: ['pipe', 'pipe', 'ignore'] });
const send = (message) => server.stdin.write(`${JSON.stringify(message)}\n`);
const giveUp = setTimeout(() => {
    console.log(`${name}: Codex's app server gave no server status within 60 s`);
    server.kill();
    process.exitCode = 1;
}, 60000);

readline.createInterface({ input: server.stdout }).on('line', (line) => {
    let message;
    try {
        message = JSON.parse(line);
    } catch {
        return;
    }
    if (message.id === 1) {
        send({ method: 'initialized' });
        send({ id: 2, method: 'mcpServerStatus/list', params: {} });
    } else if (message.id === 2) {
        const status = (message.result?.data ?? []).find((entry) => entry.name === name);
        const tools = Object.keys(status?.tools ?? {}).sort();
        console.log(status ? `${name}: ${tools.length} tools: ${tools.join(' ')}` : `${name}: not among Codex's servers`);
        process.exitCode = status && tools.length > 0 ? 0 : 1;
        clearTimeout(giveUp);
        server.stdin.end();
        server.kill();
    }
});
send({ id: 1, method: 'initialize', params: { clientInfo: { name: 'kestrum-hosts', version: '1' } } });
