#!/usr/bin/env python3
"""Writes a translation model with the shapes of nllb-200-distilled-600M (a
12-layer encoder and a 12-layer merged decoder, width 1024, 16 heads, 4096-wide
feed-forward layers, 256,206 tokens) and random 8-bit weights in the layout of
a dynamically quantised export, for the translator's benchmark. What it answers
means nothing; how long it takes and how much memory it needs are the real
model's.
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
F, I64, BOOL = TensorProto.FLOAT, TensorProto.INT64, TensorProto.BOOL


class Graph:
    def __init__(self, rng, inits=None):
        self.nodes, self.rng, self.n = [], rng, 0
        self.inits = inits if inits is not None else []

    def name(self, base):
        self.n += 1
        return f"{base}_{self.n}"

    def op(self, op, inputs, outputs=1, **attrs):
        outs = [self.name(op.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    def const(self, array, base="c"):
        name = self.name(base)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def linear(self, x, n_in, n_out, prefix):
        """x @ W + b with W stored as int8, x quantised on the fly."""
        w = self.const(self.rng.integers(-127, 128, size=(n_in, n_out), dtype=np.int8), prefix + "_w")
        w_scale = self.const(np.float32(0.02 / 127), prefix + "_ws")
        w_zero = self.const(np.int8(0), prefix + "_wz")
        b = self.const((self.rng.standard_normal(n_out) * 0.01).astype(np.float32), prefix + "_b")
        xq, xs, xz = self.op("DynamicQuantizeLinear", [x], outputs=3)
        y = self.op("MatMulInteger", [xq, w, xz, w_zero])
        y = self.op("Cast", [y], to=F)
        scale = self.op("Mul", [xs, w_scale])
        return self.op("Add", [self.op("Mul", [y, scale]), b])

    def norm(self, x, d, prefix):
        g = self.const(np.ones(d, np.float32), prefix + "_g")
        b = self.const(np.zeros(d, np.float32), prefix + "_b")
        return self.op("LayerNormalization", [x, g, b], axis=-1, epsilon=1e-5)

    def heads(self, x, h, hd):
        """[b, t, h*hd] -> [b, h, t, hd]"""
        shape = self.const(np.array([0, -1, h, hd], np.int64), "hshape")
        return self.op("Transpose", [self.op("Reshape", [x, shape])], perm=[0, 2, 1, 3])

    def merge(self, x, d):
        shape = self.const(np.array([0, -1, d], np.int64), "mshape")
        return self.op("Reshape", [self.op("Transpose", [x], perm=[0, 2, 1, 3]), shape])

    def attend(self, q, k, v, bias, hd, d):
        kt = self.op("Transpose", [k], perm=[0, 1, 3, 2])
        scores = self.op("Mul", [self.op("MatMul", [q, kt]), self.const(np.float32(hd ** -0.5))])
        if bias is not None:
            scores = self.op("Add", [scores, bias])
        return self.merge(self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v]), d)

    def mask_bias(self, mask):
        """[b, s] int64 -> [b, 1, 1, s] float: 0 where attended, a large negative where not."""
        m = self.op("Cast", [mask], to=F)
        m = self.op("Mul", [self.op("Sub", [self.const(np.float32(1)), m]), self.const(np.float32(-1e9))])
        return self.op("Unsqueeze", [m, self.const(np.array([1, 2], np.int64))])


def embedding(g, ids, table, scale, positions, pos_table, d):
    e = g.op("Cast", [g.op("Gather", [table, ids], axis=0)], to=F)
    e = g.op("Mul", [e, g.const(np.float32(0.02 * d ** 0.5 / 127))])
    return g.op("Add", [e, g.op("Gather", [pos_table, positions], axis=0)])


def sinusoids(n, d):
    half = d // 2
    freq = np.exp(np.arange(half) * -(np.log(10000.0) / (half - 1)))
    angles = np.arange(n)[:, None] * freq[None, :]
    return np.concatenate([np.sin(angles), np.cos(angles)], axis=1).astype(np.float32)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET), helper.make_opsetid("com.microsoft", 1)])
    model.ir_version = 8
    onnx.save(model, path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--layers", type=int, default=12)
    p.add_argument("--width", type=int, default=1024)
    p.add_argument("--heads", type=int, default=16)
    p.add_argument("--ffn", type=int, default=4096)
    p.add_argument("--vocab", type=int, default=256206)
    a = p.parse_args()
    d, h, L, V = a.width, a.heads, a.layers, a.vocab
    hd = d // h
    os.makedirs(a.out, exist_ok=True)
    rng = np.random.default_rng(7)
    table = rng.integers(-127, 128, size=(V, d), dtype=np.int8)
    pos = sinusoids(1026, d)

    # Encoder.
    g = Graph(rng)
    tab, pos_t = g.const(table, "embed"), g.const(pos, "pos")
    length = g.op("Gather", [g.op("Shape", ["input_ids"]), g.const(np.int64(1))], axis=0)
    positions = g.op("Add", [g.op("Range", [g.const(np.int64(0)), length, g.const(np.int64(1))]), g.const(np.int64(2))])
    x = embedding(g, "input_ids", tab, None, positions, pos_t, d)
    bias = g.mask_bias("attention_mask")
    for i in range(L):
        y = g.norm(x, d, f"e{i}_ln1")
        q, k, v = (g.heads(g.linear(y, d, d, f"e{i}_{n}"), h, hd) for n in "qkv")
        x = g.op("Add", [x, g.linear(g.attend(q, k, v, bias, hd, d), d, d, f"e{i}_o")])
        y = g.norm(x, d, f"e{i}_ln2")
        y = g.linear(g.op("Relu", [g.linear(y, d, a.ffn, f"e{i}_f1")]), a.ffn, d, f"e{i}_f2")
        x = g.op("Add", [x, y])
    g.nodes.append(helper.make_node("Identity", [g.norm(x, d, "e_ln")], ["last_hidden_state"]))
    save(helper.make_graph(g.nodes, "encoder",
                           [helper.make_tensor_value_info("input_ids", I64, ["b", "s"]),
                            helper.make_tensor_value_info("attention_mask", I64, ["b", "s"])],
                           [helper.make_tensor_value_info("last_hidden_state", F, ["b", "s", d])], g.inits),
         os.path.join(a.out, "encoder_model_quantized.onnx"))

    # Merged decoder: the encoder cache from the hidden states on the first
    # step (use_cache_branch false), from the given cache afterwards.
    g = Graph(rng)
    tab, pos_t = g.const(table, "embed"), g.const(pos, "pos")
    inputs = [helper.make_tensor_value_info("input_ids", I64, ["b", 1]),
              helper.make_tensor_value_info("encoder_attention_mask", I64, ["b", "s"]),
              helper.make_tensor_value_info("encoder_hidden_states", F, ["b", "s", d])]
    for i in range(L):
        for part, length_name in (("decoder", "p"), ("encoder", "s2")):
            for kind in ("key", "value"):
                inputs.append(helper.make_tensor_value_info(f"past_key_values.{i}.{part}.{kind}", F,
                                                            ["b", h, length_name, hd]))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", BOOL, [1]))
    outputs = [helper.make_tensor_value_info("logits", F, ["b", 1, V])]

    fresh = Graph(rng, g.inits)
    fresh.n = 100000
    cached_nodes, cross_then, cross_else = [], [], []
    for i in range(L):
        for kind in ("key", "value"):
            name = f"past_key_values.{i}.encoder.{kind}"
            out = f"cached_{i}_{kind}"
            cached_nodes.append(helper.make_node("Identity", [name], [out]))
            cross_then.append(helper.make_tensor_value_info(out, F, None))
            y = fresh.heads(fresh.linear("encoder_hidden_states", d, d, f"d{i}_c{kind[0]}"), h, hd)
            fresh.nodes.append(helper.make_node("Identity", [y], [f"fresh_{i}_{kind}"]))
            cross_else.append(helper.make_tensor_value_info(f"fresh_{i}_{kind}", F, None))
    cross = [f"cross_{i}_{kind}" for i in range(L) for kind in ("key", "value")]
    g.nodes.append(helper.make_node(
        "If", ["use_cache_branch"], cross,
        then_branch=helper.make_graph(cached_nodes, "cached", [], cross_then),
        else_branch=helper.make_graph(fresh.nodes, "fresh", [], cross_else)))

    past_len = g.op("Shape", ["past_key_values.0.decoder.key"], start=2, end=3)
    positions = g.op("Add", [g.op("Unsqueeze", [past_len, g.const(np.array([0], np.int64))]), g.const(np.int64(2))])
    positions = g.op("Reshape", [positions, g.const(np.array([1, 1], np.int64))])
    x = embedding(g, "input_ids", tab, None, positions, pos_t, d)
    bias = g.mask_bias("encoder_attention_mask")
    for i in range(L):
        y = g.norm(x, d, f"d{i}_ln1")
        q, k, v = (g.heads(g.linear(y, d, d, f"d{i}_{n}"), h, hd) for n in "qkv")
        k = g.op("Concat", [f"past_key_values.{i}.decoder.key", k], axis=2)
        v = g.op("Concat", [f"past_key_values.{i}.decoder.value", v], axis=2)
        for kind, value in (("key", k), ("value", v)):
            name = f"present.{i}.decoder.{kind}"
            g.nodes.append(helper.make_node("Identity", [value], [name]))
            outputs.append(helper.make_tensor_value_info(name, F, ["b", h, "t", hd]))
        x = g.op("Add", [x, g.linear(g.attend(q, k, v, None, hd, d), d, d, f"d{i}_o")])
        y = g.norm(x, d, f"d{i}_ln2")
        q = g.heads(g.linear(y, d, d, f"d{i}_cq"), h, hd)
        x = g.op("Add", [x, g.linear(g.attend(q, f"cross_{i}_key", f"cross_{i}_value", bias, hd, d), d, d,
                                     f"d{i}_co")])
        y = g.norm(x, d, f"d{i}_ln3")
        y = g.linear(g.op("Relu", [g.linear(y, d, a.ffn, f"d{i}_f1")]), a.ffn, d, f"d{i}_f2")
        x = g.op("Add", [x, y])
        for kind in ("key", "value"):
            name = f"present.{i}.encoder.{kind}"
            g.nodes.append(helper.make_node("Identity", [f"cross_{i}_{kind}"], [name]))
            outputs.append(helper.make_tensor_value_info(name, F, ["b", h, "s", hd]))
    y = g.norm(x, d, "d_ln")
    g.nodes.append(helper.make_node("Identity", [g.linear(y, d, V, "lm_head")], ["logits"]))
    save(helper.make_graph(g.nodes, "decoder", inputs, outputs, g.inits),
         os.path.join(a.out, "decoder_model_merged_quantized.onnx"))

    with open(os.path.join(a.out, "config.json"), "w") as f:
        json.dump({"model_type": "m2m_100", "decoder_layers": L, "decoder_attention_heads": h, "d_model": d,
                   "decoder_start_token_id": 2, "eos_token_id": 2, "pad_token_id": 1, "vocab_size": V}, f)


if __name__ == "__main__":
    main()
