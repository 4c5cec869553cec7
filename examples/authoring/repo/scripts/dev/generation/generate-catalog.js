#!/usr/bin/env node
/**
 * A small catalog generator of the kind resource repositories keep: it scans
 * .cursor/ (or .claude/) for skills, commands, rules and agents and writes
 * catalog.json to the path given with --out, relative to the repository.
 */
'use strict';
const fs = require('fs');
const path = require('path');

const outIndex = process.argv.indexOf('--out');
const out = outIndex > 0 ? process.argv[outIndex + 1] : 'catalog.json';
const root = fs.existsSync('.cursor') ? '.cursor' : '.claude';

function filesBelow(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name < b.name ? -1 : 1)
    .flatMap((e) => e.isDirectory() ? filesBelow(path.join(dir, e.name)) : [path.join(dir, e.name)]);
}

function firstLine(file) {
  const line = fs.readFileSync(file, 'utf8').split('\n').find((l) => l.trim() && !l.startsWith('#'));
  return line ? line.trim() : '';
}

const catalog = {
  meta: { version: '1.0.0', generated: new Date().toISOString(), repo: path.basename(process.cwd()) },
};
for (const kind of ['skills', 'commands', 'rules', 'agents']) {
  const resources = [];
  for (const file of filesBelow(path.join(root, kind))) {
    const rel = path.relative(path.join(root, kind), file);
    const parts = rel.split(path.sep);
    const skill = kind === 'skills';
    const name = skill ? parts[parts.length - 2] : path.basename(rel, path.extname(rel));
    const category = parts.length > (skill ? 2 : 1) ? parts[0] : '';
    resources.push({
      path: path.join(kind, path.dirname(rel)), name, description: firstLine(file),
      type: kind.slice(0, -1), category, files: [path.basename(file)],
    });
  }
  catalog[kind] = resources;
}
fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
fs.writeFileSync(out, JSON.stringify(catalog, null, 2) + '\n');
const total = Object.keys(catalog).filter((k) => k !== 'meta').reduce((n, k) => n + catalog[k].length, 0);
console.log(`scanned ${root}: ${total} resources`);
