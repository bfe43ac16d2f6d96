"""Sample tables given as arrays: a SampledPattern or SampledRecording built from
an array has the outcome of one built from the nested lists that the array's
tolist() gives, whatever its dtype, byte order, shape, strides, alignment or
writability: the same table, bit for bit, or the same exception (and, for
ValueError, the same message). A 2-D buffer of doubles is read directly; any
other array goes the way of any sequence.

A table of odd arrays checks both classes in every run; the property-based
tests (marked fuzz) draw arrays of every kind, many more under scripts/dev fuzz."""
import ctypes
import math
import warnings

import pytest
from hypothesis import given
from hypothesis import strategies as st

import kinetra
from fuzz_model import FLOAT_EDGES

numpy = pytest.importorskip("numpy")
hnp = pytest.importorskip("hypothesis.extra.numpy")

pytestmark = pytest.mark.native

ABOVE_ONE = math.nextafter(1.0, 2.0)
SIZE = "Empty recording or recording resource limit exceeded"
KINDS = ["pattern", "recording"]
LAYOUTS = ["as_is", "fortran", "rows_reversed", "columns_reversed", "every_other_row",
           "transposed", "first_row_broadcast", "read_only", "unaligned", "column_view"]


def ramp(rows, cols, dtype="float64"):
    return (numpy.arange(rows * cols, dtype="float64").reshape(rows, cols)
            / max(rows * cols, 1) * 2 - 1).astype(dtype)


def matrix(array):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return numpy.asmatrix(array)


def with_value(array, where, value):
    array = array.copy()
    array[where] = value
    return array


def laid_out(array, layout):
    """The same values (broadcast: the first row repeated) under other strides."""
    if array.ndim != 2:
        return array
    rows, cols = array.shape
    if layout == "fortran":
        return numpy.asfortranarray(array)
    if layout == "rows_reversed":
        return array[::-1]
    if layout == "columns_reversed":
        return array[:, ::-1]
    if layout == "every_other_row":
        return numpy.repeat(array, 2, axis=0)[::2]
    if layout == "transposed":
        return numpy.ascontiguousarray(array.T).T
    if layout == "first_row_broadcast" and rows:
        return numpy.broadcast_to(array[:1], array.shape)
    if layout == "read_only":
        array = array.copy()
        array.flags.writeable = False
        return array
    if layout == "unaligned" and array.dtype != object:
        raw = b"\0" + numpy.ascontiguousarray(array).tobytes()
        return numpy.frombuffer(raw, dtype=array.dtype, offset=1).reshape(array.shape)
    if layout == "column_view":
        wide = numpy.zeros((rows, cols + 2), dtype=array.dtype)
        wide[:, 1:-1] = array
        return wide[:, 1:-1]
    return array


# Odd inputs for both classes: every layout of a table of doubles, then odd
# values, sizes, shapes and dtypes.
ARRAYS = {
    **{layout: (lambda layout=layout: laid_out(ramp(64, 3), layout)) for layout in LAYOUTS},
    "read-only buffer": lambda: numpy.frombuffer(bytes(ramp(8, 3)), dtype="float64").reshape(8, 3),
    "unaligned field of a packed record": lambda: numpy.zeros(
        (8, 3), dtype=[("pad", "u1"), ("v", "f8")])["v"] + 0.5,
    "negative zeros": lambda: numpy.full((4, 3), -0.0),
    "bounds": lambda: numpy.array([[1.0, -1.0, 0.0], [-1.0, 1.0, -0.0]]),
    "NaN in the last z": lambda: with_value(ramp(9, 3), (-1, 2), math.nan),
    "inf in the first x": lambda: with_value(ramp(9, 3), (0, 0), math.inf),
    "just above one": lambda: with_value(ramp(9, 3), (4, 1), ABOVE_ONE),
    "no rows": lambda: numpy.zeros((0, 3)),
    "one row": lambda: numpy.array([[0.0, 0.0, 0.5]]),
    "longest pattern": lambda: numpy.zeros((65535, 3)),
    "one row too many": lambda: numpy.zeros((65536, 3)),
    "two columns": lambda: ramp(4, 2),
    "four columns": lambda: ramp(4, 4),
    "no columns": lambda: numpy.zeros((4, 0)),
    "one column": lambda: ramp(5, 1),
    "float32": lambda: ramp(8, 3, "float32"),
    "big-endian float64": lambda: ramp(8, 3, ">f8"),
    "int64": lambda: numpy.zeros((4, 3), dtype="int64"),
    "object": lambda: ramp(4, 3).astype(object),
    "one dimension": lambda: ramp(1, 3)[0],
    "three dimensions": lambda: ramp(2, 3).reshape(2, 3, 1),
    "matrix of rows": lambda: matrix(ramp(4, 3)),
}


def bits(values):
    return tuple(v.hex() if isinstance(v, float) else v for v in values)


def spread(count):
    """Every row of a small table; about 500 rows across a large one (large
    tables here repeat one value)."""
    return range(count) if count <= 1024 else [*range(0, count, count // 500), count - 1]


def outcome(kind, table, width, start=0):
    """What building a ``kind`` from ``table`` gives: ("ok", its length, its rows
    as bits) or the exception's class (and a ValueError's message)."""
    try:
        if kind == "pattern":
            made = kinetra.SampledPattern("p", "d", table)
        else:
            made = kinetra.SampledRecording("r", [f"a{i}" for i in range(width)], table, 120.0, 0.0, start)
    except (TypeError, ValueError) as error:
        # A TypeError repeats the argument in its text, so only its class counts.
        return type(error), str(error) if isinstance(error, ValueError) else None
    if kind == "pattern":
        return "ok", made.period_pips, [bits(made.sample(k).as_tuple()) for k in spread(made.period_pips)]
    first = made.start_pip
    return "ok", made.sample_count, [bits(made.sample(first + k)) for k in spread(made.sample_count)]


def assert_same_as_lists(kind, array, start=0):
    try:
        listed = array.tolist()
    except Exception:
        pytest.skip("no list form")
    width = max(array.shape[1] if array.ndim >= 2 else 1, 1)  # a recording's axes: the array's columns
    assert outcome(kind, array, width, start) == outcome(kind, listed, width, start)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("case", list(ARRAYS))
def test_an_array_makes_what_its_lists_make(case, kind):
    assert_same_as_lists(kind, ARRAYS[case]())


# ---- property-based: arrays of any kind ------------------------------------------

def _narrowed(value, dtype):
    with numpy.errstate(over="ignore"):
        return numpy.array(value).astype(dtype)[()]


def _elements(dtype):
    if dtype.kind == "f":
        finite = st.floats(-1.0, 1.0, width=8 * min(dtype.itemsize, 8))
        # Edges a narrower type cannot hold become its infinities.
        return st.one_of(finite, st.sampled_from(FLOAT_EDGES).map(lambda v: _narrowed(v, dtype)))
    if dtype.kind in "iu":
        info = numpy.iinfo(dtype)
        return st.one_of(st.integers(max(info.min, -1), 1), st.sampled_from([info.min, info.max]))
    if dtype.kind == "b":
        return st.booleans()
    return st.one_of(st.sampled_from(FLOAT_EDGES), st.integers(-1, 1), st.just(None))


DTYPES = ["<f8", "<f8", "<f8", ">f8", "<f4", ">f4", "f2", "i1", "<i8", ">i8", "u8", "?", "O"]


@st.composite
def tables(draw, limits=()):
    """An array of any of the dtypes, mostly 2-D with a few rows, now and then
    of another rank or of a size at the limits."""
    dtype = numpy.dtype(draw(st.sampled_from(DTYPES)))
    cols = draw(st.sampled_from([3, 3, 3, 0, 1, 2, 4]))
    rank = draw(st.sampled_from([2] * 8 + [0, 1, 3]))
    if rank == 2 and limits and draw(st.integers(0, 9)) == 0:
        fill = draw(_elements(dtype))
        return laid_out(numpy.full((draw(st.sampled_from(limits)), cols), fill, dtype=dtype),
                        draw(st.sampled_from(LAYOUTS)))
    shape = {0: (), 1: (draw(st.integers(0, 4)),),
             2: (draw(st.integers(0, 6)), cols),
             3: (draw(st.integers(0, 3)), cols, 2)}[rank]
    array = draw(hnp.arrays(dtype, shape, elements=_elements(dtype)))
    return laid_out(array, draw(st.sampled_from(LAYOUTS)))


@pytest.mark.fuzz
@given(tables(limits=(65535, 65536)))
def test_any_array_makes_the_pattern_its_lists_make(array):
    assert_same_as_lists("pattern", array)


@pytest.mark.fuzz
@given(tables(), st.integers(-3, 3))
def test_any_array_makes_the_recording_its_lists_make(array, start):
    assert_same_as_lists("recording", array, start)


def test_other_buffer_exporters_of_doubles():
    rows = [[0.5, -0.25, 0.0], [1.0, -1.0, -0.0]]
    two_d = memoryview(numpy.array(rows)).cast("B").cast("d", (2, 3))
    c_rows = ((ctypes.c_double * 3) * 2)(*[(ctypes.c_double * 3)(*r) for r in rows])
    assert memoryview(c_rows).format == "<d"
    for source in (two_d, c_rows):
        for kind in KINDS:
            assert outcome(kind, source, 3) == outcome(kind, rows, 3)


@pytest.mark.parametrize(
    "shape, axes, message",
    [
        ((2**31, 1), ["x"], SIZE),
        ((8388609, 1), ["x"], SIZE),
        ((2796203, 3), ["x", "y", "z"], SIZE),
        ((2**40, 3), ["x", "y"], SIZE),
        ((3, 2**40), ["x"], "Ragged recording"),  # few rows: the width is what is wrong
    ],
)
def test_huge_arrays_are_refused_on_their_size_without_reading_them(shape, axes, message):
    huge = numpy.broadcast_to(numpy.float64(0.5), shape)
    with pytest.raises(ValueError, match=f"^{message}$"):
        kinetra.SampledRecording("take", axes, huge, 120.0)
    with pytest.raises(ValueError, match="^Invalid identifier$"):
        kinetra.SampledRecording("Take", axes, huge, 120.0)


def test_huge_pattern_array_is_refused_on_its_length():
    huge = numpy.broadcast_to(numpy.float64(0.5), (2**40, 3))
    with pytest.raises(ValueError, match=r"^A pattern requires 1\.\.65535 samples \(one per pip\)$"):
        kinetra.SampledPattern("p", "d", huge)
    with pytest.raises(ValueError, match="^Invalid pattern name$"):
        kinetra.SampledPattern("P", "d", huge)


def test_array_rows_of_the_wrong_width_are_ragged_after_the_axis_checks():
    rows = numpy.zeros((4, 2))
    for axes, message in ((["x"], "Ragged recording"), (["x", "x", "y"], "Duplicate axis"),
                          (["x", "y", "z"], "Ragged recording")):
        with pytest.raises(ValueError, match=f"^{message}$"):
            kinetra.SampledRecording("t", axes, rows, 120.0)
    bad = with_value(numpy.zeros((4, 2)), (2, 1), 2.0)
    with pytest.raises(ValueError, match="^Invalid sample$"):
        kinetra.SampledRecording("t", ["x", "y"], bad, 120.0)


def test_the_array_is_copied_not_kept():
    array = ramp(4, 3)
    pattern = kinetra.SampledPattern("p", "d", array)
    recording = kinetra.SampledRecording("r", ["x", "y", "z"], array, 60.0)
    before = (pattern.sample(1).as_tuple(), recording.sample(1))
    array[:] = 0.0
    del array
    assert (pattern.sample(1).as_tuple(), recording.sample(1)) == before


def test_library_of_patterns_from_arrays():
    arrays = [numpy.full((1024, 3), (i / 1024, -0.25, 0.0)) for i in range(1024)]
    library = kinetra.PatternLibrary(
        [kinetra.SampledPattern(f"user_{i}", "d", a) for i, a in enumerate(arrays)])
    assert library.sample("user_1023", -1).as_tuple() == (1023 / 1024, -0.25, 0.0)
    assert library.catalogue()[-1]["dimensions"] == 2
