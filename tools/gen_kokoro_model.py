#!/usr/bin/env python3
"""Writes a tiny Kokoro-format text-to-speech model for tests.

The folder has the layout the app expects in its model store (model.onnx, voices.bin,
kokoro_tokens.txt, the three lexicons, espeak-ng-data). The model is a few ONNX nodes: every
token becomes 20 ms of a 220 Hz tone whose loudness is the token id, divided by the speed, so
different text gives different audio and the speed is audible in the samples. The phonemizer's
data folder is a link to Debian's espeak-ng-data.

  gen_kokoro_model.py OUT_DIR [--espeak-data DIR] [--broken]

--broken writes the same folder with a model.onnx that is not an ONNX file (a damaged download).
"""
import argparse
import math
import os
import shutil
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 24000
MAX_TOKENS = 512   # tokens per model run (style rows in voices.bin)
STYLE_DIM = 8
SAMPLES_PER_TOKEN = 480  # 20 ms
AMPLITUDE_PER_ID = 0.003

PUNCTUATION = ';:,.!?—…"()“”'
IPA = ('ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢ'
       'ǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘ᵻ')


def token_table():
    symbols = ['$'] + list(PUNCTUATION) + [' ']
    symbols += [chr(c) for c in range(ord('a'), ord('z') + 1)]
    symbols += [chr(c) for c in range(ord('A'), ord('Z') + 1)]
    symbols += [str(d) for d in range(10)]
    symbols += [c for c in IPA if c not in symbols]
    assert len(symbols) == len(set(symbols))
    assert all(len(s) == 1 for s in symbols)
    return {s: i for i, s in enumerate(symbols)}


def build_model():
    tokens = helper.make_tensor_value_info('tokens', TensorProto.INT64, [1, 'L'])
    style = helper.make_tensor_value_info('style', TensorProto.FLOAT, [1, STYLE_DIM])
    speed = helper.make_tensor_value_info('speed', TensorProto.FLOAT, [1])
    audio = helper.make_tensor_value_info('audio', TensorProto.FLOAT, ['N'])

    t = np.arange(SAMPLES_PER_TOKEN, dtype=np.float64) / SAMPLE_RATE
    wave = (AMPLITUDE_PER_ID * np.sin(2 * math.pi * 220.0 * t)).astype(np.float32).reshape(1, -1)
    nodes = [
        helper.make_node('Cast', ['tokens'], ['tokens_f'], to=TensorProto.FLOAT),
        helper.make_node('Transpose', ['tokens_f'], ['column'], perm=[1, 0]),   # [L, 1]
        helper.make_node('MatMul', ['column', 'wave'], ['rows']),                # [L, K]
        helper.make_node('Div', ['rows', 'speed'], ['scaled']),
        # The style only nudges the level, so that voices.bin is really read.
        helper.make_node('ReduceMean', ['style'], ['style_mean'], keepdims=0),
        helper.make_node('Mul', ['style_mean', 'zero'], ['style_zero']),
        helper.make_node('Add', ['scaled', 'style_zero'], ['styled']),
        helper.make_node('Reshape', ['styled', 'flat'], ['audio']),
    ]
    graph = helper.make_graph(
        nodes, 'tiny_kokoro', [tokens, style, speed], [audio],
        initializer=[numpy_helper.from_array(wave, 'wave'),
                     numpy_helper.from_array(np.array([-1], dtype=np.int64), 'flat'),
                     numpy_helper.from_array(np.array(0.0, dtype=np.float32), 'zero')])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 13)])
    model.ir_version = 8
    meta = {
        'model_type': 'kokoro',
        'sample_rate': str(SAMPLE_RATE),
        'n_speakers': '1',
        'has_espeak': '1',
        'style_dim': f'{MAX_TOKENS},1,{STYLE_DIM}',
        'version': '2',
        'voice': 'en-us',
        'speaker_names': 'test_voice',
        'comment': 'synthetic test model',
    }
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, v
    onnx.checker.check_model(model)
    return model


LEXICON_ZH = {
    '你': 'n i 3', '好': 'h a o 3', '你好': 'n i 2 h a o 3', '欢': 'h u a n 1', '迎': 'y i n g 2',
    '欢迎': 'h u a n 1 y i n g 2', '今': 'j i n 1', '天': 't i a n 1', '今天': 'j i n 1 t i a n 1',
    '怎': 'z e n 3', '么': 'm e 5', '样': 'y a n g 4', '怎么样': 'z e n 3 m e 5 y a n g 4',
    '我': 'w o 3', '们': 'm e n 5', '继': 'j i 4', '续': 'x u 4', '很': 'h e n 3', '对': 'd u i 4',
    '一': 'y i 1', '二': 'e r 4', '三': 's a n 1', '四': 's i 4', '五': 'w u 3',
}
LEXICON_EN = {
    'hello': 'h ə l ˈ o ʊ', 'world': 'w ˈ ɜ ː l d', 'apple': 'ˈ æ p ə l', 'good': 'ɡ ˈ ʊ d',
    'morning': 'm ˈ ɔ ː ɹ n ɪ ŋ',
}
LEXICON_GB = {
    'colour': 'k ˈ ʌ l ə', 'favourite': 'f ˈ e ɪ v ə ɹ ɪ t',
}


def write_folder(out, espeak_data, broken):
    os.makedirs(out, exist_ok=True)
    table = token_table()
    with open(os.path.join(out, 'kokoro_tokens.txt'), 'w', encoding='utf-8') as f:
        for sym, i in table.items():
            f.write(f'{sym} {i}\n')
    for name, lexicon in (('lexicon-zh.txt', LEXICON_ZH), ('lexicon-us-en.txt', LEXICON_EN),
                          ('lexicon-gb-en.txt', LEXICON_GB)):
        with open(os.path.join(out, name), 'w', encoding='utf-8') as f:
            for word, toks in lexicon.items():
                assert all(t in table for t in toks.split()), word
                f.write(f'{word} {toks}\n')
    rng = np.random.default_rng(7)
    voices = (rng.standard_normal(MAX_TOKENS * STYLE_DIM) * 0.1).astype('<f4')
    with open(os.path.join(out, 'voices.bin'), 'wb') as f:
        f.write(voices.tobytes())
    model_path = os.path.join(out, 'model.onnx')
    if broken:
        with open(model_path, 'wb') as f:
            f.write(b'this is not an onnx model\n' * 8)
    else:
        onnx.save(build_model(), model_path)
    link = os.path.join(out, 'espeak-ng-data')
    if os.path.islink(link) or os.path.isfile(link):
        os.remove(link)
    elif os.path.isdir(link):
        shutil.rmtree(link)
    os.symlink(os.path.abspath(espeak_data), link)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('out')
    parser.add_argument('--espeak-data', default='/usr/lib/x86_64-linux-gnu/espeak-ng-data')
    parser.add_argument('--broken', action='store_true')
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.espeak_data, 'phontab')):
        sys.exit(f'{args.espeak_data} is not an espeak-ng data folder (no phontab): apt-get install espeak-ng-data')
    write_folder(args.out, args.espeak_data, args.broken)


if __name__ == '__main__':
    main()
