// Writes the synthetic compound files of the legacy Word and PowerPoint tests with the npm `cfb`
// writer (run from anywhere: node tests/support/make_compound_file_fixtures.js, after `npm ci` in
// tests/support/office_peers). The results are committed; run this again only to renew them.
'use strict';
const fs = require('fs');
const path = require('path');
const CFB = require(path.join(__dirname, 'office_peers', 'node_modules', 'cfb'));

const out = path.join(__dirname, '..', 'fixtures', 'documents');

const wide = (text) => Buffer.from(text, 'utf16le');
const bytes = (...values) => Buffer.from(values);

function write(name, streams) {
  const file = CFB.utils.cfb_new();
  for (const [stream, content] of Object.entries(streams)) CFB.utils.cfb_add(file, '/' + stream, content);
  const data = CFB.write(file, { type: 'buffer' });
  fs.writeFileSync(path.join(out, name), data);
  return data;
}

// A Word stream with each case of the scan: a 16-bit word ended by the unit 0x000D; a word of
// 8-bit bytes, of which every second letter is dropped; a line of two letters, too short to keep;
// two Cyrillic letters (four bytes, kept); a word between no-break spaces with a control unit
// inside it; and a last line ended by a lone byte.
const word = Buffer.concat([
  wide('Hello\r'),
  Buffer.from('Wordy\0', 'latin1'), wide('\r'),
  wide('Hi\r'),
  wide('Жж\n'),
  wide('\u00a0Mi'), bytes(0x01, 0x00), wide('d\u00a0\r'),
  wide('End'), Buffer.from('A', 'latin1'),
]);
write('synthetic.doc', { WordDocument: word });

// A Word stream without a single readable unit.
write('textless.doc', { WordDocument: Buffer.concat([Buffer.alloc(64), bytes(0x01, 0x02, 0x03, 0x1f, 0x7f, 0x00)]) });

// A compound file holding other streams only.
write('no_word_stream.doc', { Data: Buffer.from('Some data that is not a Word stream'), '1Table': Buffer.alloc(16) });

// A PowerPoint stream of 8-bit runs with bytes inside them that are dropped without ending the run
// (0x01, 0x80), a run padded with blanks, a run too short to keep and a 16-bit word, which gives
// nothing since every zero byte ends a run.
const slides = Buffer.concat([
  Buffer.from('Hello\x01 World\0', 'latin1'),
  Buffer.from('Text \x80here\r', 'latin1'),
  Buffer.from('   Spaces trimmed  \n', 'latin1'),
  Buffer.from('abc\0', 'latin1'),
  wide('Wide'),
]);
write('synthetic.ppt', { 'PowerPoint Document': slides });

// A PowerPoint stream of 16-bit text only, of which the scan keeps nothing.
write('wide_text.ppt', { 'PowerPoint Document': wide('Only 16-bit text here\r') });

// A Word stream long enough to live in the FAT rather than the mini stream, whose first sector
// then names itself as the next one: a chain that loops.
const looping = write('looping_chain.doc', { WordDocument: Buffer.alloc(5000, 'Looping text ') });
const entry = CFB.read(looping, { type: 'buffer' }).FileIndex.find((e) => e.name === 'WordDocument');
const sectorSize = 1 << looping.readUInt16LE(0x1e);
const fatSector = looping.readUInt32LE(0x4c);
looping.writeUInt32LE(entry.start, (fatSector + 1) * sectorSize + entry.start * 4);
fs.writeFileSync(path.join(out, 'looping_chain.doc'), looping);
