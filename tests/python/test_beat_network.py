"""The trained beat analysis: its numpy network against torch's, its features and its decoder."""

import json
import sys
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

from kinetra_tools.analysis import barpointer, network, offline, viterbi  # noqa: E402
from kinetra_tools.analysis.spectrum import Spectrum  # noqa: E402

TRAINING = Path(__file__).resolve().parents[2] / "training"


def small_net(causal, features=12):
    torch = pytest.importorskip("torch")
    sys.path.insert(0, str(TRAINING))
    try:
        import train
    finally:
        sys.path.remove(str(TRAINING))
    torch.manual_seed(5)
    rng = np.random.default_rng(5)
    net = train.net_class()(features, rng.normal(size=features), rng.uniform(0.5, 2, features),
                            channels=6, blocks=4, causal=causal)
    net.eval()
    arrays = {k: v.detach().numpy() for k, v in net.state_dict().items()}
    meta = {"blocks": 4, "causal": causal, "lookahead": 5 if causal else 0}
    arrays["meta"] = np.frombuffer(json.dumps(meta).encode(), dtype=np.uint8)
    return torch, net, network.BeatNetwork(arrays)


@pytest.mark.parametrize("causal", [False, True])
def test_numpy_forward_pass_equals_torch(causal):
    torch, net, model = small_net(causal)
    x = np.random.default_rng(6).normal(size=(300, 12)).astype(np.float32) * 3
    with torch.no_grad():
        expected = torch.sigmoid(net(torch.from_numpy(x.T[None].copy())))[0].numpy().T
    np.testing.assert_allclose(network.activations(x, model), expected, atol=1e-5, rtol=0)
    if causal:
        # Frames to come change nothing before them.
        later = x.copy()
        later[200:] = 0
        np.testing.assert_allclose(network.activations(later, model)[:200], expected[:200],
                                   atol=1e-5, rtol=0)


@pytest.mark.parametrize("causal", [False, True])
def test_a_forward_pass_gives_the_activations_of_the_whole_run_whatever_its_blocks(causal):
    _, _, model = small_net(causal)
    x = np.random.default_rng(7).normal(size=(300, 12)).astype(np.float32) * 3
    whole = network.activations(x, model)
    run = network.ForwardPass(model)
    cuts = [0, 1, 2, 9, 40, 41, 170, 300]
    parts = [run.push(x[a:b]) for a, b in zip(cuts, cuts[1:])]
    # A causal network answers each frame as it comes; the offline one a fixed lag behind.
    assert sum(map(len, parts)) == 300 - run.lag and (run.lag == 0) == causal
    got = np.concatenate(parts + [run.finish()])
    np.testing.assert_array_equal(got, whole)


def test_shipped_weights_load_and_fit_the_features():
    net = network.offline_network()
    assert net["mean"].shape == net["std"].shape == (net["input.weight"].shape[1],)
    assert net["input.weight"].shape[1] == 2 * Spectrum(11025.0).bands.shape[1]
    assert network.WEIGHTS.stat().st_size < 4 << 20


def test_spectrum_does_not_depend_on_how_the_audio_is_cut_into_blocks():
    rng = np.random.default_rng(1)
    samples = rng.normal(size=40000).astype(np.float32)
    whole, pieces = Spectrum(11025.0), Spectrum(11025.0)
    whole.feed(samples)
    cuts = [0, 1, 7, 110, 511, 513, 4000, 4001, 20000, len(samples)]
    for a, b in zip(cuts, cuts[1:]):
        pieces.feed(samples[a:b])
    for s in (whole, pieces):
        s.finish()
    assert len(whole.features()) == len(samples) // whole.hop + 1
    np.testing.assert_array_equal(whole.features(), pieces.features())


def test_hearing_a_recording_keeps_what_the_whole_spectrum_gives():
    from kinetra_tools.analysis import hear
    from kinetra_tools.analysis.audio import AudioFile

    rng = np.random.default_rng(2)
    samples = (rng.normal(size=11025 * 9) * 0.1).astype(np.float32)
    samples[::5512] += 0.9                    # clicks

    def blocks():
        cuts = [0, 700, 700, 30000, 30001, 61000, len(samples)]
        return (samples[a:b] for a, b in zip(cuts, cuts[1:]))

    heard = hear(AudioFile(11025.0, None, blocks))
    whole = Spectrum(11025.0)
    whole.feed(samples)
    whole.finish()
    features = whole.features()
    np.testing.assert_array_equal(heard.act, network.activations(features))
    np.testing.assert_array_equal(heard.onset, offline.onsets(features))
    assert (heard.samples, heard.fps, heard.peak) == (whole.samples, whole.fps, whole.peak)


def activations(bpm, meter, seconds=30.0, fps=100.0, start=1.0, strength=0.9):
    n = int(seconds * fps)
    act = np.full((n, 2), 0.01)
    beats = np.arange(start * fps, n - 1, 60 * fps / bpm)
    for k, b in enumerate(beats):
        act[int(round(b)), 0] = strength
        if k % meter == 0:
            act[int(round(b)), 1] = strength * 0.9
    return act, beats


FLAT = (np.array([40.0, 240.0]), np.array([0.0, 0.0]))


def decode(act, meters, bpm_range, meter_log, fps=100.0, **options):
    model = barpointer.BarPointer(fps, meter_log, bpm_range, *FLAT)
    assert model.meters == meters
    frames, positions, meter, _ = viterbi.best_path(act, model, **options)
    kept = offline.trim(frames, act[:, 0], 0.1)
    return frames[kept], positions[kept], meter


ALL_METERS = (2, 3, 4, 5, 6, 7)


@pytest.mark.parametrize("bpm, meter, meters, shares", [
    (97.0, 3, (3, 4), ()), (128.0, 4, (3, 4), ()), (174.0, 4, (3, 4), ()), (62.0, 3, (3, 4), ()),
    # With every meter in the state space, 3 and 4 are still found, and the others too.
    (97.0, 3, ALL_METERS, (0.04, 0.01)), (128.0, 4, ALL_METERS, (0.04, 0.01)),
    (62.0, 3, ALL_METERS, (0.04, 0.01)), (110.0, 2, ALL_METERS, (0.04, 0.01)),
    (140.0, 5, ALL_METERS, (0.04, 0.01)), (100.0, 6, ALL_METERS, (0.04, 0.01)),
    (150.0, 7, (3, 4, 5, 6, 7), (0.04,)),
])
def test_decoder_finds_tempo_meter_and_downbeats(bpm, meter, meters, shares):
    act, beats = activations(bpm, meter)
    frames, positions, found = decode(act, meters, (40.0, 240.0),
                                      barpointer.meter_prior(None, 0.3, *shares))
    assert found == meter
    assert len(frames) == len(beats)
    assert np.max(np.abs(frames - np.round(beats))) <= 1
    assert list(positions) == [k % meter for k in range(len(beats))]


def test_meter_prior_keeps_three_and_four_likeliest():
    # The live follower asks for 3 and 4 alone.
    assert set(barpointer.meter_prior(None, 0.2)) == {3, 4}
    assert barpointer.meter_prior(5, 0.2) == {5: 0.0}
    assert tuple(barpointer.meter_prior(None, 0.2, 0.1)) == (3, 4, 5, 6, 7)
    for three in (0.2, 0.5, 0.01):
        prior = barpointer.meter_prior(None, three, 0.1, 0.05)
        assert tuple(prior) == ALL_METERS
        assert sum(np.exp(list(prior.values()))) <= 1 + 1e-12
        assert min(prior[3], prior[4]) >= max(prior[m] for m in (2, 5, 6, 7))
    for shares in ((0.6,), (0.3, 0.3), (-0.1,)):
        with pytest.raises(ValueError, match="share"):
            barpointer.meter_prior(None, 0.2, *shares)


@pytest.mark.parametrize("meter", [2, 5, 7])
def test_decoder_keeps_a_fixed_meter(meter):
    # Bars of four heard, but the caller fixed the meter.
    act, beats = activations(120.0, 4)
    frames, positions, found = decode(act, (meter,), (40.0, 240.0), {meter: 0.0})
    assert found == meter and len(frames) == len(beats)
    assert list(positions) == [(k + positions[0]) % meter for k in range(len(beats))]


def varied(seconds=150.0, fps=100.0, seed=3):
    """Activations of a song whose tempo wanders and steps, with noise and a quiet passage."""
    rng = np.random.default_rng(seed)
    n = int(seconds * fps)
    act = rng.uniform(0.0, 0.15, size=(n, 2))
    t, k = 0.7 * fps, 0
    while t < n - 1:
        bpm = 118 + 10 * np.sin(t / 2000) + (30 if t > n / 2 else 0)
        if not 5000 < t < 5600:
            act[int(t), 0] = rng.uniform(0.5, 0.95)
            act[int(t), 1] = rng.uniform(0.3, 0.8) if k % 4 == 0 else rng.uniform(0.0, 0.3)
        t += 60 * fps / bpm
        k += 1
    return act


def test_checkpointed_decode_equals_the_whole_decode_bit_for_bit():
    act = varied()
    model = barpointer.BarPointer(100.0, barpointer.meter_prior(None, 0.3, 0.04, 0.01), (50.0, 220.0), *FLAT)
    whole = viterbi.best_path(act, model)
    # Renormalised within the recording, and a decode of many stretches, however they fall.
    assert len(act) > 3 * viterbi.RENORMALISE
    for checkpoint in (model.periods[0] * 7, 1000, 4099, len(act) - 5):
        part = viterbi.best_path(act, model, checkpoint=int(checkpoint))
        np.testing.assert_array_equal(part.frames, whole.frames)
        np.testing.assert_array_equal(part.positions, whole.positions)
        assert (part.meter, part.score) == (whole.meter, whole.score)
    assert whole.meter == 4 and len(whole.frames) > 250


def test_path_score_compares_constrained_decodes():
    act, _ = activations(128.0, 4)
    prior = barpointer.meter_prior(None, 0.3, 0.04, 0.01)
    free = viterbi.best_path(act, barpointer.BarPointer(100.0, prior, (40.0, 240.0), *FLAT))
    fixed = {m: viterbi.best_path(act, barpointer.BarPointer(100.0, {m: prior[m]}, (40.0, 240.0), *FLAT))
             for m in ALL_METERS}
    # The free decode is the best of the decodes of each meter alone, in the same terms.
    assert free.score == pytest.approx(max(p.score for p in fixed.values()), abs=1e-3)
    assert max(fixed, key=lambda m: fixed[m].score) == free.meter == 4
    assert all(fixed[m].score < free.score - 1 for m in ALL_METERS if m != 4)


def test_bar_extra_moves_the_downbeats():
    act, beats = activations(120.0, 4)
    act[:, 1] = 0.01                                  # the network has no say on bars
    model = barpointer.BarPointer(100.0, {4: 0.0}, (40.0, 240.0), *FLAT)
    extra = np.zeros((len(act), len(model.periods)), dtype=np.float32)
    wanted = np.round(beats[2::4]).astype(int)
    extra[wanted] = 5.0
    frames, positions, _, _ = viterbi.best_path(act, model, extra)
    assert set(frames[positions == 0]) <= set(wanted) | set(wanted + 1) | set(wanted - 1)
    assert np.sum(positions == 0) >= len(wanted) - 1
    with pytest.raises(ValueError, match="bar_extra"):
        viterbi.best_path(act, model, extra[:, :-1])


def test_decoder_keeps_the_pulse_through_a_quiet_passage():
    act, beats = activations(120.0, 4, seconds=40)
    act[1500:2500] = 0.01
    frames, positions, _ = decode(act, (3, 4), (40.0, 240.0), barpointer.meter_prior(None, 0.3))
    assert len(frames) == len(beats)
    assert np.max(np.abs(frames - np.round(beats))) <= 1


def test_decoder_keeps_to_a_tempo_range():
    act, beats = activations(150.0, 4)
    # 60-120 BPM: every other beat (75), never the dotted 100.
    frames, _, _ = decode(act, (4,), (60.0, 120.0), {4: 0.0})
    assert np.median(np.diff(frames)) == pytest.approx(80, abs=1)
    # An exact tempo is a range too, even one that is not a whole number of frames.
    for fps in (100.0, 100.227):
        act, beats = activations(100.0, 4, seconds=60, fps=fps)
        frames, _, _ = decode(act, (4,), (100.0, 100.0), {4: 0.0}, fps)
        assert len(frames) == len(beats)
        assert np.max(np.abs(frames - np.round(beats))) <= 1


def test_decoder_follows_a_tempo_step():
    first, _ = activations(105.0, 4, seconds=20)
    second, _ = activations(160.0, 4, seconds=20, start=0.0)
    act = np.concatenate((first, second))
    frames, _, _ = decode(act, (4,), (50.0, 220.0), {4: 0.0})
    gaps = np.diff(frames)
    assert np.median(gaps[frames[1:] < 1900]) == pytest.approx(6000 / 105, abs=1)
    assert np.median(gaps[frames[:-1] > 2200]) == pytest.approx(6000 / 160, abs=1)
