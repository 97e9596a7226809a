#!/usr/bin/env node
// Writes the Debian copyright file of the package: Orbimind's own part and
// one paragraph for every npm package whose code the executable carries.
// Those are the modules the engine bundle takes in (asked of esbuild for the
// page's engine entry, counting only modules that leave bytes in the
// output), the theme list's package and the colour-wheel package, each with
// the licence text it ships.
//
//   node copyright.mjs --ui UI_DIR --out FILE
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'

function arg(name) {
  const i = process.argv.indexOf(name)
  if (i < 0 || !process.argv[i + 1]) {
    console.error('usage: node copyright.mjs --ui UI_DIR --out FILE')
    process.exit(2)
  }
  return path.resolve(process.argv[i + 1])
}

const uiDir = arg('--ui')
const outFile = arg('--out')
const { build } = createRequire(path.join(uiDir, 'package.json'))('esbuild')

// The package directory that holds `file`: the innermost node_modules entry.
function packageDirOf(file) {
  const parts = file.split(path.sep)
  const at = parts.lastIndexOf('node_modules')
  if (at < 0) return null
  const depth = parts[at + 1].startsWith('@') ? 3 : 2
  return parts.slice(0, at + depth).join(path.sep)
}

async function bundledPackages() {
  const result = await build({
    absWorkingDir: uiDir,
    entryPoints: ['engine-entry.mjs'],
    bundle: true,
    format: 'esm',
    platform: 'browser',
    minify: true,
    write: false,
    metafile: true,
    outfile: 'engine.js',
    logLevel: 'error',
  })
  const dirs = new Set()
  for (const output of Object.values(result.metafile.outputs)) {
    for (const [input, { bytesInOutput }] of Object.entries(output.inputs)) {
      if (bytesInOutput === 0) continue
      const dir = packageDirOf(path.resolve(uiDir, input))
      if (dir) dirs.add(dir)
    }
  }
  for (const name of ['simple-mind-map-plugin-themes', 'poline']) dirs.add(path.join(uiDir, 'node_modules', name))
  return [...dirs]
}

// The standard texts of the licences named by packages that ship no text of
// their own.
const STANDARD_TEXTS = {
  MIT: `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`,
  ISC: `Permission to use, copy, modify, and/or distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`,
}

// Lines that name a holder ("Copyright (c) 2018 …", "Copyright jQuery …"),
// not licence prose about copyright notices nor a template's placeholders.
const HOLDER_LINE =
  /^((Copyright|COPYRIGHT)(?!\s+(notice|holders?|owners?|and|law|statement|licen[cs]e)\b)\s+\S|(\(c\)|\(C\)|©)\s*\d{4})/
const PLACEHOLDER = /\[yyyy\]|<year>|\[name of/i

// Licences Debian ships in /usr/share/common-licenses: a file that holds one
// of them in full points there instead, from where its text begins.
const COMMON_LICENCES = [
  { start: /Apache License\s+Version 2\.0, January 2004/, name: 'the Apache License, Version 2.0', file: 'Apache-2.0' },
  { start: /GNU GENERAL PUBLIC LICENSE\s+Version 3, 29 June 2007/, name: 'the GNU General Public License, version 3', file: 'GPL-3' },
]

function shortenCommonLicences(text) {
  for (const { start, name, file } of COMMON_LICENCES) {
    const at = text.search(start)
    if (at >= 0) text = `${text.slice(0, at).trimEnd()}\n\nOn Debian systems the full text of ${name} is in /usr/share/common-licenses/${file}.`
  }
  return text
}

// An SPDX expression in the words of the copyright format.
function debianLicenceName(spdx) {
  return spdx
    .replace(/^\((.*)\)$/, '$1')
    .replace(/\bGPL-(\d)\.0-or-later\b/g, 'GPL-$1+')
    .replace(/\bGPL-(\d)\.0(-only)?\b/g, 'GPL-$1')
    .replace(/ OR /g, ' or ')
    .replace(/ AND /g, ' and ')
}

function licenceFile(dir) {
  const names = fs.readdirSync(dir).filter((n) => /^(licen[cs]e|copying)(\.|-|$)/i.test(n)).sort()
  return names.length ? path.join(dir, names[0]) : null
}

// A text as the paragraph body of a copyright field: every line indented,
// empty lines written as " .".
function body(text) {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/\t/g, '    ')
    .trim()
    .split('\n')
    .map((l) => (l.trim() ? ' ' + l.trimEnd() : ' .'))
    .join('\n')
}

function paragraph(dir) {
  const meta = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
  const licence = typeof meta.license === 'string' ? meta.license : meta.license?.type ?? 'UNKNOWN'
  const file = licenceFile(dir)
  const text = file ? fs.readFileSync(file, 'utf8') : ''
  const holders = [...new Set(text.split(/\r?\n/).map((l) => l.trim()).filter((l) => HOLDER_LINE.test(l) && !PLACEHOLDER.test(l))
      .map((l) => l.replace(/^(Copyright|COPYRIGHT)\s*/, '').replace(/^(\(c\)|\(C\)|©)\s*/, '')))]
  const author = typeof meta.author === 'string' ? meta.author : meta.author?.name
  const copyright = holders.length ? holders.join('\n ') : author ? `the ${meta.name} authors (${author})` : `the ${meta.name} authors`
  if (!file && !STANDARD_TEXTS[licence]) throw new Error(`${meta.name}: no licence text for ${licence}`)
  const notice = file
    ? shortenCommonLicences(text)
    : `The package ships no licence text; the standard ${licence} text:\n\n${STANDARD_TEXTS[licence]}`
  return [
    `Files: ui/${path.relative(uiDir, dir).split(path.sep).join('/')}/*`,
    `Comment: ${meta.name} ${meta.version}, compiled into the orbimind executable`,
    `Copyright: ${copyright}`,
    `License: ${debianLicenceName(licence)}`,
    body(notice),
  ].join('\n')
}

const own = [
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
  'Upstream-Name: Orbimind',
  'Source: https://orbimind.app/',
  '',
  'Files: *',
  'Copyright: The Orbimind developers',
  'License: LicenseRef-proprietary',
  body('Orbimind itself is not published under a free licence; all rights are\nreserved by its developers.'),
].join('\n')

const dirs = (await bundledPackages()).sort((a, b) => a.localeCompare(b))
const text = [own, ...dirs.map(paragraph)].join('\n\n') + '\n'
fs.mkdirSync(path.dirname(outFile), { recursive: true })
fs.writeFileSync(outFile, text)
