#!/usr/bin/python3
"""Writes a random-weight multilingual Whisper model in whisper.cpp's ggml
format, for tests and benchmarks (no real weights exist on these machines),
of any shape whisper.cpp reads: the base model's (--state 512 --layers 6
--heads 8) or a turbo v3 model's (--shape turbo: 32 encoder layers and 4
decoder layers of 1,280, 20 heads, 128 mel bands, the 51,866-token
vocabulary of 100 languages; 1.6 GB in f16).

--scripted makes the decoder's output independent of its input: the final
layer norm has zero weight, so every step sees the same logits. The word
"слово" wins among text tokens, so every window opens with it (whisper.cpp
suppresses the end token first and the early timestamps here are hopeless);
then timestamps and the word alternate until the timestamps run out or the
end token wins. Every decode therefore holds at least one "слово" segment,
whatever temperature whisper.cpp falls back to. Language detection picks "ru".

--reading makes the decoder read a sentence of speech's length in every
window instead, whatever the audio: the decoder's blocks add nothing to
the stream (their output projections are zero), so the logits follow the
position alone (its positional embedding is a one-hot), and position p of
a window's text is the word w(1000 + p mod 32) until 100 words are read,
then the timestamp of 29 s and the end token. No repetition for
whisper.cpp's entropy check, no fallback: one encoder run and about a hundred decoder
steps a 30 s window, as English speech takes, so a benchmark's work does
not follow the audio yet is the size of a real call's. Detection says "ru".

usage: make_whisper_model.py OUT [--shape turbo] [--state N] [--layers N]
                             [--encoder-layers N] [--decoder-layers N]
                             [--heads N] [--mels 80|128] [--vocab 51865|51866]
                             [--ftype f16|f32] [--scripted | --reading]
                             [--truncate BYTES]

--layers sets both layer counts; --encoder-layers and --decoder-layers
override it. The file is written as it is made (a turbo model never sits in
memory whole).

--ftype f32 writes an all-f32 file, whose f32 convolutions this ggml cannot
run: the model check refuses it (tests of that refusal only).
"""
import argparse
import os
import struct

import numpy as np

N_TEXT_TOKENS = 50257    # ids 0..50256 carry text; whisper.cpp names the rest
TOKEN_EOT = 50257
TOKEN_SOT = 50258
BLANK_ID = 220           # " ", which whisper.cpp looks up by text
WORD_ID = 1000

# The first timestamp follows the language tokens: 99 languages in a
# 51,865-token vocabulary, 100 (Cantonese added last) in v3's 51,866.
FIRST_TIMESTAMP = {51865: 50364, 51866: 50365}

# --reading: the coordinates of the decoder's stream that carry a word, the
# language and the end; a window's prompt (start, language, task) before
# the text, whose last token's output is the first word; the words read in
# turn and how many a window holds.
READ_WORDS = 32
READ_LANGUAGE = READ_WORDS + 1
READ_END = READ_WORDS + 2
READ_STAMP = READ_WORDS + 3
READ_STAMP_AT = 1450     # 29 s in 20 ms steps
READ_PROMPT = 2
READ_LENGTH = 100
READ_PEAK = 40.0
READ_LOGIT = 20.0

SHAPES = {
    # n_state, encoder layers, decoder layers, heads, mel bands, vocabulary
    "turbo": (1280, 32, 4, 20, 128, 51866),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--shape", choices=sorted(SHAPES))
    ap.add_argument("--state", type=int)
    ap.add_argument("--layers", type=int)
    ap.add_argument("--encoder-layers", type=int)
    ap.add_argument("--decoder-layers", type=int)
    ap.add_argument("--heads", type=int)
    ap.add_argument("--mels", type=int, choices=[80, 128])
    ap.add_argument("--vocab", type=int, choices=sorted(FIRST_TIMESTAMP))
    ap.add_argument("--ftype", choices=["f16", "f32"], default="f16")
    ap.add_argument("--scripted", action="store_true")
    ap.add_argument("--reading", action="store_true")
    ap.add_argument("--truncate", type=int, default=0)
    a = ap.parse_args()

    s, enc_layers, dec_layers, heads, n_mels, n_vocab = SHAPES[a.shape] if a.shape else (64, 1, 1, 2, 80, 51865)
    pick = lambda given, default: default if given is None else given
    s, heads, n_mels, n_vocab = pick(a.state, s), pick(a.heads, heads), pick(a.mels, n_mels), pick(a.vocab, n_vocab)
    enc_layers = pick(a.encoder_layers, pick(a.layers, enc_layers))
    dec_layers = pick(a.decoder_layers, pick(a.layers, dec_layers))
    token_beg = FIRST_TIMESTAMP[n_vocab]

    rng = np.random.default_rng(1234)
    n_audio_ctx, n_text_ctx = 1500, 448
    ftype = 1 if a.ftype == "f16" else 0
    wtype = np.float16 if ftype == 1 else np.float32

    out = open(a.out, "wb")
    out.write(struct.pack("<I", 0x67676D6C))
    out.write(struct.pack("<11i", n_vocab, n_audio_ctx, s, heads, enc_layers, n_text_ctx, s, heads, dec_layers,
                          n_mels, ftype))

    n_fft = 201
    out.write(struct.pack("<ii", n_mels, n_fft))
    out.write((np.abs(rng.standard_normal((n_mels, n_fft))) * 0.01).astype(np.float32).tobytes())

    words = bytearray(struct.pack("<i", N_TEXT_TOKENS))
    for i in range(N_TEXT_TOKENS):
        word = " " if i == BLANK_ID else (" слово" if i == WORD_ID else " w%d" % i)
        b = word.encode("utf-8")
        words += struct.pack("<I", len(b)) + b
    out.write(words)

    def tensor(name, shape, data_type, values=None):
        # shape in ggml order (ne[0] first); numpy data is the reverse.
        arr = values if values is not None else rng.standard_normal(tuple(reversed(shape))) * 0.05
        arr = np.asarray(arr, dtype=data_type).reshape(tuple(reversed(shape)))
        t = 1 if data_type == np.float16 else 0
        nb = name.encode()
        out.write(struct.pack("<iii", len(shape), len(nb), t))
        out.write(struct.pack("<%di" % len(shape), *shape))
        out.write(nb)
        out.write(arr.tobytes())

    f32 = np.float32
    vtype = np.float16 if ftype == 1 else np.float32
    tensor("encoder.positional_embedding", [s, n_audio_ctx], f32)
    tensor("encoder.conv1.weight", [3, n_mels, s], vtype)
    tensor("encoder.conv1.bias", [1, s], f32)
    tensor("encoder.conv2.weight", [3, s, s], vtype)
    tensor("encoder.conv2.bias", [1, s], f32)
    tensor("encoder.ln_post.weight", [s], f32, np.ones(s))
    tensor("encoder.ln_post.bias", [s], f32, np.zeros(s))
    for i in range(enc_layers):
        p = "encoder.blocks.%d." % i
        block(tensor, p, s, wtype, f32, cross=False)

    positions = None
    if a.reading:
        positions = np.zeros((n_text_ctx, s))
        positions[0, READ_LANGUAGE] = READ_PEAK            # detection reads position 0
        for p in range(n_text_ctx):
            read = p - READ_PROMPT
            if read >= 0:
                coordinate = 1 + read % READ_WORDS if read < READ_LENGTH else (READ_STAMP if read == READ_LENGTH
                                                                               else READ_END)
                positions[p, coordinate] = READ_PEAK
    tensor("decoder.positional_embedding", [s, n_text_ctx], f32, positions)
    embedding = rng.standard_normal((n_vocab, s)) * 0.05
    ln_bias = np.zeros(s)
    ln_weight = np.ones(s)
    if a.scripted:
        # Logits = embedding . ln_bias: every token's score sits in the first
        # coordinate; the rest stay small.
        ln_weight = np.zeros(s)
        ln_bias[0] = 1.0
        embedding[:, 0] = -30.0                    # ordinary text: never chosen
        embedding[:, 1:] *= 0.01
        embedding[WORD_ID, 0] = 5.0
        embedding[TOKEN_EOT, 0] = 3.0
        embedding[TOKEN_SOT + 1 + 4, 0] = 4.0      # language index 4 is "ru"
        embedding[token_beg + 51:, 0] = 0.0        # timestamps after the first second
    if a.reading:
        # The final layer norm scales the one-hot to sqrt(width): the chosen
        # token's logit is READ_LOGIT at any width, far above the timestamps'
        # mass (ln 1501 = 7.3) and every other token's (about 0).
        embedding *= 0.01
        value = READ_LOGIT / np.sqrt(s)
        for k in range(READ_WORDS):
            embedding[WORD_ID + k, 1 + k] = value
        embedding[TOKEN_SOT + 1 + 4, READ_LANGUAGE] = value  # language index 4 is "ru"
        embedding[TOKEN_EOT, READ_END] = value
        # whisper.cpp takes a window's text only up to its last timestamp
        # (a window without one fails unless the audio ends in it): the
        # sentence ends at 29 s, where the next window starts.
        embedding[token_beg + READ_STAMP_AT, READ_STAMP] = value
    tensor("decoder.token_embedding.weight", [s, n_vocab], wtype, embedding)
    del embedding
    tensor("decoder.ln.weight", [s], f32, ln_weight)
    tensor("decoder.ln.bias", [s], f32, ln_bias)
    for i in range(dec_layers):
        p = "decoder.blocks.%d." % i
        block(tensor, p, s, wtype, f32, cross=True, silent=a.reading)

    out.close()
    if a.truncate:
        os.truncate(a.out, a.truncate)


def block(tensor, p, s, wtype, f32, cross, silent=False):
    # silent: the block computes as any other but adds nothing to the stream.
    zero = lambda *shape: np.zeros(tuple(reversed(shape))) if silent else None
    tensor(p + "mlp_ln.weight", [s], f32, np.ones(s))
    tensor(p + "mlp_ln.bias", [s], f32, np.zeros(s))
    tensor(p + "mlp.0.weight", [s, 4 * s], wtype)
    tensor(p + "mlp.0.bias", [4 * s], f32)
    tensor(p + "mlp.2.weight", [4 * s, s], wtype, zero(4 * s, s))
    tensor(p + "mlp.2.bias", [s], f32, zero(s))
    for attn in (["attn", "cross_attn"] if cross else ["attn"]):
        q = p + attn
        tensor(q + "_ln.weight", [s], f32, np.ones(s))
        tensor(q + "_ln.bias", [s], f32, np.zeros(s))
        # silent: zero queries too, so no attention score of a random
        # encoder's output can overflow into the (zero) output.
        tensor(q + ".query.weight", [s, s], wtype, zero(s, s))
        tensor(q + ".query.bias", [s], f32, zero(s))
        tensor(q + ".key.weight", [s, s], wtype)
        tensor(q + ".value.weight", [s, s], wtype)
        tensor(q + ".value.bias", [s], f32)
        tensor(q + ".out.weight", [s, s], wtype, zero(s, s))
        tensor(q + ".out.bias", [s], f32, zero(s))


if __name__ == "__main__":
    main()
