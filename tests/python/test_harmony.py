"""Harmony and bass for the bars: chroma and bass onsets of synthesised notes, and the
evidence they give the decoder of where a bar starts."""

import pytest

np = pytest.importorskip("numpy")

from kinetra_tools.analysis import harmony  # noqa: E402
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
    return chroma, bass, frames.fps


@pytest.mark.parametrize("hz, classes", [
    ([220.0], {9}),                              # A3
    ([466.16], {10}),                            # B flat 4
    ([261.63, 329.63, 392.0], {0, 4, 7}),        # C major
    ([146.83, 174.61, 220.0], {2, 5, 9}),        # D minor
    ([55.0], {9}),                               # A1: its harmonics above the bass
])
def test_chroma_names_the_pitch_classes_sounding(hz, classes):
    chroma, _, fps = analysed(notes([(0.2, 2.5, f) for f in hz], 3.0))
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
    _, bass, fps = analysed(notes(line, 7.0))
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
