# Writes the fake model server's script of a long session: per run, two tool calls (each asks for
# permission) and then the answer "Answer <n>:" with Markdown lines up to <size> characters,
# streamed in pieces. Shared by the long window session test and its benchmark.
#   long_session_answers.py <fixture.json> <runs> <size> write <work-dir>
#   long_session_answers.py <fixture.json> <runs> <size> query
import json, sys

fixture, runs, size, tool = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
work = sys.argv[5] if tool == "write" else None
def piece(delta, finish=None):
    chunk = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "fake",
             "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    return "data: " + json.dumps(chunk) + "\n\n"
usage = "data: " + json.dumps({"id": "c", "object": "chat.completion.chunk", "created": 1,
                               "model": "fake", "choices": [],
                               "usage": {"prompt_tokens": 10, "completion_tokens": 5,
                                         "total_tokens": 15}}) + "\n\n"
head = ["Content-Type: text/event-stream"]
def tool_call(run, step):
    if tool == "write":
        name = "filesystem_write"
        args = json.dumps({"path": f"{work}/run-{run}-{step}.txt", "content": f"run {run}, write {step}"})
    else:
        name = "accounting_sql_query"
        args = json.dumps({"query": f"SELECT {run * 2 + step}"})
    call = {"index": 0, "id": f"call_{run}_{step}", "type": "function",
            "function": {"name": name, "arguments": args}}
    return {"status": 200, "headers": head,
            "chunks": [{"bytes": piece({"role": "assistant", "content": ""})},
                       {"bytes": piece({"tool_calls": [call]})},
                       {"bytes": piece({}, "tool_calls") + usage + "data: [DONE]\n\n"}]}
def answer(run):
    text = f"Answer {run}:\n"
    line = 0
    while len(text) < size:
        text += f"- line {line} of the report of run {run}, with **bold** words and `code`\n"
        line += 1
    text = text[:size]
    step = 4000
    pieces = [{"bytes": piece({"content": text[i:i + step]})} for i in range(0, len(text), step)]
    return {"status": 200, "headers": head,
            "chunks": [{"bytes": piece({"role": "assistant", "content": ""})}, *pieces,
                       {"bytes": piece({}, "stop") + usage + "data: [DONE]\n\n"}]}
responses = []
for run in range(runs):
    responses += [tool_call(run, 0), tool_call(run, 1), answer(run)]
json.dump({"responses": responses}, open(fixture, "w"))
