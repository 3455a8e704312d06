// Reading the application's canvas (a get_graph answer) for the pins and
// devices that a session wants to use, without knowing the canvas in advance.

const pinKey = ([device, pin]) => `${device}\u0000${pin}`;

// Every pin of the canvas as { node, pin, ref }, where ref is the
// ["device id","pin id"] pair the tools take.
export function pinsOf(graph, direction) {
    const pins = [];
    for (const node of graph.nodes ?? []) {
        for (const pin of node.pins ?? []) {
            if (pin.direction === direction) pins.push({ node, pin, ref: [node.id, pin.id] });
        }
    }
    return pins;
}

export function hasCable(graph, from, to) {
    return (graph.cables ?? []).some((c) => pinKey(c.from) === pinKey(from) && pinKey(c.to) === pinKey(to));
}

// A cable that the canvas does not have yet and that may be added: an unused
// output to an input that nothing feeds, on two different devices, the AI
// endpoint left out. Outputs of an audio interface into a mixer come first
// (a microphone into a free channel), then any other such pair. Null when
// there is none.
export function freeConnection(graph) {
    const usedOutputs = new Set((graph.cables ?? []).map((c) => pinKey(c.from)));
    const fedInputs = new Set((graph.cables ?? []).map((c) => pinKey(c.to)));
    const usable = (p) => p.node.kind !== 'ai_endpoint';
    const outputs = pinsOf(graph, 'output').filter((p) => usable(p) && !usedOutputs.has(pinKey(p.ref)));
    const inputs = pinsOf(graph, 'input').filter((p) => usable(p) && !fedInputs.has(pinKey(p.ref)));
    const rank = (output, input) =>
        (output.node.kind === 'audio_interface' ? 0 : 2) + (input.node.kind === 'mixer' ? 0 : 1);
    let best = null;
    for (const output of outputs) {
        for (const input of inputs) {
            if (output.node.id === input.node.id) continue;
            if (best === null || rank(output, input) < rank(best.output, best.input)) best = { output, input };
        }
    }
    return best && { from: best.output.ref, to: best.input.ref, output: best.output, input: best.input };
}

export function nodeOfKind(graph, kind) {
    return (graph.nodes ?? []).find((n) => n.kind === kind) ?? null;
}

// "Audio Interface o3 (Input 4)"
export function pinLabel(pin) {
    return `${pin.node.name} ${pin.pin.id}${pin.pin.name ? ` (${pin.pin.name})` : ''}`;
}
