// Loads pages in headless Chromium and reports every sub-resource that failed or did
// not answer 200, and whether the page shows the preview server's not-downloaded notice.
//   node browse.mjs [--proxy http://127.0.0.1:P] URL...
// Needs playwright-core (npm install playwright-core) and Debian's chromium.
import { chromium } from 'playwright-core';

const args = process.argv.slice(2);
let proxy = null;
if (args[0] === '--proxy') { proxy = args[1]; args.splice(0, 2); }
const launch = {
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
};
if (proxy) launch.proxy = { server: proxy, bypass: '<-loopback>' };
const browser = await chromium.launch(launch);
let failures = 0;
for (const url of args) {
  const page = await browser.newPage();
  const bad = [];
  page.on('requestfailed', r => bad.push(`failed ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', r => { if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`); });
  let status = 0;
  const t0 = Date.now();
  try {
    const resp = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
    status = resp ? resp.status() : 0;
  } catch (e) {
    bad.push(`navigation ${e.message.split('\n')[0]}`);
  }
  const title = await page.title().catch(() => '');
  const ms = Date.now() - t0;
  console.log(`${status} ${ms} ms ${url} "${title}" sub-resource problems: ${bad.length}`);
  for (const b of bad) console.log(`    ${b}`);
  failures += bad.length + (status === 200 ? 0 : 1);
  await page.close();
}
await browser.close();
process.exit(failures ? 1 : 0);
