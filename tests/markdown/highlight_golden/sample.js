// a comment
import { readFile } from 'node:fs/promises';
export default class Widget extends Base {
  #secret = 42;
  static create(...args) { return new Widget(...args); }
  async load(path = './x.json') {
    const text = await readFile(path, 'utf8');
    const re = /^\s*(\w+)=(?<value>.*)$/gm;
    return `loaded ${text.length} bytes from ${path}`.replace(re, (m, k) => k?.toUpperCase() ?? '');
  }
}
let n = 0b1010 + 0o17 + 0xFF + 1_000n;
