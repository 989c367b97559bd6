#!/usr/bin/python3
"""Reads the packaged source files of the validation pieces (standard library only).

  source_files.py extract-lump WAD LUMP OUT.mid   write a Doom WAD's music lump; it must be a Standard MIDI File
  source_files.py written-bpm FILE                print the quarter-note tempo the file states, as pieces.tsv writes it

written-bpm reads .mid (every set-tempo event must carry the same value), LMMS projects (.mmp, .mmpz;
the tempo must not be automated) and Hydrogen songs (.h2song; the BPM timeline must be empty). It exits
non-zero when the file does not state exactly one tempo, so a package update that changes a piece is
caught before its truth is written.
"""
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def extract_lump(wad_path, lump, out_path):
    data = open(wad_path, 'rb').read()
    ident, count, directory = struct.unpack('<4sii', data[:12])
    if ident not in (b'IWAD', b'PWAD'):
        sys.exit('%s: not a WAD file' % wad_path)
    for k in range(count):
        pos, size, name = struct.unpack('<ii8s', data[directory + 16 * k:directory + 16 * k + 16])
        if name.rstrip(b'\0').decode('ascii', 'replace') == lump:
            body = data[pos:pos + size]
            if body[:4] != b'MThd':
                sys.exit('%s#%s: not a Standard MIDI File' % (wad_path, lump))
            open(out_path, 'wb').write(body)
            return
    sys.exit('%s: no lump %s' % (wad_path, lump))


def _vlq(data, i):
    value = 0
    while True:
        byte = data[i]
        i += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, i


def midi_tempos(data):
    """Microseconds per quarter of every set-tempo event, in file order."""
    if data[:4] != b'MThd':
        raise ValueError('not a Standard MIDI File')
    header_len, _, tracks, division = struct.unpack('>IHHH', data[4:14])
    if division & 0x8000:
        raise ValueError('SMPTE time division: no quarter-note tempo')
    tempos = []
    pos = 8 + header_len
    for _ in range(tracks):
        if data[pos:pos + 4] != b'MTrk':
            break
        length = struct.unpack('>I', data[pos + 4:pos + 8])[0]
        i, end = pos + 8, min(pos + 8 + length, len(data))
        pos += 8 + length
        status = 0
        while i < end:
            _, i = _vlq(data, i)
            if data[i] & 0x80:
                status = data[i]
                i += 1
            if status == 0xFF:
                kind = data[i]
                length, i = _vlq(data, i + 1)
                if kind == 0x51 and length == 3:
                    tempos.append(int.from_bytes(data[i:i + 3], 'big'))
                i += length
                status = 0
                if kind == 0x2F:
                    break
            elif status in (0xF0, 0xF7):
                length, i = _vlq(data, i)
                i += length
                status = 0
            else:
                i += 1 if status & 0xF0 in (0xC0, 0xD0) else 2
    return tempos


def lmms_bpm(path):
    raw = open(path, 'rb').read()
    # .mmpz is Qt's qCompress: a 4-byte big-endian length, then a zlib stream.
    root = ET.fromstring(zlib.decompress(raw[4:]) if path.endswith('.mmpz') else raw)
    head = root.find('head')
    bpm, bpm_id = head.get('bpm'), None
    element = head.find('bpm')
    if element is not None:
        bpm, bpm_id = element.get('value', bpm), element.get('id')
    automated = {o.get('id') for p in root.iter('automationpattern') for o in p.findall('object')}
    if bpm is None or (bpm_id is not None and bpm_id in automated):
        raise ValueError('no fixed project tempo')
    return float(bpm)


def hydrogen_bpm(path):
    text = open(path, encoding='utf-8').read()
    timeline = re.search(r'<BPMTimeLine\s*/>|<BPMTimeLine>\s*</BPMTimeLine>', text)
    match = re.search(r'<bpm>([^<]+)</bpm>', text)
    if match is None or timeline is None:
        raise ValueError('no song tempo, or a tempo timeline')
    return float(match.group(1))


def written_bpm(path):
    if path.endswith(('.mmp', '.mmpz')):
        return lmms_bpm(path)
    if path.endswith('.h2song'):
        return hydrogen_bpm(path)
    tempos = set(midi_tempos(open(path, 'rb').read()))
    if len(tempos) != 1:
        raise ValueError('%d distinct set-tempo values' % len(tempos))
    return 60e6 / tempos.pop()


def main(argv):
    if len(argv) == 5 and argv[1] == 'extract-lump':
        extract_lump(argv[2], argv[3], argv[4])
    elif len(argv) == 3 and argv[1] == 'written-bpm':
        try:
            bpm = written_bpm(argv[2])
        except (ValueError, OSError, ET.ParseError, zlib.error) as error:
            sys.exit('%s: %s' % (argv[2], error))
        print(('%.3f' % bpm).rstrip('0').rstrip('.'))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
