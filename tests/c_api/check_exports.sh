#!/bin/bash
# The shared object's exported symbols are exactly the functions the public
# header declares (QEL_API), under the version node QEL_1.
#   check_exports.sh NM LIBQEL_SO HEADER
set -euo pipefail
nm=$1 library=$2 header=$3
documented=$(grep -o 'QEL_API[^(]*(' "$header" | grep -o 'qel_[a-z0-9_]*($' | tr -d '(' | sort)
exported=$("$nm" -D --defined-only "$library" | awk '{print $3}' | grep -v '^QEL_1$' | sort)
unversioned=$(grep -v '@@QEL_1$' <<<"$exported" || true)
if [[ -n $unversioned ]]; then
  echo "exported without the version QEL_1:" >&2
  echo "$unversioned" >&2
  exit 1
fi
if ! diff <(echo "$documented") <(sed 's/@@QEL_1$//' <<<"$exported"); then
  echo "the exports (>) differ from the header's functions (<)" >&2
  exit 1
fi
echo "$(wc -l <<<"$documented") functions, all exported, nothing else"
