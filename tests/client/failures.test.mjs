// Tool calls that fail, seen through the SDK Client: refused arguments,
// preferences that forbid, and the application going away while calls wait
// for it. Each is a tool result with isError true, never a lost answer.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { tempBundle } from './support/bundle.mjs';
import { faultOnStderr, sdkSession } from './support/sdk_session.mjs';
import { callFails, callOk, callTool } from './support/tool_call.mjs';

const disabledMessage = 'Assistant access is off. The user switches it on in Kestrum: Assistant > Allow Assistants.';
const notRunningMessage = 'Kestrum is not running. Ask the user to open it.';
const closedMessage = 'Kestrum was closed.';
const outcomeUnknownMessage = 'Kestrum was closed before it answered. Read the project again before you repeat this.';

// The helper handles its input lines in order and hands each call to the
// application's socket before it reads the next line, so once a ping sent
// after some calls is answered, those calls are in flight.
const forwarded = (client) => client.ping();

test('arguments that break the input schema are refused before anything else', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: false, launch: false });
    const { client, errors, end } = await sdkSession(t, bundle);

    const cases = [
        ['list_devices', { limit: 0 }, 'arguments.limit must be at least 1'],
        ['get_meters', { y: 1 }, 'arguments.taps is missing'],
        ['get_status', { x: 1 }, 'arguments.x is not known'],
        ['get_meters', { taps: [['dev-1', 2]] }, 'arguments.taps[0][1] must be a string'],
        ['propose_patch', {
            projectId: 'p', baseRevision: 1, intent: 'x', operations: [{ op: 'connect', value: null }],
        }, 'arguments.operations[0].value must be number or string or boolean'],
    ];
    for (const [name, args, message] of cases) {
        await callFails(client, name, args, 'INVALID_ARGUMENT', message);
    }

    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }),
        (error) => error instanceof McpError && error.code === -32602 && /Unknown tool: no_such_tool/.test(error.message));
    assert.deepEqual(errors, []);
    assert.doesNotMatch(await end(), faultOnStderr);
});

test('the two preferences decide, read afresh at every call', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: false, launch: false });
    const { client, errors, end } = await sdkSession(t, bundle);

    await callFails(client, 'get_status', {}, 'MCP_DISABLED', disabledMessage);
    const disabled = await callTool(client, 'get_capabilities', {});
    assert.equal(disabled.structuredContent.app, 'disabled');
    assert.ok(disabled.content[0].text.startsWith('Assistant access is switched off in Kestrum.\n'));

    bundle.allow({ assistants: true, launch: false });
    await callFails(client, 'get_graph', {}, 'APP_NOT_RUNNING', notRunningMessage);
    const notRunning = await callTool(client, 'get_capabilities', {});
    assert.equal(notRunning.structuredContent.app, 'not_running');
    assert.ok(notRunning.content[0].text.startsWith('Kestrum is not running.\n'));
    assert.equal(bundle.appPid(), null, 'nothing may start the application while launching is off');

    // Started by the user: the next call finds it without any launch.
    await bundle.startApp();
    assert.equal(typeof (await callOk(client, 'get_status')).projectId, 'string');

    assert.deepEqual(errors, []);
    assert.doesNotMatch(await end(), faultOnStderr);
});

test('calls in flight when the application quits get an answer that says so', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: true, launch: true });
    const { client, errors, end } = await sdkSession(t, bundle);

    const { projectId, revision } = await callOk(client, 'get_status');
    const graph = await callOk(client, 'get_graph', { projectId });
    const tap = graph.cables[0].from;

    // A measurement that takes three seconds, and the application killed
    // while it runs.
    const slow = callTool(client, 'get_meters', { projectId, taps: [tap], windowMs: 3000 }, { isError: true });
    await forwarded(client);
    const firstPid = bundle.appPid();
    await bundle.killApp();
    const slowResult = await slow;
    assert.deepEqual(slowResult.structuredContent, { error: { code: 'APP_NOT_RUNNING', message: closedMessage } });

    // The next call starts the application again.
    await callOk(client, 'get_status');
    assert.notEqual(bundle.appPid(), firstPid);

    // With the application paused, calls pile up on its socket; then it is
    // killed. Whether a change was made cannot be known, and the answers to
    // the two changing tools say so; a read only reports the closing.
    bundle.signalApp('SIGSTOP');
    const apply = callTool(client, 'apply_patch',
        { projectId, planId: 'plan-unknown', expectedRevision: revision, requestId: 'lost-apply' }, { isError: true });
    const control = callTool(client, 'set_control',
        { projectId, node: 'dev-4', parameter: 'level', value: -20, requestId: 'lost-control' }, { isError: true });
    const read = callTool(client, 'get_graph', { projectId }, { isError: true });
    await forwarded(client);
    await bundle.killApp();
    const outcomeUnknown = { error: { code: 'OUTCOME_UNKNOWN', message: outcomeUnknownMessage } };
    assert.deepEqual((await apply).structuredContent, outcomeUnknown);
    assert.deepEqual((await control).structuredContent, outcomeUnknown);
    assert.deepEqual((await read).structuredContent, { error: { code: 'APP_NOT_RUNNING', message: closedMessage } });

    assert.deepEqual(errors, []);
    assert.doesNotMatch(await end(), faultOnStderr);
});
