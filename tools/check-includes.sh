#!/usr/bin/env bash
# Checks the include lines of the module and the software device against the
# floors of the house: each folder may include only the folders listed for it
# below (every file under the folder, in whatever subfolder). The base layer
# includes nothing of the module, nothing under the entry points includes
# them, and the device interface header is the only thing the software
# device shares with the module. The middle floor is itself in floors, one
# direction only, from the top: mechanisms/ -> objects/ -> sessions/ ->
# storage/ -> slots/ (each may include those after it); no two folders
# include each other.
#   tools/check-includes.sh [--arrows] [SOURCE_DIR]
# Prints every include that breaks a rule and exits 1 if there is one. With
# --arrows it also prints every arrow between two folders ("from -> to:
# files") before the check.
set -euo pipefail
arrows=0
if [ "${1:-}" = "--arrows" ]; then
  arrows=1
  shift
fi
cd "${1:-$(dirname "$0")/..}"

# folder: the project folders its files may include (its own included).
declare -A allowed=(
  [base]="base"
  [interface]="interface"
  [device]="device base interface"
  [slots]="slots base device"
  [storage]="storage base device slots"
  [sessions]="sessions base device slots storage"
  [objects]="objects base device slots storage sessions"
  [mechanisms]="mechanisms base device slots storage sessions objects"
  [core]="core base device slots sessions objects storage mechanisms"
  [doctor]="doctor base device slots storage"
  [softskf/api]="softskf/api softskf/store softskf/crypto interface"
  [softskf/store]="softskf/store softskf/crypto interface base"
  [softskf/crypto]="softskf/crypto interface"
  [softskf/cli]="softskf/cli softskf/store softskf/crypto interface"
)

# The folder an include line names: its first component, and for the
# software device's parts the first two.
included_folder() {
  sed -E 's/.*#include "(softskf\/[^/"]+|[^/"]+)\/.*/\1/' <<<"$1"
}

# Every include line of a folder that names a project folder, as
# "file:line".
folder_includes() {
  grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$1" --include='*.h' --include='*.cpp' --include='*.c' || true
}

declare -A arrow_files=()
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    target=$(included_folder "${line#*:}")
    [ "$target" = "$folder" ] && continue
    arrow_files["$folder -> $target"]+=" ${line%%:*}"
  done < <(folder_includes "$folder")
done

if [ "$arrows" -eq 1 ]; then
  for arrow in "${!arrow_files[@]}"; do
    files=$(tr ' ' '\n' <<<"${arrow_files[$arrow]}" | sed '/^$/d' | sort -u)
    printf '%s: %s file(s): %s\n' "$arrow" "$(wc -l <<<"$files")" "$(tr '\n' ' ' <<<"$files" | sed 's/ $//')"
  done | sort
fi

broken=0
# No two folders include each other, whatever the table allows.
for arrow in "${!arrow_files[@]}"; do
  from=${arrow%% -> *}
  to=${arrow##* -> }
  if [[ "$from" < "$to" ]] && [ -n "${arrow_files["$to -> $from"]+set}" ]; then
    echo "$from/ and $to/ include each other"
    broken=1
  fi
done

for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    file=${line%%:*}
    target=$(included_folder "${line#*:}")
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *)
        echo "$file includes $target/: $folder/ may include only ${allowed[$folder]}"
        broken=1
        ;;
    esac
  done < <(folder_includes "$folder")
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
