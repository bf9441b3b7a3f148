#!/usr/bin/env bash
# Remakes the decoders' and skin loaders' seed corpora from the test
# photographs, at a few dozen pixels each (ImageMagick, exiftool, Python).
# The committed seeds were made with it; the exact bytes depend on the
# versions of the tools, which is of no matter to the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
data=tests/data
c=fuzz/corpus
mkdir -p $c/jpeg $c/png $c/tiff $c/pnm $c/skin_table $c/region_classifier $c/settings_file
im() { convert "$@"; }
strip="-strip"

# JPEG: baseline, progressive, greyscale, 4:4:4, restart markers, an ICC
# profile, EXIF with a turning orientation and a comment.
im $data/rocket.jpg -resize 24x16! $strip -quality 85 -sampling-factor 2x2 $c/jpeg/baseline.jpg
im $data/chelsea.png -resize 16x12! $strip -interlace Plane -quality 70 $c/jpeg/progressive.jpg
im $data/coffee.png -resize 20x14! $strip -colorspace Gray -quality 90 $c/jpeg/grey.jpg
im $data/astronaut.png -resize 17x9! $strip -sampling-factor 1x1 -define jpeg:restart-interval=1 $c/jpeg/restart.jpg
exiftool -q -icc_profile -b $data/chelsea.png > /dev/shm/lustrado_seed_profile.icc
im $data/chelsea.png -resize 12x12! $strip -quality 60 $c/jpeg/profile.jpg
exiftool -q -overwrite_original "-icc_profile<=/dev/shm/lustrado_seed_profile.icc" $c/jpeg/profile.jpg
im $data/rocket.jpg -resize 10x22! $strip -comment "a comment" $c/jpeg/exif.jpg
exiftool -q -overwrite_original -Orientation#=6 -Artist=fuzz -XMP-dc:Title=seed -IPTC:Keywords=seed $c/jpeg/exif.jpg

# PNG: RGB with text and EXIF, interlaced 16-bit grey with alpha, palette
# with transparency, 1-bit grey.
im $data/astronaut.png -resize 16x16! $strip -set comment "a comment" $c/png/rgb.png
exiftool -q -overwrite_original -Orientation#=3 -XMP-dc:Title=seed $c/png/rgb.png
im $data/chelsea.png -resize 13x11! $strip -colorspace Gray -alpha set -channel A -evaluate set 60% +channel \
   -depth 16 -interlace PNG PNG:$c/png/grey16_alpha_interlaced.png
im $data/coffee.png -resize 12x8! $strip -colors 7 -transparent "#000000" PNG8:$c/png/palette.png
im $data/rocket.jpg -resize 20x6! $strip -colorspace Gray -threshold 50% -depth 1 PNG:$c/png/bilevel.png
im $data/chelsea.png -resize 12x12! $strip $c/png/profile.png
exiftool -q -overwrite_original "-icc_profile<=/dev/shm/lustrado_seed_profile.icc" $c/png/profile.png

# TIFF: deflate with predictor, 16-bit grey LZW, tiled RGBA, planar,
# palette, JPEG-compressed YCbCr, big-endian, two pages.
im $data/coffee.png -resize 14x10! $strip -compress Zip -define tiff:predictor=2 $c/tiff/deflate.tif
im $data/chelsea.png -resize 11x9! $strip -colorspace Gray -depth 16 -compress LZW $c/tiff/grey16_lzw.tif
im $data/astronaut.png -resize 32x32! $strip -alpha set -define tiff:tile-geometry=16x16 $c/tiff/tiled_rgba.tif
im $data/rocket.jpg -resize 9x7! $strip -interlace Plane $c/tiff/planar.tif
im $data/coffee.png -resize 10x10! $strip -colors 5 -type Palette $c/tiff/palette.tif
im $data/astronaut.png -resize 16x16! $strip -compress JPEG -quality 50 $c/tiff/jpeg.tif
im $data/chelsea.png -resize 8x6! $strip -define tiff:endian=msb -orient BottomRight $c/tiff/bigendian.tif
im $data/coffee.png -resize 6x6! $strip \( $data/rocket.jpg -resize 5x5! $strip \) -adjoin $c/tiff/pages.tif
# (tiff/tile_failing_unnamed.tif, no_photometric.tif, photometric_ignored.tif and strip_readers_disagree.tif
# are the fuzzer's findings, kept as they are.)
# Uncompressed 16 x 16 RGB tiles, and deflate tiles in separate planes.
im $data/chelsea.png -resize 40x24! $strip -alpha off -compress None -define tiff:tile-geometry=16x16 $c/tiff/tiles16_none.tif
im $data/coffee.png -resize 20x12! $strip -alpha off -compress Zip -interlace Plane -define tiff:tile-geometry=16x16 \
   $c/tiff/planar_tiles_deflate.tif

rm -f /dev/shm/lustrado_seed_profile.icc

# PNM: 8-bit colour, 16-bit grey, a small maximum value with a comment.
im $data/rocket.jpg -resize 12x8! $strip $c/pnm/colour.ppm
im $data/coffee.png -resize 9x9! $strip -colorspace Gray -depth 16 $c/pnm/grey16.pgm
python3 - $c/pnm/maxval15.ppm <<'PY'
import sys
w, h = 5, 4
body = bytes((x * 3 + y * 5 + k) % 16 for y in range(h) for x in range(w) for k in range(3))
open(sys.argv[1], "wb").write(b"P6\n# a comment\n%d %d\n15\n" % (w, h) + body)
PY

printf '\xef\xbb\xbf[Lustrado.8BIM]\r\ncontrastEnhancement=12abc\r\nimageGamma=0x10\r\n' > $c/settings_file/mark_and_junk.ini
# Skin tables: the built-in one, a 5-bit one made from it, one with a
# likelihood above 100, and one byte short.
python3 - resources/skin_table.bin $c/skin_table <<'PY'
import sys
small = open(sys.argv[1], "rb").read()
out = sys.argv[2]
open(out + "/builtin4.bin", "wb").write(small)
large = bytes(small[(r >> 1) << 8 | (g >> 1) << 4 | (b >> 1)] for r in range(32) for g in range(32) for b in range(32))
open(out + "/from_builtin5.bin", "wb").write(large)
high = bytearray(small); high[2000] = 101
open(out + "/above100.bin", "wb").write(bytes(high))
open(out + "/short.bin", "wb").write(small[:-1])
PY

# Region classifiers: two prototypes, one with wide ranges, one cut short.
python3 - $c/region_classifier <<'PY'
import struct, sys
out = sys.argv[1]
def classifier(ranges, prototypes, classes):
    b = struct.pack("<hh", len(ranges), len(prototypes))
    for lo, hi in ranges:
        b += lo.encode().ljust(12, b"\0") + hi.encode().ljust(12, b"\0")
    for k in range(len(ranges)):
        b += b"".join(struct.pack("<i", p[k]) for p in prototypes)
    return b + b"".join(struct.pack("<H", c) for c in classes)
ranges = [("0.0", "255.0"), ("-255", "255"), ("-255", "255"), ("0", "4.5"), ("0", "4.5"), ("0", "4.5"),
          ("0.0", "12.0"), ("-46.5", "0.7")]
two = [[50000000, -20000000, 30000000, -10000000, 0, 10000000, -90000000, 40000000],
       [-50000000, 20000000, -30000000, 10000000, 70000000, -10000000, 90000000, -40000000]]
open(out + "/two.bin", "wb").write(classifier(ranges, two, [1, 0]))
wide = [("-1e300", "1e300")] * 4 + [("1.5e-7", "2.5e-7")] * 4
open(out + "/wide.bin", "wb").write(classifier(wide, two + [[1] * 8], [0, 1, 2]))
open(out + "/short.bin", "wb").write(classifier(ranges, two, [1, 0])[:250])
PY
