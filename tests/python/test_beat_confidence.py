"""How sure the offline analysis is of its map, the readings a user settles (a tempo near
which the beat lies, a time at which a bar starts), and the tempo range every interval keeps
to: all on synthetic activations, through ``offline.found_in``."""

import numpy as np
import pytest

from kinetra_tools.analysis import offline  # noqa: E402
from kinetra_tools.analysis.settings import DEFAULT_SETTINGS as DEFAULT  # noqa: E402

FPS = 100.0


class FlatNet:
    """What the decode takes of the network: a flat tempo prior and no bias between 3 and 4."""

    meta = {"three_share": 0.5}

    def __getitem__(self, key):
        return {"prior_bpm": np.array([40.0, 240.0]), "prior_log": np.zeros(2)}[key]


NET = FlatNet()


def activations(bpm, meter=4, seconds=30.0, start=1.0, beat=0.9, down=0.8, offbeat=0.02, third=None,
                jitter=0.0, seed=0):
    """Beat activation ``beat`` on beats from ``start`` (downbeat ``down`` on each bar's first,
    ``third`` on each bar's third beat if given), ``offbeat`` half way between beats; beats moved
    at random by up to ``jitter`` frames. Returns (activations, true beat frames)."""
    n = int(seconds * FPS)
    act = np.full((n, 2), 0.01)
    period = 60 * FPS / bpm
    beats = np.arange(start * FPS, n - period, period)
    beats = beats + np.random.default_rng(seed).uniform(-jitter, jitter, len(beats))
    for k, b in enumerate(beats):
        i = int(round(b))
        act[i - 1:i + 2, 0] = np.maximum(act[i - 1:i + 2, 0], [0.5 * beat, beat, 0.5 * beat])
        act[i, 1] = down if k % meter == 0 else third if third is not None and k % meter == 2 else 0.01
        j = int(round(b + period / 2))
        act[j - 1:j + 2, 0] = np.maximum(act[j - 1:j + 2, 0], [0.5 * offbeat, offbeat, 0.5 * offbeat])
    return act, beats


def found(act, meter=None, bpm_range=None, **choices):
    result = offline.found_in(act, FPS, meter, bpm_range, NET, **choices)
    assert result is not None
    return result


def tempo(result):
    return 60 / np.median(np.diff(result.beats))


@pytest.mark.parametrize("case, kw, bpm_range, doubted, sure_of", [
    # Nothing but the beats and their bars.
    ("clear", {}, None, set(), {"level", "phase", "bars"}),
    # Offbeats the network cannot tell from none, in bars of three: 100, or 200 in six.
    ("level", {"meter": 3, "offbeat": 0.5}, None, {"level"}, {"phase"}),
    # Offbeats as strong as the beats, in a range that holds neither 50 nor 200.
    ("phase", {"offbeat": 0.9, "down": 0.02}, (70.0, 140.0), {"phase"}, {"level"}),
    # Bars starting on the first or the third beat alike.
    ("bars", {"third": 0.8}, None, {"bars"}, {"level", "phase"}),
])
def test_the_map_knows_what_it_is_unsure_of(case, kw, bpm_range, doubted, sure_of):
    result = found(activations(100, **kw)[0], 4 if case == "bars" else None, bpm_range)
    sure = result.confidence
    assert all(getattr(sure, kind) < 0.8 for kind in doubted), sure
    assert all(getattr(sure, kind) > 0.9 for kind in sure_of), sure
    assert sure.overall == min(sure.level, sure.phase, sure.bars)
    # A doubt of the whole map is one stretch over it, naming the other reading.
    stretches = {s.what: s for s in sure.stretches}
    assert set(stretches) == {kind for kind in ("level", "phase", "bars") if getattr(sure, kind) < 0.8}
    for s in stretches.values():
        assert (s.start, s.end) == (result.beats[0], result.beats[-1])
        assert s.confidence == getattr(sure, s.what)
    if case == "level":     # whichever of the two the decode took, the other is offered
        assert stretches["level"].alternative == {"bpm_near": pytest.approx(300 - tempo(result), abs=1.5)}
    if case == "phase":     # the offbeat half a beat after a bar's first beat, or before it
        offbeat = stretches["phase"].alternative["first_downbeat"]
        assert min(abs(offbeat - t) for t in result.beats) == pytest.approx(0.3, abs=0.01)
    if case == "bars":      # on the first beat of the bars or on the third
        assert stretches["bars"].alternative == {
            "first_downbeat": pytest.approx(3.2 - result.beats[result.phase], abs=0.02)}


def test_a_doubtful_stretch_is_reported_where_it_is():
    clear, _ = activations(100, meter=3, seconds=40)
    blurred, _ = activations(100, meter=3, seconds=40, offbeat=0.5)
    act = clear.copy()
    act[2000:3200] = blurred[2000:3200]     # 20 to 32 s: offbeats that may be beats
    result = found(act)
    assert tempo(result) == pytest.approx(100, abs=1)
    assert result.confidence.level > 0.8
    [stretch] = [s for s in result.confidence.stretches if s.what == "level"]
    assert stretch.confidence < 0.8
    assert stretch.alternative == {"bpm_near": pytest.approx(200, abs=2)}
    assert 18 <= stretch.start <= 21 and 31 <= stretch.end <= 34


@pytest.mark.parametrize("bpm, bpm_range, jitter", [
    (73.0, (110.0, 220.0), 1.5),     # 3:2 of the range's slow end: its level twice over is in it
    (105.0, (110.0, 220.0), 1.5),    # just slower than the range: held at its slowest tempo
    (230.0, (110.0, 220.0), 1.5),    # just faster
    (100.0, (100.0, 100.0), 1.5),    # an exact tempo
    (150.0, (60.0, 120.0), 2.0),     # halved
])
def test_every_interval_keeps_to_the_tempo_range(bpm, bpm_range, jitter):
    # Beats off their grid by up to jitter frames, each one's peak between two frames, so that
    # moving beats to their peaks would stretch or squeeze the intervals past the range.
    act, _ = activations(bpm, seconds=60, offbeat=0.5, jitter=jitter, seed=3)
    act[1:, 0] = np.maximum(act[1:, 0], 0.85 * act[:-1, 0])
    gaps = np.diff(found(act, 4, bpm_range).beats) * FPS
    low, high = bpm_range
    # The range, give or take a frame.
    assert 60 * FPS / high - 1 - 1e-3 <= gaps.min() and gaps.max() <= 60 * FPS / low + 1 + 1e-3


@pytest.mark.parametrize("near, level", [(150, 150), (75, 75), (100, 75), (140, 150), (240, 150), (45, 50)])
def test_a_tempo_near_chooses_the_nearest_level_of_the_beat(near, level):
    # The music is at 150, with offbeats: its levels are 50, 75, 150 (and 300, past 240 BPM).
    act, _ = activations(150, seconds=40, offbeat=0.5)
    result = found(act, 4, bpm_near=near)
    assert tempo(result) == pytest.approx(level, rel=0.02)
    assert result.confidence.level == 1.0 and not [s for s in result.confidence.stretches if s.what == "level"]


@pytest.mark.parametrize("near, heard, low, high", [
    (100, 100, 100 / 1.04, 104),             # on a level: a narrow range around it
    (100, 150, 75 / 1.04, 104),              # widened down to the level at 75
    (60, 200, 60 / 1.04, 200 / 3 * 1.04),     # a third of 200 is nearer than a quarter
    (230, 120, 230 / 1.04, 240),             # held within 40 to 240 BPM
    (230, 70, 210 / 1.04, 230 * 1.04),       # a level past 240 BPM is not sought
])
def test_near_range(near, heard, low, high):
    assert offline.near_range(near, heard, 1.04) == pytest.approx((low, high))


@pytest.mark.parametrize("at, shifted, first", [
    (300.0, False, 2),          # on a beat: it starts a bar
    (152.0, True, 0),           # nearer the middle of two beats: the beats move there
    (-400.0, False, 3),         # before the first beat: counted on at the first tempo
    (1005.0, False, 1),         # after the last
])
def test_settle_bars(at, shifted, first):
    frames = np.arange(100.0, 1001.0, 100.0)
    got, positions = offline.settle_bars(frames, 4, at)
    expected = frames[:-1] + 50 if shifted else frames
    np.testing.assert_array_equal(got, expected)
    assert positions[first] == 0 and list(positions) == [(k - first) % 4 for k in range(len(got))]


def test_a_first_downbeat_settles_the_bars_and_keeps_the_rest():
    act, beats = activations(100, meter=4, third=0.8)          # bars on 1 or 3 alike
    free = found(act, 4)
    # The bar's start on the third beat of the bars first found, then on an offbeat.
    third = free.beats[free.phase + 2]
    settled = found(act, 4, first_downbeat=third + 0.01)
    assert settled.beats == free.beats and settled.meter == 4
    assert third in settled.beats[settled.phase::4]
    assert settled.confidence.phase == 1.0
    assert not [s for s in settled.confidence.stretches if s.what in ("phase", "bars")]
    offbeat = found(act, 4, first_downbeat=third + 0.3)
    assert np.median(np.abs(np.asarray(offbeat.beats)[:, None] - beats[None, :] / FPS).min(axis=1)) \
        == pytest.approx(0.3, abs=0.02)
    assert offbeat.beats[offbeat.phase::4][:4] != settled.beats[settled.phase::4][:4]
    assert min(abs(t - third - 0.3) for t in offbeat.beats[offbeat.phase::4]) < 0.02


@pytest.mark.parametrize("sparse", [(0, 30), (40, 70)])   # an intro, an outro
def test_a_stretch_with_every_other_beat_stays_at_the_level_of_the_song(sparse):
    # Every other beat of 120 BPM silent for 30 s: alone, that stretch reads as 60.
    act, beats = activations(120, seconds=70.0)
    lo, hi = sparse[0] * FPS, sparse[1] * FPS
    for k, b in enumerate(beats):
        if k % 2 and lo <= b < hi:
            i = int(round(b))
            act[i - 1:i + 2, 0] = 0.01
    gaps = np.diff(found(act, meter=4).beats)
    assert np.all(np.abs(gaps - 0.5) < 0.03), gaps[np.abs(gaps - 0.5) >= 0.03]
    # Found once, that stretch went at 60.
    settings = DEFAULT.with_values({"offline.level_ratio": 100.0})
    gaps = np.diff(offline.found_in(act, FPS, 4, None, NET, settings=settings).beats)
    assert np.sum(np.abs(gaps - 1.0) < 0.03) > 10
