#!/usr/bin/env bash
# The photo corpus the file-operation benchmarks share: VYX_BENCH_PHOTOS photos (default 1,000)
# made from one ImageMagick master, each padded with bytes after the end of the image to a
# distinct size near 1 MB. A quarter are Live Photos (IMG_n.HEIC with IMG_n.MOV and IMG_n.AAE),
# a quarter RAW+JPEG pairs (IMG_n.CR2 with IMG_n.JPG), the rest lone JPEGs; every second photo
# has an XMP sidecar. VYX_BENCH_TINY=1 writes a few bytes a file instead (for benchmarks of
# names, not of bytes), VYX_BENCH_FOLDERS=n spreads the photos over n subfolders f01 … (photo i
# in folder i mod n). Usage: make_corpus.sh FOLDER
set -euo pipefail
out=${1:?usage: make_corpus.sh FOLDER}
photos=${VYX_BENCH_PHOTOS:-1000}
tiny=${VYX_BENCH_TINY:-0}
folders=${VYX_BENCH_FOLDERS:-0}
mkdir -p "$out"
master="$out/.master.jpg"
if [ "$tiny" = 1 ]; then
  pad_to() { printf 'photo %s %s\n' "$1" "$2" > "$1"; }
else
  convert -size 1024x768 plasma:fractal -seed 7 -quality 92 "$master" 2>/dev/null ||
    convert -size 1024x768 gradient:blue-orange -quality 92 "$master"
  master_size=$(stat -c %s "$master")
  pad_to() {  # pad_to FILE SIZE: the master followed by filler up to SIZE bytes
    cp "$master" "$1"
    local extra=$(( $2 - master_size ))
    if (( extra > 0 )); then head -c "$extra" /dev/zero | tr '\0' 'p' >> "$1"; fi
  }
fi
top="$out"
for ((f = 1; f <= folders; f++)); do printf -v sub '%s/f%02d' "$top" "$f"; mkdir -p "$sub"; done
for ((i = 1; i <= photos; i++)); do
  if (( folders > 0 )); then printf -v out '%s/f%02d' "$top" $(( i % folders + 1 )); fi
  size=$(( 1000000 + i * 37 ))
  case $(( i % 4 )) in
    0) pad_to "$out/IMG_$i.HEIC" "$size"; pad_to "$out/IMG_$i.MOV" $(( size / 2 ))
       printf '<?xml version="1.0"?><plist><dict><key>adjustmentFormatVersion</key><integer>1</integer></dict></plist>\n' > "$out/IMG_$i.AAE" ;;
    1) pad_to "$out/IMG_$i.CR2" $(( size + 500000 )); pad_to "$out/IMG_$i.JPG" "$size" ;;
    *) pad_to "$out/IMG_$i.JPG" "$size" ;;
  esac
  if (( i % 2 == 0 )); then
    printf '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="%d"/></rdf:RDF></x:xmpmeta>\n' $(( i % 5 )) > "$out/IMG_$i.xmp"
  fi
done
rm -f "$top/.master.jpg"
