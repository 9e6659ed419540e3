// The browser tests' driver: opens one page in a fresh browser and runs the
// steps of a plan file on it, then writes what it saw as JSON. The C++ tests
// write the plans and judge the results; this driver only acts and records.
//
//   node drive_page.js <plan.json> <result.json>
//
// Browsers ("browser" in the plan):
//   "chromium" (the default): Debian's Chromium, headless, driven through
//     playwright-core;
//   "firefox": Debian's Firefox ESR, driven through WebDriver BiDi (its
//     remote agent; playwright-core's Firefox wants a patched build and its
//     BiDi Firefox commands this ESR lacks). Firefox has WebGL only with an
//     X display to ask for GL, and full screen only in a focused window
//     under a window manager: the driver starts an Xvfb server and openbox
//     of its own, shows Firefox as a window there and ends all three.
// Both get a new empty profile, and both deliver the pointer and wheel
// input as the user's own (trusted events).
//
// Plan: {"url": ..., "browser": ..., "viewport": [width, height], "steps": [...]},
// and optionally "webgl": false (the browser offers the pages no WebGL, as
// on a machine without a graphics card: Chromium's --disable-webgl,
// Firefox's webgl.disabled) and "initScript": "<script>" (run in every page
// before its own scripts);
// steps:
//   {"wait": "<expression>", "timeoutMs": n}  until the expression is true
//   {"eval": "<expression>", "as": "<name>"}   records its JSON value
//   {"frame": "<expression>", "file": "<path.ppm>"}  the expression gives a
//       PNG data URL (a drawn frame); its pixels are written as a PPM file
//   {"screenshot": "<path.ppm>"}               the viewport as the browser
//       shows it, written as a PPM file
//   {"click": "<selector>"}                    a mouse click on the element's
//       middle; fails when another element lies over that point
//   {"drag": "<selector>", "dx": n, "dy": n}   press at the element's middle,
//       move by (dx, dy) in steps, release
//   {"wheel": "<selector>", "dy": n, "times": k}  k wheel turns of dy pixels
//       (negative: away from the user) over the element's middle, a frame
//       apart
//   {"goto": "<url>"}                          opens another page in the same
//       browser (its problems count too)
//   {"sleepFrames": n}                         lets n animation frames pass
// Selectors are CSS, optionally followed by " >> nth=<i>" (the i-th match).
// Result: {"values": {...}, "problems": [...], "failedStep": null or text}.
// Problems are script errors, console errors and failed or refused
// requests: a page that works logs none.
//
// A plan with "plain": true opens the page instead as a person does, in a
// browser that no automation touches: driven browsers relax the rules for
// pages opened from the disk (Firefox's remote agent lets a file:// page
// read the files of its folder), which would hide what a person meets. The
// browser starts with a new empty profile in kiosk mode (the page fills the
// screen from its top-left corner) on a private X display with openbox;
// Chromium prints the pages' console, uncaught errors included, to its
// standard error (--enable-logging), Firefox the console calls' errors and
// warnings to its standard output (devtools.console.stdout.content; its
// uncaught errors show only on the screen). No steps: the driver takes
// screenshots of the display until one shows the expected picture
//   {"expect": {"reference": "<frame.ppm>", "search": [x0, y0, x1, y1],
//               "block": n, "tolerance": t}, "screen": [w, h],
//    "timeoutMs": n, "shot": "<screen.ppm>"}
// somewhere with its top-left corner in the search box: its mean absolute
// difference of n x n block means (levels 0..255) below t. The last
// screenshot goes to "shot"; "values" holds "match" ({x, y, difference} of
// the best place in the last screenshot, "found" whether it passed), and
// the console's lines are the problems. Instead of a picture the plain
// browser may be watched for text:
//   {"expect": {"text": ["<words>", ...]}, ...}
// the driver selects the whole page and copies it, as a person does
// (Ctrl+A, Ctrl+C into the X clipboard), until the copied text holds every
// one of the words or "timeoutMs" ran out; "values" holds "text", the
// last text copied. With "scripts": false the browser runs no script at
// all (a visitor who turned JavaScript off). A text expectation may name a
// picture the page must not show instead, "otherwise": {"reference",
// "search", "block", "tolerance"} as above: when a screenshot shows it the
// watch ends there, failed, with "values" holding "match" too.
//
// Once a plain browser showed the expected picture, the plan's "moves" are
// done with the X server's own pointer (xdotool: input as a person's hand
// gives it, which no page can tell from a person's), over the middle of
// where the picture showed:
//   {"drag": [dx, dy], "times": k}  press, move by (dx, dy) in 12 steps,
//                                   release; k times (1 unless given)
//   {"wheel": n}                    n turns of the wheel towards the person
//                                   (negative: away from the person)
//   {"shot": "<screen.ppm>"}        the screen once the view stands still:
//                                   screenshots until the picture's box
//                                   differs from the last shot's (or from
//                                   the expected picture's screenshot), then
//                                   until four in a row show it alike
// "values" holds "shots", the files written, in order. Each move or shot
// has "moveTimeoutMs" of its own (120000 unless given) from its start: one
// that did not end by then fails the plan. The time the browser took to
// show the picture ("timeoutMs") does not count against them.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const CHROMIUM = '/usr/bin/chromium';
// How long openbox may take to start on a loaded machine.
const WINDOW_MANAGER_START_MS = 120000;
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                       '--disable-background-networking', '--disable-component-update', '--disable-sync',
                       '--enable-unsafe-swiftshader'];
const FIREFOX = '/usr/bin/firefox-esr';
// A closed network: nothing of Firefox's own reaches out, nothing waits on it.
const FIREFOX_PREFS = {
    'app.normandy.enabled': false,
    'browser.startup.page': 0,
    'app.update.auto': false,
    'browser.aboutwelcome.enabled': false,
    'browser.discovery.enabled': false,
    'browser.newtabpage.enabled': false,
    'browser.ping-centre.telemetry': false,
    'browser.safebrowsing.blockedURIs.enabled': false,
    'browser.safebrowsing.downloads.enabled': false,
    'browser.safebrowsing.malware.enabled': false,
    'browser.safebrowsing.phishing.enabled': false,
    'browser.search.update': false,
    'browser.shell.checkDefaultBrowser': false,
    'browser.startup.homepage_override.mstone': 'ignore',
    'browser.topsites.contile.enabled': false,
    'datareporting.healthreport.uploadEnabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'dom.disable_open_during_load': false,
    'extensions.getAddons.cache.enabled': false,
    'extensions.update.enabled': false,
    'full-screen-api.allow-trusted-requests-only': false,
    'full-screen-api.transition-duration.enter': '0 0',
    'full-screen-api.transition-duration.leave': '0 0',
    'full-screen-api.warning.timeout': 0,
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
    'network.dns.disablePrefetch': true,
    'network.http.speculative-parallel-limit': 0,
    'services.settings.server': 'http://127.0.0.1:9/',
    'toolkit.telemetry.enabled': false,
    'toolkit.telemetry.server': '',
};

// Runs in the page: the PNG data URL an expression gives, as packed RGB.
const FRAME_FUNCTION = `async (expression) => {
    const url = (0, eval)(expression);
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = '';
    for (let i = 0; i < rgba.length; i += 4)
        binary += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return {width: canvas.width, height: canvas.height, rgb: btoa(binary)};
}`;

// Runs in the page: the middle of the selector's element in viewport pixels,
// and what lies on top there (the driver refuses to press a covered element).
const TARGET_FUNCTION = `(selector) => {
    const cut = selector.lastIndexOf(' >> nth=');
    const css = cut >= 0 ? selector.slice(0, cut) : selector;
    const nth = cut >= 0 ? Number(selector.slice(cut + 8)) : 0;
    const element = document.querySelectorAll(css)[nth];
    if (!element) return {missing: true};
    element.scrollIntoView({block: 'nearest', inline: 'nearest'});
    const box = element.getBoundingClientRect();
    const x = box.left + box.width / 2, y = box.top + box.height / 2;
    const top = document.elementFromPoint(x, y);
    const describe = (e) => e ? e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '') : 'nothing';
    return {x, y, hit: !!top && (top === element || element.contains(top)), top: describe(top)};
}`;

function sleep(ms) {
    return new Promise((done) => setTimeout(done, ms));
}

async function waitUntil(test, timeout, what) {
    const end = Date.now() + timeout;
    for (;;) {
        if (await test()) return;
        if (Date.now() > end)
            throw new Error(`timed out after ${timeout} ms waiting for ${typeof what === 'function' ? what() : what}`);
        await sleep(50);
    }
}

// A browser's surroundings: its profile as its home, and the folders it
// keeps settings and caches in inside that profile too. Chromium's crash
// handler keeps its reports under XDG_CONFIG_HOME whatever the profile, and
// would otherwise write them into the calling test's own folders.
function browserEnv(profile, extra) {
    return {...process.env, HOME: profile, XDG_CONFIG_HOME: path.join(profile, 'config'),
            XDG_CACHE_HOME: path.join(profile, 'cache'), ...extra};
}

// The processes whose command line names `text`.
function processesNaming(text) {
    const pids = [];
    for (const name of fs.readdirSync('/proc')) {
        if (!/^[0-9]+$/.test(name) || Number(name) === process.pid) continue;
        let line;
        try {
            line = fs.readFileSync(`/proc/${name}/cmdline`, 'latin1');
        } catch (e) {
            continue;  // ended meanwhile
        }
        if (line.includes(text)) pids.push(Number(name));
    }
    return pids;
}

// Removes a browser's profile once nothing the browser started names it:
// Chromium's crash handlers run in sessions of their own and end only after
// the browser, writing into the profile until then. Those still running
// after half a minute are ended.
async function removeProfile(profile) {
    const end = Date.now() + 30000;
    for (let left = processesNaming(profile); left.length > 0; left = processesNaming(profile)) {
        if (Date.now() > end) {
            for (const pid of left) {
                try {
                    process.kill(pid, 'SIGKILL');
                } catch (e) {
                    // already gone
                }
            }
            await waitUntil(() => processesNaming(profile).length === 0, 10000, 'the browser\'s last processes to end');
            break;
        }
        await sleep(50);
    }
    fs.rmSync(profile, {recursive: true, force: true});
}

function ppm(frame) {
    const header = Buffer.from(`P6\n${frame.width} ${frame.height}\n255\n`, 'ascii');
    return Buffer.concat([header, Buffer.from(frame.rgb, 'base64')]);
}

// ---- Chromium through playwright-core -----------------------------------------------------------

async function openChromium(plan, result) {
    const { chromium } = require('playwright-core');
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fendrake-chromium-'));
    const viewport = plan.viewport || [1024, 768];
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM, headless: true,
        args: plan.webgl === false ? CHROMIUM_ARGS.concat(['--disable-webgl']) : CHROMIUM_ARGS,
        env: browserEnv(profile, {}), viewport: {width: viewport[0], height: viewport[1]}, deviceScaleFactor: 1
    });
    if (plan.initScript) await context.addInitScript(plan.initScript);
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => result.problems.push('script error: ' + e.message));
    page.on('console', (m) => {
        if (m.type() === 'error')
            result.problems.push('console error: ' + m.text() + ' (' + (m.location().url || 'page') + ')');
    });
    page.on('requestfailed', (r) => result.problems.push('request failed: ' + r.url() + ' ' +
                                                         (r.failure() ? r.failure().errorText : '')));
    page.on('response', (r) => {
        if (r.status() >= 400) result.problems.push('HTTP ' + r.status() + ': ' + r.url());
    });
    const middle = async (selector, timeout) => {
        const box = await page.locator(selector).first().boundingBox({timeout});
        return {x: box.x + box.width / 2, y: box.y + box.height / 2};
    };
    return {
        goto: (url) => page.goto(url, {waitUntil: 'load', timeout: 60000}),
        wait: (expression, timeout) => page.waitForFunction(expression, null, {timeout, polling: 50}),
        evaluate: (expression) => page.evaluate(expression),
        frame: (expression) => page.evaluate(`(${FRAME_FUNCTION})(${JSON.stringify(expression)})`),
        screenshot: async () => {
            const png = 'data:image/png;base64,' + (await page.screenshot({type: 'png'})).toString('base64');
            return page.evaluate(`(${FRAME_FUNCTION})(${JSON.stringify(JSON.stringify(png))})`);
        },
        click: (selector, timeout) => page.click(selector, {timeout}),
        drag: async (selector, dx, dy, timeout) => {
            const p = await middle(selector, timeout);
            await page.mouse.move(p.x, p.y);
            await page.mouse.down();
            await page.mouse.move(p.x + dx, p.y + dy, {steps: 12});
            await page.mouse.up();
        },
        wheel: async (selector, dy, times, timeout) => {
            const p = await middle(selector, timeout);
            await page.mouse.move(p.x, p.y);
            for (let k = 0; k < times; ++k) {
                await page.mouse.wheel(0, dy);
                await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
            }
        },
        close: async () => {
            await context.close();
            await removeProfile(profile);
        }
    };
}

// ---- Firefox through WebDriver BiDi -------------------------------------------------------------

// An Xvfb server of the driver's own, on a display number the server picks,
// with a window manager: Firefox's full screen is the window manager's to
// give. Resolves once openbox has taken the screen (it names its check
// window on the root): a browser window mapped while openbox starts may be
// passed over, and on a loaded machine Chromium's kiosk window then stayed
// blank for minutes, unmanaged.
function startDisplay(size) {
    const screen = (size || [1280, 1024]).join('x') + 'x24';
    return new Promise((resolve, reject) => {
        const server = childProcess.spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', screen,
                                                   '-nolisten', 'tcp'],
                                          {stdio: ['ignore', 'ignore', 'pipe', 'pipe']});
        let number = '', log = '';
        server.stderr.on('data', (d) => { log += d; });
        server.stdio[3].on('data', (d) => {
            number += d;
            if (!/\n/.test(number)) return;
            const display = ':' + number.trim();
            const env = {...process.env, DISPLAY: display};
            const manager = childProcess.spawn('openbox', [], {env, stdio: 'ignore'});
            const processes = [manager, server];
            const end = Date.now() + WINDOW_MANAGER_START_MS;
            const check = ['-root', '-notype', '_NET_SUPPORTING_WM_CHECK'];
            const managed = () => childProcess.execFile('xprop', check, {env, timeout: 30000}, (error, stdout) => {
                if (!error && /window id/.test(stdout)) return resolve({display, processes});
                const ended = manager.exitCode !== null || manager.signalCode !== null;
                if (ended || Date.now() > end) {
                    processes.forEach((p) => p.kill());
                    const why = ended ? `openbox ended as it started (${manager.exitCode ?? manager.signalCode})`
                                      : `openbox did not take the screen within ${WINDOW_MANAGER_START_MS} ms`;
                    return reject(new Error(why));
                }
                setTimeout(managed, 100);
            });
            managed();
        });
        server.on('error', reject);
        server.on('exit', (code) => reject(new Error('Xvfb ended (' + code + '): ' + log)));
    });
}

function xdotool(display, command) {
    return childProcess.execSync('xdotool ' + command, {env: {...process.env, DISPLAY: display}, timeout: 30000})
        .toString().trim();
}

class BidiSession {
    constructor(socket) {
        this.socket = socket;
        this.next = 0;
        this.pending = new Map();
        this.listeners = [];
        socket.on('message', (data) => {
            const message = JSON.parse(String(data));
            if (message.id !== undefined && this.pending.has(message.id)) {
                const {resolve, reject, method} = this.pending.get(message.id);
                this.pending.delete(message.id);
                if (message.type === 'error') reject(new Error(method + ': ' + message.error + ' ' + message.message));
                else resolve(message.result);
            } else if (message.type === 'event') {
                this.listeners.forEach((listener) => listener(message.method, message.params));
            }
        });
    }
    send(method, params) {
        const id = ++this.next;
        return new Promise((resolve, reject) => {
            this.pending.set(id, {resolve, reject, method});
            this.socket.send(JSON.stringify({id, method, params}));
        });
    }
}

async function openFirefox(plan, result) {
    const WebSocket = require('playwright-core/lib/utilsBundle').ws;
    const screen = await startDisplay();
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fendrake-firefox-'));
    const prefs = plan.webgl === false ? {...FIREFOX_PREFS, 'webgl.disabled': true} : FIREFOX_PREFS;
    fs.writeFileSync(path.join(profile, 'user.js'), Object.keys(prefs).map((name) =>
        `user_pref(${JSON.stringify(name)}, ${JSON.stringify(prefs[name])});\n`).join(''));
    // A window on the private display rather than --headless: headless
    // Firefox has WebGL there too, but its page never has the focus that
    // full screen requires.
    const browser = childProcess.spawn(FIREFOX, ['--no-remote', '--remote-debugging-port=0', '--profile', profile,
                                                 'about:blank'],
                                       {env: browserEnv(profile, {DISPLAY: screen.display,
                                                                  MOZ_CRASHREPORTER_DISABLE: '1'}),
                                        stdio: ['ignore', 'ignore', 'pipe']});
    let closing = false;
    const close = async () => {
        closing = true;
        browser.kill();
        await new Promise((done) => (browser.exitCode !== null ? done() : browser.once('exit', done)));
        screen.processes.forEach((p) => p.kill());
        await removeProfile(profile);
    };
    try {
        let log = '';
        const address = await new Promise((resolve, reject) => {
            browser.stderr.on('data', (d) => {
                log += d;
                const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(log);
                if (m) resolve(m[1]);
            });
            browser.on('exit', (code) => {
                if (!closing) reject(new Error('Firefox ended (' + code + '): ' + log));
            });
            setTimeout(() => reject(new Error('Firefox did not start: ' + log)), 120000);
        });
        const socket = new WebSocket(address + '/session');
        await new Promise((resolve, reject) => {
            socket.on('open', resolve);
            socket.on('error', reject);
        });
        const bidi = new BidiSession(socket);
        await bidi.send('session.new', {capabilities: {}});
        const tree = await bidi.send('browsingContext.getTree', {});
        const context = tree.contexts[0].context;
        // The address bar holds the focus at the start: a person's click
        // into the blank page gives it to the page.
        const window = xdotool(screen.display, 'search --sync --onlyvisible --class firefox | tail -1');
        xdotool(screen.display, `mousemove --window ${window} 200 300 click 1`);
        bidi.listeners.push((method, params) => {
            if (method === 'log.entryAdded') {
                if (params.type === 'javascript') result.problems.push('script error: ' + params.text);
                else if (params.level === 'error') result.problems.push('console error: ' + params.text);
            } else if (method === 'network.responseCompleted') {
                if (params.response.status >= 400)
                    result.problems.push('HTTP ' + params.response.status + ': ' + params.request.url);
            } else if (method === 'network.fetchError') {
                result.problems.push('request failed: ' + params.request.url + ' ' + params.errorText);
            }
        });
        await bidi.send('session.subscribe', {events: ['log.entryAdded', 'network.responseCompleted',
                                                       'network.fetchError'], contexts: [context]});
        const viewport = plan.viewport || [1024, 768];
        await bidi.send('browsingContext.setViewport', {context, viewport: {width: viewport[0], height: viewport[1]},
                                                        devicePixelRatio: 1});
        if (plan.initScript)
            await bidi.send('script.addPreloadScript', {functionDeclaration: `() => { ${plan.initScript}\n}`,
                                                        contexts: [context]});

        const call = async (functionDeclaration, argument) => {
            const r = await bidi.send('script.callFunction', {
                functionDeclaration: `async (f, a) => JSON.stringify(await (0, eval)('(' + f + ')')(a))`,
                arguments: [{type: 'string', value: functionDeclaration}, {type: 'string', value: argument}],
                target: {context}, awaitPromise: true, resultOwnership: 'none'
            });
            if (r.type === 'exception') throw new Error(r.exceptionDetails.text);
            return r.result.type === 'string' ? JSON.parse(r.result.value) : undefined;
        };
        const evaluate = (expression) => call('async (e) => (0, eval)(e)', expression);
        const pointer = (actions) => bidi.send('input.performActions', {
            context, actions: [{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}, actions}]
        });
        const target = async (selector, timeout) => {
            let t = null;
            await waitUntil(async () => {
                t = await call(TARGET_FUNCTION, selector);
                return !t.missing && t.hit;
            }, timeout, () => `${selector} to be there and uncovered (${t && !t.missing ? 'covered by ' + t.top : 'missing'})`);
            return {x: Math.round(t.x), y: Math.round(t.y)};
        };
        return {
            goto: (url) => bidi.send('browsingContext.navigate', {context, url, wait: 'complete'}),
            wait: (expression, timeout) => waitUntil(async () => !!(await evaluate(expression)), timeout, expression),
            evaluate,
            frame: (expression) => call(FRAME_FUNCTION, expression),
            screenshot: async () => {
                const shot = await bidi.send('browsingContext.captureScreenshot', {context});
                return call(FRAME_FUNCTION, JSON.stringify('data:image/png;base64,' + shot.data));
            },
            click: async (selector, timeout) => {
                const p = await target(selector, timeout);
                await pointer([{type: 'pointerMove', x: p.x, y: p.y, origin: 'viewport'},
                               {type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}]);
            },
            drag: async (selector, dx, dy, timeout) => {
                const p = await target(selector, timeout);
                const moves = [];
                for (let k = 1; k <= 12; ++k)
                    moves.push({type: 'pointerMove', x: Math.round(p.x + dx * k / 12), y: Math.round(p.y + dy * k / 12),
                                origin: 'viewport', duration: 16});
                await pointer([{type: 'pointerMove', x: p.x, y: p.y, origin: 'viewport'}, {type: 'pointerDown', button: 0},
                               ...moves, {type: 'pointerUp', button: 0}]);
            },
            wheel: async (selector, dy, times, timeout) => {
                const p = await target(selector, timeout);
                await pointer([{type: 'pointerMove', x: p.x, y: p.y, origin: 'viewport'}]);
                for (let k = 0; k < times; ++k) {
                    await bidi.send('input.performActions', {context, actions: [{
                        type: 'wheel', id: 'wheel',
                        actions: [{type: 'scroll', x: p.x, y: p.y, deltaX: 0, deltaY: dy, origin: 'viewport'}]
                    }]});
                    await evaluate('new Promise((done) => requestAnimationFrame(() => done(true)))');
                }
            },
            close: async () => {
                try {
                    await bidi.send('browser.close', {});
                } catch (e) {
                    // ending the process below is enough
                }
                socket.close();
                await close();
            }
        };
    } catch (e) {
        await close();
        throw e;
    }
}

// ---- A plain browser, watched from the screen ------------------------------------------------------

function readPpm(file) {
    const data = fs.readFileSync(file);
    // "P6", width, height, maxval, each followed by one white-space byte.
    const fields = [];
    let at = 0;
    while (fields.length < 4) {
        while (/\s/.test(String.fromCharCode(data[at]))) ++at;
        const start = at;
        while (!/\s/.test(String.fromCharCode(data[at]))) ++at;
        fields.push(data.toString('ascii', start, at));
    }
    if (fields[0] !== 'P6' || fields[3] !== '255') throw new Error(file + ' is no 8-bit PPM file');
    return {width: +fields[1], height: +fields[2], rgb: data.subarray(at + 1)};
}

// Sums of each channel over the picture's rectangles, by an integral image.
function integral(picture) {
    const w = picture.width, h = picture.height, stride = (w + 1) * 3;
    const sums = new Float64Array(stride * (h + 1));
    for (let y = 0; y < h; ++y) {
        const row = [0, 0, 0];
        for (let x = 0; x < w; ++x) {
            for (let c = 0; c < 3; ++c) {
                row[c] += picture.rgb[(y * w + x) * 3 + c];
                sums[(y + 1) * stride + (x + 1) * 3 + c] = sums[y * stride + (x + 1) * 3 + c] + row[c];
            }
        }
    }
    return (x, y, size, c) => sums[(y + size) * stride + (x + size) * 3 + c] - sums[y * stride + (x + size) * 3 + c] -
                              sums[(y + size) * stride + x * 3 + c] + sums[y * stride + x * 3 + c];
}

// The best place of `reference` in `screen` with its corner in `search`:
// the mean absolute difference of block means, as the C++ tests measure
// frames (browser_test_support.h, BlockDifference).
function bestPlace(screen, reference, search, block) {
    const blocks = [];
    const ref = integral(reference);
    for (let by = 0; by + block <= reference.height; by += block)
        for (let bx = 0; bx + block <= reference.width; bx += block)
            blocks.push([bx, by, [0, 1, 2].map((c) => ref(bx, by, block, c))]);
    const shot = integral(screen);
    let best = {x: -1, y: -1, difference: Infinity};
    const x0 = Math.max(0, search[0]), y0 = Math.max(0, search[1]), x1 = search[2], y1 = search[3];
    for (let y = y0; y <= Math.min(y1, screen.height - reference.height); ++y) {
        for (let x = x0; x <= Math.min(x1, screen.width - reference.width); ++x) {
            let total = 0;
            for (const [bx, by, sums] of blocks)
                for (let c = 0; c < 3; ++c) total += Math.abs(shot(x + bx, y + by, block, c) - sums[c]);
            const difference = total / (block * block) / (blocks.length * 3);
            if (difference < best.difference) best = {x, y, difference};
        }
    }
    return best;
}

// The console lines of the page (a browser's own diagnostics are not the
// page's): Chromium's "CONSOLE" log lines, Firefox's "console.*" and
// "JavaScript error" lines.
function consoleProblems(kind, output) {
    const lines = output.split('\n');
    if (kind === 'chromium')
        return lines.filter((l) => /:CONSOLE[:(]/.test(l) && !/GL Driver Message/.test(l))
            .map((l) => 'console: ' + l.replace(/^\[[^\]]*\]\s*/, ''));
    return lines.filter((l) => /^(console\.(error|warn)|JavaScript (error|warning)):/.test(l) &&
                               !/(chrome|resource):\/\//.test(l))
        .map((l) => 'console: ' + l);
}

// The page's text as a person copies it: the whole page selected and
// copied from the focused window, read back from the X clipboard ("" while
// the window has nothing to copy yet). Why the last copy gave nothing, when
// a step failed, goes to copyFailure, for the message of a watch that ends
// without the text.
let copyFailure = '';
function copiedText(env) {
    let step = 'the keys Ctrl+A, Ctrl+C';
    try {
        childProcess.execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a', 'ctrl+c'], {env, timeout: 30000});
        step = 'reading the clipboard';
        const text = childProcess.execFileSync('xclip', ['-o', '-selection', 'clipboard'],
                                               {env, timeout: 10000, stdio: ['ignore', 'pipe', 'pipe']}).toString();
        copyFailure = '';
        return text;
    } catch (e) {
        copyFailure = `${step} failed: ${e.code === 'ETIMEDOUT' ? 'no answer in time' : String(e.stderr || e.message).trim()}`;
        return '';
    }
}

// The bytes of the screenshot's box (x, y, width, height), row by row.
function boxBytes(picture, box) {
    const rows = [];
    for (let y = box[1]; y < box[1] + box[3]; ++y) {
        const at = (y * picture.width + box[0]) * 3;
        rows.push(picture.rgb.subarray(at, at + box[2] * 3));
    }
    return Buffer.concat(rows);
}

function xdotoolArgs(env, args) {
    childProcess.execFileSync('xdotool', args.map(String), {env, timeout: 30000});
}

// The plan's moves (see above) over the `box` where the expected picture
// showed on the screen; `shot` is the screenshot file that showed it.
async function runMoves(plan, box, env, shot, result) {
    const middle = [box[0] + Math.round(box[2] / 2), box[1] + Math.round(box[3] / 2)];
    let last = boxBytes(readPpm(shot), box);
    result.values.shots = [];
    const screenshot = (file) => {
        childProcess.execFileSync('import', ['-window', 'root', '-depth', '8', file], {env, timeout: 30000});
        return boxBytes(readPpm(file), box);
    };
    for (const move of plan.moves) {
        const end = Date.now() + (plan.moveTimeoutMs || 120000);
        if (move.drag) {
            for (let k = 0; k < (move.times || 1); ++k) {
                xdotoolArgs(env, ['mousemove', middle[0], middle[1], 'mousedown', 1]);
                for (let i = 1; i <= 12; ++i)
                    xdotoolArgs(env, ['mousemove', middle[0] + Math.round(move.drag[0] * i / 12),
                                      middle[1] + Math.round(move.drag[1] * i / 12)]);
                xdotoolArgs(env, ['mouseup', 1]);
            }
        } else if (move.wheel) {
            xdotoolArgs(env, ['mousemove', middle[0], middle[1], 'click', '--repeat', Math.abs(move.wheel),
                              '--delay', 20, move.wheel > 0 ? 5 : 4]);
        } else if (move.shot) {
            // The moves since the last shot take effect, then settle.
            let now = screenshot(move.shot);
            while (now.equals(last)) {
                if (Date.now() > end) throw new Error('the view did not move before ' + move.shot);
                await sleep(200);
                now = screenshot(move.shot);
            }
            let alike = 0;
            while (alike < 3) {
                if (Date.now() > end) throw new Error('the view did not stand still for ' + move.shot);
                await sleep(200);
                const next = screenshot(move.shot);
                alike = next.equals(now) ? alike + 1 : 0;
                now = next;
            }
            last = now;
            result.values.shots.push(move.shot);
        } else {
            throw new Error('unknown move ' + JSON.stringify(move));
        }
    }
}

async function runPlain(plan, result) {
    const kind = plan.browser || 'chromium';
    const size = plan.screen || [1280, 1024];
    const screen = await startDisplay(size);
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fendrake-plain-'));
    let program, args;
    if (kind === 'chromium') {
        program = CHROMIUM;
        args = ['--no-sandbox', '--user-data-dir=' + profile, '--no-first-run', '--no-default-browser-check',
                '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--enable-logging=stderr', '--v=0', '--kiosk',
                '--window-position=0,0', '--window-size=' + size.join(',')];
        if (plan.scripts === false) args.push('--blink-settings=scriptEnabled=false');
        args.push(plan.url);
    } else {
        const prefs = {...FIREFOX_PREFS, 'devtools.console.stdout.content': true};
        if (plan.scripts === false) prefs['javascript.enabled'] = false;
        fs.writeFileSync(path.join(profile, 'user.js'), Object.keys(prefs).map((name) =>
            `user_pref(${JSON.stringify(name)}, ${JSON.stringify(prefs[name])});\n`).join(''));
        program = FIREFOX;
        args = ['--no-remote', '--profile', profile, '--kiosk', plan.url];
    }
    let output = '';
    const browser = childProcess.spawn(program, args, {
        env: browserEnv(profile, {DISPLAY: screen.display, MOZ_CRASHREPORTER_DISABLE: '1'}),
        stdio: ['ignore', 'pipe', 'pipe'], detached: true
    });
    browser.stdout.on('data', (d) => { output += d; });
    browser.stderr.on('data', (d) => { output += d; });
    const shot = plan.shot || path.join(profile, 'screen.ppm');
    const expect = plan.expect;
    const reference = expect.text ? null : readPpm(expect.reference);
    const otherwise = expect.text && expect.otherwise ? readPpm(expect.otherwise.reference) : null;
    const end = Date.now() + (plan.timeoutMs || 60000);
    const env = {...process.env, DISPLAY: screen.display};
    let match = null, text = null;
    try {
        for (;;) {
            await sleep(400);
            // The screenshot follows the copy: the last one shows the page
            // whose text was read.
            if (!reference) text = copiedText(env);
            childProcess.execFileSync('import', ['-window', 'root', '-depth', '8', shot], {env, timeout: 30000});
            let found = false;
            if (reference) {
                match = bestPlace(readPpm(shot), reference, expect.search, expect.block);
                found = match.found = match.difference < expect.tolerance;
            } else {
                found = expect.text.every((words) => text.includes(words));
                if (!found && otherwise) {
                    const o = expect.otherwise;
                    match = bestPlace(readPpm(shot), otherwise, o.search, o.block);
                    if ((match.found = match.difference < o.tolerance)) {
                        result.failedStep = `the page showed the picture it must not show (difference ` +
                                            `${match.difference.toFixed(2)} at ${match.x}, ${match.y}) instead of the text`;
                        break;
                    }
                }
            }
            if (found) {
                if (reference && plan.moves) {
                    try {
                        await runMoves(plan, [match.x, match.y, reference.width, reference.height], env, shot,
                                       result);
                    } catch (e) {
                        result.failedStep = e.message;
                    }
                }
                break;
            }
            if (browser.exitCode !== null) {
                result.failedStep = 'the browser ended (' + browser.exitCode + ')';
                break;
            }
            if (Date.now() > end) {
                result.failedStep = reference
                    ? `the expected picture did not appear within ${plan.timeoutMs || 60000} ms ` +
                      `(closest: ${match.difference.toFixed(2)} at ${match.x}, ${match.y})`
                    : `the expected text did not appear within ${plan.timeoutMs || 60000} ms` +
                      (copyFailure ? ` (the last copy: ${copyFailure})` : '');
                break;
            }
        }
    } finally {
        // The browser and everything it started.
        try {
            process.kill(-browser.pid, 'SIGKILL');
        } catch (e) {
            // already gone
        }
        await new Promise((done) => (browser.exitCode !== null || browser.signalCode !== null ? done()
                                                                                                 : browser.once('exit', done)));
        screen.processes.forEach((p) => p.kill());
        await removeProfile(profile);
    }
    if (reference || match) result.values.match = match;
    if (!reference) result.values.text = text;
    result.problems = consoleProblems(kind, output);
    result.output = output.split('\n').slice(-40).join('\n');
}

// ---- The plan ---------------------------------------------------------------------------------

async function runStep(browser, step, result) {
    const timeout = step.timeoutMs || 60000;
    if (step.wait !== undefined) {
        await browser.wait(step.wait, timeout);
    } else if (step.eval !== undefined) {
        result.values[step.as] = await browser.evaluate(step.eval);
    } else if (step.frame !== undefined) {
        fs.writeFileSync(step.file, ppm(await browser.frame(step.frame)));
    } else if (step.screenshot !== undefined) {
        fs.writeFileSync(step.screenshot, ppm(await browser.screenshot()));
    } else if (step.click !== undefined) {
        await browser.click(step.click, timeout);
    } else if (step.drag !== undefined) {
        await browser.drag(step.drag, step.dx || 0, step.dy || 0, timeout);
    } else if (step.wheel !== undefined) {
        await browser.wheel(step.wheel, step.dy || 0, step.times || 1, timeout);
    } else if (step.goto !== undefined) {
        await browser.goto(step.goto);
    } else if (step.sleepFrames !== undefined) {
        await browser.evaluate(`new Promise((done) => {
            const next = (k) => (k <= 0 ? done(true) : requestAnimationFrame(() => next(k - 1)));
            next(${Number(step.sleepFrames)});
        })`);
    } else {
        throw new Error('unknown step ' + JSON.stringify(step));
    }
}

async function main() {
    const [planFile, resultFile] = process.argv.slice(2);
    if (!planFile || !resultFile) throw new Error('usage: drive_page.js <plan.json> <result.json>');
    const plan = JSON.parse(fs.readFileSync(planFile, 'utf8'));
    const result = {values: {}, problems: [], failedStep: null};
    const kind = plan.browser || 'chromium';
    if (kind !== 'chromium' && kind !== 'firefox') throw new Error('unknown browser ' + kind);
    if (plan.plain) {
        await runPlain(plan, result);
        fs.writeFileSync(resultFile, JSON.stringify(result, null, 1));
        return;
    }
    const browser = kind === 'firefox' ? await openFirefox(plan, result) : await openChromium(plan, result);
    try {
        await browser.goto(plan.url);
        for (let i = 0; i < plan.steps.length; ++i) {
            try {
                await runStep(browser, plan.steps[i], result);
            } catch (e) {
                result.failedStep = `step ${i} ${JSON.stringify(plan.steps[i])}: ${e.message}`;
                break;
            }
        }
    } finally {
        await browser.close();
    }
    fs.writeFileSync(resultFile, JSON.stringify(result, null, 1));
}

// Run as a program; required as a module (its tests), it only lends its
// profile removal.
if (require.main === module) {
    main().catch((e) => {
        console.error(e && e.stack ? e.stack : e);
        process.exit(1);
    });
}
module.exports = {removeProfile};
