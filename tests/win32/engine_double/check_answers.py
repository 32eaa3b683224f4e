#!/usr/bin/env python3
"""check_answers.py ANSWERS EXPECTED: checks a scenario's answers (JSON lines) against its
expectations (JSON lines). Each expected object must match an answer after the one the previous
expectation matched; an object matches when every key it names has an equal value in the
answer (objects compared the same way, recursively), and "$equal": [A, B] asks that the
answer's values of A and B be equal; "KEY~": TEXT asks that the answer's text KEY contain TEXT. {"never": {...}} matches no answer at all ({"never": {...}, "before": {...}}: none before the
first answer that matches "before"); {"anywhere": {...}} some answer, wherever it is; {"once":
{...}} exactly one answer, wherever it is.
Lines starting with # are comments. Prints what failed; the status is 1 when anything did."""
import json
import sys


def matches(expected, actual):
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return False
        for key, value in expected.items():
            if key == "$equal":  # two keys of the answer with equal values
                if not all(name in actual for name in value) or actual[value[0]] != actual[value[1]]:
                    return False
            elif key.endswith("~"):  # a text of the answer that contains this one
                name = key[:-1]
                if not isinstance(actual.get(name), str) or value not in actual[name]:
                    return False
            elif key not in actual or not matches(value, actual[key]):
                return False
        return True
    return expected == actual


def read_lines(path):
    with open(path, encoding="utf-8") as file:
        return [(number, json.loads(line)) for number, line in enumerate(file, 1)
                if line.strip() and not line.lstrip().startswith("#")]


def main():
    answers = [value for _, value in read_lines(sys.argv[1])]
    failed = False
    position = 0
    for number, expected in read_lines(sys.argv[2]):
        if "anywhere" in expected and len(expected) == 1:
            if not any(matches(expected["anywhere"], a) for a in answers):
                print(f"FAIL (expectation {number}): no answer"
                      f" {json.dumps(expected['anywhere'], ensure_ascii=False)} anywhere")
                failed = True
            continue
        if "once" in expected and len(expected) == 1:
            found = [a for a in answers if matches(expected["once"], a)]
            if len(found) != 1:
                print(f"FAIL (expectation {number}): {len(found)} answers"
                      f" {json.dumps(expected['once'], ensure_ascii=False)}, expected one")
                failed = True
            continue
        if "never" in expected and set(expected) <= {"never", "before"}:
            scope = answers
            if "before" in expected:
                ends = [i for i, a in enumerate(answers) if matches(expected["before"], a)]
                scope = answers[:ends[0]] if ends else answers
            found = [a for a in scope if matches(expected["never"], a)]
            if found:
                print(f"FAIL (expectation {number}): never expected {json.dumps(expected['never'])},"
                      f" got {json.dumps(found[0], ensure_ascii=False)}")
                failed = True
            continue
        for index in range(position, len(answers)):
            if matches(expected, answers[index]):
                position = index + 1
                break
        else:
            earlier = any(matches(expected, a) for a in answers[:position])
            print(f"FAIL (expectation {number}): no answer {json.dumps(expected, ensure_ascii=False)}"
                  + (" after the previous expectation's" if earlier else ""))
            failed = True
    print("ok" if not failed else "failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
