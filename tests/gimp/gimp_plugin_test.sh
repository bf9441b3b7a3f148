#!/usr/bin/env bash
# The GIMP plug-in inside a real, headless GIMP, against the command-line tool
# built from the same tree: whatever corrections the module holds, both hosts
# drive the same ENTRYPOINT1 and must give the same pixels.
#   gimp_plugin_test.sh CASE PLUGIN TOOL DATA_DIR WORK_DIR
# CASE: tool-equal, parts, grey, deep, registration, selection, alpha, bad-arguments.
set -euo pipefail
case_name=$1 plugin=$2 tool=$3 data=$4 work=$5

rm -rf "$work"
mkdir -p "$work/home"
cd "$work"
# A private home: GIMP's own folder, the plug-in and both hosts' settings, so
# that tests running at once share nothing and the user's settings stay out.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GIMP2_DIRECTORY="$work/home/gimp"
# The tests never open a window, whatever desktop they were started from.
unset DISPLAY WAYLAND_DISPLAY
# Libraries of GIMP's stack leave memory behind at exit; that is not ours to report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL ($case_name): $*" >&2
  echo "---- GIMP's output" >&2
  cat gimp.log >&2 || true
  exit 1
}

# One GIMP session: each argument is one batch command.
gimp_batch() {
  local commands=()
  for c in "$@"; do commands+=(-b "$c"); done
  echo "==== gimp ${commands[*]}" >>gimp.log
  timeout 400 gimp -i -n -d -f "${commands[@]}" -b '(gimp-quit 0)' >>gimp.log 2>&1 || fail "GIMP ended with status $?"
  if grep -q -i -e 'plug-in crashed' -e 'lustrado-gimp.*terminated' gimp.log; then fail "the plug-in crashed"; fi
}

# GIMP makes its folder on the first start; then the plug-in goes in as a user installs it.
gimp_batch
mkdir -p "$GIMP2_DIRECTORY/plug-ins"
cp "$plugin" "$GIMP2_DIRECTORY/plug-ins/"

# Scheme pieces: open a file as img with its drawable d, run the plug-in, export.
with_image() { echo "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$1\" \"$1\"))) (d (car (gimp-image-get-active-drawable img)))) $2)"; }
lustrado() { echo "(plug-in-lustrado RUN-NONINTERACTIVE img d $*)"; }
# Repeat's mode: the arguments after the drawable are not read.
lustrado_repeat() { echo "(plug-in-lustrado RUN-WITH-LAST-VALS img d 1 1 1 1 1.0 1.0 0 0 0)"; }
# Interlace, compression, bKGD, gAMA, oFFs, pHYs, tIME, comment off; colour of transparent pixels kept.
export_png() { echo "(file-png-save2 RUN-NONINTERACTIVE img d \"$1\" \"$1\" 0 6 0 0 0 0 0 0 1)"; }

defaults="3 3 3 3 2.2 2.2 233 200 181"

differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
same_pixels() {
  local n
  n=$(differing_pixels "$1" "$2")
  [ "$n" = 0 ] || fail "$3: $1 and $2 differ in $n pixels"
}
changed_pixels() {
  local n
  n=$(differing_pixels "$1" "$2")
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || fail "$3: $1 and $2 should differ ($n)"
}

case $case_name in
  tool-equal)
    # The defaults, and settings that differ from each other in every
    # position, so that an argument taken for its neighbour shows; both
    # ignore the saved settings. Repeat without last values takes the saved
    # settings of GIMP's own section, not the tool's.
    cp "$data/coffee.png" "$data/astronaut.png" "$data/chelsea.png" .
    mkdir -p "$XDG_CONFIG_HOME/lustrado"
    printf '[Lustrado.LCLI]\nimageGamma=1.2\n[Lustrado.GIMP]\ncontrastEnhancement=4\nsharpening=1\nmonitorGamma=2.6\nprefSkinR=220\n' \
      >"$XDG_CONFIG_HOME/lustrado/LUSTRADO.INI"
    gimp_batch "$(with_image coffee.png "$(lustrado $defaults) $(export_png gimp_coffee.png)")" \
               "$(with_image astronaut.png "$(lustrado 5 1 2 4 1.8 2.5 225 195 175) $(export_png gimp_astronaut.png)")" \
               "$(with_image chelsea.png "$(lustrado_repeat) $(export_png gimp_chelsea.png)")"
    # The tool reads no saved settings here: everything comes from its options.
    export XDG_CONFIG_HOME="$work/tool-config"
    "$tool" --quiet --contrast 4 --sharpen 1 --monitor-gamma 2.6 --skin 220,200,181 chelsea.png -o tool_chelsea.png
    same_pixels gimp_chelsea.png tool_chelsea.png "repeat with the saved settings"
    "$tool" --quiet coffee.png -o tool_coffee.png
    "$tool" --quiet --contrast 5 --color 1 --sharpen 2 --noise 4 --image-gamma 1.8 --monitor-gamma 2.5 \
      --skin 225,195,175 astronaut.png -o tool_astronaut.png
    same_pixels gimp_coffee.png tool_coffee.png "defaults"
    same_pixels gimp_astronaut.png tool_astronaut.png "settings 5 1 2 4 1.8 2.5 225 195 175"
    changed_pixels gimp_astronaut.png astronaut.png "a monitor gamma of 2.5 for an image of 1.8"
    # A saved value outside its range is limited as the tool limits it, with the tool's warning.
    export XDG_CONFIG_HOME="$work/home/.config"
    printf '[Lustrado.GIMP]\nmonitorGamma=9\n' >"$XDG_CONFIG_HOME/lustrado/LUSTRADO.INI"
    gimp_batch "$(with_image chelsea.png "$(lustrado_repeat) $(export_png gimp_limited.png)")"
    grep -q "monitorGamma=9 is outside 0.5 to 4; 4 is used" gimp.log || fail "no warning for the saved monitorGamma=9"
    export XDG_CONFIG_HOME="$work/tool-config"
    "$tool" --quiet --monitor-gamma 4 chelsea.png -o tool_limited.png
    same_pixels gimp_limited.png tool_limited.png "the saved monitorGamma=9 limited to 4"
    ;;

  parts)
    # The parts left out, as the tool's --skip leaves them out; the old
    # procedure still corrects with all of them.
    cp "$data/chelsea.png" .
    parts() { echo "(plug-in-lustrado-parts RUN-NONINTERACTIVE img d $defaults $*)"; }
    gimp_batch "$(with_image chelsea.png "$(parts 0 1 0 0 1 0 0) $(export_png gimp_skip1.png)")" \
               "$(with_image chelsea.png "$(parts 1 0 1 1 0 1 1) $(export_png gimp_skip2.png)")" \
               "$(with_image chelsea.png "$(parts 0 0 0 0 0 0 0) $(export_png gimp_none.png)")" \
               "$(with_image chelsea.png "$(lustrado $defaults) $(export_png gimp_all.png)")"
    export XDG_CONFIG_HOME="$work/tool-config"
    "$tool" --quiet --skip gamma,sharpen chelsea.png -o tool_skip1.png
    "$tool" --quiet --skip levels,contrast,skin,borders,display-gamma chelsea.png -o tool_skip2.png
    "$tool" --quiet chelsea.png -o tool_all.png
    same_pixels gimp_skip1.png tool_skip1.png "gamma and sharpening left out"
    same_pixels gimp_skip2.png tool_skip2.png "levels, contrast, skin, borders and display gamma left out"
    same_pixels gimp_none.png tool_all.png "nothing left out"
    same_pixels gimp_all.png tool_all.png "the old procedure"
    changed_pixels gimp_skip1.png gimp_skip2.png "different parts left out"
    ;;

  grey)
    # Corrected as colour and returned grey, as the tool does.
    convert "$data/coffee.png" -colorspace Gray -depth 8 -define png:color-type=0 grey.png
    gimp_batch "$(with_image grey.png "$(lustrado $defaults) $(export_png gimp_grey.png)")"
    export XDG_CONFIG_HOME="$work/tool-config"
    "$tool" --quiet grey.png -o tool_grey.png
    same_pixels gimp_grey.png tool_grey.png "greyscale"
    changed_pixels gimp_grey.png grey.png "greyscale"
    [ "$(identify -format %[colorspace] gimp_grey.png)" = Gray ] || fail "the grey image did not stay grey"
    ;;

  deep)
    # 16 bits: samples in exact 8-bit steps (257 q) give the 8-bit result
    # times 257; samples between the steps (257 q + 100, from a picture
    # without white, so that the offset never meets the top) keep the 100.
    convert "$data/coffee.png" -depth 16 PNG48:deep257.png
    convert "$data/coffee.png" +level 0,250 -depth 8 PNG24:base250.png
    convert base250.png -depth 16 -evaluate add 100 PNG48:deep_fine.png
    gimp_batch "$(with_image deep257.png "$(lustrado $defaults) $(export_png gimp_deep257.png)")" \
               "$(with_image deep_fine.png "$(lustrado $defaults) $(export_png gimp_deep_fine.png)")"
    export XDG_CONFIG_HOME="$work/tool-config"
    "$tool" --quiet "$data/coffee.png" -o tool_coffee.png
    convert tool_coffee.png -depth 16 PNG48:tool_coffee_x257.png
    "$tool" --quiet base250.png -o tool_base250.png
    convert tool_base250.png -depth 16 -evaluate add 100 PNG48:expected_fine.png
    [ "$(identify -format %z gimp_deep257.png)" = 16 ] || fail "the 16-bit image was not exported at 16 bits"
    same_pixels gimp_deep257.png tool_coffee_x257.png "16 bits in exact 8-bit steps"
    same_pixels gimp_deep_fine.png expected_fine.png "16 bits between the 8-bit steps"
    "$tool" --quiet deep_fine.png -o tool_deep_fine.png
    same_pixels gimp_deep_fine.png tool_deep_fine.png "16 bits, against the tool's 16-bit output"
    ;;

  registration)
    # What GIMP's procedure database holds: both procedures' arguments in
    # order with their help, and the menu paths GIMP recorded for the plug-in.
    info() { echo "(let* ((i 0) (count (nth 6 (gimp-procedural-db-proc-info \"$1\"))))
                   (while (< i count)
                     (let ((a (gimp-procedural-db-proc-arg \"$1\" i)))
                       (gimp-message (string-append \"ARG $1 \" (cadr a) \" | \" (caddr a))))
                     (set! i (+ i 1))))"; }
    gimp_batch "$(info plug-in-lustrado)" "$(info plug-in-lustrado-parts)"
    names() { grep -o "ARG $1 [a-z-]* |" gimp.log | awk '{print $3}' | paste -sd' '; }
    settings="run-mode image drawable contrast color sharpen noise image-gamma monitor-gamma skin-r skin-g skin-b"
    skips="skip-levels skip-gamma skip-contrast skip-skin skip-sharpen skip-borders skip-display-gamma"
    [ "$(names plug-in-lustrado)" = "$settings" ] || fail "plug-in-lustrado takes $(names plug-in-lustrado)"
    [ "$(names plug-in-lustrado-parts)" = "$settings $skips" ] ||
      fail "plug-in-lustrado-parts takes $(names plug-in-lustrado-parts)"
    grep -q -F "ARG plug-in-lustrado contrast | contrast strength, 1 (weakest) to 5 (strongest)" gimp.log ||
      fail "the contrast argument has no help"
    grep -q -F "ARG plug-in-lustrado-parts skip-display-gamma | Leave out the conversion to the monitor's gamma" \
      gimp.log || fail "skip-display-gamma has no help"
    for menu in '"<Image>/Filters/Enhance"' '"<Image>/Colors/Auto"'; do
      grep -q -F "$menu" "$GIMP2_DIRECTORY/pluginrc" || fail "no menu path $menu in GIMP's plug-in registry"
    done
    ;;

  selection)
    # A rectangle of 200 x 150 at (120, 60): inside, the correction of that
    # part alone; outside, the photograph as it was.
    cp "$data/chelsea.png" .
    gimp_batch "$(with_image chelsea.png "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 120 60 200 150) \
                 $(lustrado $defaults) $(export_png gimp_chelsea.png)")"
    convert chelsea.png -crop 200x150+120+60 +repage crop.png
    "$tool" --quiet crop.png -o tool_crop.png
    convert gimp_chelsea.png -crop 200x150+120+60 +repage gimp_crop.png
    same_pixels gimp_crop.png tool_crop.png "inside the selection"
    changed_pixels gimp_crop.png crop.png "inside the selection"
    for f in chelsea gimp_chelsea; do
      convert $f.png +antialias -fill black -draw "rectangle 120,60 319,209" ${f}_outside.png
    done
    same_pixels gimp_chelsea_outside.png chelsea_outside.png "outside the selection"
    ;;

  alpha)
    # Alpha from 40 to 255 down the picture; no pixel fully transparent, so
    # that every colour is exported as it is.
    convert "$data/rocket.jpg" \( -size 640x427 gradient:'gray(40)-white' \) \
      -alpha off -compose CopyOpacity -composite PNG32:rgba.png
    # The same at 16 bits per channel, with alpha values that 8 bits cannot
    # hold: colour corrected at 8 bits, alpha kept at its own precision.
    gimp_batch "$(with_image rgba.png "$(lustrado $defaults) $(export_png gimp_rgba.png)")" \
               "$(with_image rgba.png "(gimp-image-convert-precision img PRECISION-U16-GAMMA) \
                  (gimp-drawable-levels d HISTOGRAM-ALPHA 0.0 1.0 TRUE 0.7 0.0 1.0 TRUE) \
                  $(export_png before16.png) $(lustrado $defaults) $(export_png after16.png)")"
    "$tool" --quiet rgba.png -o tool_rgba.png
    for f in rgba gimp_rgba tool_rgba before16 after16; do convert $f.png -alpha extract ${f}_alpha.png; done
    same_pixels gimp_rgba_alpha.png rgba_alpha.png "alpha"
    same_pixels gimp_rgba.png tool_rgba.png "colour and alpha"
    changed_pixels gimp_rgba.png rgba.png "colour"
    [ "$(identify -format %z after16.png)" = 16 ] || fail "the 16-bit image was not exported at 16 bits"
    convert before16_alpha.png -depth 8 -depth 16 before16_alpha_via8.png
    changed_pixels before16_alpha_via8.png before16_alpha.png "16-bit alpha through 8 bits"
    same_pixels after16_alpha.png before16_alpha.png "16-bit alpha"
    convert after16.png -alpha off -depth 8 after16_colour.png
    convert tool_rgba.png -alpha off tool_rgba_colour.png
    same_pixels after16_colour.png tool_rgba_colour.png "16-bit colour, reduced to 8 bits"
    ;;

  bad-arguments)
    # Each call fails with a message naming the argument and its range; the
    # bounds themselves are accepted; a call that failed leaves the image as
    # it was, and GIMP goes on.
    cp "$data/coffee.png" .
    bad=(
      "6 3 3 3 2.2 2.2 233 200 181|contrast must be from 1 to 5, not 6"
      "3 0 3 3 2.2 2.2 233 200 181|color must be from 1 to 5, not 0"
      "3 3 -1 3 2.2 2.2 233 200 181|sharpen must be from 1 to 5, not -1"
      "3 3 3 9 2.2 2.2 233 200 181|noise must be from 1 to 5, not 9"
      "3 3 3 3 0.99 2.2 233 200 181|image-gamma must be from 1.0 to 2.5, not 0.99"
      "3 3 3 3 2.2 4.01 233 200 181|monitor-gamma must be from 0.5 to 4.0, not 4.01"
      "3 3 3 3 2.2 2.2 256 200 181|skin-r must be from 0 to 255, not 256"
      "3 3 3 3 2.2 2.2 233 -5 181|skin-g must be from 0 to 255, not -5"
      "3 3 3 3 2.2 2.2 233 200 1000|skin-b must be from 0 to 255, not 1000"
    )
    commands=()
    for entry in "${bad[@]}"; do
      commands+=("$(with_image coffee.png "$(lustrado "${entry%%|*}")")")
    done
    commands+=("$(with_image coffee.png "(catch #f $(lustrado 6 3 3 3 2.2 2.2 233 200 181)) $(export_png after_failure.png)")")
    commands+=("$(with_image coffee.png "(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\") $(lustrado $defaults)")")
    commands+=("$(with_image coffee.png "(plug-in-lustrado-parts RUN-NONINTERACTIVE img d $defaults 0 2 0 0 0 0 0)")")
    commands+=("$(with_image coffee.png "(plug-in-lustrado RUN-INTERACTIVE img d $defaults)")")
    # The filter record's rectangles are 16-bit: 32767 pixels a side at most.
    for width in 32767 32768; do
      commands+=("(let* ((img (car (gimp-image-new $width 2 RGB)))
                         (d (car (gimp-layer-new img $width 2 RGB-IMAGE \"wide\" 100 LAYER-MODE-NORMAL))))
                    (gimp-image-insert-layer img d 0 0) (gimp-drawable-fill d FILL-WHITE)
                    $(lustrado $defaults) (gimp-message \"corrected $width pixels wide\"))")
    done
    commands+=("$(with_image coffee.png "$(lustrado 1 5 1 5 1.0 0.5 0 255 0) $(export_png low_bounds.png)")")
    commands+=("$(with_image coffee.png "$(lustrado 5 1 5 1 2.5 4.0 255 0 255) $(export_png high_bounds.png)")")
    gimp_batch "${commands[@]}"
    for entry in "${bad[@]}"; do
      grep -q -F "plug-in-lustrado failed on invalid input arguments: ${entry#*|}" gimp.log ||
        fail "no error '${entry#*|}' for arguments ${entry%%|*}"
    done
    grep -q -F "plug-in-lustrado failed on invalid input arguments: Lustrado corrects RGB and greyscale drawables, not indexed ones" \
      gimp.log || fail "an indexed drawable was not refused"
    grep -q -F "plug-in-lustrado-parts failed on invalid input arguments: skip-gamma must be 0 or 1, not 2" \
      gimp.log || fail "a part switch of 2 was not refused"
    grep -q -F "plug-in-lustrado failed: the dialog needs a display" gimp.log ||
      fail "the dialog was asked for without a display and not refused"
    grep -q -F "plug-in-lustrado failed: Lustrado corrects at most 32767 pixels per side" gimp.log ||
      fail "a layer 32768 pixels wide was not refused"
    grep -q -F "Warning: corrected 32767 pixels wide" gimp.log || fail "a layer 32767 pixels wide was not corrected"
    grep -q -F "Warning: corrected 32768 pixels wide" gimp.log && fail "a layer 32768 pixels wide went through"
    same_pixels after_failure.png coffee.png "after a failed call"
    [ -f low_bounds.png ] && [ -f high_bounds.png ] || fail "the bounds of the ranges were not accepted"
    changed_pixels low_bounds.png coffee.png "at the low bounds"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
