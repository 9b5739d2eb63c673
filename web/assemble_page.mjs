// Puts the page together as one file: the template with its style, the page's script, the
// program's WebAssembly (as base64, handed to the loader so that it fetches nothing) and the
// loader that emscripten made.
//
//   node assemble_page.mjs --template page.html --style page.css --script page.js
//                          --program apply_page.js --wasm apply_page.wasm --output apply.html
import fs from 'node:fs';
import { parseArgs } from 'node:util';

const { values: options } = parseArgs({
  options: {
    template: { type: 'string' },
    style: { type: 'string' },
    script: { type: 'string' },
    program: { type: 'string' },
    wasm: { type: 'string' },
    output: { type: 'string' },
  },
});
for (const name of ['template', 'style', 'script', 'program', 'wasm', 'output']) {
  if (!options[name]) {
    console.error(`assemble_page: --${name} is missing`);
    process.exit(2);
  }
}

const read = (name) => fs.readFileSync(options[name], 'utf8');
// Inside a <script> element nothing may close it early.
const inline = (text) => text.replace(/<\/(script)/gi, '<\\/$1');

const wasm = fs.readFileSync(options.wasm).toString('base64');
const program =
  `Module.wasmBinary = Uint8Array.from(atob('${wasm}'), (c) => c.charCodeAt(0));\n` +
  read('program');
const parts = {
  '/*STYLE*/': read('style'),
  '/*SCRIPT*/': inline(read('script')),
  '/*PROGRAM*/': inline(program),
};
let page = read('template');
for (const [marker, text] of Object.entries(parts)) {
  if (!page.includes(marker)) {
    console.error(`assemble_page: the template has no ${marker}`);
    process.exit(1);
  }
  page = page.replace(marker, () => text);
}
fs.writeFileSync(options.output, page);
