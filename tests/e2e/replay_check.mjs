// Opens web archive replays in headless Chromium over its debugging pipe (no library
// needed) and tells what each replayed page shows: its title, whether its style sheets
// came with rules, and how many of its images (img, and SVG objects) were loaded.
// A screenshot of each is written for a person to look at.
//   node replay_check.mjs CHROMIUM PROFILE_DIR SHOT_PREFIX VIEW_URL...
// Prints one JSON line per page; the exit status is 0 once every page was looked at.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";

const [chromium, profile, shotPrefix, ...views] = process.argv.slice(2);
const browser = spawn(chromium, [
  "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, "--remote-debugging-pipe",
  "--window-size=1280,900", "about:blank",
], { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];

let nextId = 1;
const waiting = new Map();
let pending = "";
fromBrowser.on("data", (chunk) => {
  pending += chunk.toString("utf8");
  for (let end; (end = pending.indexOf("\0")) >= 0;) {
    const message = JSON.parse(pending.slice(0, end));
    pending = pending.slice(end + 1);
    if (message.id && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error)));
      else resolve(message.result);
    }
  }
});
function send(method, params = {}, sessionId) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the viewer page: the replayed document inside the viewer's frames.
const probe = `(() => {
  // The replayed page is the document of the deepest same-origin frame, reached through
  // the viewer's shadow roots and frames.
  const frames = (root) => {
    const found = [];
    const walk = (node) => {
      if (!node) return;
      for (const el of node.querySelectorAll("*")) {
        if (el.tagName === "IFRAME") found.push(el);
        if (el.shadowRoot) walk(el.shadowRoot);
      }
    };
    walk(root);
    return found;
  };
  let doc = null, win = null;
  for (let queue = frames(document); queue.length;) {
    const frame = queue.shift();
    let d = null;
    try { d = frame.contentDocument; } catch (e) {}
    if (!d) continue;
    if (/\\/mp_\\//.test(frame.contentWindow.location.href)) { doc = d; win = frame.contentWindow; }
    queue.push(...frames(d));
  }
  if (!doc || doc.readyState !== "complete" || !doc.body) return null;
  let rules = 0;
  for (const sheet of doc.styleSheets) { try { rules += sheet.cssRules.length; } catch (e) {} }
  const images = [...doc.images].map((i) => i.complete && i.naturalWidth > 0);
  const objects = [...doc.querySelectorAll("object")].map((o) => !!(o.contentDocument && o.contentDocument.documentElement));
  return JSON.stringify({ location: win.location.href, title: doc.title, sheets: doc.styleSheets.length,
                          rules, images: images.length + objects.length,
                          loaded: images.filter(Boolean).length + objects.filter(Boolean).length,
                          text: doc.body.innerText.length });
})()`;

const timer = setTimeout(() => { console.error("timed out"); browser.kill("SIGKILL"); process.exit(1); }, 240000);
let n = 0;
for (const view of views) {
  n += 1;
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  await send("Page.enable", {}, sessionId);
  await send("Page.navigate", { url: view }, sessionId);
  let seen = null;
  for (let i = 0; i < 160 && !seen; i++) {
    await sleep(500);
    // A first visit may load the viewer's frame before its service worker has taken
    // charge of the page (the web server then answers it); the page is loaded again.
    if (i === 30 || i === 90) await send("Page.reload", {}, sessionId);
    const { result } = await send("Runtime.evaluate", { expression: probe, returnByValue: true }, sessionId);
    if (result && typeof result.value === "string") {
      const found = JSON.parse(result.value);
      // Wait until the page's own images have had their chance to arrive.
      if (found.loaded === found.images || i > 150) seen = found;
    }
  }
  await sleep(1000);
  const shot = await send("Page.captureScreenshot", { format: "png" }, sessionId);
  writeFileSync(`${shotPrefix}${n}.png`, Buffer.from(shot.data, "base64"));
  console.log(JSON.stringify({ view, ...(seen || { failed: "the replayed page never appeared" }) }));
  await send("Target.closeTarget", { targetId });
}
clearTimeout(timer);
browser.kill();
process.exit(0);
