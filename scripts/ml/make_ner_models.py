#!/usr/bin/python3
"""Makes entity-ru-pack folders for tests and benchmarks (Debian's python3-torch).

    make_ner_models.py OUT_PACK_DIR --kind position|layout|random|failing|textpath|badshape|nologits
                       [--vocab-size N] [--config-vocab-size N] [--layers N] [--dim D]
                       [+ OUT_PACK_DIR --kind ... [+ ...]]

Packs after a lone "+" are made by the same run, each as a run of its own
would make it (loading torch took most of a small pack's time).

Writes NERCollection3.mlpackage (inputs "input_ids" and "attention_mask", [1, 256]
int32; output "logits" [1, 256, 7]), vocab.txt ([PAD] [UNK] [CLS] [SEP] then
"tok4", "tok5", ... up to --vocab-size entries) and config.json ("vocab_size",
by default the vocabulary's size).
    position: the label at window position p is p mod 7.
    layout:   label 1 (B-PER) everywhere when [CLS] is at 0, [SEP] right after the
              last masked-in position, the mask is 1 up to there and 0 after, and the
              rest is [PAD]; label 0 (O) otherwise.
    random:   random weights: embeddings, --layers transformer layers of width --dim.
    failing:  label 1 everywhere, but fails on any window holding the token "tok13".
    textpath: labels as "position", by another path when the mask holds text: one
              token's vector at a time through a linear layer and a float32 table
              made in forward, which runs in float32 only (int8's linear layers
              take no single vector, bfloat16 values do not meet float32 ones);
              a window of padding alone runs in every precision.
    badshape: logits of shape [1, 256] (no label dimension).
    nologits: answers "scores" instead of "logits".
"""
import argparse
import json
import os
import sys

import torch
import torch.nn as nn
import torch.nn.functional as F
from typing import Dict

SEQ = 256
LABELS = 7


class PositionNER(nn.Module):
    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        pos = torch.arange(input_ids.size(1)).unsqueeze(0) % 7
        return {"logits": F.one_hot(pos, 7).float()}


# [PAD] 0, [CLS] 2, [SEP] 3 as vocab.txt below writes them; 7 labels.
class LayoutNER(nn.Module):
    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        ids = input_ids[0].long()
        mask = attention_mask[0].long()
        k = int(mask.sum())
        pos = torch.arange(input_ids.size(1))
        ok = k >= 2 and bool((mask == (pos < k).long()).all())
        ok = ok and int(ids[0]) == 2 and int(ids[k - 1]) == 3 and bool((ids[k:] == 0).all())
        label = 1 if ok else 0
        return {"logits": F.one_hot(torch.full((1, input_ids.size(1)), label, dtype=torch.long), 7).float()}


class FailingNER(nn.Module):
    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        if bool((input_ids == 13).any()):
            raise RuntimeError("token 13 breaks this model")
        return {"logits": F.one_hot(torch.ones_like(input_ids).long(), 7).float()}


class TextPathNER(nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("table", torch.eye(LABELS))
        self.head = nn.Linear(LABELS, LABELS)
        with torch.no_grad():
            self.head.weight.copy_(torch.eye(LABELS))
            self.head.bias.zero_()

    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = self.table[torch.arange(input_ids.size(1)) % 7].unsqueeze(0)
        if bool(attention_mask.any()):
            rows = [self.head(row) for row in torch.unbind(x[0])]
            return {"logits": (torch.stack(rows) @ torch.eye(7)).unsqueeze(0)}
        return {"logits": self.head(x)}


class BadShapeNER(nn.Module):
    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"logits": input_ids.float()}


class NoLogitsNER(nn.Module):
    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"scores": F.one_hot(input_ids.long() % 7, 7).float()}


class RandomNER(nn.Module):
    def __init__(self, vocab: int, layers: int, dim: int):
        super().__init__()
        self.tokens = nn.Embedding(vocab, dim)
        self.positions = nn.Embedding(SEQ, dim)
        layer = nn.TransformerEncoderLayer(dim, max(1, dim // 64), dim * 4, batch_first=True)
        self.encoder = nn.TransformerEncoder(layer, layers)
        self.head = nn.Linear(dim, LABELS)

    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = self.tokens(input_ids.long()) + self.positions(torch.arange(input_ids.size(1)).unsqueeze(0))
        x = self.encoder(x, src_key_padding_mask=attention_mask == 0)
        return {"logits": self.head(x)}


def make(args):
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--kind", default="position",
                   choices=["position", "layout", "failing", "textpath", "random", "badshape", "nologits"])
    p.add_argument("--vocab-size", type=int, default=1000)
    p.add_argument("--config-vocab-size", type=int)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--dim", type=int, default=256)
    a = p.parse_args(args)
    torch.set_num_threads(2)
    torch.manual_seed(7)

    module = {"position": PositionNER, "layout": LayoutNER, "failing": FailingNER, "textpath": TextPathNER,
              "badshape": BadShapeNER, "nologits": NoLogitsNER}.get(a.kind)
    module = module() if module else RandomNER(a.vocab_size, a.layers, a.dim)
    package = os.path.join(a.out, "NERCollection3.mlpackage")
    os.makedirs(package, exist_ok=True)
    torch.jit.script(module.eval()).save(os.path.join(package, "model.pt"))
    spec = lambda n, s, t: {"name": n, "shape": s, "type": t}
    with open(os.path.join(package, "Manifest.json"), "w") as f:
        json.dump({"format": "torchscript", "formatVersion": 1, "model": "model.pt",
                   "inputs": [spec("input_ids", [1, SEQ], "int32"), spec("attention_mask", [1, SEQ], "int32")],
                   "outputs": [spec("logits" if a.kind != "nologits" else "scores", [1, SEQ, -1], "float32")]},
                  f, indent=2)
    with open(os.path.join(a.out, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write("[PAD]\n[UNK]\n[CLS]\n[SEP]\n")
        for i in range(4, a.vocab_size):
            f.write(f"tok{i}\n")
    with open(os.path.join(a.out, "config.json"), "w") as f:
        json.dump({"vocab_size": a.config_vocab_size or a.vocab_size, "num_labels": LABELS}, f)


def main():
    groups = [[]]
    for arg in sys.argv[1:]:
        if arg == "+":
            groups.append([])
        else:
            groups[-1].append(arg)
    for args in groups:
        make(args)


if __name__ == "__main__":
    main()
