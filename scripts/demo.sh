#!/bin/sh
# A short headless demonstration of quorrel-cli: make a picture, make a key,
# hide a text, encrypt, decrypt and read the text back.
# Usage: sh scripts/demo.sh PATH/TO/quorrel-cli
set -eu

cli=${1:-build/cli/quorrel-cli}
if [ ! -x "$cli" ]; then
  echo "quorrel-cli not found at $cli (build it first: make build)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

step() {
  echo
  echo "== $*"
}

step "A 96 x 64 picture, written as a binary PPM file"
LC_ALL=C awk 'BEGIN {
  printf "P6\n96 64\n255\n";
  for (y = 0; y < 64; y++)
    for (x = 0; x < 96; x++)
      printf "%c%c%c", (x * 8) % 256, (y * 4) % 256, ((x + y) * 2) % 256;
}' > "$work/picture.ppm"
"$cli" info "$work/picture.ppm"

step "A new key, written to a key file"
"$cli" keygen -o "$work/key.txt"
echo "key: $(head -n 1 "$work/key.txt" | tr -d '\r')"

step "How much text the picture can hide"
echo "$("$cli" capacity "$work/picture.ppm") bytes"

step "Hide a text in the picture, sealed under the key (PNG keeps every bit)"
echo "Meet at the old mill at noon." | tr -d '\n' > "$work/note.txt"
"$cli" hide -K "$work/key.txt" --text-file "$work/note.txt" "$work/picture.ppm" -o "$work/hidden.png"
echo "hidden text with the key: $("$cli" reveal -K "$work/key.txt" "$work/hidden.png")"
echo "hidden text without it: '$("$cli" reveal "$work/hidden.png" </dev/null)' (nothing to find)"

step "Encrypt the picture under the key"
"$cli" encrypt -K "$work/key.txt" "$work/hidden.png" -o "$work/encrypted.png"
"$cli" info "$work/encrypted.png"
echo "hidden text now: '$("$cli" reveal -K "$work/key.txt" "$work/encrypted.png")' (scrambled with the pixels)"

step "Decrypt it again"
"$cli" decrypt -K "$work/key.txt" "$work/encrypted.png" -o "$work/decrypted.png"
echo "hidden text: $("$cli" reveal -K "$work/key.txt" "$work/decrypted.png")"
if cmp -s "$work/hidden.png" "$work/decrypted.png"; then
  echo "decrypted picture is byte for byte the picture before encryption"
else
  echo "decrypted picture differs from the original" >&2
  exit 1
fi

step "The text and its bytes as JSON"
"$cli" reveal -K "$work/key.txt" --json "$work/decrypted.png"
