// Writes the grammar catalogue of code highlighting: "Plain Text" first, then every grammar of
// the tm-grammars package whose licence lets us ship it, in the package's order. The file is
// one line of JSON, an array with each grammar's display name, scope name, the words a fence may
// use for it (file types, aliases and the package's short name) and the byte range of its
// grammar, followed by the grammars' JSON texts one after another, so the program parses only
// the grammars a document uses. Run by the build: node bundle.mjs OUTPUT [LICENCE-LIST].
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const packageDir = join(here, 'node_modules', 'tm-grammars');
const { grammars } = await import(join(packageDir, 'index.js'));

// Only a licence the package itself states counts. Grammars it lists without one (among them the
// TextMate bundles: AppleScript, ERB, Logo, MIPS Assembly, Gettext PO, SSH Config, TOML, YAML)
// ship no licence text in the package either, so they are left out; YAML, TOML and SSH Config
// come from grammars of our own beside this script, added last so their words win, and so do
// nginx (whose packaged grammar is GPL) and Ninja (which the package lacks).
const permissive = new Set(['MIT', 'Apache-2.0', 'ISC', 'BSD-2-Clause', 'BSD-3-Clause']);

const out = [{ name: 'Plain Text', scope: 'text.plain', extensions: ['txt'], licence: 'none', grammar: '{"scopeName":"text.plain","patterns":[]}' }];
for (const g of grammars) {
  if (!permissive.has(g.license)) continue;
  const text = readFileSync(join(packageDir, 'grammars', `${g.name}.json`), 'utf8');
  const grammar = JSON.parse(text);
  const extensions = [...new Set([...(grammar.fileTypes ?? []), ...(g.aliases ?? []), g.name])];
  out.push({ name: g.displayName, scope: g.scopeName, extensions, licence: g.license, grammar: JSON.stringify(grammar) });
}
const own = [
  { file: 'yaml.tmLanguage.json', extensions: ['yaml', 'yml'] },
  { file: 'toml.tmLanguage.json', extensions: ['toml'] },
  { file: 'ssh-config.tmLanguage.json', extensions: ['ssh-config', 'ssh_config', 'sshd_config', 'sshconfig'] },
  { file: 'nginx.tmLanguage.json', extensions: ['nginx', 'nginxconf'] },
  { file: 'ninja.tmLanguage.json', extensions: ['ninja'] },
];
for (const g of own) {
  const grammar = JSON.parse(readFileSync(join(here, g.file), 'utf8'));
  out.push({ name: grammar.name, scope: grammar.scopeName, extensions: g.extensions, licence: 'quorvex', grammar: JSON.stringify(grammar) });
}
const target = process.argv[2];
let offset = 0;
const index = out.map((g) => {
  const entry = { name: g.name, scope: g.scope, extensions: g.extensions, offset, length: Buffer.byteLength(g.grammar) };
  offset += entry.length;
  return entry;
});
writeFileSync(target, JSON.stringify(index) + '\n' + out.map((g) => g.grammar).join(''));
if (process.argv[3]) {
  writeFileSync(process.argv[3], out.map((g) => `${g.name}\t${g.licence}`).join('\n') + '\n');
}
