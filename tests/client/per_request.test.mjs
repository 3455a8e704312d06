// The per-request protocol mode ("2026-07-28" named in each request's _meta),
// which the SDK does not speak yet: raw lines to the real helper program.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { tempBundle } from './support/bundle.mjs';
import { rawSession } from './support/raw_session.mjs';

const perRequestMeta = {
    'io.modelcontextprotocol/protocolVersion': '2026-07-28',
    'io.modelcontextprotocol/clientCapabilities': {},
    'io.modelcontextprotocol/clientInfo': { name: 'raw-client', version: '0.1' },
};
const supportedVersions = ['2026-07-28', '2025-11-25', '2025-06-18'];

function serverInfoOf(bundle) {
    return { name: 'kestrum', title: 'Kestrum', version: bundle.version || '1.1' };
}

function assertPerRequestExtras(result, bundle) {
    assert.equal(result.resultType, 'complete');
    assert.deepEqual(result._meta, { 'io.modelcontextprotocol/serverInfo': serverInfoOf(bundle) });
}

test('per-request mode works without initialize and mixes with connection mode', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: true, launch: false });
    const session = rawSession(t, bundle);

    const discover = await session.request(1, 'server/discover', { _meta: perRequestMeta });
    assert.deepEqual(Object.keys(discover.result),
        ['supportedVersions', 'capabilities', 'instructions', 'ttlMs', 'cacheScope', 'resultType', '_meta']);
    assert.deepEqual(discover.result.supportedVersions, supportedVersions);
    assert.deepEqual(discover.result.capabilities, { tools: {} });
    assert.equal(Buffer.byteLength(discover.result.instructions, 'utf8'), 900);
    assert.equal(discover.result.ttlMs, 3600000);
    assert.equal(discover.result.cacheScope, 'public');
    assertPerRequestExtras(discover.result, bundle);

    const list = await session.request('list', 'tools/list', { _meta: perRequestMeta });
    assert.deepEqual(Object.keys(list.result), ['tools', 'ttlMs', 'cacheScope', 'resultType', '_meta']);
    assert.equal(list.result.tools.length, 17);
    assertPerRequestExtras(list.result, bundle);

    // Answered by the helper itself: the application is not running.
    const call = await session.request(3, 'tools/call',
        { name: 'get_capabilities', arguments: {}, _meta: perRequestMeta });
    assert.deepEqual(Object.keys(call.result), ['content', 'structuredContent', 'isError', 'resultType', '_meta']);
    assert.equal(call.result.isError, false);
    const capabilities = call.result.structuredContent;
    assert.deepEqual(Object.keys(capabilities),
        ['apiVersion', 'features', 'limits', 'app', 'appVersion', 'endpointRevision']);
    assert.equal(capabilities.app, 'not_running');
    assert.equal(capabilities.appVersion, bundle.version);
    assert.equal(capabilities.endpointRevision, null);
    assert.deepEqual(call.result.content,
        [{ type: 'text', text: `Kestrum is not running.\n${JSON.stringify(capabilities)}` }]);
    assertPerRequestExtras(call.result, bundle);

    // Neither mode: no version in _meta and no initialize yet.
    const refused = await session.request(4, 'ping');
    assert.deepEqual(refused.error, {
        code: -32602,
        message: '_meta needs io.modelcontextprotocol/protocolVersion (or initialize first, for 2025-11-25)',
        data: { supported: supportedVersions },
    });
    const wrongVersion = await session.request(5, 'tools/list',
        { _meta: { ...perRequestMeta, 'io.modelcontextprotocol/protocolVersion': '2025-11-25' } });
    assert.deepEqual(wrongVersion.error, {
        code: -32022,
        message: 'Unsupported protocol version',
        data: { supported: supportedVersions, requested: '2025-11-25' },
    });
    const noCapabilities = await session.request(6, 'server/discover',
        { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } });
    assert.deepEqual(noCapabilities.error,
        { code: -32602, message: '_meta needs io.modelcontextprotocol/clientCapabilities' });

    // After initialize both modes live side by side on one connection.
    const initialize = await session.request(7, 'initialize',
        { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw-client', version: '0.1' } });
    assert.equal(initialize.result.protocolVersion, '2025-11-25');
    session.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    assert.deepEqual((await session.request(8, 'ping')).result, {});
    const connectionCall = await session.request(9, 'tools/call', { name: 'get_capabilities', arguments: {} });
    assert.deepEqual(Object.keys(connectionCall.result), ['content', 'structuredContent', 'isError']);
    const perRequestCall = await session.request(10, 'tools/call',
        { name: 'get_capabilities', arguments: {}, _meta: perRequestMeta });
    assertPerRequestExtras(perRequestCall.result, bundle);
    const perRequestPing = await session.request(11, 'ping', { _meta: perRequestMeta });
    assert.deepEqual(perRequestPing.error, { code: -32601, message: 'Method not found: ping' });

    assert.deepEqual(await session.close(), { code: 0, signal: null });
    assert.equal(session.stderr, '');
});

test('a per-request call answered by the application keeps its extras', async (t) => {
    const bundle = tempBundle(t);
    bundle.allow({ assistants: true, launch: false });
    await bundle.startApp();
    const session = rawSession(t, bundle);

    const status = await session.request('s', 'tools/call',
        { name: 'get_status', arguments: {}, _meta: perRequestMeta });
    assert.equal(status.result.isError, false, JSON.stringify(status.result));
    assert.equal(typeof status.result.structuredContent.projectId, 'string');
    assertPerRequestExtras(status.result, bundle);

    const capabilities = await session.request('c', 'tools/call',
        { name: 'get_capabilities', arguments: {}, _meta: perRequestMeta });
    assert.equal(capabilities.result.structuredContent.app, 'available');
    assertPerRequestExtras(capabilities.result, bundle);

    assert.deepEqual(await session.close(), { code: 0, signal: null });
});
