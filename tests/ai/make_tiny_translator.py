#!/usr/bin/env python3
"""Writes a tiny sequence-to-sequence translation model in the folder layout the
ONNX translator reads: config.json, an encoder, and either a merged decoder (one
graph with a use-cache switch) or a decoder and decoder-with-past pair.

The hidden states are one-hot vectors over the vocabulary, so what the model
answers is known by construction:

copy    at decoder step p (p = the length of the self-attention cache it is
        given) the logits point at source token p, read from the encoder cache
        the first step handed back; mapped through --map. Greedy decoding thus
        copies the source after the forced prefix and stops at the source's end
        token. A translator that does not carry both caches from step to step
        answers something else.
markov  the logits are a fixed row per previous token (--table), the rest
        -30: loops, traps for greedy decoding and the like.
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--kind", choices=["copy", "markov"], required=True)
    p.add_argument("--layout", choices=["merged", "pair"], default="merged")
    p.add_argument("--vocab", type=int, required=True)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--map", default="", help="copy: from:to,from:to")
    p.add_argument("--table", default="{}", help='markov: {"prev": {"next": logit}}')
    p.add_argument("--eos", type=int, default=2)
    p.add_argument("--pad", type=int, default=1)
    p.add_argument("--char-tokenizer", action="store_true",
                   help="copy: also write a tokenizer.json of single characters and swap their case")
    return p.parse_args()


# The program's FLORES-200 codes, as the translation tokenizer's added tokens.
LANGUAGES = ["arb_Arab", "bul_Cyrl", "ces_Latn", "dan_Latn", "deu_Latn", "ell_Grek", "eng_Latn", "spa_Latn",
             "fin_Latn", "fra_Latn", "hin_Deva", "ind_Latn", "ita_Latn", "jpn_Jpan", "kor_Hang", "zsm_Latn",
             "nld_Latn", "pol_Latn", "por_Latn", "ron_Latn", "rus_Cyrl", "swe_Latn", "tha_Thai", "tur_Latn",
             "ukr_Cyrl", "vie_Latn", "zho_Hans", "zho_Hant"]
META = "\u2581"


def write_char_tokenizer(path):
    """A tokenizer of single characters (letters, digits, some punctuation) with
    the language codes; answers the size of the vocabulary and the case swap."""
    specials = ["<s>", "<pad>", "</s>", "<unk>"]
    chars = [META] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
        [chr(c) for c in range(ord("A"), ord("Z") + 1)] + list("0123456789.,!?'-")
    vocab = {t: i for i, t in enumerate(specials + chars)}
    added = [{"id": i, "content": t, "special": True, "normalized": False} for i, t in enumerate(specials)]
    for code in LANGUAGES:
        added.append({"id": len(vocab) + len(added) - len(specials), "content": code, "special": True,
                      "normalized": False})
    size = len(vocab) + len(LANGUAGES)
    meta = {"type": "Metaspace", "replacement": META, "add_prefix_space": True}
    doc = {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added, "normalizer": None,
           "pre_tokenizer": meta, "decoder": meta,
           "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                     "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": False, "vocab": vocab,
                     "merges": []}}
    with open(path, "w") as f:
        json.dump(doc, f)
    swaps = [f"{vocab[c]}:{vocab[c.swapcase()]}" for c in chars if c.isalpha() and c.isascii()]
    return size, ",".join(swaps)


def value(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_v"))


class Names:
    def __init__(self, layers):
        self.layers = layers

    def past(self, i, part, kind):
        return f"past_key_values.{i}.{part}.{kind}"

    def present(self, i, part, kind):
        return f"present.{i}.{part}.{kind}"


def write_encoder(path, vocab):
    eye = np.eye(vocab, dtype=np.float32)
    nodes = [
        helper.make_node("Gather", ["embedding", "input_ids"], ["gathered"], axis=0),
        # The mask takes part, as in a real encoder: padded positions become zero.
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
        helper.make_node("Mul", ["gathered", "mask_3d"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes,
        "encoder",
        [value("input_ids", TensorProto.INT64, ["batch", "source"]),
         value("attention_mask", TensorProto.INT64, ["batch", "source"])],
        [value("last_hidden_state", TensorProto.FLOAT, ["batch", "source", vocab])],
        [numpy_helper.from_array(eye, "embedding"), numpy_helper.from_array(np.array([-1], np.int64), "last_axis")],
    )
    save(graph, path)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="tiny-translator")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def logits_nodes(args, vocab, encoder_key, self_past):
    """Nodes computing `logits` [batch, 1, vocab] and their initializers."""
    nodes, inits = [], []
    if args.kind == "copy":
        mapping = np.eye(vocab, dtype=np.float32) * 10.0
        for pair in filter(None, args.map.split(",")):
            a, b = (int(x) for x in pair.split(":"))
            mapping[a] = 0.0
            mapping[a, b] = 10.0
        inits.append(numpy_helper.from_array(mapping, "mapping"))
        if self_past:
            nodes.append(helper.make_node("Shape", [self_past], ["position"], start=2, end=3))
        else:
            nodes.append(const("position", np.array([0], np.int64)))
        nodes += [
            helper.make_node("Shape", [encoder_key], ["source_length"], start=2, end=3),
            const("one", np.array([1], np.int64)),
            helper.make_node("Sub", ["source_length", "one"], ["last_source"]),
            helper.make_node("Min", ["position", "last_source"], ["index"]),
            helper.make_node("Gather", [encoder_key, "index"], ["row4"], axis=2),  # [b, 1, 1, vocab]
            helper.make_node("Squeeze", ["row4", "one"], ["row"]),                  # [b, 1, vocab]
            helper.make_node("MatMul", ["row", "mapping"], ["logits"]),
        ]
    else:
        table = np.full((vocab, vocab), -30.0, dtype=np.float32)
        for prev, row in json.loads(args.table).items():
            for nxt, logit in row.items():
                table[int(prev), int(nxt)] = float(logit)
        inits.append(numpy_helper.from_array(table, "table"))
        nodes.append(helper.make_node("Gather", ["table", "input_ids"], ["logits"], axis=0))
    return nodes, inits


def write_decoder(path, args, with_past, gives_cross, merged=False):
    vocab, layers = args.vocab, args.layers
    n = Names(layers)
    inputs = [value("input_ids", TensorProto.INT64, ["batch", 1]),
              value("encoder_attention_mask", TensorProto.INT64, ["batch", "source"]),
              value("encoder_hidden_states", TensorProto.FLOAT, ["batch", "source", vocab])]
    outputs = [value("logits", TensorProto.FLOAT, ["batch", 1, vocab])]
    nodes, inits = [], []
    if with_past:
        for i in range(layers):
            for kind in ("key", "value"):
                inputs.append(value(n.past(i, "decoder", kind), TensorProto.FLOAT, ["batch", 1, "past", vocab]))
        for i in range(layers):
            for kind in ("key", "value"):
                inputs.append(value(n.past(i, "encoder", kind), TensorProto.FLOAT,
                                    ["batch", 1, "cached_source", vocab]))
    if merged:
        inputs.append(value("use_cache_branch", TensorProto.BOOL, [1]))

    # The encoder cache: computed from the hidden states on the first step,
    # taken from the given cache afterwards.
    nodes.append(const("head_axis", np.array([1], np.int64)))
    fresh = [helper.make_node("Unsqueeze", ["encoder_hidden_states", "head_axis"], ["fresh_cross"])]
    if merged:
        then_graph = helper.make_graph(
            [helper.make_node("Identity", [n.past(0, "encoder", "key")], ["cross_then"])], "cached", [],
            [value("cross_then", TensorProto.FLOAT, None)])
        else_graph = helper.make_graph(
            [helper.make_node("Unsqueeze", ["encoder_hidden_states", "head_axis"], ["cross_else"])], "fresh", [],
            [value("cross_else", TensorProto.FLOAT, None)])
        nodes.append(helper.make_node("If", ["use_cache_branch"], ["cross"], then_branch=then_graph,
                                      else_branch=else_graph))
    elif with_past:
        nodes.append(helper.make_node("Identity", [n.past(0, "encoder", "key")], ["cross"]))
    else:
        nodes += fresh
        nodes.append(helper.make_node("Identity", ["fresh_cross"], ["cross"]))

    self_past = n.past(0, "decoder", "key") if with_past else None
    if merged:
        # On the first step the given self cache is empty, which reads as position 0.
        pass
    more, extra = logits_nodes(args, vocab, "cross", self_past)
    nodes += more
    inits += extra

    # One zero entry a step for the self-attention cache.
    nodes += [
        helper.make_node("Shape", ["input_ids"], ["batch_dim"], start=0, end=1),
        const("entry_rest", np.array([1, 1, vocab], np.int64)),
        helper.make_node("Concat", ["batch_dim", "entry_rest"], ["entry_shape"], axis=0),
        helper.make_node("ConstantOfShape", ["entry_shape"], ["entry"],
                         value=numpy_helper.from_array(np.zeros([1], np.float32))),
    ]
    for i in range(layers):
        for kind in ("key", "value"):
            name = n.present(i, "decoder", kind)
            if with_past:
                nodes.append(helper.make_node("Concat", [n.past(i, "decoder", kind), "entry"], [name], axis=2))
            else:
                nodes.append(helper.make_node("Identity", ["entry"], [name]))
            outputs.append(value(name, TensorProto.FLOAT, ["batch", 1, "total", vocab]))
    if gives_cross:
        for i in range(layers):
            for kind in ("key", "value"):
                name = n.present(i, "encoder", kind)
                nodes.append(helper.make_node("Identity", ["cross"], [name]))
                outputs.append(value(name, TensorProto.FLOAT, ["batch", 1, "source", vocab]))
    graph = helper.make_graph(nodes, "decoder", inputs, outputs, inits)
    save(graph, path)


def main():
    args = parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.char_tokenizer:
        args.vocab, args.map = write_char_tokenizer(os.path.join(args.out, "tokenizer.json"))
    config = {
        "model_type": "m2m_100",
        "decoder_layers": args.layers,
        "decoder_attention_heads": 1,
        "d_model": args.vocab,
        "decoder_start_token_id": args.eos,
        "eos_token_id": args.eos,
        "pad_token_id": args.pad,
        "vocab_size": args.vocab,
    }
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(config, f)
    write_encoder(os.path.join(args.out, "encoder_model_quantized.onnx"), args.vocab)
    if args.layout == "merged":
        write_decoder(os.path.join(args.out, "decoder_model_merged_quantized.onnx"), args, True, True, merged=True)
    else:
        write_decoder(os.path.join(args.out, "decoder_model_quantized.onnx"), args, False, True)
        write_decoder(os.path.join(args.out, "decoder_with_past_model_quantized.onnx"), args, True, False)


if __name__ == "__main__":
    main()
