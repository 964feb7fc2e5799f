// A map tile server on 127.0.0.1 for tests: every GET of a tile answers one 256 × 256 PNG (a grid
// of light and dark squares, so a drawn map is seen in a screenshot): /{z}/{x}/{y}.png below any
// prefix of named folders (as /osm/{z}/{x}/{y}.png or /esri/{z}/{y}/{x}), and any path with a
// "/wmts" folder (a WMTS GetTile with its query); others 404. A request whose address contains a
// text given with --fail answers 500. Prints "TILE_SERVER <port>" once it listens, "TILE <url>"
// for each tile it serves and "TILE_FAILED <url>" for each it fails.
// Usage: node tile_server.mjs [port] [--fail TEXT]...
import { createServer } from 'node:http';
import { deflateSync } from 'node:zlib';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc(body));
  return Buffer.concat([len, body, sum]);
}
function tilePng() {
  const size = 256;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const light = ((x >> 5) + (y >> 5)) % 2 === 0;
      row.set(light ? [200, 220, 200] : [120, 160, 130], 1 + x * 3);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}
const png = tilePng();

const args = process.argv.slice(2);
const failing = args.flatMap((a, i) => (args[i - 1] === '--fail' ? [a] : []));
const port = Number(args.find((a, i) => /^\d+$/.test(a) && args[i - 1] !== '--fail') || 0);
const isTile = (path) => /^(\/[A-Za-z_]+)*\/\d+\/\d+\/\d+(\.png)?$/.test(path) || /\/wmts$/.test(path);

const server = createServer((req, res) => {
  if (req.method === 'GET' && isTile(req.url.split('?')[0])) {
    if (failing.some((f) => req.url.includes(f))) {
      console.log(`TILE_FAILED ${req.url}`);
      res.writeHead(500, { 'Access-Control-Allow-Origin': '*' });
      return res.end();
    }
    console.log(`TILE ${req.url}`);
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length, 'Access-Control-Allow-Origin': '*' });
    return res.end(png);
  }
  res.writeHead(404);
  res.end();
});
server.listen(port, '127.0.0.1', () => console.log(`TILE_SERVER ${server.address().port}`));
