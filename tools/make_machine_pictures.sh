#!/bin/sh
# Draws the machine-list pictures 0.jpg (no model) to 4.jpg with ImageMagick. Run it after changing
# a drawing:   tools/make_machine_pictures.sh resources/corvane/MYDATA/IE/ie/machinelist/images
set -e
out=${1:?folder}
mkdir -p "$out"
common="-size 280x188 xc:white -stroke rgb(80,87,95) -strokewidth 2"
# No model: an empty frame with a question mark.
convert $common -fill none -draw "roundrectangle 40,24 240,164 8,8" \
    -stroke none -fill "#9aa3ad" -pointsize 96 -gravity center -annotate +0+4 "?" -quality 88 "$out/0.jpg"
# 1: small open frame, two rails, a laser head on the gantry.
convert $common -fill "#d7dce2" -draw "rectangle 60,40 220,150" -fill white -draw "rectangle 72,52 208,138" \
    -fill "#8c949c" -draw "rectangle 60,84 220,96" -fill "#2b6cb0" -draw "rectangle 128,70 152,104" \
    -fill "#e53e3e" -stroke none -draw "circle 140,112 140,116" -quality 88 "$out/1.jpg"
# 2: larger open frame with belts.
convert $common -fill "#d7dce2" -draw "rectangle 30,28 250,162" -fill white -draw "rectangle 44,42 236,148" \
    -fill "#8c949c" -draw "rectangle 30,88 250,100" -fill "#2b6cb0" -draw "rectangle 150,72 178,110" \
    -stroke "#2d3748" -strokewidth 1 -draw "line 44,94 236,94" -stroke none -fill "#e53e3e" \
    -draw "circle 164,118 164,122" -quality 88 "$out/2.jpg"
# 3: closed desktop engraver with a lid window.
convert $common -fill "#4a5568" -draw "roundrectangle 50,50 230,158 10,10" -fill "#a0aec0" \
    -draw "roundrectangle 68,62 212,120 6,6" -fill "#2b6cb0" -draw "rectangle 126,76 154,100" \
    -fill "#f6e05e" -stroke none -draw "circle 210,142 210,146" -quality 88 "$out/3.jpg"
# 4: gantry mill with a spindle over a bed.
convert $common -fill "#e2e8f0" -draw "rectangle 30,130 250,160" -fill "#718096" -draw "rectangle 56,34 72,130" \
    -draw "rectangle 208,34 224,130" -draw "rectangle 56,34 224,52" -fill "#2d3748" \
    -draw "rectangle 126,52 154,104" -fill "#cbd5e0" -draw "polygon 134,104 146,104 140,120" \
    -quality 88 "$out/4.jpg"
