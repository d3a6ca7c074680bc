#!/usr/bin/env python3
"""Checks the Claude transcript reader against an independent implementation.

Writes a generated transcript corpus with the corpus tool, loads it with the load tool (which
saves the statistics cache), then reads the same transcripts here with Python's own JSON parser,
following the rules of the reader line by line, and compares the intervals of every transcript
with what the cache holds for it.

usage: claude_transcript_check.py PATH_TO_history_corpus PATH_TO_history_load
"""

import datetime
import itertools
import json
import os
import re
import subprocess
import sys
import tempfile

REFERENCE_DATE = 978307200  # 2001-01-01T00:00:00Z in seconds since 1970
MAX_LINE = 0x800000
STAMP = re.compile(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d+)(Z|[+-]\d\d:?\d\d)")


def seconds(text):
    """Seconds since 1970 of an internet date-time with fractional seconds, else None."""
    match = STAMP.fullmatch(text) if isinstance(text, str) else None
    if not match:
        return None
    parts = [int(g) for g in match.groups()[:6]]
    moment = datetime.datetime(*parts, tzinfo=datetime.timezone.utc).timestamp()
    zone = match.group(8)
    if zone != "Z":
        sign = -1 if zone[0] == "-" else 1
        digits = zone[1:].replace(":", "")
        moment -= sign * (int(digits[:2]) * 3600 + int(digits[2:]) * 60)
    return moment + int((match.group(7) + "000000")[:6]) / 1e6


def is_true(value):
    return value is True


def string(value):
    return value if isinstance(value, str) else None


def transcript_intervals(path):
    parents, pending, found = {}, {}, []
    with open(path, "rb") as file:
        for raw in file:
            line = raw[:-1] if raw.endswith(b"\n") else raw
            if len(line) > MAX_LINE:
                continue
            head = line[:512]
            if not pending and b'"type":"user"' in head and b'"type":"tool_result"' in head:
                continue
            if line.startswith(b'{"type":"api-request') or b'"timestamp"' not in line:
                continue
            try:
                record = json.loads(line.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                continue
            if not isinstance(record, dict) or is_true(record.get("isSidechain")):
                continue
            kind, time = string(record.get("type")), seconds(record.get("timestamp"))
            if kind is None or time is None:
                continue
            message = record.get("message") if isinstance(record.get("message"), dict) else {}
            finished = kind == "assistant" and string(message.get("stop_reason")) in (
                "end_turn", "stop_sequence")
            uuid, parent = string(record.get("uuid")), string(record.get("parentUuid"))
            if uuid is not None:
                transparent = kind == "attachment" or (
                    kind == "system" and string(record.get("subtype")) == "stop_hook_summary")
                parents[uuid] = (parent, transparent, time if finished else None)
            content = message.get("content")
            blocks = content if isinstance(content, list) and all(
                isinstance(b, dict) for b in content) else []
            if kind == "assistant":
                for block in blocks:
                    if (block.get("type") == "tool_use" and block.get("name") == "AskUserQuestion"
                            and isinstance(block.get("id"), str)):
                        pending[block["id"]] = time
                continue
            if kind != "user" or uuid is None:
                continue
            if any(block.get("type") == "tool_result" for block in blocks):
                result = record.get("toolUseResult")
                answers = result.get("answers") if isinstance(result, dict) else None
                if not (isinstance(answers, dict) and answers):
                    continue
                for block in blocks:
                    question = string(block.get("tool_use_id"))
                    if (block.get("type") == "tool_result" and not is_true(block.get("is_error"))
                            and question in pending):
                        found.append((question, "questions", pending.pop(question), time))
                continue
            if is_true(record.get("isMeta")) or is_true(record.get("isCompactSummary")):
                continue
            if isinstance(content, str):
                rest = content.strip()
                own = bool(rest) and not rest.startswith("<")
            else:
                own = any(block.get("type") in ("text", "image") for block in blocks)
            if not own:
                continue
            current = parents.get(parent) if parent is not None else None
            for _ in range(64):
                if current and current[1]:
                    current = parents.get(current[0]) if current[0] is not None else None
            if current and current[2] is not None:
                found.append((uuid, "betweenTurns", current[2], time))
    return found


def rounded(intervals):
    return [(i, m, round(s, 3), round(e, 3)) for i, m, s, e in intervals]


def main():
    corpus_tool, load_tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="quillmere-transcripts-") as folder:
        subprocess.run([corpus_tool, folder, "12"], check=True, stdout=subprocess.DEVNULL)
        cache_file = os.path.join(folder, "cache.json")
        subprocess.run([load_tool, folder, cache_file, "4"], check=True, stdout=subprocess.DEVNULL)
        with open(cache_file, encoding="utf-8") as file:
            cache = json.load(file)

        checked = total = 0
        for directory, subdirectories, names in os.walk(os.path.join(folder, "projects")):
            subdirectories[:] = [d for d in subdirectories
                                 if d not in ("subagents", "tool-results") and not d.startswith(".")]
            for name in names:
                if not name.endswith(".jsonl") or name.startswith("."):
                    continue
                path = os.path.join(directory, name)
                expected = rounded(transcript_intervals(path))
                entry = cache.get("claude:file:" + path)
                if entry is None:
                    sys.exit(f"no cache entry for {path}")
                actual = rounded((i["id"], i["metric"], i["start"] + REFERENCE_DATE,
                                  i["end"] + REFERENCE_DATE) for i in entry["intervals"])
                if actual != expected:
                    differences = [(a, b) for a, b in itertools.zip_longest(actual, expected) if a != b]
                    sys.exit(f"{path}: reader gave {len(actual)} intervals, reference "
                             f"{len(expected)}; first difference {differences[:1]}")
                checked += 1
                total += len(expected)
        if checked < 20 or total < 20:
            sys.exit(f"corpus too small: {checked} transcripts, {total} intervals")
        if len(cache) != checked:
            sys.exit(f"cache holds {len(cache)} entries for {checked} transcripts")
        print(f"{checked} transcripts, {total} intervals agree")


if __name__ == "__main__":
    main()
