// The stand-in's --print-mcp-config, run from a bundle in a folder whose name
// every format has to escape: each TOML and YAML text read back with a real
// parser of its format gives the helper's path unchanged; without a host the
// output is the common mcpServers document, byte for byte; an unknown host
// gets the list of hosts and status 2.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { parse as parseToml } from 'smol-toml';
import { parse as parseYaml } from 'yaml';

import { tempBundle } from './support/bundle.mjs';

// A space, a quotation mark, a backslash, an apostrophe, letters beyond
// ASCII, and characters TOML and YAML take only escaped: a tab, DEL, the C1
// control NEL and U+2028, which a YAML 1.1 reader would fold as line breaks.
const awkwardFolder = 'Zoë "Ångström" \\ O\'Brien 音楽 \t\x7f\u0085\u2028 end';

function printConfig(bundle, ...host) {
    const run = spawnSync(bundle.appExecutable, ['--print-mcp-config', ...host], { encoding: 'utf8', timeout: 15000 });
    assert.equal(run.error, undefined);
    return run;
}

test('TOML and YAML registrations read back the helper path unchanged', (t) => {
    const bundle = tempBundle(t, { folder: awkwardFolder });
    const readers = {
        codex: (text) => parseToml(text).mcp_servers.kestrum.command,
        continue: (text) => {
            const block = parseYaml(text);
            assert.equal(block.schema, 'v1');
            assert.equal(block.mcpServers[0].name, 'kestrum');
            return block.mcpServers[0].command;
        },
        goose: (text) => {
            const extension = parseYaml(text).extensions.kestrum;
            assert.equal(extension.type, 'stdio');
            assert.equal(extension.enabled, true);
            return extension.cmd;
        },
    };
    for (const [host, read] of Object.entries(readers)) {
        const run = printConfig(bundle, host);
        assert.equal(run.status, 0, run.stderr);
        assert.equal(read(run.stdout), bundle.helperPath, host);
        assert.match(run.stderr, /^Kestrum: for .+, (add this to|save this as) ~\/\S.*\n$/, host);
    }
});

test('without a host the common document is printed as before; an unknown host lists the hosts', (t) => {
    const bundle = tempBundle(t);
    const common = printConfig(bundle);
    assert.equal(common.status, 0);
    assert.equal(common.stdout, `{"mcpServers":{"kestrum":{"command":${JSON.stringify(bundle.helperPath)}}}}\n`);
    assert.equal(common.stderr, '');

    const command = printConfig(bundle, 'claude-code');
    assert.equal(command.status, 0);
    assert.equal(command.stdout, `claude mcp add --scope user kestrum -- '${bundle.helperPath}'\n`);
    assert.equal(command.stderr, 'Kestrum: for Claude Code, run this in a terminal\n');

    const unknown = printConfig(bundle, 'claude');
    assert.equal(unknown.status, 2);
    assert.equal(unknown.stdout, '');
    const listed = unknown.stderr.split('\n').slice(1, -1).map((line) => line.trim().split(/\s+/)[0]);
    assert.ok(listed.includes('claude-code') && listed.includes('codex') && listed.includes('goose'), unknown.stderr);

    assert.equal(printConfig(bundle, 'codex', 'extra').status, 2);
});
