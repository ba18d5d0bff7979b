#!/usr/bin/python3
"""Makes model packages for tests and benchmarks (Debian's python3-torch).

    make_test_models.py affine OUT_DIR
        Affine.mlpackage: y = 2 x + n (float32), y16 = y as float16.
        Dense.mlpackage: one linear layer, 64 inputs to 32 outputs.
        FloatOnly.mlpackage: x times a matrix made inside forward in float32,
        which cannot run with bfloat16 weights and inputs.
        MaskedPath.mlpackage: y = x W' + b (8 by 8); where the mask input has a
        value set, by a path that runs in float32 only (the layer on a single
        vector, which int8's layers refuse, and a float32 matrix made inside
        forward); with an empty mask, as zero inputs give, in every precision.
    make_test_models.py gigaam-suite OUT_DIR
        Every pack the engine tests use (scripted, float16, echo, random, and
        packs spoilt the way a damaged download could be), in OUT_DIR/<name>/speech-ru-pack.
    make_test_models.py gigaam OUT_PACK_DIR [--kind scripted|random]
                        [--encoder-dtype float32|float16] [--layers N] [--dim D]
                        [--blank-bias B]
        A speech-ru-pack folder: the three packages with the engine's input and
        output names, shapes and types, and tokens.json.
        "scripted": the encoder turns the loudest mel band of every fourth
        feature frame into a one-hot token (500 Hz -> "▁при", 1000 Hz -> "вет",
        2000 Hz -> "▁мир"); the joint emits that token unless the decoder just
        emitted it, so a tone sequence gives a known text.
        "random": random weights in the real models' dimensions (a conformer
        encoder of --layers layers of width --dim, 16 by 768 for full size),
        the joint's blank logit raised by --blank-bias (8: blank everywhere).
"""
import argparse
import json
import math
import os

import torch
import torch.nn as nn
import torch.nn.functional as F
from typing import Dict

ENC_WIDTH = 768
STATE = 320
LOGITS = 1025
FRAMES = 2999


def manifest(inputs, outputs):
    spec = lambda items: [{"name": n, "shape": s, "type": t} for n, s, t in items]
    return {"format": "torchscript", "formatVersion": 1, "model": "model.pt",
            "inputs": spec(inputs), "outputs": spec(outputs)}


def save_package(module, folder, inputs, outputs):
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(module.eval()).save(os.path.join(folder, "model.pt"))
    with open(os.path.join(folder, "Manifest.json"), "w") as f:
        json.dump(manifest(inputs, outputs), f, indent=2)


class Affine(nn.Module):
    def forward(self, x: torch.Tensor, n: torch.Tensor) -> Dict[str, torch.Tensor]:
        y = 2.0 * x + n.float()
        return {"y": y, "y16": y.half()}


class Dense(nn.Module):
    def __init__(self):
        super().__init__()
        self.fc = nn.Linear(64, 32)

    def forward(self, x: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"y": self.fc(x)}


class FloatOnly(nn.Module):
    def __init__(self):
        super().__init__()
        self.scale = nn.Parameter(torch.ones(1))

    def forward(self, x: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"y": torch.mm(x * self.scale, torch.ones(4, 4))}


class MaskedPath(nn.Module):
    def __init__(self):
        super().__init__()
        self.fc = nn.Linear(8, 8)

    def forward(self, x: torch.Tensor, mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        if bool(mask.any()):
            return {"y": (self.fc(x[0]) @ torch.eye(8)).unsqueeze(0)}
        return {"y": self.fc(x)}


def mel_band(hz):
    mel = lambda f: 2595.0 * math.log10(1.0 + f / 700.0)
    top = mel(8000.0)
    centres = [700.0 * (10 ** (top * (j + 1) / 65 / 2595.0) - 1.0) for j in range(64)]
    return min(range(64), key=lambda j: abs(centres[j] - hz))


class ScriptedEncoder(nn.Module):
    def __init__(self, half: bool):
        super().__init__()
        lut = torch.full((64,), -1, dtype=torch.long)
        for hz, token in ((500.0, 1), (1000.0, 2), (2000.0, 3)):
            b = mel_band(hz)
            lut[max(0, b - 1):b + 2] = token
        self.register_buffer("lut", lut)
        self.half_output = half

    def forward(self, features: torch.Tensor, length: torch.Tensor) -> Dict[str, torch.Tensor]:
        f = features[:, :, ::4]
        peak, band = f.max(dim=1)
        token = self.lut[band]
        active = (peak > 0.0) & (token >= 0)
        onehot = F.one_hot(token.clamp(min=0), 768).float() * active.unsqueeze(-1).float()
        encoded = onehot.transpose(1, 2).contiguous()
        if self.half_output:
            encoded = encoded.half()
        return {"encoded": encoded, "encoded_len": (length.long() - 1) // 4 + 1}


class ScriptedDecoder(nn.Module):
    def forward(self, token: torch.Tensor, h_in: torch.Tensor, c_in: torch.Tensor) -> Dict[str, torch.Tensor]:
        t = token.long().reshape(1)
        valid = (t < 320).float().unsqueeze(-1)
        dec = F.one_hot(t.clamp(max=319), 320).float() * valid
        return {"dec_out": dec, "h_out": h_in + 1.0, "c_out": c_in.half()}


class ScriptedJoint(nn.Module):
    def forward(self, enc_t: torch.Tensor, dec_t: torch.Tensor) -> Dict[str, torch.Tensor]:
        scores = enc_t[:, :320] - 2.0 * dec_t
        rest = torch.zeros(1, 704)
        blank = torch.full((1, 1), 0.5)
        return {"logits": torch.cat([scores, rest, blank], dim=1)}


class ConformerLayer(nn.Module):
    def __init__(self, d: int, heads: int):
        super().__init__()
        self.ff1 = nn.Sequential(nn.LayerNorm(d), nn.Linear(d, 4 * d), nn.SiLU(), nn.Linear(4 * d, d))
        self.norm_att = nn.LayerNorm(d)
        self.att = nn.MultiheadAttention(d, heads, batch_first=True)
        self.norm_conv = nn.LayerNorm(d)
        self.pw1 = nn.Conv1d(d, 2 * d, 1)
        self.dw = nn.Conv1d(d, d, 5, padding=2, groups=d)
        self.pw2 = nn.Conv1d(d, d, 1)
        self.ff2 = nn.Sequential(nn.LayerNorm(d), nn.Linear(d, 4 * d), nn.SiLU(), nn.Linear(4 * d, d))
        self.norm_out = nn.LayerNorm(d)

    def forward(self, x: torch.Tensor, mask: torch.Tensor) -> torch.Tensor:
        x = x + 0.5 * self.ff1(x)
        a = self.norm_att(x)
        x = x + self.att(a, a, a, key_padding_mask=mask, need_weights=False)[0]
        c = self.norm_conv(x).transpose(1, 2)
        c = self.pw2(F.silu(self.dw(F.glu(self.pw1(c), dim=1))))
        x = x + c.transpose(1, 2)
        x = x + 0.5 * self.ff2(x)
        return self.norm_out(x)


class RandomEncoder(nn.Module):
    def __init__(self, layers: int, d: int, half: bool):
        super().__init__()
        self.sub1 = nn.Conv1d(64, d, 3, stride=2, padding=1)
        self.sub2 = nn.Conv1d(d, d, 3, stride=2, padding=1)
        self.layers = nn.ModuleList([ConformerLayer(d, max(1, d // 64)) for _ in range(layers)])
        self.out = nn.Linear(d, ENC_WIDTH)
        self.half_output = half

    def forward(self, features: torch.Tensor, length: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = F.silu(self.sub2(F.silu(self.sub1(features)))).transpose(1, 2)
        enc_len = (length.long() - 1) // 4 + 1
        mask = torch.arange(x.size(1)).unsqueeze(0) >= enc_len.unsqueeze(1)
        for layer in self.layers:
            x = layer(x, mask)
        encoded = self.out(x).transpose(1, 2).contiguous()
        if self.half_output:
            encoded = encoded.half()
        return {"encoded": encoded, "encoded_len": enc_len}


class RandomDecoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.embed = nn.Embedding(LOGITS, STATE)
        self.lstm = nn.LSTM(STATE, STATE, batch_first=True)

    def forward(self, token: torch.Tensor, h_in: torch.Tensor, c_in: torch.Tensor) -> Dict[str, torch.Tensor]:
        e = self.embed(token.long().clamp(0, 1024))
        out, (h, c) = self.lstm(e, (h_in, c_in))
        return {"dec_out": out.reshape(1, 320), "h_out": h, "c_out": c}


class RandomJoint(nn.Module):
    def __init__(self, blank_bias: float):
        super().__init__()
        self.enc = nn.Linear(ENC_WIDTH, STATE)
        self.dec = nn.Linear(STATE, STATE)
        self.out = nn.Linear(STATE, LOGITS)
        # A trained transducer answers blank on most frames; so does this one
        # (8: always; the best other logit leads the unbiased blank by about
        # 0.45 to 0.65, so 0.55 lets about a fifth of the frames emit).
        with torch.no_grad():
            self.out.bias[1024] += blank_bias

    def forward(self, enc_t: torch.Tensor, dec_t: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"logits": self.out(torch.relu(self.enc(enc_t) + self.dec(dec_t)))}


class EchoEncoder(nn.Module):
    """One encoder frame whose first channel is the "length" input; no frame
    for a length of 1, so a 320-sample window yields an empty encoding."""
    def forward(self, features: torch.Tensor, length: torch.Tensor) -> Dict[str, torch.Tensor]:
        encoded = torch.zeros(1, 768, 1)
        encoded[0, 0, 0] = length.float()[0]
        return {"encoded": encoded, "encoded_len": (length.long() > 1).long()}


class EchoDecoder(nn.Module):
    def forward(self, token: torch.Tensor, h_in: torch.Tensor, c_in: torch.Tensor) -> Dict[str, torch.Tensor]:
        dec = torch.zeros(1, 320)
        dec[0, 0] = token.float().reshape(1)[0]
        return {"dec_out": dec, "h_out": h_in, "c_out": c_in}


class EchoJoint(nn.Module):
    """Emits the token numbered like the encoder's first channel (mod 1024) once."""
    def forward(self, enc_t: torch.Tensor, dec_t: torch.Tensor) -> Dict[str, torch.Tensor]:
        wanted = enc_t[0, 0].long() % 1024
        logits = torch.zeros(1, 1025)
        if dec_t[0, 0].long() == wanted:
            logits[0, 1024] = 1.0
        else:
            logits[0, wanted] = 1.0
        return {"logits": logits}


class Broken(nn.Module):
    """Wraps a model and spoils one output the way a damaged download could."""
    def __init__(self, inner: nn.Module, how: str):
        super().__init__()
        self.inner = inner
        self.how = how

    def forward(self, a: torch.Tensor, b: torch.Tensor) -> Dict[str, torch.Tensor]:
        out = self.inner(a, b)
        if self.how == "no-encoded-len":
            del out["encoded_len"]
        elif self.how == "negative-len":
            out["encoded_len"] = torch.full([1], -1, dtype=torch.long)
        elif self.how == "huge-len":
            out["encoded_len"] = torch.full([1], 100000, dtype=torch.long)
        elif self.how == "narrow-encoded":
            out["encoded"] = out["encoded"][:, :512, :]
        elif self.how == "rank2-encoded":
            out["encoded"] = out["encoded"][0]
        elif self.how == "short-logits":
            out["logits"] = out["logits"][:, :1000]
        elif self.how == "tie-joint":
            logits = torch.zeros(1, 1025)
            logits[0, 5] = 1.0
            logits[0, 9] = 1.0
            out["logits"] = logits
        return out


class BrokenDecoder(nn.Module):
    def __init__(self, inner: nn.Module):
        super().__init__()
        self.inner = inner

    def forward(self, token: torch.Tensor, h_in: torch.Tensor, c_in: torch.Tensor) -> Dict[str, torch.Tensor]:
        out = self.inner(token, h_in, c_in)
        out["dec_out"] = out["dec_out"][:, :100]
        return out


def gigaam(out, kind, enc_dtype, layers, dim, broken=None, blank_bias=8.0):
    torch.manual_seed(7)
    half = enc_dtype == "float16"
    if kind == "scripted":
        encoder, decoder, joint = ScriptedEncoder(half), ScriptedDecoder(), ScriptedJoint()
        dec_types = ("float32", "float32", "float16")
    elif kind == "echo":
        encoder, decoder, joint = EchoEncoder(), EchoDecoder(), EchoJoint()
        dec_types = ("float32", "float32", "float32")
    else:
        encoder, decoder, joint = RandomEncoder(layers, dim, half), RandomDecoder(), RandomJoint(blank_bias)
        dec_types = ("float32", "float32", "float32")
    if broken in ("no-encoded-len", "negative-len", "huge-len", "narrow-encoded", "rank2-encoded"):
        encoder = Broken(encoder, broken)
    elif broken in ("short-logits", "tie-joint"):
        joint = Broken(joint, broken)
    elif broken == "short-dec":
        decoder = BrokenDecoder(decoder)
    save_package(encoder, os.path.join(out, "GigaAMv3Encoder.mlpackage"),
                 [("features", [1, 64, FRAMES], "float32"), ("length", [1], "int32")],
                 [("encoded", [1, ENC_WIDTH, -1], enc_dtype), ("encoded_len", [1], "int64")])
    save_package(decoder, os.path.join(out, "GigaAMv3DecoderStep.mlpackage"),
                 [("token", [1, 1], "int32"), ("h_in", [1, 1, STATE], "float32"),
                  ("c_in", [1, 1, STATE], "float32")],
                 [("dec_out", [1, STATE], dec_types[0]), ("h_out", [1, 1, STATE], dec_types[1]),
                  ("c_out", [1, 1, STATE], dec_types[2])])
    save_package(joint, os.path.join(out, "GigaAMv3JointStep.mlpackage"),
                 [("enc_t", [1, ENC_WIDTH], "float32"), ("dec_t", [1, STATE], "float32")],
                 [("logits", [1, LOGITS], "float32")])
    pieces = ["<unk>", "▁при", "вет", "▁мир"] + [f"▁t{i}" for i in range(4, 1024)]
    with open(os.path.join(out, "tokens.json"), "w", encoding="utf-8") as f:
        json.dump(pieces, f, ensure_ascii=False)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("what", choices=["affine", "gigaam", "gigaam-suite"])
    p.add_argument("out")
    p.add_argument("--kind", choices=["scripted", "echo", "random"], default="scripted")
    p.add_argument("--encoder-dtype", choices=["float32", "float16"], default="float32")
    p.add_argument("--layers", type=int, default=1)
    p.add_argument("--dim", type=int, default=64)
    p.add_argument("--blank-bias", type=float, default=8.0)
    a = p.parse_args()
    torch.set_num_threads(2)
    if a.what == "affine":
        save_package(Affine(), os.path.join(a.out, "Affine.mlpackage"),
                     [("x", [1, 4], "float32"), ("n", [1], "int32")],
                     [("y", [1, 4], "float32"), ("y16", [1, 4], "float16")])
        torch.manual_seed(7)
        save_package(Dense(), os.path.join(a.out, "Dense.mlpackage"),
                     [("x", [1, 64], "float32")], [("y", [1, 32], "float32")])
        save_package(FloatOnly(), os.path.join(a.out, "FloatOnly.mlpackage"),
                     [("x", [1, 4], "float32")], [("y", [1, 4], "float32")])
        save_package(MaskedPath(), os.path.join(a.out, "MaskedPath.mlpackage"),
                     [("x", [1, 8], "float32"), ("mask", [1, 8], "int32")], [("y", [1, 8], "float32")])
    elif a.what == "gigaam":
        gigaam(a.out, a.kind, a.encoder_dtype, a.layers, a.dim, blank_bias=a.blank_bias)
    else:
        # Every pack the engine tests use, each in OUT/<name>/speech-ru-pack.
        pack = lambda name: os.path.join(a.out, name, "speech-ru-pack")
        gigaam(pack("scripted"), "scripted", "float32", 1, 64)
        gigaam(pack("scripted16"), "scripted", "float16", 1, 64)
        gigaam(pack("echo"), "echo", "float32", 1, 64)
        gigaam(pack("random"), "random", "float32", 1, 64)
        # Two layers and a joint that emits on some frames: decoding with state.
        gigaam(pack("random-emitting"), "random", "float32", 2, 64, blank_bias=0.55)
        for how in ("no-encoded-len", "negative-len", "huge-len", "narrow-encoded", "rank2-encoded",
                    "short-logits", "short-dec", "tie-joint"):
            gigaam(pack(how), "echo", "float32", 1, 64, broken=how)


if __name__ == "__main__":
    main()
