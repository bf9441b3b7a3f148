"""Automatic photo correction for numpy arrays and image files.

``correct`` corrects an array, ``correct_file`` a file as the ``lustrado``
tool does, ``read`` and ``write`` use the tool's own codecs, and
``lustrado.dask.correct_files`` corrects a collection on a Dask cluster.
"""

import json
import math
import numbers
import operator
import os
import textwrap
import warnings as _warnings

import numpy as np

from . import _lustrado
from ._lustrado import Cancelled

__all__ = ["correct", "correct_file", "read", "write", "Cancelled", "SETTINGS", "SKIP_PARTS", "MAX_SIDE"]

MAX_SIDE = _lustrado.MAX_SIDE
MAX_THREADS = _lustrado.MAX_THREADS

#: The settings, keyword -> (kind, lowest, highest, default, what it does).
SETTINGS = {name: (kind, lo, hi, default, help) for name, kind, lo, hi, default, help in _lustrado.SCHEMA}

#: The parts of the correction that ``skip`` may leave out.
SKIP_PARTS = _lustrado.PARTS


def _number_text(value):
    return repr(value) if isinstance(value, float) else str(value)


def _whole(value, lo, hi, name, wanted):
    """An integer from lo to hi: TypeError saying `wanted` for another
    type (bool included), ValueError naming `name` and the range."""
    try:
        if isinstance(value, bool):
            raise TypeError
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{wanted}, not {value!r}") from None
    if not lo <= v <= hi:
        raise ValueError(f"{name} must be from {lo} to {hi}, not {v}")
    return v


def _check_setting(name, value):
    kind, lo, hi, _, _ = SETTINGS[name]
    if kind == "int":
        return _whole(value, lo, hi, name, f"{name} must be an integer from {lo} to {hi}")
    if kind == "float":
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"{name} must be a number from {lo} to {hi}, not {value!r}")
        v = float(value)
        if not (math.isfinite(v) and lo <= v <= hi):
            raise ValueError(f"{name} must be from {lo} to {hi}, not {_number_text(value)}")
        return v
    # A colour: three integers.
    wanted = f"{name} must be three integers (red, green, blue) from {lo} to {hi}"
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{wanted}, not {value!r}")
    try:
        parts = tuple(value)
    except TypeError:
        raise TypeError(f"{wanted}, not {value!r}") from None
    if len(parts) != 3:
        raise TypeError(f"{wanted}, not {value!r}")
    return tuple(_whole(part, lo, hi, f"{name} {channel}", wanted)
                 for channel, part in zip(("red", "green", "blue"), parts))


def check_settings(**settings):
    """Checks the settings and gives all of them, defaults filled in.

    Raises TypeError for an unknown keyword or a value of the wrong type and
    ValueError for a value outside its range.
    """
    unknown = sorted(set(settings) - set(SETTINGS))
    if unknown:
        raise TypeError(f"unknown setting {unknown[0]!r}; the settings are {', '.join(SETTINGS)}")
    return {name: _check_setting(name, settings[name]) if name in settings else SETTINGS[name][3]
            for name in SETTINGS}


def _settings_tuple(checked):
    return tuple(checked[name] for name in SETTINGS)


def _check_skip(skip):
    if isinstance(skip, str):
        skip = [part.strip() for part in skip.split(",") if part.strip()]
    try:
        parts = list(skip)
    except TypeError:
        raise TypeError(f"skip must be a list of parts to leave out ({', '.join(SKIP_PARTS)}), not {skip!r}") from None
    for part in parts:
        if part not in SKIP_PARTS:
            raise ValueError(f"skip: unknown part {part!r}; the parts are {', '.join(SKIP_PARTS)}")
    # In the tool's order, each once.
    return [part for part in SKIP_PARTS if part in parts]


def _check_threads(threads):
    if threads is None:
        return 0
    return _whole(threads, 1, MAX_THREADS, "threads", f"threads must be None or an integer from 1 to {MAX_THREADS}")


def _check_progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be None or a callable progress(done, total), not {progress!r}")
    return progress


_ACCEPTED = "a numpy uint8 array of shape (H, W, 3), (H, W, 4) or (H, W)"


def _check_image(image, name="image", channels=(3, 4), accepted=_ACCEPTED):
    if not isinstance(image, np.ndarray):
        raise TypeError(f"{name} must be {accepted}, not {type(image).__name__}")
    if image.dtype != np.uint8:
        raise TypeError(f"{name} must be {accepted}, not of dtype {image.dtype}")
    if image.ndim not in (2, 3):
        raise TypeError(f"{name} must be {accepted}, not of {image.ndim} dimensions")
    if image.ndim == 3 and image.shape[2] not in channels:
        raise TypeError(f"{name} must be {accepted}, not with {image.shape[2]} channels")
    rows, cols = image.shape[:2]
    if rows == 0 or cols == 0:
        raise ValueError(f"{name} is empty ({cols} x {rows} pixels)")
    if rows > MAX_SIDE or cols > MAX_SIDE:
        raise ValueError(f"at most {MAX_SIDE} pixels per side can be corrected; {name} is {cols} x {rows}")


def _luma(rgb):
    # Rec. 601, rounded as the tool writes a grey photograph.
    r, g, b = (rgb[..., i].astype(np.uint32) for i in range(3))
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)


def correct(image, *, contrast=3, color=3, sharpen=3, noise=3, image_gamma=2.2, monitor_gamma=2.2,
            skin=(233, 200, 181), skip=(), threads=None, progress=None, out=None, report=False):
    """Corrects a photograph and returns the corrected copy."""
    settings = check_settings(contrast=contrast, color=color, sharpen=sharpen, noise=noise,
                              image_gamma=image_gamma, monitor_gamma=monitor_gamma, skin=skin)
    parts = _check_skip(skip)
    n_threads = _check_threads(threads)
    _check_progress(progress)
    _check_image(image)
    if out is not None:
        _check_image(out, "out")
        if out.shape != image.shape:
            raise ValueError(f"out must have the image's shape {image.shape}, not {out.shape}")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
    # The correction works on a copy of its own: the caller's arrays stay as
    # they were until it has succeeded.
    if image.ndim == 2:
        rgb = np.repeat(image[:, :, np.newaxis], 3, axis=2)
    else:
        rgb = np.ascontiguousarray(image[:, :, :3]).copy() if image.shape[2] == 4 else np.array(image, order="C")
    decisions = _lustrado.correct_rgb(rgb, _settings_tuple(settings), parts, n_threads, progress, bool(report))
    if image.ndim == 2:
        result = _luma(rgb)
    elif image.shape[2] == 4:
        result = np.empty(image.shape, np.uint8)
        result[:, :, :3] = rgb
        result[:, :, 3] = image[:, :, 3]
    else:
        result = rgb
    if out is not None:
        out[...] = result
        result = out
    if report:
        return result, json.loads(decisions)
    return result


def _settings_entry(settings):
    # The tool's report names: "imageGamma" for image_gamma.
    names = {"image_gamma": "imageGamma", "monitor_gamma": "monitorGamma"}
    entry = {names.get(k, k): v for k, v in settings.items()}
    entry["skin"] = list(entry["skin"])
    return entry


def derived_name(src, suffix="-corrected"):
    """The name the tool gives a corrected copy: photo.jpg -> photo-corrected.jpg."""
    base = os.path.basename(src)
    stem, ext = os.path.splitext(base)
    if not stem:
        stem, ext = base, ""
    return stem + suffix + ext


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


AGAIN_HINT = "again=True corrects it again"


def _run_file(src, dst, keep_existing, settings, parts, n_threads, progress, again=False):
    src, dst = os.fspath(src), os.fspath(dst)
    status, detail, width, height, orientation, decisions, notes = _lustrado.correct_file(
        src, dst, keep_existing, again, _settings_tuple(settings), parts, n_threads, progress)
    if status == "marked":
        return "skipped", {"input": src, "skippedBecause": f"it was corrected by lustrado before ({AGAIN_HINT})"}, notes
    entry = {"input": src, "output": dst}
    if status == "failed":
        entry["error"] = detail
        return status, entry, notes
    if status == "exists":
        entry["skippedBecause"] = f"{dst} exists"
        return "skipped", entry, notes
    entry["width"] = width
    entry["height"] = height
    if orientation != 1:
        entry["orientation"] = orientation
    entry["settings"] = _settings_entry(settings)
    entry["skipped"] = list(parts)
    entry["decisions"] = json.loads(decisions)
    return status, entry, notes


def correct_file(src, dst=None, *, overwrite=False, again=False, skip=(), threads=None, progress=None, **settings):
    """Corrects an image file as the lustrado tool does and returns its report entry."""
    checked = check_settings(**settings)
    parts = _check_skip(skip)
    n_threads = _check_threads(threads)
    _check_progress(progress)
    src = os.fspath(src)
    derived = dst is None
    if derived:
        dst = os.path.join(os.path.dirname(src), derived_name(src))
    dst = os.fspath(dst)
    if _same_file(src, dst) or os.path.abspath(src) == os.path.abspath(dst):
        raise ValueError(f"refusing to write {dst} over its input {src}")
    if not os.path.exists(src):
        raise FileNotFoundError(2, "No such file or directory", src)
    if derived and not overwrite and os.path.lexists(dst):
        raise FileExistsError(17, "the corrected copy exists (overwrite=True replaces it)", dst)
    status, entry, notes = _run_file(src, dst, derived and not overwrite, checked, parts, n_threads, progress,
                                     bool(again))
    for note in notes:
        _warnings.warn(f"{src}: {note}", stacklevel=2)
    if status == "failed":
        raise OSError(f"{src}: {entry['error']}")
    if status == "skipped" and "output" in entry:
        raise FileExistsError(17, "the corrected copy exists (overwrite=True replaces it)", dst)
    if status == "skipped":
        _warnings.warn(f"{src}: skipped: {entry['skippedBecause']}", stacklevel=2)
    return entry


def read(path):
    """Reads a photograph with the tool's codecs (JPEG, PNG, TIFF, binary PNM)."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    try:
        array, notes = _lustrado.read(path)
    except ValueError as e:
        raise OSError(f"{path}: {e}") from None
    for note in notes:
        _warnings.warn(f"{path}: {note}", stacklevel=2)
    return array if array.shape[2] != 1 else array[:, :, 0]


def write(path, array, like=None):
    """Writes a photograph with the tool's codecs and output safety."""
    _check_image(array, "array", (2, 3, 4), "a numpy uint8 array of shape (H, W, 3), (H, W, 4), (H, W) or (H, W, 2)")
    path = os.fspath(path)
    like = "" if like is None else os.fspath(like)
    if like and (_same_file(path, like) or os.path.abspath(path) == os.path.abspath(like)):
        raise ValueError(f"refusing to write {path} over {like}, whose metadata it takes")
    if like and not os.path.exists(like):
        raise FileNotFoundError(2, "No such file or directory", like)
    try:
        notes = _lustrado.write(path, np.ascontiguousarray(array), like)
    except ValueError as e:
        raise OSError(f"{path}: {e}") from None
    for note in notes:
        _warnings.warn(f"{path}: {note}", stacklevel=2)


def _wrapped(text):
    return "\n".join(textwrap.wrap(text, 76, initial_indent="    ", subsequent_indent="        "))


def _settings_doc():
    lines = []
    for name, (kind, lo, hi, default, help) in SETTINGS.items():
        lines.append(_wrapped(f"{name}: {help} (default {default})."))
    return "\n".join(lines)


correct.__doc__ = f"""Corrects a photograph and returns the corrected copy.

image: a numpy uint8 array of shape (H, W, 3) (red, green, blue), (H, W, 4)
    (the alpha channel is carried through untouched) or (H, W) (grey:
    corrected as colour and returned grey, as the tool does), of any strides,
    at most {MAX_SIDE} pixels per side.

Settings (a value out of range raises ValueError naming it and its range):
{_settings_doc()}
{_wrapped("skip: parts to leave out, any of " + ", ".join(SKIP_PARTS) + ".")}
    threads: worker threads for this correction, 1 to {MAX_THREADS}
        (default None: one per core, as the tool).

progress: progress(done, total), called on the calling thread while the
    photograph is corrected; returning True stops the correction, which
    then raises lustrado.Cancelled. Ctrl-C stops it too (KeyboardInterrupt).
out: an array of the image's shape and dtype to write the result into; it
    is changed only when the correction succeeds.
report: when True, returns (array, decisions), decisions a dict with what
    the stages decided, as the "decisions" of the tool's --report.

The GIL is released while the photograph is corrected. The engine corrects
one photograph at a time in a process: calls from several threads queue on
one lock (each still gets its own pixels right), so use processes (for
example lustrado.dask) to correct several photographs at once.

Raises TypeError for an image of another dtype, dimension or channel count,
ValueError for an empty image, a side above {MAX_SIDE} or a setting out of
range; nothing is changed when an error is raised.
"""

correct_file.__doc__ = f"""Corrects an image file as the lustrado tool does; returns its report entry.

src: a JPEG, PNG, TIFF or binary PNM file. The EXIF orientation is applied,
    the metadata (EXIF, IPTC, XMP, ICC profile, comments) kept.
dst: the output; the format follows its extension. Default: the tool's
    NAME-corrected.EXT beside src, which is not replaced when it exists
    unless overwrite=True. An explicit dst is replaced, as the tool's -o
    does; writing over src is refused.
The output is written to a hidden temporary file and renamed into place
when complete, so dst is either as it was or complete.

Settings as for correct():
{_settings_doc()}
    skip, threads: as for correct().
progress: progress(done, total) in thousandths of the file's work (reading,
    correcting, encoding, writing); True stops it (lustrado.Cancelled,
    nothing written).

The output is marked (XMP) as the tool marks its outputs; an input that
carries the mark is left alone, as by the tool, unless again=True: then
the entry says why (skippedBecause), with a warning.

Returns the tool's --report entry for the file: input, output, width,
height, settings, skipped and decisions. Raises OSError (FileNotFoundError,
FileExistsError) when the file cannot be read or written.
"""

read.__doc__ = """Reads a photograph with the tool's codecs: JPEG, PNG, TIFF, binary PNM.

Returns a uint8 array of shape (H, W, 3), (H, W, 4) with alpha, (H, W) for
grey, or (H, W, 2) for grey with alpha, turned upright by its EXIF
orientation; 16-bit samples are given reduced to 8 bits (correct_file keeps
them as the tool does).
"""

write.__doc__ = """Writes a photograph with the tool's codecs and output safety.

path: the format follows the extension (.jpg, .png, .tif, .ppm, .pgm).
array: as read() gives it: (H, W, 3), (H, W, 4) with alpha, (H, W) grey or
    (H, W, 2) grey with alpha.
like: a photograph whose metadata, colour profile and JPEG coding (quality,
    sampling) the file gets, as the tool carries them from input to output.
The file is written to a hidden temporary file and renamed into place when
complete; writing over `like` itself is refused.
"""
