#!/bin/bash
# The client against a hostile server, bad values inside well-formed calls:
# window numbers, glyphs and coordinates out of range, counts of a million,
# a 200 KB string, bytes that are no text, '%' sequences, digests naming
# paths outside the cache. The runner is hostile_wire.sh's.
if [ -z "${E2E_BOUNDED:-}" ]; then E2E_BOUNDED=1 exec timeout -k 5 230 bash "$0" "$@"; fi
HOSTILE_RUNNER_ONLY=1 source "$(dirname "$0")/hostile_wire.sh"

# Windows -1, 20, a million and INT_MIN in every window procedure that can
# take them: nothing happens, nothing is read outside the window table.
scenario windows 0 0
# Glyphs -5, 100000 and the extremes on the map and in a menu.
scenario glyphs 0 0
# Positions off the map, a row of 30000 glyphs, 40 layers, odd map sizes.
scenario coords 0 0
# A million strings, layers or glyphs announced in a packet of a few words:
# the decode fails and the connection counts as lost.
scenario count_status 1 1
scenario count_layers 1 1
scenario count_glyphs 1 1
# A 200 KB string (sub-protocol 1, where a packet can carry it) in the
# message window, the console, the status panel and the option cache.
scenario long_string 0 0
awk 'length($0) == 204800 { whole = 1 } END { exit !whole }' "$E2E_TMP/client.out" ||
    fail "the long raw_print did not reach the console whole"
# Broken UTF-8, CP932 bytes, a NUL inside, and printf directives, through
# every service that shows a server string.
scenario bad_bytes 0 0
scenario percent 0 0
grep -qF '%s%s%s%n%n%x%p%999999999d%ls%' "$E2E_TMP/client.out" ||
    fail "raw_print did not show the '%' text literally"
# Digests, a game name and a version that climb out of the cache directory:
# the files stay inside.
scenario digest 0 0
grep -q '^rewrote a digest' "$E2E_TMP/digest/report" || fail "no digest was asked for"
mapping=$(find "$E2E_TMP/digest" -name glyph_mapping.xdr)
case $mapping in
"$E2E_TMP/digest/home/deep/cache/"*/*/glyph_mapping.xdr) ;;
*) fail "the glyph mapping was kept at '$mapping'" ;;
esac
# The server's answers to the client's own calls: options that are printf
# directives and broken bytes; records announcing a million entries in a
# few words (reported once as a short reply, the repeats logged, the game
# goes on); tile sets
# whose files climb out of every directory or name /etc/passwd.
scenario reply_options 0 0
scenario reply_counts 0 1
scenario reply_tilesets 0 0
grep -q '^rewrote the tile sets' "$E2E_TMP/reply_tilesets/report" || fail "the tile sets were never asked for"
# What the client stops on by design, through panic.
scenario too_many_windows 1 0 '^ ERROR:  GTK_create_dhwindow: no free windows!$'
scenario window_type 1 0 '^ ERROR:  GTK_create_dhwindow: Unknown type \(6\)!$'
scenario menu_nowhere 1 0 '^ ERROR:  GTK_start_menu: Window id \(20\) is not a menu \(type 0\)$'
scenario text_to_map 1 0 '^ ERROR:  bad window$'
echo PASS
