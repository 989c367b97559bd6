#!/usr/bin/python3
"""Independent tag reader and writer for the tag tempo tests (mutagen, not TagLib).

  tag_tool.py id3-set FILE VERSION FRAME=VALUE...   writes ID3v2 frames (VERSION 3 or 4);
                                                    FRAME TXXX:desc=value for user text
  tag_tool.py id3v1-set FILE TITLE                  adds an ID3v1 tag with that title
  tag_tool.py asf-set FILE NAME=VALUE...            writes ASF text attributes
  tag_tool.py dump FILE                             prints the ID3v2 version, every frame or
                                                    attribute as "key=value" (sorted), and the
                                                    ID3v1 block's bytes in hex
  tag_tool.py encoding FILE FRAME                   prints the text encoding of an ID3v2 frame
  tag_tool.py set FILE FIELD=VALUE...               writes the common fields (artist, title,
                                                    album, year, genre, bpm, and tempo for a
                                                    Vorbis comment TEMPO) in the file's own tag
                                                    layout: MP4 atoms, Vorbis comments, or ID3v2
                                                    in a WAV or AIFF file
"""
import sys

import mutagen
from mutagen.aiff import AIFF
from mutagen.asf import ASF
from mutagen.id3 import ID3, ID3NoHeaderError, Frames, TXXX
from mutagen.mp4 import MP4
from mutagen.wave import WAVE

MP4_KEYS = {"artist": "\xa9ART", "title": "\xa9nam", "album": "\xa9alb", "year": "\xa9day",
            "genre": "\xa9gen", "bpm": "tmpo"}
ID3_FRAMES = {"artist": "TPE1", "title": "TIT2", "album": "TALB", "year": "TDRC", "genre": "TCON",
              "bpm": "TBPM"}


def common_set(path, assignments):
    kind = mutagen.File(path)
    if kind.tags is None:
        kind.add_tags()
    for assignment in assignments:
        key, value = assignment.split("=", 1)
        if isinstance(kind, MP4):
            kind.tags[MP4_KEYS[key]] = [int(value)] if key == "bpm" else [value]
        elif isinstance(kind, (WAVE, AIFF)):
            kind.tags.add(Frames[ID3_FRAMES[key]](encoding=3, text=[value]))
        else:  # Vorbis comments
            kind.tags["DATE" if key == "year" else key.upper()] = [value]
    kind.save()


def tag_lines(kind):
    if isinstance(kind, MP4):
        return ["%s=%s" % (key, "/".join(str(v) for v in values)) for key, values in kind.tags.items()]
    if isinstance(kind, (WAVE, AIFF)):
        return ["%s=%s" % (key, frame.pprint()) for key, frame in (kind.tags or {}).items()]
    return ["%s=%s" % (key.lower(), value) for key, value in (kind.tags or [])]


def id3_set(path, version, assignments):
    try:
        tags = ID3(path)
    except ID3NoHeaderError:
        tags = ID3()
    for assignment in assignments:
        key, value = assignment.split("=", 1)
        if key.startswith("TXXX:"):
            tags.add(TXXX(encoding=3, desc=key[5:], text=[value]))
        else:
            tags.add(Frames[key](encoding=3, text=[value]))
    tags.save(path, v2_version=int(version), v1=1)


def id3v1_set(path, title):
    block = b"TAG" + title.encode("latin-1").ljust(30, b"\0") + b"\0" * 30 * 2 + b"2001" + b"\0" * 30 + b"\xff"
    with open(path, "ab") as f:
        f.write(block)


def asf_set(path, assignments):
    tags = ASF(path)
    for assignment in assignments:
        key, value = assignment.split("=", 1)
        tags[key] = [value]
    tags.save()


def dump(path):
    kind = mutagen.File(path)
    lines = []
    if isinstance(kind, (MP4, WAVE, AIFF)) or (kind is not None and not isinstance(kind, ASF)
                                              and type(kind).__name__ != "MP3"):
        lines = ["container=" + type(kind).__name__] + tag_lines(kind)
    elif isinstance(kind, ASF):
        lines.append("container=asf")
        for key, values in kind.tags.items():
            text = "/".join(str(v) for v in values)
            # The content description object always holds Title, Author, Copyright, Description
            # and Rating; a writer may store an unset one as empty text or leave it out.
            if text == "" and key in ("Title", "Author", "Copyright", "Description", "Rating"):
                continue
            lines.append("%s=%s" % (key, text))
    else:
        try:
            tags = ID3(path)
            lines.append("id3v2=2.%d" % tags.version[1])
            for key, frame in tags.items():
                # Values as a reader sees them. The text encoding is left out: saving an ID3v2.3
                # tag, TagLib stores a genre that Latin-1 can hold in Latin-1.
                lines.append("%s=%s" % (key, frame.pprint().replace("\n", "\\n")))
        except ID3NoHeaderError:
            lines.append("id3v2=none")
        with open(path, "rb") as f:
            data = f.read()
        lines.append("id3v1=" + (data[-128:].hex() if data[-128:-125] == b"TAG" else "none"))
    for line in sorted(lines):
        print(line)


def encoding(path, key):
    print(int(ID3(path)[key].encoding))


def main(argv):
    command, path = argv[1], argv[2]
    if command == "id3-set":
        id3_set(path, argv[3], argv[4:])
    elif command == "id3v1-set":
        id3v1_set(path, argv[3])
    elif command == "asf-set":
        asf_set(path, argv[3:])
    elif command == "set":
        common_set(path, argv[3:])
    elif command == "encoding":
        encoding(path, argv[3])
    elif command == "dump":
        dump(path)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
