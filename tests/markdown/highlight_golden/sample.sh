#!/bin/bash
set -euo pipefail
name="${1:-world}"
for f in *.md; do
  echo "file: $f, ${#name} $(wc -l < "$f")" | tr a-z A-Z >> /tmp/out.txt
done
case "$name" in
  w*) printf '%s\n' 'starts with w' ;;
  *) exit 2 ;;
esac
cat <<EOT
Hello $name
EOT
function greet() { local x=$((1 + 2)); [[ -n $x ]] && return 0; }
