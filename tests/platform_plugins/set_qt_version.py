#!/usr/bin/env python3
"""Copies a Qt 6 plugin with the Qt version in its metadata changed, as if
it had been built against that Qt. Usage: set_qt_version.py IN OUT MAJOR MINOR

Qt 6 on ELF keeps a plugin's metadata in a note ("qt-project!", type
0x74510001) whose description opens with a four-byte header: the metadata
format (1), Qt's major and minor version, the architecture level. That
header is the only place of the version (the CBOR after it has none), and
it is what Qt reads before it loads a plugin."""
import struct
import sys

source, target, major, minor = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(source, 'rb').read())
# The note's type and name; the header follows the name, which is 12 bytes
# and keeps it aligned.
note = struct.pack('<I', 0x74510001) + b'qt-project!\0'
at = data.find(note)
if at < 0 or data.find(note, at + 1) >= 0:
    sys.exit(f'{source}: not one Qt metadata note')
header = at + len(note)
if data[header] != 1:
    sys.exit(f'{source}: metadata format {data[header]}, not 1')
data[header + 1] = major
data[header + 2] = minor
with open(target, 'wb') as out:
    out.write(data)
