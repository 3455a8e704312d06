// Every one of the 17 tools through the official SDK Client, against the
// stand-in application that the helper starts itself. The Client checks each
// structured result against the output schema that tools/list published.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { tempBundle } from './support/bundle.mjs';
import { freeConnection, hasCable, nodeOfKind } from './support/project.mjs';
import { faultOnStderr, sdkSession } from './support/sdk_session.mjs';
import { callOk } from './support/tool_call.mjs';

const catalogueNames = [
    'get_capabilities', 'get_status', 'list_devices', 'get_graph', 'get_device_schema', 'get_presets',
    'get_meters', 'get_latency', 'get_ai_status', 'propose_patch', 'apply_patch', 'get_operation',
    'revert_patch', 'set_control', 'request_participation', 'set_ai_mute', 'leave_audio',
];

// The first parameter marked monitorControl on any placed device.
async function findMonitorControl(call, graph) {
    for (const node of graph.nodes) {
        let cursor;
        do {
            const page = await call('get_device_schema', { node: node.id, limit: 200, ...(cursor ? { cursor } : {}) });
            const parameter = page.parameters.find((p) => p.monitorControl === true);
            if (parameter) return { node, parameter };
            cursor = page.nextCursor;
        } while (cursor);
    }
    throw new Error('no placed device has a monitorControl parameter');
}

test('every tool answers through the SDK with results that match its output schema', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: true, launch: true });
    const { client, tools, errors, end } = await sdkSession(t, bundle);

    assert.deepEqual(tools.map((tool) => tool.name), catalogueNames);
    for (const tool of tools) {
        assert.equal(tool.inputSchema.type, 'object', tool.name);
        assert.equal(tool.outputSchema?.type, 'object', tool.name);
    }

    const called = new Set();
    const call = (name, args = {}) => {
        called.add(name);
        return callOk(client, name, args);
    };

    // Answered by the helper itself, and it starts nothing.
    const local = await call('get_capabilities');
    assert.equal(local.app, 'not_running');
    assert.equal(local.appVersion, bundle.version);
    assert.equal(local.endpointRevision, null);
    assert.equal(bundle.appPid(), null);

    // The first call that needs the application starts it and waits for it.
    const status = await call('get_status');
    assert.notEqual(bundle.appPid(), null);
    const { projectId, revision } = status;
    assert.equal(typeof projectId, 'string');
    assert.ok(Number.isInteger(revision));

    const remote = await call('get_capabilities');
    assert.equal(remote.app, 'available');
    assert.ok(Number.isInteger(remote.endpointRevision));
    assert.deepEqual(remote.features, local.features);

    const placed = await call('list_devices', { scope: 'placed' });
    assert.ok(placed.devices.length > 0);
    const catalog = await call('list_devices', { scope: 'catalog', limit: 2 });
    assert.equal(catalog.devices.length, 2);
    assert.equal(typeof catalog.nextCursor, 'string');

    const graph = await call('get_graph', { projectId });
    assert.equal(graph.revision, revision);
    const mixer = nodeOfKind(graph, 'mixer');
    assert.ok(mixer, 'the canvas has a mixer');
    const channel = await call('get_device_schema', { node: mixer.id, prefix: 'ch1.', limit: 10 });
    assert.ok(channel.parameters.length > 0);
    for (const parameter of channel.parameters) assert.ok(parameter.id.startsWith('ch1.'), parameter.id);
    await call('get_presets', { template: mixer.template });

    const [cable] = graph.cables;
    const meters = await call('get_meters', { projectId, taps: [cable.from], windowMs: 100 });
    assert.equal(meters.taps.length, 1);
    const latency = await call('get_latency', { projectId, source: cable.from, sink: cable.to });
    assert.equal(latency.connected, true);
    await call('get_ai_status');

    const change = freeConnection(graph);
    assert.ok(change, 'the canvas has a free output and a free input');
    const plan = await call('propose_patch', {
        projectId,
        baseRevision: revision,
        intent: 'Bring the unused input into a free mixer channel.',
        operations: [{ op: 'connect', from: change.from, to: change.to }],
    });
    const requestId = `client-test-${process.pid}`;
    const applied = await call('apply_patch', { projectId, planId: plan.planId, expectedRevision: revision, requestId });
    assert.equal(applied.state, 'applied');
    assert.ok(applied.appliedRevision > revision);
    assert.ok(hasCable(await call('get_graph', { projectId }), change.from, change.to));
    const operation = await call('get_operation', { requestId });
    assert.equal(operation.planId, plan.planId);
    const revert = await call('revert_patch', { projectId, transactionId: applied.transactionId });
    assert.equal(typeof revert.planId, 'string');

    const control = await findMonitorControl(call, graph);
    const level = control.parameter.value ?? control.parameter.default;
    const set = await call('set_control', {
        projectId, node: control.node.id, parameter: control.parameter.id, value: level, requestId: `${requestId}-level`,
    });
    assert.equal(set.value, level);

    const participation = await call('request_participation', {
        projectId, role: 'listener', sources: [cable.from], intent: 'Listen to the first microphone.',
    });
    assert.equal(typeof participation.planId, 'string');
    await call('set_ai_mute', { direction: 'toAi', muted: true });
    await call('leave_audio');

    assert.deepEqual([...called].sort(), [...catalogueNames].sort());
    assert.deepEqual(errors, []);
    assert.doesNotMatch(await end(), faultOnStderr);
});
