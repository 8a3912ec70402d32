// urlstat-web's page in Debian's chromium, driven by playwright-core: it
// loads with no console error and no request beyond its own server, a
// range change redraws the table and the chart, the comparison shows the
// right change, the address holds the view, a slow answer shows the
// progress hint, a line appended to a log that urlstat-import --follow
// reads shows within 2 s, a phone has no
// horizontal scroll, and the page recovers when urlstatd comes back.
//
// Run by CTest as `node --test page_test.mjs` with URLSTAT_WEB, URLSTATD and
// URLSTAT_IMPORT naming the built programs; chromium is found as
// URLSTAT_CHROMIUM names it or on PATH.  Without chromium or playwright-core
// (scripts/setup.sh test installs both) the tests are skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const SITE = 'http://page.test';

function findChromium() {
  if (process.env.URLSTAT_CHROMIUM) return process.env.URLSTAT_CHROMIUM;
  for (const dir of (process.env.PATH || '/usr/bin').split(':'))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

let playwright = null;
try {
  playwright = await import(path.join(here, 'node_modules/playwright-core/index.mjs'));
} catch { /* skipped below */ }
const chromiumPath = findChromium();
const skip = !playwright ? 'playwright-core is not installed (scripts/setup.sh test)'
  : !chromiumPath ? 'no chromium' : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every visit of the log: [target, "DD/Mon/YYYY:HH:MM:SS"], times UTC.
const LONG = '/l/' + 'x'.repeat(400);
const visits = [];
const add = (target, time, n) => { for (let i = 0; i < n; i++) visits.push([target, time]); };
add('/a', '10/Nov/2026:10:00:00', 2);
add('/b', '20/Nov/2026:10:00:00', 8);
add('/c', '30/Nov/2026:10:00:00', 2);
add('/a', '01/Dec/2026:10:00:00', 3);
add('/a', '15/Dec/2026:10:00:00', 2);
add('/sport/x', '16/Dec/2026:10:00:00', 3);
add(LONG, '17/Dec/2026:10:00:00', 1);
add('/b', '18/Dec/2026:10:00:00', 4);
add('/c', '19/Dec/2026:10:00:00', 2);
add('/a', '20/Dec/2026:09:00:00', 1);
const line = ([target, time]) =>
  `192.0.2.7 - - [${time} +0000] "GET ${target} HTTP/1.1" 200 512 "-" "Mozilla/5.0 (X11; Linux x86_64)"\n`;

let dir, conf, logPath, server, follower, web, base, browser;

function startServer() {
  server = spawn(process.env.URLSTATD, ['--config', conf, '--init-sample'],
                 { stdio: ['ignore', 'ignore', fs.openSync(path.join(dir, 'server.log'), 'a')] });
  return waitFor(() => new Promise((resolve) => {
    const s = net.connect(path.join(dir, 's.sock'));
    s.on('connect', () => { s.end(); resolve(true); });
    s.on('error', () => resolve(false));
  }), 10000, 'urlstatd did not come up');
}

function stopServer() {
  return new Promise((resolve) => { server.on('exit', resolve); server.kill('SIGTERM'); });
}

async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(what);
    await sleep(50);
  }
}

// The programs' environment: the server's client settings, and the
// importer's visitor key in the test's folder rather than in $HOME.
const env = () => ({ ...process.env, MSQL_CONF_FILE: conf, XDG_STATE_HOME: path.join(dir, 'state') });

function importLog() {
  execFileSync(process.env.URLSTAT_IMPORT, ['-q', '--site', SITE, logPath], { env: env() });
}

before(async () => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'urlstat-web-page-'));
  conf = path.join(dir, 'msql.conf');
  fs.mkdirSync(path.join(dir, 'db'));
  fs.writeFileSync(conf, `[general]\nunix_port = ${dir}/s.sock\ndb_dir = ${dir}/db\n` +
    `pid_file = ${dir}/pid\n[system]\nlocal_access = 1\nremote_access = 0\nquery_log = 0\n` +
    `query_log_file = ${dir}/query.log\n`);
  await startServer();
  logPath = path.join(dir, 'access.log');
  fs.writeFileSync(logPath, visits.map(line).join(''));
  importLog();
  // The log read on as it grows, as on a live site.
  follower = spawn(process.env.URLSTAT_IMPORT, ['--follow', '-q', '--site', SITE, logPath],
                   { env: env(), stdio: ['ignore', 'ignore', 'inherit'] });
  web = spawn(process.env.URLSTAT_WEB, ['--listen', '127.0.0.1:0', '--today', '2026-12-20'],
              { env: env(), stdio: ['ignore', 'pipe', 'inherit'] });
  base = await new Promise((resolve, reject) => {
    let out = '';
    web.stdout.on('data', (d) => {
      out += d;
      const m = /serving (http:\/\/127\.0\.0\.1:\d+)\//.exec(out);
      if (m) resolve(m[1]);
    });
    web.on('exit', () => reject(new Error('urlstat-web ended: ' + out)));
  });
  browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (web) web.kill('SIGTERM');
  if (follower && follower.exitCode === null && follower.signalCode === null)
    await new Promise((resolve) => { follower.on('exit', resolve); follower.kill('SIGTERM'); });
  if (server && server.exitCode === null) await stopServer();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A page with what it logged and asked for kept.
async function open(query, viewport = { width: 1100, height: 900 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.problems = [];
  page.outside = [];
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('request', (r) => { if (!r.url().startsWith(base + '/')) page.outside.push(r.url()); });
  await page.goto(base + '/' + query);
  await page.waitForSelector('#panel-visits table.rows');
  return page;
}

const total = (page) => page.$eval('#total', (e) => Number(e.dataset.visits));
const urls = (page) => page.$$eval('#panel-visits table.rows tbody tr td.col-url', (tds) => tds.map((t) => t.textContent));

test('it loads with no console error and no request beyond itself', { skip }, async () => {
  const page = await open('?during=2026-12');
  await page.waitForSelector('#chart svg');
  assert.deepEqual(page.problems, []);
  assert.deepEqual(page.outside, []);
  assert.equal(await total(page), 16);
  assert.equal(await page.$eval('#panel-visits table.rows a', (a) => a.href), SITE + '/a');
  await page.context().close();
});

test('a range change redraws the table and the chart, and the address holds it', { skip }, async () => {
  const page = await open('?during=2026-12');
  // December up to today (2026-12-20): the days after it are not drawn.
  assert.equal(await page.$eval('#chart svg', (s) => s.dataset.days), '20');
  assert.equal((await urls(page))[0], SITE + '/a');
  await page.click('[data-range="7d"]');
  await page.waitForFunction(() => document.querySelector('#total').dataset.visits === '13');
  assert.equal(await page.$eval('#chart svg', (s) => s.dataset.days), '7');
  assert.equal((await urls(page))[0], SITE + '/b');
  assert.match(page.url(), /[?&]last=7d/);
  // The address alone brings the view back: a filter and a sort order.
  await page.fill('#match', '%/sport/%');
  await page.waitForFunction(() => document.querySelector('#total-change') === null &&
    document.querySelectorAll('#panel-visits table.rows tbody tr').length === 1);
  assert.match(decodeURIComponent(page.url()), /match=%\/sport\/%/);
  await page.goto(base + '/?during=2026-12&sort_visits=url.asc');
  await page.waitForSelector('#panel-visits table.rows');
  const sorted = await urls(page);
  assert.deepEqual(sorted, [...sorted].sort());
  assert.equal(await page.$eval('#panel-visits th.col-url', (t) => t.getAttribute('aria-sort')), 'ascending');
  await page.click('#panel-visits th.col-visits button');
  await page.waitForFunction(() => /sort_visits=visits\.desc/.test(location.search));
  assert.equal((await urls(page))[0], SITE + '/a');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the comparison shows the change on the range before', { skip }, async () => {
  const page = await open('?during=2026-12&compare=1');
  await page.waitForSelector('#total-change');
  // December 16 visits, the 31 days before it (2026-10-31 to 11-30) 12.
  assert.equal(await page.$eval('#total-change', (e) => e.dataset.before), '12');
  assert.match(await page.textContent('#total-change'), /^\+4 \(\+33\.3%\) on 2026-10-31 to 2026-11-30/);
  const change = await page.$$eval('#panel-visits table.rows tbody tr', (trs) => Object.fromEntries(trs.map((tr) =>
    [tr.querySelector('.col-url').textContent, tr.querySelector('.col-change').textContent])));
  assert.equal(change[SITE + '/b'], '-4 (-50.0%)');
  assert.equal(change[SITE + '/a'], '+4 (+200.0%)');
  assert.equal(change[SITE + '/sport/x'], 'new');
  assert.equal(await page.$$eval('#chart path.before', (p) => p.length), 1);
  await page.context().close();
});

test('the report\'s panels are tables, and the status toggles keep the classes chosen', { skip }, async () => {
  const page = await open('?during=2026-12');
  await page.waitForSelector('#panel-statuses table.rows');
  const statuses = () => page.$$eval('#panel-statuses td.col-status', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(await statuses(), ['2xx', '200']);
  assert.ok(await page.$('#panel-browsers table.rows'));
  await page.click('#statuses input[value="2xx"]');
  await page.waitForSelector('#panel-statuses .empty');
  assert.match(page.url(), /status=3xx%2C4xx%2C5xx/);
  // The site and filter do not reach the other panels: they say so.
  await page.fill('#match', '%/b');
  await page.waitForFunction(() => /do not apply/.test(document.querySelector('#panel-browsers').textContent));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a slow answer shows the progress hint until it comes', { skip }, async () => {
  const page = await open('?during=2026-12');
  await page.route('**/api/panels?*', async (route) => { await sleep(1200); await route.continue(); });
  await page.click('[data-range="30d"]');
  await page.waitForSelector('#progress:not([hidden])', { timeout: 1000 });
  assert.match(await page.textContent('#progress'), /^Computing the last 30 days…/);
  await page.waitForSelector('#progress', { state: 'hidden', timeout: 5000 });
  await page.context().close();
});

test('a line appended to a log under urlstat-import --follow shows in the open page within 2 s', { skip }, async () => {
  const page = await open('?during=2026-12');
  const was = await total(page);
  // An open page: its stream has sent its first panels a while ago.
  await sleep(1000);
  const appended = Date.now();
  fs.appendFileSync(logPath, line(['/fresh', '20/Dec/2026:11:00:00']));
  await page.waitForFunction((n) => Number(document.querySelector('#total').dataset.visits) === n,
                             was + 1, { timeout: 2000 });
  assert.ok(Date.now() - appended < 2000, `seen after ${Date.now() - appended} ms`);
  assert.ok((await urls(page)).includes(SITE + '/fresh'));
  await page.context().close();
});

test('a phone has no horizontal scroll', { skip }, async () => {
  const page = await open('?during=2026-12&compare=1', { width: 360, height: 740 });
  await page.waitForSelector('#chart svg');
  assert.ok((await urls(page)).some((u) => u.includes(LONG)));
  const [scroll, width] = await page.evaluate(() =>
    [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  assert.ok(scroll <= width, `${scroll} > ${width}`);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the page says when urlstatd is away and recovers when it is back', { skip }, async () => {
  const page = await open('?during=2026-12');
  await stopServer();
  await page.waitForSelector('#away:not([hidden])', { timeout: 5000 });
  assert.match(await page.textContent('#away'), /urlstatd is away.*updates by itself/);
  await startServer();
  await page.waitForSelector('#away', { state: 'hidden', timeout: 10000 });
  assert.ok((await total(page)) >= 16);
  await page.context().close();
});
