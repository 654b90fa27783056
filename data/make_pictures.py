#!/usr/bin/env python3
"""Draws the client's two pictures, credit.xpm and rip.xpm, with ImageMagick.

Run once from this directory (python3 make_pictures.py); the results are
committed so building never needs ImageMagick. The tombstone leaves its
middle plain and light: the client writes the name, gold, cause of death and
year there, centred on x = 155 from the baseline at y = 78 down.
"""
import subprocess

FONT_JP = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"


def convert(args, out):
    subprocess.run(["convert", *args, "-colors", "48", "+dither", out], check=True)


def credit():
    convert([
        "-size", "480x260", "gradient:#20263a-#07080d",
        # a corridor of torch-lit flagstones
        "-fill", "#3a3226", "-draw", "polygon 150,260 330,260 280,150 200,150",
        "-fill", "#4d4232", "-draw", "polygon 200,150 280,150 268,120 212,120",
        "-fill", "#0c0c10", "-draw", "rectangle 222,84 258,120",
        "-fill", "#ffb347", "-draw", "circle 176,104 176,96",
        "-fill", "#ffb347", "-draw", "circle 304,104 304,96",
        "-fill", "#6e5a3c", "-draw", "rectangle 173,106 179,130",
        "-fill", "#6e5a3c", "-draw", "rectangle 301,106 307,130",
        "-font", "DejaVu-Serif-Bold", "-pointsize", "46", "-fill", "#e8d8a8",
        "-gravity", "north", "-annotate", "+0+18", "GtkDelver",
        "-font", FONT_JP, "-pointsize", "17", "-fill", "#c8c0a8",
        "-gravity", "south", "-annotate", "+0+40", "地下迷宮ゲームのクライアント",
        "-pointsize", "13", "-fill", "#8a8a96",
        "-annotate", "+0+16", "ゲームの準備をしています…",
    ], "credit.xpm")


def rip():
    convert([
        "-size", "310x200", "xc:#1d2b1a",
        "-fill", "#2f4a26", "-draw", "rectangle 0,176 310,200",
        # the stone: a round top over a straight body, with a darker rim
        "-fill", "#6d6d6d", "-draw", "ellipse 155,84 92,72 180,360",
        "-fill", "#6d6d6d", "-draw", "rectangle 63,84 247,190",
        "-fill", "#bdbdb5", "-draw", "ellipse 155,84 86,66 180,360",
        "-fill", "#bdbdb5", "-draw", "rectangle 69,84 241,184",
        "-fill", "#55554f", "-font", "DejaVu-Serif-Bold", "-pointsize", "20",
        "-gravity", "north", "-annotate", "+0+30", "R.I.P.",
        "-fill", "#3f5f30", "-draw", "ellipse 90,186 18,6 0,360",
        "-fill", "#3f5f30", "-draw", "ellipse 222,186 20,6 0,360",
    ], "rip.xpm")


if __name__ == "__main__":
    credit()
    rip()
