// Cancelling a tool call: the SDK's abort signal sends
// notifications/cancelled, after which the call must never be answered,
// while everything else goes on being answered.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { sleep, tempBundle } from './support/bundle.mjs';
import { rawSession } from './support/raw_session.mjs';
import { faultOnStderr, sdkSession } from './support/sdk_session.mjs';
import { callOk } from './support/tool_call.mjs';

// The slow call: a three-second measurement, cancelled well before its end.
const windowMs = 3000;
const cancelAfterMs = 300;
// Past the measurement's end, with room to spare: any answer the cancelled
// call could still get has arrived by then.
const quietMs = windowMs + 1000;

test('a call aborted through the SDK is never answered, and the session goes on', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: true, launch: true });
    const { client, errors, end } = await sdkSession(t, bundle);
    const { projectId } = await callOk(client, 'get_status');
    const tap = (await callOk(client, 'get_graph', { projectId })).cables[0].from;

    const controller = new AbortController();
    const aborted = client.callTool({ name: 'get_meters', arguments: { projectId, taps: [tap], windowMs } },
        undefined, { signal: controller.signal });
    await sleep(cancelAfterMs);
    controller.abort('the user changed their mind');
    await assert.rejects(aborted, /the user changed their mind/);

    // A late reply would reach the Client as a response to an unknown id.
    await sleep(quietMs);
    await callOk(client, 'get_meters', { projectId, taps: [tap], windowMs: 50 });
    assert.deepEqual(errors, []);
    assert.doesNotMatch(await end(), faultOnStderr);
});

test('no line with a cancelled id ever arrives, while later requests are answered', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: true, launch: false });
    await bundle.startApp();
    const session = rawSession(t, bundle);
    await session.request(1, 'initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw' } });
    session.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    const graph = await session.request(2, 'tools/call', { name: 'get_graph', arguments: {} });
    const tap = graph.result.structuredContent.cables[0].from;

    session.send({
        jsonrpc: '2.0', id: 5, method: 'tools/call',
        params: { name: 'get_meters', arguments: { taps: [tap], windowMs } },
    });
    // The helper does not wait for the application: a ping in between is
    // answered at once, long before the measurement ends.
    await session.request(6, 'ping', undefined, 2500);
    await sleep(cancelAfterMs);
    session.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 5, reason: 'test' } });

    await sleep(quietMs);
    assert.deepEqual((await session.request(7, 'ping')).result, {});
    assert.deepEqual(session.received.filter((m) => m.id === 5), []);

    // Its id is free again once it was cancelled.
    const again = await session.request(5, 'tools/call', { name: 'get_meters', arguments: { taps: [tap], windowMs: 50 } });
    assert.equal(again.result.isError, false, JSON.stringify(again.result));

    assert.deepEqual(await session.close(), { code: 0, signal: null });
    assert.equal(session.stderr, '');
});
