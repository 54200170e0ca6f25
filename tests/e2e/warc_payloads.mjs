// Reads a WARC file with the warcio library (a reader of web archives that is not ours)
// and checks that every 200 response gives back the exact bytes of the origin's file.
// usage: node warc_payloads.mjs WARCIO_MODULE_DIR FILE.warc[.gz] ORIGIN_ROOT
import fs from 'node:fs';
import { createRequire } from 'node:module';

const [moduleDir, warc, root] = process.argv.slice(2);
const { WARCParser } = createRequire(moduleDir + '/')('warcio');
let checked = 0;
let differ = 0;
for await (const record of new WARCParser(fs.createReadStream(warc))) {
  if (record.warcType !== 'response') continue;
  // The payload with the chunks and the content coding taken off, as a client sees it.
  const body = Buffer.from(await record.readFully(true));
  if (record.httpHeaders?.statusCode !== 200) continue;
  let path = decodeURIComponent(new URL(record.warcTargetURI).pathname);
  if (path.endsWith('/')) path += 'index.html';
  const want = fs.readFileSync(root + path);
  if (!want.equals(body)) {
    ++differ;
    console.error(`differs: ${record.warcTargetURI} (${body.length} bytes, the origin has ${want.length})`);
  }
  ++checked;
}
console.log(`${checked} payloads checked, ${differ} differ`);
process.exit(differ > 0 || checked === 0 ? 1 : 0);
