#!/usr/bin/env bash
# Checks the include lines of the module and the software device against the
# floors of the house: each folder may include only the folders listed for it
# below. The base layer includes nothing of the module, nothing under the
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
  [storage]="storage base device slots sessions objects mechanisms"
  [mechanisms]="mechanisms base device slots sessions objects storage"
  [core]="core base device slots sessions objects storage mechanisms"
  [softskf]="softskf interface"
)

broken=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"${line#*:}")
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *)
        echo "$file includes $target/: $folder/ may include only ${allowed[$folder]}"
        broken=1
        ;;
    esac
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$folder" --include='*.h' --include='*.cpp' --include='*.c' || true)
done

if [ "$broken" -ne 0 ]; then
  echo "check-includes: include lines break the layering" >&2
  exit 1
fi
echo "check-includes: every include follows the layering"
