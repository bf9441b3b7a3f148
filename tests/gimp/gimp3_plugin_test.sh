#!/usr/bin/env bash
# The GIMP 3 plug-in inside a real, headless GIMP 3 (in the Debian 13 root),
# against the command-line tool built in the same root with the same compiler
# and mathematics library: both drive the same ENTRYPOINT1 and must give the
# same pixels on the same decoded pixels. One GIMP session plays every job
# through the procedure database (gimp3_batch.py); then each check compares.
#   gimp3_plugin_test.sh PLUGIN TOOL DATA_DIR WORK_DIR
set -euo pipefail
plugin=$1 tool=$2 data=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/home"
cd "$work"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The plug-in goes in as a user installs it: a folder of its own name.
mkdir -p "$XDG_CONFIG_HOME/GIMP/3.0/plug-ins/lustrado-gimp3"
cp "$plugin" "$XDG_CONFIG_HOME/GIMP/3.0/plug-ins/lustrado-gimp3/"

cp "$data/coffee.png" "$data/astronaut.png" "$data/chelsea.png" .
# Greyscale, and 16 bits: exact 8-bit steps (each sample 257 q), and samples
# between the steps (257 q + 100, from a picture without white, so that the
# offset never meets the top of the range).
convert coffee.png -colorspace Gray -depth 8 -define png:color-type=0 grey.png
convert coffee.png -depth 16 PNG48:deep257.png
convert coffee.png +level 0,250 -depth 8 PNG24:base250.png
convert base250.png -depth 16 -evaluate add 100 PNG48:deep_fine.png

job() { printf '{"input": "%s", "output": "%s"%s}' "$1" "$2" "${3:+, $3}"; }
{
  echo "["
  job coffee.png gimp_coffee.png; echo ","
  job astronaut.png gimp_astronaut.png '"args": {"contrast": 5, "color": 1, "sharpen": 2, "noise": 4,
    "image-gamma": 1.8, "monitor-gamma": 2.5, "skin-r": 225, "skin-g": 195, "skin-b": 175}'; echo ","
  job chelsea.png gimp_skip1.png '"args": {"skip-gamma": true, "skip-sharpen": true}'; echo ","
  job chelsea.png gimp_skip2.png '"args": {"skip-levels": true, "skip-contrast": true, "skip-skin": true,
    "skip-borders": true, "skip-display-gamma": true}'; echo ","
  job grey.png gimp_grey.png; echo ","
  job deep257.png gimp_deep257.png; echo ","
  job deep_fine.png gimp_deep_fine.png; echo ","
  job chelsea.png gimp_selection.png '"select": [120, 60, 200, 150]'; echo ","
  job coffee.png "" '"indexed": true'; echo ","
  job coffee.png "" '"mode": "INTERACTIVE"'
  echo "]"
} >jobs.json

export LUSTRADO_JOBS="$work/jobs.json" LUSTRADO_REPORT="$work/report.json"
timeout 600 gimp-console-3.0 -i -n -d -f --batch-interpreter=python-fu-eval \
  --quit -b "exec(open('$here/gimp3_batch.py').read())" >gimp.log 2>&1 || true
if [ ! -s report.json ]; then
  cat gimp.log >&2
  echo "FAIL: GIMP wrote no report" >&2
  exit 1
fi

# What GIMP registered.
python3 - report.json <<'EOF' || failures=$((failures + 1))
import json, sys
r = json.load(open(sys.argv[1]))["registered"]
assert r is not None, "plug-in-lustrado is not registered"
problems = []
if r["menu_paths"] != ["<Image>/Filters/Enhance", "<Image>/Colors/Auto"]:
    problems.append("menu paths %s" % r["menu_paths"])
if r["menu_label"].replace("_", "") != "Lustrado Auto Adjustment...":
    problems.append("menu label %s" % r["menu_label"])
args = {a["name"]: a for a in r["arguments"]}
expected = {"contrast": (1, 5, 3), "color": (1, 5, 3), "sharpen": (1, 5, 3), "noise": (1, 5, 3),
            "image-gamma": (1.0, 2.5, 2.2), "monitor-gamma": (0.5, 4.0, 2.2),
            "skin-r": (0, 255, 233), "skin-g": (0, 255, 200), "skin-b": (0, 255, 181)}
names = [a["name"] for a in r["arguments"]]
parts = ["skip-levels", "skip-gamma", "skip-contrast", "skip-skin", "skip-sharpen", "skip-borders",
         "skip-display-gamma"]
if names != ["run-mode", "image", "drawables"] + list(expected) + parts:
    problems.append("arguments %s" % names)
for name, (low, high, default) in expected.items():
    a = args.get(name, {})
    if (a.get("minimum"), a.get("maximum"), a.get("default")) != (low, high, default) or not a.get("help"):
        problems.append("%s: %s" % (name, a))
for name in parts:
    a = args.get(name, {})
    if a.get("default") is not False or not a.get("help"):
        problems.append("%s: %s" % (name, a))
if problems:
    sys.exit("FAIL: registration: " + "; ".join(problems))
EOF

status_of() { python3 -c 'import json,sys; j=json.load(open("report.json"))["jobs"][int(sys.argv[1])]; print(j["status"], j.get("message",""))' "$1"; }
for i in 0 1 2 3 4 5 6 7; do
  s=$(status_of $i)
  [[ "$s" == success* ]] || fail "job $i: $s"
done
[[ "$(status_of 8)" == calling-error* ]] || fail "an indexed image was not refused: $(status_of 8)"
[[ "$(status_of 9)" == execution-error* ]] || fail "the dialog without a display was not refused: $(status_of 9)"

differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
same() { [ "$(differing "$1" "$2")" = 0 ] || fail "$3: $1 and $2 differ in $(differing "$1" "$2") pixels"; }

export XDG_CONFIG_HOME="$work/tool-config"
"$tool" -q coffee.png -o tool_coffee.png
same gimp_coffee.png tool_coffee.png "defaults"
"$tool" -q --contrast 5 --color 1 --sharpen 2 --noise 4 --image-gamma 1.8 --monitor-gamma 2.5 \
  --skin 225,195,175 astronaut.png -o tool_astronaut.png
same gimp_astronaut.png tool_astronaut.png "settings 5 1 2 4 1.8 2.5 225 195 175"
"$tool" -q --skip gamma,sharpen chelsea.png -o tool_skip1.png
same gimp_skip1.png tool_skip1.png "gamma and sharpening left out"
"$tool" -q --skip levels,contrast,skin,borders,display-gamma chelsea.png -o tool_skip2.png
same gimp_skip2.png tool_skip2.png "levels, contrast, skin, borders and display gamma left out"
[ "$(differing gimp_skip1.png gimp_skip2.png)" != 0 ] || fail "the parts left out changed nothing"

"$tool" -q grey.png -o tool_grey.png
same gimp_grey.png tool_grey.png "greyscale"
[ "$(identify -format %[colorspace] gimp_grey.png)" = Gray ] || fail "the grey image did not stay grey"

# 16 bits: exact steps give the 8-bit result times 257, and the 100 between
# the steps stays (limited at the top).
"$tool" -q coffee.png -o tool_coffee8.png
convert tool_coffee8.png -depth 16 PNG48:tool_coffee_x257.png
[ "$(identify -format %z gimp_deep257.png)" = 16 ] || fail "the 16-bit image was not exported at 16 bits"
same gimp_deep257.png tool_coffee_x257.png "16 bits in exact 8-bit steps"
"$tool" -q base250.png -o tool_base250.png
convert tool_base250.png -depth 16 -evaluate add 100 PNG48:expected_fine.png
same gimp_deep_fine.png expected_fine.png "16 bits between the 8-bit steps"
"$tool" -q deep_fine.png -o tool_deep_fine.png
same gimp_deep_fine.png tool_deep_fine.png "16 bits, against the tool's 16-bit output"

# A selection: inside, the correction of that part alone; outside, as it was.
convert chelsea.png -crop 200x150+120+60 +repage crop.png
"$tool" -q crop.png -o tool_crop.png
convert gimp_selection.png -crop 200x150+120+60 +repage gimp_crop.png
same gimp_crop.png tool_crop.png "inside the selection"
for f in chelsea gimp_selection; do
  convert $f.png +antialias -fill black -draw "rectangle 120,60 319,209" ${f}_outside.png
done
same gimp_selection_outside.png chelsea_outside.png "outside the selection"

if [ $failures -gt 0 ]; then
  echo "---- GIMP's output" >&2
  tail -40 gimp.log >&2
  exit 1
fi
echo "PASS: GIMP 3 plug-in"
