#!/usr/bin/env bash
# Fails when a folder reaches into one above it: a source file that includes
# a header of a higher folder, or a folder library that links a higher
# folder's library. Two stacks stand on platform/:
#   platform <- runtime <- media <- viewer
#   platform <- talk/base <- xmpp <- p2p <- session <- cloud <- viewer
# viewer/ is on top of both and may use anything; the two stacks do not use
# each other. tools/, tests/ and bench/ may include anything, and nothing in
# the folders above may include them.
# Usage: scripts/check_layers.sh [tree]   (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

folders=(platform runtime media talk/base xmpp p2p session cloud viewer)

# What each folder may use besides itself.
allowed_below() {
  case $1 in
    platform) echo "" ;;
    runtime) echo "platform" ;;
    media) echo "platform runtime" ;;
    talk/base) echo "platform" ;;
    xmpp) echo "platform talk/base" ;;
    p2p) echo "platform talk/base xmpp" ;;
    session) echo "platform talk/base xmpp p2p" ;;
    cloud) echo "platform talk/base xmpp p2p session" ;;
    viewer) echo "platform runtime media talk/base xmpp p2p session cloud" ;;
  esac
}

# The project folder a path or include names, or nothing for one outside
# the project (system and third-party headers), in $used. (Here and below
# without a subshell: the check runs once per include line.)
folder_of() {
  case $1 in
    talk/base/*) used=talk/base ;;
    platform/* | runtime/* | media/* | xmpp/* | p2p/* | session/* | cloud/* | viewer/* | \
      tools/* | tests/* | bench/*)
      used=${1%%/*} ;;
    *) used="" ;;
  esac
}

# The folder a library of ours belongs to.
folder_of_library() {
  case $1 in
    vexa_platform) echo platform ;;
    vexa_runtime) echo runtime ;;
    vexa_media | vexa_opus_celt) echo media ;;
    vexa_talk_base) echo talk/base ;;
    vexa_xmpp) echo xmpp ;;
    vexa_p2p) echo p2p ;;
    vexa_session) echo session ;;
    vexa_cloud) echo cloud ;;
    vexa_viewer_core) echo viewer ;;
  esac
}

declare -A below_of
for folder in "${folders[@]}"; do below_of[$folder]=" $(allowed_below "$folder") "; done

may_use() {  # folder used-folder
  [ "$1" = "$2" ] && return 0
  case ${below_of[$1]} in
    *" $2 "*) return 0 ;;
  esac
  return 1
}

include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
violations=0
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  # Every include line of the folder's files, its subfolders included.
  while IFS=: read -r file line text; do
    [[ $text =~ $include ]] || continue
    header=${BASH_REMATCH[1]}
    folder_of "$header"
    [ -n "$used" ] || continue
    if ! may_use "$folder" "$used"; then
      echo "layering: $file:$line includes \"$header\" ($folder/ may not use $used/)"
      violations=$((violations + 1))
    fi
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 |
           sort -z | xargs -0 -r grep -HnE "$include" || true)

  for list in "$folder"/*.cmake "$folder"/CMakeLists.txt; do
    [ -f "$list" ] || continue
    # The libraries named in the folder's link lines (calls may span lines).
    for lib in $(tr '\n' ' ' <"$list" |
                 grep -oE '(vexa_folder_library|target_link_libraries)\([^)]*\)' |
                 grep -oE 'vexa_[a-z0-9_]+' | sort -u); do
      used=$(folder_of_library "$lib")
      [ -n "$used" ] || continue
      if ! may_use "$folder" "$used"; then
        echo "layering: $list links $lib ($folder/ may not use $used/)"
        violations=$((violations + 1))
      fi
    done
  done
done

if [ "$violations" -ne 0 ]; then
  echo "layering: $violations use(s) of a higher or separate folder"
  exit 1
fi
echo "layering: ok"
