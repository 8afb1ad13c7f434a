#!/bin/sh
# Draws quorvex.png, the 256x256 window icon, from simple shapes with ImageMagick 6 (Debian 12's
# imagemagick package). The PNG is committed; run this again only to change the picture:
#   sh resources/icons/make_icon.sh
# A dark rounded tile with a thin light rim, a prompt chevron and a block cursor.
set -eu
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
    -fill '#1b1f2a' -stroke '#3b4252' -strokewidth 6 -draw 'roundrectangle 12,12 243,243 44,44' \
    -fill none -stroke '#88c0d0' -strokewidth 22 -draw 'stroke-linecap round stroke-linejoin round polyline 64,84 116,128 64,172' \
    -stroke none -fill '#ebcb8b' -draw 'rectangle 136,156 196,178' \
    -define png:color-type=6 -strip PNG32:quorvex.png.tmp
mv quorvex.png.tmp quorvex.png
