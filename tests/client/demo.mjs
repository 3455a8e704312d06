// The scripted session of `make demo` (scripts/demo prepares the bundle and
// stops Kestrum afterwards): the official SDK Client starts the helper
// program, as an assistant's app would, and walks through one change from
// reading the canvas to measuring the result. Prints what it sends and the
// key parts of every answer; exits non-zero on the first failure.
//
// Usage: node demo.mjs <path of Kestrum.app/Contents/Helpers/kestrum-mcp>

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { freeConnection, hasCable, pinLabel } from './support/project.mjs';

const compact = (value) => JSON.stringify(value);
const sent = (what) => console.log(`\n→ ${what}`);
const got = (what) => console.log(`← ${what}`);
const note = (what) => console.log(`  ${what}`);

class DemoFailure extends Error {}

// One tool call, printed as sent, failing the demo on an error result.
async function callTool(client, name, args = {}) {
    sent(`tools/call ${name} ${compact(args)}`);
    const started = Date.now();
    const result = await client.callTool({ name, arguments: args });
    const answer = result.structuredContent;
    if (result.isError) {
        throw new DemoFailure(`${name} failed: ${result.content?.[0]?.text ?? compact(result)}`);
    }
    return { answer, seconds: (Date.now() - started) / 1000 };
}

// "key":value pairs of an answer, as they stand in its JSON text.
const members = (answer, keys) => keys.map((k) => `${compact(k)}:${compact(answer[k])}`).join(',');

async function run(helperPath) {
    console.log(`kestrum-mcp demo with ${helperPath}`);
    const transport = new StdioClientTransport({ command: helperPath, args: [] });
    let protocolVersion = '';
    transport.setProtocolVersion = (version) => {
        protocolVersion = version;
    };
    const client = new Client({ name: 'kestrum-demo', version: '1.0.0' });
    try {
        sent('initialize (client kestrum-demo 1.0.0)');
        await client.connect(transport);
        const server = client.getServerVersion();
        got(`server ${server.name} "${server.title}" ${server.version}, protocol ${protocolVersion}`);

        sent('tools/list');
        const { tools } = await client.listTools();
        got(`${tools.length} tools: ${tools.map((t) => t.name).join(', ')}`);

        let step = await callTool(client, 'get_capabilities');
        got(`${members(step.answer, ['app', 'appVersion', 'endpointRevision'])} (answered by the helper itself)`);
        if (step.answer.app !== 'not_running') {
            throw new DemoFailure(`get_capabilities says "app":${compact(step.answer.app)}, expected "not_running"`);
        }

        note('get_status needs Kestrum: the helper starts it and holds the call until it answers');
        step = await callTool(client, 'get_status');
        const status = step.answer;
        got(`${members(status, ['projectId', 'revision'])}, engine ${compact(status.engine)} (after ${step.seconds.toFixed(1)} s)`);
        const { projectId, revision } = status;

        step = await callTool(client, 'get_graph', { projectId });
        const graph = step.answer;
        got(`revision ${graph.revision}: ${graph.nodes.length} devices, ${graph.cables.length} cables, ${graph.routes?.length ?? 0} routes`);
        for (const node of graph.nodes) {
            const count = (direction) => node.pins.filter((p) => p.direction === direction).length;
            note(`${node.id} ${node.name} (${node.kind}): ${count('input')} inputs, ${count('output')} outputs`);
        }

        const change = freeConnection(graph);
        if (!change) throw new DemoFailure('the canvas has no free output and free input to connect');
        note(`the change: ${pinLabel(change.output)} → ${pinLabel(change.input)}`);
        step = await callTool(client, 'propose_patch', {
            projectId,
            baseRevision: revision,
            intent: `Bring ${change.output.pin.name || change.output.pin.id} into ${change.input.node.name}.`,
            operations: [{ op: 'connect', from: change.from, to: change.to }],
        });
        const plan = step.answer;
        got(`${members(plan, ['planId', 'expiresInSeconds'])}`);
        for (const line of plan.summary ?? []) note(`summary: ${line}`);

        step = await callTool(client, 'apply_patch', {
            projectId, planId: plan.planId, expectedRevision: revision, requestId: `demo-${Date.now()}`,
        });
        const applied = step.answer;
        got(members(applied, ['state', 'transactionId', 'appliedRevision', 'addedCables', 'removedCables']));
        if (applied.state !== 'applied') throw new DemoFailure(`apply_patch ended in state ${applied.state}`);

        // Measured where the new signal enters and where the device it feeds
        // is heard (its cables into audio interfaces, the speakers say).
        const kindOf = (id) => graph.nodes.find((n) => n.id === id)?.kind;
        const heardAt = graph.cables
            .filter((c) => c.from[0] === change.to[0] && kindOf(c.to[0]) === 'audio_interface')
            .map((c) => c.to)
            .slice(0, 2);
        step = await callTool(client, 'get_meters', {
            projectId, taps: [change.from, ...heardAt], minAppliedRevision: applied.appliedRevision, windowMs: 200,
        });
        got(`appliedRevision ${step.answer.appliedRevision}`);
        for (const tap of step.answer.taps) note(compact(tap));

        step = await callTool(client, 'get_graph', { projectId });
        const after = step.answer;
        if (!hasCable(after, change.from, change.to)) throw new DemoFailure('the new cable is not on the canvas');
        got(`revision ${after.revision}: ${after.cables.length} cables, among them ${compact({ from: change.from, to: change.to })}`);
        console.log('\nDone: the change is on the canvas.');
    } finally {
        await client.close();
    }
}

const helperPath = process.argv[2];
if (!helperPath) {
    console.error('usage: node demo.mjs <path of kestrum-mcp>');
    process.exit(2);
}
try {
    await run(helperPath);
} catch (error) {
    console.error(`\ndemo failed: ${error instanceof DemoFailure ? error.message : error?.stack ?? error}`);
    process.exitCode = 1;
}
