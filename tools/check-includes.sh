#!/usr/bin/env bash
# Checks the include lines of the module and the software device against the
# floors of the house: each folder may include only the folders listed for it
# below (every file under the folder, in whatever subfolder). The base layer includes nothing of the module, nothing under the
# entry points includes them, and the device interface header is the only
# thing the software device shares with the module.
#   tools/check-includes.sh [SOURCE_DIR]
# Prints every include that breaks a rule and exits 1 if there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder: the project folders its files may include (its own included).
declare -A allowed=(
  [base]="base"
  [interface]="interface"
  [device]="device base interface"
  [slots]="slots base device sessions objects storage mechanisms"
  [sessions]="sessions base device slots objects storage mechanisms"
  [objects]="objects base device slots sessions storage mechanisms"
  [storage]="storage base device slots sessions mechanisms"
  [mechanisms]="mechanisms base device slots sessions objects storage"
  [core]="core base device slots sessions objects storage mechanisms"
  [softskf/api]="softskf/api softskf/store softskf/crypto interface"
  [softskf/store]="softskf/store softskf/crypto interface"
  [softskf/crypto]="softskf/crypto interface"
  [softskf/cli]="softskf/cli softskf/store softskf/crypto interface"
)

broken=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    # The folder an include names: its first component, and for the
    # software device's parts the first two.
    target=$(sed -E 's/.*#include "(softskf\/[^/"]+|[^/"]+)\/.*/\1/' <<<"${line#*:}")
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *)
        echo "$file includes $target/: $folder/ may include only ${allowed[$folder]}"
        broken=1
        ;;
    esac
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$folder" --include='*.h' --include='*.cpp' --include='*.c' || true)
done

# A folder of sources the table does not name has no floor yet.
for folder in $(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null | sed -E 's#^(softskf/[^/]+|[^/]+)/.*#\1#' | sort -u); do
  case "$folder" in
    tests | bench | *.cpp | *.h | *.c) ;;
    *)
      if [ -z "${allowed[$folder]+set}" ]; then
        echo "$folder/ holds sources but has no row in tools/check-includes.sh"
        broken=1
      fi
      ;;
  esac
done

if [ "$broken" -ne 0 ]; then
  echo "check-includes: include lines break the layering" >&2
  exit 1
fi
echo "check-includes: every include follows the layering"
