#!/usr/bin/python3
"""Makes the two channels of a Russian call for the service benchmark (espeak-ng, sox).

    make_call_speech.py OUT_DIR [--seconds N]

Writes OUT_DIR/mic.f32 and OUT_DIR/sys.f32 (16 kHz mono float32, N seconds
each, 600 by default). The channels take turns of one to three sentences with
short gaps: the microphone with one espeak-ng voice, the system side with two
others taking turns, so diarization finds more than one speaker there.
Seeded: the same files every run.
"""
import argparse
import array
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diarization"))
from make_material import RATE, SENTENCES_RU, synthesise  # noqa: E402

MIC = ("espeak", "ru+m3", [], "ru")
FAR = [("espeak", "ru+f3", [], "ru"), ("espeak", "ru+m7", ["pitch", "-200"], "ru")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--seconds", type=int, default=600)
    a = p.parse_args()
    total = a.seconds * RATE
    rng = random.Random(5)
    cache = {}
    mic = array.array("f")
    far = array.array("f")
    with tempfile.TemporaryDirectory() as work:
        turn = 0
        while len(mic) < total:
            speaker = MIC if turn % 2 == 0 else FAR[rng.randrange(len(FAR))]
            samples = []
            for _ in range(rng.choice([1, 2, 3])):
                key = (speaker[1], rng.randrange(len(SENTENCES_RU)))
                if key not in cache:
                    cache[key] = synthesise(speaker, SENTENCES_RU[key[1]], work)
                samples += cache[key]
            samples += [0.0] * int(rng.uniform(0.2, 1.0) * RATE)
            quiet = [0.0] * len(samples)
            mic.extend(samples if speaker is MIC else quiet)
            far.extend(quiet if speaker is MIC else samples)
            turn += 1
    os.makedirs(a.out, exist_ok=True)
    for name, channel in (("mic.f32", mic), ("sys.f32", far)):
        with open(os.path.join(a.out, name), "wb") as f:
            channel[total:] = array.array("f")
            channel.tofile(f)


if __name__ == "__main__":
    main()
