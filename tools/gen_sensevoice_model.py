#!/usr/bin/python3
"""Writes a tiny SenseVoice-format model and its tokens file for tests.

The speech library accepts it as a SenseVoice model, and whatever audio it is given it decodes to
the same fixed words (default "hello world"): the output logits spell the language, emotion, event
and ITN tags and then one token per word, followed by blanks. Audio too short for that many frames
yields a prefix of the text (or none).

--omit-key NAME leaves one required metadata entry out; the library then ends the whole process
while loading the model, which is what the crash tests need.

Uses only python3-onnx and python3-numpy (Debian).
"""

import argparse
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURE_DIM = 80
LFR_WINDOW = 7
LFR_SHIFT = 6
# The library reads T+4 output frames for T input frames.
EXTRA_FRAMES = 4


def build(words, omit_key):
    # Token table: blank, the four leading tags, then one token per distinct word.
    symbols = ["<blank>", "<|en|>", "<|NEUTRAL|>", "<|Speech|>", "<|woitn|>"]
    word_ids = []
    for word in words:
        symbol = "\u2581" + word  # a leading ▁ becomes the space between words
        if symbol not in symbols:
            symbols.append(symbol)
        word_ids.append(symbols.index(symbol))
    vocab = len(symbols)
    # Frame by frame: the tags, then the words with a blank after each, so that a word repeated
    # back to back is not collapsed into one.
    sequence = [1, 2, 3, 4]
    for wid in word_ids:
        sequence += [wid, 0]
    table = np.full((len(sequence) + 1, vocab), -10.0, dtype=np.float32)
    for row, token in enumerate(sequence):
        table[row, token] = 10.0
    table[len(sequence), 0] = 10.0  # every later frame: blank

    in_dim = FEATURE_DIM * LFR_WINDOW
    inputs = [
        helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", in_dim]),
        helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
        helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
        helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"]),
    ]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "U", vocab])]
    inits = [
        numpy_helper.from_array(table, "table"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array(0, dtype=np.int64), "zero_scalar"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "one_scalar"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "two"),
        numpy_helper.from_array(np.array(EXTRA_FRAMES, dtype=np.int64), "extra"),
        numpy_helper.from_array(np.array(len(sequence), dtype=np.int64), "last_row"),
        numpy_helper.from_array(np.array([vocab], dtype=np.int64), "vocab"),
    ]
    nodes = [
        helper.make_node("Shape", ["x"], ["x_shape"]),
        helper.make_node("Gather", ["x_shape", "zero_scalar"], ["n"]),
        helper.make_node("Gather", ["x_shape", "one_scalar"], ["t"]),
        helper.make_node("Add", ["t", "extra"], ["frames"]),
        helper.make_node("Range", ["zero_scalar", "frames", "one_scalar"], ["positions"]),
        helper.make_node("Min", ["positions", "last_row"], ["rows"]),
        helper.make_node("Gather", ["table", "rows"], ["per_frame"], axis=0),  # [U, V]
        helper.make_node("Unsqueeze", ["per_frame", "zero"], ["one_batch"]),  # [1, U, V]
        helper.make_node("Unsqueeze", ["n", "zero"], ["n_1d"]),
        helper.make_node("Unsqueeze", ["frames", "zero"], ["frames_1d"]),
        helper.make_node("Concat", ["n_1d", "frames_1d", "vocab"], ["out_shape"], axis=0),
        helper.make_node("Expand", ["one_batch", "out_shape"], ["logits"]),
    ]
    graph = helper.make_graph(nodes, "sensevoice_fixed_text", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8

    metadata = {
        "vocab_size": str(vocab),
        "lfr_window_size": str(LFR_WINDOW),
        "lfr_window_shift": str(LFR_SHIFT),
        "normalize_samples": "0",
        "with_itn": "14",
        "without_itn": "15",
        "lang_auto": "0",
        "lang_zh": "3",
        "lang_en": "4",
        "lang_ja": "11",
        "lang_ko": "12",
        "lang_yue": "7",
        "neg_mean": ",".join(["0"] * in_dim),
        "inv_stddev": ",".join(["1"] * in_dim),
        "comment": "test fixture: decodes any audio to a fixed text",
    }
    if omit_key:
        if omit_key not in metadata:
            sys.exit(f"unknown metadata key: {omit_key}")
        del metadata[omit_key]
    onnx.helper.set_model_props(model, metadata)
    onnx.checker.check_model(model)
    return model, symbols


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", help="output .onnx file")
    parser.add_argument("tokens", help="output tokens.txt")
    parser.add_argument("--words", nargs="+", default=["hello", "world"], help="the fixed text, word by word")
    parser.add_argument("--omit-key", default="", help="leave this metadata key out (crash fixture)")
    args = parser.parse_args()
    model, symbols = build(args.words, args.omit_key)
    onnx.save(model, args.model)
    with open(args.tokens, "w", encoding="utf-8") as out:
        for index, symbol in enumerate(symbols):
            out.write(f"{symbol} {index}\n")


if __name__ == "__main__":
    main()
