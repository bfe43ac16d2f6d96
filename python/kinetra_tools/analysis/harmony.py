"""Harmony and bass for the bars: where a bar starts, besides what the drums say.

Chords tend to change on a bar line, and the bass moves to a new note with them
(the harmonic and bass features of downbeat trackers such as Durand, Benetos and
Richard, "Feature adapted convolutional neural networks for downbeat tracking",
ICASSP 2016). ``Harmony`` is a second, cheap consumer of the blocks the analysis
reads (``spectrum`` is the first). For the pitch resolution a low note needs (a
semitone is 2.4 Hz at 41 Hz) its window is long, about 370 ms; to keep that
cheap the signal is first brought down to about ``LOW_RATE`` (a short low-pass
filter, then every ``q``-th sample) and a window is taken only every ``STEP``
frames of the spectrum. Each window gives

- a chroma vector: the spectrum's magnitude from ``CHROMA_HZ``, folded into the
  twelve pitch classes (C = 0), each bin shared between the two nearest semitones;
- a bass onset: how much the level of each semitone in ``BASS_HZ`` rose since the
  window before (log magnitude, rises only), summed. A new bass note rises in
  semitones that were quiet; a note repeated, much less.

Both are held for the ``STEP`` frames around their window, so that they line up
with the spectrum's frames: 13 floats a frame, kept in bounded memory.

``bar_evidence`` turns them into the Viterbi decoder's extra score (nats) for a
beat that starts a bar, per frame and tempo state.
"""

from __future__ import annotations

import math

import numpy as np

from .settings import DEFAULT_SETTINGS, HarmonySettings

LOW_RATE = 2756.25          # Hz, about: the signal is analysed at the input rate over q
TAPS = 31                   # of the low-pass filter before keeping every q-th sample
WINDOW_SECONDS = 0.37       # the FFT window, rounded to a power of two of samples
STEP = 4                    # frames of the spectrum between windows
CHROMA_HZ = (100.0, 1300.0)
BASS_HZ = (35.0, 180.0)
BASS_COMPRESSION = 1000.0   # the bass levels are log(1 + this * magnitude)
A4 = 440.0
ONSET_LEAD = 0.6            # of a window: how much earlier than a note a window's bass onset shows it


def semitone_matrix(freqs: np.ndarray, lo: float, hi: float) -> tuple[np.ndarray, np.ndarray]:
    """(bins, semitones) weights sharing each bin from ``lo`` to ``hi`` Hz between its two
    nearest semitones (linearly in pitch), and the semitones' MIDI numbers."""
    inside = (freqs >= lo) & (freqs <= hi)
    pitch = np.zeros_like(freqs)
    pitch[inside] = 69.0 + 12.0 * np.log2(freqs[inside] / A4)
    first, last = math.floor(69 + 12 * math.log2(lo / A4)), math.ceil(69 + 12 * math.log2(hi / A4))
    notes = np.arange(first, last + 1)
    weights = np.clip(1.0 - np.abs(pitch[:, None] - notes[None, :]), 0.0, None)
    weights[~inside] = 0.0
    return weights.astype(np.float32), notes


def lowpass(q: int) -> np.ndarray:
    """A windowed-sinc low-pass filter passing up to 0.8 of the Nyquist frequency after
    keeping every ``q``-th sample."""
    n = np.arange(TAPS) - (TAPS - 1) / 2
    cutoff = 0.8 / (2 * q)                       # cycles a sample
    taps = 2 * cutoff * np.sinc(2 * cutoff * n) * np.hamming(TAPS)
    out: np.ndarray = (taps / taps.sum()).astype(np.float32)
    return out


class Harmony:
    """Chroma and bass onsets of a mono signal at ``rate``, fed block by block, lined up
    with the frames of a ``spectrum.Spectrum`` of ``hop`` samples a frame."""

    def __init__(self, rate: float, hop: int) -> None:
        self.q = q = max(1, round(rate / LOW_RATE))
        self.low_rate = rate / q
        self.hop = hop
        self.size = 1 << int(round(math.log2(WINDOW_SECONDS * self.low_rate)))
        self.filter = lowpass(q) if q > 1 else np.ones(1, np.float32)
        self.window = np.hanning(self.size + 2)[1:-1].astype(np.float32)
        freqs = np.arange(self.size // 2 + 1) * self.low_rate / self.size
        notes, midi = semitone_matrix(freqs, *CHROMA_HZ)
        fold = (midi[:, None] % 12 == np.arange(12)[None, :]).astype(np.float32)
        self.chroma_matrix = notes @ fold                          # (bins, 12)
        self.bass_matrix, _ = semitone_matrix(freqs, *BASS_HZ)     # (bins, semitones)
        self.bins = int(np.max(np.flatnonzero(self.chroma_matrix.any(axis=1)
                                              | self.bass_matrix.any(axis=1)))) + 1
        self.chroma_matrix = self.chroma_matrix[:self.bins]
        self.bass_matrix = self.bass_matrix[:self.bins]
        # Input samples (the filter centred on each kept one) and low-rate samples
        # (window j centred on input sample j * STEP * hop) still to be used, both
        # starting with half a filter or window of silence.
        self._input = np.zeros((len(self.filter) - 1) // 2, np.float32)
        self._low = np.zeros(self.size // 2, np.float32)
        self._low_start = 0            # the low-rate sample _low[0] is, counting the padding
        self._windows = 0
        self._last_bass: np.ndarray | None = None
        self._chroma: list[np.ndarray] = []
        self._bass: list[np.ndarray] = []
        self.samples = 0

    def feed(self, block: np.ndarray) -> None:
        self.samples += len(block)
        data = np.concatenate((self._input, block.astype(np.float32, copy=False)))
        taps = len(self.filter)
        count = (len(data) - taps) // self.q + 1
        if count <= 0:
            self._input = data
            return
        runs = np.lib.stride_tricks.sliding_window_view(data, taps)[::self.q][:count]
        self._input = data[count * self.q:]
        self._low = np.concatenate((self._low, runs @ self.filter if taps > 1 else runs[:, 0]))
        self._cut()

    def _centre(self, j: np.ndarray | int) -> np.ndarray:
        """Where window j starts among the low-rate samples, padding counted."""
        return np.rint(np.asarray(j) * STEP * self.hop / self.q).astype(np.int64)

    def _cut(self) -> None:
        end = self._low_start + len(self._low)
        # Windows whose last sample has arrived.
        last = int((end - self.size) * self.q / (STEP * self.hop)) + 1
        while last > self._windows and self._centre(last - 1) + self.size > end:
            last -= 1
        if last <= self._windows:
            return
        j = np.arange(self._windows, last)
        starts = self._centre(j) - self._low_start
        windows = np.lib.stride_tricks.sliding_window_view(self._low, self.size)[starts]
        spectrum = np.abs(np.fft.rfft(windows * self.window, axis=1)[:, :self.bins]).astype(np.float32)
        self._chroma.append(spectrum @ self.chroma_matrix)
        levels = np.log1p(BASS_COMPRESSION * (spectrum @ self.bass_matrix))
        before = np.concatenate((levels[:1] if self._last_bass is None else self._last_bass[None], levels[:-1]))
        self._bass.append(np.maximum(levels - before, 0.0).sum(axis=1))
        self._last_bass = levels[-1]
        self._windows = last
        keep = int(self._centre(last)) - self._low_start
        self._low = self._low[keep:]
        self._low_start += keep

    def finish(self) -> None:
        """Take the last windows, padded with silence."""
        samples = self.samples
        self.feed(np.zeros(self.q * (self.size // 2 + 1) + len(self.filter), np.float32))
        self.samples = samples

    def frames(self, count: int) -> tuple[np.ndarray, np.ndarray]:
        """(chroma (count, 12), bass onsets (count,)) for the first ``count`` frames of the
        spectrum, each frame taking the window nearest to it (float32)."""
        chroma = np.concatenate(self._chroma) if self._chroma else np.zeros((0, 12), np.float32)
        bass = np.concatenate(self._bass) if self._bass else np.zeros(0, np.float32)
        if not len(bass):
            return np.zeros((count, 12), np.float32), np.zeros(count, np.float32)
        nearest = np.minimum((np.arange(count) + STEP // 2) // STEP, len(bass) - 1)
        # A note's onset raises its log level most soon after it enters a window, about
        # ONSET_LEAD of a window before the window's centre (so a held frame shows it early).
        lead = int(round(ONSET_LEAD * self.size * self.q / self.hop))
        leading = np.clip((np.arange(count) - lead + STEP // 2) // STEP, 0, len(bass) - 1)
        return chroma[nearest], bass[leading].astype(np.float32)


def bar_evidence(chroma: np.ndarray, bass: np.ndarray, periods: np.ndarray,
                 settings: HarmonySettings = DEFAULT_SETTINGS.harmony) -> np.ndarray:
    """(frames, tempo states) float32: the extra log-odds (nats) that a beat at frame t of
    beat period ``periods[k]`` frames starts a bar, from per-frame ``chroma`` (frames, 12)
    and ``bass`` onsets (frames,).

    Two cues, summed and squashed into +-``settings.weight``: how far the chroma of the ``span`` beats before t
    lies from that of the ``span`` beats from t on (one minus their cosine similarity,
    against its mean over the recording, times ``chroma_gain``), and how much stronger
    the strongest bass onset within ``bass_reach`` frames of t is than those of the beats
    before and after it (in the recording's mean onsets, times ``bass_gain``). Computed
    every ``STEP`` frames and held between."""
    s = settings
    n = len(chroma)
    periods = np.asarray(periods, dtype=np.int64)
    if not n or not len(periods):
        return np.zeros((n, len(periods)), np.float32)
    at = np.arange(0, n, STEP)
    score = np.zeros((len(at), len(periods)), np.float32)
    if s.chroma_gain:
        level = np.log1p(np.float32(s.compression / max(float(chroma.mean()), 1e-12)) * chroma)
        # Sums over whole steps: the totals of the frames before each step (bounded memory).
        steps = np.zeros((len(at) * STEP, 12), np.float32)
        steps[:n] = level
        total = np.zeros((len(at) + 1, 12))
        np.cumsum(steps.reshape(len(at), STEP, 12).sum(axis=1), axis=0, out=total[1:])
        # Spans in whole steps, each computed once (neighbouring tempi share one).
        spans = np.maximum(1, np.rint(s.span * periods / STEP)).astype(np.int64)
        distinct, column = np.unique(spans, return_inverse=True)
        distance = np.empty((len(at), len(distinct)), np.float32)
        j = np.arange(len(at))
        middle = total[j]
        for c, w in enumerate(distinct):
            before = middle - total[np.maximum(j - w, 0)]
            after = total[np.minimum(j + w, len(at))] - middle
            dot = np.einsum("ij,ij->i", before, after)
            norms = np.sqrt(np.einsum("ij,ij->i", before, before) * np.einsum("ij,ij->i", after, after))
            # Silence on either side is no change.
            floor = 1e-3 * (w * STEP) ** 2
            distance[:, c] = 1.0 - (dot + floor) / (norms + floor)
        distance -= distance.mean(axis=0)
        score += s.chroma_gain * distance[:, column]
    if s.bass_gain:
        onset = bass / max(float(bass.mean()), 1e-12)
        reach = max(0, s.bass_reach)
        padded = np.concatenate((np.zeros(reach), onset, np.zeros(reach)))
        peak = np.lib.stride_tricks.sliding_window_view(padded, 2 * reach + 1)[at].max(axis=1)
        # Against the mean of the beats either side: a bass onset on every beat is no bar.
        steps = np.maximum(1, np.rint(periods / STEP)).astype(np.int64)
        j = np.arange(len(at))[:, None]
        last = len(at) - 1
        around = peak[np.clip(j - steps, 0, last)] + peak[np.clip(j + steps, 0, last)]
        score += (s.bass_gain * (peak[:, None] - 0.5 * around)).astype(np.float32)
    out: np.ndarray = (s.weight * np.tanh(score)).astype(np.float32)
    return np.repeat(out, STEP, axis=0)[:n]
