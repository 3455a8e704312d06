// The official SDK's Client on the helper program of a bundle copy, as an
// assistant's app would start it.

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// Connects (initialize and the initialized notification) and lists the tools,
// so that the Client checks every later structuredContent against the
// tool's output schema. Closed when test `t` ends.
//
// `errors` collects what the Client reports on its own, such as a reply for
// a request it no longer waits for. `end()` stops the bundle's application,
// closes the session and gives all that the helper (and the application it
// started, which inherits the stream) wrote to standard error, reports
// written at the helper's exit included.
export async function sdkSession(t, bundle, { name = 'kestrum-client-tests', version = '1.0.0' } = {}) {
    const transport = new StdioClientTransport({ command: bundle.helperPath, args: [], stderr: 'pipe' });
    let stderrText = '';
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', (chunk) => {
        stderrText += chunk;
    });
    const client = new Client({ name, version });
    const errors = [];
    client.onerror = (error) => errors.push(error);
    t.after(() => client.close());
    await client.connect(transport);
    const { tools } = await client.listTools();
    const end = async () => {
        bundle.stopApps();
        await client.close();
        await new Promise((resolve) => setImmediate(resolve));
        return stderrText;
    };
    return { client, tools, errors, end };
}

// What must never appear on the helper's standard error in a normal run: a
// refused peer, or a sanitizer's report.
export const faultOnStderr = /kestrum-mcp: |Sanitizer|runtime error:/;
