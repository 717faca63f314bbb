#!/usr/bin/env python3
"""Writes a tiny synthetic qwen3 language model as one GGUF file, for the
tests and the benchmark of the local model runtime.

  tiny_gguf.py OUT.gguf [--seed N]

Two layers of width 64, a byte-level vocabulary (the 256 bytes in the
usual printable byte-to-character form) followed by the special tokens
"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>" and "</think>",
float32 weights drawn from a fixed seed, and a Qwen-like chat template that
reads `enable_thinking`. The same seed gives the same bytes. The output
projection is zero for every token but the printable ASCII ones, so greedy
decoding writes plain text and never ends early: an answer runs to its
token limit.
"""
import math
import random
import struct
import sys

GGUF_MAGIC = b"GGUF"
GGUF_VERSION = 3
ALIGNMENT = 32

# Value types of the key-value section.
T_UINT32, T_INT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY = 4, 5, 6, 7, 8, 9
# Tensor type.
GGML_F32 = 0
# Token types.
NORMAL, CONTROL, USER_DEFINED = 1, 3, 4

N_EMBD = 64
N_LAYER = 2
N_HEAD = 4
N_HEAD_KV = 2
HEAD_DIM = N_EMBD // N_HEAD
N_FF = 192
CONTEXT = 4096

CHAT_TEMPLATE = (
    "{%- if messages[0]['role'] == 'system' %}"
    "{{- '<|im_start|>system\\n' + messages[0]['content'] + '<|im_end|>\\n' }}"
    "{%- endif %}"
    "{%- for message in messages %}"
    "{%- if message['role'] == 'user' %}"
    "{{- '<|im_start|>user\\n' + message['content'] + '<|im_end|>\\n' }}"
    "{%- elif message['role'] == 'assistant' %}"
    "{%- if loop.last %}"
    "{%- set reasoning = message['reasoning_content'] if message['reasoning_content'] is defined else '' %}"
    "{{- '<|im_start|>assistant\\n<think>\\n' + reasoning + '\\n</think>\\n\\n' + message['content'] + '<|im_end|>\\n' }}"
    "{%- else %}"
    "{{- '<|im_start|>assistant\\n' + message['content'] + '<|im_end|>\\n' }}"
    "{%- endif %}"
    "{%- endif %}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}"
    "{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}"
    "{{- '<think>\\n\\n</think>\\n\\n' }}"
    "{%- endif %}"
    "{%- endif %}"
)

SPECIAL = [("<|endoftext|>", CONTROL), ("<|im_start|>", CONTROL), ("<|im_end|>", CONTROL),
           ("<think>", USER_DEFINED), ("</think>", USER_DEFINED)]


def byte_characters():
    """The byte-level tokenizers' map of each byte to a printable character."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    chars = {b: b for b in printable}
    extra = 0
    for b in range(256):
        if b not in chars:
            chars[b] = 256 + extra
            extra += 1
    return [chr(chars[b]) for b in range(256)]


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<Q", len(data)) + data


def kv(key, kind, value):
    out = text(key) + struct.pack("<I", kind)
    if kind == T_STRING:
        return out + text(value)
    if kind == T_UINT32:
        return out + struct.pack("<I", value)
    if kind == T_INT32:
        return out + struct.pack("<i", value)
    if kind == T_FLOAT32:
        return out + struct.pack("<f", value)
    if kind == T_BOOL:
        return out + struct.pack("<?", value)
    raise ValueError(kind)


def kv_array(key, item_kind, items):
    out = text(key) + struct.pack("<I", T_ARRAY) + struct.pack("<IQ", item_kind, len(items))
    for item in items:
        out += text(item) if item_kind == T_STRING else struct.pack("<i", item)
    return out


def build(seed):
    rng = random.Random(seed)
    tokens = byte_characters() + [name for name, _ in SPECIAL]
    types = [NORMAL] * 256 + [kind for _, kind in SPECIAL]
    vocab = len(tokens)
    ids = {name: 256 + i for i, (name, _) in enumerate(SPECIAL)}

    metadata = [
        kv("general.architecture", T_STRING, "qwen3"),
        kv("general.name", T_STRING, "tiny synthetic qwen3"),
        kv("general.alignment", T_UINT32, ALIGNMENT),
        kv("qwen3.context_length", T_UINT32, CONTEXT),
        kv("qwen3.embedding_length", T_UINT32, N_EMBD),
        kv("qwen3.block_count", T_UINT32, N_LAYER),
        kv("qwen3.feed_forward_length", T_UINT32, N_FF),
        kv("qwen3.attention.head_count", T_UINT32, N_HEAD),
        kv("qwen3.attention.head_count_kv", T_UINT32, N_HEAD_KV),
        kv("qwen3.attention.key_length", T_UINT32, HEAD_DIM),
        kv("qwen3.attention.value_length", T_UINT32, HEAD_DIM),
        kv("qwen3.rope.freq_base", T_FLOAT32, 1000000.0),
        kv("qwen3.attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-6),
        kv("tokenizer.ggml.model", T_STRING, "gpt2"),
        kv("tokenizer.ggml.pre", T_STRING, "qwen2"),
        kv_array("tokenizer.ggml.tokens", T_STRING, tokens),
        kv_array("tokenizer.ggml.token_type", T_INT32, types),
        kv_array("tokenizer.ggml.merges", T_STRING, []),
        kv("tokenizer.ggml.eos_token_id", T_UINT32, ids["<|im_end|>"]),
        kv("tokenizer.ggml.padding_token_id", T_UINT32, ids["<|endoftext|>"]),
        kv("tokenizer.ggml.bos_token_id", T_UINT32, ids["<|endoftext|>"]),
        kv("tokenizer.ggml.add_bos_token", T_BOOL, False),
        kv("tokenizer.chat_template", T_STRING, CHAT_TEMPLATE),
    ]

    def matrix(cols, rows, scale):
        return [rng.gauss(0.0, scale) for _ in range(cols * rows)]

    def ones(n):
        return [1.0] * n

    printable = set(range(0x20, 0x7F)) | {0x0A}
    output = []
    for token in range(vocab):
        row = [rng.gauss(0.0, 1.0 / math.sqrt(N_EMBD)) for _ in range(N_EMBD)]
        output.extend(row if token in printable else [0.0] * N_EMBD)

    # (name, dims with the fastest-varying first, values)
    tensors = [("token_embd.weight", [N_EMBD, vocab], matrix(N_EMBD, vocab, 1.0))]
    for layer in range(N_LAYER):
        p = f"blk.{layer}."
        w = 1.0 / math.sqrt(N_EMBD)
        tensors += [
            (p + "attn_norm.weight", [N_EMBD], ones(N_EMBD)),
            (p + "attn_q.weight", [N_EMBD, N_HEAD * HEAD_DIM], matrix(N_EMBD, N_HEAD * HEAD_DIM, w)),
            (p + "attn_k.weight", [N_EMBD, N_HEAD_KV * HEAD_DIM], matrix(N_EMBD, N_HEAD_KV * HEAD_DIM, w)),
            (p + "attn_v.weight", [N_EMBD, N_HEAD_KV * HEAD_DIM], matrix(N_EMBD, N_HEAD_KV * HEAD_DIM, w)),
            (p + "attn_output.weight", [N_HEAD * HEAD_DIM, N_EMBD], matrix(N_HEAD * HEAD_DIM, N_EMBD, w)),
            (p + "attn_q_norm.weight", [HEAD_DIM], ones(HEAD_DIM)),
            (p + "attn_k_norm.weight", [HEAD_DIM], ones(HEAD_DIM)),
            (p + "ffn_norm.weight", [N_EMBD], ones(N_EMBD)),
            (p + "ffn_gate.weight", [N_EMBD, N_FF], matrix(N_EMBD, N_FF, w)),
            (p + "ffn_up.weight", [N_EMBD, N_FF], matrix(N_EMBD, N_FF, w)),
            (p + "ffn_down.weight", [N_FF, N_EMBD], matrix(N_FF, N_EMBD, 1.0 / math.sqrt(N_FF))),
        ]
    tensors += [("output_norm.weight", [N_EMBD], ones(N_EMBD)), ("output.weight", [N_EMBD, vocab], output)]

    infos = b""
    blobs = []
    offset = 0
    for name, dims, values in tensors:
        infos += text(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", d) for d in dims)
        infos += struct.pack("<IQ", GGML_F32, offset)
        blob = struct.pack(f"<{len(values)}f", *values)
        blob += b"\0" * (-len(blob) % ALIGNMENT)
        blobs.append(blob)
        offset += len(blob)

    header = GGUF_MAGIC + struct.pack("<IQQ", GGUF_VERSION, len(tensors), len(metadata))
    head = header + b"".join(metadata) + infos
    head += b"\0" * (-len(head) % ALIGNMENT)
    return head + b"".join(blobs)


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--seed"):
        sys.stderr.write("usage: tiny_gguf.py OUT.gguf [--seed N]\n")
        return 64
    seed = int(argv[3]) if len(argv) == 4 else 1234
    data = build(seed)
    with open(argv[1], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
