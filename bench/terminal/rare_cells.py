#!/usr/bin/env python3
"""Output that makes every cell carry rare data, for `bench_terminal_floods output`.

    bench_terminal_floods output 'python3 bench/terminal/rare_cells.py KIND' 500 50

KIND: plain (text only, the baseline), marks (16 combining marks per cell), links (an OSC 8
link of its own around every cell), linkrun (one link per row, as `ls --hyperlink` prints
long names), underline (an underline colour of its own on every cell), sixel (one picture at
the decoder's caps, 10000x6400). Rows are COLUMNS wide (500 unless given) and LINES of them
(10,100 unless given) fill a 10,000-line history at 50 screen lines.
"""
import sys

kind = sys.argv[1]
columns = int(sys.argv[2]) if len(sys.argv) > 2 else 500
lines = int(sys.argv[3]) if len(sys.argv) > 3 else 10100
out = sys.stdout.buffer

if kind == 'sixel':
    width, height = 10000, 6400
    out.write(b'\x1bPq"1;1;%d;%d#1;2;100;0;0#1' % (width, height))
    out.write((b'!%d~-' % width) * ((height + 5) // 6))
    out.write(b'\x1b\\')
    sys.exit(0)

marked = ('e' + ''.join(chr(0x300 + i) for i in range(16))).encode()
n = 0
for _ in range(lines):
    if kind == 'plain':
        row = b'x' * columns
    elif kind == 'marks':
        row = marked * columns
    elif kind == 'links':
        cells = []
        for _ in range(columns):
            n += 1
            cells.append(b'\x1b]8;;https://example.com/a/fairly/long/path/to/some/item/number/%d\x1b\\x' % n)
        row = b''.join(cells) + b'\x1b]8;;\x1b\\'
    elif kind == 'linkrun':
        n += 1
        row = b'\x1b]8;;file:///home/user/some/dir/file%d\x1b\\' % n + b'x' * columns + b'\x1b]8;;\x1b\\'
    elif kind == 'underline':
        cells = []
        for _ in range(columns):
            n += 1
            cells.append(b'\x1b[58:2::%d:%d:%dmx' % (n & 255, (n >> 8) & 255, (n >> 16) & 255))
        row = b''.join(cells) + b'\x1b[59m'
    else:
        sys.exit('unknown kind: ' + kind)
    out.write(row + b'\r\n')
