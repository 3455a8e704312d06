// Tool calls through the SDK Client, with the checks every result must pass.

import assert from 'node:assert/strict';

// The JSON text at the end of a tool result's text: the whole text, or what
// follows the summary line. The writer escapes every line feed inside the
// JSON, so the JSON part is the last line.
function jsonPartOf(text) {
    return JSON.parse(text.slice(text.lastIndexOf('\n') + 1));
}

// Calls `name` and checks the shape every tool result has: one text item
// whose JSON part is the structured content, and "isError" as given.
// (The Client itself has already checked the structured content against the
// tool's output schema, and throws when it does not match.)
export async function callTool(client, name, args, { isError = false, signal } = {}) {
    const result = await client.callTool({ name, arguments: args }, undefined, signal ? { signal } : undefined);
    const label = `${name} ${JSON.stringify(args)}`;
    assert.equal(result.isError, isError, `${label} gave ${JSON.stringify(result)}`);
    assert.equal(result.content.length, 1, label);
    assert.equal(result.content[0].type, 'text', label);
    assert.deepEqual(jsonPartOf(result.content[0].text), result.structuredContent, label);
    return result;
}

// A call that must succeed; returns its structured content.
export async function callOk(client, name, args = {}) {
    const result = await callTool(client, name, args);
    assert.equal(result.structuredContent?.error, undefined, `${name}: ${JSON.stringify(result.structuredContent)}`);
    return result.structuredContent;
}

// A call that must fail with `code` (and `message`, when given); returns the
// whole result.
export async function callFails(client, name, args, code, message) {
    const result = await callTool(client, name, args, { isError: true });
    const error = result.structuredContent.error;
    assert.equal(error.code, code, `${name}: ${JSON.stringify(error)}`);
    if (message !== undefined) {
        assert.equal(error.message, message, name);
        assert.deepEqual(Object.keys(result.structuredContent), ['error']);
        assert.equal(result.content[0].text, `${code}: ${message}\n${JSON.stringify(result.structuredContent)}`);
    }
    return result;
}
