"""Asking ffprobe for a file's length: the container's or its audio's, exactly, and a
short reason (never a hang) when it cannot tell."""

import os
import shutil
import subprocess
import wave
from fractions import Fraction

import pytest

from kinetra_tools.ffmpeg import ProbeError, probe_seconds

needs_ffmpeg = pytest.mark.skipif(shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None,
                                  reason="needs ffmpeg and ffprobe")


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    """A WAV of 1.5 s plus one sample at 8 kHz, a silent 2 s video and a file of no format."""
    folder = tmp_path_factory.mktemp("media")
    with wave.open(str(folder / "tone.wav"), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\x00\x01" * 12001)
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=size=64x64:rate=10",
                    "-t", "2", str(folder / "silent.mp4")], check=True)
    (folder / "junk.bin").write_bytes(b"not a media file " * 8)
    return folder


@needs_ffmpeg
@pytest.mark.parametrize("name, audio_stream, expected", [
    ("tone.wav", False, Fraction(1500125, 1000000)),   # ffprobe's microseconds, as written
    ("tone.wav", True, Fraction(1500125, 1000000)),
    ("silent.mp4", False, Fraction(2)),
    ("silent.mp4", True, "no audio in it"),
    ("junk.bin", False, "Invalid data"),
    ("junk.bin", True, "Invalid data"),
    ("missing.wav", False, "No such file"),
])
def test_the_length_or_why_there_is_none(media, name, audio_stream, expected):
    if isinstance(expected, Fraction):
        assert probe_seconds(str(media / name), audio_stream=audio_stream) == expected
    else:
        with pytest.raises(ProbeError, match=expected):
            probe_seconds(str(media / name), audio_stream=audio_stream)


def test_an_ffprobe_that_hangs_is_given_up_on(tmp_path, monkeypatch):
    stuck = tmp_path / "ffprobe"
    stuck.write_text("#!/bin/sh\nexec sleep 60\n")
    stuck.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}{os.pathsep}{os.environ.get('PATH', '')}")
    with pytest.raises(ProbeError, match="no answer in 0.2 s"):
        probe_seconds(os.devnull, timeout=0.2)


def test_without_ffprobe_the_error_says_to_install_it(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(ValueError, match="ffprobe not found: install FFmpeg") as error:
        probe_seconds(os.devnull)
    assert not isinstance(error.value, ProbeError)
