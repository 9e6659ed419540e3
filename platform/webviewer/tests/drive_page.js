// The browser tests' driver: opens one page in headless Chromium (Debian's,
// with a new empty profile) and runs the steps of a plan file on it, then
// writes what it saw as JSON. The C++ tests write the plans and judge the
// results; this driver only acts and records.
//
//   node drive_page.js <plan.json> <result.json>
//
// Plan: {"url": ..., "viewport": [width, height], "steps": [...]}, steps:
//   {"wait": "<expression>", "timeoutMs": n}  until the expression is true
//   {"eval": "<expression>", "as": "<name>"}   records its JSON value
//   {"frame": "<expression>", "file": "<path.ppm>"}  the expression gives a
//       PNG data URL (a drawn frame); its pixels are written as a PPM file
//   {"click": "<selector>"}                    a mouse click on the element
//   {"drag": "<selector>", "dx": n, "dy": n}   press at the element's middle,
//       move by (dx, dy) in steps, release
//   {"sleepFrames": n}                         lets n animation frames pass
// Result: {"values": {...}, "problems": [...], "failedStep": null or text}.
// Problems are script errors, console errors and failed or refused
// requests: a page that works logs none.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              '--enable-unsafe-swiftshader'];

async function runStep(page, step, result) {
    const timeout = step.timeoutMs || 60000;
    if (step.wait !== undefined) {
        await page.waitForFunction(step.wait, null, {timeout, polling: 50});
    } else if (step.eval !== undefined) {
        result.values[step.as] = await page.evaluate(step.eval);
    } else if (step.frame !== undefined) {
        const frame = await page.evaluate(async (expression) => {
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
        }, step.frame);
        const header = Buffer.from(`P6\n${frame.width} ${frame.height}\n255\n`, 'ascii');
        fs.writeFileSync(step.file, Buffer.concat([header, Buffer.from(frame.rgb, 'base64')]));
    } else if (step.click !== undefined) {
        await page.click(step.click, {timeout});
    } else if (step.drag !== undefined) {
        const box = await page.locator(step.drag).first().boundingBox({timeout});
        const x = box.x + box.width / 2, y = box.y + box.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + (step.dx || 0), y + (step.dy || 0), {steps: 12});
        await page.mouse.up();
    } else if (step.sleepFrames !== undefined) {
        await page.evaluate((n) => new Promise((done) => {
            const next = (k) => (k <= 0 ? done() : requestAnimationFrame(() => next(k - 1)));
            next(n);
        }), step.sleepFrames);
    } else {
        throw new Error('unknown step ' + JSON.stringify(step));
    }
}

async function main() {
    const [planFile, resultFile] = process.argv.slice(2);
    if (!planFile || !resultFile) throw new Error('usage: drive_page.js <plan.json> <result.json>');
    const plan = JSON.parse(fs.readFileSync(planFile, 'utf8'));
    const result = {values: {}, problems: [], failedStep: null};
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fendrake-chromium-'));
    const viewport = plan.viewport || [1024, 768];
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM, headless: true, args: ARGS,
        viewport: {width: viewport[0], height: viewport[1]}, deviceScaleFactor: 1
    });
    try {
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
        await page.goto(plan.url, {waitUntil: 'load', timeout: 60000});
        for (let i = 0; i < plan.steps.length; ++i) {
            try {
                await runStep(page, plan.steps[i], result);
            } catch (e) {
                result.failedStep = `step ${i} ${JSON.stringify(plan.steps[i])}: ${e.message}`;
                break;
            }
        }
    } finally {
        await context.close();
        fs.rmSync(profile, {recursive: true, force: true});
    }
    fs.writeFileSync(resultFile, JSON.stringify(result, null, 1));
}

main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exit(1);
});
