// A private copy of the built Kestrum.app for one test.
//
// Each copy gets its own bundle identifier, so its socket, pid file and
// preference file are its own: tests can run side by side and never touch the
// real bundle's state. `dispose` stops every application started from the
// copy and removes every file the copy caused, and it runs from the process's
// exit hook too, so a failing or aborted test leaves nothing behind.

import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The build directory whose Kestrum.app is copied: KST_BUILD_DIR (CTest sets
// it), else the default build of `make`.
export const buildDir = path.resolve(process.env.KST_BUILD_DIR ?? path.join(here, '..', '..', '..', 'build'));

// The user's home as the password database has it; the program and the
// application ignore HOME, and so must the tests.
export const homeDir = os.userInfo().homedir;
export const socketFolder = path.join(homeDir, 'Library', 'Application Support', 'Kestrum', 'Assistant');
export const preferencesFolder = path.join(homeDir, 'Library', 'Preferences');

// A short command of the application (preferences, --stop) never takes this long.
const commandTimeoutMs = 15000;

const liveBundles = new Set();
let bundleCount = 0;

process.on('exit', () => {
    for (const bundle of liveBundles) bundle.dispose();
});
// Interrupted or timed out: end through the exit hook, so the copies go too.
process.once('SIGINT', () => process.exit(130));
process.once('SIGTERM', () => process.exit(143));

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` every 25 ms until it gives a truthy value, which it returns;
// throws after `timeoutMs` with `what` in the message.
export async function waitFor(what, probe, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = probe();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
        await sleep(25);
    }
}

function processIsAlive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch (error) {
        return error.code === 'EPERM';
    }
}

// The identifier in an XML Info.plist, replaced; the rest stays as it is.
function withIdentifier(infoPlistText, identifier) {
    const pattern = /(<key>CFBundleIdentifier<\/key>\s*<string>)[^<]*(<\/string>)/;
    if (!pattern.test(infoPlistText)) {
        throw new Error('Kestrum.app/Contents/Info.plist has no XML CFBundleIdentifier string to replace');
    }
    return infoPlistText.replace(pattern, `$1${identifier}$2`);
}

export function readBundleVersion(appPath) {
    const text = fs.readFileSync(path.join(appPath, 'Contents', 'Info.plist'), 'utf8');
    const match = /<key>CFBundleShortVersionString<\/key>\s*<string>([^<]*)<\/string>/.exec(text);
    return match ? match[1] : '';
}

export class TempBundle {
    // Copies `<buildDir>/Kestrum.app` into a fresh temporary folder (into its
    // subfolder `folder`, when given) and gives the copy the identifier
    // "test.client.<pid>.<n>.<random>" (a killed run may have left files for a
    // pid that comes round again).
    constructor({ folder = '' } = {}) {
        const source = path.join(buildDir, 'Kestrum.app');
        for (const part of ['Contents/Info.plist', 'Contents/MacOS/Kestrum', 'Contents/Helpers/kestrum-mcp']) {
            if (!fs.existsSync(path.join(source, part))) {
                throw new Error(`${path.join(source, part)} is missing: build the bundle first`);
            }
        }
        bundleCount += 1;
        this.identifier = `test.client.${process.pid}.${bundleCount}.${randomBytes(3).toString('hex')}`;
        this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'kst-client-'));
        this.appPath = path.join(this.root, folder, 'Kestrum.app');
        fs.cpSync(source, this.appPath, { recursive: true, dereference: true });
        const infoPlist = path.join(this.appPath, 'Contents', 'Info.plist');
        fs.writeFileSync(infoPlist, withIdentifier(fs.readFileSync(infoPlist, 'utf8'), this.identifier));

        this.version = readBundleVersion(this.appPath);
        this.helperPath = path.join(this.appPath, 'Contents', 'Helpers', 'kestrum-mcp');
        this.appExecutable = path.join(this.appPath, 'Contents', 'MacOS', 'Kestrum');
        this.socketPath = path.join(socketFolder, this.identifier);
        this.pidPath = `${this.socketPath}.pid`;
        this.preferencesPath = path.join(preferencesFolder, `${this.identifier}.plist`);
        this.startedApps = [];
        this.disposed = false;
        liveBundles.add(this);
    }

    // Runs the copy's application with `args` (a command that ends by
    // itself) and returns its standard output; throws when it fails.
    command(...args) {
        const result = spawnSync(this.appExecutable, args, { encoding: 'utf8', timeout: commandTimeoutMs });
        if (result.error || result.status !== 0) {
            const why = result.error ? result.error.message : `status ${result.status}`;
            throw new Error(`Kestrum ${args.join(' ')} failed (${why}): ${result.stderr}`);
        }
        return result.stdout;
    }

    // Sets both preferences the program reads at every call.
    allow({ assistants, launch }) {
        this.command('--allow-assistants', assistants ? 'on' : 'off', '--allow-launch', launch ? 'on' : 'off');
    }

    // The pid of the serving application, from its pid file, when that
    // process is alive and runs this copy's executable.
    appPid() {
        let pid;
        try {
            pid = Number.parseInt(fs.readFileSync(this.pidPath, 'utf8').trim(), 10);
        } catch {
            return null;
        }
        if (!Number.isInteger(pid) || pid <= 0 || !processIsAlive(pid)) return null;
        try {
            if (fs.realpathSync(`/proc/${pid}/exe`) !== fs.realpathSync(this.appExecutable)) return null;
        } catch {
            return null;
        }
        return pid;
    }

    // True once the application serves: its pid file names it and its
    // socket file exists.
    appIsServing() {
        return this.appPid() !== null && fs.existsSync(this.socketPath);
    }

    async waitUntilServing(timeoutMs = 10000) {
        return waitFor(`${this.identifier} to serve`, () => this.appIsServing() && this.appPid(), timeoutMs);
    }

    // Starts the application by hand (as the user would) and waits until it
    // serves.
    async startApp() {
        const child = spawn(this.appExecutable, [], { stdio: ['ignore', 'ignore', 'inherit'], detached: true });
        child.unref();
        this.startedApps.push(child);
        return this.waitUntilServing();
    }

    // Sends `signal` to the serving application; returns its pid.
    signalApp(signal) {
        const pid = this.appPid();
        if (pid === null) throw new Error(`${this.identifier} is not serving`);
        process.kill(pid, signal);
        return pid;
    }

    // Kills the serving application at once and waits until it is gone.
    async killApp() {
        const pid = this.signalApp('SIGKILL');
        await waitFor(`process ${pid} to end`, () => !processIsAlive(pid) || isZombie(pid), 5000);
    }

    // Stops whatever runs from this copy: the application's own --stop first,
    // then SIGKILL through the pid file, then anything started by hand.
    stopApps() {
        const stopped = this.appPid();
        if (stopped !== null) {
            try {
                process.kill(stopped, 'SIGCONT'); // a test may have paused it
                this.command('--stop');
            } catch {
                // the kill below still ends it
            }
        }
        const pid = this.appPid();
        if (pid !== null) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch {
                // already gone
            }
        }
        for (const child of this.startedApps) {
            if (child.exitCode === null && child.signalCode === null) {
                try {
                    child.kill('SIGKILL');
                } catch {
                    // already gone
                }
            }
        }
    }

    // Stops the applications and removes the socket, pid and preference
    // files and the copy itself. Synchronous, so the exit hook can run it.
    dispose() {
        if (this.disposed) return;
        this.disposed = true;
        liveBundles.delete(this);
        this.stopApps();
        for (const file of [this.socketPath, this.pidPath, this.preferencesPath]) {
            fs.rmSync(file, { force: true });
        }
        fs.rmSync(this.root, { recursive: true, force: true });
    }
}

function isZombie(pid) {
    try {
        return / Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)/, ' '));
    } catch {
        return true;
    }
}

// A fresh bundle copy that is disposed when test `t` ends, pass or fail.
export function tempBundle(t, options) {
    const bundle = new TempBundle(options);
    t.after(() => bundle.dispose());
    return bundle;
}
