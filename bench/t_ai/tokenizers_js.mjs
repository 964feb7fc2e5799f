// The reference side of bench_t_ai's tokenizer lines: @huggingface/tokenizers (Tokenizers.js) in
// node loads each file as bench_t_ai does (read, parsed, made ready; median of 3) and encodes the
// corpus lines (median of 3 passes, per text).
//     node tokenizers_js.mjs PACKAGE_ENTRY CORPUS_JSON FILE...
// prints one line a file: "FILE load_ms encode_us".
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [entry, corpus, ...files] = process.argv.slice(2);
const { Tokenizer } = await import(pathToFileURL(entry).href);
const lines = JSON.parse(readFileSync(corpus, 'utf8'));
const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
for (const file of files) {
  const loads = [], encodes = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const tokenizer = new Tokenizer(JSON.parse(readFileSync(file, 'utf8')), {});
    loads.push(performance.now() - t0);
    const t1 = performance.now();
    for (const line of lines) tokenizer.encode(line);
    encodes.push(((performance.now() - t1) * 1000) / lines.length);
  }
  console.log(`${file} ${median(loads).toFixed(1)} ${median(encodes).toFixed(1)}`);
}
