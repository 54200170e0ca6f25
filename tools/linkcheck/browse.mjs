// Loads pages in headless Chromium and reports every sub-resource that failed or did
// not answer 200, every uncaught script error and how many style sheets took effect,
// then one summary line:
//   pages N, failures F, script errors E
//   node browse.mjs [--proxy http://127.0.0.1:P] [--block http://host:port] [--shot FILE.png] URL...
// --block makes every request to that origin fail, so a copy is judged as if its origin
// were gone; --shot saves a screenshot of the last page.
// Needs playwright-core (npm install playwright-core) and Debian's chromium.
import { chromium } from 'playwright-core';

const args = process.argv.slice(2);
let proxy = null;
let block = null;
let shot = null;
for (;;) {
  if (args[0] === '--proxy') proxy = args[1];
  else if (args[0] === '--block') block = new URL(args[1]).host;
  else if (args[0] === '--shot') shot = args[1];
  else break;
  args.splice(0, 2);
}
const launch = {
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
};
if (proxy) launch.proxy = { server: proxy, bypass: '<-loopback>' };
const browser = await chromium.launch(launch);
let failures = 0;
let scriptErrors = 0;
for (const [i, url] of args.entries()) {
  const page = await browser.newPage();
  if (block) {
    await page.route(r => new URL(r).host === block, route => route.abort('blockedbyclient'));
  }
  const bad = [];
  const badUrls = new Set();
  const pending = new Set();
  page.on('request', r => pending.add(r));
  page.on('requestfinished', r => pending.delete(r));
  page.on('requestfailed', r => pending.delete(r));
  const errors = [];
  // a sub-resource that answers 404 is also reported as failed: it counts once
  page.on('requestfailed', r => { badUrls.add(r.url()); bad.push(`failed ${r.url()} ${r.failure()?.errorText}`); });
  page.on('response', r => { if (r.status() >= 400) { badUrls.add(r.url()); bad.push(`${r.status()} ${r.url()}`); } });
  page.on('pageerror', e => errors.push(`script error: ${String(e.message).split('\n')[0]}`));
  let status = 0;
  const t0 = Date.now();
  try {
    const resp = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
    status = resp ? resp.status() : 0;
  } catch (e) {
    bad.push(`navigation ${e.message.split('\n')[0]}`);
    const state = await page.evaluate(() => document.readyState).catch(() => '?');
    bad.push(`  document ${state}; requests still open: ${[...pending].map(r => r.url()).join(' ') || 'none'}`);
  }
  // late scripts (deferred loaders) get a moment to run and fail
  await page.waitForTimeout(300);
  const title = await page.title().catch(() => '');
  // style sheets that reached the page with rules in them: 0 means an unstyled page
  const sheets = await page.evaluate(() => [...document.styleSheets].filter(s => {
    try { return s.cssRules.length > 0; } catch { return true; }
  }).length).catch(() => 0);
  const ms = Date.now() - t0;
  console.log(`${status} ${ms} ms ${url} "${title}" style sheets applied: ${sheets}, sub-resource problems: ${badUrls.size}, script errors: ${errors.length}`);
  for (const b of bad.concat(errors)) console.log(`    ${b}`);
  failures += badUrls.size + (status === 200 ? 0 : 1);
  scriptErrors += errors.length;
  if (shot && i === args.length - 1) await page.screenshot({ path: shot, fullPage: false });
  await page.close();
}
await browser.close();
console.log(`pages ${args.length}, failures ${failures}, script errors ${scriptErrors}`);
process.exit(failures || scriptErrors ? 1 : 0);
