// The helper program on raw pipes: lines written by hand, every line read
// back kept in order. For what the SDK cannot say (the per-request protocol
// mode) and for proving that a line never arrives.

import { spawn } from 'node:child_process';

export class RawSession {
    constructor(helperPath) {
        this.child = spawn(helperPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
        this.received = []; // every parsed reply line, in arrival order
        this.stderr = '';
        this.exit = new Promise((resolve) => {
            this.child.once('exit', (code, signal) => resolve({ code, signal }));
        });
        this.waiters = new Set();
        let partial = '';
        this.child.stdout.setEncoding('utf8');
        this.child.stdout.on('data', (chunk) => {
            partial += chunk;
            let cut;
            while ((cut = partial.indexOf('\n')) >= 0) {
                const line = partial.slice(0, cut);
                partial = partial.slice(cut + 1);
                this.received.push(JSON.parse(line));
            }
            for (const wake of this.waiters) wake();
        });
        this.child.stderr.setEncoding('utf8');
        this.child.stderr.on('data', (chunk) => {
            this.stderr += chunk;
        });
        // A helper that ended early shows up as a failed wait, not as EPIPE.
        this.child.stdin.on('error', () => {});
    }

    // Writes one message: an object as compact JSON, a string as it is.
    send(message) {
        const line = typeof message === 'string' ? message : JSON.stringify(message);
        this.child.stdin.write(`${line}\n`);
    }

    // Sends a request and waits for the reply with its id.
    async request(id, method, params, timeoutMs = 5000) {
        const message = { jsonrpc: '2.0', id, method };
        if (params !== undefined) message.params = params;
        this.send(message);
        return this.replyTo(id, timeoutMs);
    }

    // The first received reply whose id is `id`, waiting up to `timeoutMs`.
    async replyTo(id, timeoutMs = 5000) {
        return this.waitFor(`the reply to id ${JSON.stringify(id)}`, (m) => m.id === id, timeoutMs);
    }

    waitFor(what, predicate, timeoutMs) {
        const found = () => this.received.find(predicate);
        if (found()) return Promise.resolve(found());
        return new Promise((resolve, reject) => {
            const wake = () => {
                const message = found();
                if (message) finish(() => resolve(message));
            };
            const timer = setTimeout(
                () => finish(() => reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}; got ${JSON.stringify(this.received)}`))),
                timeoutMs,
            );
            const finish = (settle) => {
                clearTimeout(timer);
                this.waiters.delete(wake);
                settle();
            };
            this.waiters.add(wake);
        });
    }

    // Ends standard input and waits for the helper to end; a helper that
    // does not end in time is killed. Returns { code, signal }.
    async close(timeoutMs = 5000) {
        this.child.stdin.end();
        let timer;
        const timeout = new Promise((resolve) => {
            timer = setTimeout(() => resolve(null), timeoutMs);
        });
        const ended = await Promise.race([this.exit, timeout]);
        clearTimeout(timer);
        if (ended) return ended;
        this.child.kill('SIGKILL');
        await this.exit;
        throw new Error(`the helper did not end within ${timeoutMs} ms of the end of its input`);
    }
}

// A raw session on `bundle` that is killed when test `t` ends.
export function rawSession(t, bundle) {
    const session = new RawSession(bundle.helperPath);
    t.after(() => {
        if (session.child.exitCode === null && session.child.signalCode === null) session.child.kill('SIGKILL');
    });
    return session;
}
