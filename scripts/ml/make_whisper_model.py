#!/usr/bin/python3
"""Writes a random-weight multilingual Whisper model in whisper.cpp's ggml
format, for tests and benchmarks (no real weights exist on these machines).

--scripted makes the decoder's output independent of its input: the final
layer norm has zero weight, so every step sees the same logits. The word
"слово" wins among text tokens, so every window opens with it (whisper.cpp
suppresses the end token first and the early timestamps here are hopeless);
then timestamps and the word alternate until the timestamps run out or the
end token wins. Every decode therefore holds at least one "слово" segment,
whatever temperature whisper.cpp falls back to. Language detection picks "ru".

usage: make_whisper_model.py OUT [--state N] [--layers N] [--heads N]
                             [--ftype f16|f32] [--scripted] [--truncate BYTES]

--ftype f32 writes an all-f32 file, whose f32 convolutions this ggml cannot
run: the model check refuses it (tests of that refusal only).
"""
import argparse
import struct

import numpy as np

N_VOCAB = 51865          # multilingual: 99 languages
N_TEXT_TOKENS = 50257    # ids 0..50256 carry text; whisper.cpp names the rest
TOKEN_EOT = 50257
TOKEN_SOT = 50258
TOKEN_BEG = 50364        # first timestamp in a 99-language vocabulary
BLANK_ID = 220           # " ", which whisper.cpp looks up by text
WORD_ID = 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--state", type=int, default=64)
    ap.add_argument("--layers", type=int, default=1)
    ap.add_argument("--heads", type=int, default=2)
    ap.add_argument("--ftype", choices=["f16", "f32"], default="f16")
    ap.add_argument("--scripted", action="store_true")
    ap.add_argument("--truncate", type=int, default=0)
    a = ap.parse_args()

    rng = np.random.default_rng(1234)
    s, layers, heads = a.state, a.layers, a.heads
    n_audio_ctx, n_text_ctx, n_mels = 1500, 448, 80
    ftype = 1 if a.ftype == "f16" else 0
    wtype = np.float16 if ftype == 1 else np.float32

    out = bytearray()
    out += struct.pack("<I", 0x67676D6C)
    out += struct.pack("<11i", N_VOCAB, n_audio_ctx, s, heads, layers, n_text_ctx, s, heads, layers, n_mels, ftype)

    n_fft = 201
    out += struct.pack("<ii", n_mels, n_fft)
    out += (np.abs(rng.standard_normal((n_mels, n_fft))) * 0.01).astype(np.float32).tobytes()

    out += struct.pack("<i", N_TEXT_TOKENS)
    for i in range(N_TEXT_TOKENS):
        word = " " if i == BLANK_ID else (" слово" if i == WORD_ID else " w%d" % i)
        b = word.encode("utf-8")
        out += struct.pack("<I", len(b)) + b

    def tensor(name, shape, data_type, values=None):
        # shape in ggml order (ne[0] first); numpy data is the reverse.
        nonlocal out
        arr = values if values is not None else rng.standard_normal(tuple(reversed(shape))) * 0.05
        arr = np.asarray(arr, dtype=data_type).reshape(tuple(reversed(shape)))
        t = 1 if data_type == np.float16 else 0
        nb = name.encode()
        out += struct.pack("<iii", len(shape), len(nb), t)
        out += struct.pack("<%di" % len(shape), *shape)
        out += nb
        out += arr.tobytes()

    f32 = np.float32
    vtype = np.float16 if ftype == 1 else np.float32
    tensor("encoder.positional_embedding", [s, n_audio_ctx], f32)
    tensor("encoder.conv1.weight", [3, n_mels, s], vtype)
    tensor("encoder.conv1.bias", [1, s], f32)
    tensor("encoder.conv2.weight", [3, s, s], vtype)
    tensor("encoder.conv2.bias", [1, s], f32)
    tensor("encoder.ln_post.weight", [s], f32, np.ones(s))
    tensor("encoder.ln_post.bias", [s], f32, np.zeros(s))
    for i in range(layers):
        p = "encoder.blocks.%d." % i
        block(tensor, p, s, wtype, f32, cross=False)

    tensor("decoder.positional_embedding", [s, n_text_ctx], f32)
    embedding = rng.standard_normal((N_VOCAB, s)) * 0.05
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
        embedding[TOKEN_BEG + 51:, 0] = 0.0        # timestamps after the first second
    tensor("decoder.token_embedding.weight", [s, N_VOCAB], wtype, embedding)
    tensor("decoder.ln.weight", [s], f32, ln_weight)
    tensor("decoder.ln.bias", [s], f32, ln_bias)
    for i in range(layers):
        p = "decoder.blocks.%d." % i
        block(tensor, p, s, wtype, f32, cross=True)

    if a.truncate:
        out = out[: a.truncate]
    with open(a.out, "wb") as f:
        f.write(out)


def block(tensor, p, s, wtype, f32, cross):
    tensor(p + "mlp_ln.weight", [s], f32, np.ones(s))
    tensor(p + "mlp_ln.bias", [s], f32, np.zeros(s))
    tensor(p + "mlp.0.weight", [s, 4 * s], wtype)
    tensor(p + "mlp.0.bias", [4 * s], f32)
    tensor(p + "mlp.2.weight", [4 * s, s], wtype)
    tensor(p + "mlp.2.bias", [s], f32)
    for attn in (["attn", "cross_attn"] if cross else ["attn"]):
        q = p + attn
        tensor(q + "_ln.weight", [s], f32, np.ones(s))
        tensor(q + "_ln.bias", [s], f32, np.zeros(s))
        tensor(q + ".query.weight", [s, s], wtype)
        tensor(q + ".query.bias", [s], f32)
        tensor(q + ".key.weight", [s, s], wtype)
        tensor(q + ".value.weight", [s, s], wtype)
        tensor(q + ".value.bias", [s], f32)
        tensor(q + ".out.weight", [s, s], wtype)
        tensor(q + ".out.bias", [s], f32)


if __name__ == "__main__":
    main()
