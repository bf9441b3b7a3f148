"""lustrado.correct and the file functions against the tool."""

import os
import threading
import warnings

import numpy as np
import pytest

import lustrado

# Two settings: the defaults, and every setting moved with parts left out.
SETTINGS = [
    {},
    {"contrast": 5, "color": 1, "sharpen": 4, "noise": 2, "image_gamma": 1.8, "monitor_gamma": 2.5,
     "skin": (220, 190, 170), "skip": ["borders", "gamma"]},
]


def tool_args(settings):
    args = []
    for name, value in settings.items():
        if name == "skin":
            args += ["--skin", ",".join(map(str, value))]
        elif name == "skip":
            args += ["--skip", ",".join(value)]
        else:
            args += ["--" + name.replace("_", "-"), str(value)]
    return args


@pytest.mark.parametrize("settings", SETTINGS, ids=["defaults", "changed"])
def test_pixels_and_decisions_equal_the_tools(tool, photos, tmp_path, settings):
    for photo in photos:
        out = tmp_path / (photo.stem + ".png")
        entries, _ = tool(*tool_args(settings), "-o", out, photo, report=tmp_path / "report.json")
        corrected, decisions = lustrado.correct(lustrado.read(photo), report=True, **settings)
        expected = lustrado.read(out)
        assert corrected.dtype == np.uint8 and corrected.shape == expected.shape
        assert np.array_equal(corrected, expected), photo.name
        assert decisions == entries[0]["decisions"], photo.name


def test_alpha_grey_and_strides(tool, photos, tmp_path):
    rgb = lustrado.read(photos[1])
    corrected = lustrado.correct(rgb)

    alpha = np.arange(rgb.shape[0] * rgb.shape[1], dtype=np.uint32).reshape(rgb.shape[:2]).astype(np.uint8)
    rgba = np.dstack([rgb, alpha])
    result = lustrado.correct(rgba)
    assert np.array_equal(result[:, :, :3], corrected)
    assert np.array_equal(result[:, :, 3], alpha)

    # Any strides: a transposed, a flipped and a cut-out view.
    for view in (rgb.transpose(1, 0, 2), rgb[::-1, ::-1], rgba[10:200:2, 5:400:3, :3]):
        assert np.array_equal(lustrado.correct(view), lustrado.correct(np.ascontiguousarray(view)))

    # Grey: corrected as colour, returned grey, as the tool does with a PGM.
    grey = rgb[:, :, 1].copy()
    lustrado.write(tmp_path / "grey.pgm", grey)
    tool("-o", tmp_path / "grey-tool.pgm", tmp_path / "grey.pgm")
    result = lustrado.correct(grey)
    assert result.shape == grey.shape
    assert np.array_equal(result, lustrado.read(tmp_path / "grey-tool.pgm"))


@pytest.fixture
def small():
    rng = np.random.default_rng(7)
    return rng.integers(0, 256, (40, 60, 3), dtype=np.uint8)


ERRORS = [
    # (image, settings, exception, words in the message)
    (None, {"contrast": 6}, ValueError, ["contrast", "1 to 5", "6"]),
    (None, {"noise": 0}, ValueError, ["noise", "1 to 5", "0"]),
    (None, {"image_gamma": 2.6}, ValueError, ["image_gamma", "1.0 to 2.5", "2.6"]),
    (None, {"monitor_gamma": 0.4}, ValueError, ["monitor_gamma", "0.5 to 4.0", "0.4"]),
    (None, {"monitor_gamma": float("nan")}, ValueError, ["monitor_gamma", "0.5 to 4.0"]),
    (None, {"skin": (233, 300, 181)}, ValueError, ["skin green", "0 to 255", "300"]),
    (None, {"skin": (1, 2)}, TypeError, ["skin", "three integers"]),
    (None, {"sharpen": 2.5}, TypeError, ["sharpen", "integer"]),
    (None, {"color": "3"}, TypeError, ["color", "integer"]),
    (None, {"skip": ["sharpness"]}, ValueError, ["sharpness", "sharpen"]),
    (None, {"threads": 0}, ValueError, ["threads", "1 to 32"]),
    (None, {"progress": 5}, TypeError, ["progress", "callable"]),
    (None, {"brightness": 3}, TypeError, ["brightness"]),
    (np.zeros((40, 60, 3), np.float32), {}, TypeError, ["uint8", "float32"]),
    (np.zeros((40, 60, 3), np.uint16), {}, TypeError, ["uint8", "uint16"]),
    (np.zeros((40, 60, 2), np.uint8), {}, TypeError, ["(H, W, 3)", "2 channels"]),
    (np.zeros((2, 40, 60, 3), np.uint8), {}, TypeError, ["(H, W)", "4 dimensions"]),
    (np.zeros(60, np.uint8), {}, TypeError, ["1 dimensions"]),
    ([[1, 2, 3]], {}, TypeError, ["numpy uint8 array", "list"]),
    (np.zeros((0, 60, 3), np.uint8), {}, ValueError, ["empty"]),
    (np.zeros((1, 32768), np.uint8), {}, ValueError, ["32767", "32768"]),
    (None, {"out": np.zeros((40, 61, 3), np.uint8)}, ValueError, ["out", "shape"]),
    (None, {"out": np.zeros((40, 60, 3), np.int16)}, TypeError, ["out", "uint8"]),
]


@pytest.mark.parametrize("image, settings, error, words", ERRORS)
def test_errors_name_what_is_wrong_and_change_nothing(small, image, settings, error, words):
    image = small if image is None else image
    before = np.copy(image) if isinstance(image, np.ndarray) else None
    out = settings.pop("out", np.full((40, 60, 3), 9, np.uint8))
    out_before = out.copy()
    with pytest.raises(error) as raised:
        lustrado.correct(image, out=out, **settings)
    for word in words:
        assert word in str(raised.value)
    assert np.array_equal(out, out_before)
    if before is not None:
        assert np.array_equal(image, before)


def test_threads_in_parallel_equal_one_thread(photos):
    images = [lustrado.read(p) for p in photos]
    images += [np.ascontiguousarray(im[::-1]) for im in images]
    expected = [lustrado.correct(im, threads=1) for im in images]
    results = [None] * len(images)
    errors = []

    def work(worker):
        try:
            for i in range(worker, len(images), 4):
                results[i] = lustrado.correct(images[i], threads=3)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(w,)) for w in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)
    assert not errors
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)


def test_progress_runs_on_the_calling_thread_and_can_stop(photos):
    image = lustrado.read(photos[2])
    calls = []

    def follow(done, total):
        calls.append((done, total, threading.get_ident()))

    lustrado.correct(image, progress=follow)
    assert len(calls) > 2
    assert {c[2] for c in calls} == {threading.get_ident()}
    assert all(0 <= d <= t for d, t, _ in calls)
    assert [d / t for d, t, _ in calls] == sorted(d / t for d, t, _ in calls)

    out = np.full_like(image, 77)
    stops = []
    with pytest.raises(lustrado.Cancelled):
        lustrado.correct(image, out=out, progress=lambda d, t: stops.append(d) or len(stops) == 2)
    assert len(stops) == 2
    assert (out == 77).all()

    with pytest.raises(ZeroDivisionError):
        lustrado.correct(image, out=out, progress=lambda d, t: 1 / 0)
    assert (out == 77).all()


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_no_memory_growth_over_many_calls(photos):
    image = lustrado.read(photos[1])
    out = np.empty_like(image)
    for _ in range(20):
        lustrado.correct(image, out=out, report=True, progress=lambda d, t: None)
    start = resident_bytes()
    for _ in range(200):
        lustrado.correct(image, out=out, report=True, progress=lambda d, t: None)
    # A leak of one photograph's copy per call would be 80 MB here.
    assert resident_bytes() - start < 16 * 2**20


def test_correct_file_writes_what_the_tool_writes(tool, photos, tmp_path):
    src = photos[3]  # a JPEG: its quality, sampling and metadata carry over
    tool_out = tmp_path / "tool.jpg"
    entries, _ = tool("--contrast", "4", "-o", tool_out, src, report=tmp_path / "r.json")
    entry = lustrado.correct_file(src, tmp_path / "py.jpg", contrast=4)
    assert (tmp_path / "py.jpg").read_bytes() == tool_out.read_bytes()
    assert entry == dict(entries[0], output=str(tmp_path / "py.jpg"))

    # The derived name beside the input is kept once it exists.
    copy = tmp_path / "in.jpg"
    copy.write_bytes(src.read_bytes())
    lustrado.correct_file(copy, contrast=4)
    derived = tmp_path / "in-corrected.jpg"
    assert derived.read_bytes() == tool_out.read_bytes()
    with pytest.raises(FileExistsError):
        lustrado.correct_file(copy, contrast=2)
    assert derived.read_bytes() == tool_out.read_bytes()
    lustrado.correct_file(copy, overwrite=True, contrast=2)
    assert derived.read_bytes() != tool_out.read_bytes()

    # The output carries the tool's mark: corrected again only when asked.
    with pytest.warns(UserWarning, match="corrected by lustrado before"):
        entry = lustrado.correct_file(tool_out, tmp_path / "twice.jpg")
    assert "skippedBecause" in entry and not (tmp_path / "twice.jpg").exists()
    tool("--again", "-o", tmp_path / "tool-twice.jpg", tool_out)
    lustrado.correct_file(tool_out, tmp_path / "twice.jpg", again=True)
    assert (tmp_path / "twice.jpg").read_bytes() == (tmp_path / "tool-twice.jpg").read_bytes()

    # read and write with like= keep the input's metadata and coding, as the tool does.
    lustrado.write(tmp_path / "again.jpg", lustrado.read(tool_out), like=src)
    assert lustrado.read(tmp_path / "again.jpg").shape == lustrado.read(src).shape


def test_file_errors_leave_nothing(photos, tmp_path):
    src = photos[0]
    junk = tmp_path / "junk.png"
    junk.write_bytes(b"not a photograph at all")
    before = sorted(os.listdir(tmp_path))
    cases = [
        (lambda: lustrado.correct_file(junk, tmp_path / "x.png"), OSError, "not a JPEG, PNG, TIFF"),
        (lambda: lustrado.correct_file(tmp_path / "missing.png"), FileNotFoundError, "No such file"),
        (lambda: lustrado.correct_file(junk, junk), ValueError, "over its input"),
        (lambda: lustrado.correct_file(src, tmp_path / "x.webp"), OSError, "which format"),
        (lambda: lustrado.correct_file(src, tmp_path / "no" / "x.png"), OSError, "cannot create a file"),
        (lambda: lustrado.correct_file(src, tmp_path / "x.png", progress=lambda d, t: d > 900),
         lustrado.Cancelled, "stopped"),
        (lambda: lustrado.write(junk, np.zeros((4, 4, 3), np.uint8), like=junk), ValueError, "over"),
        (lambda: lustrado.read(junk), OSError, "not a JPEG, PNG, TIFF"),
    ]
    for call, error, words in cases:
        with pytest.raises(error, match=words):
            call()
    assert sorted(os.listdir(tmp_path)) == before


def test_help_shows_the_ranges():
    doc = lustrado.correct.__doc__
    for words in ("contrast", "1 to 5", "image_gamma", "1.0 to 2.5", "monitor_gamma", "0.5 to 4.0", "0 to 255",
                  "Cancelled", "lock"):
        assert words in doc


@pytest.mark.parametrize("channels, extension", [(None, ".pgm"), (2, ".png"), (3, ".ppm"), (4, ".tif"), (3, ".png")])
def test_write_and_read_give_the_same_pixels(tmp_path, channels, extension):
    rng = np.random.default_rng(3)
    shape = (31, 47) if channels is None else (31, 47, channels)
    array = rng.integers(0, 256, shape, dtype=np.uint8)
    lustrado.write(tmp_path / ("x" + extension), array)
    back = lustrado.read(tmp_path / ("x" + extension))
    assert back.shape == array.shape and np.array_equal(back, array)
    assert os.listdir(tmp_path) == ["x" + extension]


def test_sixteen_bit_files_as_the_tool_writes_them(tool, photos, tmp_path):
    rgb = lustrado.read(photos[2]).astype(">u2") * 257 + np.arange(3, dtype=">u2")
    src = tmp_path / "deep.ppm"
    src.write_bytes(b"P6\n%d %d\n65535\n" % (rgb.shape[1], rgb.shape[0]) + rgb.tobytes())
    for name in ("deep-out.ppm", "deep-out.png", "deep-out.jpg"):
        tool("-o", tmp_path / ("tool-" + name), src)
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            lustrado.correct_file(src, tmp_path / name)
        assert (tmp_path / name).read_bytes() == (tmp_path / ("tool-" + name)).read_bytes(), name
        assert any("written as 8-bit" in str(w.message) for w in said) == name.endswith(".jpg")
    assert (tmp_path / "deep-out.ppm").read_bytes().startswith(b"P6\n600 400\n65535\n")
