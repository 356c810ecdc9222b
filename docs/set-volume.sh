#!/bin/sh
# Sets the volume of the device named $1 to $2 percent: finds the device in
# Gainwright's JSON listing by its name and sets its first group's own line
# (control -1) with the numbers the listing gave, guarded by the key the
# listing gave for that line: should a device come or go in between, so that
# the numbers lead elsewhere, the SET changes nothing and says so.
#
#   docs/set-volume.sh "Studio Monitors" 40
set -eu
export GAINWRIGHT_FORMAT=json
gainwright=${GAINWRIGHT_PROGRAM:-gainwright}

device=$("$gainwright" GET:ALL | jq -c --arg name "$1" '
    first(.mixers[] | select(.name == $name and (.groups | length) > 0)) // empty')
if [ -z "$device" ]; then
    echo "no device named \"$1\"" >&2
    exit 1
fi
target=$(printf '%s' "$device" | jq -r '"SET:\(.mixer):\(.groups[0].group):-1"')
key=$(printf '%s' "$device" | jq -r '.groups[0].controls[] | select(.control == -1) | .key')
GAINWRIGHT_EXPECT_KEY=$key "$gainwright" "$target" "VOLUME:$2" |
    jq -e -r 'if .done then "done" else error(.error) end'
