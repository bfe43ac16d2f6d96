"""Harmony and bass for the bars: chroma and bass onsets of synthesised notes, and the
evidence they give the decoder of where a bar starts."""

import pytest

np = pytest.importorskip("numpy")

from kinetra_tools.analysis import barpointer, harmony, viterbi  # noqa: E402
from kinetra_tools.analysis.settings import HarmonySettings  # noqa: E402
from kinetra_tools.analysis.spectrum import Spectrum  # noqa: E402

RATE = 11025.0
ON = HarmonySettings(weight=1.0, bass_gain=0.2)           # both cues


def notes(parts, seconds, rate=RATE):
    """A signal of (start s, length s, Hz) notes, each a few decaying harmonics."""
    out = np.zeros(int(seconds * rate), np.float32)
    for start, length, hz in parts:
        t = np.arange(int(length * rate)) / rate
        tone = sum(0.5 ** h * np.sin(2 * np.pi * hz * (h + 1) * t) for h in range(3)) * np.exp(-t)
        at = int(start * rate)
        out[at:at + len(t)] += 0.2 * tone[:len(out) - at]
    return out


def analysed(signal, block=4096, rate=RATE):
    """(chroma, bass onsets, fps) per frame of the spectrum, fed in blocks of ``block``."""
    frames = Spectrum(rate)
    found = harmony.Harmony(rate, frames.hop)
    for i in range(0, len(signal), block):
        frames.feed(signal[i:i + block])
        found.feed(signal[i:i + block])
    frames.finish()
    found.finish()
    chroma, bass = found.frames(len(frames.levels()))
    return chroma, bass, frames.fps, found


@pytest.mark.parametrize("hz, classes", [
    ([220.0], {9}),                              # A3
    ([466.16], {10}),                            # B flat 4
    ([261.63, 329.63, 392.0], {0, 4, 7}),        # C major
    ([146.83, 174.61, 220.0], {2, 5, 9}),        # D minor
    ([55.0], {9}),                               # A1: its harmonics above the bass
])
def test_chroma_names_the_pitch_classes_sounding(hz, classes):
    chroma, _, fps, _ = analysed(notes([(0.2, 2.5, f) for f in hz], 3.0))
    middle = chroma[int(1.2 * fps)]
    assert set(np.argsort(middle)[-len(classes):]) == classes


def test_blocks_of_any_length_give_the_same_frames():
    signal = notes([(0.3, 1.0, 110.0), (1.3, 1.0, 146.83), (2.2, 1.5, 392.0)], 4.0)
    whole = analysed(signal, block=len(signal))
    for block in (1, 777, 5000):
        parts = analysed(signal, block=block)
        assert len(parts[0]) == len(whole[0]) == int(4.0 * whole[2]) + 1
        np.testing.assert_allclose(parts[0], whole[0], rtol=1e-4, atol=1e-6)
        np.testing.assert_allclose(parts[1], whole[1], rtol=1e-4, atol=1e-4)


def test_bass_onsets_mark_new_bass_notes():
    starts = np.arange(0.5, 6.0, 0.75)
    line = [(t, 0.7, hz) for t, hz in zip(starts, (55.0, 73.42, 61.74, 82.41, 55.0, 73.42, 98.0, 65.41))]
    _, bass, fps, _ = analysed(notes(line, 7.0))
    peaks = [int(np.argmax(bass[int(t * fps) - 15:int(t * fps) + 15])) - 15 for t in starts]
    assert max(abs(p) for p in peaks) <= 6
    between = bass[[int((t + 0.4) * fps) for t in starts]]
    assert between.max() < 0.2 * bass.max()


def chord_frames(period, beats, change_every, offset=0, noise=0.0, seed=3):
    """Per-frame chroma of a chord sequence changing every ``change_every`` beats from beat
    ``offset``, with bass onsets on every beat, strongest where the chord changes."""
    rng = np.random.default_rng(seed)
    chords = [(0, 4, 7), (9, 0, 4), (5, 9, 0), (7, 11, 2)]
    n = beats * period
    chroma = np.full((n, 12), 0.05, np.float32)
    bass = np.zeros(n, np.float32)
    for b in range(beats):
        chord = chords[((b - offset) // change_every) % len(chords)]
        chroma[b * period:(b + 1) * period, list(chord)] += 1.0
        bass[b * period] = 3.0 if (b - offset) % change_every == 0 else 1.0
    chroma += noise * rng.random(chroma.shape).astype(np.float32)
    return chroma, bass


@pytest.mark.parametrize("settings", [
    ON,
    HarmonySettings(weight=1.0, bass_gain=0.0),           # chroma alone
    HarmonySettings(weight=1.0, chroma_gain=0.0, bass_gain=0.2),   # bass alone
    HarmonySettings(weight=1.0, span=1.0, bass_gain=0.2),
])
def test_evidence_peaks_where_the_chords_change(settings):
    period, offset = 50, 1
    chroma, bass = chord_frames(period, 40, 4, offset=offset, noise=0.3)
    periods = np.array([30, 40, 50, 60])
    evidence = harmony.bar_evidence(chroma, bass, periods, settings)
    at_beats = evidence[np.arange(4, 36) * period, 2].reshape(-1, 4)   # away from the ends
    # Beat 4 + offset of every bar of four starts a bar.
    assert (np.argmax(at_beats, axis=1) == offset).all()
    assert at_beats[:, offset].min() > 0 >= at_beats[:, (offset + 2) % 4].max()


def test_evidence_shape_and_bounds():
    chroma, bass = chord_frames(37, 12, 4)
    periods = np.array([27, 31, 37, 45, 60, 121])
    evidence = harmony.bar_evidence(chroma, bass, periods, HarmonySettings(weight=0.7, chroma_gain=50))
    assert evidence.shape == (len(chroma), len(periods)) and evidence.dtype == np.float32
    assert np.abs(evidence).max() <= 0.7 and np.abs(evidence).max() > 0.5
    assert not harmony.bar_evidence(chroma, bass, periods, HarmonySettings(weight=0.0)).any()
    # Silence and no music at all give nothing.
    silent = harmony.bar_evidence(np.zeros((500, 12), np.float32), np.zeros(500, np.float32), periods, ON)
    assert silent.shape == (500, len(periods)) and not silent.any()
    assert harmony.bar_evidence(np.zeros((0, 12)), np.zeros(0), periods, ON).shape == (0, len(periods))
    assert not harmony.BarEvidence(np.zeros((0, 12), np.float32), np.zeros(0, np.float32), 500, periods, ON)[:].any()


def chord_windows(period, beats, change_every, offset=0, noise=0.0):
    """``chord_frames`` a window every ``STEP`` frames: (chroma, bass onsets, frames)."""
    chroma, bass = chord_frames(period, beats, change_every, offset, noise)
    held = np.pad(bass, (0, -len(bass) % harmony.STEP)).reshape(-1, harmony.STEP).max(axis=1)
    return chroma[::harmony.STEP].copy(), held, len(bass)


def held_frames(chroma, bass, count, lead):
    """The windows held for each of ``count`` frames, as ``Harmony.frames`` holds them."""
    frames = np.arange(count)
    return chroma[harmony.held_window(frames, len(chroma))], bass[harmony.held_window(frames, len(bass), lead)]


@pytest.mark.parametrize("settings", [
    ON,
    HarmonySettings(),                                    # as shipped: chroma alone
    HarmonySettings(weight=1.0, chroma_gain=0.0, bass_gain=0.2, bass_reach=9),
])
def test_evidence_a_block_at_a_time_equals_the_whole(settings):
    # 10,000 frames: over two blocks of the lazy evidence, the last a short one.
    chroma, bass, n = chord_windows(50, 200, 4, offset=1, noise=0.3)
    periods = np.arange(25, 151)
    whole = harmony.bar_evidence(*held_frames(chroma, bass, n, 5), periods, settings)
    evidence = harmony.BarEvidence(chroma, bass, n, periods, settings, lead=5)
    assert evidence.shape == whole.shape == (n, len(periods))
    chosen = [90, 0, 0, 3, 125]
    some, fewer = evidence[:, chosen], evidence[:, chosen][:, [4, 1]]
    assert some.shape == (n, len(chosen)) and fewer.shape == (n, 2)
    # In blocks as the decoder asks, across the blocks' edges, past the end, and none.
    for t0, t1 in ((0, n), (0, 1), (37, 62), (62, 87), (4090, 4200), (8190, n + 10), (n - 3, n), (5000, 4000)):
        np.testing.assert_array_equal(evidence[t0:t1], whole[t0:t1])
        np.testing.assert_array_equal(some[t0:t1], whole[t0:t1, chosen])
        np.testing.assert_array_equal(fewer[t0:t1], whole[t0:t1, [125, 0]])
    for key in (5, (slice(0, 9), [1]), slice(0, 9, 2)):
        with pytest.raises(IndexError):
            evidence[key]


def test_harmony_evidence_equals_that_of_its_frames():
    starts = np.arange(0.5, 9.0, 0.5)
    line = [(t, 0.45, hz) for t, hz in zip(starts, np.tile([55.0, 73.42, 61.74, 82.41], 5))]
    chords = [(t, 1.9, hz) for t in starts[::4] for hz in (261.63, 329.63, 392.0)]
    chroma, bass, _, found = analysed(notes(line + chords, 9.5))
    periods = np.arange(30, 80)
    evidence = found.evidence(len(chroma), periods, ON)
    np.testing.assert_array_equal(evidence[:], harmony.bar_evidence(chroma, bass, periods, ON))


def test_decoder_takes_the_evidence_as_it_takes_the_array():
    period, offset = 50, 1
    chroma, bass, n = chord_windows(period, 200, 4, offset=offset, noise=0.3)
    act = np.full((n, 2), 0.01)
    act[::period, 0] = 0.9                            # the network hears the beats, not the bars
    model = barpointer.BarPointer(100.0, {3: -1.2, 4: -0.4}, (40.0, 240.0),
                                  np.array([40.0, 240.0]), np.zeros(2))
    whole = harmony.bar_evidence(*held_frames(chroma, bass, n, 3), model.periods, ON)
    evidence = harmony.BarEvidence(chroma, bass, n, model.periods, ON, lead=3)
    eager = viterbi.best_path(act, model, whole, checkpoint=1000)
    lazy = viterbi.best_path(act, model, evidence, checkpoint=1000)
    np.testing.assert_array_equal(lazy.frames, eager.frames)
    np.testing.assert_array_equal(lazy.positions, eager.positions)
    assert (lazy.meter, lazy.score) == (eager.meter, eager.score) and lazy.meter == 4
    # The bars start where the chords change.
    starts = lazy.frames[lazy.positions == 0]
    assert (starts[(starts > 500) & (starts < n - 500)] // period % 4 == offset).all()
