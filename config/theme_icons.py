#!/usr/bin/python3
"""Writes the theme icons of the program: OUT/<n>x<n>/apps/NAME.png for each
size found in the given files, a PNG file each or a Windows icon of PNG
images. The first file that has a size gives it.

    theme_icons.py OUT NAME FILE...
"""

import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    width, height = struct.unpack(">II", data[16:24])
    if width != height:
        raise ValueError(f"not square: {width}x{height}")
    return width


def images_of(path):
    """The PNG images a file holds. The icon's directory is read here: icotool
    (icoutils 0.32) matches none of its PNG images by size and gives the first
    one for any index."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(PNG_SIGNATURE):
        return [data]
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        raise ValueError(f"{path}: neither a PNG image nor a Windows icon")
    images = []
    for i in range(count):
        size, offset = struct.unpack("<II", data[6 + 16 * i + 8:6 + 16 * i + 16])
        image = data[offset:offset + size]
        # An icon may also hold bitmaps; the theme takes PNG images only.
        if image.startswith(PNG_SIGNATURE):
            images.append(image)
    return images


def main(out, name, files):
    written = {}
    for path in files:
        for image in images_of(path):
            size = png_size(image)
            if size in written:
                continue
            folder = os.path.join(out, f"{size}x{size}", "apps")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name + ".png"), "wb") as f:
                f.write(image)
            written[size] = path
    if not written:
        raise SystemExit("no icon images in " + " ".join(files))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
