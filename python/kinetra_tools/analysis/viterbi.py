"""The offline decoder: the likeliest path of beats through a whole recording (Viterbi).

The states are those of the bar-pointer model (``barpointer``) laid out per
beat: (meter, the beat's place in the bar, tempo). A beat of tempo k follows
the one before it by exactly ``periods[k]`` frames, at the next place in the
bar of the same meter, the tempo moving between them as the model allows.
Each beat scores the model's observation at its frame (the activations first
widened by a frame either side: a beat lands on whole frames, the network's
peak may sit between two) and the tempo prior; the first beat the prior of its
meter. A path runs through the whole recording, from a beat within a period of
its start to one within a period of its end, so a quiet passage keeps the pulse
of the music around it.

Since a beat depends only on beats at least a shortest period earlier, the
scores of a block of frames that long are computed together, as arrays; only
which tempo each beat came from is kept per frame (one byte a state), and the
scores themselves in a ring as long as the longest period.
"""

from __future__ import annotations

import numpy as np

from .barpointer import BarPointer

START = 127             # "the path starts here" in the back pointers


def widened(values: np.ndarray) -> np.ndarray:
    """Each frame's value the largest of its own and its neighbours' (float64)."""
    a = values.astype(np.float64)
    wide = a.copy()
    wide[1:] = np.maximum(wide[1:], a[:-1])
    wide[:-1] = np.maximum(wide[:-1], a[1:])
    return wide


def best_path(act: np.ndarray, model: BarPointer) -> tuple[np.ndarray, np.ndarray, int]:
    """(beat frames, their places in the bar (0 = a bar's first), meter) of the likeliest
    path for activations ``act`` (frames, 2: beat, downbeat)."""
    n = len(act)
    periods = model.periods
    k_count = len(periods)
    reach = model.reach
    wide = widened(act)
    # Score columns: per meter, a beat that does not start a bar, then one that does.
    columns: list[np.ndarray] = []
    for m in model.meters:
        columns.extend(model.observation(wide[:, 0], wide[:, 1], m))
    gains = np.stack(columns, axis=1).astype(np.float32)

    # States: for each meter, each place in its bar, each tempo.
    meter_of, position, tempo, predecessors, column = [], [], [], [], []
    offset = 0
    for i, m in enumerate(model.meters):
        for b in range(m):
            for k in range(k_count):
                meter_of.append(m)
                position.append(b)
                tempo.append(k)
                column.append(2 * i + (b == 0))
                before = offset + ((b - 1) % m) * k_count
                predecessors.append([before + k + j if 0 <= k + j < k_count else -1
                                     for j in range(-reach, reach + 1)])
        offset += m * k_count
    state_tempo = np.asarray(tempo)
    state_pos = np.asarray(position)
    state_meter = np.asarray(meter_of)
    which = np.asarray(column, dtype=np.int64)
    pred = np.asarray(predecessors)
    s_count = len(state_tempo)
    change = model.move_log[state_tempo].astype(np.float32)    # (states, 2 * reach + 1)
    pred = np.where(pred < 0, 0, pred)
    tempo_log = model.tempo_log
    start = (np.array([model.meter_log[int(m)] for m in state_meter]) + tempo_log[state_tempo]).astype(np.float32)
    state_gain_prior = tempo_log[state_tempo].astype(np.float32)

    ring_size = int(periods[-1]) + int(periods[0]) + 1
    ring = np.full(ring_size * s_count, -np.inf, dtype=np.float32)
    back = np.empty((n, s_count), dtype=np.int8)
    block = int(periods[0])
    step = periods[state_tempo]                          # frames back to a state's previous beat
    pred_t = [np.ascontiguousarray(pred[:, d]) for d in range(pred.shape[1])]
    change_t = [np.ascontiguousarray(change[:, d]) for d in range(change.shape[1])]
    best_score, best_at = -np.inf, (0, 0)
    for t0 in range(0, n, block):
        t = np.arange(t0, min(n, t0 + block))
        source = t[:, None] - step[None, :]              # (frames, states)
        rows = source % ring_size
        base = rows * s_count
        carried = ring.take(base + pred_t[0]) + change_t[0]
        j = np.zeros(carried.shape, dtype=np.int8)
        for d in range(1, len(pred_t)):
            cand = ring.take(base + pred_t[d]) + change_t[d]
            better = cand > carried
            np.maximum(carried, cand, out=carried)
            j[better] = d
        carried[source < 0] = -np.inf
        # A path starts with a beat within a period of the beginning.
        fresh = (start[None, :] >= carried) & (source < 0)
        score = np.where(fresh, start[None, :], carried)
        score += gains[t][:, which]
        score += state_gain_prior[None, :]
        ring.reshape(ring_size, s_count)[t % ring_size] = score
        j[fresh] = START
        back[t] = j
        # and ends with one within a period of the end.
        if t[-1] + int(periods[-1]) >= n:
            last = np.where(t[:, None] + step[None, :] >= n, score, -np.inf)
            top = int(np.argmax(last))
            if last.flat[top] > best_score:
                best_score, best_at = float(last.flat[top]), (int(t[top // s_count]), top % s_count)

    frames: list[int] = []
    positions: list[int] = []
    at, state = best_at
    while True:
        frames.append(at)
        positions.append(int(state_pos[state]))
        came = int(back[at, state])
        if came == START:
            break
        at -= int(step[state])
        state = int(pred[state, came])
    meter = int(state_meter[best_at[1]])
    return np.asarray(frames[::-1]), np.asarray(positions[::-1]), meter
