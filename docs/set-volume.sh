#!/bin/sh
# Sets the volume of the device named $1 to $2 percent: finds the device in
# Gainwright's JSON listing by its name and sets its first group's own line
# (control -1) with the numbers the listing gave.
#
#   docs/set-volume.sh "Studio Monitors" 40
set -eu
export GAINWRIGHT_FORMAT=json
gainwright=${GAINWRIGHT_PROGRAM:-gainwright}

target=$("$gainwright" GET:ALL | jq -r --arg name "$1" '
    first(.mixers[] | select(.name == $name and (.groups | length) > 0)
          | "SET:\(.mixer):\(.groups[0].group):-1") // empty')
if [ -z "$target" ]; then
    echo "no device named \"$1\"" >&2
    exit 1
fi
"$gainwright" "$target" "VOLUME:$2" | jq -e -r 'if .done then "done" else error(.error) end'
