// A map tile server on 127.0.0.1 for tests: every GET /{z}/{x}/{y}.png answers one 256 × 256 PNG
// (a grid of light and dark squares, so a drawn map is seen in a screenshot), others 404. Prints
// "TILE_SERVER <port>" once it listens and "TILE <path>" for each tile it serves.
// Usage: node tile_server.mjs [port]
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

const server = createServer((req, res) => {
  if (req.method === 'GET' && /^\/\d+\/\d+\/\d+\.png$/.test(req.url.split('?')[0])) {
    console.log(`TILE ${req.url}`);
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length, 'Access-Control-Allow-Origin': '*' });
    return res.end(png);
  }
  res.writeHead(404);
  res.end();
});
server.listen(Number(process.argv[2] || 0), '127.0.0.1', () => console.log(`TILE_SERVER ${server.address().port}`));
