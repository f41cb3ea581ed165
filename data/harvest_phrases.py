#!/usr/bin/env python3
"""Harvests the handset's English phrase table from the design text.

Developer tool, not run by the build:

    python3 data/harvest_phrases.py DESIGN_TEXT.md > libhandset/src/phrasetable.cpp

Every {id, English text} pair that the text gives explicitly is collected:
"phrase 5838 "Keypad Locked!"", chains such as "phrases 5905 "A" and 5904 "B"",
the reversed forms ""Active" (phrase 432" and ""Disable" (5934)", cells of
tables that have a phrase column, and id lists zipped with their texts.  The
table is written sorted by id.  A summary (counts per id range, conflicting
texts, phrase names used without an id) goes to standard error.
"""
import collections
import re
import sys

# Id bands of the table; anything else that looks like "N "text"" is a value.
BANDS = [(2, 35), (101, 199), (201, 715), (4931, 6000), (7000, 7009), (7993, 8000)]
EXPECTED = 971

QUOTED = r'"((?:[^"\\]|\\.)*)"'
ID_TEXT = re.compile(r'(?<![\w.%x#-])(\d{1,4}) \(?' + QUOTED)
TEXT_ID = re.compile(QUOTED + r' \((?:phrase |the phrase )?(\d{1,4})[),;]')
PHRASE_WORD = re.compile(r'phrase', re.I)
PHRASE_NAME = re.compile(r'__([^_;&"][^;&"]{0,46});')


def in_band(n):
    return any(lo <= n <= hi for lo, hi in BANDS)


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), text)


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append('\\' + ch)
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ord(ch) < 0x20:
            out.append('\\%03o' % ord(ch))
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


def expand_ids(cell):
    """'7000, 7002, 7005 to 7009' -> [7000, 7002, 7005, ..., 7009]"""
    ids = []
    for part in re.split(r',\s*', cell.strip()):
        m = re.fullmatch(r'(\d+)(?: to (\d+))?', part.strip())
        if not m:
            return None
        lo, hi = int(m.group(1)), int(m.group(2) or m.group(1))
        ids.extend(range(lo, hi + 1))
    return ids


def harvest(lines):
    found = collections.defaultdict(list)  # id -> [(text, strength, line number)]
    names = set()
    part = ''
    table_header = None
    caption = ''  # the last paragraph before a table, which may name its phrase column
    for number, line in enumerate(lines, 1):
        if line.startswith('# Part '):
            part = line.split()[2].rstrip(':')
        elif line.startswith('# '):
            part = ''
        if not part:
            continue
        if line.startswith('|'):
            if table_header is None:
                table_header = line
        else:
            table_header = None
            if line.strip():
                caption = line
        for m in PHRASE_NAME.finditer(line):
            names.add(m.group(1))
        # An id list zipped with the texts of the same row ("7000, 7002 ... | (...)").
        id_table = table_header is not None and 'id' in table_header.strip('|').split('|')[0]
        if line.startswith('|') and id_table:
            cells = [c.strip() for c in line.strip('|').split('|')]
            ids = expand_ids(cells[0]) if cells else None
            if ids and len(ids) > 1:
                texts = re.findall(QUOTED, '|'.join(cells[1:]))
                open_list = '...' in re.sub(QUOTED, '', line)  # "(... "A", "B" ...)"
                if len(texts) == len(ids) and not open_list:
                    for n, t in zip(ids, texts):
                        found[n].append((unescape(t), 2, number))
                continue

        phrase_table = table_header is not None and (PHRASE_WORD.search(table_header) or
                                                     PHRASE_WORD.search(caption))
        if not (PHRASE_WORD.search(line) or phrase_table):
            continue
        if line.startswith('- DSCP name table'):
            continue  # TOS bytes, not phrase ids

        def accept(n, text, strength):
            if not in_band(n) or '__' in text or not text:
                return
            if n <= 35 and part != '1.107':
                return  # small numbers elsewhere are list values and codes
            found[n].append((unescape(text), strength, number))

        for m in ID_TEXT.finditer(line):
            accept(int(m.group(1)), m.group(2), 2)
        if PHRASE_WORD.search(line):
            for m in TEXT_ID.finditer(line):
                accept(int(m.group(2)), m.group(1), 1)
    return found, names


def choose(found):
    table, conflicts = {}, {}
    for n, cands in found.items():
        best = max(c[1] for c in cands)
        strong = [c for c in cands if c[1] == best]
        counts = collections.Counter(c[0] for c in strong)
        text = counts.most_common(1)[0][0]
        table[n] = text
        if len({c[0] for c in cands}) > 1:
            conflicts[n] = sorted({(c[0], c[2]) for c in cands})
    return table, conflicts


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: harvest_phrases.py DESIGN_TEXT.md')
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = f.read().split('\n')
    found, names = harvest(lines)
    table, conflicts = choose(found)

    print('// Generated by data/harvest_phrases.py; do not edit.  The handset\'s')
    print('// English phrases by id, sorted by id and ended by {"", 0}.')
    print('#include "handset/phrases.h"')
    print()
    print('extern "C" HANDSET_API const GuiPhrase guiPhrases[] = {')
    for n in sorted(table):
        print('    {%s, %d},' % (c_string(table[n]), n))
    print('    {"", 0},')
    print('};')

    log = sys.stderr
    print('harvested %d of %d phrases' % (len(table), EXPECTED), file=log)
    for lo, hi in BANDS:
        got = [n for n in table if lo <= n <= hi]
        print('  ids %d-%d: %d' % (lo, hi, len(got)), file=log)
    for n, cands in sorted(conflicts.items()):
        print('  conflict %d: kept %r from %r' % (n, table[n], cands), file=log)
    texts = set(table.values())
    unnamed = sorted(name for name in names if name not in texts)
    print('phrase names used without an id (%d): %s' % (len(unnamed), '; '.join(unnamed)),
          file=log)


if __name__ == '__main__':
    main()
