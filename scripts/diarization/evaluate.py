#!/usr/bin/python3
"""Scores diarizers on material from make_material.py.

    evaluate.py DIR [NAME=OSTRELCTL[@JSON] ...] [--collar 0.25]

Runs "OSTRELCTL diarize FILE" for every DIR/*.wav (default: build/tools/ostrelctl/ostrelctl)
and prints, per recording and per diarizer, the diarization error rate
(missed + false-alarm + confused speech over the reference speech, outside a
collar around every reference boundary, best one-to-one speaker mapping) and
the number of speakers found beside the true one, then the mean and the worst.
"""
import argparse
import glob
import itertools
import os
import subprocess
import sys
import time

STEP = 0.01

def frames(spans, count):
    out = [None] * count
    for a, b, who in spans:
        for f in range(max(0, int(round(a / STEP))), min(count, int(round(b / STEP)))):
            out[f] = who
    return out

def der(truth, hyp, collar):
    end = max([b for _, b, _ in truth + hyp] + [0])
    count = int(end / STEP) + 2
    ref = frames(truth, count)
    out = frames(hyp, count)
    scored = [True] * count
    for a, b, _ in truth:
        for edge in (a, b):
            for f in range(max(0, int((edge - collar) / STEP)), min(count, int((edge + collar) / STEP))):
                scored[f] = False
    overlap = {}
    for f in range(count):
        if scored[f] and ref[f] is not None and out[f] is not None:
            overlap[(out[f], ref[f])] = overlap.get((out[f], ref[f]), 0) + 1
    hyps = sorted({h for _, _, h in hyp})
    refs = sorted({r for _, _, r in truth})
    best = {}
    if len(hyps) <= 8 and len(refs) <= 8:
        best_total = -1
        small, large = (hyps, refs) if len(hyps) <= len(refs) else (refs, hyps)
        for perm in itertools.permutations(large, len(small)):
            pairs = list(zip(small, perm)) if small is hyps else [(p, s) for s, p in zip(small, perm)]
            total = sum(overlap.get(p, 0) for p in pairs)
            if total > best_total:
                best_total, best = total, dict(pairs)
    else:  # greedy beyond that
        for (h, r), _ in sorted(overlap.items(), key=lambda kv: -kv[1]):
            if h not in best and r not in best.values():
                best[h] = r
    speech = errors = 0
    for f in range(count):
        if not scored[f]:
            continue
        if ref[f] is not None:
            speech += 1
            if out[f] is None or best.get(out[f]) != ref[f]:
                errors += 1
        elif out[f] is not None:
            errors += 1
    return errors / speech if speech else 0.0, len(hyps)

def read_truth(path):
    spans = []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        a, b, who = line.split()
        spans.append((float(a), float(b), who))
    return spans

def run(binary, wav):
    start = time.monotonic()
    binary, _, config = binary.partition("@")
    out = subprocess.run([binary, "diarize", wav] + (["--config", config] if config else []),
                         check=True, capture_output=True, text=True).stdout
    spans = []
    for line in out.splitlines():
        a, b, who = line.split("\t")
        spans.append((float(a), float(b), who))
    return spans, time.monotonic() - start

def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("diarizers", nargs="*", help="NAME=PATH of an ostrelctl, or NAME=PATH@JSON to try diarizer settings")
    p.add_argument("--collar", type=float, default=0.25)
    a = p.parse_args()
    diarizers = [d.split("=", 1) for d in a.diarizers] or [["current", "build/tools/ostrelctl/ostrelctl"]]
    wavs = sorted(glob.glob(os.path.join(a.dir, "*.wav")))
    if not wavs:
        sys.exit("no recordings in " + a.dir)
    header = f"{'recording':28} {'spk':>3}" + "".join(f" | {name[:14]:>14} DER spk" for name, _ in diarizers)
    print(header)
    results = {name: [] for name, _ in diarizers}
    for wav in wavs:
        truth = read_truth(wav[:-4] + ".truth")
        true_speakers = len({w for _, _, w in truth})
        line = f"{os.path.basename(wav)[:-4]:28} {true_speakers:3}"
        for name, binary in diarizers:
            hyp, _ = run(binary, wav)
            rate, found = der(truth, hyp, a.collar)
            results[name].append((rate, found == true_speakers))
            line += f" | {rate:18.3f} {found:3}"
        print(line, flush=True)
    for name, rows in results.items():
        rates = [r for r, _ in rows]
        right = sum(1 for _, ok in rows if ok)
        print(f"{name}: mean DER {sum(rates) / len(rates):.3f}, worst {max(rates):.3f}, "
              f"over 0.15: {sum(1 for r in rates if r > 0.15)}, right speaker count {right}/{len(rows)}")

if __name__ == "__main__":
    main()
