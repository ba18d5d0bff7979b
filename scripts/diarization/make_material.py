#!/usr/bin/python3
"""Makes synthetic conversations for measuring the diarizer (espeak-ng, flite, sox).

    make_material.py OUT_DIR [--set tuning|held-out|all]

Writes OUT_DIR/<set>/<name>.wav (16 kHz mono 16-bit) and <name>.truth with one
"start end speaker" line per turn (the audible part of the turn). The "tuning"
set speaks with espeak-ng voices and their variants; the "held-out" set with
flite's voices only, so a figure measured on it was never tuned on. Both use
sox pitch and tempo changes, turns of 1-8 s, gaps of 0.2-1 s, 1 to 4 speakers
and a few recordings with low-level noise. Seeded: the same files every run.
"""
import argparse
import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

RATE = 16000

SENTENCES_EN = [
    "Good morning, thank you for calling. How can I help you today?",
    "Hello. I would like to ask about the order I placed last week.",
    "Of course. Could you tell me the order number, please?",
    "Yes, it is four five seven, two one nine.",
    "Let me check that for you.",
    "It was sent on Monday from our warehouse in the north.",
    "That is strange. The tracking page still says it is being prepared.",
    "I see. I will open a ticket and call the delivery company right now.",
    "Thank you. Can you also send me an email when you know more?",
    "Certainly.",
    "You will hear from us before the end of the day.",
    "Great, that helps a lot.",
    "Have a nice day.",
    "We should move the meeting to Thursday afternoon.",
    "Sure, that works for me.",
    "The budget for the next quarter is still under review by finance.",
    "Did anyone look at the numbers from the last campaign?",
    "Not yet, but I can have a summary ready by tomorrow morning.",
    "Okay.",
    "The new release fixes the crash on startup and makes the import faster.",
    "Who is going to write the notes for the customer?",
    "I can do it, as long as somebody reviews them before they go out.",
    "Right, let's stop here and continue next week.",
    "Is the weather going to be any better on the weekend?",
    "They say it will rain until Sunday, and then it gets warmer.",
    "My train was late again this morning, almost forty minutes.",
    "Please repeat the last part, the line was breaking up.",
    "No problem.",
]
SENTENCES_RU = [
    "Добрый день, спасибо, что позвонили.",
    "Я хотел бы узнать о заказе, который сделал на прошлой неделе.",
    "Конечно, назовите, пожалуйста, номер заказа.",
    "Да, это четыре пять семь, два один девять.",
    "Сейчас я проверю.",
    "Его отправили в понедельник с нашего склада.",
    "Странно, на сайте написано, что он ещё собирается.",
    "Хорошо, я открою заявку и позвоню в службу доставки.",
    "Спасибо большое.",
    "Вы получите ответ до конца дня.",
]

# A speaker: (engine, voice, sox effects, text language). Tuning: espeak-ng only.
def tuning_speakers():
    out = []
    for lang, text in (("en", "en"), ("en-us", "en"), ("en-gb-scotland", "en"), ("ru", "ru"), ("de", "en")):
        for variant in ("m1", "m2", "m3", "m4", "m6", "m7", "f1", "f2", "f3", "f4", "f5", "Andy", "Annie", "Michael", "Alex", "Linda", "norbert", "grandma", "Denis"):
            out.append(("espeak", f"{lang}+{variant}", [], text))
    perturbed = []
    rng = random.Random(11)
    for s in out[:40]:
        perturbed.append((s[0], s[1], ["pitch", str(rng.choice([-350, -250, 250, 350])), "tempo", str(rng.choice([0.9, 1.1]))], s[3]))
    return out + perturbed

def held_out_speakers():
    base = [("flite", v, [], "en") for v in ("awb", "rms", "slt", "kal16")]
    perturbed = [("flite", "slt", ["pitch", "-300"], "en"), ("flite", "awb", ["pitch", "300", "tempo", "1.1"], "en"),
                 ("flite", "rms", ["pitch", "-250", "tempo", "0.9"], "en"), ("flite", "kal16", ["pitch", "350"], "en"),
                 ("flite", "slt", ["tempo", "1.15"], "en"), ("flite", "rms", ["pitch", "200"], "en")]
    return base + perturbed

def identity(s):
    # Two speakers of one recording never share a voice: espeak-ng's variant
    # or flite's voice, whatever the language or the sox changes.
    return s[1].split("+")[-1]

def pick(speakers, n, rng):
    while True:
        chosen = rng.sample(speakers, n)
        if len({identity(s) for s in chosen}) == n:
            return chosen

def speaker_name(s):
    return s[0] + ":" + s[1] + ("(" + " ".join(s[2]) + ")" if s[2] else "")

def synthesise(s, text, work):
    wav = os.path.join(work, "turn.wav")
    out = os.path.join(work, "turn.raw")
    if s[0] == "espeak":
        subprocess.run(["espeak-ng", "-v", s[1], "-w", wav, text], check=True)
    else:
        subprocess.run(["flite", "-voice", s[1], "-t", text, "-o", wav], check=True)
    subprocess.run(["sox", "-q", wav, "-r", str(RATE), "-c", "1", "-e", "signed-integer", "-b", "16", "-t", "raw", out] + s[2],
                   check=True)
    samples = array.array("h")
    with open(out, "rb") as f:
        samples.frombytes(f.read())
    return [x / 32768.0 for x in samples]

def make_recording(path, speakers, rng, turns, noise):
    sentences = {"en": SENTENCES_EN, "ru": SENTENCES_RU}
    audio = [0.0] * int(rng.uniform(0.2, 1.0) * RATE)
    truth = []
    order = list(range(len(speakers)))
    last = None
    with tempfile.TemporaryDirectory() as work:
        for t in range(turns):
            choices = [i for i in order if i != last] or order
            who = choices[0] if t < len(speakers) else rng.choice(choices)
            if t < len(speakers):
                who = order[t]
            s = speakers[who]
            pool = sentences[s[3]]
            samples = []
            # A turn of one to three sentences, about 1-8 s.
            for _ in range(rng.choice([1, 1, 2, 2, 3])):
                samples += synthesise(s, rng.choice(pool), work)
                if len(samples) > 8 * RATE:
                    break
            loud = [i for i, x in enumerate(samples) if abs(x) > 0.01]
            if loud:
                truth.append((len(audio) + loud[0], len(audio) + loud[-1] + 1, who))
            audio += samples
            audio += [0.0] * int(rng.uniform(0.2, 1.0) * RATE)
            last = who
    if noise:
        level = 10 ** (noise / 20)
        audio = [x + rng.gauss(0, level) for x in audio]
    pcm = array.array("h", (max(-32768, min(32767, int(round(x * 32767)))) for x in audio))
    with wave.open(path + ".wav", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    with open(path + ".truth", "w") as f:
        f.write("# " + " | ".join(speaker_name(s) for s in speakers) + "\n")
        for a, b, who in truth:
            f.write(f"{a / RATE:.3f} {b / RATE:.3f} {who}\n")

def make_set(out, name, speakers, count, seed):
    rng = random.Random(seed)
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        n = [1, 2, 2, 2, 3, 4][i % 6]
        chosen = pick(speakers, n, rng)
        turns = 1 + rng.randint(3, 6) if n == 1 else n * rng.randint(3, 5)
        noise = -50 if i % 5 == 4 else None
        make_recording(os.path.join(folder, f"{name}-{i:02d}-{n}spk"), chosen, rng, turns, noise)
        print(f"{name}-{i:02d}: " + " | ".join(speaker_name(s) for s in chosen), file=sys.stderr)

def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--set", default="all", choices=["tuning", "held-out", "all"])
    p.add_argument("--count", type=int, default=24)
    a = p.parse_args()
    if a.set in ("tuning", "all"):
        make_set(a.out, "tuning", tuning_speakers(), a.count, 1)
    if a.set in ("held-out", "all"):
        make_set(a.out, "held-out", held_out_speakers(), a.count, 2)

if __name__ == "__main__":
    main()
