#!/bin/bash
# The scripted game of cover_game.sh with jumbra offering only sub-protocol
# 1: every service answers, and absent window procedures are not reported.
COVER_PROTOCOL=1 exec bash "$(dirname "$0")/cover_game.sh" "$@"
